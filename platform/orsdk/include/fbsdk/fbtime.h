// Host time: FBTime (exact integer ticks), FBTimeSpan and SMPTE FBTimeCode.
//
//   FBTime t; t.SetMilliSeconds(1500);          // 1.5 s
//   FBTimeCode tc(FBTimeCode::NTSC_DROP);
//   tc.SetTimeCode(1, 0, 0, 2.0f);               // 01:00:00;02
//   FBTime at = tc.GetTime();                     // real time since 00:00:00;00
//
// One second is 705,600,000 ticks, so every frame of the six timecode rates (25, 29.97,
// 24, 23.976, 30) and of 120 Hz sampling, and every millisecond, is a whole number of ticks.
#pragma once

#include "fbsdk/fbsdk_api.h"

#include <climits>
#include <cstdint>
#include <string>

namespace FBSDK_API ORSDK2019 {

using kLongLong = std::int64_t;

class FBTime {
public:
    static constexpr kLongLong kTicksPerSecond = 705'600'000;
    static constexpr kLongLong kTicksPerMillisecond = kTicksPerSecond / 1000;

    constexpr FBTime() = default;
    constexpr explicit FBTime(kLongLong ticks) : mTicks(ticks) {}

    constexpr kLongLong Get() const { return mTicks; }
    constexpr void Set(kLongLong ticks) { mTicks = ticks; }

    // Whole milliseconds, truncated towards zero.
    kLongLong GetMilliSeconds() const;
    // Saturates like the arithmetic below.
    void SetMilliSeconds(kLongLong milliseconds);
    double GetSecondDouble() const;
    // Rounded to the nearest tick; beyond the range (or infinite) gives Infinity or
    // MinusInfinity, NaN gives Zero.
    void SetSecondDouble(double seconds);

    // Saturating: a sum or difference beyond the tick range gives Infinity or MinusInfinity,
    // so time arithmetic near the ends never wraps round.
    constexpr FBTime operator+(const FBTime& other) const { return FBTime(SaturatingAdd(mTicks, other.mTicks)); }
    constexpr FBTime operator-(const FBTime& other) const { return FBTime(SaturatingSubtract(mTicks, other.mTicks)); }
    FBTime& operator+=(const FBTime& other) { return *this = *this + other; }
    FBTime& operator-=(const FBTime& other) { return *this = *this - other; }
    constexpr auto operator<=>(const FBTime&) const = default;

    static const FBTime Zero;
    static const FBTime Infinity;       // the largest tick count
    static const FBTime MinusInfinity;  // the smallest tick count

private:
    static constexpr kLongLong kMax = INT64_MAX;
    static constexpr kLongLong kMin = INT64_MIN;
    static constexpr kLongLong SaturatingAdd(kLongLong a, kLongLong b)
    {
        kLongLong sum = 0;
        if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
        return sum;
    }
    static constexpr kLongLong SaturatingSubtract(kLongLong a, kLongLong b)
    {
        kLongLong difference = 0;
        if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kMax : kMin;
        return difference;
    }

    kLongLong mTicks = 0;
};

// A closed span of host time.
class FBTimeSpan {
public:
    FBTimeSpan() = default;
    FBTimeSpan(FBTime start, FBTime stop) : mStart(start), mStop(stop) {}
    FBTime GetStart() const { return mStart; }
    FBTime GetStop() const { return mStop; }
    FBTime GetDuration() const { return mStop - mStart; }
    void Set(FBTime start, FBTime stop)
    {
        mStart = start;
        mStop = stop;
    }
    bool operator==(const FBTimeSpan&) const = default;

private:
    FBTime mStart;
    FBTime mStop;
};

// A SMPTE timecode at one of the host's rates. GetTime gives the real time elapsed from
// 00:00:00:00 to the code, with drop-frame counting for NTSC_DROP (frames 0 and 1 of every
// minute not divisible by ten do not exist) and the 1000/1001 pull-down for NTSC_FULL,
// NTSC_DROP and FILM_23976.
class FBTimeCode {
public:
    enum Rate { FRAMES_30, PAL_25, NTSC_FULL, NTSC_DROP, FILM_24, FILM_23976 };

    explicit FBTimeCode(Rate rate = FRAMES_30);

    // Sets the code; frame may carry a fraction (a sub-frame). A code that does not exist at
    // the rate (e.g. frame 0 of minute 1 in drop-frame) is taken as the next one that does.
    // Fields out of their range carry over (frame 30 at 30 fps is the next second's frame
    // 0); the code is stored normalised that way. A code before 00:00:00:00 is taken as
    // 00:00:00:00. Hours are not wrapped at 24.
    void SetTimeCode(int hours, int minutes, int seconds, float frame);
    // Sets the code that the given time falls in (frames truncated; negative time gives
    // 00:00:00:00).
    void SetTime(FBTime time);
    // The frame count from 00:00:00:00 to the code (whole frames), and its inverse.
    kLongLong GetFrameNumber() const;
    void SetFrameNumber(kLongLong frameNumber);
    // Length of one frame in ticks (a whole number at every rate).
    kLongLong GetFrameTicks() const;
    FBTime GetTime() const;

    Rate GetRate() const { return mRate; }
    // Nominal frames per second of the count (30 for both NTSC rates, 24 for 23.976).
    int GetNominalFrameRate() const;
    // Actual frames per second (29.97002997... for the NTSC rates).
    double GetFrameRate() const;
    bool IsDropFrame() const { return mRate == NTSC_DROP; }

    int GetHours() const { return mHours; }
    int GetMinutes() const { return mMinutes; }
    int GetSeconds() const { return mSeconds; }
    float GetFrame() const { return mFrame; }
    // "HH:MM:SS:FF", with ';' before the frames in drop-frame.
    std::string AsString() const;

private:
    Rate mRate;
    int mHours = 0;
    int mMinutes = 0;
    int mSeconds = 0;
    float mFrame = 0.0f;
    kLongLong mFrameNumber = 0;
    float mSubFrame = 0.0f;
};

}  // namespace ORSDK2019
