// FBTimeCode against libavutil's SMPTE timecode arithmetic, over a whole day of frames at
// every rate, plus the codes that drop-frame counting skips.
#include "fbsdk/fbtime.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/timecode.h>
}

#include <cstdint>
#include <limits>

using namespace ORSDK2019;

namespace {

// Each row gives one rate in both vocabularies, the FBTimeCode enumerator and libavutil's fraction
// with flags. A nonzero avFlags also stands for drop-frame counting when the test works out the
// length of the day and checks IsDropFrame.
struct RateCase {
    const char* name;
    FBTimeCode::Rate rate;
    AVRational avRate;
    int avFlags;
};

const RateCase kRates[] = {
    {"FRAMES_30", FBTimeCode::FRAMES_30, {30, 1}, 0},
    {"PAL_25", FBTimeCode::PAL_25, {25, 1}, 0},
    {"NTSC_FULL", FBTimeCode::NTSC_FULL, {30000, 1001}, 0},
    {"NTSC_DROP", FBTimeCode::NTSC_DROP, {30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME},
    {"FILM_24", FBTimeCode::FILM_24, {24, 1}, 0},
    {"FILM_23976", FBTimeCode::FILM_23976, {24000, 1001}, 0},
};

struct Smpte {
    int hours, minutes, seconds, frames;
    bool drop;
};

// The BCD fields of av_timecode_get_smpte_from_framenum.
Smpte Decode(std::uint32_t bcd)
{
    // Moves a field down to bit 0 and masks it; tens digits use narrower masks because they need
    // fewer bits and flags share their byte. An hours byte of 0x23 gives 2 * 10 + 3 = 23.
    const auto digit = [bcd](int shift, unsigned mask) { return static_cast<int>((bcd >> shift) & mask); };
    return {digit(4, 0x3) * 10 + digit(0, 0xF), digit(12, 0x7) * 10 + digit(8, 0xF),
            digit(20, 0x7) * 10 + digit(16, 0xF), digit(28, 0x3) * 10 + digit(24, 0xF), ((bcd >> 30) & 1) != 0};
}

class TimeCodeDay : public testing::TestWithParam<RateCase> {};

TEST_P(TimeCodeDay, EveryFrameOfADayMatchesLibavutil)
{
    const RateCase& rate = GetParam();
    AVTimecode av{};
    // Starting at frame 0 makes the loop's n the frame number libavutil expects, with no offset to
    // subtract.
    ASSERT_EQ(av_timecode_init(&av, rate.avRate, rate.avFlags, 0, nullptr), 0);
    const AVRational ticks{1, static_cast<int>(FBTime::kTicksPerSecond)};
    const AVRational frameDuration = av_inv_q(rate.avRate);

    // A timecode day: 24 hours of codes; drop-frame skips two codes in 54 minutes of each hour.
    const std::int64_t codesPerDay = static_cast<std::int64_t>(av.fps) * 86400 - (rate.avFlags ? 24 * 54 * 2 : 0);

    // Each direction has its own object: fromTime goes from ticks to fields, fromCode from fields
    // to ticks, so an error in one cannot cancel out in the other.
    FBTimeCode fromTime(rate.rate);
    FBTimeCode fromCode(rate.rate);
    int mismatches = 0;
    // A day at 30 codes a second has 2,592,000 frames, so the loop stops after five mismatches
    // instead of flooding the log.
    for (std::int64_t n = 0; n < codesPerDay && mismatches < 5; ++n) {
        // The rescale loses nothing at these rates: an NTSC frame is 705,600,000 * 1001 / 30000 =
        // 23,543,520 ticks exactly. That is why the tick comparison below can demand equality.
        const std::int64_t expectedTicks = av_rescale_q(n, frameDuration, ticks);
        // A tick after the frame starts still lies in the frame.
        fromTime.SetTime(FBTime(expectedTicks + (n % 2)));
        // libavutil puts in the skipped codes itself, so n stays a plain count of real frames:
        // with drop-frame, n = 1800 decodes to 00:01:00;02.
        const Smpte expected = Decode(av_timecode_get_smpte_from_framenum(&av, static_cast<int>(n)));
        // GetFrame can carry a fraction of a frame, so it is cut to a whole number before the
        // comparison.
        const bool fieldsMatch = fromTime.GetHours() == expected.hours && fromTime.GetMinutes() == expected.minutes &&
                                 fromTime.GetSeconds() == expected.seconds &&
                                 static_cast<int>(fromTime.GetFrame()) == expected.frames;
        fromCode.SetTimeCode(expected.hours, expected.minutes, expected.seconds, static_cast<float>(expected.frames));
        // The way back must land on the frame's first tick, without the extra tick odd frames were
        // given above.
        const bool timeMatches = fromCode.GetTime().Get() == expectedTicks && fromCode.GetFrameNumber() == n;
        if (!fieldsMatch || !timeMatches) {
            ++mismatches;
            ADD_FAILURE() << rate.name << " frame " << n << ": libavutil " << expected.hours << ":" << expected.minutes
                          << ":" << expected.seconds << ":" << expected.frames << " at " << expectedTicks
                          << " ticks; SetTime gave " << fromTime.AsString() << ", SetTimeCode gave "
                          << fromCode.GetTime().Get() << " ticks (frame " << fromCode.GetFrameNumber() << ")";
        }
    }
    EXPECT_EQ(fromTime.IsDropFrame(), rate.avFlags != 0);
}

INSTANTIATE_TEST_SUITE_P(AllRates, TimeCodeDay, testing::ValuesIn(kRates),
                         [](const testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST(TimeCode, RatesAndFrameLengths)
{
    // nominal is the whole number of codes counted per second, while frameRate is the true speed:
    // NTSC counts 30 codes but runs at about 29.97 frames a second.
    struct Case {
        FBTimeCode::Rate rate;
        int nominal;
        kLongLong frameTicks;
        double frameRate;
    };
    // Defined in terms of fractions of a second, independent of the implementation's table.
    const Case cases[] = {
        {FBTimeCode::FRAMES_30, 30, 705'600'000 / 30, 30.0},
        {FBTimeCode::PAL_25, 25, 705'600'000 / 25, 25.0},
        {FBTimeCode::NTSC_FULL, 30, 705'600'000LL * 1001 / 30000, 30000.0 / 1001.0},
        {FBTimeCode::NTSC_DROP, 30, 705'600'000LL * 1001 / 30000, 30000.0 / 1001.0},
        {FBTimeCode::FILM_24, 24, 705'600'000 / 24, 24.0},
        {FBTimeCode::FILM_23976, 24, 705'600'000LL * 1001 / 24000, 24000.0 / 1001.0},
    };
    for (const Case& c : cases) {
        FBTimeCode code(c.rate);
        EXPECT_EQ(code.GetRate(), c.rate);
        EXPECT_EQ(code.GetNominalFrameRate(), c.nominal) << c.rate;
        EXPECT_EQ(code.GetFrameTicks(), c.frameTicks) << c.rate;
        EXPECT_DOUBLE_EQ(code.GetFrameRate(), c.frameRate) << c.rate;
    }
}

TEST(TimeCode, CodesOutsideTheCount)
{
    struct Case {
        const char* what;
        FBTimeCode::Rate rate;
        int h, m, s;
        float f;
        // Drop-frame codes are written with a semicolon before the frames, the other rates with a
        // colon.
        const char* normalised;
        // Counts real frames, not code digits. Ten drop-frame minutes hold 10 * 1800 codes less
        // two in each of nine minutes, 18000 - 18 = 17982, as minute 10 skips none.
        kLongLong frameNumber;
    };
    const Case cases[] = {
        {"skipped frame 0 of minute 1 is the next code", FBTimeCode::NTSC_DROP, 0, 1, 0, 0.0f, "00:01:00;02", 1800},
        {"skipped frame 1 of minute 1 is the next code", FBTimeCode::NTSC_DROP, 0, 1, 0, 1.0f, "00:01:00;02", 1800},
        {"minute 10 keeps its frame 0", FBTimeCode::NTSC_DROP, 0, 10, 0, 0.0f, "00:10:00;00", 17982},
        {"last frame before minute 1", FBTimeCode::NTSC_DROP, 0, 0, 59, 29.0f, "00:00:59;29", 1799},
        {"frames carry into seconds", FBTimeCode::FRAMES_30, 0, 0, 0, 45.0f, "00:00:01:15", 45},
        {"seconds carry into minutes", FBTimeCode::PAL_25, 0, 0, 61, 0.0f, "00:01:01:00", 61 * 25},
        {"before zero is zero", FBTimeCode::FILM_24, 0, 0, -5, 0.0f, "00:00:00:00", 0},
        {"hours are not wrapped", FBTimeCode::FILM_24, 25, 0, 0, 0.0f, "25:00:00:00", 25LL * 3600 * 24},
    };
    for (const Case& c : cases) {
        FBTimeCode code(c.rate);
        code.SetTimeCode(c.h, c.m, c.s, c.f);
        EXPECT_EQ(code.AsString(), c.normalised) << c.what;
        EXPECT_EQ(code.GetFrameNumber(), c.frameNumber) << c.what;
        // Every case lands on a whole frame, so its time is exactly the frame number times the
        // frame length, including the negative code that becomes 0.
        EXPECT_EQ(code.GetTime().Get(), c.frameNumber * code.GetFrameTicks()) << c.what;
    }
}

TEST(TimeCode, SubFrameAndNonFiniteFrames)
{
    FBTimeCode code(FBTimeCode::FILM_23976);
    code.SetTimeCode(0, 0, 1, 0.5f);
    // 24.5 frames of 1001/24000 s.
    EXPECT_EQ(code.GetTime().Get(), 24 * 29'429'400LL + 29'429'400LL / 2);
    EXPECT_FLOAT_EQ(code.GetFrame(), 0.5f);

    // A frame value that is not a number counts as frame 0, leaving just the 24 frames of the one
    // second.
    code.SetTimeCode(0, 0, 1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(code.GetTime().Get(), 24 * 29'429'400LL);

    // A time before zero is held at frame 0, as a negative code is.
    code.SetTime(FBTime(-1));
    EXPECT_EQ(code.GetFrameNumber(), 0);
}

TEST(TimeCode, LargestCodesDoNotOverflow)
{
    FBTimeCode code(FBTimeCode::FRAMES_30);
    // Two billion hours come to about 5e21 ticks, far beyond the 9.2e18 a signed 64-bit count can
    // hold, so the result has to be limited rather than multiplied out.
    code.SetTimeCode(2'000'000'000, 59, 59, 29.0f);
    EXPECT_GT(code.GetTime().Get(), 0);
    // The limit lies at least one frame below Infinity, so adding a frame to the largest code
    // still does not pass it.
    EXPECT_LE(code.GetTime().Get(), FBTime::Infinity.Get() - code.GetFrameTicks());
}

}  // namespace
