// Animation files (FBX, Collada, glTF) played by lumbrel-server and recorded by orhost, both
// run as a user runs them: every key of the saved take is the file's pose at a time of its
// clip, and those times advance with the keys' own times, looping at the clip's length.
#include "playback_recording.h"
#include "process.h"
#include "test_support/file_oracle.h"

#include <test_support/scratch_dir.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <filesystem>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace {

const std::filesystem::path kData = TRELM_TEST_DATA_DIR;

struct FileCase {
    const char* path;
    double millimetres_per_unit;  // the file's declared unit
    double loop_seconds;          // the clip's length, as the file states it
    double record_seconds;
};

const FileCase kFiles[] = {
    {"assimp/huesitos.fbx", 10, 40 / 25.0, 2},
    {"assimp/animation_with_skeleton.fbx", 10, 21 / 24.0, 2},
    {"assimp/anims_with_full_rotations_between_keys.dae", 1000, 11.966667, 2},
    {"gltf/RiggedSimple.glb", 1000, 2.083333, 2},
    // The walk cycle plays three times over, each in its own 1.25 s.
    {"gltf/RiggedFigure.glb", 1000, 1.25, 4},
};

// Every file streams at 120 frames a second: the FBX files' 24 and 25 are sampled between
// their keys, as any rate other than a file's own is.
constexpr double kStreamRate = 120;

// The keyed rotation: XYZ Euler angles in degrees, R = Rz * Ry * Rx.
Eigen::Matrix3d FromEulerXYZ(const Eigen::Vector3d& degrees)
{
    const Eigen::Vector3d r = degrees * std::numbers::pi / 180.0;
    return (Eigen::AngleAxisd(r.z(), Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(r.y(), Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(r.x(), Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// The device's Y-up mapping turns the server's Z-up root back into the file's Y up:
// host (X, Y, Z) = server (X, Z, -Y); the other joints' local values stay.
const Eigen::Matrix3d kHostFromServer = (Eigen::Matrix3d() << 1, 0, 0, 0, 0, 1, 0, -1, 0).finished();

struct HostPose {
    std::vector<Eigen::Vector3d> translation;  // cm
    std::vector<Eigen::Matrix3d> rotation;
};

class PlaybackFilesTest : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override
    {
        mPath = (kData / GetParam().path).string();
        if (!std::filesystem::exists(mPath)) GTEST_SKIP() << mPath << " is absent";
        std::filesystem::create_directories(mDir / "config");
    }

    void TearDown() override { mServer.reset(); }

    test_support::ScratchDir mScratch{"playback-files"};
    const std::filesystem::path mDir = mScratch.path();
    std::string mPath;
    std::unique_ptr<e2e::BackgroundProcess> mServer;
};

TEST_P(PlaybackFilesTest, RecordedKeysAreTheFilesPosesAtTheClipsOwnTimes)
{
    const FileCase& file = GetParam();
    mServer = std::make_unique<e2e::BackgroundProcess>(std::vector<std::string>{
        LUMBREL_SERVER_PATH, "--bind", "127.0.0.1", "--port", "0", "--rate", "120", "--play", mPath});
    const std::string line = mServer->WaitForLine("listening on", std::chrono::seconds(30));
    std::smatch port;
    ASSERT_TRUE(std::regex_search(line, port, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) << line;

    std::ofstream(mDir / "config" / "TrelmOpticalDevice.txt") << "[Lumbrel]\nAxisMapping=0\n";
    const std::string scene = (mDir / "take.json").string();
    const e2e::ProcessResult record =
        e2e::Run({ORHOST_PATH, "--config-dir", (mDir / "config").string(), "record", "--server",
                  "127.0.0.1:" + port[1].str(), "--seconds", std::to_string(file.record_seconds), "--out", scene});
    ASSERT_EQ(record.exitCode, 0) << record.output;
    const playback::Recording recording = playback::LoadRecording(scene);

    // The file's poses at every frame the server can stream, as a Y-up host keys them.
    const oracle::FileOracle expected = oracle::FileOracle::Read(mPath, file.millimetres_per_unit);
    const std::string subject = std::filesystem::path(mPath).stem().string();
    const std::vector<std::string>& names = expected.JointNames();
    const std::size_t frames = static_cast<std::size_t>(std::ceil(file.loop_seconds * kStreamRate - 1e-6));
    std::vector<HostPose> table(frames);
    double extent = 1;
    for (std::size_t n = 0; n < frames; ++n) {
        for (const oracle::ExpectedJoint& joint : expected.At(n / kStreamRate)) {
            const bool root = joint.parent < 0;
            const Eigen::Matrix3d turn = root ? kHostFromServer : Eigen::Matrix3d::Identity();
            table[n].translation.push_back(turn * joint.translation / 10.0);
            table[n].rotation.push_back(turn * joint.rotation.toRotationMatrix());
            extent = std::max(extent, joint.world.norm() / 10.0);
        }
    }

    const std::string prefix = subject + ":" + subject + "_";
    std::vector<const playback::NodeKeys*> translations, rotations;
    for (const std::string& name : names) {
        translations.push_back(&recording.Node(prefix + name + "_Translation"));
        rotations.push_back(&recording.Node(prefix + name + "_Rotation"));
    }
    const std::size_t keys = translations[0]->values.size();
    ASSERT_GT(keys, 10u);

    // Each key is the pose of one streamed frame, to single precision; where the clip stands
    // still, of several.
    const double translation_tolerance = 2e-6 * extent;  // cm
    constexpr double kRotationTolerance = 2e-5;          // per matrix element
    std::vector<std::vector<char>> matches(keys, std::vector<char>(frames, 0));
    for (std::size_t k = 0; k < keys; ++k) {
        std::size_t nearest = 0;
        double nearest_error = std::numeric_limits<double>::infinity();
        for (std::size_t n = 0; n < frames; ++n) {
            double rotation = 0, translation = 0;
            for (std::size_t j = 0; j < names.size(); ++j) {
                translation = std::max(translation, (translations[j]->values[k] - table[n].translation[j]).norm());
                rotation = std::max(
                    rotation, (FromEulerXYZ(rotations[j]->values[k]) - table[n].rotation[j]).cwiseAbs().maxCoeff());
            }
            const double error = std::max(translation / translation_tolerance, rotation / kRotationTolerance);
            matches[k][n] = error < 1;
            if (error < nearest_error) {
                nearest_error = error;
                nearest = n;
            }
        }
        if (nearest_error >= 1) {
            std::ostringstream worst;
            for (std::size_t j = 0; j < names.size(); ++j)
                worst << "\n  " << names[j] << ": keyed " << translations[j]->values[k].transpose() << " cm, file "
                      << table[nearest].translation[j].transpose() << " cm";
            FAIL() << "key " << k << " is no pose of the file; nearest is frame " << nearest << " at " << nearest_error
                   << " tolerances" << worst.str();
        }
    }

    // And the clip's time is the take's: one start in the clip, after which every key shows
    // the pose at (start + its time in the take) modulo the clip's length, within what the
    // device's sampling and the host's evaluation let a key lag.
    constexpr double kMaxLagSeconds = 0.1;
    const int window = static_cast<int>(kMaxLagSeconds * kStreamRate);
    const std::vector<std::int64_t>& ticks = translations[0]->timeTicks;
    const auto distance = [&](std::size_t k, double predicted) {  // frames to the nearest match, or window + 1
        const long centre = std::lround(predicted);
        for (int d = 0; d <= window; ++d)
            for (const long n : {centre - d, centre + d})
                if (matches[k][static_cast<std::size_t>(((n % long(frames)) + long(frames)) % long(frames))]) return d;
        return window + 1;
    };
    std::size_t best_start = 0, best_fits = 0;
    int best_worst = window + 1;
    for (std::size_t start = 0; start < frames; ++start) {
        std::size_t fits = 0;
        int worst = 0;
        for (std::size_t k = 0; k < keys; ++k) {
            const int d = distance(k, start + (ticks[k] - ticks[0]) / playback::kTicksPerSecond * kStreamRate);
            fits += d <= window;
            worst = std::max(worst, d);
        }
        if (fits > best_fits || (fits == best_fits && worst < best_worst)) {
            best_start = start;
            best_fits = fits;
            best_worst = worst;
        }
    }
    const double take_seconds = (ticks.back() - ticks.front()) / playback::kTicksPerSecond;
    RecordProperty("keys", std::to_string(keys));
    RecordProperty("take_seconds", std::to_string(take_seconds));
    RecordProperty("worst_lag_frames", std::to_string(best_worst));
    EXPECT_EQ(best_fits, keys) << "keys that show the clip at their own time from clip frame " << best_start
                               << ", worst " << best_worst << " frames off";

    // The clip starts over at its own length: the shown frame falls back to the start, and
    // the take's time between two such falls is one loop (within a key's lag either side).
    std::vector<double> wraps;
    long previous = -1;
    for (std::size_t k = 0; k < keys; ++k) {
        const double at = (ticks[k] - ticks[0]) / playback::kTicksPerSecond;
        const long centre = std::lround(best_start + at * kStreamRate);
        long shown = -1;
        for (int d = 0; d <= window && shown < 0; ++d)
            for (const long n : {centre - d, centre + d}) {
                const long wrapped = ((n % long(frames)) + long(frames)) % long(frames);
                if (shown < 0 && matches[k][static_cast<std::size_t>(wrapped)]) shown = wrapped;
            }
        if (previous >= 0 && shown >= 0 && shown + long(frames) / 2 < previous) wraps.push_back(at);
        if (shown >= 0) previous = shown;
    }
    std::string loops;
    for (std::size_t w = 1; w < wraps.size(); ++w) {
        loops += std::to_string(wraps[w] - wraps[w - 1]) + " ";
        EXPECT_NEAR(wraps[w] - wraps[w - 1], file.loop_seconds, 2 * kMaxLagSeconds / 3) << "one loop of the clip";
    }
    RecordProperty("loops_seen_seconds", loops);
    if (file.record_seconds > 3 * file.loop_seconds) {
        EXPECT_GE(wraps.size(), 3u) << "the clip should have started over";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PlaybackFilesTest, ::testing::ValuesIn(kFiles), [](const auto& info) {
    std::string name = std::filesystem::path(info.param.path).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
