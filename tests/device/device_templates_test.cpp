// The template tree the device publishes: its exact shape, what later builds add, the
// unlabeled group, and taking a subject out.
#include "live_device_fixture.h"

#include <sstream>

using namespace ORSDK2019;

namespace {

// One line per template, indented by depth: prefix, name, style and its nodes as
// "user id:name:data type".
void Dump(const FBModelTemplate* node, int depth, std::ostringstream& out)
{
    // Depth becomes indentation, so a template linked under the wrong parent changes the text even
    // when its own names and ids are right.
    out << std::string(depth * 2, ' ') << node->Prefix.Get().str() << "|" << node->LongName.Get().str() << "|"
        << node->Style.Get();
    for (int i = 0; i < node->AnimationNodes.GetCount(); ++i) {
        const FBAnimationNode* animation = node->AnimationNodes[i];
        out << " " << animation->GetUserId() << ":" << animation->LongName.Get().str() << ":"
            << animation->GetDataType();
    }
    out << "\n";
    // Children are printed in list order, so comparing dumps also checks sibling order. Nothing
    // here guards against a loop: a template that is its own descendant would recurse without end,
    // and one with two parents is printed twice.
    for (int i = 0; i < node->Children.GetCount(); ++i) Dump(node->Children[i], depth + 1, out);
}

std::string Dump(const FBModelTemplate* root)
{
    std::ostringstream out;
    // A missing tree gives an empty string, which fails a comparison with a readable difference
    // instead of crashing.
    if (root) Dump(root, 0, out);
    return out.str();
}

// User ids run over the markers of every subject first, unlabeled slots included (0 to 3), and
// then over the segments, two each: Hip has 4 and 5, Spine 6 and 7. That is why the unlabeled ids
// come before Hip's although the group is printed last. Spine is nested under Hip because the
// segment hierarchy is kept.
const char* const kExampleTree =
    "Trelm|Optical|3\n"
    "  Alpha|RootNode|1\n"
    "    Alpha|Alpha:Alpha_LFHD|2 0:Alpha:Alpha_LFHD:Lcl Translation\n"
    "    Alpha|Alpha:Alpha_RFHD|2 1:Alpha:Alpha_RFHD:Lcl Translation\n"
    "    Alpha|Alpha:Alpha_Hip|5 4:Alpha:Alpha_Hip_Translation:Lcl Translation 5:Alpha:Alpha_Hip_Rotation:Lcl Rotation\n"
    "      Alpha|Alpha:Alpha_Spine|5 6:Alpha:Alpha_Spine_Translation:Lcl Translation "
    "7:Alpha:Alpha_Spine_Rotation:Lcl Rotation\n"
    "  Unlabeled|RootNode|1\n"
    "    Unlabeled|Unlabeled:0|2 2:Unlabeled:0:Lcl Translation\n"
    "    Unlabeled|Unlabeled:1|2 3:Unlabeled:1:Lcl Translation\n";

}  // namespace

class DeviceTemplatesTest : public LiveDeviceTest {};

TEST_F(DeviceTemplatesTest, BuildsTheExampleTreeAndASecondBuildChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({.unlabeled = true, .unlabeledCount = 2}));
    ASSERT_TRUE(BindRoot());
    EXPECT_EQ(Dump(device->mRootTemplate), kExampleTree);
    // Four markers with one node each and two segments with two each: 4 + 2 * 2 = 8.
    EXPECT_EQ(device->mAnimationNodeCount, 8);
    EXPECT_EQ(device->mRootTemplate, host->RootTemplate(device));
    EXPECT_EQ(device->mRootTemplateIndex, 0);
    for (const auto& map :
         {device->mMarkerTranslationNodes, device->mSegmentTranslationNodes, device->mSegmentRotationNodes})
        for (const auto& [key, node] : map) EXPECT_FALSE(node->GetBufferType()) << key << " must carry local values";
    // The unlabeled slots count as markers, two of Alpha's plus two slots, and their group counts
    // as a subject beside Alpha.
    EXPECT_EQ(device->mMarkerTemplates.size(), 4u);
    EXPECT_EQ(device->mSegmentTemplates.size(), 2u);
    ASSERT_EQ(device->mSubjectTemplates.size(), 2u);

    // A second build must find each template by its key. Creating one again would add lines to the
    // dump and push the node count past 8.
    ASSERT_TRUE(BindRoot());
    EXPECT_EQ(Dump(device->mRootTemplate), kExampleTree);
    EXPECT_EQ(device->mAnimationNodeCount, 8);
}

TEST_F(DeviceTemplatesTest, LaterSubjectsMarkersAndSegmentsAreAppended)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({.unlabeled = true, .unlabeledCount = 2}));
    ASSERT_TRUE(BindRoot());

    lumbrel::server::SubjectShape alpha = Alpha();
    // The number is the parent's index in the segment list: 1 is Spine, so Head must appear below
    // it.
    alpha.segments.push_back({"Head", 1});
    alpha.markers.push_back("LBHD");
    engine->SetSubjects({alpha, {"Beta", {{"Root", -1}}, {"BFHD"}}});
    ASSERT_TRUE(BindRoot());

    // Existing templates keep their ids and places. New ids continue from 8 in the same two
    // rounds: markers LBHD 8 and BFHD 9, then segments Head 10 and 11, Root 12 and 13. New
    // children go to the end of their parent's list, so LBHD follows Hip and Beta follows the
    // unlabeled group.
    EXPECT_EQ(Dump(device->mRootTemplate),
              "Trelm|Optical|3\n"
              "  Alpha|RootNode|1\n"
              "    Alpha|Alpha:Alpha_LFHD|2 0:Alpha:Alpha_LFHD:Lcl Translation\n"
              "    Alpha|Alpha:Alpha_RFHD|2 1:Alpha:Alpha_RFHD:Lcl Translation\n"
              "    Alpha|Alpha:Alpha_Hip|5 4:Alpha:Alpha_Hip_Translation:Lcl Translation "
              "5:Alpha:Alpha_Hip_Rotation:Lcl Rotation\n"
              "      Alpha|Alpha:Alpha_Spine|5 6:Alpha:Alpha_Spine_Translation:Lcl Translation "
              "7:Alpha:Alpha_Spine_Rotation:Lcl Rotation\n"
              "        Alpha|Alpha:Alpha_Head|5 10:Alpha:Alpha_Head_Translation:Lcl Translation "
              "11:Alpha:Alpha_Head_Rotation:Lcl Rotation\n"
              "    Alpha|Alpha:Alpha_LBHD|2 8:Alpha:Alpha_LBHD:Lcl Translation\n"
              "  Unlabeled|RootNode|1\n"
              "    Unlabeled|Unlabeled:0|2 2:Unlabeled:0:Lcl Translation\n"
              "    Unlabeled|Unlabeled:1|2 3:Unlabeled:1:Lcl Translation\n"
              "  Beta|RootNode|1\n"
              "    Beta|Beta:Beta_BFHD|2 9:Beta:Beta_BFHD:Lcl Translation\n"
              "    Beta|Beta:Beta_Root|5 12:Beta:Beta_Root_Translation:Lcl Translation "
              "13:Beta:Beta_Root_Rotation:Lcl Rotation\n");
    // The 8 nodes from before, two new markers and two new segments: 8 + 2 + 2 * 2 = 14.
    EXPECT_EQ(device->mAnimationNodeCount, 14);
}

TEST_F(DeviceTemplatesTest, UnlabeledGroupComesWithTheSettingAndStaysWhenItGoes)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({.unlabeled = false, .unlabeledCount = 12}));
    ASSERT_TRUE(BindRoot());
    // Looked up with count() because operator[] would insert an empty entry for the missing group.
    EXPECT_EQ(device->mSubjectTemplates.count("Unlabeled"), 0u);
    EXPECT_EQ(device->mRootTemplate->Children.GetCount(), 1);

    device->SetStreamUnlabeledMarkers(true);
    ASSERT_TRUE(BindRoot());
    ASSERT_EQ(device->mRootTemplate->Children.GetCount(), 2);
    FBModelTemplate* group = device->mRootTemplate->Children[1];
    ASSERT_EQ(group, device->mSubjectTemplates["Unlabeled"]);
    // Slots are ordered as text, not as numbers, so "10" and "11" come before "2".
    const char* const slotOrder[] = {"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"};
    ASSERT_EQ(group->Children.GetCount(), 12);
    for (int i = 0; i < 12; ++i) {
        const std::string key = std::string("Unlabeled:") + slotOrder[i];
        EXPECT_EQ(NameOf(group->Children[i]), key);
        // The first build used ids 0 to 5: two markers and two segments of two nodes. The slots
        // therefore start at 6 and follow the text order, so "Unlabeled:10", third in the list,
        // has id 8.
        EXPECT_EQ(device->mMarkerTranslationNodes[key]->GetUserId(), 6 + i) << key;
    }
    const std::string withGroup = Dump(device->mRootTemplate);

    device->SetStreamUnlabeledMarkers(false);
    ASSERT_TRUE(BindRoot());
    // Builds only add. With the setting off the group stays, with the same ids and order, so what
    // refers to its nodes remains valid.
    EXPECT_EQ(Dump(device->mRootTemplate), withGroup);
}

TEST_F(DeviceTemplatesTest, ParentSwapBetweenBuildsNeverClosesALoop)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    // The roles are swapped: Spine is now the root and Hip its child. The first build already
    // linked Spine under Hip, so also linking Hip under Spine would close the loop.
    engine->SetSubjects({{"Alpha", {{"Spine", -1}, {"Hip", 0}}, {"LFHD", "RFHD"}}});
    ASSERT_TRUE(BindRoot());  // would recurse without end if Hip were linked under Spine

    FBModelTemplate* hip = device->mSegmentTemplates["Alpha:Alpha_Hip"];
    FBModelTemplate* spine = device->mSegmentTemplates["Alpha:Alpha_Spine"];
    FBModelTemplate* alpha = device->mSubjectTemplates["Alpha"];
    // Spine ends up with two parents, the subject and Hip, since an existing link is not taken
    // away when the hierarchy changes.
    EXPECT_GE(alpha->Children.Find(spine), 0) << "the new root segment goes under its subject";
    EXPECT_GE(hip->Children.Find(spine), 0) << "the old link stays";
    EXPECT_LT(spine->Children.Find(hip), 0);
}

TEST_F(DeviceTemplatesTest, RemoveSubjectTemplateTakesOnlyThatSubjectOut)
{
    // "Alphabet" begins with "Alpha" and shares its segment and marker names, so a removal that
    // matched keys by a bare prefix, without the colon, would take its entries too.
    engine->SetSubjects({Alpha(), {"Alphabet", {{"Hip", -1}}, {"LFHD"}}});
    ASSERT_NO_FATAL_FAILURE(StartDevice({.unlabeled = true, .unlabeledCount = 2}));
    ASSERT_TRUE(BindRoot());
    FBModelTemplate* alphabet = device->mSubjectTemplates["Alphabet"];
    FBModelTemplate* group = device->mSubjectTemplates["Unlabeled"];
    // Fetched before the removal, because afterwards the map no longer holds this key and
    // operator[] would insert a null.
    FBModelTemplate* alphaHip = device->mSegmentTemplates["Alpha:Alpha_Hip"];

    device->RemoveSubjectTemplate(device->mSubjectTemplates["Alpha"]);

    ASSERT_EQ(device->mRootTemplate->Children.GetCount(), 2);
    EXPECT_EQ(device->mRootTemplate->Children[0], alphabet);
    EXPECT_EQ(device->mRootTemplate->Children[1], group);
    EXPECT_EQ(device->mSubjectTemplates.count("Alpha"), 0u);
    // Joins the keys in the map's own order, each followed by a space, so one comparison shows
    // both a leftover key and a missing one.
    auto keys = [](const auto& map) {
        std::string joined;
        for (const auto& [key, value] : map) joined += key + " ";
        return joined;
    };
    EXPECT_EQ(keys(device->mMarkerTemplates), "Alphabet:Alphabet_LFHD Unlabeled:0 Unlabeled:1 ");
    EXPECT_EQ(keys(device->mMarkerTranslationNodes), "Alphabet:Alphabet_LFHD Unlabeled:0 Unlabeled:1 ");
    EXPECT_EQ(keys(device->mSegmentTemplates), "Alphabet:Alphabet_Hip ");
    EXPECT_EQ(keys(device->mSegmentTranslationNodes), "Alphabet:Alphabet_Hip ");
    EXPECT_EQ(keys(device->mSegmentRotationNodes), "Alphabet:Alphabet_Hip ");
    // Read through the pointer kept from before, so the removal has to leave the template object
    // itself alive.
    EXPECT_EQ(alphaHip->Children.GetCount(), 0) << "the detached subtree is emptied";
    EXPECT_EQ(alphaHip->AnimationNodes.GetCount(), 0);

    // The server still streams Alpha: the next binding makes it anew, at the end.
    ASSERT_TRUE(BindRoot());
    // Alphabet and the unlabeled group keep the first two places, and the new Alpha is appended as
    // the third child instead of returning to the front.
    ASSERT_EQ(device->mRootTemplate->Children.GetCount(), 3);
    EXPECT_EQ(device->mRootTemplate->Children[2], device->mSubjectTemplates["Alpha"]);
    EXPECT_NE(device->mSegmentTemplates["Alpha:Alpha_Hip"], nullptr);
}

TEST(DeviceNames, NamespaceAndShortName)
{
    struct Case {
        const char* name;
        const char* nameSpace;
        const char* shortName;
    };
    // The split is at the first colon only, so "Alpha:Beta:Hip" leaves "Beta:Hip" as the short
    // name. Without a colon, or with one at the very start, there is no namespace to cut off and
    // both functions return the whole name. A trailing colon gives an empty short name.
    const Case cases[] = {
        {"Alpha:Alpha_Hip", "Alpha", "Alpha_Hip"},
        {"Alpha:Beta:Hip", "Alpha", "Beta:Hip"},
        {"Hip", "Hip", "Hip"},
        {":Hip", ":Hip", ":Hip"},
        {"Alpha:", "Alpha", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrelmSimpleDeviceOptical::NamespaceOf(c.name), c.nameSpace) << c.name;
        EXPECT_EQ(TrelmSimpleDeviceOptical::ShortNameOf(c.name), c.shortName) << c.name;
    }
}
