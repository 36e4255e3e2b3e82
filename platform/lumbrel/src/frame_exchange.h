// Hands the newest fully received frame from the receive thread to the requests.
//
//   receive thread:  FrameData& spare = exchange.Spare(); fill(spare); exchange.Publish();
//   GetFrame:        if (exchange.TakeNewest(wait, current)) ... current is the new frame
//
// Three buffers circulate (spare, latest, current) by swapping, so neither side copies or
// allocates once the buffers have grown to the scene's size. Spare() belongs to the one
// receive thread; TakeNewest to the one caller that owns `current` (the client serialises
// its requests). An unread frame is replaced by a newer one: newest wins.
#pragma once

#include "scene_index.h"

#include <chrono>
#include <condition_variable>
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

class FrameExchange {
public:
    FrameData& Spare() { return mSpare; }
    // Makes the spare buffer the latest frame and wakes a waiting TakeNewest.
    void Publish();
    // Ends every wait at once (the connection closed); TakeNewest returns false until Reset.
    void Close();
    // Forgets the frames of a previous connection.
    void Reset();
    // Swaps the latest frame into `current` when one arrived since the last take; otherwise
    // waits up to `wait` for one. False (current untouched) when none came.
    bool TakeNewest(std::chrono::microseconds wait, FrameData& current);

private:
    FrameData mSpare;
    std::mutex mMutex;
    std::condition_variable mArrived;
    FrameData mLatest;
    bool mFresh = false;
    bool mClosed = false;
};

}  // namespace lumbrel::client
