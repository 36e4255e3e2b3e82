/*
 * Checks the simulated performers by asking a stage for its subjects and then for poses at chosen
 * times, without an engine or a socket. A stage is made from counts and a seed, and fills the
 * vectors it is handed for any time asked. Segment values are local to the parent while marker
 * positions are global, so one test rebuilds the global transforms to compare the two. The others
 * check the naming, the repeatability and whether the motion is plausible, in millimetres and
 * seconds.
 */
#include "lumbrel_server/performers_stage.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "humanoid_rig.h"

namespace lumbrel::server {
namespace {

// Eigen takes w first in its constructor but stores it last, so the parts are named one by one.
Eigen::Quaterniond ToEigen(const Quat& q) { return {q.w, q.x, q.y, q.z}; }
Eigen::Vector3d ToEigen(const Vec3& v) { return {v.x, v.y, v.z}; }

TEST(PerformersStage, SubjectsAreHumanoidTreesWithReadableNames)
{
    auto stage = MakePerformersStage({.performers = 3, .unlabeled = 0, .seed = 1});
    const auto subjects = stage->Subjects();
    ASSERT_EQ(subjects.size(), 3u);
    const char* names[] = {"Alpha", "Beta", "Gamma"};
    for (std::size_t s = 0; s < subjects.size(); ++s) {
        const auto& subject = subjects[s];
        EXPECT_EQ(subject.name, names[s]);
        ASSERT_GE(subject.segments.size(), 20u);
        EXPECT_EQ(subject.segments[0].name, "Hips");
        EXPECT_EQ(subject.segments[0].parent, -1);
        std::set<std::string> unique;
        for (std::size_t i = 0; i < subject.segments.size(); ++i) {
            unique.insert(subject.segments[i].name);
            // Segment 0 is the only root. Every other parent has a lower index than its child,
            // which lets readers compute global transforms in one forward pass.
            if (i > 0) {
                EXPECT_GE(subject.segments[i].parent, 0) << subject.segments[i].name << " is a second root";
                EXPECT_LT(subject.segments[i].parent, static_cast<int>(i)) << subject.segments[i].name;
            }
        }
        EXPECT_EQ(unique.size(), subject.segments.size());
        EXPECT_GE(subject.markers.size(), 40u);
        // A set drops repeats, so equal sizes mean that no marker name occurs twice within the
        // subject.
        EXPECT_EQ(std::set<std::string>(subject.markers.begin(), subject.markers.end()).size(), subject.markers.size());
    }
}

// Two stages with seed 7 and one with seed 8 are asked for the same moment. Equality is exact,
// with no tolerance, because the same seed must lead to the very same arithmetic.
TEST(PerformersStage, SameSeedSameMotionOtherSeedOtherMotion)
{
    auto a = MakePerformersStage({.performers = 2, .unlabeled = 4, .seed = 7});
    auto b = MakePerformersStage({.performers = 2, .unlabeled = 4, .seed = 7});
    auto c = MakePerformersStage({.performers = 2, .unlabeled = 4, .seed = 8});
    std::vector<SubjectPose> pa, pb, pc;
    std::vector<Vec3> ua, ub, uc;
    a->Pose(3.7, pa), b->Pose(3.7, pb), c->Pose(3.7, pc);
    a->Unlabeled(3.7, ua), b->Unlabeled(3.7, ub), c->Unlabeled(3.7, uc);
    ASSERT_EQ(pa.size(), 2u);
    ASSERT_EQ(ua.size(), 4u);
    for (std::size_t s = 0; s < pa.size(); ++s) {
        for (std::size_t i = 0; i < pa[s].markers.size(); ++i) {
            EXPECT_EQ(pa[s].markers[i].position.x, pb[s].markers[i].position.x);
            EXPECT_EQ(pa[s].markers[i].position.z, pb[s].markers[i].position.z);
        }
    }
    EXPECT_EQ(ua[3].y, ub[3].y);
    // One differing coordinate is enough to show that the seed reaches both the performers and the
    // loose markers.
    EXPECT_NE(pa[0].segments[0].translation.x, pc[0].segments[0].translation.x);
    EXPECT_NE(ua[0].x, uc[0].x);
}

// Marker positions are the segments' global transforms applied to fixed offsets,
// recomputed here with Eigen from the streamed local values.
TEST(PerformersStage, MarkersRideOnTheirSegments)
{
    auto stage = MakePerformersStage({.performers = 2, .unlabeled = 0, .seed = 3});
    std::vector<SubjectPose> poses;
    const auto& segments = rig::Segments();
    for (double t : {0.0, 0.41, 2.5}) {
        stage->Pose(t, poses);
        for (const auto& pose : poses) {
            // Filled in segment order. It relies on parents coming first: global[parent] must be
            // set before a child reads it.
            std::vector<Eigen::Isometry3d> global(segments.size());
            for (std::size_t i = 0; i < segments.size(); ++i) {
                const auto& local = pose.segments[i];
                // A quaternion of any other length would stretch the transform and move the
                // markers, so this is checked before it is used.
                EXPECT_NEAR(ToEigen(local.rotation).norm(), 1.0, 1e-12);
                Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
                // Translate, then rotate, builds T * R: a point is turned in the segment's own
                // frame first and moved afterwards.
                transform.translate(ToEigen(local.translation)).rotate(ToEigen(local.rotation));
                global[i] = segments[i].parent < 0 ? transform : global[segments[i].parent] * transform;
            }
            for (std::size_t m = 0; m < rig::kMarkerCount; ++m) {
                const auto& def = rig::Markers()[m];
                // The offset is fixed in the segment's frame, so the segment's global transform
                // alone must give the marker's place.
                const Eigen::Vector3d expected = global[def.segment] * ToEigen(def.offset);
                EXPECT_LT((ToEigen(pose.markers[m].position) - expected).norm(), 1e-9) << def.name << " at " << t;
            }
        }
    }
}

// A person, not a rigid statue: feet touch the floor and never sink through it, the pelvis
// travels at a walking pace and the hands swing.
TEST(PerformersStage, WalksAtAHumanPaceWithFeetOnTheFloor)
{
    auto stage = MakePerformersStage({.performers = 2, .unlabeled = 0, .seed = 5});
    const auto markers = stage->Subjects()[0].markers;
    // A name that is not found would give the marker count, one past the end, so the three names
    // below must exist. The indices come from the first subject and serve both, which needs the
    // same marker order in each.
    auto index = [&](const char* name) { return std::find(markers.begin(), markers.end(), name) - markers.begin(); };
    const auto heel = index("LHEE"), toe = index("LTOE"), hand = index("LFIN");
    std::vector<SubjectPose> poses;
    for (std::size_t s = 0; s < 2; ++s) {
        double lowest = 1e9, highest_heel = -1e9, hand_min = 1e9, hand_max = -1e9, path = 0;
        Vec3 previous{};
        // Four seconds at 120 samples a second. The loop includes both ends, so 481 poses span
        // exactly 480 intervals.
        const int frames = 4 * 120;
        for (int f = 0; f <= frames; ++f) {
            stage->Pose(f / 120.0, poses);
            const auto& pose = poses[s];
            for (auto m : {heel, toe}) lowest = std::min(lowest, pose.markers[m].position.z);
            highest_heel = std::max(highest_heel, pose.markers[heel].position.z);
            // Measured from the hips, so the distance walked is not mistaken for the swing of an
            // arm.
            hand_min = std::min(hand_min, pose.markers[hand].position.x - pose.segments[0].translation.x);
            hand_max = std::max(hand_max, pose.markers[hand].position.x - pose.segments[0].translation.x);
            const Vec3 hips = pose.segments[0].translation;
            // Adds up the horizontal steps of the pelvis, so a curved path counts in full and its
            // rise and fall does not count. The first sample has nothing before it to measure
            // from.
            if (f > 0) path += std::hypot(hips.x - previous.x, hips.y - previous.y);
            previous = hips;
        }
        EXPECT_GT(lowest, -30.0) << "a foot sinks through the floor";
        EXPECT_LT(lowest, 100.0) << "the feet never reach the floor";
        EXPECT_GT(highest_heel, lowest + 80) << "the heels never lift";
        // Millimetres over four seconds: the limits of 900 and 1800 correspond to 3.6 m and 7.2 m
        // walked.
        const double speed = path / 4.0;
        EXPECT_GT(speed, 900);
        EXPECT_LT(speed, 1800);
        EXPECT_GT(hand_max - hand_min, 100) << "the arms do not swing";
    }
}

TEST(PerformersStage, UnlabeledMarkersDrift)
{
    // No performers is a valid choice and leaves a stage of loose markers only, while a negative
    // count is refused below.
    auto stage = MakePerformersStage({.performers = 0, .unlabeled = 6, .seed = 2});
    EXPECT_TRUE(stage->Subjects().empty());
    std::vector<Vec3> before, after;
    stage->Unlabeled(1.0, before);
    stage->Unlabeled(2.0, after);
    ASSERT_EQ(after.size(), 6u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Each marker must move more than a millimetre in the second between the samples, so one
        // that stands still fails even if the others drift.
        EXPECT_GT(std::hypot(after[i].x - before[i].x, after[i].y - before[i].y, after[i].z - before[i].z), 1.0);
        EXPECT_GT(after[i].z, 0.0);
    }
    EXPECT_THROW(MakePerformersStage({.performers = -1}), std::invalid_argument);
}

}  // namespace
}  // namespace lumbrel::server
