#include "queue_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace orhost {

namespace {

// The thread's own schedstat file, closed when the thread ends.
class SchedStatFile {
public:
    SchedStatFile() : mFd(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~SchedStatFile()
    {
        if (mFd >= 0) close(mFd);
    }
    SchedStatFile(const SchedStatFile&) = delete;
    SchedStatFile& operator=(const SchedStatFile&) = delete;
    int Fd() const { return mFd; }

private:
    int mFd;
};

}  // namespace

std::chrono::nanoseconds ThreadQueueWait()
{
    thread_local const SchedStatFile file;
    if (file.Fd() < 0) return {};
    // "<ns on a processor> <ns waiting in the run queue> <time slices>"
    char text[96];
    const ssize_t length = pread(file.Fd(), text, sizeof(text) - 1, 0);
    if (length <= 0) return {};
    text[length] = '\0';
    char* end = nullptr;
    std::strtoull(text, &end, 10);
    if (end == text) return {};
    const char* waitText = end;
    const unsigned long long waited = std::strtoull(waitText, &end, 10);
    if (end == waitText) return {};
    return std::chrono::nanoseconds(static_cast<std::int64_t>(waited));
}

}  // namespace orhost
