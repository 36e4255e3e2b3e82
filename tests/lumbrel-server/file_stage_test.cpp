// File playback checked against the take itself: the BVH text is read here independently
// and every joint's rotation matrix built from its own channel order.
#include "lumbrel_server/file_stage.h"

#include <Eigen/Geometry>
#include <test_support/scratch_dir.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

namespace lumbrel::server {
namespace {

// The build defines the data directory. The stem of this file, 131_01, is also the subject name
// expected wherever none is given.
const std::string kTake = std::string(TRELM_TEST_DATA_DIR) + "/cmu/131_01.bvh";

struct BvhJoint {
    std::string name;
    // Kept in the file's order, because that order decides how the rotations are multiplied.
    std::vector<std::string> channels;
};

struct Bvh {
    std::vector<BvhJoint> joints;  // in file order, end sites left out
    // One flat row per frame, holding the channels of the joints one after another. A reader has
    // to step through it by each joint's channel count.
    std::vector<std::vector<double>> frames;
};

// Reads word by word and passes over what it does not know, such as OFFSET and braces. An end site
// opens no joint and has no CHANNELS, so it cannot disturb the list. The file must exist, which
// the fixture sees to.
Bvh ReadBvh(const std::string& path)
{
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
            // CHANNELS follows the line that opened its joint, so the words belong to the joint
            // added last.
            for (int i = 0; i < count; ++i) {
                in >> word;
                bvh.joints.back().channels.push_back(word);
            }
        }
    }
    int frames;
    in >> word >> frames >> word >> word >> word;  // "Frames:" N "Frame" "Time:" T
    // The length of a row: a root with 6 channels and two joints with 3 each would give 12 values
    // per frame.
    std::size_t values = 0;
    for (const auto& joint : bvh.joints) values += joint.channels.size();
    bvh.frames.assign(frames, std::vector<double>(values));
    for (auto& frame : bvh.frames)
        for (auto& value : frame) in >> value;
    return bvh;
}

// Multiplies on the right in channel order: Zrotation, Yrotation, Xrotation gives Rz * Ry * Rx, so
// a vector is turned about X first. Any other channel leaves the matrix alone, yet still takes up
// its place in `values`, which must hold one number per channel, in degrees.
Eigen::Matrix3d Rotation(const BvhJoint& joint, const double* values)
{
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

// Eigen's constructor takes w first, unlike the x, y, z, w order used in poses.
Eigen::Matrix3d ToMatrix(const Quat& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z).toRotationMatrix(); }

// A skip in SetUp keeps the test body from running, so a checkout without the take reports these
// tests as skipped and not failed.
class FilePlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kTake)) GTEST_SKIP() << "test take " << kTake << " is absent";
    }
};

TEST_F(FilePlayback, JointRotationsAndHipsTranslationEqualTheFile)
{
    // A scale other than 1, so a forgotten or doubled factor shows in the translation. Rotations
    // are compared without it.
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
    // "Frame Time: 0.00833333" is 1/120 s written to eight decimals: the rate meant is 120.
    EXPECT_EQ(stage->NativeRate(), 120);

    // Server (X, Y, Z) = file (X, -Z, Y).
    Eigen::Matrix3d to_server;
    // Filled row by row: (1, 2, 3) in the file becomes (1, -3, 2) on the server, so the file's
    // upward Y turns into Z.
    to_server << 1, 0, 0, 0, 0, -1, 0, 1, 0;
    std::vector<SubjectPose> poses;
    // The first two frames, one in the middle and the last. Dividing the frame number by the rate
    // puts each time on a frame, where no interpolation should show.
    for (std::size_t f : {0ul, 1ul, 500ul, bvh.frames.size() - 1}) {
        stage->Pose(f / stage->NativeRate(), poses);
        const double* values = bvh.frames[f].data();  // the joints' channels, in file order
        for (std::size_t j = 0; j < bvh.joints.size(); ++j) {
            const BvhJoint& joint = bvh.joints[j];
            ASSERT_EQ(subjects[0].segments[j].name, joint.name);
            const SegmentPose& segment = poses[0].segments[j];
            // A joint with six channels has its three positions first, so its rotations start at
            // the fourth value. The next line picks the matching last three channel names.
            const double* rotation = values + (joint.channels.size() == 6 ? 3 : 0);
            const BvhJoint rotations{joint.name, {joint.channels.end() - 3, joint.channels.end()}};
            Eigen::Matrix3d expected = Rotation(rotations, rotation);
            // Only the root is turned into server axes. The other joints are relative to their
            // parents, so the root's turn already carries them along.
            if (j == 0) {
                expected = to_server * expected;
                // The importer keeps single precision: a thousandth of a millimetre.
                const Eigen::Vector3d hips = to_server * Eigen::Vector3d(values[0], values[1], values[2]) * kScale;
                EXPECT_NEAR(segment.translation.x, hips.x(), 1e-3) << "frame " << f;
                EXPECT_NEAR(segment.translation.y, hips.y(), 1e-3) << "frame " << f;
                EXPECT_NEAR(segment.translation.z, hips.z(), 1e-3) << "frame " << f;
            }
            // Matrices are compared and not quaternions, because q and -q are the same rotation
            // and either may be returned.
            EXPECT_LT((ToMatrix(segment.rotation) - expected).cwiseAbs().maxCoeff(), 1e-5)
                << joint.name << " frame " << f;
            // Moves to the next joint's values. It has to come after they are used and must run
            // for each joint, or all later ones would be read from the wrong place.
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
    // Both ends of the slerp come from the stage itself, so the importer's rounding cancels out
    // and the tolerance can be 1e-12 instead of 1e-5.
    const Eigen::Quaterniond slerped =
        quat(before[0].segments[5].rotation).slerp(0.5, quat(after[0].segments[5].rotation));
    EXPECT_LT((ToMatrix(halfway[0].segments[5].rotation) - slerped.toRotationMatrix()).cwiseAbs().maxCoeff(), 1e-12);

    // The take loops over its frames: the last is shown for one frame time, then the first.
    const double loop = bvh.frames.size() / stage->NativeRate();
    std::vector<SubjectPose> first, wrapped;
    // A quarter of a frame past the start keeps away from the exact seam, where rounding could
    // pick either end of the take.
    stage->Pose(0.25 / stage->NativeRate(), first);
    stage->Pose(loop + 0.25 / stage->NativeRate(), wrapped);
    EXPECT_NEAR(first[0].segments[0].translation.x, wrapped[0].segments[0].translation.x, 1e-9);
    EXPECT_NEAR(stage->Files()[0].loopSeconds, loop, 1e-9);
}

TEST_F(FilePlayback, SubjectNamesAndFailuresNameTheFile)
{
    // The same file twice is allowed as long as the names differ: one is given, the other comes
    // from the file's stem.
    auto stage = MakeFileStage({.files = {{kTake, "Walker"}, {kTake, ""}}});
    const auto subjects = stage->Subjects();
    ASSERT_EQ(subjects.size(), 2u);
    EXPECT_EQ(subjects[0].name, "Walker");
    EXPECT_EQ(subjects[1].name, "131_01");
    // Playback supplies one marker for each segment.
    EXPECT_EQ(subjects[0].markers.size(), subjects[0].segments.size());

    const std::string missing = "/nonexistent/take.bvh";
    try {
        MakeFileStage({.files = {{missing, ""}}});
        FAIL() << "a missing file was played";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    // Here both entries would be called 131_01. The clash lies in the request and not in a file,
    // so the exception type differs from the one for a missing file.
    EXPECT_THROW(MakeFileStage({.files = {{kTake, ""}, {kTake, ""}}}), std::invalid_argument);
}

// A BVH of one root and `joints` - 1 children named `joint_name` (numbered when several),
// two frames whose root channels are `root` and the others' 0.
std::string WriteBvh(const std::filesystem::path& path, const std::string& frame_time, const std::string& root,
                     std::size_t joints = 2, const std::string& joint_name = "Spine")
{
    // The stream closes as the function returns, so the file is complete before the caller opens
    // it.
    std::ofstream out(path);
    // This channel order gives `root` its meaning: three positions, then the Z, Y and X rotations.
    out << "HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation "
           "Xrotation\n";
    // The children are all siblings under Hips. A number is added only when there are several, so
    // a test of name length gets exactly the name it passed.
    for (std::size_t j = 1; j < joints; ++j)
        out << "  JOINT " << joint_name << (joints > 2 ? std::to_string(j) : "")
            << "\n  {\n    OFFSET 0 5 0\n    CHANNELS 3 Zrotation Yrotation Xrotation\n"
               "    End Site\n    {\n      OFFSET 0 5 0\n    }\n  }\n";
    out << "}\nMOTION\nFrames: 2\nFrame Time: " << frame_time << "\n";
    // Both frames hold the same values: the root's six, then three zeros for each child, to match
    // the channels declared above.
    for (int f = 0; f < 2; ++f) {
        out << root;
        for (std::size_t j = 1; j < joints; ++j) out << " 0 0 0";
        out << "\n";
    }
    return path.string();
}

TEST(FilePlaybackRefusals, EachNamesTheFileAndTheCause)
{
    const test_support::ScratchDir dir("file-refusals");
    // A root with finite values and no rotation, so each case that uses it is refused for its own
    // defect only.
    const std::string kRoot = "0 10 0 0 0 0";
    const std::string long_name(300, 'J');
    // The segment's own name, at 250 bytes, is within the limit, so it is the marker made from it
    // that gets refused.
    const std::string marker_too_long(250, 'M');  // its marker, name + "_Marker", is 257 bytes
    struct Case {
        std::string path;
        std::string cause;
    };
    // The files are written while this table is built, and the subject names in the messages are
    // the stems of those files. The 5000 joints include the root, hence 5000 segments.
    const std::vector<Case> cases = {
        {WriteBvh(dir / "nan.bvh", "0.01", "0 10 0 0 0 nan"), "joint Hips's rotation key 0 is not a finite number"},
        {WriteBvh(dir / "inf.bvh", "0.01", "inf 10 0 0 0 0"), "joint Hips's position key 0 is not a finite number"},
        {WriteBvh(dir / "zero.bvh", "0", kRoot), "its frame time is 0 s; a frame time must be above 0"},
        {WriteBvh(dir / "negative.bvh", "-0.01", kRoot), "its frame time is -0.01 s; a frame time must be above 0"},
        {WriteBvh(dir / "many.bvh", "0.01", kRoot, 5000), "subject 'many' has 5000 segments (limit 512)"},
        {WriteBvh(dir / "long.bvh", "0.01", kRoot, 2, long_name), "has a name of 300 bytes (limit 255)"},
        {WriteBvh(dir / "marker.bvh", "0.01", kRoot, 2, marker_too_long),
         "marker 1 of subject 'marker' has a name of 257 bytes (limit 255)"},
    };
    for (const Case& c : cases) {
        try {
            MakeFileStage({.files = {{c.path, ""}}});
            // Unlike FAIL, this does not end the test, so the remaining cases still run.
            ADD_FAILURE() << c.path << " was played";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the very start, so this asks
            // whether the message begins with the file's path.
            EXPECT_EQ(message.rfind("cannot play " + c.path + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.cause), std::string::npos) << message;
        }
    }
    // The same file with a finite value and a frame time above 0 plays.
    EXPECT_NO_THROW(MakeFileStage({.files = {{WriteBvh(dir / "fine.bvh", "0.01", kRoot), ""}}}));
}

// The third field picks the clip and may be a name or an index written as text. This take has a
// single clip, so "Motion" and "0" mean the same one.
TEST_F(FilePlayback, AClipIsChosenByNameOrIndexAndAWrongOneListsTheClips)
{
    EXPECT_EQ(MakeFileStage({.files = {{kTake, "", "Motion"}}})->Files()[0].clip, "Motion");
    EXPECT_EQ(MakeFileStage({.files = {{kTake, "", "0"}}})->Files()[0].clipIndex, 0u);
    // Walk is neither a name nor a number in this take, and 1 is one past its only clip. Both must
    // get the same message, with the list of valid choices.
    for (const std::string wrong : {"Walk", "1"}) {
        try {
            MakeFileStage({.files = {{kTake, "", wrong}}});
            ADD_FAILURE() << "clip " << wrong << " was played";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(
                std::string(e.what()).find("no clip named or numbered \"" + wrong + "\"; its clips are 0 \"Motion\""),
                std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace lumbrel::server
