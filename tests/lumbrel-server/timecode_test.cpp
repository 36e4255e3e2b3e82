/*
 * Checks the timecode clock against FFmpeg's timecode code, then against labels worked out by
 * hand. Oracle and Start turn the same start text into a first label, one for FFmpeg and one for
 * the clock, and the first test walks both forward together. The later tests pin what that
 * comparison leaves out: a server rate that is no multiple of the label rate, the standard without
 * labels, starts the constructor must refuse, and the text parsers.
 */
#include "lumbrel_server/timecode.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <stdexcept>

namespace lumbrel::server {
namespace {

struct Standard {
    TimecodeStandard standard;
    AVRational rate;
    bool drop;
};

// The two 30000/1001 rows differ only in the drop flag. None has no row, as it gives no label to
// compare.
const Standard kStandards[] = {
    {TimecodeStandard::Pal25, {25, 1}, false},           {TimecodeStandard::Ntsc, {30000, 1001}, false},
    {TimecodeStandard::NtscDrop, {30000, 1001}, true},   {TimecodeStandard::Film24, {24, 1}, false},
    {TimecodeStandard::Film23976, {24000, 1001}, false}, {TimecodeStandard::Frames30, {30, 1}, false},
};

// FFmpeg's label of the frame `offset` labels after `start`.
std::string Oracle(const Standard& s, const char* start, int offset)
{
    AVTimecode tc;
    const int flags = AV_TIMECODE_FLAG_24HOURSMAX | (s.drop ? AV_TIMECODE_FLAG_DROPFRAME : 0);
    std::string text = start;
    // FFmpeg reads the separator before the frames to tell drop-frame, and needs it while it
    // converts the start label to a frame count.
    if (s.drop) text[8] = ';';
    EXPECT_EQ(av_timecode_init_from_string(&tc, s.rate, text.c_str(), nullptr), 0) << text;
    // Set after the init call, which writes the flags itself. The 24-hour flag makes labels wrap
    // to hour 00 at midnight.
    tc.flags = flags;
    char buffer[AV_TIMECODE_STR_SIZE];
    // The result points into the local buffer; the returned std::string copies it in time.
    return av_timecode_make_string(&tc, buffer, offset);
}

Timecode Start(const char* text, TimecodeStandard standard)
{
    auto tc = ParseTimecode(text);
    EXPECT_TRUE(tc) << text;
    // The text carries no standard, so the caller's is filled in.
    tc->standard = standard;
    return *tc;
}

// Every standard, across minute and ten-minute boundaries (where drop-frame skips labels)
// and midnight, with the server genlocked at four frames per label.
TEST(TimecodeClock, LabelsMatchFfmpegForEveryStandard)
{
    const char* starts[] = {"00:00:59:20", "00:09:59:20", "01:00:00:00", "23:59:59:20"};
    for (const auto& s : kStandards) {
        const double rate = 4.0 * NominalFramesPerSecond(s.standard);
        for (const char* start : starts) {
            TimecodeClock clock(s.standard, rate, Start(start, s.standard));
            ASSERT_EQ(clock.SubFramesPerFrame(), 4u);
            // 80 labels last over two seconds at these rates, so a start at 59:20 does cross its
            // boundary: after 10 labels at 30 per second, after 4 at 24.
            for (int label = 0; label < 80; ++label) {
                for (unsigned sub = 0; sub < 4; ++sub) {
                    // Label 5 with sub-frame 2, for example, is server frame 22.
                    const Timecode tc = clock.At(label * 4 + sub);
                    ASSERT_EQ(FormatTimecode(tc), Oracle(s, start, label))
                        << TimecodeStandardName(s.standard) << " from " << start << " label " << label;
                    ASSERT_EQ(tc.subFrame, sub);
                    ASSERT_EQ(tc.standard, s.standard);
                }
            }
        }
    }
}

TEST(TimecodeClock, DropFrameSkipsTwoLabelsAtMinutesNotDivisibleByTen)
{
    TimecodeClock clock(TimecodeStandard::NtscDrop, 29.97, Start("00:00:59:29", TimecodeStandard::NtscDrop));
    EXPECT_EQ(clock.SubFramesPerFrame(), 1u);
    // Labels 00 and 01 of minute 1 do not exist, so 02 follows 59:29.
    EXPECT_EQ(FormatTimecode(clock.At(1)), "00:01:00;02");
    TimecodeClock tenth(TimecodeStandard::NtscDrop, 29.97, Start("00:09:59:29", TimecodeStandard::NtscDrop));
    EXPECT_EQ(FormatTimecode(tenth.At(1)), "00:10:00;00");
    // One hour of 29.97 drop-frame labels is 107892, so the hour label comes back exactly.
    TimecodeClock hour(TimecodeStandard::NtscDrop, 29.97, Start("01:00:00:00", TimecodeStandard::NtscDrop));
    // 108000 labels at 30 per second, less 2 in each of the 54 minutes that drop: 107892.
    EXPECT_EQ(FormatTimecode(hour.At(107892)), "02:00:00;00");
}

TEST(TimecodeClock, RateNotAMultipleFollowsElapsedTime)
{
    // 100 Hz over 24: label = floor(frame * 24 / 100), no sub-frames.
    TimecodeClock clock(TimecodeStandard::Film24, 100, Start("00:00:00:00", TimecodeStandard::Film24));
    EXPECT_EQ(clock.SubFramesPerFrame(), 0u);
    // Frame 4 gives 0.96, still label 0; frame 5 gives 1.2, label 1; frame 99 gives 23.76, label
    // 23; frame 100 gives 24, a full second.
    const struct {
        std::uint64_t frame;
        const char* label;
    } cases[] = {{0, "00:00:00:00"}, {4, "00:00:00:00"}, {5, "00:00:00:01"}, {99, "00:00:00:23"}, {100, "00:00:01:00"}};
    for (const auto& c : cases) {
        const Timecode tc = clock.At(c.frame);
        EXPECT_EQ(FormatTimecode(tc), c.label) << c.frame;
        EXPECT_EQ(tc.subFrame, 0u);
    }
}

TEST(TimecodeClock, NoneCarriesStandardZeroAndNoLabel)
{
    TimecodeClock clock(TimecodeStandard::None, 120, {});
    // The frame number leaves no trace in the result.
    EXPECT_EQ(clock.At(1234), Timecode{});
}

TEST(TimecodeClock, RejectsStartsThatAreNotLabelsOfTheStandard)
{
    const struct {
        TimecodeStandard standard;
        const char* start;
    } bad[] = {
        {TimecodeStandard::NtscDrop, "00:01:00:00"}, {TimecodeStandard::NtscDrop, "00:01:00:01"},
        {TimecodeStandard::Pal25, "00:00:00:25"},    {TimecodeStandard::Film24, "00:00:00:24"},
        {TimecodeStandard::Frames30, "24:00:00:00"}, {TimecodeStandard::Frames30, "00:60:00:00"},
    };
    // Start expects each text to parse, even 24:00:00:00, so the parser checks the shape only and
    // the range check is the constructor's.
    for (const auto& b : bad)
        EXPECT_THROW(TimecodeClock(b.standard, 120, Start(b.start, b.standard)), std::invalid_argument) << b.start;
    EXPECT_NO_THROW(TimecodeClock(TimecodeStandard::NtscDrop, 120, Start("00:10:00:00", TimecodeStandard::NtscDrop)));
    // The first label that exists in a minute that drops.
    EXPECT_NO_THROW(TimecodeClock(TimecodeStandard::NtscDrop, 120, Start("00:01:00:02", TimecodeStandard::NtscDrop)));
    EXPECT_THROW(TimecodeClock(TimecodeStandard::Pal25, 0, {}), std::invalid_argument);
}

TEST(TimecodeText, ParsesStandardsAndLabels)
{
    const struct {
        const char* text;
        TimecodeStandard standard;
    } names[] = {{"none", TimecodeStandard::None},  {"25", TimecodeStandard::Pal25},
                 {"29.97", TimecodeStandard::Ntsc}, {"29.97df", TimecodeStandard::NtscDrop},
                 {"24", TimecodeStandard::Film24},  {"23.976", TimecodeStandard::Film23976},
                 {"30", TimecodeStandard::Frames30}};
    for (const auto& n : names) {
        EXPECT_EQ(ParseTimecodeStandard(n.text), n.standard) << n.text;
        // The row index is the expected code, so the rows must stay in the order of the
        // enumerators' values, from None at 0 to Frames30 at 6.
        EXPECT_EQ(static_cast<int>(n.standard), &n - names) << "wire code of " << n.text;
    }
    EXPECT_FALSE(ParseTimecodeStandard("60"));

    const auto tc = ParseTimecode("01:02:03;04");
    ASSERT_TRUE(tc);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array{tc->hours, tc->minutes, tc->seconds, tc->frames}), (std::array{1u, 2u, 3u, 4u}));
    // Two digits per field, exactly four fields, a semicolon only before the frames, and nothing
    // after them.
    for (const char* bad :
         {"", "1:02:03:04", "01:02:03", "01:02:03:04:05", "01;02:03:04", "aa:bb:cc:dd", "01:02:03:04 "})
        EXPECT_FALSE(ParseTimecode(bad)) << '"' << bad << '"';
}

}  // namespace
}  // namespace lumbrel::server
