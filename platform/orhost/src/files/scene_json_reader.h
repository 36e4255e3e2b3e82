// Reads a scene document out of parsed JSON, checking every value's kind and range.
// Throws SceneShapeError naming the JSON path of the first value that is wrong.
#pragma once

#include "orhost/scene_file.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace orhost::files {

struct SceneShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

SceneDocument ReadSceneJson(const nlohmann::ordered_json& root);

}  // namespace orhost::files
