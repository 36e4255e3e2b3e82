/*
 * Saves scenes to files or text and loads them back, with the JSON itself left to the writer and
 * reader of the files folder. Both directions stream: a save passes chunks through a size check
 * into an atomic writer that is committed at the end, and a load feeds the parser from one reused
 * buffer. Failures come back as messages that name the path, and those of a save may also mention
 * leftover temporaries.
 */
#include "orhost/scene_file.h"

#include "files/atomic_file.h"
#include "files/scene_json_reader.h"
#include "files/scene_json_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace orhost {
namespace {

constexpr std::size_t kReadChunkBytes = std::size_t{1} << 20;

std::string TooLarge(const std::filesystem::path& path)
{
    return "cannot save the scene to '" + path.string() + "': it would be more than the " +
           std::to_string(kMaxFileBytes) + " bytes a scene file may hold";
}

// What the folder of a failed save holds of killed saves' temporaries (the disk space they
// take may be why it failed); empty when none.
std::string LeftoversNote(const std::filesystem::path& path)
{
    // A bare file name has no parent path, which means the current folder.
    const files::AbandonedTemporaries left =
        files::FindAbandonedTemporaries(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    if (left.count == 0) return {};
    char size[32];
    // For example, 999999 gives "999999 bytes" and 2500000 gives "2.5 MB".
    if (left.bytes < 1000000) std::snprintf(size, sizeof size, "%ju bytes", left.bytes);
    else std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(left.bytes) / 1e6);
    return "; the folder also holds " + std::to_string(left.count) + " temporary file" + (left.count > 1 ? "s" : "") +
           " (" + size + ") that killed saves left behind, e.g. '" + left.example.string() + "': removing " +
           (left.count > 1 ? "them" : "it") + " makes room";
}

// Shared by both SaveSceneFile overloads. Each failing step leaves its reason in message, and the
// single return at the end adds the note on leftovers.
Result Save(const std::filesystem::path& path, const SceneDocument& document, const SceneKeysOf* keysOf)
{
    std::string message;
    files::AtomicFileWriter out;
    if (out.Open(path, message)) {
        std::uintmax_t written = 0;
        const files::SceneTextSink sink = [&](std::string_view chunk) {
            written += chunk.size();
            // Counted before the write, so the chunk that would pass the limit does not reach the
            // file.
            if (written > kMaxFileBytes) {
                message = TooLarge(path);
                return false;
            }
            return out.Write(chunk, message);
        };
        try {
            const Result written = files::WriteSceneJson(document, keysOf, sink);
            // Commit runs only after the whole scene was written, so a scene cut short is not
            // committed.
            if (written && out.Commit(message)) return Result::Success();
            // A refused chunk has said why already.
            if (!written && message.empty())
                message = "cannot save the scene to '" + path.string() + "': " + written.message;
        } catch (const std::bad_alloc&) {
            message = "cannot save the scene to '" + path.string() + "': not enough memory";
        }
    }
    return Result::Failure(message + LeftoversNote(path));
}

}  // namespace

Expected<std::string> SceneToText(const SceneDocument& document)
{
    std::string text;
    const Result written = files::WriteSceneJson(document, nullptr, [&](std::string_view chunk) {
        text.append(chunk);
        return true;
    });
    if (!written) return written;
    return text;
}

Expected<SceneDocument> SceneFromText(std::string_view text)
{
    bool given = false;
    return files::ReadSceneJson(
        [&]() -> std::string_view {
            // The whole text goes out as one chunk; the empty view on the next call tells the
            // reader that the text has ended.
            if (given) return {};
            given = true;
            return text;
        },
        text.size());
}

Result SaveSceneFile(const std::filesystem::path& path, const SceneDocument& document)
{
    // Keys take 32 bytes each as four thirds of it in base64: far too many fail at once.
    std::uintmax_t keys = 0;
    for (const SceneTake& take : document.takes)
        for (const SceneLayer& layer : take.layers)
            for (const SceneCurve& curve : layer.curves) keys += curve.keys.size();
    // 32 * 4 / 3 is 42.7, rounded up to 43 bytes of text for each key. This refuses a hopeless
    // save before a file is opened.
    if (keys > kMaxFileBytes / 43) return Result::Failure(TooLarge(path));
    return Save(path, document, nullptr);
}

Result SaveSceneFile(const std::filesystem::path& path, const SceneDocument& document, const SceneKeysOf& keysOf)
{
    // The document's keys are not counted beforehand here, so the limit is applied by the running
    // count in Save alone.
    return Save(path, document, &keysOf);
}

Expected<SceneDocument> LoadSceneFile(const std::filesystem::path& path)
{
    const auto cannot = [&](const std::string& why) {
        return Result::Failure("'" + path.string() + "' is not a scene that can be opened: " + why);
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Result::Failure("cannot read '" + path.string() + "': " + std::strerror(errno));
    struct stat status = {};
    // Asking the open descriptor rather than the path makes sure that the file checked is the file
    // read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Result::Failure("cannot read '" + path.string() + "': not a regular file");
    }
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (size > kMaxFileBytes) {
        ::close(fd);
        return cannot(std::to_string(size) + " bytes, more than the " + std::to_string(kMaxFileBytes) +
                      " bytes a scene file may hold");
    }
    // One buffer serves all reads, so a returned view is good only until the next call.
    std::string chunk(kReadChunkBytes, '\0');
    std::string readError;
    Expected<SceneDocument> result = files::ReadSceneJson(
        [&]() -> std::string_view {
            for (;;) {
                const ssize_t got = ::read(fd, chunk.data(), chunk.size());
                // At the end of the file read gives 0, and the empty view ends the text.
                if (got >= 0) return {chunk.data(), static_cast<std::size_t>(got)};
                // A signal interrupted the read before it got anything; it is simply tried again.
                if (errno == EINTR) continue;
                // To the parser a failed read looks like the end of the text, so the reason is
                // kept aside.
                readError = std::strerror(errno);
                return {};
            }
        },
        size);
    ::close(fd);
    // Must come before the parser's result, which would otherwise blame the scene for being cut
    // short.
    if (!readError.empty()) return Result::Failure("cannot read '" + path.string() + "': " + readError);
    if (!result) return cannot(result.message);
    return result;
}

}  // namespace orhost
