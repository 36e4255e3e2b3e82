#include "frame_exchange.h"

#include <utility>

namespace lumbrel::client {

void FrameExchange::Publish()
{
    {
        std::lock_guard lock(mMutex);
        std::swap(mSpare, mLatest);
        mFresh = true;
    }
    mArrived.notify_one();
}

void FrameExchange::Close()
{
    {
        std::lock_guard lock(mMutex);
        mClosed = true;
    }
    mArrived.notify_all();
}

void FrameExchange::Reset()
{
    std::lock_guard lock(mMutex);
    mFresh = false;
    mClosed = false;
    mLatest.scene.reset();
    mSpare.scene.reset();
}

bool FrameExchange::TakeNewest(std::chrono::microseconds wait, FrameData& current)
{
    std::unique_lock lock(mMutex);
    if (!mArrived.wait_for(lock, wait, [this] { return mFresh || mClosed; }) || !mFresh) return false;
    std::swap(mLatest, current);
    mFresh = false;
    return true;
}

}  // namespace lumbrel::client
