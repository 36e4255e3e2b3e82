/*
 * Passes frame buffers between the receive thread and the requests by swapping them under one
 * lock. An empty ring selects newest-wins through mLatest and mFresh; otherwise mHead and mQueued
 * describe the waiting frames. Publish fills, TakeNext empties, and Close ends waits until Reset.
 */
#include "frame_exchange.h"

#include <algorithm>
#include <utility>

namespace lumbrel::client {

void FrameExchange::Publish()
{
    {
        std::lock_guard lock(mMutex);
        if (mRing.empty()) {
            std::swap(mSpare, mLatest);
            mFresh = true;
        } else {
            // Example with 3 slots, mHead 1 and mQueued 3: mHead becomes 2 and mQueued 2, so the
            // new frame goes to slot (2 + 2) % 3 = 1, the one just freed.
            if (mQueued == mRing.size()) {
                // The slot that falls free is the oldest frame's: the spare reuses its buffers.
                mHead = (mHead + 1) % mRing.size();
                --mQueued;
                ++mDropped;
            }
            std::swap(mSpare, mRing[(mHead + mQueued) % mRing.size()]);
            ++mQueued;
        }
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
    // The spare is filled outside the lock, so no receive thread may be running during Reset. Only
    // the scenes are released; the vectors keep their capacity.
    mSpare.scene.reset();
    for (FrameData& slot : mRing) slot.scene.reset();
    mHead = 0;
    mQueued = 0;
    mDropped = 0;
}

void FrameExchange::SetQueueCapacity(std::size_t frames)
{
    std::lock_guard lock(mMutex);
    if (frames == mRing.size()) return;
    // Frames waiting now, oldest first; the newest-wins frame counts as one.
    std::vector<FrameData> waiting;
    if (mRing.empty()) {
        if (mFresh) waiting.push_back(std::move(mLatest));
    } else {
        for (std::size_t i = 0; i < mQueued; ++i) waiting.push_back(std::move(mRing[(mHead + i) % mRing.size()]));
    }
    // Example: 5 frames waiting and a new capacity of 3 keep the newest 3 and add 2 to mDropped.
    const std::size_t keep = std::min(waiting.size(), frames == 0 ? std::size_t{1} : frames);
    mDropped += waiting.size() - keep;
    auto kept = waiting.end() - static_cast<std::ptrdiff_t>(keep);

    mRing = std::vector<FrameData>(frames);
    mHead = 0;
    mQueued = 0;
    mFresh = false;
    if (frames == 0) {
        if (keep > 0) {
            mLatest = std::move(*kept);
            mFresh = true;
        }
    } else {
        for (; kept != waiting.end(); ++kept) mRing[mQueued++] = std::move(*kept);
    }
}

bool FrameExchange::TakeNext(std::chrono::microseconds wait, FrameData& current)
{
    std::unique_lock lock(mMutex);
    // A frame that was waiting when the exchange closed is still handed out; false comes only once
    // none is left.
    if (!mArrived.wait_for(lock, wait, [this] { return HasNext() || mClosed; }) || !HasNext()) return false;
    if (mRing.empty()) {
        std::swap(mLatest, current);
        mFresh = false;
    } else {
        std::swap(mRing[mHead], current);
        mHead = (mHead + 1) % mRing.size();
        --mQueued;
    }
    return true;
}

QueueState FrameExchange::Queue() const
{
    std::lock_guard lock(mMutex);
    return {mQueued, mRing.size(), mDropped};
}

}  // namespace lumbrel::client
