// Turns a scene document into JSON. Throws std::runtime_error naming the JSON path of a
// part that the file could not carry back (an array longer than kMaxArrayLength, models
// nested deeper than the file allows).
#pragma once

#include "orhost/scene_file.h"

#include <nlohmann/json.hpp>

namespace orhost::files {

nlohmann::ordered_json WriteSceneJson(const SceneDocument& document);

// Names of the key kinds in the file.
inline constexpr const char* kInterpolationNames[] = {"constant", "linear", "cubic"};
inline constexpr const char* kTangentModeNames[] = {"auto", "tcb", "user"};
inline constexpr const char* kSceneFormatName = "orhost-scene";

}  // namespace orhost::files
