// Whole-file reads and crash-safe whole-file replacement, shared by the settings file and
// the scene file.
//
//   std::string error;
//   if (!WriteFileAtomically(path, text, error)) warn(error);
//
// WriteFileAtomically writes a temporary file in the target's folder, flushes it to disk,
// renames it over the target and flushes the folder: a reader (or a later run after a
// crash) sees either the old file whole or the new one whole. An existing file keeps its
// permissions; a new one gets 0644. Errors come back as a message naming the path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orhost::files {

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, std::string& error);

// The whole file; nullopt with a message when it cannot be read (a missing file included:
// check existence first where that is not an error). Files above maxBytes are refused.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::uintmax_t maxBytes, std::string& error);

}  // namespace orhost::files
