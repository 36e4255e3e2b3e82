// File playback of animation files (FBX, Collada, glTF) checked against the files as the
// tests read them (file_oracle.h): the streamed local values at every key time and between
// keys, the joints' world positions, the file's up axis and unit, the clip's length.
#include "lumbrel_server/combined_stage.h"
#include "lumbrel_server/file_stage.h"
#include "lumbrel_server/performers_stage.h"
#include "test_support/file_oracle.h"

#include <test_support/scratch_dir.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace lumbrel::server {
namespace {

const std::string kData = TRELM_TEST_DATA_DIR;

struct FileCase {
    const char* path;           // under the test data folder
    double millimetresPerUnit;  // the file's declared unit
    bool keyedOnFrames;         // FBX: one frame past the last key; glTF, Collada: until it
    double frameRate;           // the file's own; 0: none
};

const FileCase kFiles[] = {
    {"assimp/huesitos.fbx", 10, true, 25},
    {"assimp/animation_with_skeleton.fbx", 10, true, 24},
    {"assimp/anims_with_full_rotations_between_keys.dae", 1000, false, 0},
    {"gltf/RiggedSimple.glb", 1000, false, 0},
    {"gltf/RiggedFigure.glb", 1000, false, 0},
};

std::string Text(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

Eigen::Vector3d V(const Vec3& v) { return {v.x, v.y, v.z}; }
Eigen::Quaterniond Q(const Quat& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }
double RotationError(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b)
{
    return (a.toRotationMatrix() - b.toRotationMatrix()).cwiseAbs().maxCoeff();
}

// World positions from the streamed local values, by the chain as a client walks it.
std::vector<Eigen::Vector3d> WorldFromStream(const SubjectShape& shape, const SubjectPose& pose)
{
    std::vector<Eigen::Vector3d> world(shape.segments.size());
    std::vector<Eigen::Quaterniond> rotation(shape.segments.size());
    for (std::size_t j = 0; j < shape.segments.size(); ++j) {
        const int parent = shape.segments[j].parent;
        const Eigen::Vector3d t = V(pose.segments[j].translation);
        const Eigen::Quaterniond r = Q(pose.segments[j].rotation);
        world[j] = parent < 0 ? t : Eigen::Vector3d(world[parent] + rotation[parent] * t);
        rotation[j] = parent < 0 ? r : rotation[parent] * r;
    }
    return world;
}

class AnimationFiles : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override
    {
        mPath = kData + "/" + GetParam().path;
        if (!std::filesystem::exists(mPath)) GTEST_SKIP() << mPath << " is absent";
    }
    std::string mPath;
};

TEST_P(AnimationFiles, StreamedValuesAreTheFilesKeysAndTheirInterpolation)
{
    const FileCase& file = GetParam();
    const auto stage = MakeFileStage({.files = {{mPath, ""}}});
    const oracle::FileOracle expected = oracle::FileOracle::Read(mPath, file.millimetresPerUnit);

    const PlayedFile& played = stage->Files().at(0);
    EXPECT_DOUBLE_EQ(played.millimetresPerUnit, file.millimetresPerUnit) << played.unitFrom;
    EXPECT_NEAR(stage->NativeRate(), file.frameRate, 1e-9);
    const double last = expected.LastKeySeconds();
    const double loop = file.keyedOnFrames ? last + 1 / file.frameRate : last;
    EXPECT_NEAR(played.loopSeconds, loop, 1e-6);  // the importer keeps key times in single precision

    const SubjectShape shape = stage->Subjects().at(0);
    ASSERT_EQ(shape.segments.size(), expected.JointNames().size());
    const std::vector<oracle::ExpectedJoint> rest = expected.At(0);
    for (std::size_t j = 0; j < shape.segments.size(); ++j) {
        EXPECT_EQ(shape.segments[j].name, rest[j].name);
        EXPECT_EQ(shape.segments[j].parent, rest[j].parent) << rest[j].name;
    }

    // Every key time, and a quarter, half and three quarters of the way to the next; a clip
    // that ends on its last key loops there, so that key is looked at just before.
    std::vector<double> times;
    const std::vector<double> keys = expected.KeyTimes();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        times.push_back(std::min(keys[k], loop - 1e-9));
        if (k + 1 < keys.size())
            for (const double w : {0.25, 0.5, 0.75}) times.push_back(keys[k] + (keys[k + 1] - keys[k]) * w);
    }
    double worst_translation = 0, worst_rotation = 0, worst_world = 0;
    std::string where;
    std::vector<SubjectPose> poses, looped;
    for (const double t : times) {
        stage->Pose(t, poses);
        const std::vector<oracle::ExpectedJoint> joints = expected.At(t);
        const std::vector<Eigen::Vector3d> world = WorldFromStream(shape, poses[0]);
        // A millionth of the figure's extent: the keys are single precision.
        double extent = 1;
        for (const auto& joint : joints) extent = std::max({extent, joint.world.norm(), joint.translation.norm()});
        const double tolerance = 1e-6 * extent;
        for (std::size_t j = 0; j < joints.size(); ++j) {
            const double translation = (V(poses[0].segments[j].translation) - joints[j].translation).norm() / tolerance;
            const double rotation = RotationError(Q(poses[0].segments[j].rotation), joints[j].rotation);
            const double placed = (world[j] - joints[j].world).norm() / tolerance;
            if (translation > worst_translation || rotation > worst_rotation || placed > worst_world) {
                std::ostringstream text;
                text << joints[j].name << " at " << t << " s: streamed "
                     << V(poses[0].segments[j].translation).transpose() << " expected "
                     << joints[j].translation.transpose();
                where = text.str();
            }
            worst_translation = std::max(worst_translation, translation);
            worst_rotation = std::max(worst_rotation, rotation);
            worst_world = std::max(worst_world, placed);
        }
        // The clip loops over its length.
        stage->Pose(t + 2 * loop, looped);
        for (std::size_t j = 0; j < joints.size(); ++j)
            EXPECT_LT((V(looped[0].segments[j].translation) - V(poses[0].segments[j].translation)).norm(), 1e-6);
    }
    RecordProperty("worst_translation_in_tolerances", Text(worst_translation));
    RecordProperty("worst_rotation_element", Text(worst_rotation));
    RecordProperty("worst_world_in_tolerances", Text(worst_world));
    RecordProperty("times_checked", std::to_string(times.size()));
    EXPECT_LT(worst_translation, 1) << "local translation (in tolerances), worst at " << where;
    EXPECT_LT(worst_rotation, 1e-6) << "local rotation matrix element, worst at " << where;
    EXPECT_LT(worst_world, 1) << "world position (in tolerances), worst at " << where;
}

INSTANTIATE_TEST_SUITE_P(Files, AnimationFiles, ::testing::ValuesIn(kFiles), [](const auto& info) {
    std::string name = std::filesystem::path(info.param.path).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// The server's Z-up values turned into a Y-up host's frame: host (X, Y, Z) = server (X, Z, -Y).
Eigen::Vector3d YUpHost(const Eigen::Vector3d& server) { return {server.x(), server.z(), -server.y()}; }

TEST(AnimationFileSpace, AGltfFigureStandsInAYUpHostWithItsHipsAtTheFilesHeight)
{
    const std::string path = kData + "/gltf/RiggedFigure.glb";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
    const auto stage = MakeFileStage({.files = {{path, ""}}});
    const SubjectShape shape = stage->Subjects().at(0);
    std::vector<SubjectPose> poses;
    for (const double t : {0.0, 0.6, 1.2}) {
        stage->Pose(t, poses);
        const std::vector<Eigen::Vector3d> world = WorldFromStream(shape, poses[0]);
        double lowest = 1e9, highest = -1e9;
        for (const auto& p : world) {
            lowest = std::min(lowest, YUpHost(p).y());
            highest = std::max(highest, YUpHost(p).y());
        }
        // The hips (the root, 0.686 m up the file's Z inside its Z-to-Y-up node) stand
        // between feet on the ground and a head over a metre above them.
        const double hips = YUpHost(world[0]).y();
        EXPECT_NEAR(hips, 686, 5) << "at " << t << " s";
        EXPECT_LT(lowest, 150) << "at " << t << " s";
        EXPECT_GT(lowest, -50) << "at " << t << " s";
        EXPECT_GT(highest, hips + 400) << "at " << t << " s";
    }
}

TEST(AnimationFileSpace, FbxArmatureScaleAndPlaceGoIntoTheRoot)
{
    const std::string path = kData + "/assimp/huesitos.fbx";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
    const auto stage = MakeFileStage({.files = {{path, ""}}});
    std::vector<SubjectPose> poses;
    stage->Pose(0, poses);
    // The armature is the root, at (-4.024, 0, -307.1) cm of the Y-up file: a Y-up host
    // gets those back, in millimetres; its bones' translations carry its x100 scale.
    const Eigen::Vector3d root = YUpHost(V(poses[0].segments[0].translation));
    EXPECT_NEAR(root.x(), -40.24, 0.05);
    EXPECT_NEAR(root.y(), 0, 0.05);
    EXPECT_NEAR(root.z(), -3071, 1);
    EXPECT_NEAR(V(poses[0].segments[2].translation).norm(), 0.705 * 100 * 10, 1);  // Bone.001
}

// MD5 is Z up: a head 100 units up the file's Z stands above its origin joint, in the
// server's Z-up frame and in a Y-up host, and its keyed rise is interpolated between frames.
TEST(AnimationFileSpace, AnMd5FigureStandsUpright)
{
    const test_support::ScratchDir scratch("md5-file");
    const auto path = scratch / "stand.md5anim";
    std::ofstream(path) << "MD5Version 10\ncommandline \"\"\n\nnumFrames 2\nnumJoints 2\nframeRate 24\n"
                           "numAnimatedComponents 1\n\nhierarchy {\n\t\"origin\"\t-1 0 0\n\t\"head\"\t0 4 0\n}\n\n"
                           "bounds {\n\t( -1 -1 -1 ) ( 1 1 1 )\n\t( -1 -1 -1 ) ( 1 1 1 )\n}\n\n"
                           "baseframe {\n\t( 0 0 0 ) ( 0 0 0 )\n\t( 0 0 100 ) ( 0 0 0 )\n}\n\n"
                           "frame 0 {\n\t100\n}\n\nframe 1 {\n\t120\n}\n";
    const auto stage = MakeFileStage({.files = {{path.string(), ""}}});
    EXPECT_EQ(stage->Files()[0].up, "Z up (MD5, turned to Y up on reading)");
    EXPECT_NEAR(stage->NativeRate(), 24, 1e-9);
    const SubjectShape shape = stage->Subjects().at(0);
    std::vector<SubjectPose> poses;
    for (const auto& [t, height] : {std::pair{0.0, 100.0}, std::pair{0.5 / 24, 110.0}, std::pair{1.0 / 24, 120.0}}) {
        stage->Pose(t, poses);
        const std::vector<Eigen::Vector3d> world = WorldFromStream(shape, poses[0]);
        EXPECT_LT((world[1] - world[0] - Eigen::Vector3d(0, 0, height)).norm(), 1e-9) << "at " << t << " s";
        EXPECT_NEAR(YUpHost(world[1]).y() - YUpHost(world[0]).y(), height, 1e-9);
    }
}

// Collada keys turn Box002 through a whole revolution (1080 to 1440 degrees about Z) between
// two keys; the importer splits it into quarter turns that the stream must follow.
TEST(AnimationFileSpace, ColladaWholeRevolutionBetweenKeysIsFollowed)
{
    const std::string path = kData + "/assimp/anims_with_full_rotations_between_keys.dae";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string dae = text.str();
    const auto array = [&](const std::string& id) {
        std::smatch match;
        EXPECT_TRUE(std::regex_search(dae, match, std::regex("<float_array id=\"" + id + "\" count=\"2\">([^<]*)<")))
            << id;
        std::istringstream values(match[1].str());
        double a = 0, b = 0;
        values >> a >> b;
        return std::pair{a, b};
    };
    const auto [t0, t1] = array("Box002-rotateZ.ANGLE-input-array");
    const auto [a0, a1] = array("Box002-rotateZ.ANGLE-output-array");
    ASSERT_NEAR(a1 - a0, 360, 1e-6);

    const auto stage = MakeFileStage({.files = {{path, ""}}});
    const SubjectShape shape = stage->Subjects().at(0);
    ASSERT_EQ(shape.segments.at(1).name, "Box002");
    std::vector<SubjectPose> poses;
    for (const double w : {0.1, 0.3, 0.45, 0.6, 0.85}) {
        const double t = t0 + (t1 - t0) * w;
        stage->Pose(t, poses);
        const double degrees = a0 + (a1 - a0) * w;
        const Eigen::Quaterniond expected(Eigen::AngleAxisd(degrees * EIGEN_PI / 180, Eigen::Vector3d::UnitZ()));
        EXPECT_LT(RotationError(Q(poses[0].segments[1].rotation), expected), 1e-5) << "at " << t << " s";
    }
}

TEST(CombinedStage, FilesPlayBesidePerformersEachWithItsOwnValues)
{
    const std::string path = kData + "/gltf/RiggedSimple.glb";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
    std::shared_ptr<const Stage> files = MakeFileStage({.files = {{path, ""}}});
    std::shared_ptr<const Stage> performers = MakePerformersStage({.performers = 1, .unlabeled = 3, .seed = 2});
    const auto combined = MakeCombinedStage({performers, files});
    const auto subjects = combined->Subjects();
    ASSERT_EQ(subjects.size(), 2u);
    EXPECT_EQ(subjects[0].name, "Alpha");
    EXPECT_EQ(subjects[1].name, "RiggedSimple");

    std::vector<SubjectPose> together, alone, walking;
    std::vector<Vec3> unlabeled;
    for (const double t : {0.2, 1.1}) {
        combined->Pose(t, together);
        files->Pose(t, alone);
        performers->Pose(t, walking);
        ASSERT_EQ(together.size(), 2u);
        for (std::size_t j = 0; j < alone[0].segments.size(); ++j)
            EXPECT_EQ(V(together[1].segments[j].translation), V(alone[0].segments[j].translation));
        EXPECT_EQ(V(together[0].segments[0].translation), V(walking[0].segments[0].translation));
        combined->Unlabeled(t, unlabeled);
        EXPECT_EQ(unlabeled.size(), 3u);
    }
    EXPECT_THROW(MakeCombinedStage({files, MakeFileStage({.files = {{path, ""}}})}), std::invalid_argument);
}

}  // namespace
}  // namespace lumbrel::server
