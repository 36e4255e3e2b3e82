// FBTime and FBTimeSpan: exact ticks, millisecond and second conversions, saturation.
#include "fbsdk/fbtime.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ORSDK2019;

namespace {

// Pins down time as a whole number of ticks: conversion from and to milliseconds and seconds,
// sums, differences and order, and the span between two times. Expected values are worked out from
// this scale, which makes 705,600,000 ticks a second. Results that do not fit are held at the ends
// of the 64-bit range, which are FBTime::Infinity and FBTime::MinusInfinity.
constexpr kLongLong kTicksPerMs = 705'600;

TEST(FBTimeTest, MillisecondsTruncateTowardsZero)
{
    struct Case {
        kLongLong ticks;
        kLongLong milliseconds;
    };
    // The negative cases tell truncation from rounding down: -2 ms plus one tick is -1,411,199
    // ticks and gives -1, where rounding down would give -2. The last case is a whole day; its LL
    // suffix keeps the product from overflowing int.
    const Case cases[] = {
        {0, 0},  {kTicksPerMs - 1, 0}, {kTicksPerMs, 1},           {kTicksPerMs * 11 + 5, 11},
        {-1, 0}, {-kTicksPerMs, -1},   {-kTicksPerMs * 2 + 1, -1}, {705'600'000LL * 3600 * 24, 86'400'000},
    };
    for (const Case& c : cases) EXPECT_EQ(FBTime(c.ticks).GetMilliSeconds(), c.milliseconds) << c.ticks;
}

TEST(FBTimeTest, SetMillisecondsIsExactAndSaturates)
{
    FBTime t;
    t.SetMilliSeconds(1500);
    EXPECT_EQ(t.Get(), 1500 * kTicksPerMs);
    EXPECT_DOUBLE_EQ(t.GetSecondDouble(), 1.5);
    t.SetMilliSeconds(-11);
    EXPECT_EQ(t.Get(), -11 * kTicksPerMs);
    // This many milliseconds fits the type, but times 705,600 it is about 705 times too large. The
    // overflow has to be caught before or during the multiplication.
    t.SetMilliSeconds(std::numeric_limits<kLongLong>::max() / 1000);
    EXPECT_EQ(t, FBTime::Infinity);
    t.SetMilliSeconds(std::numeric_limits<kLongLong>::min() / 1000);
    EXPECT_EQ(t, FBTime::MinusInfinity);
}

TEST(FBTimeTest, SecondsRoundToTheNearestTick)
{
    struct Case {
        double seconds;
        kLongLong ticks;
    };
    // One frame at 120 per second is 705,600,000 / 120 = 5,880,000 ticks exactly. The 0.4 and 0.6
    // tick cases lie on either side of the rounding point. Infinity, -1e300 and NaN have no
    // integer value to convert to, so each needs a defined result.
    const Case cases[] = {
        {0.0, 0},
        {1.0 / 120.0, 5'880'000},
        {1001.0 / 30000.0, 23'543'520},
        {-2.5, -1'764'000'000},
        {0.4 / 705'600'000.0, 0},
        {0.6 / 705'600'000.0, 1},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<kLongLong>::max()},
        {-1e300, std::numeric_limits<kLongLong>::min()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        FBTime t;
        t.SetSecondDouble(c.seconds);
        EXPECT_EQ(t.Get(), c.ticks) << c.seconds;
    }
}

TEST(FBTimeTest, ArithmeticAndOrder)
{
    FBTime a, b;
    a.SetMilliSeconds(10'000);
    b.SetMilliSeconds(2'000);
    FBTime sample;
    sample.SetMilliSeconds(2'500);
    // A recorded sample: origin 10 s plus 0.5 s of sampling since the transport started.
    EXPECT_EQ(((sample - b) + a).GetMilliSeconds(), 10'500);
    FBTime c = a;
    c += b;
    // The constructor takes ticks, not milliseconds, so this takes off a single tick from 12,000
    // ms.
    c -= FBTime(1);
    EXPECT_EQ(c.Get(), 12'000 * kTicksPerMs - 1);
    EXPECT_LT(b, a);
    EXPECT_GT(a, b);
    EXPECT_EQ(a - a, FBTime::Zero);
    EXPECT_LT(FBTime::MinusInfinity, FBTime::Zero);
}

TEST(FBTimeTest, ArithmeticSaturatesInsteadOfWrapping)
{
    EXPECT_EQ(FBTime::Infinity + FBTime(1), FBTime::Infinity);
    EXPECT_EQ(FBTime::MinusInfinity - FBTime(1), FBTime::MinusInfinity);
    // The lowest value has no positive counterpart in 64 bits, so subtraction cannot simply negate
    // it and add.
    EXPECT_EQ(FBTime::Zero - FBTime::MinusInfinity, FBTime::Infinity);
    EXPECT_EQ(FBTime::MinusInfinity + FBTime::MinusInfinity, FBTime::MinusInfinity);
    // Infinity is an ordinary value at the top of the range: taking a tick off gives the next
    // lower number.
    EXPECT_EQ((FBTime::Infinity - FBTime(1)).Get(), std::numeric_limits<kLongLong>::max() - 1);
}

TEST(FBTimeSpanTest, DurationAndEquality)
{
    FBTime start, stop;
    start.SetMilliSeconds(1'000);
    stop.SetMilliSeconds(4'250);
    FBTimeSpan span(start, stop);
    EXPECT_EQ(span.GetDuration().GetMilliSeconds(), 3'250);
    FBTimeSpan other;
    // A default span must differ from 1,000 to 4,250 ms, so the equality after Set shows that both
    // ends were stored.
    EXPECT_NE(span, other);
    other.Set(start, stop);
    EXPECT_EQ(span, other);
}

}  // namespace
