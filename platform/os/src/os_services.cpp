/*
 * Builds the recursive mutex from an owner and a depth: mState is held only while these are looked
 * at or changed, and waiting threads sleep on mReleased until the depth is zero.
 */
#include "os/os_services.h"

#include <thread>

namespace os {

bool TimedMutex::Lock(std::uint32_t timeoutMs)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock state(mState);
    // Has to come before the wait, or an owner locking again would wait for itself until the
    // time-out.
    if (mDepth > 0 && mOwner == self) {
        ++mDepth;
        return true;
    }
    // A time-out of zero still takes a free mutex, since the condition is tested before any
    // waiting.
    if (!mReleased.wait_for(state, std::chrono::milliseconds(timeoutMs), [this] { return mDepth == 0; })) return false;
    mOwner = self;
    mDepth = 1;
    return true;
}

void TimedMutex::Unlock()
{
    {
        std::lock_guard state(mState);
        // Unlocking without owning is a caller's bug; ignoring it keeps the owner's lock intact.
        if (mDepth == 0 || mOwner != std::this_thread::get_id()) return;
        if (--mDepth > 0) return;
        mOwner = std::thread::id();
    }
    // Reached only when the last ownership ends, and after mState is released, so the woken thread
    // can take it at once.
    mReleased.notify_one();
}

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace os
