// The catalogue rebuilt from the server's scene description.
#include <map>
#include <vector>

#include "lumbrel/limits.h"
#include "os/os_services.h"
#include "reader_fixture.h"

using lumbrel::server::SubjectPose;
using lumbrel::server::SubjectShape;

namespace {

static_assert(TrelmDataReader::kMaxUnlabeledMarkerSlots == lumbrel::wire::kMaxUnlabeledMarkers,
              "the slot cap follows what one frame of the stream can carry");

// Keeps the map's own order, so the lists expected below are in key order and not in the server's:
// Alpha's Head comes before its LFHD although the server lists LFHD first.
std::vector<std::string> KeysOf(const auto& map)
{
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

class SceneDescription : public ReaderWithServer {
protected:
    void SetUp() override
    {
        ReaderWithServer::SetUp();
        // The number beside a segment is its parent's index in the same list, -1 for none, so
        // Spine hangs from Hip. Of Alpha's markers one already carries the subject's name and one
        // does not.
        engine->SetSubjects({
            {"Alpha", {{"Hip", -1}, {"Spine", 0}}, {"Alpha:LFHD", "Head"}},
            {"Beta", {{"Hip", -1}}, {"Head"}},
        });
        reader->mUnlabeledMarkerCount = 3;
        ConnectReader();
    }

    void Rebuild(bool strip)
    {
        // A refresh needs a frame the client has not taken yet, so the step comes first. A failed
        // assertion here leaves only Rebuild; the calling test runs on.
        engine->Step();
        ASSERT_TRUE(reader->RefreshSceneDescription(strip));
    }
};

TEST_F(SceneDescription, FilesSegmentsUnderTheirModelNamesWithParentKeys)
{
    struct Row {
        bool strip;
        const char* key;
        bool isRoot;
        const char* parent;
        const char* segment;
    };
    // A root names itself as its parent. Spine's parent index 0 becomes Hip's key in the same
    // naming: Alpha:Alpha_Hip unstripped, Alpha:Hip stripped.
    const Row rows[] = {
        {false, "Alpha:Alpha_Hip", true, "Alpha:Alpha_Hip", "Hip"},
        {false, "Alpha:Alpha_Spine", false, "Alpha:Alpha_Hip", "Spine"},
        {true, "Alpha:Hip", true, "Alpha:Hip", "Hip"},
        {true, "Alpha:Spine", false, "Alpha:Hip", "Spine"},
    };
    for (const bool strip : {false, true}) {
        Rebuild(strip);
        for (const auto& row : rows) {
            if (row.strip != strip) continue;
            const auto found = reader->mSegments.find(row.key);
            ASSERT_NE(found, reader->mSegments.end()) << row.key;
            const SegmentInfo& segment = *found->second;
            EXPECT_EQ(segment.mSubjectName, "Alpha");
            EXPECT_EQ(segment.mSegmentName, row.segment);
            EXPECT_EQ(segment.mIsRoot, row.isRoot) << row.key;
            EXPECT_EQ(segment.mParentName, row.parent) << row.key;
            EXPECT_EQ(segment.mTranslation[0], 0.0);
            EXPECT_EQ(segment.mRotation[2], 0.0);
        }
        // On the second pass this also shows that the rebuild replaced the first catalogue: the
        // keys of both namings together would make six.
        EXPECT_EQ(reader->mSegments.size(), 3u);  // Beta's Hip too
    }
}

TEST_F(SceneDescription, KeepsSubjectsInServerOrderAndMarkersApart)
{
    Rebuild(false);
    EXPECT_EQ(reader->mSubjectNames, (std::vector<std::string>{"Alpha", "Beta"}));
    // The marker Alpha:LFHD gives up its own namespace before the prefixes are added, so its key
    // is Alpha:Alpha_LFHD and not Alpha:Alpha:Alpha_LFHD.
    EXPECT_EQ(KeysOf(reader->mMarkers),
              (std::vector<std::string>{"Alpha:Alpha_Head", "Alpha:Alpha_LFHD", "Beta:Beta_Head"}));
    const MarkerInfo& lfhd = *reader->mMarkers.at("Alpha:Alpha_LFHD");
    EXPECT_EQ(lfhd.mSubjectName, "Alpha");
    EXPECT_EQ(lfhd.mMarkerName, "Alpha:LFHD");  // as the server names it

    Rebuild(true);
    EXPECT_EQ(KeysOf(reader->mMarkers), (std::vector<std::string>{"Alpha:Head", "Alpha:LFHD", "Beta:Head"}));
}

TEST_F(SceneDescription, ALaterEntryWithTheSameKeyReplacesTheEarlier)
{
    // "Hip" and "Alpha:Hip" both file under Alpha:Alpha_Hip; the later one stays.
    engine->SetSubjects({{"Alpha", {{"Hip", -1}, {"Alpha:Hip", -1}}, {}}, {"Gamma", {}, {}}});
    Rebuild(false);
    ASSERT_EQ(reader->mSegments.size(), 1u);
    // The record keeps the server's spelling of the name, which tells the two entries apart
    // although their keys are equal.
    EXPECT_EQ(reader->mSegments.at("Alpha:Alpha_Hip")->mSegmentName, "Alpha:Hip");
    // A subject without segments or markers is only listed.
    EXPECT_EQ(reader->mSubjectNames, (std::vector<std::string>{"Alpha", "Gamma"}));
    EXPECT_TRUE(reader->mMarkers.empty());
}

TEST_F(SceneDescription, BuildsUnlabeledSlotsInKeyOrder)
{
    struct Case {
        std::int64_t count;
        std::size_t slots;
    };
    // Negative counts give no slots; counts beyond one frame's capacity are capped.
    // Counts just below, at and above a power of ten: the slots are made in key order,
    // which carries over from 9 to 10, 99 to 100, ... differently at each.
    const Case cases[] = {{0, 0},     {-1, 0},    {-99999999999, 0}, {1, 1},       {2, 2},
                          {9, 9},     {10, 10},   {11, 11},          {12, 12},     {99, 99},
                          {100, 100}, {101, 101}, {1000, 1000},      {1001, 1001}, {99999999999, 65536}};
    for (const auto& c : cases) {
        reader->mUnlabeledMarkerCount = c.count;
        Rebuild(false);
        // With the size right and the names from 0 to slots - 1 all present, the map has no room
        // for a stray key.
        ASSERT_EQ(reader->mUnlabeledMarkers.size(), c.slots) << "count " << c.count;
        for (std::size_t s = 0; s < c.slots; ++s)
            ASSERT_TRUE(reader->mUnlabeledMarkers.contains("Unlabeled:" + std::to_string(s)))
                << "count " << c.count << ", slot " << s;
    }

    // The last case left 65536 slots, so this rebuild also has to shrink the map, down to 12.
    reader->mUnlabeledMarkerCount = 12;
    Rebuild(false);
    std::vector<std::string> indices;
    for (const auto& [key, slot] : reader->mUnlabeledMarkers) {
        EXPECT_EQ(key, "Unlabeled:" + slot->mMarkerName);
        EXPECT_EQ(slot->mSubjectName, "Unlabeled");
        indices.push_back(slot->mMarkerName);
    }
    // Keys compare as text, so 10 and 11 stand between 1 and 2.
    EXPECT_EQ(indices, (std::vector<std::string>{"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST_F(SceneDescription, AFailedRebuildLeavesTheCatalogueAsItWas)
{
    Rebuild(false);
    // A mark that a rebuild would wipe out. Matching keys alone would not tell an untouched record
    // from a new one filed under the same name.
    reader->mSegments.at("Alpha:Alpha_Hip")->mTranslation[1] = 42.0;
    const auto segmentKeys = KeysOf(reader->mSegments);
    const auto markerKeys = KeysOf(reader->mMarkers);
    const SegmentInfo* hip = reader->mSegments.at("Alpha:Alpha_Hip").get();

    // No new frame since the last one: GetFrame fails.
    EXPECT_FALSE(reader->RefreshSceneDescription(true));
    // The stream no longer matches the wanted kinds.
    engine->Step();
    reader->mClient->DisableSegmentData();
    // The step above supplies a fresh frame, so this refusal comes from the missing segment data
    // and not from a lack of frames. Asking for stripped names means that even a partial rebuild
    // would show in the keys.
    EXPECT_FALSE(reader->RefreshSceneDescription(true));
    reader->mClient->EnableSegmentData();

    EXPECT_EQ(KeysOf(reader->mSegments), segmentKeys);
    EXPECT_EQ(KeysOf(reader->mMarkers), markerKeys);
    EXPECT_EQ(reader->mUnlabeledMarkers.size(), 3u);
    EXPECT_EQ(reader->mSubjectNames.size(), 2u);
    // A new record can be given a destroyed one's address, so the marked value is checked as well
    // as the pointer.
    EXPECT_EQ(reader->mSegments.at("Alpha:Alpha_Hip").get(), hip);
    EXPECT_EQ(hip->mTranslation[1], 42.0);
}

TEST_F(SceneDescription, ARebuildWhileTheDataLockIsHeldElsewhereChangesNothing)
{
    Rebuild(false);
    DataLockHolder holder(*reader);
    ASSERT_TRUE(holder.Held());
    // Gives the refresh a change to pick up: had it gone through in spite of the lock, Beta would
    // be missing from the lists checked below.
    engine->RemoveSubject("Beta");
    engine->Step();
    const std::int64_t start = os::MonotonicMs();
    EXPECT_FALSE(reader->RefreshSceneDescription(false));
    const std::int64_t waited = ElapsedMs(start);
    holder.Release();
    // The lower bound shows that the refresh waited for the lock, the upper one that it gave up by
    // itself, since the holder lets go only after the time is taken.
    EXPECT_GE(waited, 450);
    EXPECT_LT(waited, 1500);
    EXPECT_EQ(reader->mSubjectNames, (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(reader->mMarkers.count("Beta:Beta_Head"), 1u);
}

TEST_F(SceneDescription, ARebuildDropsASubjectTheServerNoLongerStreams)
{
    Rebuild(false);
    ASSERT_EQ(reader->mSegments.count("Beta:Beta_Hip"), 1u);
    ASSERT_TRUE(engine->RemoveSubject("Beta"));

    // Until the next rebuild the records stay and take what the client gives for a
    // subject it no longer knows; a sample marks them as not in the frame, so that no key
    // is made of them.
    SegmentInfo& betaHip = *reader->mSegments.at("Beta:Beta_Hip");
    // A value the rebuild did not leave there, so the zero found after the sample must have been
    // written by the sample.
    betaHip.mTranslation[0] = 5.0;
    engine->Step();
    ASSERT_TRUE(reader->SampleFrame(ORSDK2019::FBTime(1)));
    EXPECT_EQ(reader->mSegments.count("Beta:Beta_Hip"), 1u);
    EXPECT_EQ(betaHip.mTranslation[0], 0.0);
    std::map<std::string, int> inFrame;
    // The layout and the in-frame flags run in parallel, one flag for the segment at the same
    // index. Collecting them by key makes the check independent of the layout's order, and at()
    // throws if the flags are too few.
    for (std::size_t i = 0; i < reader->mSegmentLayout.size(); ++i)
        inFrame[*reader->mSegmentLayout[i].key] = reader->mSegmentInFrame.at(i);
    EXPECT_EQ(inFrame,
              (std::map<std::string, int>{{"Alpha:Alpha_Hip", 1}, {"Alpha:Alpha_Spine", 1}, {"Beta:Beta_Hip", 0}}));

    Rebuild(false);
    EXPECT_EQ(reader->mSubjectNames, (std::vector<std::string>{"Alpha"}));
    EXPECT_EQ(KeysOf(reader->mSegments), (std::vector<std::string>{"Alpha:Alpha_Hip", "Alpha:Alpha_Spine"}));
    EXPECT_EQ(KeysOf(reader->mMarkers), (std::vector<std::string>{"Alpha:Alpha_Head", "Alpha:Alpha_LFHD"}));
}

}  // namespace
