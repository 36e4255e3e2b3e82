// The state behind TrelmLumbrelSDK::CPP::Client: the connection, the published frames, the
// wanted data kinds and the axis mapping. Every member is guarded by mMutex, which each
// request that changes them holds for its whole run; the receive thread reaches only the
// FrameExchange.
//
// The getters of frame values, names and counts read the calling thread's ReaderView
// instead: one lock per thread per change of the published state (View), none per call.
// Whatever those getters read is published by a request that holds mMutex and then moves
// mVersion on (Published).
#pragma once

#include "TrelmLumbrelSDK/Client.h"
#include "axis_mapping.h"
#include "connection.h"
#include "frame_exchange.h"
#include "reader_view.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TrelmLumbrelSDK::CPP {

class ClientImpl {
public:
    mutable std::mutex mMutex;
    const std::uint64_t mId;                 // never reused by another client of the process
    std::atomic<std::uint64_t> mVersion{1};  // moved on by every change the views copy
    lumbrel::client::FrameExchange mExchange;
    std::unique_ptr<lumbrel::client::Connection> mConnection;
    // The current frame (null: none) and every snapshot made; one a view holds is never
    // refilled, so there are about as many as threads reading, made once.
    std::shared_ptr<lumbrel::client::FrameSnapshot> mCurrent;
    std::vector<std::shared_ptr<lumbrel::client::FrameSnapshot>> mSnapshots;
    std::uint8_t mKinds = 0;                      // wire DataKind bits the caller enabled
    lumbrel::client::AxisMapping mOutputMapping;  // from SetAxisMapping
    lumbrel::client::AxisMapping mServerMapping;  // server frame to canonical
    lumbrel::client::AxisMapping mMapping;        // both, applied to world values
    double mFrameRate = 0;
    bool mQueueFrames = false;  // EnableFrameQueue
    std::chrono::milliseconds mConnectTimeout{1000};
    std::string mLastError;
    mutable std::string mLastErrorShown;  // what the last GetLastError handed out

    ClientImpl();
    ~ClientImpl();

    // The calling thread's view, refreshed under mMutex when the client's version moved.
    // Inline: every getter call starts here.
    lumbrel::client::ReaderView& View() const
    {
        lumbrel::client::ReaderView& view = lumbrel::client::ThreadViewOf(mId);
        if (view.version != mVersion.load(std::memory_order_acquire)) [[unlikely]]
            Refresh(view);
        return view;
    }
    // Copies the published state into `view`, taking mMutex.
    void Refresh(lumbrel::client::ReaderView& view) const;
    // Copies the published state into `view`. Under mMutex.
    void RefreshLocked(lumbrel::client::ReaderView& view) const;
    // After a change of what the views copy. Under mMutex.
    void Published() { mVersion.fetch_add(1, std::memory_order_release); }
    // A snapshot no view holds and that is not current, to take the next frame into. Under
    // mMutex.
    std::shared_ptr<lumbrel::client::FrameSnapshot> FreeSnapshot();
    // No frame is current; snapshots no view holds let go of their scene. Under mMutex.
    void ForgetFrames();
    void SetKind(std::uint8_t bit, bool on);
    // Sizes the exchange's queue for mQueueFrames at mFrameRate (0: newest wins).
    void ApplyFrameQueue();
};

}  // namespace TrelmLumbrelSDK::CPP
