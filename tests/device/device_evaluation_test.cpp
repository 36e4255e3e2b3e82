// Live evaluation: what the output nodes (and the bound models) carry after a sample, the
// clearing of a kind that is switched off, and the states in which nothing is written.
#include "live_device_fixture.h"

#include <gmock/gmock.h>

#include <cmath>
#include <functional>

using namespace ORSDK2019;

namespace {

// Turns XYZ Euler angles in degrees into the quaternion the server's pose takes, using the SDK's
// own conversion, so a test can expect the same angles back from the rotation node.
lumbrel::server::Quat QuaternionOf(double x, double y, double z)
{
    FBVector4d q;
    FBRotationToQuaternion(q, FBVector3d(x, y, z), kFBXYZ);
    return {q[0], q[1], q[2], q[3]};
}

// Compares the first three components with a tolerance of 1e-9, because unit and angle conversions
// do not come out exact in doubles. It works on whatever can be indexed, so it serves node values
// and FBVector3d alike.
MATCHER_P(Near, expected, "")
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(arg[i] - expected[i]) > 1e-9) return false;
    return true;
}

using Vec = std::array<double, 3>;

}  // namespace

class DeviceEvaluationTest : public LiveDeviceTest {
protected:
    // Leaves a bound device that has taken one sample. The binding comes before the sample because
    // nothing is written while unbound. Its assertions end just this function, so callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    void StartBoundWithPose()
    {
        ASSERT_NO_FATAL_FAILURE(StartDevice({.unlabeled = true, .unlabeledCount = 2}));
        ASSERT_TRUE(BindRoot());
        ASSERT_TRUE(
            engine->SetPose("Alpha", AlphaPose({0, 0, 95.5}, QuaternionOf(30, 0, 90), {10, -20, 150}, {1, 1, 1})));
        engine->SetUnlabeled({{100, 200, 300}, {-5, 0, 5}});
        Sample();
    }
    // The node lookups index the device's maps, so a key has to be one the started device knows.
    FBAnimationNode* Marker(const char* key) { return device->mMarkerTranslationNodes[key]; }
    FBAnimationNode* Translation(const char* key) { return device->mSegmentTranslationNodes[key]; }
    FBAnimationNode* Rotation(const char* key) { return device->mSegmentRotationNodes[key]; }
};

TEST_F(DeviceEvaluationTest, WritesCentimetresAndDegreesAndModelsFollow)
{
    ASSERT_NO_FATAL_FAILURE(StartBoundWithPose());
    // The pose is set in millimetres and the nodes carry centimetres: (10, -20, 150) becomes (1,
    // -2, 15), and the Hip's height of 95.5 becomes 9.55.
    EXPECT_THAT(NodeValue(Marker("Alpha:Alpha_LFHD")), Near(Vec{1, -2, 15}));
    EXPECT_THAT(NodeValue(Marker("Alpha:Alpha_RFHD")), Near(Vec{0.1, 0.1, 0.1}));
    EXPECT_THAT(NodeValue(Translation("Alpha:Alpha_Hip")), Near(Vec{0, 0, 9.55}));
    EXPECT_THAT(NodeValue(Rotation("Alpha:Alpha_Hip")), Near(Vec{30, 0, 90}));
    // The Spine stays at zero although its parent, the Hip, is turned: the Hip's rotation is not
    // repeated in the child's node.
    EXPECT_THAT(NodeValue(Rotation("Alpha:Alpha_Spine")), Near(Vec{0, 0, 0}));
    EXPECT_THAT(NodeValue(Marker("Unlabeled:0")), Near(Vec{10, 20, 30}));
    EXPECT_THAT(NodeValue(Marker("Unlabeled:1")), Near(Vec{-0.5, 0, 0.5}));

    // The bound models must show the same values as the nodes, not just the nodes themselves.
    const FBVector3d markerPosition = device->mMarkerTemplates["Alpha:Alpha_LFHD"]->Model.Get()->Translation.Get();
    EXPECT_THAT(markerPosition, Near(Vec{1, -2, 15}));
    const FBVector3d hipRotation = device->mSegmentTemplates["Alpha:Alpha_Hip"]->Model.Get()->Rotation.Get();
    EXPECT_THAT(hipRotation, Near(Vec{30, 0, 90}));
}

TEST_F(DeviceEvaluationTest, SwitchingAKindOffClearsOnlyItsNodes)
{
    struct Case {
        const char* kind;
        std::function<void(TrelmSimpleDeviceOptical*)> switchOff;
        const char* cleared;  // a node key of the kind switched off
        bool clearedIsSegment;
        const char* kept;  // a marker node of another kind, unchanged
        Vec keptValue;
    };
    const Case cases[] = {
        {"bones", [](auto* d) { d->SetStreamBones(false); }, "Alpha:Alpha_Hip", true, "Alpha:Alpha_LFHD", {1, -2, 15}},
        {"markers",
         [](auto* d) { d->SetStreamMarkers(false); },
         "Alpha:Alpha_LFHD",
         false,
         "Unlabeled:0",
         {10, 20, 30}},
        {"unlabeled",
         [](auto* d) { d->SetStreamUnlabeledMarkers(false); },
         "Unlabeled:0",
         false,
         "Alpha:Alpha_LFHD",
         {1, -2, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each case needs a fresh device with all kinds switched on. GoogleTest has already called
        // SetUp once and will call TearDown once more after the body, so this order keeps the
        // calls paired.
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(StartBoundWithPose());
        // No sample or evaluation follows, so the zeros must come from the switch itself.
        c.switchOff(device);
        if (c.clearedIsSegment) {
            EXPECT_THAT(NodeValue(Translation(c.cleared)), Near(Vec{0, 0, 0}));
            EXPECT_THAT(NodeValue(Rotation(c.cleared)), Near(Vec{0, 0, 0}));
        } else {
            EXPECT_THAT(NodeValue(Marker(c.cleared)), Near(Vec{0, 0, 0}));
        }
        EXPECT_THAT(NodeValue(Marker(c.kept)), Near(c.keptValue));
    }
}

TEST_F(DeviceEvaluationTest, WritesNothingWhileUnboundOrOffline)
{
    ASSERT_NO_FATAL_FAILURE(StartBoundWithPose());
    // A value that neither a clearing (0, 0, 0) nor the current pose (1, -2, 15) would write, so
    // finding it unchanged proves that nothing was written.
    const double sentinel[3] = {7, 7, 7};
    FBAnimationNode* node = Marker("Alpha:Alpha_LFHD");

    ASSERT_TRUE(host->Unbind(device, host->RootTemplate(device)));
    EXPECT_FALSE(device->mModelBound);
    node->WriteData(sentinel);
    host->Evaluate();
    EXPECT_THAT(NodeValue(node), Near(Vec{7, 7, 7}));
    device->SetStreamMarkers(false);  // the clearing form is guarded the same way
    EXPECT_THAT(NodeValue(node), Near(Vec{7, 7, 7}));
    // Switched on again so that the last sample of the test can write the marker.
    device->SetStreamMarkers(true);

    ASSERT_TRUE(BindRoot());
    // Bound again but offline, so this time the online state alone has to stop the writing. The
    // sentinel is still in the node, which shows that the binding itself wrote nothing to it.
    device->Online = false;
    host->Evaluate();
    EXPECT_THAT(NodeValue(node), Near(Vec{7, 7, 7}));
    EXPECT_TRUE(device->AnimationNodeNotify(node, nullptr)) << "offline still answers true";

    device->Online = true;
    Sample();  // the rebinding rebuilt the catalogue, whose values start at zero
    EXPECT_THAT(NodeValue(node), Near(Vec{1, -2, 15}));
}
