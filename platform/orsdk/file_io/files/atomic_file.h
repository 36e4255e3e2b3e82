// Whole-file reads and crash-safe whole-file replacement, shared by the settings file and
// the scene file.
//
//   std::string error;
//   if (!WriteFileAtomically(path, text, error)) warn(error);
//
//   AtomicFileWriter out;                       // a file written as a stream
//   if (!out.Open(path, error)) ...
//   while (...) if (!out.Write(chunk, error)) ...
//   if (!out.Commit(error)) ...                 // not committed: the temporary is removed
//
// A write goes to a temporary file in the target's folder (".NAME.tmp-XXXXXX"), which is
// flushed to disk, renamed over the target, and the folder flushed: a reader (or a later
// run after a crash) sees either the old file whole or the new one whole. The writer holds
// an advisory lock on its temporary while it lives, so a temporary nobody holds is what a
// killed write left behind: the next write of the same target removes those. An existing
// file keeps its permissions; a new one gets 0644. Errors come back as a message naming
// the path. One AtomicFileWriter is used by one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orhost::files {

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, std::string& error);

class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();  // removes the temporary unless committed

    bool Open(const std::filesystem::path& path, std::string& error);
    bool Write(std::string_view bytes, std::string& error);
    // Flushes, replaces the target and flushes the folder; the writer is done either way.
    bool Commit(std::string& error);

private:
    void Abandon();

    std::filesystem::path mPath;
    std::string mTemporary;
    int mFd = -1;
};

// Removes the temporaries that killed writes of path left in its folder (those whose
// writer no longer holds them). Returns how many were removed.
int RemoveAbandonedTemporaries(const std::filesystem::path& path);

// The temporaries that killed writes of any file left in a folder (those no writer holds),
// found and left alone: a write that failed for want of room can say what takes it.
struct AbandonedTemporaries {
    int count = 0;
    std::uintmax_t bytes = 0;
    std::filesystem::path example;  // one of them; empty when there are none
};
AbandonedTemporaries FindAbandonedTemporaries(const std::filesystem::path& folder);

// The whole file; nullopt with a message when it cannot be read (a missing file included:
// check existence first where that is not an error). Files above maxBytes are refused.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::uintmax_t maxBytes,
                                         std::string& error);

}  // namespace orhost::files
