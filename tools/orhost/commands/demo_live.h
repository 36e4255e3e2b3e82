// The demo's live status line: while the host threads stream, shows how the device keeps up
// (samples per second, samples, keys recorded so far, the stream's timecode).
//
//   LiveStatusLine live(host, device, FBTimeCode::FRAMES_30, std::cout);
//   live.Watch("live", 1.0);        // returns after a second of streaming
//   LiveFigures seen = live.Last();
//
// On a terminal the line is rewritten in place; otherwise one line is printed per second,
// so a log stays readable. Call on the host's main thread while the host runs threaded:
// the main thread only waits and reads thread-safe host state.
#pragma once

#include "orhost/host.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace orhost::cli {

struct LiveFigures {
    double samplesPerSecond = 0.0;  // over the last quarter of a second
    std::uint64_t samples = 0;      // acknowledged by the device since it was added
    std::uint64_t keys = 0;         // keys in the current take's curves
    std::string timecode;           // the device's reference time; "--:--:--:--" before one
};

class LiveStatusLine {
public:
    LiveStatusLine(Host& host, ORSDK2019::FBDevice* device, ORSDK2019::FBTimeCode::Rate rate, std::ostream& out);
    // Lets the host threads run for `seconds`, showing the line under the given phase name.
    void Watch(const std::string& phase, double seconds);
    LiveFigures Last() const { return mLast; }
    // Reads the figures now (samples per second from the last Watch).
    LiveFigures Read() const;

private:
    void Show(const std::string& phase, double elapsed, double seconds, bool final);

    Host& mHost;
    ORSDK2019::FBDevice* mDevice;
    ORSDK2019::FBTimeCode::Rate mRate;
    std::ostream& mOut;
    bool mTerminal;
    LiveFigures mLast;
};

// The device's published timecode ("TrelmOpticalTimecode") at the rate; "--:--:--:--" when
// none is published.
std::string PublishedTimecode(ORSDK2019::FBTimeCode::Rate rate);

}  // namespace orhost::cli
