// Reads a scene document from JSON text as a stream of parse events (RapidJSON's SAX
// reader, iterative: nesting costs heap, never native stack), checking every value's kind
// and range. Only the document itself is built; the text is read a chunk at a time.
#pragma once

#include "orhost/scene_file.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace orhost::files {

// Gives the next chunk of the text; an empty chunk ends it. A source that fails to read
// returns empty and says why through the error it was made with.
using SceneTextSource = std::function<std::string_view()>;

// totalBytes: the text's whole size, which bounds what a declared count may reserve.
// Errors say where: the byte offset for malformed JSON, the JSON path for a wrong value.
Expected<SceneDocument> ReadSceneJson(const SceneTextSource& source, std::uintmax_t totalBytes);

}  // namespace orhost::files
