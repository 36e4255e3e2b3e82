#include "server_probe.h"

#include "TrelmLumbrelSDK/Client.h"

namespace orhost::cli {

namespace sdk = TrelmLumbrelSDK::CPP;

namespace {
// A welcome on loopback or a stage network comes within milliseconds; a stopped server
// accepts the connection (its kernel does) but never answers the hello.
constexpr std::uint32_t kProbeTimeoutMs = 300;
constexpr auto kProbePause = std::chrono::milliseconds(100);
// An answer older than this no longer says the server is up.
constexpr auto kAnswerLasts = std::chrono::milliseconds(600);
}  // namespace

ServerProbe::ServerProbe(std::string server) : mServer(std::move(server)), mThread([this] { Run(); }) {}

ServerProbe::~ServerProbe()
{
    {
        std::lock_guard lock(mMutex);
        mRunning = false;
    }
    mWake.notify_all();
    mThread.join();
}

void ServerProbe::Begin()
{
    {
        std::lock_guard lock(mMutex);
        mAsking = true;
        mBegun = Clock::now();
        mAnswered.reset();
    }
    mWake.notify_all();
}

void ServerProbe::End()
{
    std::lock_guard lock(mMutex);
    mAsking = false;
}

bool ServerProbe::Answers() const
{
    std::lock_guard lock(mMutex);
    return mAnswered && *mAnswered >= mBegun && Clock::now() - *mAnswered < kAnswerLasts;
}

void ServerProbe::Run()
{
    std::unique_lock lock(mMutex);
    while (mRunning) {
        mWake.wait(lock, [this] { return !mRunning || mAsking; });
        if (!mRunning) break;
        const Clock::time_point probeBegun = Clock::now();
        lock.unlock();
        bool answered = false;
        {
            sdk::Client client;
            client.SetConnectTimeout(kProbeTimeoutMs);
            answered = client.Connect(mServer.c_str()).Result == sdk::Result::Success;
            client.Disconnect();
        }
        lock.lock();
        if (answered && probeBegun >= mBegun) mAnswered = probeBegun;
        mWake.wait_for(lock, kProbePause, [this] { return !mRunning; });
    }
}

}  // namespace orhost::cli
