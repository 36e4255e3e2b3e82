/*
 * Converts between timecode text, labels and stream frame numbers. TimecodeClock turns its start
 * label into a count of labels since midnight; At adds the labels elapsed by a given frame, wraps
 * at the end of the day and splits the sum into hours, minutes, seconds and frames. Drop-frame
 * counts leave out the skipped labels, so the constructor subtracts them and At puts them back
 * before splitting. At depends only on the frame number, so frames can be asked for in any order.
 */
#include "lumbrel_server/timecode.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace lumbrel::server {
namespace {

constexpr std::uint64_t kDropLabelsPerTenMinutes = 17982;  // 10 * 1800 - 9 * 2
constexpr std::uint64_t kDropLabelsPerMinute = 1798;       // 1800 - 2

bool IsDropFrame(TimecodeStandard standard) { return standard == TimecodeStandard::NtscDrop; }

// The true label rate, which for the NTSC and 23.976 standards is slightly below the whole number
// NominalFramesPerSecond gives.
double ActualRate(TimecodeStandard standard)
{
    switch (standard) {
    case TimecodeStandard::Pal25: return 25.0;
    case TimecodeStandard::Ntsc:
    case TimecodeStandard::NtscDrop: return 30000.0 / 1001.0;
    case TimecodeStandard::Film24: return 24.0;
    case TimecodeStandard::Film23976: return 24000.0 / 1001.0;
    case TimecodeStandard::Frames30: return 30.0;
    case TimecodeStandard::None: break;
    }
    return 0.0;
}

// Whole multiple of `base` within a tolerance that absorbs 119.88 written for 120000/1001.
unsigned WholeMultiple(double rate, double base)
{
    if (base <= 0) return 0;
    const double ratio = rate / base;
    const double rounded = std::round(ratio);
    // 119.88 over 30000/1001 is 3.999996 and counts as 4; 100 over 30 is 3.33 and gives 0. A rate
    // well below the base rounds to 0 or misses the tolerance, and gives 0 too.
    if (rounded >= 1 && std::fabs(ratio - rounded) < 1e-4) return static_cast<unsigned>(rounded);
    return 0;
}

}  // namespace

std::optional<TimecodeStandard> ParseTimecodeStandard(std::string_view text)
{
    for (auto standard :
         {TimecodeStandard::None, TimecodeStandard::Pal25, TimecodeStandard::Ntsc, TimecodeStandard::NtscDrop,
          TimecodeStandard::Film24, TimecodeStandard::Film23976, TimecodeStandard::Frames30}) {
        if (TimecodeStandardName(standard) == text) return standard;
    }
    return std::nullopt;
}

std::string_view TimecodeStandardName(TimecodeStandard standard)
{
    switch (standard) {
    case TimecodeStandard::None: return "none";
    case TimecodeStandard::Pal25: return "25";
    case TimecodeStandard::Ntsc: return "29.97";
    case TimecodeStandard::NtscDrop: return "29.97df";
    case TimecodeStandard::Film24: return "24";
    case TimecodeStandard::Film23976: return "23.976";
    case TimecodeStandard::Frames30: return "30";
    }
    return "unknown";
}

unsigned NominalFramesPerSecond(TimecodeStandard standard)
{
    switch (standard) {
    case TimecodeStandard::Pal25: return 25;
    case TimecodeStandard::Ntsc:
    case TimecodeStandard::NtscDrop:
    case TimecodeStandard::Frames30: return 30;
    case TimecodeStandard::Film24:
    case TimecodeStandard::Film23976: return 24;
    case TimecodeStandard::None: break;
    }
    return 0;
}

std::optional<Timecode> ParseTimecode(std::string_view text)
{
    Timecode tc;
    unsigned* fields[] = {&tc.hours, &tc.minutes, &tc.seconds, &tc.frames};
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size()) return std::nullopt;
            const char sep = text[pos];
            // A semicolon or dot is accepted only before the frames, as in 01:02:03;04. It does
            // not select a standard.
            const bool ok = sep == ':' || (i == 3 && (sep == ';' || sep == '.'));
            if (!ok) return std::nullopt;
            ++pos;
        }
        const std::size_t begin = pos;
        while (pos < text.size() && pos - begin < 2 && text[pos] >= '0' && text[pos] <= '9') ++pos;
        // Each field needs exactly two digits, so 1:02:03:04 is refused. Ranges are not checked
        // here: 99 parses, and TimecodeClock's constructor rejects it.
        if (pos - begin != 2) return std::nullopt;
        std::from_chars(text.data() + begin, text.data() + pos, *fields[i]);
    }
    if (pos != text.size()) return std::nullopt;
    return tc;
}

std::string FormatTimecode(const Timecode& tc)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", tc.hours, tc.minutes, tc.seconds,
                  IsDropFrame(tc.standard) ? ';' : ':', tc.frames);
    return text;
}

TimecodeClock::TimecodeClock(TimecodeStandard standard, double frameRate, Timecode start)
    : mStandard(standard), mFrameRate(frameRate), mTimecodeRate(ActualRate(standard))
{
    if (!(frameRate > 0) || !std::isfinite(frameRate))
        throw std::invalid_argument("the frame rate must be a positive number of frames per second");
    // The day length stays unset here, which is fine because At returns before dividing by it.
    if (standard == TimecodeStandard::None) return;

    const unsigned fps = NominalFramesPerSecond(standard);
    if (start.hours > 23 || start.minutes > 59 || start.seconds > 59 || start.frames >= fps) {
        // Set only so that FormatTimecode picks the right separator for the message.
        start.standard = standard;
        throw std::invalid_argument(
            "timecode " + FormatTimecode(start) + " is not a valid " + std::string(TimecodeStandardName(standard)) +
            " timecode (hours 0-23, minutes and seconds 0-59, frames 0-" + std::to_string(fps - 1) + ")");
    }
    const std::uint64_t minutes = 60ull * start.hours + start.minutes;
    std::uint64_t count = (3600ull * start.hours + 60ull * start.minutes + start.seconds) * fps + start.frames;
    if (IsDropFrame(standard)) {
        if (start.seconds == 0 && start.frames < 2 && start.minutes % 10 != 0) {
            start.standard = standard;
            throw std::invalid_argument("timecode " + FormatTimecode(start) +
                                        " does not exist in drop-frame timecode (frames 00 and 01 are "
                                        "skipped at every minute not divisible by ten)");
        }
        // Two labels are skipped in each minute except every tenth. For 01:00:00;00 the 108000
        // nominal labels lose 2 * (60 - 6) = 108, leaving 107892, which is six ten-minute blocks
        // of 17982.
        count -= 2 * (minutes - minutes / 10);
        mCountsPerDay = 24 * 6 * kDropLabelsPerTenMinutes;
    } else {
        mCountsPerDay = 86400ull * fps;
    }
    mStartCount = count;

    // The nominal rate is tried first, so 120 fps with 29.97 labels gives 4. At 119.88 fps the
    // ratio to 30 is 3.996, outside the tolerance, and the true rate gives the 4.
    mSubFrames = WholeMultiple(frameRate, fps);
    if (mSubFrames == 0) mSubFrames = WholeMultiple(frameRate, mTimecodeRate);
}

Timecode TimecodeClock::At(std::uint64_t frameNumber) const
{
    Timecode tc;
    tc.standard = mStandard;
    if (mStandard == TimecodeStandard::None) return tc;

    std::uint64_t elapsed;
    if (mSubFrames > 0) {
        // With 4 frames to a label, frame 10 is label 2, subframe 2. Whole-number arithmetic keeps
        // this exact however long the stream runs.
        elapsed = frameNumber / mSubFrames;
        tc.subFrame = static_cast<unsigned>(frameNumber % mSubFrames);
    } else {
        // A little slack so that a frame landing exactly on a label boundary is not floored
        // one label short by rounding.
        elapsed = static_cast<std::uint64_t>(
            std::floor(static_cast<long double>(frameNumber) * mTimecodeRate / mFrameRate + 1e-9L));
    }
    std::uint64_t count = (mStartCount + elapsed) % mCountsPerDay;

    const unsigned fps = NominalFramesPerSecond(mStandard);
    if (IsDropFrame(mStandard)) {
        const std::uint64_t tens = count / kDropLabelsPerTenMinutes;
        const std::uint64_t rest = count % kDropLabelsPerTenMinutes;
        count += 18 * tens;
        // Puts back two labels for each minute begun within the block. Count 1799 stays as it is
        // and reads 00:00:59;29, while 1800 becomes 1802 and reads 00:01:00;02. The test for 2
        // keeps the unsigned subtraction from wrapping.
        if (rest >= 2) count += 2 * ((rest - 2) / kDropLabelsPerMinute);
    }
    tc.frames = static_cast<unsigned>(count % fps);
    const std::uint64_t totalSeconds = count / fps;
    tc.seconds = static_cast<unsigned>(totalSeconds % 60);
    tc.minutes = static_cast<unsigned>(totalSeconds / 60 % 60);
    tc.hours = static_cast<unsigned>(totalSeconds / 3600 % 24);
    return tc;
}

}  // namespace lumbrel::server
