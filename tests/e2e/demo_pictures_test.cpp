// The stage and curves pictures: what the stage picture takes from the scene models, and
// the refusals that keep an empty or unwritable picture from passing for a drawn one.
#include "demo_png.h"

#include "orhost/host.h"
#include "orhost_render/curves_picture.h"
#include "orhost_render/panel_picture.h"
#include "orhost_render/stage_picture.h"

#include <test_support/scratch_dir.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

using ::testing::HasSubstr;

namespace {

using namespace ORSDK2019;
namespace fs = std::filesystem;

// The font caches cairo keeps between pictures go before the leak check at exit.
class PictureCaches : public ::testing::Environment {
public:
    void TearDown() override { orhost::render::ReleasePictureCaches(); }
};
// gtest takes ownership of the environment and deletes it, so nothing here does. The initialiser
// runs during static initialisation, which registers it ahead of RUN_ALL_TESTS.
const auto* const kPictureCaches = ::testing::AddGlobalTestEnvironment(new PictureCaches);

// The tolerance absorbs rounding in the summed translations. EXPECT rather than ASSERT lets y and
// z still report when x is wrong.
void ExpectPoint(const FBVector3d& point, double x, double y, double z)
{
    EXPECT_NEAR(point[0], x, 1e-9);
    EXPECT_NEAR(point[1], y, 1e-9);
    EXPECT_NEAR(point[2], z, 1e-9);
}

// A bound root as the device leaves it: subject nulls, skeleton chains, markers, and the
// unlabeled group with its slots.
class StagePictureTest : public ::testing::Test {
protected:
    // Translations are relative to the parent, so the global places the test expects are sums down
    // the chain: hips (200, 100, 0), spine (200, 110, 0), LFHD marker (205, 110, 0). Both groups
    // hang from mRoot, the one model handed to CollectStage.
    void SetUp() override
    {
        mRoot = mHost.NewModel(orhost::ModelKind::Null, "Performers");
        FBModel* subject = mHost.NewModel(orhost::ModelKind::Null, "Alpha:RootNode", mRoot);
        subject->Translation = FBVector3d(200, 0, 0);
        FBModel* hips = mHost.NewModel(orhost::ModelKind::Skeleton, "Alpha:Alpha_Hips", subject);
        hips->Translation = FBVector3d(0, 100, 0);
        FBModel* spine = mHost.NewModel(orhost::ModelKind::Skeleton, "Alpha:Alpha_Spine", hips);
        spine->Translation = FBVector3d(0, 10, 0);
        mHost.NewModel(orhost::ModelKind::Marker, "Alpha:Alpha_LFHD", spine)->Translation = FBVector3d(5, 0, 0);
        FBModel* group = mHost.NewModel(orhost::ModelKind::Null, "Unlabeled:RootNode", mRoot);
        mHost.NewModel(orhost::ModelKind::Marker, "Unlabeled:0", group)->Translation = FBVector3d(-300, 50, 40);
    }

    orhost::Host mHost;
    FBModel* mRoot = nullptr;
};

TEST_F(StagePictureTest, TakesBonesFromParentToChildInGlobalPlacement)
{
    const test_support::ScratchDir scratch("stage-picture");
    const orhost::render::StageSnapshot stage = orhost::render::CollectStage(*mRoot);
    // Asserted, not just expected, because the lines below index subjects, in the order SetUp made
    // them.
    ASSERT_EQ(stage.subjects.size(), 2u);
    const orhost::render::StageSubject& alpha = stage.subjects[0];
    EXPECT_EQ(alpha.name, "Alpha");
    // The hips have no skeleton parent: one bone, hips to spine, in world centimetres.
    ASSERT_EQ(alpha.bones.size(), 1u);
    ExpectPoint(alpha.bones[0].from, 200, 100, 0);
    ExpectPoint(alpha.bones[0].to, 200, 110, 0);
    ASSERT_EQ(alpha.markers.size(), 1u);
    ExpectPoint(alpha.markers[0], 205, 110, 0);
    const orhost::render::StageSubject& unlabeled = stage.subjects[1];
    EXPECT_EQ(unlabeled.name, "Unlabeled");
    EXPECT_TRUE(unlabeled.bones.empty());
    ASSERT_EQ(unlabeled.markers.size(), 1u);
    ExpectPoint(unlabeled.markers[0], -300, 50, 40);

    const fs::path png = scratch / "stage_picture_test.png";
    const orhost::Result written = orhost::render::WriteStagePng(stage, png.string());
    ASSERT_TRUE(written) << written.message;
    const e2e::PngFacts facts = e2e::ReadPng(png);
    EXPECT_TRUE(facts.valid);
    // No options were passed to WriteStagePng, so the width must be the default one.
    EXPECT_EQ(facts.width, orhost::render::StagePictureOptions{}.width);
    // A blank page is a valid PNG too; coloured pixels show that bones or markers were drawn on
    // it.
    EXPECT_GT(facts.colouredPixels, 20);
}

// Only the width is cut to 10; the other options keep their defaults, so the "too small" refusal
// comes from the width alone.
orhost::render::StagePictureOptions SmallStage()
{
    orhost::render::StagePictureOptions options;
    options.width = 10;
    return options;
}

TEST(PictureRefusalTest, EmptyOrUnwritablePicturesFailWithTheReason)
{
    const test_support::ScratchDir scratch("picture-refusals");
    const orhost::render::StageSnapshot noStage;
    // One marker and no bones: the extent of this scene is zero in each direction, yet the "lone
    // marker" case expects a picture.
    const orhost::render::StageSnapshot oneMarker{{{"Unlabeled", {}, {FBVector3d(1, 2, 3)}}}};
    // A plot whose curve has no keys must be told apart from having no plot at all: "no key"
    // against "no curve".
    orhost::render::CurvesPicture noKeys{{{"Hips", "cm", {{"X", {}}}}}, {}};
    orhost::render::CurvesPicture oneCurve{{{"Hips", "cm", {{"X", {{0.0, 1.0}, {0.5, 2.0}}}}}}, {}};
    // Kept in a named string because cases stores its c_str(); a temporary would leave those
    // pointers dangling by the time the loop reads them.
    const std::string unwritable = "/nonexistent/folder/picture.png";

    struct Case {
        const char* what;
        orhost::Result result;
        const char* message;  // null: must succeed
    };
    // The pictures are written while this array is initialised, in the order listed, so the loop
    // only compares finished results.
    const Case cases[] = {
        {"empty stage", orhost::render::WriteStagePng(noStage, (scratch / "empty_stage.png").string()),
         "nothing to show"},
        {"stage, bad path", orhost::render::WriteStagePng(oneMarker, unwritable), unwritable.c_str()},
        {"stage, too small", orhost::render::WriteStagePng(oneMarker, (scratch / "small.png").string(), SmallStage()),
         "too small"},
        {"lone marker", orhost::render::WriteStagePng(oneMarker, (scratch / "lone_marker.png").string()), nullptr},
        {"no plots", orhost::render::WriteCurvesPng({}, (scratch / "no_plots.png").string()), "no curve"},
        {"no keys", orhost::render::WriteCurvesPng(noKeys, (scratch / "no_keys.png").string()), "no key"},
        {"curves, bad path", orhost::render::WriteCurvesPng(oneCurve, unwritable), unwritable.c_str()},
        {"one curve", orhost::render::WriteCurvesPng(oneCurve, (scratch / "one_curve.png").string()), nullptr},
    };
    for (const Case& tried : cases) {
        EXPECT_EQ(static_cast<bool>(tried.result), tried.message == nullptr)
            << tried.what << ": " << tried.result.message;
        // A null message must not reach HasSubstr, which would build a string from it.
        if (tried.message) {
            EXPECT_THAT(tried.result.message, HasSubstr(tried.message)) << tried.what;
        }
    }
    EXPECT_TRUE(e2e::ReadPng(scratch / "one_curve.png").valid);
    // A refused picture must leave no file behind under its name.
    EXPECT_FALSE(fs::exists(scratch / "empty_stage.png"));
}

}  // namespace
