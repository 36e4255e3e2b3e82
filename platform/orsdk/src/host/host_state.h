// The headless host's inner state, shared by the host's source files.
#pragma once

#include "orhost/host.h"

#include <atomic>
#include <condition_variable>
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

struct Host::State {
    std::string lastError;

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

    // Panel events posted for the user-interface thread.
    std::mutex uiMutex;
    std::deque<std::function<void()>> uiEvents;

    std::atomic<std::uint64_t> evaluations{0};
    std::atomic<std::uint64_t> inputNotifications{0};


    // Calls into the devices, also used by the host threads.
    void EvaluateDevices();
    void NotifyInput(bool chooseAction, ORSDK2019::kDeviceIOs action);
    void NotifyInputAsTransport() { NotifyInput(true, ORSDK2019::kIOStopModeRead); }
    void RunUIEvents();
    ORSDK2019::FBTime LocalTime() const;
};

// Moves every model bound to a template of the device to its template's node values.
void FollowTemplateNodes(ORSDK2019::FBDevice* device);

}  // namespace orhost
