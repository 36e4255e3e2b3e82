/*
 * Checks the values a client hands out for its current frame: names, counts, parents, positions,
 * occlusion and timecode, and the result codes for questions it cannot answer. The pattern is to
 * set a pose on a stepped engine, step it, take the frame with GetFrame and then query; nothing
 * changes in the client's view until GetFrame succeeds. Where positions are compared, the axis
 * mapping is first set to X, Y, Z, so values come back as they were set. The later tests vary the
 * order and spelling of name queries, because lookups must give the same answer whatever was asked
 * before.
 */
#include "engine_fixture.h"

#include <cstring>
#include <memory>
#include <string>

using lumbrel::server::MarkerPoint;
using lumbrel::server::SegmentPose;
using lumbrel::server::SubjectPose;

TEST(ClientValues, EverythingNeedsAConnection)
{
    CPP::Client client;
    EXPECT_EQ(client.GetFrame().Result, CPP::Result::NotConnected);
    EXPECT_EQ(client.GetSubjectCount().Result, CPP::Result::NotConnected);
    // Outputs of a failed query hold neutral values, here a count of 0, so a caller that ignores
    // the result reads no garbage.
    EXPECT_EQ(client.GetSubjectCount().SubjectCount, 0u);
    EXPECT_EQ(client.GetSegmentLocalTranslation("Alpha", "Hip").Result, CPP::Result::NotConnected);
    EXPECT_EQ(client.GetTimecode().Result, CPP::Result::NotConnected);
    // Switches before a connection are remembered.
    EXPECT_FALSE(client.IsMarkerDataEnabled().Enabled);
    EXPECT_EQ(client.EnableMarkerData().Result, CPP::Result::Success);
    EXPECT_TRUE(client.IsMarkerDataEnabled().Enabled);
    // Switching markers on leaves the segment switch alone.
    EXPECT_FALSE(client.IsSegmentDataEnabled().Enabled);
    EXPECT_EQ(client.SetStreamMode(CPP::StreamMode::ClientPull).Result, CPP::Result::Success);
    // A number outside the enumeration is refused even though no connection exists yet.
    EXPECT_EQ(client.SetStreamMode(static_cast<CPP::StreamMode::Enum>(7)).Result, CPP::Result::InvalidArgument);
}

TEST_F(EngineFixture, NamesCountsAndParentsFollowTheDescription)
{
    // Connected, but no frame taken yet: names and counts belong to the current frame, so there is
    // nothing to count.
    EXPECT_EQ(client.GetSubjectCount().Result, CPP::Result::NoFrame);
    StepAndGet();
    ASSERT_EQ(client.GetSubjectCount().SubjectCount, 2u);
    EXPECT_STREQ(client.GetSubjectName(0).SubjectName, "Alpha");
    EXPECT_STREQ(client.GetSubjectName(1).SubjectName, "Beta");
    EXPECT_EQ(client.GetSegmentCount("Alpha").SegmentCount, 3u);
    EXPECT_STREQ(client.GetSegmentName("Alpha", 2).SegmentName, "Head");
    EXPECT_STREQ(client.GetSegmentParentName("Alpha", "Head").SegmentName, "Spine");
    // A root segment has no parent, which is a success with an empty name. An unknown segment,
    // such as "Tail" below, is an error instead.
    const auto root = client.GetSegmentParentName("Alpha", "Hip");
    EXPECT_EQ(root.Result, CPP::Result::Success);
    EXPECT_STREQ(root.SegmentName, "");
    EXPECT_EQ(client.GetMarkerCount("Beta").MarkerCount, 1u);
    EXPECT_STREQ(client.GetMarkerName("Alpha", 1).MarkerName, "RFHD");

    // Index 2 is one past the last of two subjects, the smallest index that must fail. The segment
    // and marker checks below use the same boundary.
    EXPECT_EQ(client.GetSubjectName(2).Result, CPP::Result::InvalidIndex);
    EXPECT_STREQ(client.GetSubjectName(2).SubjectName, "");
    EXPECT_EQ(client.GetSegmentName("Alpha", 3).Result, CPP::Result::InvalidIndex);
    EXPECT_EQ(client.GetMarkerName("Beta", 1).Result, CPP::Result::InvalidIndex);
    EXPECT_EQ(client.GetSegmentCount("Gamma").Result, CPP::Result::InvalidSubjectName);
    EXPECT_EQ(client.GetSegmentCount("Gamma").SegmentCount, 0u);
    EXPECT_EQ(client.GetSegmentParentName("Alpha", "Tail").Result, CPP::Result::InvalidSegmentName);
    const auto missing = client.GetMarkerGlobalTranslation("Alpha", "Top");
    EXPECT_EQ(missing.Result, CPP::Result::InvalidMarkerName);
    EXPECT_EQ(missing.Translation[0], 0);
    const auto noSegment = client.GetSegmentLocalRotationQuaternion("Beta", "Hip");
    EXPECT_EQ(noSegment.Result, CPP::Result::InvalidSegmentName);
    // A failed rotation query gives the identity quaternion, whose w part is last, instead of four
    // zeros, which would be no rotation at all.
    EXPECT_EQ(noSegment.Rotation[3], 1);
}

TEST_F(EngineFixture, ValuesOccludedFlagsAndKindsOfTheCurrentFrame)
{
    // Maps each axis to itself, so the coordinates set below can be compared directly.
    ASSERT_EQ(
        client.SetAxisMapping(CPP::Direction::PositiveX, CPP::Direction::PositiveY, CPP::Direction::PositiveZ).Result,
        CPP::Result::Success);
    SubjectPose beta;
    beta.segments = {SegmentPose{{1, 2, 3}, {0, 0, 0, 1}, false}};
    beta.markers = {MarkerPoint{{4, 5, 6}, false}};
    ASSERT_TRUE(engine->SetPose("Beta", beta));
    ASSERT_TRUE(engine->SetMarkerOccluded("Alpha", "RFHD", true));
    // Two unlabeled markers, found by index only: index 1 gives (10, 11, 12), and index 2 is
    // already out of range.
    engine->SetUnlabeled({{7, 8, 9}, {10, 11, 12}});
    StepAndGet();

    const auto root = client.GetSegmentLocalTranslation("Beta", "Root");
    EXPECT_EQ(root.Result, CPP::Result::Success);
    EXPECT_EQ((std::vector<double>{root.Translation[0], root.Translation[1], root.Translation[2]}),
              (std::vector<double>{1, 2, 3}));
    EXPECT_FALSE(root.Occluded);
    EXPECT_DOUBLE_EQ(client.GetMarkerGlobalTranslation("Beta", "Top").Translation[2], 6);
    EXPECT_TRUE(client.GetMarkerGlobalTranslation("Alpha", "RFHD").Occluded);
    EXPECT_FALSE(client.GetMarkerGlobalTranslation("Alpha", "LFHD").Occluded);
    EXPECT_EQ(client.GetUnlabeledMarkerCount().MarkerCount, 2u);
    EXPECT_DOUBLE_EQ(client.GetUnlabeledMarkerGlobalTranslation(1).Translation[1], 11);
    EXPECT_EQ(client.GetUnlabeledMarkerGlobalTranslation(2).Result, CPP::Result::InvalidIndex);

    // A kind switched off is refused at once, before the server has heard of it.
    client.DisableMarkerData();
    // The current frame still holds these markers; the switch alone makes the query fail.
    EXPECT_EQ(client.GetMarkerGlobalTranslation("Beta", "Top").Result, CPP::Result::DataKindDisabled);
    // Waits until the server has taken up the change. Without this the next frame could still
    // carry markers, and the KindNotInFrame check below would fail.
    WaitForKinds(5);
    StepAndGet();
    // Switched on again so that DataKindDisabled can no longer be the answer and the contents of
    // the frame decide.
    client.EnableMarkerData();
    // The current frame was sent without markers.
    EXPECT_EQ(client.GetMarkerGlobalTranslation("Beta", "Top").Result, CPP::Result::KindNotInFrame);
    // The missing kind affects only its own queries; segments of the same frame stay readable.
    EXPECT_EQ(client.GetSegmentLocalTranslation("Beta", "Root").Result, CPP::Result::Success);
}

TEST_F(EngineFixture, GetFrameWaitsBrieflyAndKeepsTheCurrentFrameWhenNoneCame)
{
    StepAndGet();
    StepAndGet();
    const auto number = client.GetFrameNumber().FrameNumber;
    const auto start = std::chrono::steady_clock::now();
    // Nothing was stepped since the last frame, so GetFrame has to give up by itself.
    EXPECT_EQ(client.GetFrame().Result, CPP::Result::NoFrame);
    // Two periods at 120 Hz are under 17 ms; anything near a second would be a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    // A GetFrame that finds nothing leaves the earlier frame current, with its number and its
    // subjects.
    EXPECT_EQ(client.GetFrameNumber().FrameNumber, number);
    EXPECT_EQ(client.GetSubjectCount().SubjectCount, 2u);

    // Newest wins: of three frames made before GetFrame, the last becomes current.
    engine->Step(3);
    // Gives the three frames time to arrive; a GetFrame called sooner could make an earlier one
    // current.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(client.GetFrame().Result, CPP::Result::Success);
    EXPECT_EQ(client.GetFrameNumber().FrameNumber, number + 3);
    // The two frames that were passed over are gone and do not turn up in a later call.
    EXPECT_EQ(client.GetFrame().Result, CPP::Result::NoFrame);
}

TEST_F(EngineFixture, ANewDescriptionIsUsedFromItsFirstFrame)
{
    StepAndGet();
    // Both changes fall between two steps, so the very next frame has to be read with the new
    // names. Gamma moves from index 1 to index 0 because Alpha is gone.
    ASSERT_TRUE(engine->RenameSubject("Beta", "Gamma"));
    ASSERT_TRUE(engine->RemoveSubject("Alpha"));
    StepAndGet();
    EXPECT_EQ(client.GetSubjectCount().SubjectCount, 1u);
    EXPECT_STREQ(client.GetSubjectName(0).SubjectName, "Gamma");
    EXPECT_EQ(client.GetSegmentCount("Alpha").Result, CPP::Result::InvalidSubjectName);
    EXPECT_EQ(client.GetSegmentLocalTranslation("Gamma", "Root").Result, CPP::Result::Success);
}

// A fixture whose values tell apart every segment and marker of "Alpha" by x alone: Hip,
// Spine and Head at x 1, 2 and 3, LFHD and RFHD at 10 and 20, read without turning the axes.
class NamedValuesFixture : public EngineFixture {
protected:
    // Call this through ASSERT_NO_FATAL_FAILURE: a failed ASSERT in here leaves only this
    // function, and the test would otherwise go on with the wrong pose.
    void PoseAlphaAlongX()
    {
        SubjectPose alpha;
        alpha.segments = {SegmentPose{{1, 0, 0}, {0, 0, 0, 1}, false}, SegmentPose{{2, 0, 0}, {0, 0, 0, 1}, false},
                          SegmentPose{{3, 0, 0}, {0, 0, 0, 1}, false}};
        alpha.markers = {MarkerPoint{{10, 0, 0}, false}, MarkerPoint{{20, 0, 0}, false}};
        ASSERT_TRUE(engine->SetPose("Alpha", alpha));
        ASSERT_EQ(client.SetAxisMapping(CPP::Direction::PositiveX, CPP::Direction::PositiveY, CPP::Direction::PositiveZ)
                      .Result,
                  CPP::Result::Success);
    }
};

// Values are found by name whatever order the queries come in: the order a caller keeps from
// frame to frame, another one, a name the frame does not have, and a new description.
TEST_F(NamedValuesFixture, ValuesByNameInAnyOrderOfQueries)
{
    ASSERT_NO_FATAL_FAILURE(PoseAlphaAlongX());
    // One question with its expected answer. For a name that should not be found, x is 0, the
    // value a failed query gives.
    struct Query {
        const char* subject;
        const char* name;
        bool segment;
        CPP::Result::Enum result;
        double x;
    };
    // Both branches return the same pair type, result and x, so segments and markers can be mixed
    // freely in one list.
    const auto ask = [&](const Query& query) {
        if (query.segment) {
            const auto value = client.GetSegmentLocalTranslation(query.subject, query.name);
            return std::make_pair(value.Result, value.Translation[0]);
        }
        const auto value = client.GetMarkerGlobalTranslation(query.subject, query.name);
        return std::make_pair(value.Result, value.Translation[0]);
    };
    // Deliberately not the order of the description: Head, the last segment, comes first, and
    // markers stand between segments.
    const std::vector<Query> order = {{"Alpha", "Head", true, CPP::Result::Success, 3},
                                      {"Alpha", "Hip", true, CPP::Result::Success, 1},
                                      {"Alpha", "RFHD", false, CPP::Result::Success, 20},
                                      {"Alpha", "Spine", true, CPP::Result::Success, 2},
                                      {"Alpha", "LFHD", false, CPP::Result::Success, 10}};
    const std::vector<Query> reversed(order.rbegin(), order.rend());
    std::vector<Query> wrongNames = order;
    // Two misses in the middle of the usual order, one by segment and one by subject. The right
    // names that follow, Spine and LFHD, must still be found.
    wrongNames[1] = {"Alpha", "Tail", true, CPP::Result::InvalidSegmentName, 0};
    wrongNames[2] = {"Gamma", "RFHD", false, CPP::Result::InvalidSubjectName, 0};
    // The const reference is needed for the list in the loop below: the address of wrongNames
    // itself would be a pointer to a non-const vector, and the list's type could not be deduced
    // from mixed pointer types.
    const std::vector<Query>& wrong = wrongNames;
    // The usual order runs twice, so the second frame can profit from places kept from the first.
    // Then the reversed order and the wrong names disturb those places, and the last run shows
    // that the usual order still gives right values afterwards.
    for (const auto* queries : {&order, &order, &reversed, &wrong, &order}) {
        StepAndGet();
        for (const Query& query : *queries) {
            const auto [result, x] = ask(query);
            EXPECT_EQ(result, query.result) << query.subject << ":" << query.name;
            EXPECT_EQ(x, query.x) << query.subject << ":" << query.name;
        }
    }
    ASSERT_TRUE(engine->RenameSubject("Alpha", "Delta"));
    StepAndGet();
    // After the rename the old name must fail, even though the same segment with the same values
    // still sits at that place under "Delta".
    EXPECT_EQ(ask(order[0]).first, CPP::Result::InvalidSubjectName);
    EXPECT_EQ(ask({"Delta", "Head", true, CPP::Result::Success, 3}), std::make_pair(CPP::Result::Success, 3.0));
}

// A query at the place where the same query found its names last frame matches only the
// whole names: one that stops short, runs on, or moves the boundary between subject and
// entry name is refused. Each name asked lies in a heap block of its own length, so a
// compare that reads past its terminator shows under the address sanitizer.
TEST_F(NamedValuesFixture, AQueryAtARememberedPlaceMatchesOnlyTheWholeNames)
{
    ASSERT_NO_FATAL_FAILURE(PoseAlphaAlongX());
    // The block holds the text and its terminator and nothing more, so "Spine" gets 6 bytes. The
    // caller owns the copy and must keep it alive during the query.
    const auto exact = [](const char* text) {
        const std::size_t size = std::strlen(text) + 1;
        auto copy = std::make_unique<char[]>(size);
        std::memcpy(copy.get(), text, size);
        return copy;
    };
    struct NearName {
        const char* subject;
        const char* name;
        CPP::Result::Enum segment;  // asked where ("Alpha", "Spine") was found
        CPP::Result::Enum marker;   // asked where ("Alpha", "RFHD") was found
    };
    // The subject is judged first, so a wrong subject gives InvalidSubjectName even where the
    // entry name is right, as with "Alph" and "Spine". "AlphaSpine" with an empty name joins to
    // the same text as "Alpha" with "Spine", and is refused because the boundary differs.
    const NearName nearNames[] = {
        {"Alpha", "Spin", CPP::Result::InvalidSegmentName, CPP::Result::InvalidMarkerName},
        {"Alpha", "Spines", CPP::Result::InvalidSegmentName, CPP::Result::InvalidMarkerName},
        {"Alpha", "", CPP::Result::InvalidSegmentName, CPP::Result::InvalidMarkerName},
        {"Alph", "Spine", CPP::Result::InvalidSubjectName, CPP::Result::InvalidSubjectName},
        {"Alphas", "Spine", CPP::Result::InvalidSubjectName, CPP::Result::InvalidSubjectName},
        {"Alphas", "pine", CPP::Result::InvalidSubjectName, CPP::Result::InvalidSubjectName},
        {"AlphaSpine", "", CPP::Result::InvalidSubjectName, CPP::Result::InvalidSubjectName},
        {"", "Spine", CPP::Result::InvalidSubjectName, CPP::Result::InvalidSubjectName},
        {"Alpha", "RFH", CPP::Result::InvalidSegmentName, CPP::Result::InvalidMarkerName},
        {"Alpha", "RFHDX", CPP::Result::InvalidSegmentName, CPP::Result::InvalidMarkerName},
    };
    // The places: this order every frame.
    StepAndGet();
    // Segment first, then marker: the loop below keeps to this order, so each near name is asked
    // at the place where the right name was found.
    EXPECT_EQ(client.GetSegmentLocalTranslation("Alpha", "Spine").Translation[0], 2);
    EXPECT_EQ(client.GetMarkerGlobalTranslation("Alpha", "RFHD").Translation[0], 20);
    for (const NearName& near : nearNames) {
        SCOPED_TRACE(std::string(near.subject) + ":" + near.name);
        // A new frame starts the sequence of queries again, which puts the near name first.
        StepAndGet();
        const auto subject = exact(near.subject), name = exact(near.name);
        const auto segment = client.GetSegmentLocalTranslation(subject.get(), name.get());
        EXPECT_EQ(segment.Result, near.segment);
        // A refused name must not leak the value 2 of the remembered segment.
        EXPECT_EQ(segment.Translation[0], 0);
        EXPECT_EQ(client.GetMarkerGlobalTranslation(subject.get(), name.get()).Result, near.marker);
        // The places stay where they were: the next frame is read in the usual order.
        StepAndGet();
        // The right names are also asked from new heap blocks, so a match has to come from
        // comparing characters and not from equal pointers.
        const auto spine = exact("Spine"), rfhd = exact("RFHD"), alphaName = exact("Alpha");
        EXPECT_EQ(client.GetSegmentLocalTranslation(alphaName.get(), spine.get()).Translation[0], 2);
        EXPECT_EQ(client.GetMarkerGlobalTranslation(alphaName.get(), rfhd.get()).Translation[0], 20);
    }
}

TEST(ClientTimecode, StandardAndFieldsComeFromTheFrame)
{
    using lumbrel::server::TimecodeStandard;
    lumbrel::server::Engine engine({.bindAddress = "127.0.0.1", .port = 0, .stepped = true});
    engine.SetSubjects(TwoSubjects());
    engine.Start();
    CPP::Client client;
    ASSERT_EQ(client.Connect(("127.0.0.1:" + std::to_string(engine.Port())).c_str()).Result, CPP::Result::Success);
    ASSERT_TRUE(engine.WaitForClients(1, std::chrono::seconds(2)));
    // Steps one frame and tries GetFrame up to 100 times, since the frame travels over a socket
    // and may not be there at the first call. Returns false if it never came, which the callers
    // turn into a failed assertion.
    auto next = [&] {
        engine.Step();
        for (int i = 0; i < 100; ++i)
            if (client.GetFrame().Result == CPP::Result::Success) return true;
        return false;
    };
    // No timecode has been set yet, so the frame itself is fine while its timecode query reports
    // NoTimecode and the standard None.
    ASSERT_TRUE(next());
    EXPECT_EQ(client.GetTimecode().Result, CPP::Result::NoTimecode);
    EXPECT_EQ(client.GetTimecode().Standard, CPP::TimecodeStandard::None);

    // Frame 23 is the highest number at 24 frames a second, where counting starts at 0. The first
    // frame after the call must carry these fields unchanged.
    engine.SetTimecode(TimecodeStandard::Film24,
                       {.hours = 10, .minutes = 20, .seconds = 30, .frames = 23, .standard = TimecodeStandard::Film24});
    ASSERT_TRUE(next());
    const auto timecode = client.GetTimecode();
    EXPECT_EQ(timecode.Result, CPP::Result::Success);
    EXPECT_EQ(timecode.Standard, CPP::TimecodeStandard::Film);
    EXPECT_EQ((std::vector<std::uint32_t>{timecode.Hours, timecode.Minutes, timecode.Seconds, timecode.Frames}),
              (std::vector<std::uint32_t>{10, 20, 30, 23}));
}

// Of two equal names the first is found, however the queries before led up to the second
// (by index, or a walk that passed it), and a frame read again in the same order gives the
// same values.
TEST(ClientValues, EqualNamesFindTheFirstAndAFrameReadAgainGivesTheSameValues)
{
    lumbrel::server::Engine engine({.bindAddress = "127.0.0.1", .port = 0, .stepped = true});
    // "Hip" names segments 0 and 2, with different parents: the first is a root, the second hangs
    // below Knee. Both markers are called "M". "Tail" exists only in Gamma, so a search in Alpha
    // must not find it.
    engine.SetSubjects({{"Alpha", {{"Hip", -1}, {"Knee", 0}, {"Hip", 1}}, {"M", "M"}},
                        {"Beta", {{"Root", -1}}, {}},
                        {"Gamma", {{"Tail", -1}}, {}}});
    // Poses go by position, not by name, which gives the equal names different values: 1 and 3 for
    // the two Hips, 10 and 20 for the two Ms.
    SubjectPose alpha;
    alpha.segments = {SegmentPose{{1, 0, 0}, {0, 0, 0, 1}, false}, SegmentPose{{2, 0, 0}, {0, 0, 0, 1}, false},
                      SegmentPose{{3, 0, 0}, {0, 0, 0, 1}, false}};
    alpha.markers = {MarkerPoint{{10, 0, 0}, false}, MarkerPoint{{20, 0, 0}, false}};
    ASSERT_TRUE(engine.SetPose("Alpha", alpha));
    engine.Start();
    CPP::Client client;
    client.EnableSegmentData();
    client.EnableMarkerData();
    ASSERT_EQ(
        client.SetAxisMapping(CPP::Direction::PositiveX, CPP::Direction::PositiveY, CPP::Direction::PositiveZ).Result,
        CPP::Result::Success);
    ASSERT_EQ(client.Connect(("127.0.0.1:" + std::to_string(engine.Port())).c_str()).Result, CPP::Result::Success);
    ASSERT_TRUE(engine.WaitForClients(1, std::chrono::seconds(2)));
    bool valuesCame = false;
    // The first frames may come without markers, so the loop steps on until a marker query
    // succeeds, for at most 200 frames.
    for (int i = 0; i < 200 && !valuesCame; ++i) {
        engine.Step();
        valuesCame = client.GetFrame().Result == CPP::Result::Success &&
                     client.GetMarkerGlobalTranslation("Alpha", "M").Result == CPP::Result::Success;
    }
    ASSERT_TRUE(valuesCame);

    // The walk a catalogue makes: by index, then by the name it gave.
    EXPECT_STREQ(client.GetSubjectName(2).SubjectName, "Gamma");
    // Asking Gamma and then Alpha makes the search go back to an earlier subject, so a lookup that
    // only moved forward from the last place would fail.
    EXPECT_EQ(client.GetSegmentCount("Gamma").SegmentCount, 1u);
    EXPECT_EQ(client.GetSegmentCount("Alpha").SegmentCount, 3u);
    EXPECT_STREQ(client.GetSubjectName(1).SubjectName, "Beta");
    EXPECT_EQ(client.GetSegmentCount("Beta").SegmentCount, 1u);
    EXPECT_EQ(client.GetSegmentCount("Alpha").SegmentCount, 3u);
    EXPECT_STREQ(client.GetSegmentName("Alpha", 1).SegmentName, "Knee");
    // An empty parent identifies the first Hip; the second would answer "Knee".
    EXPECT_STREQ(client.GetSegmentParentName("Alpha", "Hip").SegmentName, "");
    // Index 2 leads straight to the second Hip. The next query, by the name just returned, must
    // still go back to the first.
    EXPECT_STREQ(client.GetSegmentName("Alpha", 2).SegmentName, "Hip");
    EXPECT_STREQ(client.GetSegmentParentName("Alpha", "Hip").SegmentName, "");
    EXPECT_STREQ(client.GetSegmentParentName("Alpha", "Knee").SegmentName, "Hip");
    // Reaching this answer means passing both Hips, which must not change what later queries for
    // "Hip" find.
    EXPECT_EQ(client.GetSegmentParentName("Alpha", "Tail").Result, CPP::Result::InvalidSegmentName);

    // Three passes over the same frame, then one over the next: each value by the first of
    // its names, a name that is not there refused each time.
    for (int pass = 0; pass < 4; ++pass) {
        // Passes 0 to 2 read the same frame again; only pass 3 moves on to a new one.
        if (pass == 3) {
            engine.Step();
            ASSERT_EQ(client.GetFrame().Result, CPP::Result::Success);
        }
        SCOPED_TRACE(pass);
        // Knee lies between the two Hips, so a search going on from here would meet the second one
        // first and give 3 instead of the 1 expected next.
        EXPECT_EQ(client.GetSegmentLocalTranslation("Alpha", "Knee").Translation[0], 2);
        EXPECT_EQ(client.GetSegmentLocalTranslation("Alpha", "Hip").Translation[0], 1);
        EXPECT_EQ(client.GetSegmentLocalRotationQuaternion("Alpha", "Hip").Result, CPP::Result::Success);
        EXPECT_EQ(client.GetMarkerGlobalTranslation("Alpha", "M").Translation[0], 10);
        // The miss comes at the same point of each pass, so the following pass also shows that a
        // refused name did not upset the lookups after it.
        EXPECT_EQ(client.GetSegmentLocalTranslation("Alpha", "Tail").Result, CPP::Result::InvalidSegmentName);
        EXPECT_EQ(client.GetSegmentLocalTranslation("Beta", "Root").Result, CPP::Result::Success);
    }
}
