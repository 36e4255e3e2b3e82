// Binding scene models to the template tree: the models made, those found again, numbered
// names, the show settings and the notifications the device ignores.
#include "live_device_fixture.h"

#include "orhost/host_side.h"
#include <sstream>

using namespace ORSDK2019;

namespace {

// One line per model below (not including) the given one, indented by depth: class, name,
// show flag, and for markers colour and shading.
void Dump(const FBModel* model, int depth, std::ostringstream& out)
{
    for (int i = 0; i < model->Children.GetCount(); ++i) {
        const FBModel* child = model->Children[i];
        out << std::string(depth * 2, ' ') << child->ClassName() << " " << child->LongName.Get().str()
            << (child->Show.Get() ? " shown" : " hidden");
        if (child->Is(FBModelMarker::TypeInfo)) {
            const FBColor color = static_cast<const FBModelMarker*>(child)->Color.Get();
            out << " (" << color[0] << "," << color[1] << "," << color[2] << ") shading " << child->ShadingMode.Get();
        }
        out << "\n";
        Dump(child, depth + 1, out);
    }
}

std::string Dump(const FBModel* root)
{
    std::ostringstream out;
    Dump(root, 0, out);
    return out.str();
}

const char* const kBoundScene =
    "FBModelNull Alpha:RootNode shown\n"
    "  FBModelMarker Alpha:Alpha_LFHD shown (0.3,0.9,1) shading 1\n"
    "  FBModelMarker Alpha:Alpha_RFHD shown (0.3,0.9,1) shading 1\n"
    "  FBModelSkeleton Alpha:Alpha_Hip shown\n"
    "    FBModelSkeleton Alpha:Alpha_Spine shown\n"
    "FBModelNull Unlabeled:RootNode shown\n"
    "  FBModelMarker Unlabeled:0 shown (0.3,0.9,1) shading 1\n"
    "  FBModelMarker Unlabeled:1 shown (0.3,0.9,1) shading 1\n";

}  // namespace

class DeviceBindingTest : public LiveDeviceTest {};

TEST_F(DeviceBindingTest, FirstBindingMakesTheSceneAndASecondFindsIt)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({.unlabeled = true, .unlabeledCount = 2}));
    EXPECT_EQ(device->Status.Get().str(), "Please perform model binding");
    ASSERT_TRUE(BindRoot());

    EXPECT_EQ(Dump(rootModel), kBoundScene);
    EXPECT_EQ(device->Status.Get().str(), "Model bound, good to go.");
    EXPECT_TRUE(device->mModelBound);
    EXPECT_TRUE(device->Online);
    ASSERT_EQ(device->mCreatedModels.size(), 1u);
    EXPECT_EQ(device->mCreatedModels[0], rootModel);
    for (const auto& [key, modelTemplate] : device->mMarkerTemplates)
        EXPECT_EQ(NameOf(modelTemplate->Model.Get()), key) << "marker models carry their key";
    FBModel* alphaNull = device->mSubjectTemplates["Alpha"]->Model.Get();
    FBModel* spine = device->mSegmentTemplates["Alpha:Alpha_Spine"]->Model.Get();

    ASSERT_TRUE(BindRoot());
    EXPECT_EQ(Dump(rootModel), kBoundScene);
    EXPECT_EQ(device->mSubjectTemplates["Alpha"]->Model.Get(), alphaNull);
    EXPECT_EQ(device->mSegmentTemplates["Alpha:Alpha_Spine"]->Model.Get(), spine);
    EXPECT_EQ(device->mCreatedModels.size(), 1u);
}

TEST_F(DeviceBindingTest, StripSettingShortensModelNames)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({.strip = true}));
    ASSERT_TRUE(BindRoot());
    EXPECT_EQ(Dump(rootModel),
              "FBModelNull Alpha:RootNode shown\n"
              "  FBModelMarker Alpha:LFHD shown (0.3,0.9,1) shading 1\n"
              "  FBModelMarker Alpha:RFHD shown (0.3,0.9,1) shading 1\n"
              "  FBModelSkeleton Alpha:Hip shown\n"
              "    FBModelSkeleton Alpha:Spine shown\n");
}

TEST_F(DeviceBindingTest, TakenSubjectNameGetsTheNextNumber)
{
    host->NewModel(orhost::ModelKind::Null, "Alpha:RootNode");
    host->NewModel(orhost::ModelKind::Null, "Alpha 1:RootNode");
    ASSERT_NO_FATAL_FAILURE(StartDevice({.bones = false}));
    ASSERT_TRUE(BindRoot());
    EXPECT_EQ(Dump(rootModel),
              "FBModelNull Alpha 2:RootNode shown\n"
              "  FBModelMarker Alpha 2:Alpha_LFHD shown (0.3,0.9,1) shading 1\n"
              "  FBModelMarker Alpha 2:Alpha_RFHD shown (0.3,0.9,1) shading 1\n"
              "  FBModelSkeleton Alpha 2:Alpha_Hip hidden\n"
              "    FBModelSkeleton Alpha 2:Alpha_Spine hidden\n");
}

// A later binding rebinds a subject whose template has a model to the first child of the
// root model that is named as its null or whose namespace is a numbered one of the
// subject's ("Alpha 1", "Alpha 2 Take"); without such a child the model stays.
TEST_F(DeviceBindingTest, BoundSubjectTakesTheFirstRootChildOfItsName)
{
    struct Case {
        std::vector<std::string> children;  // the root model's children, in order
        int bound;                          // the child Alpha is bound to, -1: it keeps its model
    };
    const Case cases[] = {
        {{"Other:RootNode", "Alpha 1:RootNode", "Alpha:RootNode"}, 1},
        {{"Alpha:RootNode", "Alpha 1:RootNode"}, 0},
        {{"Beta:RootNode", "Alpha:RootNode", "Alpha:RootNode"}, 1},
        {{"Alph 1:RootNode", "Alpha 2 Take:RootNode"}, 1},
        {{"AlphaBeta:RootNode", "Alpha:Extra", "Alpha1:RootNode", " Alpha 1:RootNode"}, -1},
        {{"Alpha 7"}, 0},  // without a ':' the whole name is the namespace
    };
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    FBModelTemplate* alpha = device->mSubjectTemplates["Alpha"];
    for (const Case& test : cases) {
        rootModel->Children.RemoveAll();
        std::vector<FBModel*> children;
        for (const std::string& name : test.children) {
            children.push_back(host->NewModel(orhost::ModelKind::Null, name));
            rootModel->Children.Add(children.back());
        }
        FBModel* before = alpha->Model.Get();
        ASSERT_TRUE(BindRoot());
        EXPECT_EQ(alpha->Model.Get(), test.bound < 0 ? before : children[std::size_t(test.bound)])
            << test.children.front() << "...: bound to " << NameOf(alpha->Model.Get());
    }
}

TEST_F(DeviceBindingTest, ShowFlagsFollowTheStreamSettings)
{
    engine->SetSubjects({Alpha(), {"UnlabeledArm", {}, {"Elbow"}}});
    ASSERT_NO_FATAL_FAILURE(StartDevice({.markers = true, .bones = false, .unlabeled = true, .unlabeledCount = 1}));
    ASSERT_TRUE(BindRoot());
    auto shown = [&](const char* key) {
        auto found = device->mMarkerTemplates.find(key);
        FBModelTemplate* modelTemplate = found != device->mMarkerTemplates.end() ? found->second
                                                                                 : device->mSegmentTemplates[key];
        return modelTemplate->Model.Get()->Show.Get();
    };
    EXPECT_FALSE(shown("Alpha:Alpha_Hip"));
    EXPECT_TRUE(shown("Alpha:Alpha_LFHD"));
    EXPECT_TRUE(shown("Unlabeled:0"));

    device->SetStreamBones(true);
    EXPECT_TRUE(shown("Alpha:Alpha_Hip"));
    EXPECT_TRUE(shown("Alpha:Alpha_Spine"));

    device->SetStreamMarkers(false);
    EXPECT_FALSE(shown("Alpha:Alpha_LFHD"));
    EXPECT_TRUE(shown("Unlabeled:0"));
    EXPECT_TRUE(shown("UnlabeledArm:UnlabeledArm_Elbow")) << "its name begins with Unlabeled";

    device->SetStreamUnlabeledMarkers(false);
    EXPECT_FALSE(shown("Unlabeled:0"));
    EXPECT_FALSE(shown("UnlabeledArm:UnlabeledArm_Elbow"));
}

TEST_F(DeviceBindingTest, DeletedModelsAreMadeAgainInTheirPlace)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    device->mMarkerTemplates["Alpha:Alpha_RFHD"]->Model.Get()->FBDelete();
    device->mSegmentTemplates["Alpha:Alpha_Spine"]->Model.Get()->FBDelete();
    const std::string before =
        "FBModelNull Alpha:RootNode shown\n"
        "  FBModelMarker Alpha:Alpha_LFHD shown (0.3,0.9,1) shading 1\n"
        "  FBModelSkeleton Alpha:Alpha_Hip shown\n";
    ASSERT_EQ(Dump(rootModel), before);

    ASSERT_TRUE(BindRoot());
    EXPECT_EQ(Dump(rootModel),
              "FBModelNull Alpha:RootNode shown\n"
              "  FBModelMarker Alpha:Alpha_LFHD shown (0.3,0.9,1) shading 1\n"
              "  FBModelSkeleton Alpha:Alpha_Hip shown\n"
              "    FBModelSkeleton Alpha:Alpha_Spine shown\n"
              "  FBModelMarker Alpha:Alpha_RFHD shown (0.3,0.9,1) shading 1\n");
}

// A binding finds a slot's marker among many other children of the group's null, the first
// of two of the same name, takes no null of that name, and makes only the missing ones.
TEST_F(DeviceBindingTest, MarkersAreFoundAmongManyChildrenFirstOfAName)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({.unlabeled = true, .unlabeledCount = 3}));
    ASSERT_TRUE(BindRoot());
    FBModel* group = device->mSubjectTemplates["Unlabeled"]->Model.Get();
    FBModel* first = device->mMarkerTemplates["Unlabeled:0"]->Model.Get();
    device->mMarkerTemplates["Unlabeled:1"]->Model.Get()->FBDelete();
    device->mMarkerTemplates["Unlabeled:2"]->Model.Get()->FBDelete();
    host->NewModel(orhost::ModelKind::Null, "Unlabeled:1", group);
    FBModel* again = host->NewModel(orhost::ModelKind::Marker, "Unlabeled:0", group);
    for (int i = 0; i < 100; ++i)
        host->NewModel(orhost::ModelKind::Marker, "Unlabeled:Other" + std::to_string(i), group);
    const int children = group->Children.GetCount();

    ASSERT_TRUE(BindRoot());
    EXPECT_EQ(device->mMarkerTemplates["Unlabeled:0"]->Model.Get(), first) << "the first of the two";
    EXPECT_NE(device->mMarkerTemplates["Unlabeled:0"]->Model.Get(), again);
    FBModel* slot1 = device->mMarkerTemplates["Unlabeled:1"]->Model.Get();
    EXPECT_TRUE(slot1->Is(FBModelMarker::TypeInfo)) << "a null of the name is no marker";
    EXPECT_EQ(slot1->Parent.Get(), group);
    EXPECT_EQ(NameOf(device->mMarkerTemplates["Unlabeled:2"]->Model.Get()), "Unlabeled:2");
    EXPECT_EQ(group->Children.GetCount(), children + 2) << "only the deleted markers are made again";
}

TEST_F(DeviceBindingTest, IgnoresNotificationsWhileBusy)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    const FBObjectStatus busyFlags[] = {kFBStatusCreating, kFBStatusMerging, kFBStatusDestroying};
    for (FBObjectStatus flag : busyFlags) {
        orhost::HostSide::SetObjectStatus(*device, flag, true);
        EXPECT_TRUE(BindRoot());
        orhost::HostSide::SetObjectStatus(*device, flag, false);
        EXPECT_EQ(device->Status.Get().str(), "Please perform model binding") << flag;
        EXPECT_FALSE(device->mModelBound) << flag;
        EXPECT_EQ(device->mSubjectTemplates.size(), 0u) << flag;
        EXPECT_EQ(rootModel->Children.GetCount(), 0) << flag;
    }
}

// The host offers every template of the tree for binding, and passes -1 for one that is not
// in the device's own list. Binding a subject template is the user's business: the device
// keeps its root, and shutdown takes the tree apart once (no template deleted twice) and
// leaves the user's model in the scene.
TEST_F(DeviceBindingTest, BindingATemplateBelowTheRootKeepsTheDevicesRoot)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    FBModelTemplate* root = device->mRootTemplate;
    FBModelTemplate* alpha = device->mSubjectTemplates["Alpha"];
    ASSERT_EQ(host->FindTemplate(device, "RootNode"), alpha);
    const std::size_t segments = device->mSegmentTemplates.size();

    FBModel* own = host->NewModel(orhost::ModelKind::Null, "Users:Null");
    ASSERT_TRUE(host->Bind(device, alpha, own));
    EXPECT_EQ(device->mRootTemplate, root);
    EXPECT_EQ(device->mRootTemplateIndex, 0);
    EXPECT_EQ(device->mSegmentTemplates.size(), segments);
    EXPECT_EQ(alpha->Model.Get(), own) << "the host's binding stands";

    // The next binding of the root finds Alpha's null again.
    ASSERT_TRUE(BindRoot());
    EXPECT_EQ(NameOf(alpha->Model.Get()), "Alpha:RootNode");
    ASSERT_TRUE(host->Unbind(device, alpha));
    EXPECT_TRUE(device->mModelBound) << "taking a model off a subject template keeps the root's binding";

    ASSERT_TRUE(host->DeviceOperation(device, kOpDone));
    EXPECT_EQ(device->mRootTemplate, nullptr);
    EXPECT_EQ(device->ModelTemplate.GetCount(), 0);
    EXPECT_EQ(FBFindModelByLabelName("Alpha:Alpha_Hip"), nullptr);
    EXPECT_EQ(FBFindModelByLabelName("Users:Null"), own);
}
