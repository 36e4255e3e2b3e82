/*
 * Converts between timecode fields, a running frame number and FBTime. SetTimeCode and SetTime
 * both end in SetFrameNumber, which clamps the number and derives the fields from it, so
 * out-of-range input comes out normalized; GetTime multiplies the number by the length of a frame
 * and adds the sub-frame. Drop-frame skips codes, not frames, so there the number and the code
 * drift apart and both directions correct for it.
 */
#include "fbsdk/fbtime.h"

#include <cmath>
#include <cstdio>

namespace ORSDK2019 {
namespace {

// Drop-frame 29.97: frames 0 and 1 of every minute not divisible by ten are skipped.
constexpr kLongLong kDroppedPerMinute = 2;
constexpr kLongLong kDropFramesPerTenMinutes = 10 * 60 * 30 - 9 * kDroppedPerMinute;  // 17982
constexpr kLongLong kDropFramesPerMinute = 60 * 30 - kDroppedPerMinute;               // 1798

// The whole number of frames by which the fields are split; the 1000/1001 slowdown of some rates
// is applied apart from it.
int NominalRate(FBTimeCode::Rate rate)
{
    switch (rate) {
    case FBTimeCode::PAL_25: return 25;
    case FBTimeCode::FILM_24:
    case FBTimeCode::FILM_23976: return 24;
    case FBTimeCode::FRAMES_30:
    case FBTimeCode::NTSC_FULL:
    case FBTimeCode::NTSC_DROP: break;
    }
    return 30;
}

bool IsPulledDown(FBTimeCode::Rate rate)
{
    return rate == FBTimeCode::NTSC_FULL || rate == FBTimeCode::NTSC_DROP || rate == FBTimeCode::FILM_23976;
}

}  // namespace

FBTimeCode::FBTimeCode(Rate rate) : mRate(rate) {}

int FBTimeCode::GetNominalFrameRate() const { return NominalRate(mRate); }

double FBTimeCode::GetFrameRate() const
{
    const double nominal = NominalRate(mRate);
    return IsPulledDown(mRate) ? nominal * 1000.0 / 1001.0 : nominal;
}

// A slowed frame lasts 1001/1000 of the nominal one. Multiplying before dividing keeps that factor
// in integer arithmetic.
kLongLong FBTimeCode::GetFrameTicks() const
{
    const kLongLong nominal = NominalRate(mRate);
    return IsPulledDown(mRate) ? FBTime::kTicksPerSecond * 1001 / (nominal * 1000) : FBTime::kTicksPerSecond / nominal;
}

// Fields may exceed their usual range: 75 seconds at 25 frames is number 1875, which reads back as
// 00:01:15:00. A total below zero becomes zero.
void FBTimeCode::SetTimeCode(int hours, int minutes, int seconds, float frame)
{
    if (!std::isfinite(frame)) frame = 0.0f;
    const kLongLong fps = NominalRate(mRate);
    // Floor keeps the sub-frame at zero or above: frame -0.25 is whole frame -1 plus 0.75.
    const double wholeFrame = std::floor(static_cast<double>(frame));
    float subFrame = static_cast<float>(static_cast<double>(frame) - wholeFrame);
    // Beyond any day count a caller could mean; keeps the sums below far from overflow.
    constexpr double kFrameLimit = 1e12;
    kLongLong frames = static_cast<kLongLong>(std::fmax(-kFrameLimit, std::fmin(kFrameLimit, wholeFrame)));

    const kLongLong totalMinutes = static_cast<kLongLong>(hours) * 60 + minutes;
    kLongLong number = (totalMinutes * 60 + seconds) * fps + frames;
    if (IsDropFrame()) {
        // A code that the count skips is the first one that exists after it.
        if (seconds == 0 && frames >= 0 && frames < kDroppedPerMinute && totalMinutes % 10 != 0) {
            // 00:01:00;00 does not exist: its 1800 is raised to 1802, and the correction below
            // brings it to 1800, the number of 00:01:00;02.
            number += kDroppedPerMinute - frames;
            subFrame = 0.0f;
        }
        // Two codes for each minute begun, except every tenth: at 00:10:00;00 that is 2 * (10 - 1)
        // = 18, so 18000 becomes 17982.
        number -= kDroppedPerMinute * (totalMinutes - totalMinutes / 10);
    }
    if (number < 0) {
        number = 0;
        subFrame = 0.0f;
    }
    SetFrameNumber(number);
    // Set only now, because SetFrameNumber clears the sub-frame and leaves mFrame whole.
    mSubFrame = subFrame;
    mFrame += subFrame;
}

// Out-of-range numbers are clamped. The one frame kept back at the top leaves GetTime room to add
// a sub-frame.
void FBTimeCode::SetFrameNumber(kLongLong frameNumber)
{
    // The latest frame whose start still fits the tick range (about 150 days of frames).
    const kLongLong lastFrame = INT64_MAX / GetFrameTicks() - 1;
    if (frameNumber < 0) frameNumber = 0;
    if (frameNumber > lastFrame) frameNumber = lastFrame;
    mFrameNumber = frameNumber;
    mSubFrame = 0.0f;
    const kLongLong fps = NominalRate(mRate);
    kLongLong counted = frameNumber;
    if (IsDropFrame()) {
        // Put back the skipped codes so that the count can be split as at 30 frames.
        const kLongLong tens = frameNumber / kDropFramesPerTenMinutes;
        // The first minute of each ten has 1800 frames and the others 1798, hence the shift by two
        // below: 1799 adds nothing and reads 00:00:59;29, while 1800 adds 2 and reads 00:01:00;02.
        const kLongLong rest = frameNumber % kDropFramesPerTenMinutes;
        counted += 9 * kDroppedPerMinute * tens;
        if (rest >= kDroppedPerMinute)
            counted += kDroppedPerMinute * ((rest - kDroppedPerMinute) / kDropFramesPerMinute);
    }
    mFrame = static_cast<float>(counted % fps);
    mSeconds = static_cast<int>(counted / fps % 60);
    mMinutes = static_cast<int>(counted / (fps * 60) % 60);
    // Hours are not wrapped at 24.
    mHours = static_cast<int>(counted / (fps * 3600));
}

kLongLong FBTimeCode::GetFrameNumber() const { return mFrameNumber; }

// Rounds down to the start of the frame, losing the remainder; negative times become frame 0.
void FBTimeCode::SetTime(FBTime time) { SetFrameNumber(time.Get() < 0 ? 0 : time.Get() / GetFrameTicks()); }

FBTime FBTimeCode::GetTime() const
{
    const kLongLong frameTicks = GetFrameTicks();
    const auto subTicks =
        static_cast<kLongLong>(std::llround(static_cast<double>(mSubFrame) * static_cast<double>(frameTicks)));
    return FBTime(mFrameNumber * frameTicks + subTicks);
}

// The fraction of the frame is cut off, and ';' before the frames marks drop-frame.
std::string FBTimeCode::AsString() const
{
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", mHours, mMinutes, mSeconds, IsDropFrame() ? ';' : ':',
                  static_cast<int>(mFrame));
    return text;
}

}  // namespace ORSDK2019
