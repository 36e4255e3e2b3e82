#include "lumbrel_server/file_stage.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "humanoid_rig.h"

namespace lumbrel::server {
namespace {

// File (Y up) to server (Z up): a quarter turn about X, the usual Y-up to Z-up conversion.
// It is the inverse of the client's Y-up mapping, so a host that asks for Y-up gets the
// file's own axes back, and one that asks for Z-up gets what a Z-up package would import.
Vec3 ToServer(const aiVector3D& v, double scale) { return {v.x * scale, -v.z * scale, v.y * scale}; }
// The same turn as a quaternion: +90 degrees about X.
const Quat kFileToServer{0.70710678118654752, 0.0, 0.0, 0.70710678118654752};

struct Take {
    SubjectShape shape;
    double rate = 0;
    std::size_t frames = 0;
    std::vector<SubjectPose> poses;  // one per frame
};

void CollectJoints(const aiNode* node, int parent, const std::map<std::string, const aiNodeAnim*>& channels,
                   std::vector<std::pair<const aiNodeAnim*, int>>& joints, SubjectShape& shape) {
    int self = parent;
    const auto channel = channels.find(node->mName.C_Str());
    if (channel != channels.end()) {  // joints carry a channel; end sites do not
        self = static_cast<int>(shape.segments.size());
        shape.segments.push_back({node->mName.C_Str(), parent});
        joints.push_back({channel->second, parent});
    }
    for (unsigned i = 0; i < node->mNumChildren; ++i) CollectJoints(node->mChildren[i], self, channels, joints, shape);
}

Take Load(const PlaybackFile& file, double scale, double rate_override) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(file.path, 0);
    if (!scene) throw std::runtime_error("cannot play " + file.path + ": " + importer.GetErrorString());
    if (scene->mNumAnimations == 0 || !scene->mRootNode)
        throw std::runtime_error("cannot play " + file.path + ": it holds no skeleton animation");
    const aiAnimation* animation = scene->mAnimations[0];

    std::map<std::string, const aiNodeAnim*> channels;
    for (unsigned i = 0; i < animation->mNumChannels; ++i)
        channels[animation->mChannels[i]->mNodeName.C_Str()] = animation->mChannels[i];

    Take take;
    take.shape.name = file.subject.empty() ? std::filesystem::path(file.path).stem().string() : file.subject;
    std::vector<std::pair<const aiNodeAnim*, int>> joints;
    CollectJoints(scene->mRootNode, -1, channels, joints, take.shape);
    if (joints.empty()) throw std::runtime_error("cannot play " + file.path + ": no joint is animated");
    for (const auto& segment : take.shape.segments) take.shape.markers.push_back(segment.name + "_Marker");

    take.rate = rate_override > 0 ? rate_override : animation->mTicksPerSecond;
    if (!(take.rate > 0)) throw std::runtime_error("cannot play " + file.path + ": it states no frame rate; give one");
    // A joint without a channel of some kind has one constant key for it (its offset).
    for (const auto& [channel, parent] : joints) {
        if (channel->mNumPositionKeys == 0 || channel->mNumRotationKeys == 0)
            throw std::runtime_error("cannot play " + file.path + ": joint " + channel->mNodeName.C_Str() +
                                     " has no keys");
        take.frames = std::max<std::size_t>(take.frames, std::max(channel->mNumPositionKeys, channel->mNumRotationKeys));
    }

    take.poses.resize(take.frames);
    for (std::size_t f = 0; f < take.frames; ++f) {
        SubjectPose& pose = take.poses[f];
        pose.segments.resize(joints.size());
        pose.markers.resize(joints.size());
        std::vector<Quat> global_rotation(joints.size());
        std::vector<Vec3> global_position(joints.size());
        for (std::size_t j = 0; j < joints.size(); ++j) {
            const auto [channel, parent] = joints[j];
            const aiQuaternion& r = channel->mRotationKeys[std::min<std::size_t>(f, channel->mNumRotationKeys - 1)].mValue;
            const aiVector3D& p = channel->mPositionKeys[std::min<std::size_t>(f, channel->mNumPositionKeys - 1)].mValue;
            SegmentPose& segment = pose.segments[j];
            if (parent < 0) {
                segment.translation = ToServer(p, scale);
                segment.rotation = rig::Multiply(kFileToServer, Quat{r.x, r.y, r.z, r.w});
                global_rotation[j] = segment.rotation;
                global_position[j] = segment.translation;
            } else {
                segment.translation = {p.x * scale, p.y * scale, p.z * scale};
                segment.rotation = {r.x, r.y, r.z, r.w};
                const Vec3 offset = rig::Rotate(global_rotation[parent], segment.translation);
                const Vec3& origin = global_position[parent];
                global_position[j] = {origin.x + offset.x, origin.y + offset.y, origin.z + offset.z};
                global_rotation[j] = rig::Multiply(global_rotation[parent], segment.rotation);
            }
            const Vec3 marker = rig::Rotate(global_rotation[j], {30, 0, 0});
            pose.markers[j].position = {global_position[j].x + marker.x, global_position[j].y + marker.y,
                                        global_position[j].z + marker.z};
        }
    }
    return take;
}

class FileStage final : public Stage {
public:
    explicit FileStage(const PlaybackOptions& options) {
        if (options.files.empty()) throw std::invalid_argument("no file to play");
        if (!(options.scale > 0)) throw std::invalid_argument("the scale must be above 0");
        for (const auto& file : options.files) {
            mTakes.push_back(Load(file, options.scale, options.rate));
            for (std::size_t i = 0; i + 1 < mTakes.size(); ++i)
                if (mTakes[i].shape.name == mTakes.back().shape.name)
                    throw std::invalid_argument("two files play as subject " + mTakes.back().shape.name +
                                                "; name one with --subject");
        }
    }

    std::vector<SubjectShape> Subjects() const override {
        std::vector<SubjectShape> subjects;
        for (const auto& take : mTakes) subjects.push_back(take.shape);
        return subjects;
    }

    double NativeRate() const override { return mTakes.front().rate; }

    void Pose(double seconds, std::vector<SubjectPose>& out) const override {
        out.resize(mTakes.size());
        for (std::size_t i = 0; i < mTakes.size(); ++i) {
            const Take& take = mTakes[i];
            const auto frame = static_cast<std::size_t>(std::max(0.0, std::floor(seconds * take.rate + 1e-9))) % take.frames;
            out[i] = take.poses[frame];  // same sizes every time: assignment reuses the memory
        }
    }

private:
    std::vector<Take> mTakes;
};

}  // namespace

std::unique_ptr<Stage> MakeFileStage(const PlaybackOptions& options) { return std::make_unique<FileStage>(options); }

}  // namespace lumbrel::server
