/*
 * Turns JSON values already held in memory into typed scene values, throwing SceneShapeError at
 * the first one of the wrong kind or range. The scalar checks for text, bool, integer and double
 * sit at the bottom; JsonDevice, JsonComponentKey and JsonKeyModeRun take an object or array apart
 * and hand its parts to them. No state is kept between calls: the path argument, extended at each
 * step down, is what tells an error where it happened.
 */
#include "files/scene_json_values.h"

#include "files/scene_json_writer.h"

#include <limits>

namespace orhost::files {
namespace {

// Being noreturn, it lets FieldValue, JsonDouble and JsonNamed end in a call to it without a
// return value.
[[noreturn]] void Fail(const std::string& path, const std::string& message) { throw SceneShapeError(path, message); }

// An empty path adds no dot: "" and "fields" give "fields", while "bindings[0]" and "model" give
// "bindings[0].model".
std::string Join(const std::string& path, const char* name)
{
    return path.empty() ? std::string(name) : path + "." + name;
}

std::string Index(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// The result refers into object and lives no longer than it. A missing member is reported at the
// object's own path, with the member's name in the message.
const Json& Member(const Json& object, const char* name, const std::string& path)
{
    const auto found = object.find(name);
    if (found == object.end()) Fail(path, std::string("missing member \"") + name + "\"");
    return *found;
}

void ExpectObject(const Json& value, const std::string& path)
{
    if (!value.is_object()) Fail(path, std::string("expected an object, found ") + value.type_name());
}

// An optional array member; absent means empty.
const Json* ArrayMember(const Json& object, const char* name, const std::string& path)
{
    // Only a missing member counts as absent: one that is present but null is refused, as null is
    // not an array.
    const auto found = object.find(name);
    if (found == object.end()) return nullptr;
    if (!found->is_array()) Fail(Join(path, name), std::string("expected an array, found ") + found->type_name());
    return &*found;
}

int Int32(const Json& value, const std::string& path)
{
    return JsonInt(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), path);
}

FbxFieldValue FieldValue(const Json& value, const std::string& path)
{
    // Exactly one member also means that begin() below can be dereferenced. The member's name
    // picks the type: {"int": 3} gives the int 3, {"double": 3} the double 3.0.
    if (!value.is_object() || value.size() != 1)
        Fail(path, "expected an object with one member \"text\", \"double\" or \"int\"");
    const auto member = value.begin();
    const std::string& kind = member.key();
    const Json& content = member.value();
    if (kind == "text") return JsonText(content, Join(path, "text"));
    if (kind == "double") return JsonDouble(content, Join(path, "double"));
    if (kind == "int") return Int32(content, Join(path, "int"));
    Fail(path, "\"" + kind + "\" is not a value kind (\"text\", \"double\" or \"int\")");
}

}  // namespace

std::string JsonText(const Json& value, const std::string& path)
{
    if (!value.is_string()) Fail(path, std::string("expected a text, found ") + value.type_name());
    return value.get<std::string>();
}

bool JsonBool(const Json& value, const std::string& path)
{
    if (!value.is_boolean()) Fail(path, std::string("expected true or false, found ") + value.type_name());
    return value.get<bool>();
}

std::int64_t JsonInt64(const Json& value, const std::string& path)
{
    // Unsigned values go first because is_number_integer() is true for them as well, and reading
    // one above the signed maximum as int64 would wrap. 9223372036854775808 is therefore refused,
    // not turned negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            Fail(path, std::to_string(number) + " is beyond the range of ticks");
        return static_cast<std::int64_t>(number);
    }
    // A number held as floating point, such as 3.0, is refused even though it is whole; nothing is
    // rounded.
    if (!value.is_number_integer()) Fail(path, std::string("expected a whole number, found ") + value.type_name());
    return value.get<std::int64_t>();
}

// Both bounds are inclusive. The caller must pass bounds that themselves fit an int, or the final
// cast could change the number.
int JsonInt(const Json& value, std::int64_t low, std::int64_t high, const std::string& path)
{
    const std::int64_t number = JsonInt64(value, path);
    if (number < low || number > high)
        Fail(path, std::to_string(number) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    return static_cast<int>(number);
}

// Takes whole numbers too, so 5 reads as 5.0. The three texts are the ones that the writer's
// Number puts in place of values JSON lacks; they must match exactly, so "NaN" is refused.
double JsonDouble(const Json& value, const std::string& path)
{
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (text == "inf") return std::numeric_limits<double>::infinity();
        if (text == "-inf") return -std::numeric_limits<double>::infinity();
        Fail(path, "expected a number (or \"nan\", \"inf\", \"-inf\"), found the text \"" + text + "\"");
    }
    Fail(path, std::string("expected a number, found ") + value.type_name());
}

std::array<double, 3> JsonTriple(const Json& value, const std::string& path)
{
    if (!value.is_array() || value.size() != 3)
        Fail(path, "expected an array of three numbers, found " +
                       (value.is_array() ? "one of " + std::to_string(value.size()) : std::string(value.type_name())));
    return {JsonDouble(value[0], Index(path, 0)), JsonDouble(value[1], Index(path, 1)),
            JsonDouble(value[2], Index(path, 2))};
}

// names must hold at least three entries, as both the loop and the message read that many. Case
// counts: with kInterpolationNames "linear" gives 1 and "Linear" fails.
int JsonNamed(const Json& value, const char* const* names, const std::string& path)
{
    const std::string text = JsonText(value, path);
    for (int i = 0; i < 3; ++i)
        if (text == names[i]) return i;
    Fail(path, "\"" + text + "\" is none of \"" + names[0] + "\", \"" + names[1] + "\", \"" + names[2] + "\"");
}

// Members are found by name, so their order is free and unknown ones are ignored. Those read
// through Member are required; without "bindings" or "fields" the device just has none.
SceneDevice JsonDevice(const Json& value)
{
    const std::string path;
    ExpectObject(value, path);
    SceneDevice device;
    device.className = JsonText(Member(value, "class", path), "class");
    device.name = JsonText(Member(value, "name", path), "name");
    device.online = JsonBool(Member(value, "online", path), "online");
    device.samplingPeriodTicks = JsonInt64(Member(value, "samplingPeriod", path), "samplingPeriod");
    if (const Json* bindings = ArrayMember(value, "bindings", path)) {
        for (std::size_t i = 0; i < bindings->size(); ++i) {
            const std::string at = Index("bindings", i);
            const Json& binding = (*bindings)[i];
            ExpectObject(binding, at);
            device.bindings.push_back({JsonText(Member(binding, "template", at), Join(at, "template")),
                                       JsonText(Member(binding, "model", at), Join(at, "model"))});
        }
    }
    if (const Json* fields = ArrayMember(value, "fields", path)) {
        for (std::size_t i = 0; i < fields->size(); ++i) {
            const std::string at = Index("fields", i);
            const Json& field = (*fields)[i];
            ExpectObject(field, at);
            // Starts with no values, which is how a field without a "values" member stays.
            FbxField read{JsonText(Member(field, "name", at), Join(at, "name")), {}};
            if (const Json* values = ArrayMember(field, "values", at)) {
                read.values.reserve(values->size());
                for (std::size_t v = 0; v < values->size(); ++v)
                    read.values.push_back(FieldValue((*values)[v], Index(Join(at, "values"), v)));
            }
            device.fields.push_back(std::move(read));
        }
    }
    return device;
}

// The braces evaluate left to right, so the first wrong entry is the one reported. [0, 1.5,
// "linear", "auto"] gives {0, 1.5, 1, 0}.
ComponentKey JsonComponentKey(const Json& value)
{
    if (!value.is_array() || value.size() != 4) Fail({}, "expected [time, value, interpolation, tangent mode]");
    return {JsonInt64(value[0], "[0]"), JsonDouble(value[1], "[1]"), JsonNamed(value[2], kInterpolationNames, "[2]"),
            JsonNamed(value[3], kTangentModeNames, "[3]")};
}

KeyModeRun JsonKeyModeRun(const Json& value)
{
    if (!value.is_array() || value.size() != 3) Fail({}, "expected [count, interpolation, tangent mode]");
    // A run holds at least one key. The upper bound is for this run alone; the sum over a curve's
    // runs is not looked at here.
    return {static_cast<std::uint64_t>(JsonInt(value[0], 1, kMaxCurveKeys, "[0]")),
            JsonNamed(value[1], kInterpolationNames, "[1]"), JsonNamed(value[2], kTangentModeNames, "[2]")};
}

}  // namespace orhost::files
