// Motion files played by lumbrel-server and recorded by orhost, both run as a user runs
// them: the take's keys in the saved scene must be the file's own frames.
#include "playback_bvh.h"
#include "playback_recording.h"
#include "process.h"

#include <test_support/scratch_dir.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <regex>

#include <unistd.h>

using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

const std::filesystem::path kTakes = std::filesystem::path(TRELM_TEST_DATA_DIR) / "cmu";
constexpr double kMillimetresPerUnit = 56.44;  // the CMU takes' unit

// The file is Y-up; the server turns it to its Z-up frame: server (X, Y, Z) = file (X, -Z, Y).
// The device's Z-up mapping gives the server's frame; its Y-up mapping (the default) turns it
// back, so the take stands in the file's own axes. The turn applies to the root; every other
// joint keeps the file's local values.
struct AxisMappingCase {
    const char* name;
    const char* setting;  // the device's "AxisMapping" setting
    Eigen::Matrix3d hostFromFile;
};

std::vector<AxisMappingCase> AxisMappings()
{
    Eigen::Matrix3d yUp, zUp;
    yUp.setIdentity();
    zUp << 1, 0, 0, 0, 0, -1, 0, 1, 0;
    return {{"Y-up", "0", yUp}, {"Z-up", "1", zUp}};
}

// The keyed rotation: XYZ Euler angles in degrees, R = Rz * Ry * Rx.
Eigen::Matrix3d FromEulerXYZ(const Eigen::Vector3d& degrees)
{
    const Eigen::Vector3d r = degrees * std::numbers::pi / 180.0;
    return (Eigen::AngleAxisd(r.z(), Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(r.y(), Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(r.x(), Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// The importer behind the server keeps single precision; the chain to a marker adds up.
constexpr double kTranslationToleranceCm = 1e-4;
constexpr double kMarkerToleranceCm = 5e-4;
constexpr double kRotationTolerance = 5e-6;  // per matrix element
// A key shows the newest frame the device had sampled; sampling every 11 ms against
// 120 frames a second, and the host's evaluation in between, lets it lag a few frames.
constexpr std::size_t kMaxFramesBetweenKeys = 30;
constexpr double kMaxTimingSlipFrames = 12;

struct Worst {
    double error = 0;
    std::string where;
    void Note(double e, const std::string& place)
    {
        if (e <= error) return;
        error = e;
        where = place;
    }
};

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kTakes / "131_01.bvh") || !std::filesystem::exists(kTakes / "131_03.bvh"))
            GTEST_SKIP() << "the CMU test takes are absent from " << kTakes;
    }

    // A failed test leaves its scene and settings behind to be looked at.
    void TearDown() override { mServer.reset(); }

    // A server playing files on a free loopback port; returns "127.0.0.1:PORT", or "" after
    // reporting why not.
    std::string StartServer(std::vector<std::string> playback)
    {
        playback.insert(playback.begin(), {LUMBREL_SERVER_PATH, "--bind", "127.0.0.1", "--port", "0", "--scale",
                                           std::to_string(kMillimetresPerUnit)});
        mServer = std::make_unique<e2e::BackgroundProcess>(playback);
        const std::string line = mServer->WaitForLine("listening on", std::chrono::seconds(30));
        std::smatch port;
        if (!std::regex_search(line, port, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) {
            ADD_FAILURE() << "the server did not say where it listens: \"" << line << "\"";
            return "";
        }
        return "127.0.0.1:" + port[1].str();
    }

    e2e::ProcessResult Orhost(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {ORHOST_PATH, "--config-dir", (mDir / "config").string()});
        return e2e::Run(arguments);
    }

    // Records two seconds (or as long as asked, with further record options) from the server
    // into a scene and reads its keys back. The device finds the axis mapping in its
    // settings file, as a user's panel choice left it.
    playback::Recording Record(const std::string& address, const char* axisMapping = "0", const char* seconds = "2",
                               const std::vector<std::string>& options = {})
    {
        std::filesystem::create_directories(mDir / "config");
        std::ofstream(mDir / "config" / "TrelmOpticalDevice.txt") << "[Lumbrel]\nAxisMapping=" << axisMapping << "\n";
        const std::string scene = (mDir / "s.json").string();
        std::vector<std::string> arguments{"record", "--server", address, "--seconds", seconds, "--out", scene};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const e2e::ProcessResult record = Orhost(arguments);
        EXPECT_EQ(record.exitCode, 0) << record.output;
        mRecordOutput = record.output;
        return playback::LoadRecording(scene);
    }

    test_support::ScratchDir mScratch{"playback"};
    const std::filesystem::path mDir = mScratch.path();
    std::unique_ptr<e2e::BackgroundProcess> mServer;
    std::string mRecordOutput;
};

// The file frame each key shows, found by the Hips translation: the first key anywhere in
// the file (the take starts mid-loop), each later one at most a few frames on, wrapping at
// the end of the file. Empty after reporting a key that matches no frame.
std::vector<std::size_t> MatchFrames(const playback::NodeKeys& hips, const playback::BvhTake& file,
                                     const Eigen::Matrix3d& hostFromFile,
                                     std::size_t maxFramesBetweenKeys = kMaxFramesBetweenKeys)
{
    std::vector<Eigen::Vector3d> expected;
    for (std::size_t f = 0; f < file.frames.size(); ++f)
        expected.push_back(hostFromFile * file.Pose(f)[0].localTranslation * kMillimetresPerUnit / 10.0);
    std::vector<std::size_t> frames;
    for (std::size_t k = 0; k < hips.values.size(); ++k) {
        const std::size_t from = frames.empty() ? 0 : frames.back();
        const std::size_t steps = frames.empty() ? file.frames.size() : maxFramesBetweenKeys;
        std::size_t best = from;
        double bestError = std::numeric_limits<double>::infinity();
        for (std::size_t step = 0; step < steps; ++step) {
            const std::size_t f = (from + step) % file.frames.size();
            const double error = (expected[f] - hips.values[k]).cwiseAbs().maxCoeff();
            if (error < bestError) {
                best = f;
                bestError = error;
            }
        }
        if (bestError > kTranslationToleranceCm) {
            ADD_FAILURE() << "Hips key " << k << " (" << hips.values[k].transpose() << " cm) is no frame of the file"
                          << (frames.empty()
                                  ? ""
                                  : " within " + std::to_string(maxFramesBetweenKeys) + " frames of the previous key's")
                          << "; nearest is frame " << best << " at " << bestError << " cm";
            return {};
        }
        frames.push_back(best);
    }
    return frames;
}

// Every joint's keyed translation and rotation, and every marker's keyed position, equal the
// file's frame that the Hips translation matched; the keys' times follow the file's.
// With everyFrame, each key must show the file frame as many frames on from the previous
// key's as its time lies frame periods after it: the next one, unless the server left frames
// out between them.
void ExpectKeysFollowTheFile(const playback::Recording& recording, const std::string& subject,
                             const playback::BvhTake& file, const Eigen::Matrix3d& hostFromFile,
                             bool everyFrame = false)
{
    SCOPED_TRACE("subject " + subject);
    const std::string prefix = subject + ":" + subject + "_";
    const playback::NodeKeys& hips = recording.Node(prefix + "Hips_Translation");
    ASSERT_GT(hips.values.size(), 1u);
    std::vector<std::size_t> framesOn(hips.timeTicks.size(), 0);  // per key, frame periods since the previous
    std::size_t window = kMaxFramesBetweenKeys;
    if (everyFrame) {
        const auto frameTicks = static_cast<std::int64_t>(std::llround(file.frameSeconds * playback::kTicksPerSecond));
        for (std::size_t k = 1; k < hips.timeTicks.size(); ++k)
            framesOn[k] = static_cast<std::size_t>(
                std::max<std::int64_t>(0, (hips.timeTicks[k] - hips.timeTicks[k - 1] + frameTicks / 2) / frameTicks));
        window = *std::max_element(framesOn.begin(), framesOn.end()) + 1;
    }
    const std::vector<std::size_t> frames = MatchFrames(hips, file, hostFromFile, window);
    ASSERT_EQ(frames.size(), hips.values.size());
    if (everyFrame) {
        for (std::size_t k = 1; k < frames.size(); ++k)
            ASSERT_EQ(frames[k], (frames[k - 1] + framesOn[k]) % file.frames.size())
                << "key " << k << " shows file frame " << frames[k] << " after " << frames[k - 1] << ", " << framesOn[k]
                << " frame period(s) later";
    }

    struct JointKeys {
        const playback::NodeKeys* translation;
        const playback::NodeKeys* rotation;
        const playback::NodeKeys* marker;
    };
    std::vector<JointKeys> joints;
    for (const playback::BvhJoint& joint : file.joints) {
        joints.push_back({&recording.Node(prefix + joint.name + "_Translation"),
                          &recording.Node(prefix + joint.name + "_Rotation"),
                          &recording.Node(prefix + joint.name + "_Marker")});
        // Every sample is keyed on every node or on none: a node that lacks a key of the
        // Hips, or has one more, was keyed from part of a sample.
        for (const playback::NodeKeys* keys : {joints.back().translation, joints.back().rotation, joints.back().marker})
            ASSERT_TRUE(keys->timeTicks == hips.timeTicks)
                << joint.name << " has " << keys->timeTicks.size() << " keys, the Hips " << hips.timeTicks.size()
                << "; first difference at key "
                << std::mismatch(keys->timeTicks.begin(), keys->timeTicks.end(), hips.timeTicks.begin(),
                                 hips.timeTicks.end())
                           .first -
                       keys->timeTicks.begin();
    }

    Worst translation, rotation, marker;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const std::vector<playback::JointPose> pose = file.Pose(frames[k]);
        for (std::size_t j = 0; j < file.joints.size(); ++j) {
            const std::string where = file.joints[j].name + " key " + std::to_string(k) + " (file frame " +
                                      std::to_string(frames[k]) + ")";
            const bool root = file.joints[j].parent < 0;
            const Eigen::Matrix3d turn = root ? hostFromFile : Eigen::Matrix3d::Identity();
            const Eigen::Vector3d t = turn * pose[j].localTranslation * kMillimetresPerUnit / 10.0;
            translation.Note((joints[j].translation->values[k] - t).cwiseAbs().maxCoeff(), where);
            const Eigen::Matrix3d r = turn * pose[j].localRotation;
            rotation.Note((FromEulerXYZ(joints[j].rotation->values[k]) - r).cwiseAbs().maxCoeff(), where);
            // Each joint's marker sits 30 mm along the joint's own X axis.
            const Eigen::Vector3d m =
                hostFromFile *
                (pose[j].worldPosition * kMillimetresPerUnit + pose[j].worldRotation * Eigen::Vector3d(30, 0, 0)) /
                10.0;
            marker.Note((joints[j].marker->values[k] - m).cwiseAbs().maxCoeff(), where);
        }
    }
    EXPECT_LT(translation.error, kTranslationToleranceCm) << "translation (cm) worst at " << translation.where;
    EXPECT_LT(rotation.error, kRotationTolerance) << "rotation matrix worst at " << rotation.where;
    EXPECT_LT(marker.error, kMarkerToleranceCm) << "marker position (cm) worst at " << marker.where;

    // The frames advance with the keys' times, and over most of the take.
    const std::size_t count = file.frames.size();
    double unwrapped = 0;
    Worst slip;
    for (std::size_t k = 1; k < frames.size(); ++k) {
        unwrapped += static_cast<double>((frames[k] + count - frames[k - 1]) % count);
        const double elapsed = (hips.timeTicks[k] - hips.timeTicks[0]) / playback::kTicksPerSecond / file.frameSeconds;
        slip.Note(std::abs(unwrapped - elapsed), "key " + std::to_string(k));
    }
    EXPECT_LT(slip.error, kMaxTimingSlipFrames) << "file frames against key times, worst at " << slip.where;
    EXPECT_GT(unwrapped, 1.5 / file.frameSeconds) << "two seconds of recording covered too little of the file";
}

TEST_F(PlaybackTest, RecordedKeysAreTheFilesFramesInEitherAxisMapping)
{
    const std::string address = StartServer({"--play", (kTakes / "131_01.bvh").string()});
    ASSERT_FALSE(address.empty());
    const playback::BvhTake file = playback::ReadBvh((kTakes / "131_01.bvh").string());
    for (const AxisMappingCase& mapping : AxisMappings()) {
        SCOPED_TRACE(mapping.name);
        const playback::Recording recording = Record(address, mapping.setting);
        EXPECT_THAT(mRecordOutput,
                    AllOf(HasSubstr("subjects: 1\n"), HasSubstr("segments: 31\n"), HasSubstr("markers: 31\n")));
        ExpectKeysFollowTheFile(recording, "131_01", file, mapping.hostFromFile);
    }
}

TEST_F(PlaybackTest, TwoFilesAtOnceGiveTwoSubjectsEachWithItsOwnFrames)
{
    const std::string address =
        StartServer({"--play", (kTakes / "131_01.bvh").string(), "--play", (kTakes / "131_03.bvh").string(),
                     "--subject", "Walker", "--subject", "Hopper"});
    ASSERT_FALSE(address.empty());
    const playback::Recording recording = Record(address);
    const playback::BvhTake walk = playback::ReadBvh((kTakes / "131_01.bvh").string());
    const playback::BvhTake hop = playback::ReadBvh((kTakes / "131_03.bvh").string());

    // The catalogue as the saved scene gives it back to a new host, with no server.
    const e2e::ProcessResult opened = Orhost({"open", (mDir / "s.json").string()});
    ASSERT_EQ(opened.exitCode, 0) << opened.output;
    const std::size_t segments = walk.joints.size() + hop.joints.size();
    EXPECT_THAT(opened.output,
                AllOf(HasSubstr("subjects: Walker Hopper\n"), HasSubstr("segments: " + std::to_string(segments) + "\n"),
                      HasSubstr("markers: " + std::to_string(segments) + "\n"),
                      HasSubstr("RootNode (Walker) -> Walker:RootNode\n"),
                      HasSubstr("RootNode (Hopper) -> Hopper:RootNode\n")));
    for (const auto& [subject, file] : {std::pair{"Walker", &walk}, std::pair{"Hopper", &hop}})
        for (const playback::BvhJoint& joint : file->joints) {
            const std::string key = std::string(subject) + ":" + subject + "_" + joint.name;
            EXPECT_THAT(opened.output, AllOf(HasSubstr("  " + key + "\n"), HasSubstr("  " + key + "_Marker\n")));
        }

    const Eigen::Matrix3d yUp = AxisMappings().front().hostFromFile;
    ExpectKeysFollowTheFile(recording, "Walker", walk, yUp);
    ExpectKeysFollowTheFile(recording, "Hopper", hop, yUp);
}

// The frames the server dropped for the device's client, from the line it logs when the
// client leaves: the first such line of a client it sent at least sentAtLeast frames (the
// record command's own look at the server gets fewer); -1 when none came.
std::int64_t FramesDroppedForTheDevice(e2e::BackgroundProcess& server, std::size_t sentAtLeast)
{
    const std::regex counts("\\(([0-9]+) frames sent, ([0-9]+) dropped\\)");
    for (;;) {
        const std::string line = server.WaitForLine(" dropped)", std::chrono::seconds(10));
        if (line.empty()) return -1;
        std::smatch found;
        if (std::regex_search(line, found, counts) && std::stoull(found[1].str()) >= sentAtLeast)
            return std::stoll(found[2].str());
    }
}

// Keying every frame: every frame the server sent during the take is keyed once, in order,
// a whole number of frame periods after the one before: exactly one (no repeat, no gap)
// unless the server dropped frames for the client, which a loaded machine can make it do;
// no more frames are missing than it dropped (as it logs once the record command left). Each
// key is the file's frame for its time, and the take spans the keys.
void ExpectEveryFrameKeyedOnce(const playback::Recording& recording, const std::string& subject,
                               const playback::BvhTake& file, e2e::BackgroundProcess& server)
{
    const playback::NodeKeys& hips = recording.Node(subject + ":" + subject + "_Hips_Translation");
    ASSERT_GT(hips.timeTicks.size(), 2u);
    const std::int64_t framesDroppedByServer = FramesDroppedForTheDevice(server, hips.timeTicks.size());
    ASSERT_GE(framesDroppedByServer, 0) << "the server logged no end of the device's session";
    // The server streams at 120 frames a second, the CMU takes' rate (their files say
    // 0.008333 s per frame).
    constexpr std::int64_t frameTicks = 5'880'000;
    ASSERT_NEAR(file.frameSeconds * playback::kTicksPerSecond, frameTicks, 100);
    std::size_t wrongSteps = 0;
    std::string firstWrong;
    std::int64_t framesMissing = 0;
    std::string firstGap;
    for (std::size_t k = 1; k < hips.timeTicks.size(); ++k) {
        const std::int64_t step = hips.timeTicks[k] - hips.timeTicks[k - 1];
        const std::string where = "key " + std::to_string(k) + " lies " + std::to_string(step) +
                                  " ticks after the one before";
        if (step <= 0 || step % frameTicks != 0) {
            if (wrongSteps++ == 0) firstWrong = where;
        } else if (step > frameTicks) {
            if (framesMissing == 0) firstGap = where;
            framesMissing += step / frameTicks - 1;
        }
    }
    EXPECT_EQ(wrongSteps, 0u) << firstWrong;
    EXPECT_LE(framesMissing, framesDroppedByServer) << "frames missing from the take beyond those the server dropped; "
                                                    << "first gap: " << firstGap;
    EXPECT_LE(recording.startTicks, hips.timeTicks.front());
    EXPECT_EQ(recording.stopTicks, hips.timeTicks.back());
    ExpectKeysFollowTheFile(recording, subject, file, AxisMappings().front().hostFromFile, true);
}

TEST_F(PlaybackTest, KeyEveryFrameKeysEachFrameTheServerSentAtItsOwnRate)
{
    const std::string address = StartServer({"--play", (kTakes / "131_01.bvh").string()});
    ASSERT_FALSE(address.empty());
    const playback::BvhTake file = playback::ReadBvh((kTakes / "131_01.bvh").string());
    const playback::Recording recording = Record(address, "0", "10", {"--key-every-frame"});
    EXPECT_THAT(mRecordOutput, HasSubstr("keys per node: "));
    ExpectEveryFrameKeyedOnce(recording, "131_01", file, *mServer);
    const std::size_t keys = recording.Node("131_01:131_01_Hips_Translation").timeTicks.size();
    EXPECT_GT(keys, 9u * 120u) << "ten seconds at 120 frames a second";
    EXPECT_THAT(mRecordOutput, HasSubstr("keys per node: " + std::to_string(keys) + "\n")) << "on every node";
}

TEST_F(PlaybackTest, KeyEveryFrameWithTimecodeKeysEachSubFrameAtItsTimecode)
{
    const std::string address = StartServer(
        {"--play", (kTakes / "131_01.bvh").string(), "--timecode", "30", "--timecode-start", "01:00:00:00"});
    ASSERT_FALSE(address.empty());
    const playback::BvhTake file = playback::ReadBvh((kTakes / "131_01.bvh").string());
    const playback::Recording recording = Record(address, "0", "10", {"--key-every-frame", "--timecode"});
    ExpectEveryFrameKeyedOnce(recording, "131_01", file, *mServer);
    // Four frames to each 30 fps timecode frame, each at its timecode plus its sub-frame:
    // every key lies on a quarter of a timecode frame from 01:00:00:00 on.
    const playback::NodeKeys& hips = recording.Node("131_01:131_01_Hips_Translation");
    constexpr std::int64_t kHour = 3600 * 705'600'000LL;
    EXPECT_GE(hips.timeTicks.front(), kHour);
    for (std::int64_t ticks : {hips.timeTicks.front(), hips.timeTicks.back()})
        EXPECT_EQ((ticks - kHour) % 5'880'000, 0) << ticks;
}

}  // namespace
