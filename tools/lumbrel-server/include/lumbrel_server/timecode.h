// SMPTE timecode as the simulated server stamps it on each frame.
//
// A TimecodeClock turns a server frame number into the timecode of that frame, counting on
// from a start timecode and wrapping at 24 hours. When the server frame rate is a whole
// multiple k of the timecode's nominal rate (120 Hz over 30 or 29.97, 100 Hz over 25, ...)
// the server is taken as genlocked to the timecode: every timecode frame spans exactly k
// server frames and `subFrame` counts 0..k-1 within it. Otherwise the timecode follows the
// elapsed time (frameNumber / frame rate) and `subFrame` is 0.
//
//   TimecodeClock clock(TimecodeStandard::NtscDrop, 120.0, *ParseTimecode("01:00:00;00"));
//   Timecode tc = clock.At(480);   // 01:00:00;04, sub-frame 0
//
// Drop-frame (29.97 df) skips frame labels 00 and 01 at the start of every minute except
// minutes 00, 10, 20, 30, 40 and 50.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrel::server {

// The wire's standard codes.
enum class TimecodeStandard : std::uint8_t {
    None = 0,
    Pal25 = 1,
    Ntsc = 2,      // 29.97 non-drop
    NtscDrop = 3,  // 29.97 drop-frame
    Film24 = 4,
    Film23976 = 5,
    Frames30 = 6,
};

struct Timecode {
    unsigned hours = 0, minutes = 0, seconds = 0, frames = 0;
    unsigned subFrame = 0;
    TimecodeStandard standard = TimecodeStandard::None;
    bool operator==(const Timecode&) const = default;
};

// "none", "25", "29.97", "29.97df", "24", "23.976", "30".
std::optional<TimecodeStandard> ParseTimecodeStandard(std::string_view text);
std::string_view TimecodeStandardName(TimecodeStandard standard);
// Frame labels per second: 25, 30, 30, 24, 24, 30; 0 for None.
unsigned NominalFramesPerSecond(TimecodeStandard standard);
// "HH:MM:SS:FF" (a ';' or '.' before the frames is accepted too). Fields are only checked
// for their form here; TimecodeClock checks them against the standard.
std::optional<Timecode> ParseTimecode(std::string_view text);
// "HH:MM:SS:FF", with ';' before the frames for drop-frame.
std::string FormatTimecode(const Timecode& timecode);

class TimecodeClock {
public:
    // Throws std::invalid_argument, saying why, when `start` is not a timecode of the
    // standard (frames beyond the rate, a dropped label, hours past 23) or the rate is not
    // positive.
    TimecodeClock(TimecodeStandard standard, double frameRate, Timecode start);

    TimecodeStandard Standard() const { return mStandard; }
    // k when the frame rate is a whole multiple k of the nominal rate, else 0.
    unsigned SubFramesPerFrame() const { return mSubFrames; }
    // Timecode of server frame `frameNumber` (frame 0 carries the start timecode). Constant
    // time, no allocation.
    Timecode At(std::uint64_t frameNumber) const;

private:
    TimecodeStandard mStandard;
    double mFrameRate;
    double mTimecodeRate;  // actual labels per second (30000/1001 for 29.97)
    unsigned mSubFrames = 0;
    std::uint64_t mStartCount = 0;  // start label as a frame count since 00:00:00:00
    std::uint64_t mCountsPerDay = 0;
};

}  // namespace lumbrel::server
