// The headless host's inner state, shared by the host's source files.
#pragma once

#include "orhost/host.h"
#include "queue_wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace orhost {

// A hold on one of the host's locks that a thread may take again while it holds it (a
// panel event that binds, evaluates or looks a template up): only the outermost hold locks,
// in the mode it asked for. Tag tells the host's two locks apart.
template <class Tag>
class HostLock {
public:
    enum Mode { kExclusive, kShared };
    HostLock(std::shared_mutex& mutex, Mode mode) : mMutex(mutex), mMode(mode)
    {
        if (tDepth++ > 0) return;
        if (mode == kExclusive) mMutex.lock();
        else mMutex.lock_shared();
    }
    ~HostLock()
    {
        if (--tDepth > 0) return;
        if (mMode == kExclusive) mMutex.unlock();
        else mMutex.unlock_shared();
    }
    static bool HeldByThisThread() { return tDepth > 0; }
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    static inline thread_local int tDepth = 0;
    std::shared_mutex& mMutex;
    Mode mMode;
};
using DevicesLock = HostLock<struct DevicesLockTag>;
using SceneLock = HostLock<struct SceneLockTag>;

// Keeps the longest of the durations noted into it; any thread may note or read.
class LongestDuration {
public:
    void Note(std::chrono::steady_clock::duration took)
    {
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
        std::int64_t longest = mNs.load(std::memory_order_relaxed);
        while (ns > longest && !mNs.compare_exchange_weak(longest, ns, std::memory_order_relaxed)) {
        }
    }
    double Milliseconds() const { return static_cast<double>(mNs.load(std::memory_order_relaxed)) / 1e6; }
    // Whether a call of this length would be the longest yet.
    bool WouldBeLongest(std::chrono::steady_clock::duration took) const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() > mNs.load(std::memory_order_relaxed);
    }

private:
    std::atomic<std::int64_t> mNs{0};
};

// Times one call into a device from construction to destruction into a LongestDuration:
// the time the call held its thread, less the time the thread stood waiting for a processor
// meanwhile, so a loaded machine does not pass for a slow plug-in (a call that blocks on a
// lock or a socket still counts all of that wait). The wait is read again at the end only
// for a call whose whole duration would be the longest yet: the rest, per-sample calls
// among them, cannot change the figure, and the read is a system call.
class CallTimer {
public:
    explicit CallTimer(LongestDuration& longest)
        : mLongest(longest), mStart(std::chrono::steady_clock::now()), mQueuedAtStart(ThreadQueueWait())
    {
    }
    ~CallTimer()
    {
        const auto took = std::chrono::steady_clock::now() - mStart;
        if (!mLongest.WouldBeLongest(took)) return;
        const auto queued = ThreadQueueWait() - mQueuedAtStart;
        mLongest.Note(queued < took ? took - queued : std::chrono::steady_clock::duration{});
    }
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

private:
    LongestDuration& mLongest;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::nanoseconds mQueuedAtStart;
};

struct Host::State {
    // Lifetime of devices: the host threads hold it shared for a whole cycle, so a device
    // is never deleted while one of them calls it. Taken first.
    mutable std::shared_mutex devicesMutex;
    std::vector<ORSDK2019::FBDevice*> devices;
    std::map<ORSDK2019::FBDevice*, ORSDK2019::FBComponent*> panels;

    // Shape of the scene (template trees, models): the main thread holds it exclusively
    // while a device operation, a binding or a scene change may rebuild them, the
    // user-interface thread while a panel event runs; the evaluation thread walks the
    // template trees under a shared try-lock and skips the walk when it is busy. Taken
    // after devicesMutex.
    mutable std::shared_mutex sceneMutex;

    // Transport. Local time runs with the system clock while playing.
    mutable std::mutex transportMutex;
    bool playing = false;
    bool recording = false;
    ORSDK2019::FBTime localAtPlay;
    ORSDK2019::FBTime systemAtPlay;
    ORSDK2019::FBTime localStopped;
    ORSDK2019::FBTime recordStart;

    // Threads.
    std::atomic<bool> threadsRunning{false};
    std::vector<std::thread> threads;
    std::mutex wakeMutex;
    std::condition_variable wake;
    // Evaluation at the devices' pace (ThreadRates::evaluationHz 0): the input thread counts
    // the notifications in which a device acknowledged a sample, the evaluation thread the
    // count it had seen when its last pass began. Both under wakeMutex; wake signals either.
    bool pacedByDevices = false;
    std::uint64_t sampledGeneration = 0;
    std::uint64_t evaluatedGeneration = 0;
    std::atomic<std::int64_t> inputStallMs{0};

    // Panel events posted for the user-interface thread.
    std::mutex uiMutex;
    std::deque<std::function<void()>> uiEvents;

    std::atomic<std::uint64_t> evaluations{0};
    std::atomic<std::uint64_t> inputNotifications{0};
    // Samples the devices acknowledged in input notifications that ran while recording.
    // An input notification holds devicesMutex shared and the transport starts and stops
    // recording under it exclusive, so each notification is wholly inside the take or out.
    std::atomic<std::uint64_t> samplesWhileRecording{0};
    // Longest single call into a device, per host thread (Host::LongestCallbacks).
    LongestDuration longestMainCall;
    LongestDuration longestEvaluationCall;
    LongestDuration longestInputCall;
    LongestDuration longestUserInterfaceCall;

    // Calls into the devices, also used by the host threads.
    void EvaluateDevices();
    // True when a device acknowledged a sample during the notification.
    bool NotifyInput(bool chooseAction, ORSDK2019::kDeviceIOs action);
    // The input thread's cycle: after a stall asked for by StallInput, if any; true when a
    // device acknowledged a sample.
    bool NotifyInputAsTransport();
    // The host threads' cycles: evaluation at its fixed rate or the devices' pace, input
    // after the last acknowledged sample was evaluated (when paced by the devices).
    void EvaluationLoop(double fixedHz);
    void InputLoop(std::chrono::microseconds interval);
    // The shortest sampling period of the devices, at most 1/30 s.
    std::chrono::microseconds DevicePacePeriod() const;
    // The posted panel events, the idle event, and then, while recording, room ahead in the
    // current take's record curves: their growth is the user-interface thread's, never the
    // keying input thread's.
    void RunUIEvents();
    void MakeRoomInRecordCurves();
    ORSDK2019::FBTime LocalTime() const;
};

// Moves every model bound to a template of the device to its template's node values.
void FollowTemplateNodes(ORSDK2019::FBDevice* device);

}  // namespace orhost
