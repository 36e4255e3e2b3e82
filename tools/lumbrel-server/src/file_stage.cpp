/*
 * Loads motion files through Assimp and plays them as looping subjects posed at a requested time.
 * Load turns each file into a self-contained Take: it picks a clip, folds unanimated nodes into
 * the joints below them, settles time and unit, and converts the keys to seconds. FileStageImpl
 * loads every file up front and later only reads the takes. Pose wraps the time to each take's
 * loop and walks the joints in stored order, parents first, building world transforms in scratch
 * arrays guarded by a mutex.
 */
#include "lumbrel_server/file_stage.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "file_convention.h"
#include "key_track.h"
#include "scene_state.h"

namespace lumbrel::server {
namespace {

// Assimp's convention for a clip that states no ticks per second.
constexpr double kAssimpTicksPerSecond = 25;

// Each joint's marker sits this far along its own X axis, in millimetres.
const Eigen::Vector3d kMarkerOffset(30, 0, 0);

// A frame time is written to a few decimals (BVH's 0.00833333 s for 1/120 s), so the rate it
// gives is a little off the one meant. A rate within 0.01 % of a whole number, or of an NTSC
// rate (N * 1000 / 1001), is taken as that rate: keys then fall on the stream's frames.
double MeantRate(double rate)
{
    // 1 / 0.00833333 gives 120.00005, which snaps to 120. 29.97 is too far from 30, but 29.97 *
    // 1.001 rounds to 30, and 30 / 1.001 = 29.97003 is near enough. The test for above 0 skips
    // rates that round to 0.
    for (const double meant : {std::round(rate), std::round(rate * 1.001) / 1.001})
        if (meant > 0 && std::abs(rate - meant) <= 1e-4 * meant) return meant;
    return rate;
}

[[noreturn]] void Refuse(const std::string& path, const std::string& cause)
{
    throw std::runtime_error("cannot play " + path + ": " + cause);
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

Eigen::Affine3d ToAffine(const aiMatrix4x4& m)
{
    Eigen::Matrix4d d;
    // Assimp names elements by row (a1 to a4 is the first row, translation in a4, b4, c4), and
    // Eigen's comma initialiser also fills by row, so no transpose is needed.
    d << m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1, m.d2, m.d3, m.d4;
    return Eigen::Affine3d(d);
}

Eigen::Quaterniond RotationOf(const Eigen::Affine3d& transform)
{
    // For an affine transform, rotation() separates out scale and shear; the raw linear part of a
    // scaled node would not make a valid quaternion.
    return Eigen::Quaterniond(transform.rotation()).normalized();
}

struct Joint {
    int parent = -1;  // segment index; -1 for a root
    // The nodes strictly between the parent joint's node (for a root: above the scene's
    // root node included) and this joint's node, multiplied down the chain.
    Eigen::Affine3d between = Eigen::Affine3d::Identity();
    Eigen::Quaterniond betweenRotation = Eigen::Quaterniond::Identity();
    KeyTrack track;
};

// Holds copies of all that posing needs, so it outlives the Assimp scene. The shape's segments and
// markers and `joints` share one index, and a joint's parent has a lower index than the joint.
struct Take {
    SubjectShape shape;
    std::vector<Joint> joints;
    Eigen::Affine3d toServer;  // file frame and unit to the server's frame in millimetres
    Eigen::Quaterniond turn;   // its rotation
    double loopSeconds = 1;
    PlayedFile info;
};

std::string ClipList(const aiScene& scene)
{
    std::string list;
    for (unsigned i = 0; i < scene.mNumAnimations; ++i) {
        const aiAnimation& clip = *scene.mAnimations[i];
        const double ticks = clip.mTicksPerSecond > 0 ? clip.mTicksPerSecond : kAssimpTicksPerSecond;
        list += (i ? ", " : "") + std::to_string(i) + " \"" + clip.mName.C_Str() + "\" (" +
                Number(clip.mDuration / ticks) + " s)";
    }
    return list;
}

// Names win over numbers: "2" selects a clip called 2 if there is one, and index 2 otherwise. An
// empty choice means the first clip, which exists because Load has already refused scenes without
// animations.
unsigned ChooseClip(const aiScene& scene, const PlaybackFile& file)
{
    if (file.clip.empty()) return 0;
    for (unsigned i = 0; i < scene.mNumAnimations; ++i)
        if (file.clip == scene.mAnimations[i]->mName.C_Str()) return i;
    // Fewer than ten digits keeps the value at 999999999 or below, so std::stoul cannot overflow.
    if (std::all_of(file.clip.begin(), file.clip.end(), [](unsigned char c) { return std::isdigit(c); }) &&
        file.clip.size() < 10) {
        const unsigned long index = std::stoul(file.clip);
        if (index < scene.mNumAnimations) return static_cast<unsigned>(index);
    }
    Refuse(file.path, "it has no clip named or numbered \"" + file.clip + "\"; its clips are " + ClipList(scene));
}

// Joints are the nodes the clip animates, parents before children; other nodes fold into
// the `between` of the joints below them.
void CollectJoints(const aiNode& node, int parent, const Eigen::Affine3d& since,
                   const std::map<std::string, const aiNodeAnim*>& channels, Take& take,
                   std::vector<std::pair<const aiNodeAnim*, const aiNode*>>& animated)
{
    // The walk goes depth first and `since` gathers the transforms passed on the way. With root
    // (still), hips (animated), twist (still), knee (animated), hips gets root's transform as its
    // `between`, and knee gets twist's, with hips as its parent.
    const auto channel = channels.find(node.mName.C_Str());
    if (channel == channels.end()) {
        const Eigen::Affine3d below = since * ToAffine(node.mTransformation);
        for (unsigned i = 0; i < node.mNumChildren; ++i)
            CollectJoints(*node.mChildren[i], parent, below, channels, take, animated);
        return;
    }
    // Taken before the push, so it is the index this joint is about to get. The segment, the joint
    // and the animated pair must be added together, as Load matches them by index.
    const int self = static_cast<int>(take.joints.size());
    take.shape.segments.push_back({node.mName.C_Str(), parent});
    Joint joint;
    joint.parent = parent;
    // The node's own transform is left out: its keys, or its rest value where a kind has none,
    // take its place.
    joint.between = since;
    take.joints.push_back(joint);
    animated.push_back({channel->second, &node});
    for (unsigned i = 0; i < node.mNumChildren; ++i)
        CollectJoints(*node.mChildren[i], self, Eigen::Affine3d::Identity(), channels, take, animated);
}

// A joint's keys in seconds, checked: finite, in time order, rotations of some length. A
// kind the clip leaves without keys keeps the node's rest value. `lastTick` grows to the
// latest key time seen.
KeyTrack ReadTrack(const aiNodeAnim& channel, const aiNode& node, double ticksPerSecond, const std::string& path,
                   const std::string& joint, double& lastTick)
{
    aiVector3D restScale, restPosition;
    aiQuaternion restRotation;
    node.mTransformation.Decompose(restScale, restRotation, restPosition);
    const std::string what = "joint " + joint + "'s ";
    const auto check = [&](double time, bool finite, const char* kind, unsigned k, std::size_t before,
                           double previousSeconds) {
        if (!std::isfinite(time) || !finite)
            Refuse(path, what + kind + " key " + std::to_string(k) + " is not a finite number");
        // Two keys at the same time pass; only a step back in time is refused. The first key has
        // nothing to be compared with.
        if (before > 0 && time / ticksPerSecond < previousSeconds)
            Refuse(path, what + kind + " key " + std::to_string(k) + " comes before the key ahead of it");
        lastTick = std::max(lastTick, time);
    };
    const auto vectors = [&](const aiVectorKey* keys, unsigned count, const aiVector3D& rest, const char* kind) {
        std::vector<Key<Eigen::Vector3d>> out;
        for (unsigned k = 0; k < count; ++k) {
            const Eigen::Vector3d value(keys[k].mValue.x, keys[k].mValue.y, keys[k].mValue.z);
            check(keys[k].mTime, value.allFinite(), kind, k, out.size(), out.empty() ? 0 : out.back().seconds);
            out.push_back({keys[k].mTime / ticksPerSecond, value});
        }
        // One key at time 0 stands in for an empty kind, so a track has at least one key of each.
        if (out.empty()) out.push_back({0, Eigen::Vector3d(rest.x, rest.y, rest.z)});
        return out;
    };
    KeyTrack track;
    track.positions = vectors(channel.mPositionKeys, channel.mNumPositionKeys, restPosition, "position");
    track.scales = vectors(channel.mScalingKeys, channel.mNumScalingKeys, restScale, "scale");
    for (unsigned k = 0; k < channel.mNumRotationKeys; ++k) {
        const aiQuatKey& key = channel.mRotationKeys[k];
        const Eigen::Quaterniond value(key.mValue.w, key.mValue.x, key.mValue.y, key.mValue.z);
        check(key.mTime, value.coeffs().allFinite(), "rotation", k, track.rotations.size(),
              track.rotations.empty() ? 0 : track.rotations.back().seconds);
        if (value.norm() < 1e-9) Refuse(path, what + "rotation key " + std::to_string(k) + " has no length");
        track.rotations.push_back({key.mTime / ticksPerSecond, value.normalized()});
    }
    if (track.rotations.empty())
        track.rotations.push_back(
            {0, Eigen::Quaterniond(restRotation.w, restRotation.x, restRotation.y, restRotation.z).normalized()});
    return track;
}

Take Load(const PlaybackFile& file, const PlaybackOptions& options)
{
    // The importer owns the scene and frees it when Load returns. The node and channel pointers
    // gathered below must therefore not be kept in the Take.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(file.path, 0);
    if (!scene) Refuse(file.path, importer.GetErrorString());
    if (scene->mNumAnimations == 0 || !scene->mRootNode) Refuse(file.path, "it holds no skeleton animation");
    const unsigned clipIndex = ChooseClip(*scene, file);
    const aiAnimation& clip = *scene->mAnimations[clipIndex];

    FileConvention convention;
    try {
        convention = ConventionOf(*scene, file.path);
    } catch (const std::runtime_error& e) {
        Refuse(file.path, e.what());
    }

    Take take;
    take.shape.name = file.subject.empty() ? std::filesystem::path(file.path).stem().string() : file.subject;
    std::map<std::string, const aiNodeAnim*> channels;
    for (unsigned i = 0; i < clip.mNumChannels; ++i) channels[clip.mChannels[i]->mNodeName.C_Str()] = clip.mChannels[i];
    std::vector<std::pair<const aiNodeAnim*, const aiNode*>> animated;
    CollectJoints(*scene->mRootNode, -1, Eigen::Affine3d::Identity(), channels, take, animated);
    if (take.joints.empty()) Refuse(file.path, "no joint is animated");
    for (const auto& segment : take.shape.segments) take.shape.markers.push_back(segment.name + "_Marker");
    // Before reading thousands of keys of a skeleton no client would take.
    if (auto problem = SceneProblem({take.shape}); !problem.empty()) Refuse(file.path, problem);

    PlayedFile& info = take.info;
    info.path = file.path;
    info.subject = take.shape.name;
    info.segments = take.joints.size();
    info.clip = clip.mName.C_Str();
    info.clipIndex = clipIndex;
    info.clipCount = scene->mNumAnimations;
    info.up = convention.up;

    // Time: the ticks per second turn key times into seconds. A file keyed on frames states
    // its frame rate by them; a BVH's is 1 / its Frame Time.
    double ticksPerSecond = clip.mTicksPerSecond;
    bool keyedOnFrames = convention.ticksAreFrames;
    if (!std::isfinite(ticksPerSecond) || ticksPerSecond < 0)
        Refuse(file.path, "its frame time is " + Number(1 / ticksPerSecond) + " s; a frame time must be above 0");
    // With no stated rate, one tick counts as one frame: at --fps 50 a key at tick 100 falls at 2
    // s. Without --fps the keys run at 25, while the reported frame rate stays 0, so NativeRate
    // passes over this file.
    if (ticksPerSecond == 0) {
        ticksPerSecond = options.fps > 0 ? options.fps : kAssimpTicksPerSecond;
        keyedOnFrames = true;
        info.frameRate = options.fps;
        info.frameRateFrom = options.fps > 0 ? "--fps" : "none stated; keys taken at 25 per second (give --fps)";
    } else if (keyedOnFrames) {
        ticksPerSecond = MeantRate(ticksPerSecond);
        info.frameRate = ticksPerSecond;
        info.frameRateFrom = "the file";
    } else {
        // Key times come from the file's clock here; --fps is only reported and does not change
        // the speed.
        info.frameRate = options.fps;
        info.frameRateFrom = options.fps > 0 ? "--fps" : "none stated";
    }

    // Space and unit.
    if (options.scale > 0) {
        info.millimetresPerUnit = options.scale;
        info.unitFrom = "--scale";
    } else if (convention.millimetresPerUnit > 0) {
        info.millimetresPerUnit = convention.millimetresPerUnit;
        info.unitFrom = convention.unit;
    } else {
        info.millimetresPerUnit = 1;
        info.unitFrom = convention.unit + "; give --scale";
    }
    take.turn = convention.toServer;
    // The scale acts first, then the turn: with no --scale, a glTF point (0, 2, 0) becomes (0,
    // 2000, 0) and then (0, 0, 2000).
    take.toServer = Eigen::Affine3d(take.turn) * Eigen::Scaling(info.millimetresPerUnit);

    // Starts from the stated duration and is raised by ReadTrack, so keys past that duration
    // lengthen the loop.
    double lastTick = clip.mDuration;
    if (!std::isfinite(lastTick)) Refuse(file.path, "its clip's duration is not a finite number");
    for (std::size_t j = 0; j < take.joints.size(); ++j) {
        const auto [channel, node] = animated[j];
        Joint& joint = take.joints[j];
        if (!joint.between.matrix().allFinite())
            Refuse(file.path,
                   "a node above joint " + take.shape.segments[j].name + " holds a value that is not a finite number");
        joint.betweenRotation = RotationOf(joint.between);
        joint.track = ReadTrack(*channel, *node, ticksPerSecond, file.path, take.shape.segments[j].name, lastTick);
    }
    // Frames 0 to 29 at 30 per second loop after (29 + 1) / 30 = 1 s, which gives the last frame
    // its share of time. A clock ending at 2000 ms loops after 2 s.
    take.loopSeconds = (keyedOnFrames ? lastTick + 1 : lastTick) / ticksPerSecond;
    // A zero length would make std::fmod return NaN in PoseTake.
    if (!(take.loopSeconds > 0)) take.loopSeconds = 1;  // a single pose: any length shows it
    info.loopSeconds = take.loopSeconds;
    return take;
}

// The takes and file list are fixed once the constructor ends. Pose is const but writes the shared
// scratch arrays, so its calls take turns on the mutex; the other methods need no lock.
class FileStageImpl final : public FileStage {
public:
    explicit FileStageImpl(const PlaybackOptions& options)
    {
        if (options.files.empty()) throw std::invalid_argument("no file to play");
        if (options.scale < 0 || !std::isfinite(options.scale))
            throw std::invalid_argument("the scale must be above 0");
        if (options.fps < 0 || !std::isfinite(options.fps))
            throw std::invalid_argument("the frame rate given for files must be above 0");
        std::size_t mostJoints = 0;
        for (const auto& file : options.files) {
            mTakes.push_back(Load(file, options));
            for (std::size_t i = 0; i + 1 < mTakes.size(); ++i)
                if (mTakes[i].shape.name == mTakes.back().shape.name)
                    throw std::invalid_argument("two files play as subject " + mTakes.back().shape.name +
                                                "; name one with --subject");
            mFiles.push_back(mTakes.back().info);
            mostJoints = std::max(mostJoints, mTakes.back().joints.size());
        }
        // Sized for the take with the most joints; shorter takes use only the front, and Pose
        // never has to resize.
        mWorld.resize(mostJoints);
        mWorldRotation.resize(mostJoints);
    }

    const std::vector<PlayedFile>& Files() const override { return mFiles; }

    std::vector<SubjectShape> Subjects() const override
    {
        std::vector<SubjectShape> subjects;
        for (const auto& take : mTakes) subjects.push_back(take.shape);
        return subjects;
    }

    // The first file with a known rate decides, even if later files differ; 0 means none has one.
    double NativeRate() const override
    {
        for (const auto& file : mFiles)
            if (file.frameRate > 0) return file.frameRate;
        return 0;
    }

    void Pose(double seconds, std::vector<SubjectPose>& out) const override
    {
        std::lock_guard lock(mScratchMutex);
        out.resize(mTakes.size());
        for (std::size_t i = 0; i < mTakes.size(); ++i) PoseTake(mTakes[i], seconds, out[i]);
    }

private:
    // World transforms down the chain with every scale; the streamed values keep the
    // rotations and carry the scales in the translations, so each joint lands where the
    // file puts it.
    void PoseTake(const Take& take, double seconds, SubjectPose& pose) const
    {
        const std::size_t count = take.joints.size();
        pose.segments.resize(count);
        pose.markers.resize(count);
        // Negative times hold the start, and 2.5 s in a 1 s loop becomes 0.5 s. With 0.0 as first
        // argument, std::max also turns NaN into 0.
        const double t = std::fmod(std::max(0.0, seconds), take.loopSeconds);
        for (std::size_t j = 0; j < count; ++j) {
            const Joint& joint = take.joints[j];
            const Eigen::Vector3d position = joint.track.PositionAt(t);
            const Eigen::Quaterniond rotation = joint.track.RotationAt(t);
            const Eigen::Vector3d scale = joint.track.ScaleAt(t);
            Eigen::Affine3d local = Eigen::Affine3d::Identity();
            local.translate(position).rotate(rotation).scale(scale);

            const bool root = joint.parent < 0;
            // The parent's entry was written earlier in this same loop, because parents have lower
            // indices. Entries left from another take are thus overwritten before they are read.
            const Eigen::Affine3d& parentWorld = root ? take.toServer : mWorld[joint.parent];
            const Eigen::Quaterniond& parentRotation = root ? take.turn : mWorldRotation[joint.parent];
            mWorld[j] = parentWorld * joint.between * local;
            mWorldRotation[j] = (parentRotation * joint.betweenRotation * rotation).normalized();

            const Eigen::Vector3d origin = mWorld[j].translation();
            // The offset is measured between scaled world origins and turned back into the
            // parent's frame. A child 10 mm along X under a parent scaled by 2 is streamed 20 mm
            // along X.
            const Eigen::Vector3d translation =
                root ? origin
                     : Eigen::Vector3d(parentRotation.conjugate() * (origin - mWorld[joint.parent].translation()));
            // The parent's rotation cancels out, leaving what a child adds to it; a root has no
            // parent and so also carries the turn to the server's frame.
            const Eigen::Quaterniond localRotation = root ? mWorldRotation[j]
                                                          : (joint.betweenRotation * rotation).normalized();
            SegmentPose& segment = pose.segments[j];
            segment.translation = {translation.x(), translation.y(), translation.z()};
            segment.rotation = {localRotation.x(), localRotation.y(), localRotation.z(), localRotation.w()};
            // Only the rotation is applied, so the marker stays 30 mm from the joint whatever the
            // file's scale. Its position is in the server's frame, not relative to the joint.
            const Eigen::Vector3d marker = origin + mWorldRotation[j] * kMarkerOffset;
            pose.markers[j].position = {marker.x(), marker.y(), marker.z()};
        }
    }

    std::vector<Take> mTakes;
    std::vector<PlayedFile> mFiles;
    mutable std::mutex mScratchMutex;
    mutable std::vector<Eigen::Affine3d> mWorld;  // per joint of the take being posed
    mutable std::vector<Eigen::Quaterniond> mWorldRotation;
};

}  // namespace

std::unique_ptr<FileStage> MakeFileStage(const PlaybackOptions& options)
{
    return std::make_unique<FileStageImpl>(options);
}

}  // namespace lumbrel::server
