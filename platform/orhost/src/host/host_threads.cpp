// The threaded host: evaluation, device-input and user-interface threads on the real clock.
#include "orhost/host.h"

#include "host_state.h"

#include <algorithm>
#include <chrono>

namespace orhost {

using namespace ORSDK2019;

namespace {
// The slowest the devices' pace may be: a host redraws at least this often.
constexpr std::chrono::microseconds kLongestPacePeriod{33333};
constexpr std::chrono::microseconds kShortestPeriod{50};
// How long the input thread waits for the evaluation of the previous sample before it
// notifies the devices anyway (an evaluation thread that stalls must not stop the input).
constexpr std::chrono::milliseconds kLongestEvaluationWait{50};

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
    return std::max(std::chrono::microseconds(static_cast<long long>(milliseconds * 1000.0)), kShortestPeriod);
}
}  // namespace

std::chrono::microseconds Host::State::DevicePacePeriod() const
{
    std::chrono::microseconds period = kLongestPacePeriod;
    DevicesLock devicesLock(devicesMutex, DevicesLock::kShared);
    for (FBDevice* device : devices) {
        const auto sampling =
            std::chrono::microseconds(static_cast<long long>(device->SamplingPeriod.Get().GetSecondDouble() * 1e6));
        if (sampling > std::chrono::microseconds::zero() && sampling < period) period = sampling;
    }
    return std::max(period, kShortestPeriod);
}

void Host::State::EvaluationLoop(double fixedHz)
{
    auto next = std::chrono::steady_clock::now();
    while (threadsRunning.load()) {
        std::uint64_t covering = 0;
        if (pacedByDevices) {
            std::lock_guard lock(wakeMutex);
            covering = sampledGeneration;
        }
        EvaluateDevices();
        if (pacedByDevices) {
            {
                std::lock_guard lock(wakeMutex);
                evaluatedGeneration = std::max(evaluatedGeneration, covering);
            }
            wake.notify_all();
        }
        next += pacedByDevices ? DevicePacePeriod() : FromMs(1000.0 / fixedHz);
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;  // a slow cycle: keep the rate, do not catch up in a burst
        std::unique_lock lock(wakeMutex);
        // Paced by the devices, a new sample is evaluated at once rather than at the next tick.
        wake.wait_until(lock, next, [&] {
            return !threadsRunning.load() || (pacedByDevices && sampledGeneration > evaluatedGeneration);
        });
    }
}

void Host::State::InputLoop(std::chrono::microseconds interval)
{
    auto next = std::chrono::steady_clock::now();
    while (threadsRunning.load()) {
        if (pacedByDevices) {
            // The keys of the next sample are the node values evaluation wrote from the last.
            std::unique_lock lock(wakeMutex);
            wake.wait_for(lock, kLongestEvaluationWait,
                          [&] { return !threadsRunning.load() || evaluatedGeneration >= sampledGeneration; });
        }
        if (NotifyInputAsTransport() && pacedByDevices) {
            {
                std::lock_guard lock(wakeMutex);
                ++sampledGeneration;
            }
            wake.notify_all();
        }
        next += interval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
        std::unique_lock lock(wakeMutex);
        wake.wait_until(lock, next, [&] { return !threadsRunning.load(); });
    }
}

bool Host::State::NotifyInputAsTransport()
{
    if (const std::int64_t stall = inputStallMs.exchange(0); stall > 0) {
        std::unique_lock lock(wakeMutex);
        wake.wait_for(lock, std::chrono::milliseconds(stall), [this] { return !threadsRunning.load(); });
    }
    return NotifyInput(true, kIOStopModeRead);
}

void Host::StallInput(std::chrono::milliseconds duration) { mState->inputStallMs = duration.count(); }

bool Host::RunThreaded(double frameRate)
{
    ThreadRates rates;
    rates.evaluationHz = frameRate > 0 ? frameRate : 0.0;
    return RunThreaded(rates);
}

bool Host::RunThreaded(const ThreadRates& rates)
{
    if (mState->threadsRunning.exchange(true)) return false;
    HostClock::UseReal();
    State& state = *mState;
    {
        std::lock_guard lock(state.wakeMutex);
        state.pacedByDevices = !(rates.evaluationHz > 0);
        state.sampledGeneration = 0;
        state.evaluatedGeneration = 0;
    }
    const double fixedHz = rates.evaluationHz > 0 ? rates.evaluationHz : 0.0;
    state.threads.emplace_back([&state, fixedHz] { state.EvaluationLoop(fixedHz); });
    state.threads.emplace_back([&state, interval = FromMs(rates.inputIntervalMs)] { state.InputLoop(interval); });
    state.threads.emplace_back(RunLoop, std::ref(state), FromMs(rates.idleIntervalMs), &State::RunUIEvents);
    return true;
}

void Host::StopThreads()
{
    if (!mState->threadsRunning.exchange(false)) return;
    {
        // Under the lock, so no thread misses the wake between its check and its wait.
        std::lock_guard lock(mState->wakeMutex);
    }
    mState->wake.notify_all();
    for (std::thread& thread : mState->threads) thread.join();
    mState->threads.clear();
}

bool Host::IsThreaded() const { return mState->threadsRunning.load(); }

}  // namespace orhost
