/*
 * Checks how the client re-expresses positions and rotations once SetAxisMapping has chosen its
 * output axes. The fixture gives the engine one known pose and lets the client fetch it; each test
 * then sets a mapping and reads the same held frame again. Expected values come from a matrix
 * built from the three direction codes, applied with Eigen. The last test replaces the engine with
 * a scripted server whose own axes are Y-up, so two conversions follow each other.
 */
#include "engine_fixture.h"
#include "fake_server.h"
#include "lumbrel/messages.h"

#include <Eigen/Geometry>

using lumbrel::server::MarkerPoint;
using lumbrel::server::SegmentPose;
using lumbrel::server::SubjectPose;

namespace {

// What each direction code names, in the canonical frame (X forward, Y left, Z up).
Eigen::Vector3d DirectionVector(int code)
{
    // The default covers negative X but also any number outside the codes, so a caller with
    // unchecked input must test the range first.
    switch (code) {
    case CPP::Direction::PositiveY: return Eigen::Vector3d::UnitY();
    case CPP::Direction::NegativeY: return -Eigen::Vector3d::UnitY();
    case CPP::Direction::NegativeZ: return -Eigen::Vector3d::UnitZ();
    case CPP::Direction::PositiveZ: return Eigen::Vector3d::UnitZ();
    case CPP::Direction::PositiveX: return Eigen::Vector3d::UnitX();
    default: return -Eigen::Vector3d::UnitX();
    }
}

// Column i: where canonical axis i goes.
Eigen::Matrix3d MappingMatrix(int x, int y, int z)
{
    Eigen::Matrix3d m;
    // Eigen places the three vectors side by side, which makes them columns. A proper rotation has
    // determinant 1, a mirrored triple -1, and a triple that uses one axis twice 0.
    m << DirectionVector(x), DirectionVector(y), DirectionVector(z);
    return m;
}

Eigen::Vector3d Vec(const double v[3]) { return {v[0], v[1], v[2]}; }
// The client's array is ordered x, y, z, w, while Eigen's constructor takes w first.
Eigen::Quaterniond Quat(const double q[4]) { return Eigen::Quaterniond(q[3], q[0], q[1], q[2]); }

// The axis has three different components, so a swapped or negated one changes the rotation and
// shows up in the comparisons.
const Eigen::Quaterniond kRootRotation(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
const Eigen::Quaterniond kSpineRotation(Eigen::AngleAxisd(-0.4, Eigen::Vector3d(0, 1, 1).normalized()));

class AxisMappingTest : public EngineFixture {
protected:
    void SetUp() override
    {
        // Must come first: the lines below already use the engine.
        EngineFixture::SetUp();
        SubjectPose alpha;
        auto pose = [](Eigen::Vector3d t, Eigen::Quaterniond q) {
            return SegmentPose{{t.x(), t.y(), t.z()}, {q.x(), q.y(), q.z(), q.w()}, false};
        };
        // In the order the tests read them by name: Hip is the root, Spine its child with a
        // translation local to it.
        alpha.segments = {pose({10, 20, 30}, kRootRotation), pose({1, 2, 3}, kSpineRotation),
                          pose({0, 0, 5}, Eigen::Quaterniond::Identity())};
        alpha.markers = {MarkerPoint{{4, 5, 6}, false}, MarkerPoint{{-1, -2, -3}, false}};
        ASSERT_TRUE(engine->SetPose("Alpha", alpha));
        engine->SetUnlabeled({{7, 8, 9}});
        // Comes after the pose and the unlabeled marker are set, so that the frame the client
        // fetches holds both.
        StepAndGet();
    }
    // Reads the client anew at each call, so calls before and after SetAxisMapping show the
    // mapping's effect on one and the same frame.
    Eigen::Vector3d Marker() { return Vec(client.GetMarkerGlobalTranslation("Alpha", "LFHD").Translation); }
};

}  // namespace

TEST_F(AxisMappingTest, TheYUpTripleGivesYUpValuesAndTurnsTheRootOnly)
{
    // The default, and the triple the reader passes for "Y-Up".
    ASSERT_EQ(
        client.SetAxisMapping(CPP::Direction::PositiveX, CPP::Direction::NegativeZ, CPP::Direction::PositiveY).Result,
        CPP::Result::Success);
    // Height (server Z) comes out as Y; left (server Y) as -Z.
    EXPECT_TRUE(Marker().isApprox(Eigen::Vector3d(4, 6, -5)));
    EXPECT_TRUE(Vec(client.GetUnlabeledMarkerGlobalTranslation(0).Translation).isApprox(Eigen::Vector3d(7, 9, -8)));
    EXPECT_TRUE(
        Vec(client.GetSegmentLocalTranslation("Alpha", "Hip").Translation).isApprox(Eigen::Vector3d(10, 30, -20)));

    // The numeric codes of the triple set above: X stays X, Y goes to -Z, Z goes to Y.
    const Eigen::Matrix3d m = MappingMatrix(4, 2, 0);
    const Eigen::Quaterniond root = Quat(client.GetSegmentLocalRotationQuaternion("Alpha", "Hip").Rotation);
    // The root is multiplied by M on the left only, not also by its inverse on the right. That
    // turns the world around the skeleton and leaves the segment's own axes alone, which is why
    // the children need no change. Matrices are compared because q and -q are the same rotation.
    EXPECT_TRUE(root.toRotationMatrix().isApprox(m * kRootRotation.toRotationMatrix(), 1e-12));
    EXPECT_NEAR(root.norm(), 1, 1e-12);

    // Children stay local to their parent.
    EXPECT_TRUE(
        Vec(client.GetSegmentLocalTranslation("Alpha", "Spine").Translation).isApprox(Eigen::Vector3d(1, 2, 3)));
    const Eigen::Quaterniond spine = Quat(client.GetSegmentLocalRotationQuaternion("Alpha", "Spine").Rotation);
    EXPECT_TRUE(spine.toRotationMatrix().isApprox(kSpineRotation.toRotationMatrix(), 1e-12));

    // So the skeleton turns rigidly: the spine's world position is M times the server's.
    const Eigen::Vector3d serverSpine = Eigen::Vector3d(10, 20, 30) + kRootRotation * Eigen::Vector3d(1, 2, 3);
    // Hip plus root rotation times the local spine offset is M t + M R s, which equals M (t + R
    // s). Mapping the child's offset as well would break this equality.
    const Eigen::Vector3d mappedSpine = Vec(client.GetSegmentLocalTranslation("Alpha", "Hip").Translation) +
                                        root * Vec(client.GetSegmentLocalTranslation("Alpha", "Spine").Translation);
    EXPECT_TRUE(mappedSpine.isApprox(m * serverSpine, 1e-12));
}

TEST_F(AxisMappingTest, TheZUpTripleGivesTheServerValues)
{
    ASSERT_EQ(
        client.SetAxisMapping(CPP::Direction::PositiveX, CPP::Direction::PositiveY, CPP::Direction::PositiveZ).Result,
        CPP::Result::Success);
    // This triple's matrix is the identity, so the numbers set in SetUp come back unchanged.
    EXPECT_TRUE(Marker().isApprox(Eigen::Vector3d(4, 5, 6)));
    EXPECT_TRUE(Quat(client.GetSegmentLocalRotationQuaternion("Alpha", "Hip").Rotation)
                    .toRotationMatrix()
                    .isApprox(kRootRotation.toRotationMatrix(), 1e-12));
}

TEST_F(AxisMappingTest, EveryProperRotationIsAcceptedAndEveryOtherTripleRefused)
{
    int accepted = 0;
    // -1 and 6 lie just outside the codes 0 to 5, so the 512 triples include bad values in each
    // position.
    for (int x = -1; x <= 6; ++x)
        for (int y = -1; y <= 6; ++y)
            for (int z = -1; z <= 6; ++z) {
                SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ", " << z << ")");
                const bool known = x >= 0 && x <= 5 && y >= 0 && y <= 5 && z >= 0 && z <= 5;
                // The range test has to come first, since DirectionVector would take -1 or 6 for
                // negative X. The determinant is 1, 0 or -1 here, so 0.5 separates the rotations
                // from the rest.
                const bool proper = known && MappingMatrix(x, y, z).determinant() > 0.5;
                // Still under the last accepted mapping, which a refused call must leave in force.
                const Eigen::Vector3d before = Marker();
                const auto result = client.SetAxisMapping(static_cast<CPP::Direction::Enum>(x),
                                                          static_cast<CPP::Direction::Enum>(y),
                                                          static_cast<CPP::Direction::Enum>(z));
                if (!proper) {
                    EXPECT_EQ(result.Result, CPP::Result::InvalidArgument);
                    // Exact equality is right here: the same input goes through the same mapping
                    // twice.
                    EXPECT_EQ(Marker(), before);
                    continue;
                }
                ++accepted;
                EXPECT_EQ(result.Result, CPP::Result::Success);
                EXPECT_TRUE(Marker().isApprox(MappingMatrix(x, y, z) * Eigen::Vector3d(4, 5, 6)));
                const Eigen::Quaterniond root = Quat(client.GetSegmentLocalRotationQuaternion("Alpha", "Hip").Rotation);
                EXPECT_TRUE(
                    root.toRotationMatrix().isApprox(MappingMatrix(x, y, z) * kRootRotation.toRotationMatrix(), 1e-12));
            }
    EXPECT_EQ(accepted, 24);  // the rotations among the 48 signed axis permutations
}

TEST(ServerFrame, AYUpServerIsTurnedIntoTheCanonicalFrameFirst)
{
    using namespace lumbrel::wire;
    // The wire Quat is written in full because the bare name would also find this file's own Quat
    // function.
    const std::vector<SegmentValue> segments(2, SegmentValue(Vec3(0, 0, 0), lumbrel::wire::Quat(0, 0, 0, 1), false));
    const std::vector<MarkerValue> markers = {MarkerValue(lumbrel::wire::Vec3(1, 2, 3), false)};
    FrameContent frame{1, 1, {}, true, true, false, segments, markers, {}};
    // The messages follow the order of a real session: welcome, description, then data.
    FakeServer server({FakeServer::Welcome(1), FakeServer::AlphaDescription(), MakeFrame(frame)});
    CPP::Client client;
    client.EnableMarkerData();
    ASSERT_EQ(client.Connect(server.Address().c_str()).Result, CPP::Result::Success);
    bool got = false;
    // Tries up to 100 times and stops at the first success, so the one scripted frame stays the
    // current one for both mappings below.
    for (int i = 0; i < 100 && !got; ++i) got = client.GetFrame().Result == CPP::Result::Success;
    ASSERT_TRUE(got);
    // Server: X forward, Y up, Z right. Canonical Z-up: forward 1, left -3, up 2.
    client.SetAxisMapping(CPP::Direction::PositiveX, CPP::Direction::PositiveY, CPP::Direction::PositiveZ);
    EXPECT_TRUE(
        Vec(client.GetMarkerGlobalTranslation("Alpha", "LFHD").Translation).isApprox(Eigen::Vector3d(1, -3, 2)));
    client.SetAxisMapping(CPP::Direction::PositiveX, CPP::Direction::NegativeZ, CPP::Direction::PositiveY);
    // The Y-up triple undoes the first conversion: canonical (1, -3, 2) becomes X 1, Y 2 from up,
    // and Z 3 from the negated left, the very numbers the server sent.
    EXPECT_TRUE(Vec(client.GetMarkerGlobalTranslation("Alpha", "LFHD").Translation).isApprox(Eigen::Vector3d(1, 2, 3)));
}
