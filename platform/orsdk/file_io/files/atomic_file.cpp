/*
 * Replaces a file so that readers find either the old contents or the complete new ones, and
 * clears away temporaries left by killed writers. A writer is used as Open, then Write as often as
 * needed, then Commit: the bytes go to a temporary in the target's folder, which is flushed and
 * renamed over the target. The descriptor mFd carries the state, negative when nothing is open,
 * and a failed step or the destructor drops an uncommitted temporary. An flock on the temporary
 * marks its writer as alive, which is how the cleaning functions tell it from an abandoned one.
 */
#include "files/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orhost::files {
namespace {

// Reads errno, so it must be called before Abandon, whose unlink and close may overwrite it.
std::string SystemError(const std::string& what, const std::filesystem::path& path)
{
    return what + " '" + path.string() + "': " + std::strerror(errno);
}

// A bare name such as "a.txt" has an empty parent path, which could not be opened as a folder.
std::filesystem::path FolderOf(const std::filesystem::path& path)
{
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// For "/data/a.txt" this is ".a.txt.tmp-", to which mkostemp adds six characters.
std::string TemporaryPrefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".tmp-"; }

// True while the path still names the opened file, by device and inode. It is asked after locking,
// because the file may have been renamed or unlinked between the open and the lock.
bool SameFile(int fd, const std::string& path)
{
    struct stat opened = {}, named = {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Calls found(entry, fd) for each temporary in the folder whose name `matches` and that no
// live writer holds, while it holds the temporary's lock.
template <class Matches, class Found>
void ForEachAbandoned(const std::filesystem::path& folder, Matches matches, Found found)
{
    // A folder that cannot be opened gives an empty walk, not an exception.
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
        if (!matches(entry.path().filename().string())) continue;
        // O_NOFOLLOW makes a symlink fail to open, so its target is never locked or counted.
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A live writer holds its lock until it commits or gives up; a killed one holds none.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, entry.path().string())) found(entry.path(), fd);
        ::close(fd);
    }
}

}  // namespace

int RemoveAbandonedTemporaries(const std::filesystem::path& path)
{
    const std::string prefix = TemporaryPrefix(path);
    int removed = 0;
    // The exact length matters: for target "a" the prefix ".a.tmp-" also starts
    // ".a.tmp-b.tmp-Xy12Qz", a temporary of the target "a.tmp-b".
    ForEachAbandoned(
        FolderOf(path),
        [&](const std::string& name) { return name.starts_with(prefix) && name.size() == prefix.size() + 6; },
        [&](const std::filesystem::path& temporary, int) {
            if (::unlink(temporary.c_str()) == 0) ++removed;
        });
    return removed;
}

AbandonedTemporaries FindAbandonedTemporaries(const std::filesystem::path& folder)
{
    constexpr std::string_view kMark = ".tmp-";
    AbandonedTemporaries found;
    ForEachAbandoned(
        folder,
        [&](const std::string& name) {
            // In ".a.tmp-Xy12Qz" the mark is at 2 and the size is 2 + 5 + 6 = 13. A mark at 1
            // would leave no target name after the dot.
            const std::size_t mark = name.rfind(kMark);
            return name.starts_with('.') && mark != std::string::npos && mark > 1 &&
                   name.size() == mark + kMark.size() + 6;
        },
        [&](const std::filesystem::path& temporary, int fd) {
            struct stat status = {};
            if (::fstat(fd, &status) != 0) return;
            ++found.count;
            found.bytes += static_cast<std::uintmax_t>(status.st_size);
            if (found.example.empty()) found.example = temporary;
        });
    return found;
}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

// Does nothing when no file is open, so it may be called repeatedly. Unlinking before closing
// keeps the lock for as long as the name exists.
void AtomicFileWriter::Abandon()
{
    if (mFd < 0) return;
    ::unlink(mTemporary.c_str());
    ::close(mFd);
    mFd = -1;
}

// Drops any unfinished temporary of this writer first. On success the temporary is open, locked
// and has its final permissions.
bool AtomicFileWriter::Open(const std::filesystem::path& path, std::string& error)
{
    Abandon();
    mPath = path;
    RemoveAbandonedTemporaries(path);
    // A cleaner of another process may take a temporary between its creation and its lock;
    // then it is gone from the folder and another one is made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The same folder keeps the rename within one file system. The name is rebuilt for each
        // attempt because mkostemp overwrites the X's in place.
        mTemporary = (FolderOf(path) / (TemporaryPrefix(path) + "XXXXXX")).string();
        mFd = ::mkostemp(mTemporary.data(), O_CLOEXEC);
        if (mFd < 0) {
            error = SystemError("cannot create a temporary file in", FolderOf(path));
            return false;
        }
        // This waits for a cleaner that holds the lock; SameFile then shows whether it removed the
        // file.
        if (::flock(mFd, LOCK_EX) != 0) {
            error = SystemError("cannot lock", mTemporary);
            Abandon();
            return false;
        }
        if (SameFile(mFd, mTemporary)) break;
        ::close(mFd);
        mFd = -1;
    }
    if (mFd < 0) {
        error = "cannot create a temporary file in '" + FolderOf(path).string() + "': it keeps being removed";
        return false;
    }
    // mkostemp creates the file for its owner only. An existing target passes on its mode, with
    // 07777 masking off the file type bits; a new one gets 0644.
    mode_t mode = 0644;
    if (struct stat existing = {}; ::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
    if (::fchmod(mFd, mode) != 0) {
        error = SystemError("cannot set the permissions of", mTemporary);
        Abandon();
        return false;
    }
    return true;
}

bool AtomicFileWriter::Write(std::string_view bytes, std::string& error)
{
    if (mFd < 0) {
        error = "cannot write '" + mPath.string() + "': the file is not open";
        return false;
    }
    // One write may take only part of the bytes: if 4 of 10 are written, the loop goes on with the
    // other 6. An interrupted call is repeated.
    while (!bytes.empty()) {
        const ssize_t written = ::write(mFd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            error = SystemError("cannot write", mTemporary);
            Abandon();
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool AtomicFileWriter::Commit(std::string& error)
{
    if (mFd < 0) {
        error = "cannot write '" + mPath.string() + "': the file is not open";
        return false;
    }
    // Flushed before the rename, or a crash could leave the target's name on data that never
    // reached the disk.
    if (::fsync(mFd) != 0) {
        error = SystemError("cannot flush", mTemporary);
        Abandon();
        return false;
    }
    if (::rename(mTemporary.c_str(), mPath.c_str()) != 0) {
        error = SystemError("cannot replace", mPath);
        Abandon();
        return false;
    }
    // Closing releases the lock; the name is the target's now.
    const bool closed = ::close(mFd) == 0;
    // Cleared so that the destructor neither closes the descriptor again nor unlinks the old
    // temporary name. The target is already replaced here, even if the close failed.
    mFd = -1;
    if (!closed) {
        error = SystemError("cannot close", mPath);
        return false;
    }
    // Make the rename itself durable.
    if (const int dir = ::open(FolderOf(mPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// The first failing step sets the error and skips the rest.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, std::string& error)
{
    AtomicFileWriter out;
    return out.Open(path, error) && out.Write(contents, error) && out.Commit(error);
}

// A file of exactly maxBytes is accepted; the limit is checked before any memory is set aside for
// the contents.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::uintmax_t maxBytes, std::string& error)
{
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    if (code) {
        error = "cannot read '" + path.string() + "': " + code.message();
        return std::nullopt;
    }
    if (size > maxBytes) {
        error = "'" + path.string() + "' is " + std::to_string(size) + " bytes, more than the " +
                std::to_string(maxBytes) + " bytes allowed";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = SystemError("cannot open", path);
        return std::nullopt;
    }
    std::string contents(static_cast<std::size_t>(size), '\0');
    in.read(contents.data(), static_cast<std::streamsize>(size));
    // Fewer bytes than the size found above mean, for instance, that the file was shortened in
    // between; partial contents are not returned.
    if (in.gcount() != static_cast<std::streamsize>(size)) {
        error = "cannot read '" + path.string() + "': it changed while being read";
        return std::nullopt;
    }
    return contents;
}

}  // namespace orhost::files
