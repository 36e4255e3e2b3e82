// Hands the frames fully received by the receive thread to the requests, in one of two ways:
// newest wins (the default: an unread frame is replaced by a newer one), or every frame in
// arrival order through a bounded queue (SetQueueCapacity).
//
//   receive thread:  FrameData& spare = exchange.Spare(); fill(spare); exchange.Publish();
//   GetFrame:        if (exchange.TakeNext(wait, current)) ... current is the next frame
//
// The buffers circulate (spare, latest or queued, current) by swapping, so neither side
// copies or allocates once the buffers have grown to the scene's size. Spare() belongs to
// the one receive thread; TakeNext to the one caller that owns `current` (the client
// serialises its requests). Publish never blocks on the taker beyond the exchange's own
// short lock: a full queue drops its oldest frame and counts it.
#pragma once

#include "scene_index.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace lumbrel::client {

struct FrameData {
    std::shared_ptr<const SceneIndex> scene;
    std::uint64_t frameNumber = 0;
    wire::Timecode timecode{};
    bool hasSegments = false;
    bool hasMarkers = false;
    bool hasUnlabeled = false;
    std::vector<wire::SegmentValue> segments;  // as the server sent them, in its frame
    std::vector<wire::MarkerValue> markers;
    std::vector<wire::Vec3> unlabeled;
};

// How many frames wait in the queue now, and how many a full queue has dropped since the
// connection began.
struct QueueState {
    std::size_t queued = 0;
    std::size_t capacity = 0;
    std::uint64_t dropped = 0;
};

class FrameExchange {
public:
    FrameData& Spare() { return mSpare; }
    // Makes the spare buffer the latest frame (newest wins) or appends it to the queue
    // (dropping the oldest when full), and wakes a waiting TakeNext.
    void Publish();
    // Ends every wait at once (the connection closed); TakeNext returns false until Reset.
    void Close();
    // Forgets the frames and the drop count of a previous connection; the capacity stays.
    void Reset();
    // 0: newest wins. Otherwise every frame is queued, at most `frames` of them. Allocates
    // the queue's buffers here, on the caller's thread; frames waiting are kept (the newest
    // of them when the queue shrinks or goes), so nothing received is lost to the switch
    // but what no longer fits.
    void SetQueueCapacity(std::size_t frames);
    // Swaps the next frame into `current` when one arrived since the last take (the newest,
    // or the oldest queued); otherwise waits up to `wait` for one. False (current untouched)
    // when none came.
    bool TakeNext(std::chrono::microseconds wait, FrameData& current);
    QueueState Queue() const;

private:
    bool HasNext() const { return mRing.empty() ? mFresh : mQueued > 0; }

    FrameData mSpare;
    mutable std::mutex mMutex;
    std::condition_variable mArrived;
    // Newest wins.
    FrameData mLatest;
    bool mFresh = false;
    // Queue: a ring of mRing.size() buffers; mQueued frames from mHead on, oldest first.
    std::vector<FrameData> mRing;
    std::size_t mHead = 0;
    std::size_t mQueued = 0;
    std::uint64_t mDropped = 0;
    bool mClosed = false;
};

}  // namespace lumbrel::client
