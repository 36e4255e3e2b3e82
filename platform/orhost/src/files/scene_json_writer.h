// Writes a scene document as JSON text, streamed a chunk at a time into a sink, so that a
// take is never held as text in memory. Fails naming the part of the document that the
// file could not carry back (a text that is not UTF-8, an array longer than
// kMaxArrayLength, a curve of more than kMaxCurveKeys keys, models nested deeper than the
// file allows or not depth first, keys out of time order, a key kind without a name); what
// was written until then is no scene.
#pragma once

#include "orhost/scene_file.h"

#include <functional>
#include <string_view>

namespace orhost::files {

// Takes the next chunk of the text; false stops the writing (the sink keeps its reason).
using SceneTextSink = std::function<bool(std::string_view chunk)>;

// Also a failure when the sink refused a chunk (the sink keeps its own reason). With keysOf,
// each curve's keys come from it.
Result WriteSceneJson(const SceneDocument& document, const SceneKeysOf* keysOf, const SceneTextSink& sink);

// Names of the key kinds in the file.
inline constexpr const char* kInterpolationNames[] = {"constant", "linear", "cubic"};
inline constexpr const char* kTangentModeNames[] = {"auto", "tcb", "user"};
inline constexpr const char* kSceneFormatName = "orhost-scene";

}  // namespace orhost::files
