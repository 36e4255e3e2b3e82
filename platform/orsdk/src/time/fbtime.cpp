/*
 * Converts the tick count to and from milliseconds and seconds, holding results that do not fit at
 * the nearest limit instead of letting them wrap.
 */
#include "fbsdk/fbtime.h"

#include <cmath>

namespace ORSDK2019 {

const FBTime FBTime::Zero{0};
const FBTime FBTime::Infinity{INT64_MAX};
const FBTime FBTime::MinusInfinity{INT64_MIN};

// Truncates toward zero: less than a millisecond either way reads as 0.
kLongLong FBTime::GetMilliSeconds() const { return mTicks / kTicksPerMillisecond; }

void FBTime::SetMilliSeconds(kLongLong milliseconds)
{
    kLongLong ticks = 0;
    // On overflow the product is useless, so the sign of the input picks the limit.
    if (__builtin_mul_overflow(milliseconds, kTicksPerMillisecond, &ticks)) ticks = milliseconds > 0 ? kMax : kMin;
    mTicks = ticks;
}

double FBTime::GetSecondDouble() const { return static_cast<double>(mTicks) / static_cast<double>(kTicksPerSecond); }

void FBTime::SetSecondDouble(double seconds)
{
    // NaN would pass both limit checks below and reach a cast that is undefined for it.
    if (std::isnan(seconds)) {
        mTicks = 0;
        return;
    }
    const double ticks = std::round(seconds * static_cast<double>(kTicksPerSecond));
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (ticks >= kLimit) mTicks = kMax;
    else if (ticks < -kLimit) mTicks = kMin;
    else mTicks = static_cast<kLongLong>(ticks);
}

}  // namespace ORSDK2019
