#include "files/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace orhost::files {
namespace {

std::string SystemError(const std::string& what, const std::filesystem::path& path)
{
    return what + " '" + path.string() + "': " + std::strerror(errno);
}

bool WriteAll(int fd, std::string_view contents)
{
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, std::string& error)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = SystemError("cannot create a temporary file in", folder);
        return false;
    }
    mode_t mode = 0644;
    if (struct stat existing{}; ::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
    bool ok = ::fchmod(fd, mode) == 0;
    if (!ok) error = SystemError("cannot set the permissions of", temporary);
    if (ok && !(ok = WriteAll(fd, contents))) error = SystemError("cannot write", temporary);
    if (ok && !(ok = ::fsync(fd) == 0)) error = SystemError("cannot flush", temporary);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = SystemError("cannot close", temporary);
    }
    if (ok && !(ok = ::rename(temporary.c_str(), path.c_str()) == 0))
        error = SystemError("cannot replace", path);
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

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
    if (in.gcount() != static_cast<std::streamsize>(size)) {
        error = "cannot read '" + path.string() + "': it changed while being read";
        return std::nullopt;
    }
    return contents;
}

}  // namespace orhost::files
