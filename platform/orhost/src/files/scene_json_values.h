// The small values of a scene file (a model's colour, a device's entry, a key of version
// 1), checked for kind and range once the reader has captured them as a JSON value.
// Each throws SceneShapeError with the path below the value (e.g. "fields[2].values[5]",
// "[1]"; empty for the value itself) and what is wrong.
#pragma once

#include "orhost/scene_file.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace orhost::files {

using Json = nlohmann::ordered_json;

struct SceneShapeError : std::runtime_error {
    SceneShapeError(std::string where, const std::string& message)
        : std::runtime_error(message), where(std::move(where))
    {
    }
    std::string where;
};

std::string JsonText(const Json& value, const std::string& path = {});
bool JsonBool(const Json& value, const std::string& path = {});
std::int64_t JsonInt64(const Json& value, const std::string& path = {});
int JsonInt(const Json& value, std::int64_t low, std::int64_t high, const std::string& path = {});
double JsonDouble(const Json& value, const std::string& path = {});
std::array<double, 3> JsonTriple(const Json& value, const std::string& path = {});
// The index of the text among the three names.
int JsonNamed(const Json& value, const char* const* names, const std::string& path = {});

SceneDevice JsonDevice(const Json& value);

// A key of version 1: [time, value, interpolation, tangent mode].
struct ComponentKey {
    std::int64_t timeTicks;
    double value;
    int interpolation;
    int tangentMode;
};
ComponentKey JsonComponentKey(const Json& value);

// A run of version 2: [count, interpolation, tangent mode].
struct KeyModeRun {
    std::uint64_t count;
    int interpolation;
    int tangentMode;
};
KeyModeRun JsonKeyModeRun(const Json& value);

}  // namespace orhost::files
