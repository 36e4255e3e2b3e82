// The state behind TrelmLumbrelSDK::CPP::Client: the connection, the current frame, the
// wanted data kinds and the axis mapping. Every member is guarded by mMutex, which each
// request holds for its whole run; the receive thread reaches only the FrameExchange.
#pragma once

#include "TrelmLumbrelSDK/Client.h"
#include "axis_mapping.h"
#include "connection.h"
#include "frame_exchange.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace TrelmLumbrelSDK::CPP {

class ClientImpl {
public:
    mutable std::mutex mMutex;
    lumbrel::client::FrameExchange mExchange;
    std::unique_ptr<lumbrel::client::Connection> mConnection;
    lumbrel::client::FrameData mCurrent;  // meaningful while mCurrent.scene is set
    std::uint8_t mKinds = 0;              // wire DataKind bits the caller enabled
    lumbrel::client::AxisMapping mOutputMapping;  // from SetAxisMapping
    lumbrel::client::AxisMapping mServerMapping;  // server frame to canonical
    lumbrel::client::AxisMapping mMapping;        // both, applied to world values
    double mFrameRate = 0;
    bool mQueueFrames = false;            // EnableFrameQueue
    std::chrono::milliseconds mConnectTimeout{1000};
    std::string mLastError;
    mutable std::string mLastErrorShown;  // what the last GetLastError handed out

    // Where the k-th segment (or marker) value query since the last GetFrame found its
    // names, remembered from the frames before: a caller that asks in the same order every
    // frame, as the reader does, is answered by comparing the names at that place, without
    // hashing them. Sized once per scene description; never grows past that.
    struct QueryMemo {
        struct Place {
            std::uint32_t subject;
            std::uint32_t entry;
        };
        std::vector<Place> places;
        std::size_t next = 0;
    };
    mutable QueryMemo mSegmentQueries;
    mutable QueryMemo mMarkerQueries;
    const lumbrel::client::SceneIndex* mMemoScene = nullptr;  // the scene the memos are for

    ClientImpl();
    // A new current frame: queries count from 0 again; a new scene forgets the places.
    void RestartQueries();
    // The subject of subjectName and the index of name among its segments (segment true)
    // or markers, through the memo first; false (subject null when the subject is unknown)
    // when either is not in the current frame's scene. A current frame is required.
    bool FindNamed(QueryMemo& memo, std::string_view subjectName, std::string_view name, bool segment,
                   const lumbrel::client::SubjectEntry*& subject, std::uint32_t& index) const;
    // Success when a current frame can be read; else NotConnected or NoFrame.
    Result::Enum FrameState() const;
    void SetKind(std::uint8_t bit, bool on);
    // Sizes the exchange's queue for mQueueFrames at mFrameRate (0: newest wins).
    void ApplyFrameQueue();
};

}  // namespace TrelmLumbrelSDK::CPP
