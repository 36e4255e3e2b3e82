/*
 * Holds the transport flags that SetTransportFlags writes and FBPlayerControl reads; each is
 * atomic by itself, so a reader between the two stores sees one new and one old value.
 */
#include "fbsdk/fbsystem.h"
#include "orsdk_host/host_system.h"

#include <atomic>

namespace {

std::atomic<bool> gPlaying{false};
std::atomic<bool> gRecording{false};

}  // namespace

namespace ORSDK2019 {

bool FBPlayerControl::GetIsRecording() const { return gRecording.load(); }
bool FBPlayerControl::GetIsPlaying() const { return gPlaying.load(); }

}  // namespace ORSDK2019

namespace orsdk_host {

void SetTransportFlags(bool playing, bool recording)
{
    gPlaying.store(playing);
    gRecording.store(recording);
}

}  // namespace orsdk_host
