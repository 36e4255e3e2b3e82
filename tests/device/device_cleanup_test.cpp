/*
 * Checks what the device takes out of the scene and its own tree, and what it leaves, when unused
 * characters are removed and when it shuts down. All tests but the last build their state by hand:
 * they fill the reader's and the device's fields directly and then call the operation under test.
 * The last one streams from a server and binds through the host. Removal is proved by lookups by
 * name that must fail and by live-object counts that must fall by an exact number, so the counts
 * are taken before the operation.
 */
#include "device_test_support.h"
#include "live_device_fixture.h"

#include <orhost/live_objects.h>

#include <set>

using namespace ORSDK2019;

namespace {

// A bound root model "Performer" with the characters Alpha (a bone), Beta (a bone chain
// and a marker), the unlabeled group, a child "Gamma" without a subject template and a
// child "Unlab:Node" whose subject template is "Unlab".
class CharacterCleanupTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Init has to come first: the root template read on the next line is null until the device
        // has built its tree.
        device->DeviceOperation(kOpInit);
        FBModelTemplate* root = device->mRootTemplate;
        performer = new FBModelNull("Performer");
        // Setting the model directly sends no bind notification, so nothing is created here. The
        // scene below is exactly what SetUp adds, and mModelBound has to be set by hand at the
        // end.
        root->Model = performer;

        AddChild(performer, new FBModelNull("Alpha:RootNode"));
        AddChild(Find("Alpha:RootNode"), new FBModelSkeleton("Alpha:Alpha_Hip"));
        AddChild(performer, new FBModelNull("Beta:RootNode"));
        AddChild(Find("Beta:RootNode"), new FBModelSkeleton("Beta:Beta_Hip"));
        // The Spine hangs below the Hip, not below the null, so removing Beta has to reach models
        // more than one level down.
        AddChild(Find("Beta:Beta_Hip"), new FBModelSkeleton("Beta:Beta_Spine"));
        AddChild(Find("Beta:RootNode"), new FBModelMarker("Beta:Beta_Head"));
        AddChild(performer, new FBModelNull("Unlabeled:RootNode"));
        AddChild(Find("Unlabeled:RootNode"), new FBModelMarker("Unlabeled:0"));
        AddChild(performer, new FBModelNull("Gamma"));
        AddChild(performer, new FBModelNull("Unlab:Node"));

        // Gamma is left out on purpose: a root child that no subject template points to must
        // survive every cleanup. "Unlab" is a shortened "Unlabeled", so IsUnlabeledName is false
        // for it and it counts as an ordinary character.
        const std::pair<const char*, const char*> groups[] = {{"Alpha", "Alpha:RootNode"},
                                                              {"Beta", "Beta:RootNode"},
                                                              {"Unlabeled", "Unlabeled:RootNode"},
                                                              {"Unlab", "Unlab:Node"}};
        for (const auto& [subject, model] : groups) device->GetSubjectTemplate(subject, root)->Model = Find(model);
        // Beta's Hip is the one bone with a segment template. Spine and Head exist as models
        // alone, so the tests can tell whether removal follows the model hierarchy and not just
        // the templates.
        SegmentInfo betaHip;
        betaHip.mSubjectName = "Beta";
        betaHip.mSegmentName = "Hip";
        // A root segment names itself as its parent; mIsRoot tells this apart from a real link.
        betaHip.mParentName = "Beta:Beta_Hip";
        betaHip.mIsRoot = true;
        FBModelTemplate* hipTemplate = device->CreateSegmentTemplate("Beta:Beta_Hip", betaHip);
        // A segment template is registered twice, by key in the map and as a child of its
        // subject's template. Removing a character has to undo both.
        device->mSegmentTemplates["Beta:Beta_Hip"] = hipTemplate;
        device->mSubjectTemplates["Beta"]->Children.Add(hipTemplate);
        hipTemplate->Model = Find("Beta:Beta_Hip");
        device->mModelBound = true;
    }

    void TearDown() override
    {
        // The performer's children are deleted through the device, so this runs before the base
        // TearDown. They go before the performer itself.
        device->DeleteModelChildren(performer);
        performer->FBDelete();
        DeviceTest::TearDown();
    }

    static void AddChild(FBModel* parent, FBModel* child) { parent->Children.Add(child); }
    static FBModel* Find(const std::string& name) { return FBFindModelByLabelName(name.c_str()); }

    // Names of the performer's direct children. As a set, the comparison does not depend on the
    // order of the children, and deeper models are not included.
    std::set<std::string> ChildNames() const
    {
        std::set<std::string> names;
        for (int i = 0; i < performer->Children.GetCount(); ++i)
            names.insert(performer->Children[i]->LongName.Get().str());
        return names;
    }

    FBModel* performer = nullptr;
};

// One subject list and its outcome: the subjects the reader reports, the performer's direct
// children expected afterwards, and the subjects whose template and namespace must be gone.
struct CleanupCase {
    std::vector<std::string> subjectsInUse;
    std::set<std::string> remaining;
    std::vector<std::string> removedSubjects;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CleanupCase. It prints the parameter readably when a case is listed or fails.
void PrintTo(const CleanupCase& c, std::ostream* os)
{
    *os << "in use:";
    for (const std::string& subject : c.subjectsInUse) *os << ' ' << subject;
}

class RemoveUnusedCharactersTest : public CharacterCleanupTest, public ::testing::WithParamInterface<CleanupCase> {};

TEST_P(RemoveUnusedCharactersTest, RemovesExactlyTheUnlistedCharacters)
{
    const CleanupCase& c = GetParam();
    // RemoveUnusedCharacters judges use by this list, so the test sets it directly in place of a
    // stream.
    device->mDataReader->mSubjectNames = c.subjectsInUse;
    const int skeletonsBefore = orhost::LiveObjectCount("FBModelSkeleton");
    // Without this check, the later expectation that the namespace is gone could hold simply
    // because it never existed.
    ASSERT_TRUE(device->mSystem.Scene->NamespaceExist("Beta"));

    device->RemoveUnusedCharacters();

    EXPECT_EQ(ChildNames(), c.remaining);
    for (const std::string& subject : c.removedSubjects) {
        EXPECT_EQ(device->mSubjectTemplates.count(subject), 0u) << subject;
        EXPECT_FALSE(device->mSystem.Scene->NamespaceExist(subject.c_str())) << subject;
    }
    const bool betaRemoved = !c.remaining.count("Beta:RootNode");
    if (betaRemoved) {
        // Neither model has a template of its own, so they can go only as descendants of Beta's
        // null.
        EXPECT_EQ(Find("Beta:Beta_Spine"), nullptr);
        EXPECT_EQ(Find("Beta:Beta_Head"), nullptr);
        EXPECT_EQ(device->mSegmentTemplates.count("Beta:Beta_Hip"), 0u);
        EXPECT_EQ(device->mSegmentTranslationNodes.count("Beta:Beta_Hip"), 0u);
        // Beta accounts for two skeletons, Hip and Spine. The negated count adds one more when
        // Alpha is gone too: with "Alpha" in use the total falls by 2, with an empty list by 3.
        EXPECT_EQ(orhost::LiveObjectCount("FBModelSkeleton"),
                  skeletonsBefore - 2 - !c.remaining.count("Alpha:RootNode"));
    }
    // The unlabeled group is in no subject list of these cases, yet it must stay with its marker.
    EXPECT_NE(Find("Unlabeled:0"), nullptr);
    EXPECT_TRUE(device->mModelBound);

    // A second press finds nothing more to remove.
    device->RemoveUnusedCharacters();
    EXPECT_EQ(ChildNames(), c.remaining);
}

// The first case drops Beta alone. The second also drops "Unlab", which must not be spared for
// resembling "Unlabeled". The third shows that an empty list means no character is in use: all
// three go, while the unlabeled group and Gamma stay.
INSTANTIATE_TEST_SUITE_P(
    SubjectLists, RemoveUnusedCharactersTest,
    ::testing::Values(
        CleanupCase{{"Alpha", "Unlab"}, {"Alpha:RootNode", "Unlabeled:RootNode", "Gamma", "Unlab:Node"}, {"Beta"}},
        CleanupCase{{"Alpha"}, {"Alpha:RootNode", "Unlabeled:RootNode", "Gamma"}, {"Beta", "Unlab"}},
        CleanupCase{{}, {"Unlabeled:RootNode", "Gamma"}, {"Alpha", "Beta", "Unlab"}}));

TEST_F(CharacterCleanupTest, DoesNothingWithoutABinding)
{
    // With an empty list every character would be removed, so unchanged children show that the
    // guard stopped the call. The two conditions are tried one at a time: first not bound but with
    // a root model, then bound but without one.
    device->mDataReader->mSubjectNames.clear();
    const auto before = ChildNames();
    device->mModelBound = false;
    device->RemoveUnusedCharacters();
    EXPECT_EQ(ChildNames(), before);
    device->mModelBound = true;
    device->mRootTemplate->Model = nullptr;
    device->RemoveUnusedCharacters();
    EXPECT_EQ(ChildNames(), before);
    device->mRootTemplate->Model = performer;
}

// A model is deleted at shutdown when it is in mCreatedModels and is also still the root
// template's model. "Other:Rig" meets just the first condition, so it stays with its child.
TEST_F(DeviceTest, ShutdownDeletesOnlyCreatedRootsThatAreStillBindingRoots)
{
    device->DeviceOperation(kOpInit);
    FBModel* bound = new FBModelNull("Studio:Performer");
    bound->Children.Add(new FBModelNull("Alpha:RootNode"));
    bound->Children[0]->Children.Add(new FBModelSkeleton("Alpha:Alpha_Hip"));
    FBModel* unbound = new FBModelNull("Other:Rig");
    unbound->Children.Add(new FBModelNull("Beta:RootNode"));
    device->mRootTemplate->Model = bound;
    device->mCreatedModels = {bound, unbound};
    const int nullsBefore = orhost::LiveObjectCount("FBModelNull");

    device->DeviceOperation(kOpDone);

    EXPECT_EQ(FBFindModelByLabelName("Studio:Performer"), nullptr);
    EXPECT_EQ(FBFindModelByLabelName("Alpha:Alpha_Hip"), nullptr);
    // Four nulls were alive before; Studio:Performer and its child Alpha:RootNode go, Other:Rig
    // and Beta:RootNode stay.
    EXPECT_EQ(orhost::LiveObjectCount("FBModelNull"), nullsBefore - 2);
    EXPECT_FALSE(device->mSystem.Scene->NamespaceExist("Studio"));
    EXPECT_EQ(FBFindModelByLabelName("Other:Rig"), unbound);
    EXPECT_EQ(unbound->Children.GetCount(), 1);
    EXPECT_TRUE(device->mCreatedModels.empty());

    // Shutdown left this rig alone, so the test deletes it, children first, to keep it out of the
    // scene and counts of later tests.
    device->DeleteModelChildren(unbound);
    unbound->FBDelete();
}

TEST_F(DeviceTest, ShutdownLeavesNoTemplateOrNodeAlive)
{
    // Counted before Init, so that the root template is included in what shutdown must give back.
    const int templatesBefore = orhost::LiveObjectCount("FBModelTemplate");
    const int nodesBefore = orhost::LiveObjectCount("FBAnimationNode");
    // A restored scene description: Init builds the whole tree from it.
    TrelmDataReader& reader = *device->mDataReader;
    reader.mSubjectNames = {"Alpha"};
    for (const char* name : {"Hip", "Spine"}) {
        auto segment = std::make_unique<SegmentInfo>();
        segment->mSubjectName = "Alpha";
        segment->mSegmentName = name;
        segment->mParentName = "Alpha:Alpha_Hip";
        segment->mIsRoot = std::string(name) == "Hip";
        reader.mSegments[std::string("Alpha:Alpha_") + name] = std::move(segment);
    }
    auto marker = std::make_unique<MarkerInfo>();
    marker->mSubjectName = "Alpha";
    marker->mMarkerName = "LFHD";
    reader.mMarkers["Alpha:Alpha_LFHD"] = std::move(marker);
    // The flag and the model name are set before Init, which reads the prepared description while
    // it builds the tree.
    device->mRestoredFromScene = true;
    device->mModelName = "Performer";
    device->DeviceOperation(kOpInit);
    ASSERT_NE(device->mRootTemplate, nullptr);
    ASSERT_EQ(device->mSegmentTemplates.size(), 2u);
    // Two segments with a translation and a rotation node each, plus one translation node for the
    // marker: 2 * 2 + 1 = 5.
    ASSERT_EQ(orhost::LiveObjectCount("FBAnimationNode"), nodesBefore + 5);

    device->DeviceOperation(kOpDone);
    EXPECT_EQ(orhost::LiveObjectCount("FBModelTemplate"), templatesBefore);
    EXPECT_EQ(orhost::LiveObjectCount("FBAnimationNode"), nodesBefore);
    EXPECT_TRUE(device->mSubjectTemplates.empty());
    EXPECT_TRUE(device->mMarkerTranslationNodes.empty());
    EXPECT_EQ(device->ModelTemplate.GetCount(), 0);
}

// A restored bone chain far deeper than the stream's per-subject limit (as a scene opens
// it) binds as a short one does: one skeleton per bone, each under the bone before; a second
// binding makes nothing; Shutdown deletes it all. Names sort unlike depth ("Bone10" before
// "Bone2"), so bones are met both above and below those already linked.
TEST_F(DeviceTest, DeepRestoredChainBindsEveryBoneUnderThePreviousOne)
{
    constexpr int kBones = 3000;
    const int skeletonsBefore = orhost::LiveObjectCount("FBModelSkeleton");
    const int templatesBefore = orhost::LiveObjectCount("FBModelTemplate");
    TrelmDataReader& reader = *device->mDataReader;
    reader.mSubjectNames = {"Bones"};
    for (int i = 0; i < kBones; ++i) {
        auto segment = std::make_unique<SegmentInfo>();
        segment->mSubjectName = "Bones";
        segment->mSegmentName = "Bone" + std::to_string(i);
        segment->mIsRoot = i == 0;
        // Bone 0 names itself as parent and is marked as root; every later bone names the one
        // before, so Bone2 has the parent "Bones:Bones_Bone1".
        segment->mParentName = "Bones:Bones_Bone" + std::to_string(i == 0 ? 0 : i - 1);
        reader.mSegments["Bones:Bones_Bone" + std::to_string(i)] = std::move(segment);
    }
    device->mRestoredFromScene = true;
    device->mModelName = "Stage";
    ASSERT_TRUE(device->DeviceOperation(kOpInit));
    ASSERT_NE(device->mRootTemplate, nullptr);
    auto* stage = new FBModelNull("Stage");
    // Does by hand what a host does on binding: puts the model on the template first, then
    // notifies the device.
    const auto bind = [&] {
        device->mRootTemplate->Model = stage;
        device->ModelTemplateBindNotify(stage, device->mRootTemplateIndex, device->mRootTemplate);
    };
    bind();
    ASSERT_EQ(stage->Children.GetCount(), 1);
    FBModel* at = stage->Children[0];
    EXPECT_EQ(at->LongName.Get().str(), "Bones:RootNode");
    for (int i = 0; i < kBones; ++i) {
        // Asserted before the child is read, so a broken chain ends the test instead of indexing
        // an empty list. For bone 0 the message says "below bone -1", which is the subject's null.
        ASSERT_EQ(at->Children.GetCount(), 1) << "below bone " << i - 1;
        at = at->Children[0];
        ASSERT_EQ(at->LongName.Get().str(), "Bones:Bones_Bone" + std::to_string(i));
        ASSERT_TRUE(at->Is(FBModelSkeleton::TypeInfo));
    }
    EXPECT_EQ(at->Children.GetCount(), 0);
    EXPECT_EQ(orhost::LiveObjectCount("FBModelSkeleton"), skeletonsBefore + kBones);

    bind();
    EXPECT_EQ(orhost::LiveObjectCount("FBModelSkeleton"), skeletonsBefore + kBones)
        << "the second binding found every bone";
    // The subject's null was found again as well; a second one would show up here.
    EXPECT_EQ(stage->Children.GetCount(), 1);

    device->DeviceOperation(kOpDone);
    EXPECT_EQ(orhost::LiveObjectCount("FBModelSkeleton"), skeletonsBefore);
    EXPECT_EQ(orhost::LiveObjectCount("FBModelTemplate"), templatesBefore);
}

// Alpha and Beta bound under "Stage", the user's own null "Beta:Prop" beside them in Beta's
// namespace; the server drops Beta and the user binds again, then presses the button. Beta's
// character goes, models and templates; the prop is the user's and stays.
class CharacterCleanupLiveTest : public LiveDeviceTest {};

TEST_F(CharacterCleanupLiveTest, RemovesTheCharacterButNotTheUsersModelInItsNamespace)
{
    engine->SetSubjects({Alpha(), {"Beta", {{"Hip", -1}, {"Spine", 0}}, {"Head"}}});
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    rootModel = host->NewModel(orhost::ModelKind::Null, "Stage");
    ASSERT_TRUE(BindRoot());
    ASSERT_NE(FBFindModelByLabelName("Beta:Beta_Spine"), nullptr);
    FBModel* prop = host->NewModel(orhost::ModelKind::Null, "Beta:Prop", rootModel);
    const int skeletons = orhost::LiveObjectCount("FBModelSkeleton");
    const int markers = orhost::LiveObjectCount("FBModelMarker");

    ASSERT_TRUE(engine->RemoveSubject("Beta"));
    // The cleanup works from the reader's subject list, so the user's new binding, which refreshes
    // the catalogue, comes between the server dropping Beta and the button.
    ASSERT_TRUE(BindRoot());
    device->RemoveUnusedCharacters();

    // The prop is looked for by pointer, so the check does not depend on the name it carries after
    // the cleanup.
    const std::vector<FBModel*> models = host->Models();
    EXPECT_NE(std::find(models.begin(), models.end(), prop), models.end()) << "the user's model is kept";
    EXPECT_EQ(prop->Parent.Get(), rootModel);
    EXPECT_EQ(orhost::LiveObjectCount("FBModelSkeleton"), skeletons - 2) << "Beta's Hip and Spine";
    EXPECT_EQ(orhost::LiveObjectCount("FBModelMarker"), markers - 1) << "Beta's Head";
    EXPECT_EQ(device->mSubjectTemplates.count("Beta"), 0u);
    EXPECT_EQ(device->mSegmentTemplates.count("Beta:Beta_Hip"), 0u);
    // A model that lost its namespace but was not deleted would carry the bare name, which a
    // lookup of "Beta:Beta_Hip" would miss. So every model left in the scene is compared with the
    // bare names.
    for (FBModel* model : models) {
        const std::string name = model->LongName.Get().str();
        EXPECT_TRUE(name != "RootNode" && name != "Beta_Hip" && name != "Beta_Spine") << name << " left behind";
    }
    ASSERT_NE(FBFindModelByLabelName("Alpha:Alpha_Spine"), nullptr);
    EXPECT_EQ(device->mSubjectTemplates.count("Alpha"), 1u);
}

}  // namespace
