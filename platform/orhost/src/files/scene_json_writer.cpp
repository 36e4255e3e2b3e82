#include "files/scene_json_writer.h"

#include <cmath>
#include <stdexcept>

namespace orhost::files {
namespace {

using Json = nlohmann::ordered_json;

// JSON has no NaN or infinity; they are written as texts so that nothing is lost.
Json Number(double value)
{
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return value;
}

Json Triple(const std::array<double, 3>& values)
{
    return Json::array({Number(values[0]), Number(values[1]), Number(values[2])});
}

void CheckLength(std::size_t length, const std::string& path)
{
    if (length > kMaxArrayLength)
        throw std::runtime_error(path + " has " + std::to_string(length) + " entries, more than the " +
                                 std::to_string(kMaxArrayLength) + " a scene file may hold");
}

// JSON levels above a model's object: the root object, "models", and per level of
// children the parent's object and its "children" array; a model object itself holds
// arrays one level deeper.
std::size_t DepthOfModel(std::size_t modelLevel)
{
    return 2 + 2 * modelLevel + 2;
}

Json WriteModel(const SceneModel& model, std::size_t level, const std::string& path)
{
    if (DepthOfModel(level) > kMaxNestingDepth)
        throw std::runtime_error(path + " is nested " + std::to_string(level + 1) +
                                 " models deep, deeper than a scene file may hold");
    Json children = Json::array();
    CheckLength(model.children.size(), path + ".children");
    for (std::size_t i = 0; i < model.children.size(); ++i)
        children.push_back(WriteModel(model.children[i], level + 1, path + ".children[" + std::to_string(i) + "]"));
    return Json{{"name", model.name},       {"class", model.className},
                {"show", model.show},       {"color", Triple(model.color)},
                {"shading", model.shading}, {"translation", Triple(model.translation)},
                {"rotation", Triple(model.rotation)}, {"children", std::move(children)}};
}

Json WriteFieldValue(const FbxFieldValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) return Json{{"text", *text}};
    if (const auto* number = std::get_if<double>(&value)) return Json{{"double", Number(*number)}};
    return Json{{"int", std::get<int>(value)}};
}

Json WriteDevice(const SceneDevice& device, const std::string& path)
{
    Json bindings = Json::array();
    CheckLength(device.bindings.size(), path + ".bindings");
    for (const SceneTemplateBinding& binding : device.bindings)
        bindings.push_back(Json{{"template", binding.templateName}, {"model", binding.modelName}});
    Json fields = Json::array();
    CheckLength(device.fields.size(), path + ".fields");
    for (std::size_t i = 0; i < device.fields.size(); ++i) {
        const FbxField& field = device.fields[i];
        CheckLength(field.values.size(), path + ".fields[" + std::to_string(i) + "].values");
        Json values = Json::array();
        for (const FbxFieldValue& value : field.values) values.push_back(WriteFieldValue(value));
        fields.push_back(Json{{"name", field.name}, {"values", std::move(values)}});
    }
    return Json{{"class", device.className},
                {"name", device.name},
                {"online", device.online},
                {"samplingPeriod", device.samplingPeriodTicks},
                {"bindings", std::move(bindings)},
                {"fields", std::move(fields)}};
}

const char* NameOf(int value, const char* const* names, int count, const char* what, const std::string& path)
{
    if (value < 0 || value >= count)
        throw std::runtime_error(path + ": " + what + " " + std::to_string(value) + " has no name in the file format");
    return names[value];
}

Json WriteCurve(const SceneCurve& curve, const std::string& path)
{
    CheckLength(curve.keys.size(), path + ".keys");
    Json keys = Json::array();
    for (std::size_t i = 0; i < curve.keys.size(); ++i) {
        const SceneKey& key = curve.keys[i];
        const std::string keyPath = path + ".keys[" + std::to_string(i) + "]";
        keys.push_back(Json::array({key.timeTicks, Number(key.value),
                                    NameOf(key.interpolation, kInterpolationNames, 3, "interpolation", keyPath),
                                    NameOf(key.tangentMode, kTangentModeNames, 3, "tangent mode", keyPath)}));
    }
    return Json{{"owner", curve.owner}, {"node", curve.node}, {"component", curve.component}, {"keys", std::move(keys)}};
}

Json WriteTake(const SceneTake& take, const std::string& path)
{
    CheckLength(take.layers.size(), path + ".layers");
    Json layers = Json::array();
    for (std::size_t l = 0; l < take.layers.size(); ++l) {
        const SceneLayer& layer = take.layers[l];
        const std::string layerPath = path + ".layers[" + std::to_string(l) + "]";
        CheckLength(layer.curves.size(), layerPath + ".curves");
        Json curves = Json::array();
        for (std::size_t c = 0; c < layer.curves.size(); ++c)
            curves.push_back(WriteCurve(layer.curves[c], layerPath + ".curves[" + std::to_string(c) + "]"));
        layers.push_back(Json{{"name", layer.name}, {"curves", std::move(curves)}});
    }
    return Json{{"name", take.name},
                {"start", take.startTicks},
                {"stop", take.stopTicks},
                {"currentLayer", take.currentLayer},
                {"layers", std::move(layers)}};
}

}  // namespace

nlohmann::ordered_json WriteSceneJson(const SceneDocument& document)
{
    Json models = Json::array();
    CheckLength(document.models.size(), "models");
    for (std::size_t i = 0; i < document.models.size(); ++i)
        models.push_back(WriteModel(document.models[i], 0, "models[" + std::to_string(i) + "]"));
    Json devices = Json::array();
    CheckLength(document.devices.size(), "devices");
    for (std::size_t i = 0; i < document.devices.size(); ++i)
        devices.push_back(WriteDevice(document.devices[i], "devices[" + std::to_string(i) + "]"));
    Json takes = Json::array();
    CheckLength(document.takes.size(), "takes");
    for (std::size_t i = 0; i < document.takes.size(); ++i)
        takes.push_back(WriteTake(document.takes[i], "takes[" + std::to_string(i) + "]"));
    return Json{{"format", kSceneFormatName},
                {"version", kSceneFileVersion},
                {"currentTake", document.currentTake},
                {"models", std::move(models)},
                {"devices", std::move(devices)},
                {"takes", std::move(takes)}};
}

}  // namespace orhost::files
