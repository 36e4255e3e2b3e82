/*
 * Exercises the wire layer in the order a received message passes through it: the stream is cut
 * into bodies by length prefix, a body is verified as an envelope, and its content is then checked
 * against the limits and, for a frame, against the scene description. The checks return an
 * optional problem text, so an empty result means accepted, and the tests look for a fragment of
 * that text. In the content tests the envelopes are well formed and only the values in them are
 * wrong.
 */
#include "lumbrel/checks.h"
#include "lumbrel/framing.h"
#include "lumbrel/limits.h"
#include "lumbrel/messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace lumbrel::wire;

namespace {

// Body of a framed message, copied so that it is aligned as a receiver's buffer is.
Bytes Body(const Bytes& framed) { return Bytes(framed.begin() + kLengthPrefixBytes, framed.end()); }

// Returns null and fills in reason when the body is refused. The envelope is a view into body, so
// body has to stay alive and unchanged while the result is in use.
const Envelope* Verify(const Bytes& body, std::string& reason)
{
    return VerifyEnvelope(body.data(), body.size(), reason);
}

}  // namespace

// Feeding single bytes puts a break at every possible place, inside the length prefix as well as
// inside a body, so the assembler has to keep partial input between calls.
TEST(Framing, AssemblerSplitsAStreamFedByteByByte)
{
    Bytes stream = MakePing(7);
    const Bytes pong = MakePong(9);
    stream.insert(stream.end(), pong.begin(), pong.end());

    MessageAssembler assembler;
    std::vector<std::uint32_t> sequences;
    std::string reason;
    for (std::uint8_t byte : stream) {
        assembler.Append(&byte, 1);
        while (auto message = assembler.Next()) {
            const Envelope* envelope = VerifyEnvelope(message->data, message->size, reason);
            ASSERT_NE(envelope, nullptr) << reason;
            // Pongs are shifted by 100 so that one list shows both kind and order: Ping 7 gives 7
            // and Pong 9 gives 109.
            sequences.push_back(envelope->message_type() == Message::Ping
                                    ? envelope->message_as_Ping()->sequence()
                                    : envelope->message_as_Pong()->sequence() + 100);
        }
    }
    EXPECT_EQ(sequences, (std::vector<std::uint32_t>{7, 109}));
    EXPECT_FALSE(assembler.Error());
}

TEST(Framing, LengthsOutsideTheLimitAreRefused)
{
    // A true result is a refusal. Zero is refused because an empty body can hold no envelope,
    // while the limit itself is still allowed and one byte more is not.
    EXPECT_TRUE(CheckLength(0));
    EXPECT_FALSE(CheckLength(1));
    EXPECT_FALSE(CheckLength(kMaxMessageBytes));
    ASSERT_TRUE(CheckLength(kMaxMessageBytes + 1));
    EXPECT_NE(CheckLength(kMaxMessageBytes + 1)->find("exceeds the limit"), std::string::npos);

    // The prefix is little-endian, so these four bytes read as 0x7fffffff. Only three body bytes
    // follow, yet the error is expected now: the assembler must judge the length from the prefix
    // alone and not wait or make room for two gigabytes.
    const std::uint8_t oversize[] = {0xff, 0xff, 0xff, 0x7f, 1, 2, 3};
    MessageAssembler assembler;
    assembler.Append(oversize, sizeof oversize);
    EXPECT_FALSE(assembler.Next());
    EXPECT_TRUE(assembler.Error());
    EXPECT_EQ(ReadLengthPrefix(oversize), 0x7fffffffu);
}

TEST(Verify, RejectsWhatIsNotAnEnvelope)
{
    std::string reason;
    const Bytes garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(Verify(garbage, reason), nullptr);
    EXPECT_NE(reason.find("verification"), std::string::npos);

    // Cutting nine bytes off the end of a sound body leaves offsets that point past the buffer,
    // which has to be caught before a field is read.
    Bytes truncated = Body(MakeSceneDescription(1, std::vector<SubjectDescription>{{"A", {{"Hip", -1}}, {"M"}}}));
    truncated.resize(truncated.size() - 9);
    EXPECT_EQ(Verify(truncated, reason), nullptr);

    const Bytes hello = Body(MakeHello(kProtocolVersion, "test"));
    const Envelope* envelope = Verify(hello, reason);
    ASSERT_NE(envelope, nullptr) << reason;
    EXPECT_EQ(envelope->message_as_Hello()->client_name()->str(), "test");
}

namespace {

// One table row: the subjects to describe and a fragment that the problem text must contain.
struct DescriptionCase {
    const char* what;
    std::vector<SubjectDescription> subjects;
    const char* reasonPart;  // nullptr: the description is sound
};

// Builds a single line of segments, each the child of the one before: Chain(3) has parents -1, 0
// and 1. The index is cast to int before 1 is taken off, since an unsigned 0 would wrap round
// instead of giving the root's -1.
std::vector<SegmentDescription> Chain(std::size_t count)
{
    std::vector<SegmentDescription> segments;
    for (std::size_t i = 0; i < count; ++i) segments.push_back({"S" + std::to_string(i), static_cast<int>(i) - 1});
    return segments;
}

}  // namespace

TEST(CheckSceneDescription, AcceptsTreesAndRefusesWhatCannotBeWalked)
{
    // A parent is an index into the same subject's segments, and -1 marks a root. Several roots
    // are fine, and a parent may come after its child: Spine with parent 1 hangs under Hip. In the
    // cycle row X points to 2 and Y back to 1, so neither reaches a root. In the two-subject row B
    // has one segment, so its parent 1 is out of range although another subject comes before it.
    // The NUL row passes a length of 5, because a string made from the bare literal would end at
    // the NUL.
    const std::vector<DescriptionCase> cases = {
        {"two trees", {{"A", {{"Hip", -1}, {"Spine", 0}, {"Head", 1}, {"Prop", -1}, {"LArm", 1}}, {"M"}}}, nullptr},
        {"child before parent", {{"A", {{"Spine", 1}, {"Hip", -1}}, {}}}, nullptr},
        {"no segments or markers", {{"A", {}, {}}}, nullptr},
        {"largest subject", {{"A", Chain(kMaxSegmentsPerSubject), {}}}, nullptr},
        {"cycle", {{"A", {{"Hip", -1}, {"X", 2}, {"Y", 1}}, {}}}, "form a cycle"},
        {"own parent", {{"A", {{"Hip", 0}}, {}}}, "form a cycle"},
        {"parent past the end", {{"A", {{"Hip", -1}, {"Spine", 2}}, {}}}, "not a segment of that subject"},
        {"parent below -1", {{"A", {{"Hip", -2}}, {}}}, "not a segment of that subject"},
        {"parent in another subject",
         {{"A", {{"Hip", -1}}, {}}, {"B", {{"Spine", 1}}, {}}},
         "not a segment of that subject"},
        {"unnamed subject", {{"", {{"Hip", -1}}, {}}}, "subject 0 has no name"},
        {"unnamed segment", {{"A", {{"", -1}}, {}}}, "has no name"},
        {"NUL in a marker name", {{"A", {}, {std::string("L\0FHD", 5)}}}, "NUL"},
        {"name too long", {{"A", {}, {std::string(kMaxNameBytes + 1, 'm')}}}, "bytes (limit"},
        {"too many segments", {{"A", Chain(kMaxSegmentsPerSubject + 1), {}}}, "segments (limit"},
        {"too many markers", {{"A", {}, std::vector<std::string>(kMaxMarkersPerSubject + 1, "M")}}, "markers (limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes body = Body(MakeSceneDescription(4, c.subjects));
        std::string reason;
        const Envelope* envelope = Verify(body, reason);
        // Verification must succeed for the bad rows too: it covers only the layout of the bytes,
        // and the parents, names and counts are left to the check that follows.
        ASSERT_NE(envelope, nullptr) << reason;
        const auto problem = CheckSceneDescription(*envelope->message_as_SceneDescription());
        if (!c.reasonPart) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.reasonPart), std::string::npos) << *problem;
        }
        // A sender checking its own subjects before describing them finds the same.
        EXPECT_EQ(CheckSubjects(c.subjects), problem);
    }
}

TEST(CheckSceneDescription, TooManySubjects)
{
    // The subjects are otherwise plain and all share one name, so the count is what has to be
    // reported.
    const std::vector<SubjectDescription> subjects(kMaxSubjects + 1, SubjectDescription{"S", {}, {}});
    const Bytes body = Body(MakeSceneDescription(1, subjects));
    std::string reason;
    const Envelope* envelope = Verify(body, reason);
    ASSERT_NE(envelope, nullptr) << reason;
    const auto problem = CheckSceneDescription(*envelope->message_as_SceneDescription());
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("subjects (limit"), std::string::npos);
    EXPECT_EQ(CheckSubjects(subjects), problem);
}

TEST(CheckFrame, CountsAndGenerationMustMatchTheDescription)
{
    const std::vector<SubjectDescription> subjects = {{"A", {{"Hip", -1}, {"Spine", 0}}, {"M1"}},
                                                      {"B", {{"Root", -1}}, {"M2", "M3"}}};
    const Bytes description = Body(MakeSceneDescription(5, subjects));
    std::string reason;
    // The shape adds up the counts over all subjects: 2 + 1 segments and 1 + 2 markers, so 3 of
    // each. A frame is compared with these totals.
    const DescriptionShape shape = ShapeOf(*Verify(description, reason)->message_as_SceneDescription());
    EXPECT_EQ(shape.generation, 5u);
    EXPECT_EQ(shape.segmentCount, 3u);
    EXPECT_EQ(shape.markerCount, 3u);

    const std::vector<SegmentValue> three(3), two(2);
    const std::vector<MarkerValue> markers3(3), markers4(4);
    const std::vector<Vec3> tooManyUnlabeled(kMaxUnlabeledMarkers + 1);
    struct Case {
        const char* what;
        FrameContent content;
        const char* reasonPart;
    };
    // The three flags say whether segments, markers and unlabeled markers are present. A count is
    // compared only for a kind that is present, so a frame without segments is accepted against a
    // shape of 3. The old generation row has the right counts, which leaves generation 4 against 5
    // as its only fault. Unlabeled markers are not part of a description, so they have just an
    // upper limit.
    const std::vector<Case> cases = {
        {"all kinds", {1, 5, {}, true, true, false, three, markers3, {}}, nullptr},
        {"no kinds asked for", {2, 5, {}, false, false, false, {}, {}, {}}, nullptr},
        {"empty lists", {2, 5, {}, false, false, true, {}, {}, {}}, nullptr},
        {"old generation", {3, 4, {}, true, true, false, three, markers3, {}}, "generation 4"},
        {"segment count", {4, 5, {}, true, false, false, two, {}, {}}, "2 segment values for 3"},
        {"marker count", {5, 5, {}, false, true, false, {}, markers4, {}}, "4 marker values for 3"},
        {"unlabeled count", {6, 5, {}, false, false, true, {}, {}, tooManyUnlabeled}, "unlabeled markers (limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes body = Body(MakeFrame(c.content));
        const Envelope* envelope = Verify(body, reason);
        ASSERT_NE(envelope, nullptr) << reason;
        const auto problem = CheckFrame(*envelope->message_as_Frame(), shape);
        if (!c.reasonPart) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.reasonPart), std::string::npos) << *problem;
        }
    }
}

TEST(CheckWelcome, FrameRateMustBePositive)
{
    // NaN and infinity need rows of their own: NaN compares false with everything, so a test for
    // rate <= 0 would let it through, and infinity passes a test for rate > 0.
    for (double rate : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const Bytes body = Body(MakeWelcome(kProtocolVersion, "s", rate, UpAxis::Z));
        std::string reason;
        EXPECT_TRUE(CheckWelcome(*Verify(body, reason)->message_as_Welcome())) << rate;
    }
    const Bytes good = Body(MakeWelcome(kProtocolVersion, "s", 119.88, UpAxis::Y));
    std::string reason;
    const Welcome* welcome = Verify(good, reason)->message_as_Welcome();
    EXPECT_FALSE(CheckWelcome(*welcome));
    EXPECT_EQ(welcome->up_axis(), UpAxis::Y);
    EXPECT_DOUBLE_EQ(welcome->frame_rate(), 119.88);
}

TEST(FrameWriter, ReusesItsBufferAndKeepsTheValues)
{
    FrameWriter writer;
    const std::vector<SegmentValue> segments = {SegmentValue(Vec3(1, 2, 3), Quat(0, 0, 0.6, 0.8), true)};
    const Timecode timecode(10, 20, 30, 12, 0, 2);
    const Bytes first = writer.Build({9, 2, timecode, true, false, false, segments, {}, {}});
    // Both ways of building a frame have to give the same bytes, so a receiver cannot tell which
    // one was used.
    EXPECT_EQ(first, MakeFrame({9, 2, timecode, true, false, false, segments, {}, {}}));
    const Bytes body = Body(first);
    std::string reason;
    const Frame* frame = Verify(body, reason)->message_as_Frame();
    EXPECT_EQ(frame->frame_number(), 9u);
    EXPECT_EQ(frame->timecode()->seconds(), 30);
    EXPECT_EQ(frame->timecode()->standard(), 2);
    EXPECT_TRUE(frame->segments()->Get(0)->occluded());
    EXPECT_DOUBLE_EQ(frame->segments()->Get(0)->rotation().z(), 0.6);
    // A kind that is switched off is left out of the message, so its list reads as null and not as
    // an empty list. Code that reads a frame has to test for null first.
    EXPECT_EQ(frame->markers(), nullptr);
}
