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

    ClientImpl();
    // Success when a current frame can be read; else NotConnected or NoFrame.
    Result::Enum FrameState() const;
    void SetKind(std::uint8_t bit, bool on);
    // Sizes the exchange's queue for mQueueFrames at mFrameRate (0: newest wins).
    void ApplyFrameQueue();
};

}  // namespace TrelmLumbrelSDK::CPP
