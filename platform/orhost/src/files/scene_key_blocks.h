// The key blocks of a version-2 scene file: base64 (RFC 4648, with padding) of up to
// kKeysPerBlock records of 32 bytes, each a key's time in ticks (little-endian int64)
// followed by its three values (little-endian IEEE 754 doubles).
#pragma once

#include "orhost/scene_file.h"

#include <string>
#include <string_view>

namespace orhost::files {

inline constexpr std::size_t kKeyRecordBytes = 32;

// Appends the quoted base64 text of keys (at most kKeysPerBlock) to text.
void AppendKeyBlock(const SceneKey* keys, std::size_t count, std::string& text);

// Appends the keys of one block's base64 text (interpolation and tangent mode left as
// they are in a default SceneKey). Empty on success, else what is wrong with the text.
std::string DecodeKeyBlock(std::string_view base64, std::vector<SceneKey>& keys);

}  // namespace orhost::files
