/*
 * Runs a stream client on its own thread and works out how many frames the server sent while a
 * window was open. Run connects, fetches frames and hands each number to Note, which keeps the
 * span of the current connection and a sum for earlier ones. Note and the public calls share these
 * figures under one mutex.
 */
#include "frame_witness.h"

#include "TrelmLumbrelSDK/Client.h"

#include <algorithm>
#include <chrono>

namespace orhost::cli {

namespace sdk = TrelmLumbrelSDK::CPP;

namespace {
// Kept short so that the loop soon looks at mRunning again; the destructor's join waits for that.
constexpr std::uint32_t kConnectAttemptMs = 500;
constexpr auto kRetryPause = std::chrono::milliseconds(200);
}  // namespace

FrameWitness::FrameWitness(std::string server) : mServer(std::move(server)), mThread([this] { Run(); }) {}

FrameWitness::~FrameWitness()
{
    mRunning = false;
    mThread.join();
}

void FrameWitness::OpenWindow()
{
    std::lock_guard lock(mMutex);
    mWindowOpen = true;
}

void FrameWitness::CloseWindow()
{
    std::lock_guard lock(mMutex);
    mWindowOpen = false;
}

std::uint64_t FrameWitness::FramesSent() const
{
    std::lock_guard lock(mMutex);
    // Both ends count: numbers 100 to 149 give 149 - 100 + 1 = 50.
    return mClosedSessionsFrames + (mSessionCounted ? mLast - mFirst + 1 : 0);
}

int FrameWitness::Connections() const
{
    std::lock_guard lock(mMutex);
    return mConnections;
}

void FrameWitness::Note(std::uint64_t frameNumber, bool newConnection)
{
    std::lock_guard lock(mMutex);
    if (newConnection && mSessionCounted) {
        mClosedSessionsFrames += mLast - mFirst + 1;
        mSessionCounted = false;
    }
    if (!mWindowOpen) return;
    if (!mSessionCounted) {
        mSessionCounted = true;
        mFirst = mLast = frameNumber;
        ++mConnections;
    }
    mLast = std::max(mLast, frameNumber);
}

void FrameWitness::Run()
{
    sdk::Client client;
    client.SetConnectTimeout(kConnectAttemptMs);
    bool newConnection = false;
    while (mRunning) {
        if (!client.IsConnected().Connected) {
            client.Disconnect();
            if (client.Connect(mServer.c_str()).Result != sdk::Result::Success) {
                std::this_thread::sleep_for(kRetryPause);
                continue;
            }
            newConnection = true;
        }
        // Frame numbers only: no data kind is asked for.
        if (client.GetFrame().Result != sdk::Result::Success) continue;
        Note(client.GetFrameNumber().FrameNumber, newConnection);
        // Cleared only after a frame was noted, so a failed fetch does not lose the mark.
        newConnection = false;
    }
    client.Disconnect();
}

}  // namespace orhost::cli
