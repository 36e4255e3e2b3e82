#include "files/scene_json_reader.h"

#include "files/scene_json_writer.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace orhost::files {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string& path, const std::string& message)
{
    throw SceneShapeError(path + ": " + message);
}

std::string KindOf(const Json& value)
{
    return value.type_name();
}

const Json& Member(const Json& object, const char* name, const std::string& path)
{
    const auto found = object.find(name);
    if (found == object.end()) Fail(path, std::string("missing member \"") + name + "\"");
    return *found;
}

std::string Join(const std::string& path, const char* name)
{
    return path.empty() ? std::string(name) : path + "." + name;
}

std::string Index(const std::string& path, std::size_t index)
{
    return path + "[" + std::to_string(index) + "]";
}

void ExpectObject(const Json& value, const std::string& path)
{
    if (!value.is_object()) Fail(path, "expected an object, found " + KindOf(value));
}

// An optional array member; absent means empty.
const Json* ArrayMember(const Json& object, const char* name, const std::string& path)
{
    const auto found = object.find(name);
    if (found == object.end()) return nullptr;
    const std::string memberPath = Join(path, name);
    if (!found->is_array()) Fail(memberPath, "expected an array, found " + KindOf(*found));
    if (found->size() > kMaxArrayLength)
        Fail(memberPath, std::to_string(found->size()) + " entries, more than the " + std::to_string(kMaxArrayLength) +
                             " allowed");
    return &*found;
}

std::string Text(const Json& value, const std::string& path)
{
    if (!value.is_string()) Fail(path, "expected a text, found " + KindOf(value));
    return value.get<std::string>();
}

bool Bool(const Json& value, const std::string& path)
{
    if (!value.is_boolean()) Fail(path, "expected true or false, found " + KindOf(value));
    return value.get<bool>();
}

std::int64_t Int64(const Json& value, const std::string& path)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            Fail(path, std::to_string(number) + " is beyond the range of ticks");
        return static_cast<std::int64_t>(number);
    }
    if (!value.is_number_integer()) Fail(path, "expected a whole number, found " + KindOf(value));
    return value.get<std::int64_t>();
}

int Int(const Json& value, const std::string& path, std::int64_t low, std::int64_t high)
{
    const std::int64_t number = Int64(value, path);
    if (number < low || number > high)
        Fail(path, std::to_string(number) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    return static_cast<int>(number);
}

int Int32(const Json& value, const std::string& path)
{
    return Int(value, path, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

double Double(const Json& value, const std::string& path)
{
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (text == "inf") return std::numeric_limits<double>::infinity();
        if (text == "-inf") return -std::numeric_limits<double>::infinity();
        Fail(path, "expected a number (or \"nan\", \"inf\", \"-inf\"), found the text \"" + text + "\"");
    }
    Fail(path, "expected a number, found " + KindOf(value));
}

std::array<double, 3> Triple(const Json& value, const std::string& path)
{
    if (!value.is_array() || value.size() != 3)
        Fail(path, "expected an array of three numbers, found " +
                       (value.is_array() ? "one of " + std::to_string(value.size()) : KindOf(value)));
    return {Double(value[0], Index(path, 0)), Double(value[1], Index(path, 1)), Double(value[2], Index(path, 2))};
}

int Named(const Json& value, const char* const* names, int count, const std::string& path)
{
    const std::string text = Text(value, path);
    for (int i = 0; i < count; ++i)
        if (text == names[i]) return i;
    std::string known;
    for (int i = 0; i < count; ++i) known += std::string(i ? ", " : "") + "\"" + names[i] + "\"";
    Fail(path, "\"" + text + "\" is none of " + known);
}

SceneModel ReadModel(const Json& value, const std::string& path)
{
    ExpectObject(value, path);
    SceneModel model;
    model.name = Text(Member(value, "name", path), Join(path, "name"));
    model.className = Text(Member(value, "class", path), Join(path, "class"));
    model.show = Bool(Member(value, "show", path), Join(path, "show"));
    model.color = Triple(Member(value, "color", path), Join(path, "color"));
    model.shading = Int(Member(value, "shading", path), Join(path, "shading"), 0, 4);
    model.translation = Triple(Member(value, "translation", path), Join(path, "translation"));
    model.rotation = Triple(Member(value, "rotation", path), Join(path, "rotation"));
    // Recursion is bounded: the text was refused before parsing if nested too deeply.
    if (const Json* children = ArrayMember(value, "children", path)) {
        const std::string childrenPath = Join(path, "children");
        model.children.reserve(children->size());
        for (std::size_t i = 0; i < children->size(); ++i)
            model.children.push_back(ReadModel((*children)[i], Index(childrenPath, i)));
    }
    return model;
}

FbxFieldValue ReadFieldValue(const Json& value, const std::string& path)
{
    if (!value.is_object() || value.size() != 1)
        Fail(path, "expected an object with one member \"text\", \"double\" or \"int\"");
    const auto member = value.begin();
    const std::string& kind = member.key();
    const Json& content = member.value();
    if (kind == "text") return Text(content, Join(path, "text"));
    if (kind == "double") return Double(content, Join(path, "double"));
    if (kind == "int") return Int32(content, Join(path, "int"));
    Fail(path, "\"" + kind + "\" is not a value kind (\"text\", \"double\" or \"int\")");
}

SceneDevice ReadDevice(const Json& value, const std::string& path)
{
    ExpectObject(value, path);
    SceneDevice device;
    device.className = Text(Member(value, "class", path), Join(path, "class"));
    device.name = Text(Member(value, "name", path), Join(path, "name"));
    device.online = Bool(Member(value, "online", path), Join(path, "online"));
    device.samplingPeriodTicks = Int64(Member(value, "samplingPeriod", path), Join(path, "samplingPeriod"));
    if (const Json* bindings = ArrayMember(value, "bindings", path)) {
        for (std::size_t i = 0; i < bindings->size(); ++i) {
            const std::string at = Index(Join(path, "bindings"), i);
            const Json& binding = (*bindings)[i];
            ExpectObject(binding, at);
            device.bindings.push_back({Text(Member(binding, "template", at), Join(at, "template")),
                                       Text(Member(binding, "model", at), Join(at, "model"))});
        }
    }
    if (const Json* fields = ArrayMember(value, "fields", path)) {
        for (std::size_t i = 0; i < fields->size(); ++i) {
            const std::string at = Index(Join(path, "fields"), i);
            const Json& field = (*fields)[i];
            ExpectObject(field, at);
            FbxField read{Text(Member(field, "name", at), Join(at, "name")), {}};
            if (const Json* values = ArrayMember(field, "values", at)) {
                read.values.reserve(values->size());
                for (std::size_t v = 0; v < values->size(); ++v)
                    read.values.push_back(ReadFieldValue((*values)[v], Index(Join(at, "values"), v)));
            }
            device.fields.push_back(std::move(read));
        }
    }
    return device;
}

SceneCurve ReadCurve(const Json& value, const std::string& path)
{
    ExpectObject(value, path);
    SceneCurve curve;
    curve.owner = Text(Member(value, "owner", path), Join(path, "owner"));
    curve.node = Text(Member(value, "node", path), Join(path, "node"));
    curve.component = Int(Member(value, "component", path), Join(path, "component"), 0, 2);
    if (const Json* keys = ArrayMember(value, "keys", path)) {
        curve.keys.reserve(keys->size());
        for (std::size_t i = 0; i < keys->size(); ++i) {
            const std::string at = Index(Join(path, "keys"), i);
            const Json& key = (*keys)[i];
            if (!key.is_array() || key.size() != 4)
                Fail(at, "expected [time, value, interpolation, tangent mode]");
            curve.keys.push_back({Int64(key[0], Index(at, 0)), Double(key[1], Index(at, 1)),
                                  Named(key[2], kInterpolationNames, 3, Index(at, 2)),
                                  Named(key[3], kTangentModeNames, 3, Index(at, 3))});
        }
    }
    return curve;
}

SceneTake ReadTake(const Json& value, const std::string& path)
{
    ExpectObject(value, path);
    SceneTake take;
    take.name = Text(Member(value, "name", path), Join(path, "name"));
    take.startTicks = Int64(Member(value, "start", path), Join(path, "start"));
    take.stopTicks = Int64(Member(value, "stop", path), Join(path, "stop"));
    take.currentLayer = Int32(Member(value, "currentLayer", path), Join(path, "currentLayer"));
    if (const Json* layers = ArrayMember(value, "layers", path)) {
        for (std::size_t l = 0; l < layers->size(); ++l) {
            const std::string at = Index(Join(path, "layers"), l);
            const Json& layer = (*layers)[l];
            ExpectObject(layer, at);
            SceneLayer read{Text(Member(layer, "name", at), Join(at, "name")), {}};
            if (const Json* curves = ArrayMember(layer, "curves", at))
                for (std::size_t c = 0; c < curves->size(); ++c)
                    read.curves.push_back(ReadCurve((*curves)[c], Index(Join(at, "curves"), c)));
            take.layers.push_back(std::move(read));
        }
    }
    return take;
}

}  // namespace

SceneDocument ReadSceneJson(const Json& root)
{
    ExpectObject(root, "(document)");
    const Json& format = Member(root, "format", "(document)");
    if (!format.is_string() || format.get<std::string>() != kSceneFormatName)
        Fail("format", std::string("this is not an orhost scene (expected \"") + kSceneFormatName + "\")");
    const std::int64_t version = Int64(Member(root, "version", "(document)"), "version");
    if (version != kSceneFileVersion)
        Fail("version", "version " + std::to_string(version) + " is not supported (this host reads version " +
                            std::to_string(kSceneFileVersion) + ")");
    SceneDocument document;
    document.currentTake = Text(Member(root, "currentTake", "(document)"), "currentTake");
    if (const Json* models = ArrayMember(root, "models", ""))
        for (std::size_t i = 0; i < models->size(); ++i) document.models.push_back(ReadModel((*models)[i], Index("models", i)));
    if (const Json* devices = ArrayMember(root, "devices", ""))
        for (std::size_t i = 0; i < devices->size(); ++i)
            document.devices.push_back(ReadDevice((*devices)[i], Index("devices", i)));
    if (const Json* takes = ArrayMember(root, "takes", ""))
        for (std::size_t i = 0; i < takes->size(); ++i) document.takes.push_back(ReadTake((*takes)[i], Index("takes", i)));
    return document;
}

}  // namespace orhost::files
