// TrelmDataReader: construction, connection and stream options.
#include "reader/data_reader.h"

#include <algorithm>

namespace lumbrel = TrelmLumbrelSDK::CPP;

namespace {
// Copied into each new reader; the settings file and a scene restore may replace them.
const char* const kDefaultHostAddress = "localhost";
const char* const kDefaultHostPort = "801";
}  // namespace

TrelmDataReader::TrelmDataReader()
    : mClient(std::make_unique<lumbrel::Client>()), mHostAddress(kDefaultHostAddress), mHostPort(kDefaultHostPort)
{
}

TrelmDataReader::~TrelmDataReader()
{
    if (mClient) {
        if (mConnected) mClient->Disconnect();
        mClient.reset();
    }
    ClearSceneDescription();
}

void TrelmDataReader::SetHostAddress(const std::string& address)
{
    std::lock_guard lock(mConnectionTextMutex);
    mHostAddress = address;
}

std::string TrelmDataReader::GetHostAddress() const
{
    std::lock_guard lock(mConnectionTextMutex);
    return mHostAddress;
}

void TrelmDataReader::SetHostPort(const std::string& port)
{
    std::lock_guard lock(mConnectionTextMutex);
    mHostPort = port;
}

std::string TrelmDataReader::GetHostPort() const
{
    std::lock_guard lock(mConnectionTextMutex);
    return mHostPort;
}

bool TrelmDataReader::Connect(int timeoutSeconds)
{
    if (!mClient) return false;
    const std::string connection = GetHostAddress() + ":" + GetHostPort();
    // A wall clock: processor time would stretch the time-out while this thread sleeps.
    mConnectStartClock = os::MonotonicMs();
    const std::int64_t timeoutMs = std::int64_t{timeoutSeconds} * 1000;
    if (!mClient->IsConnected().Connected) {
        for (;;) {
            // Checked before each attempt, so a time-out of zero still makes one.
            if (os::MonotonicMs() - mConnectStartClock > timeoutMs) return false;
            mClient->Connect(connection.c_str());
            if (mClient->IsConnected().Connected) break;
            // Only a failed attempt waits, so a reachable server is not held up.
            os::SleepMs(kConnectRetryMs);
            if (mClient->IsConnected().Connected) break;
        }
    }
    mConnected = true;
    mConnectedSinceQueuedFrame = true;
    mLatenessReferenceStale = true;
    mStreamLateMs = 0;
    const double frameRate = mClient->GetFrameRate().FrameRateHz;
    mSilenceLimitMs = frameRate > 0
                          ? std::max<std::int64_t>(kStreamSilenceMs, static_cast<std::int64_t>(3000.0 / frameRate))
                          : kStreamSilenceMs;
    mFrameSilenceSinceMs = 0;
    mStreamRunning = true;
    mClient->EnableDeviceData();
    // The wanted kinds may have been chosen while disconnected; the server learns them now.
    EnableSegmentData(mStreamSegments);
    EnableMarkerData(mStreamMarkers);
    EnableUnlabeledMarkerData(mStreamUnlabeledMarkers);
    mClient->SetStreamMode(lumbrel::StreamMode::ClientPull);
    SetAxisMapping(0);
    return true;
}

bool TrelmDataReader::Disconnect()
{
    if (!mClient) return false;
    mStreamRunning = false;
    return mClient->Disconnect().Result == lumbrel::Result::Success;
}

bool TrelmDataReader::IsStreamLost() const
{
    if (!mStreamRunning || !mClient) return false;
    if (!mClient->IsConnected().Connected) return true;
    const std::int64_t silentSince = mFrameSilenceSinceMs;
    return silentSince != 0 && os::MonotonicMs() - silentSince >= mSilenceLimitMs;
}

void TrelmDataReader::NoteStreamLateness()
{
    const double rate = mClient->GetFrameRate().FrameRateHz;
    const auto frame = mClient->GetFrameNumber();
    if (rate <= 0 || frame.Result != lumbrel::Result::Success) return;
    const std::int64_t nowMs = os::MonotonicMs();
    if (mLatenessReferenceStale.exchange(false)) mLatenessReferenceKnown = false;
    if (mLatenessReferenceKnown) {
        const double streamMs =
            static_cast<double>(static_cast<std::int64_t>(frame.FrameNumber - mLatenessReferenceFrame)) * 1000.0 / rate;
        const std::int64_t late =
            static_cast<std::int64_t>(static_cast<double>(nowMs - mLatenessReferenceMs) - streamMs);
        if (late > 0) {
            mStreamLateMs = late;
            return;
        }
    }
    // The least late frame so far (or the first): the one the others are measured against.
    mLatenessReferenceKnown = true;
    mLatenessReferenceFrame = frame.FrameNumber;
    mLatenessReferenceMs = nowMs;
    mStreamLateMs = 0;
}

void TrelmDataReader::NoteFrameResult(lumbrel::Result::Enum result)
{
    if (result == lumbrel::Result::Success) {
        mFrameSilenceSinceMs = 0;
    } else if (mFrameSilenceSinceMs == 0) {
        // Never 0 itself, so "frames come" stays distinct from a silence begun at clock 0.
        mFrameSilenceSinceMs = std::max<std::int64_t>(os::MonotonicMs(), 1);
    }
}

bool TrelmDataReader::IsStreamConfigured()
{
    if (!mClient) return false;
    if (!mClient->IsConnected().Connected) return false;
    if (mClient->IsSegmentDataEnabled().Enabled != mStreamSegments) return false;
    if (mClient->IsMarkerDataEnabled().Enabled != mStreamMarkers) return false;
    return mClient->IsUnlabeledMarkerDataEnabled().Enabled == mStreamUnlabeledMarkers;
}

bool TrelmDataReader::PullFrame()
{
    if (!mClient) return false;
    os::TimedLock frameLock(mFrameMutex, kLockWaitMs);
    if (!frameLock.Owns()) return false;
    // The first frame after a connect comes behind the scene description: on a slow or
    // bursty link it is late by more than the client's own wait of two frame periods.
    return TakeFreshFrame();
}

bool TrelmDataReader::EnableSegmentData(bool on)
{
    if (!mClient) return false;
    if (on) mClient->EnableSegmentData();
    else mClient->DisableSegmentData();
    mStreamSegments = on;
    return true;
}

bool TrelmDataReader::EnableMarkerData(bool on)
{
    if (!mClient) return false;
    if (on) mClient->EnableMarkerData();
    else mClient->DisableMarkerData();
    mStreamMarkers = on;
    return true;
}

bool TrelmDataReader::EnableUnlabeledMarkerData(bool on)
{
    if (!mClient) return false;
    if (on) mClient->EnableUnlabeledMarkerData();
    else mClient->DisableUnlabeledMarkerData();
    mStreamUnlabeledMarkers = on;
    return true;
}

bool TrelmDataReader::IsSegmentDataEnabled() const { return mClient && mClient->IsSegmentDataEnabled().Enabled; }

bool TrelmDataReader::IsMarkerDataEnabled() const { return mClient && mClient->IsMarkerDataEnabled().Enabled; }

bool TrelmDataReader::IsUnlabeledMarkerDataEnabled() const
{
    return mClient && mClient->IsUnlabeledMarkerDataEnabled().Enabled;
}

bool TrelmDataReader::SetAxisMapping(int mapping)
{
    if (!mClient) return false;
    using namespace lumbrel::Direction;
    if (mapping != 0) mClient->SetAxisMapping(PositiveX, PositiveY, PositiveZ);  // Z-up
    else mClient->SetAxisMapping(PositiveX, NegativeZ, PositiveY);               // Y-up
    return true;
}

void TrelmDataReader::SetUseTimecode(bool on) { mUseTimecode = on; }

bool TrelmDataReader::GetUseTimecode() const { return mUseTimecode; }

void TrelmDataReader::SetKeyEveryFrame(bool on) { mKeyEveryFrame = on; }

bool TrelmDataReader::GetKeyEveryFrame() const { return mKeyEveryFrame; }

bool TrelmDataReader::IsKeyingEveryFrame() const { return mKeyingEveryFrame; }

bool TrelmDataReader::SetLivePaused(bool on)
{
    os::TimedLock lock(mLivePausedMutex, kLockWaitMs);
    if (!lock.Owns()) return false;
    mLivePaused = on;
    return true;
}

bool TrelmDataReader::GetLivePaused()
{
    os::TimedLock lock(mLivePausedMutex, kLockWaitMs);
    return lock.Owns() && mLivePaused;
}
