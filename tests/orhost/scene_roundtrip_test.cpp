// Saving and opening scenes with the probe plug-in: phases, device fields, models, takes,
// and files that are refused.
#include "host_probe_fixture.h"

#include "orhost/host_side.h"
#include "orhost/host_system.h"
#include "orhost/scene_file.h"

#include <test_support/scratch_dir.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>

using namespace ORSDK2019;
using orhost::ms;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds on the probe host fixture and adds a scratch directory for scene files and one standard
// scene. The tests save a scene, clear or alter it, open it again, and compare both the host's
// objects and the probe's log, which shows the phases and fields the plug-in was given. MakeScene
// must run before mDevice is used.
class SceneRoundTripTest : public ProbeHostTest {
protected:
    std::string Path(const std::string& name) const { return (mScratch / name).string(); }

    test_support::ScratchDir mScratch{"scene-roundtrip"};

    // A scene with a device bound to a small hierarchy and a recorded take.
    void MakeScene()
    {
        mDevice = mHost->AddDevice("Probe Device", "Boxes/Devices", "Probe 1").ValueOr(nullptr);
        // Leaves only MakeScene on failure; the calling test goes on with mDevice null.
        ASSERT_NE(mDevice, nullptr);
        FBModel* root = mHost->NewModel(orhost::ModelKind::Null, "Performer");
        auto* marker = static_cast<FBModelMarker*>(mHost->NewModel(orhost::ModelKind::Marker, "Performer:Head", root));
        // Colour and visibility are set to chosen values here so that the opened scene can be
        // checked for them.
        marker->Color = FBColor(0.3, 0.9, 1.0);
        marker->Show = false;
        FBModel* bone = mHost->NewModel(orhost::ModelKind::Skeleton, "Performer:Bone", root);
        mHost->Bind(mDevice, mHost->RootTemplate(mDevice), root);
        // The child template gets its model directly, after the root is bound. On opening, this
        // link has to come back from the file, not from a call to Bind.
        mHost->FindTemplate(mDevice, "Bone")->Model = bone;
        // Recording starts at 200 ms and takes three steps of 10 ms, which gives keys at 210, 220
        // and 230 ms and a take that spans 200 to 230 ms.
        mHost->SetLocalTime(ms(200));
        mHost->StartRecording();
        for (int step = 0; step < 3; ++step) mHost->Step(ms(10));
        mHost->StopRecording();
        mDevice->Online = true;
    }

    FBDevice* mDevice = nullptr;
};

TEST_F(SceneRoundTripTest, OpenRestoresModelsDeviceFieldsBindingsAndTake)
{
    MakeScene();
    const std::string path = Path("roundtrip.json");
    ClearLog();
    ASSERT_TRUE(mHost->SaveScene(path).ok);
    // Every phase, the device's own fields in the one with flag 2, while "storing" is set.
    EXPECT_THAT(Lines("store"),
                ElementsAre("store 4 storing 1", "store 1 storing 1", "store 2 storing 1", "store 8 storing 1"));

    // The scene is emptied before the log is cleared, so the lines checked below come from opening
    // the file alone.
    mHost->NewScene();
    ClearLog();
    orhost::Result opened = mHost->OpenScene(path);
    ASSERT_TRUE(opened.ok) << opened.message;
    EXPECT_THAT(Lines("retrieve"), ElementsAre("retrieve 4 retrieving 1", "retrieve 1 retrieving 1",
                                               "retrieve 2 retrieving 1 hello 1.500000 7", "retrieve 8 retrieving 1"));

    FBModel* root = FBFindModelByLabelName("Performer");
    ASSERT_NE(root, nullptr);
    // The order of children is part of what is saved: the marker was made first and must be child
    // 0, the bone child 1.
    ASSERT_EQ(root->Children.GetCount(), 2);
    auto* marker = dynamic_cast<FBModelMarker*>(root->Children[0]);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->LongName.Get().str(), "Performer:Head");
    EXPECT_EQ(marker->Color.Get(), FBColor(0.3, 0.9, 1.0));
    EXPECT_FALSE(marker->Show);
    FBModel* bone = root->Children[1];
    EXPECT_NE(dynamic_cast<FBModelSkeleton*>(bone), nullptr);
    // Where the last evaluation (local time 230 ms) left it.
    EXPECT_EQ(bone->Translation.Get(), FBVector3d(ms(230).GetSecondDouble(), 2, 3));

    ASSERT_EQ(mHost->Devices().size(), 1u);
    FBDevice* device = mHost->Devices().front();
    EXPECT_EQ(device->LongName.Get().str(), "Probe 1");
    EXPECT_EQ(device->mUniqueClassName.str(), "ProbeDevice");
    // Init, then the user's binding: the template below the root gets its model back first.
    EXPECT_EQ(mHost->RootTemplate(device)->Model.Get(), root);
    EXPECT_EQ(mHost->FindTemplate(device, "Bone")->Model.Get(), bone);
    // A single line, though two templates have models: only the root's binding is notified. The
    // status flag is 0, so the notice came after the device was created.
    EXPECT_THAT(Lines("bind"), ElementsAre("bind 0 ProbeRoot Performer creating 0"));

    FBTake* take = mHost->CurrentTake();
    EXPECT_EQ(take->LongName.Get().str(), "Take 001");
    EXPECT_EQ(take->LocalTimeSpan.Get(), FBTimeSpan(ms(200), ms(230)));
    std::vector<FBTakeCurve> curves = orhost::HostSide::GetCurves(*take);
    ASSERT_EQ(curves.size(), 2u);
    // Found by name, so the test does not depend on the order in which the curves come back.
    auto translation = std::find_if(curves.begin(), curves.end(),
                                    [](const FBTakeCurve& c) { return c.sourceName == "Bone_Translation"; });
    ASSERT_NE(translation, curves.end());
    std::vector<FBAnimationKey> keys = orhost::HostSide::GetKeys(*translation->curve);
    ASSERT_EQ(keys.size(), 3u);
    // The clock moves on before the input is read, so the first key lies at 210 ms and not at the
    // start of the take.
    EXPECT_EQ(keys[0].mTime, ms(210));
    EXPECT_EQ(keys[2].mTime, ms(230));
    // Input runs before evaluation in a cycle: a key holds what the previous one wrote.
    EXPECT_EQ(keys[2].mValue[0], ms(220).GetSecondDouble());
    EXPECT_EQ(keys[2].mValue[1], 2.0);
}

TEST_F(SceneRoundTripTest, RefusedFilesLeaveTheOpenSceneAsItWas)
{
    MakeScene();
    const std::string valid = Path("valid.json");
    ASSERT_TRUE(mHost->SaveScene(valid).ok);

    std::string text;
    {
        std::ifstream in(valid);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto write = [&](const std::string& name, const std::string& content) {
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path is handed out.
        std::ofstream(Path(name)) << content;
        return Path(name);
    };
    std::string unknownDevice = text, unknownModel = text;
    // The 13 is the length of the class name with both quotes, and 17 below is the same for the
    // model class. If the text were not found, replace would throw and the test would fail instead
    // of using an unchanged file.
    unknownDevice.replace(unknownDevice.find("\"ProbeDevice\""), 13, "\"NoSuchDevice\"");
    unknownModel.replace(unknownModel.find("\"FBModelSkeleton\""), 17, "\"FBCamera\"");
    // The cases fail at different depths: no file, JSON cut off halfway, valid JSON that is no
    // scene, and scenes with one unknown class. For the last two the message must name the exact
    // place; the bone is the second child of the first model, hence models[0].children[1].
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {Path("missing.json"), "Cannot open scene " + Path("missing.json")},
        {write("truncated.json", text.substr(0, text.size() / 2)), "byte "},
        {write("not_a_scene.json", "[1, 2, 3]"), "Cannot open scene"},
        {write("unknown_device.json", unknownDevice),
         "devices[0].className: no loaded plug-in registers the device class \"NoSuchDevice\""},
        {write("unknown_model.json", unknownModel), "models[0].children[1].className: \"FBCamera\""},
    };
    // These are pointers, so the comparisons in the loop demand the very same objects, not a scene
    // rebuilt to look alike.
    const std::vector<FBModel*> models = mHost->Models();
    const std::vector<FBDevice*> devices = mHost->Devices();
    for (const Case& c : cases) {
        orhost::Result opened = mHost->OpenScene(c.path);
        EXPECT_FALSE(opened.ok) << c.path;
        EXPECT_THAT(opened.message, HasSubstr(c.message)) << c.path;
        EXPECT_EQ(mHost->Models(), models);
        EXPECT_EQ(mHost->Devices(), devices);
    }
}

TEST_F(SceneRoundTripTest, OpenCanPointDevicesAtAnotherServer)
{
    ASSERT_TRUE(mHost->AddDevice("Probe Device"));
    const std::string path = Path("server.json");
    ASSERT_TRUE(mHost->SaveScene(path).ok);
    orhost::Expected<orhost::SceneDocument> loaded = orhost::LoadSceneFile(path);
    ASSERT_TRUE(loaded);
    // The probe never saves this field itself, so it is added to the loaded document and the file
    // is written again.
    loaded->devices[0].fields.push_back({"NetworkAddress", {std::string("old-host")}});
    ASSERT_TRUE(orhost::SaveSceneFile(path, *loaded));

    ClearLog();
    ASSERT_TRUE(mHost->OpenScene(path).ok);
    EXPECT_THAT(Lines("retrieve 2"), ElementsAre("retrieve 2 retrieving 1 hello 1.500000 7 address old-host"));

    orhost::OpenOptions options;
    // The file still holds the old host name. The value given with the options must win over it,
    // and the probe must see just the one address.
    options.deviceFields["NetworkAddress"] = "127.0.0.1";
    ClearLog();
    ASSERT_TRUE(mHost->OpenScene(path, options).ok);
    EXPECT_THAT(Lines("retrieve 2"), ElementsAre("retrieve 2 retrieving 1 hello 1.500000 7 address 127.0.0.1"));
}

// Chains of models far deeper than a subject of the stream (at most 512 segments) save and
// open whole: the file nests them, and neither side recurses.
TEST_F(SceneRoundTripTest, DeepChainsOfModelsSaveAndOpen)
{
    // The first depth lies within the 512 segments of a stream subject, the second far beyond it,
    // where recursion per level could exhaust the stack.
    for (int depth : {500, 9'090}) {
        mHost->NewScene();
        FBModel* top = mHost->NewModel(orhost::ModelKind::Null, "Bones");
        // Made from the leaf up, so that no parent has ancestors yet while it gains a child.
        std::vector<FBModel*> chain;
        for (int level = 0; level < depth; ++level)
            chain.push_back(mHost->NewModel(orhost::ModelKind::Skeleton, "Bone" + std::to_string(level)));
        // Links from the far end: for a depth of 500, chain[498] first gains chain[499], and
        // chain[0] gains chain[1] last.
        for (int level = depth - 1; level > 0; --level) chain[level - 1]->Children.Add(chain[level]);
        top->Children.Add(chain[0]);
        const std::string path = Path("chain" + std::to_string(depth) + ".json");
        const orhost::Result saved = mHost->SaveScene(path);
        ASSERT_TRUE(saved.ok) << depth << ": " << saved.message;

        mHost->NewScene();
        const orhost::Result opened = mHost->OpenScene(path);
        ASSERT_TRUE(opened.ok) << depth << ": " << opened.message;
        FBModel* at = FBFindModelByLabelName("Bones");
        ASSERT_NE(at, nullptr);
        int level = 0;
        // Follows the chain in a loop and stops at the first model that does not have exactly one
        // child, be it the leaf or a wrong branch.
        while (at->Children.GetCount() == 1) {
            at = at->Children[0];
            ASSERT_EQ(at->LongName.Get().str(), "Bone" + std::to_string(level)) << depth;
            ++level;
        }
        // The name check inside the loop cannot notice a chain that ends early; this count does.
        EXPECT_EQ(level, depth);
        // The extra model is the "Bones" root above the chain. The total also rules out strays
        // that the walk would not meet.
        EXPECT_EQ(mHost->Models().size(), static_cast<std::size_t>(depth) + 1);
    }
}
