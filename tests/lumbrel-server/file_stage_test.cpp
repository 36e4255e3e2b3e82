// File playback checked against the take itself: the BVH text is read here independently
// and every joint's rotation matrix built from its own channel order.
#include "lumbrel_server/file_stage.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace lumbrel::server {
namespace {

const std::string kTake = std::string(TRELM_TEST_DATA_DIR) + "/cmu/131_01.bvh";

struct BvhJoint {
    std::string name;
    std::vector<std::string> channels;
};

struct Bvh {
    std::vector<BvhJoint> joints;  // in file order, end sites left out
    std::vector<std::vector<double>> frames;
};

Bvh ReadBvh(const std::string& path) {
    std::ifstream in(path);
    Bvh bvh;
    std::string word;
    while (in >> word && word != "MOTION") {
        if (word == "ROOT" || word == "JOINT") {
            BvhJoint joint;
            in >> joint.name;
            bvh.joints.push_back(joint);
        } else if (word == "CHANNELS") {
            int count;
            in >> count;
            for (int i = 0; i < count; ++i) {
                in >> word;
                bvh.joints.back().channels.push_back(word);
            }
        }
    }
    int frames;
    in >> word >> frames >> word >> word >> word;  // "Frames:" N "Frame" "Time:" T
    std::size_t values = 0;
    for (const auto& joint : bvh.joints) values += joint.channels.size();
    bvh.frames.assign(frames, std::vector<double>(values));
    for (auto& frame : bvh.frames)
        for (auto& value : frame) in >> value;
    return bvh;
}

Eigen::Matrix3d Rotation(const BvhJoint& joint, const double* values) {
    Eigen::Matrix3d m = Eigen::Matrix3d::Identity();
    for (std::size_t c = 0; c < joint.channels.size(); ++c) {
        const double angle = values[c] * M_PI / 180;
        const std::string& ch = joint.channels[c];
        if (ch == "Xrotation") m *= Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitX()).toRotationMatrix();
        if (ch == "Yrotation") m *= Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitY()).toRotationMatrix();
        if (ch == "Zrotation") m *= Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    }
    return m;
}

Eigen::Matrix3d ToMatrix(const Quat& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z).toRotationMatrix(); }

class FilePlayback : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kTake)) GTEST_SKIP() << "test take " << kTake << " is absent";
    }
};

TEST_F(FilePlayback, JointRotationsAndHipsTranslationEqualTheFile) {
    constexpr double kScale = 56.44;
    auto stage = MakeFileStage({.files = {{kTake, ""}}, .scale = kScale});
    const Bvh bvh = ReadBvh(kTake);
    const auto subjects = stage->Subjects();
    ASSERT_EQ(subjects.size(), 1u);
    EXPECT_EQ(subjects[0].name, "131_01");
    ASSERT_EQ(subjects[0].segments.size(), bvh.joints.size());
    EXPECT_EQ(subjects[0].segments[0].name, "Hips");
    EXPECT_EQ(subjects[0].segments[0].parent, -1);
    EXPECT_NEAR(stage->NativeRate(), 120, 0.01);

    // Server (X, Y, Z) = file (X, -Z, Y).
    Eigen::Matrix3d to_server;
    to_server << 1, 0, 0, 0, 0, -1, 0, 1, 0;
    std::vector<SubjectPose> poses;
    for (std::size_t f : {0ul, 1ul, 500ul, bvh.frames.size() - 1}) {
        stage->Pose(f / stage->NativeRate(), poses);
        const double* values = bvh.frames[f].data();  // the joints' channels, in file order
        for (std::size_t j = 0; j < bvh.joints.size(); ++j) {
            const BvhJoint& joint = bvh.joints[j];
            ASSERT_EQ(subjects[0].segments[j].name, joint.name);
            const SegmentPose& segment = poses[0].segments[j];
            const double* rotation = values + (joint.channels.size() == 6 ? 3 : 0);
            const BvhJoint rotations{joint.name, {joint.channels.end() - 3, joint.channels.end()}};
            Eigen::Matrix3d expected = Rotation(rotations, rotation);
            if (j == 0) {
                expected = to_server * expected;
                // The importer keeps single precision: a thousandth of a millimetre.
                const Eigen::Vector3d hips = to_server * Eigen::Vector3d(values[0], values[1], values[2]) * kScale;
                EXPECT_NEAR(segment.translation.x, hips.x(), 1e-3) << "frame " << f;
                EXPECT_NEAR(segment.translation.y, hips.y(), 1e-3) << "frame " << f;
                EXPECT_NEAR(segment.translation.z, hips.z(), 1e-3) << "frame " << f;
            }
            EXPECT_LT((ToMatrix(segment.rotation) - expected).cwiseAbs().maxCoeff(), 1e-5)
                << joint.name << " frame " << f;
            values += joint.channels.size();
        }
    }
    // Between two frames the values are interpolated: the Hips halfway, and a joint's
    // rotation by slerp.
    std::vector<SubjectPose> before, after, halfway;
    stage->Pose(500 / stage->NativeRate(), before);
    stage->Pose(501 / stage->NativeRate(), after);
    stage->Pose(500.5 / stage->NativeRate(), halfway);
    const auto& hips = halfway[0].segments[0].translation;
    EXPECT_NEAR(hips.x, (before[0].segments[0].translation.x + after[0].segments[0].translation.x) / 2, 1e-9);
    EXPECT_NEAR(hips.z, (before[0].segments[0].translation.z + after[0].segments[0].translation.z) / 2, 1e-9);
    const auto quat = [](const Quat& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); };
    const Eigen::Quaterniond slerped = quat(before[0].segments[5].rotation).slerp(0.5, quat(after[0].segments[5].rotation));
    EXPECT_LT((ToMatrix(halfway[0].segments[5].rotation) - slerped.toRotationMatrix()).cwiseAbs().maxCoeff(), 1e-12);

    // The take loops over its frames: the last is shown for one frame time, then the first.
    const double loop = bvh.frames.size() / stage->NativeRate();
    std::vector<SubjectPose> first, wrapped;
    stage->Pose(0.25 / stage->NativeRate(), first);
    stage->Pose(loop + 0.25 / stage->NativeRate(), wrapped);
    EXPECT_NEAR(first[0].segments[0].translation.x, wrapped[0].segments[0].translation.x, 1e-9);
    EXPECT_NEAR(stage->Files()[0].loop_seconds, loop, 1e-9);
}

TEST_F(FilePlayback, SubjectNamesAndFailuresNameTheFile) {
    auto stage = MakeFileStage({.files = {{kTake, "Walker"}, {kTake, ""}}});
    const auto subjects = stage->Subjects();
    ASSERT_EQ(subjects.size(), 2u);
    EXPECT_EQ(subjects[0].name, "Walker");
    EXPECT_EQ(subjects[1].name, "131_01");
    EXPECT_EQ(subjects[0].markers.size(), subjects[0].segments.size());

    const std::string missing = "/nonexistent/take.bvh";
    try {
        MakeFileStage({.files = {{missing, ""}}});
        FAIL() << "a missing file was played";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_THROW(MakeFileStage({.files = {{kTake, ""}, {kTake, ""}}}), std::invalid_argument);
}

}  // namespace
}  // namespace lumbrel::server
