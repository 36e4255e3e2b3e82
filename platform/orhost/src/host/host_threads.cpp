// The threaded host: evaluation, device-input and user-interface threads on the real clock.
#include "orhost/host.h"

#include "host_state.h"

#include <chrono>

namespace orhost {

using namespace ORSDK2019;

namespace {
// Runs cycle every interval until the host stops its threads; a stop wakes it at once.
void RunLoop(Host::State& state, std::chrono::microseconds interval, void (Host::State::*cycle)())
{
    auto next = std::chrono::steady_clock::now();
    while (state.threadsRunning.load()) {
        (state.*cycle)();
        next += interval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;  // a slow cycle: keep the rate, do not catch up in a burst
        std::unique_lock lock(state.wakeMutex);
        state.wake.wait_until(lock, next, [&] { return !state.threadsRunning.load(); });
    }
}

std::chrono::microseconds FromMs(double milliseconds)
{
    return std::chrono::microseconds(static_cast<long long>(milliseconds > 0.05 ? milliseconds * 1000.0 : 50.0));
}
}  // namespace

void Host::State::NotifyInputAsTransport()
{
    if (const std::int64_t stall = inputStallMs.exchange(0); stall > 0) {
        std::unique_lock lock(wakeMutex);
        wake.wait_for(lock, std::chrono::milliseconds(stall), [this] { return !threadsRunning.load(); });
    }
    NotifyInput(true, kIOStopModeRead);
}

void Host::StallInput(std::chrono::milliseconds duration)
{
    mState->inputStallMs = duration.count();
}

bool Host::RunThreaded(double frameRate)
{
    ThreadRates rates;
    if (frameRate > 0) rates.evaluationHz = frameRate;
    return RunThreaded(rates);
}

bool Host::RunThreaded(const ThreadRates& rates)
{
    if (mState->threadsRunning.exchange(true)) return false;
    HostClock::UseReal();
    State& state = *mState;
    const double hz = rates.evaluationHz > 0 ? rates.evaluationHz : 30.0;
    state.threads.emplace_back(RunLoop, std::ref(state), FromMs(1000.0 / hz), &State::EvaluateDevices);
    state.threads.emplace_back(RunLoop, std::ref(state), FromMs(rates.inputIntervalMs), &State::NotifyInputAsTransport);
    state.threads.emplace_back(RunLoop, std::ref(state), FromMs(rates.idleIntervalMs), &State::RunUIEvents);
    return true;
}

void Host::StopThreads()
{
    if (!mState->threadsRunning.exchange(false)) return;
    mState->wake.notify_all();
    for (std::thread& thread : mState->threads) thread.join();
    mState->threads.clear();
}

bool Host::IsThreaded() const { return mState->threadsRunning.load(); }

}  // namespace orhost
