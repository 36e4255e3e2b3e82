#include "os/os_services.h"

#include <thread>

namespace os {

bool TimedMutex::Lock(std::uint32_t timeoutMs)
{
    return mMutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

void TimedMutex::Unlock()
{
    mMutex.unlock();
}

void SleepMs(std::uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace os
