/*
 * Loads an animated node hierarchy from a file and computes the pose each animated node should
 * have at a given time, in Z-up millimetres. Two loaders, one parsing binary glTF by hand and one
 * going through Assimp, fill the same node list: rest pose, parent index and keys in seconds. Both
 * append a parent before its children, and the evaluation depends on that order, since it composes
 * world transforms in one forward pass. Joints are the nodes that an animation channel targets;
 * they are collected once the list is complete, and results come back in that order. Input outside
 * the supported subset mostly ends in a std::runtime_error.
 */
#include "test_support/file_oracle.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace oracle {
namespace {

// Interpolates between the two keys around t and holds the end values outside the key range. Times
// must be ascending, non-empty and as long as values; callers test for an empty track first. With
// times 0, 0.5, 1.0 and t = 0.75, i stops at 2 and mix gets the weight (0.75 - 0.5) / 0.5 = 0.5.
template <typename Value, typename Mix>
Value Sample(const std::vector<double>& times, const std::vector<Value>& values, double t, Mix mix)
{
    if (t <= times.front()) return values.front();
    if (t >= times.back()) return values.back();
    // The search ends because t is below the last time here. It leaves times[i - 1] <= t <
    // times[i], so the divisor is positive even when keys share a time.
    std::size_t i = 1;
    while (times[i] <= t) ++i;
    return mix(values[i - 1], values[i], (t - times[i - 1]) / (times[i] - times[i - 1]));
}

// Copies an accessor into a tightly packed array and returns the number of floats per element in
// width. Element i of the result starts at i * width, whatever the spacing in the buffer.
std::vector<float> ReadFloats(const nlohmann::json& gltf, const std::string& bin, int accessor_index, int& width)
{
    const auto& accessor = gltf.at("accessors").at(accessor_index);
    if (accessor.at("componentType") != 5126) throw std::runtime_error("only float accessors are read here");
    const std::string type = accessor.at("type");
    width = type == "SCALAR" ? 1 : type == "VEC3" ? 3 : type == "VEC4" ? 4 : type == "MAT4" ? 16 : 0;
    if (width == 0) throw std::runtime_error("accessor type " + type);
    const auto& view = gltf.at("bufferViews").at(accessor.at("bufferView").get<int>());
    // Without a byteStride the elements are packed: a VEC3 then steps 12 bytes. Interleaved data
    // has a larger stride, and the bytes between elements are skipped.
    const std::size_t stride = view.value("byteStride", width * 4);
    const std::size_t start = view.value("byteOffset", 0) + accessor.value("byteOffset", 0);
    const std::size_t count = accessor.at("count");
    std::vector<float> values(count * width);
    for (std::size_t i = 0; i < count; ++i) {
        // Checked per element before the copy, because offsets and counts come from the file.
        if (start + i * stride + width * 4 > bin.size()) throw std::runtime_error("accessor beyond the buffer");
        std::memcpy(&values[i * width], bin.data() + start + i * stride, width * 4);
    }
    return values;
}

}  // namespace

// The suffix test is case-sensitive; every other name goes to Assimp. FindJoints must run after
// the loader, since it scans the finished node list.
FileOracle FileOracle::Read(const std::string& path, double millimetres_per_unit)
{
    const bool gltf = path.ends_with(".glb");
    FileOracle file = gltf ? ReadGltf(path) : ReadWithAssimp(path);
    file.mMillimetresPerUnit = millimetres_per_unit;
    file.FindJoints();
    return file;
}

// A binary glTF: a 12-byte header, then a JSON chunk and a binary chunk, each with its
// length and type. Unnamed nodes are named as Assimp names them, "nodes[INDEX]".
FileOracle FileOracle::ReadGltf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Copies through memcpy because a word in the byte string need not be aligned for a 32-bit
    // read.
    auto word = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    // 20 bytes cover the file header plus the length and type of the JSON chunk, so word(12) stays
    // within the data.
    if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0) throw std::runtime_error(path + " is no binary glTF");
    const std::uint32_t json_length = word(12);
    const nlohmann::json gltf = nlohmann::json::parse(bytes.substr(20, json_length));
    // With a JSON chunk of 1000 bytes, bin_at is 1020: the binary chunk's length is read there,
    // and its data starts 8 bytes later at 1028.
    const std::size_t bin_at = 20 + json_length;
    const std::string bin = bytes.substr(bin_at + 8, word(bin_at));

    const auto& nodes = gltf.at("nodes");
    // glTF lists only children, so the links are inverted here; -1 marks a root.
    std::vector<int> parent(nodes.size(), -1);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        for (int child : nodes[i].value("children", std::vector<int>{})) parent[child] = static_cast<int>(i);

    FileOracle file;
    // Maps a node's index in the file to its index in mNodes, which follows the walk. Nodes the
    // scene does not reach keep -1.
    std::vector<int> ours(nodes.size(), -1);
    std::function<void(int)> walk = [&](int index) {
        const auto& json = nodes[index];
        Node node;
        node.name = json.value("name", "nodes[" + std::to_string(index) + "]");
        node.parent = parent[index] < 0 ? -1 : ours[parent[index]];
        if (json.contains("matrix")) {
            const std::vector<double> m = json["matrix"];
            Eigen::Matrix4d matrix = Eigen::Map<const Eigen::Matrix4d>(m.data());  // column-major
            node.rest = Eigen::Affine3d(matrix);
            node.rest_translation = node.rest.translation();
            node.rest_rotation = Eigen::Quaterniond(node.rest.rotation());
        } else {
            const std::vector<double> t = json.value("translation", std::vector<double>{0, 0, 0});
            const std::vector<double> r = json.value("rotation", std::vector<double>{0, 0, 0, 1});
            const std::vector<double> s = json.value("scale", std::vector<double>{1, 1, 1});
            node.rest_translation = {t[0], t[1], t[2]};
            // glTF stores a quaternion as x, y, z, w, while Eigen's constructor takes w first.
            node.rest_rotation = Eigen::Quaterniond(r[3], r[0], r[1], r[2]);
            node.rest_scale = {s[0], s[1], s[2]};
            node.rest = Eigen::Translation3d(node.rest_translation) * node.rest_rotation *
                        Eigen::Scaling(node.rest_scale);
        }
        // Set before descending, because each child looks up its parent's new index here.
        ours[index] = static_cast<int>(file.mNodes.size());
        file.mNodes.push_back(node);
        for (int child : json.value("children", std::vector<int>{})) walk(child);
    };
    for (int root : gltf.at("scenes").at(gltf.value("scene", 0)).at("nodes")) walk(root);

    const auto& animation = gltf.at("animations").at(0);
    for (const auto& channel : animation.at("channels")) {
        const auto& sampler = animation.at("samplers").at(channel.at("sampler").get<int>());
        if (sampler.value("interpolation", "LINEAR") != "LINEAR") throw std::runtime_error("only LINEAR is read here");
        int width = 0;
        // Both calls write width, so the values must be read second: the key loop needs the
        // output's width, not the 1 of the time accessor.
        const std::vector<float> times = ReadFloats(gltf, bin, sampler.at("input"), width);
        const std::vector<float> values = ReadFloats(gltf, bin, sampler.at("output"), width);
        // A channel aimed at a node outside the scene finds -1 in ours, which the at() on mNodes
        // rejects by throwing.
        Node& node = file.mNodes.at(ours.at(channel.at("target").at("node").get<int>()));
        node.animated = true;
        const std::string what = channel.at("target").at("path");
        for (std::size_t k = 0; k < times.size(); ++k) {
            const float* v = &values[k * width];
            if (what == "rotation") {
                node.rotation.seconds.push_back(times[k]);
                node.rotation.values.push_back(Eigen::Quaterniond(v[3], v[0], v[1], v[2]).normalized());
            } else {
                auto& target = what == "translation" ? node.translation : node.scale;
                target.seconds.push_back(times[k]);
                target.values.push_back(Eigen::Vector3d(v[0], v[1], v[2]));
            }
        }
    }
    return file;
}

FileOracle FileOracle::ReadWithAssimp(const std::string& path)
{
    // The importer owns the scene, so everything needed is copied into nodes before it goes out of
    // scope.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || scene->mNumAnimations == 0) throw std::runtime_error("Assimp reads no animation from " + path);
    // Stays 1 when the file carries no such metadata, so files that declare nothing are read as
    // Y-up.
    int up_axis = 1;
    if (scene->mMetaData && scene->mMetaData->Get("UpAxis", up_axis) && up_axis != 1)
        throw std::runtime_error(path + " declares an up axis other than Y; only Y-up files are read here");
    const aiAnimation& animation = *scene->mAnimations[0];
    // Assimp ties a channel to its node by name only, hence the lookup by name during the walk.
    std::map<std::string, const aiNodeAnim*> channels;
    for (unsigned i = 0; i < animation.mNumChannels; ++i)
        channels[animation.mChannels[i]->mNodeName.C_Str()] = animation.mChannels[i];

    FileOracle file;
    const double ticks = animation.mTicksPerSecond;
    std::function<void(const aiNode&, int)> walk = [&](const aiNode& ai, int parent) {
        Node node;
        node.name = ai.mName.C_Str();
        node.parent = parent;
        const aiMatrix4x4& m = ai.mTransformation;
        Eigen::Matrix4d matrix;
        // The comma initializer fills row by row, matching Assimp's a to d rows; the translation
        // is in a4, b4 and c4.
        matrix << m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1, m.d2, m.d3, m.d4;
        node.rest = Eigen::Affine3d(matrix);
        if (const auto found = channels.find(node.name); found != channels.end()) {
            const aiNodeAnim& channel = *found->second;
            node.animated = true;
            for (unsigned k = 0; k < channel.mNumPositionKeys; ++k) {
                const aiVectorKey& key = channel.mPositionKeys[k];
                // Key times are in ticks: tick 50 at 25 ticks per second becomes 2.0 s.
                node.translation.seconds.push_back(key.mTime / ticks);
                node.translation.values.push_back({key.mValue.x, key.mValue.y, key.mValue.z});
            }
            for (unsigned k = 0; k < channel.mNumScalingKeys; ++k) {
                const aiVectorKey& key = channel.mScalingKeys[k];
                node.scale.seconds.push_back(key.mTime / ticks);
                node.scale.values.push_back({key.mValue.x, key.mValue.y, key.mValue.z});
            }
            for (unsigned k = 0; k < channel.mNumRotationKeys; ++k) {
                const aiQuatKey& key = channel.mRotationKeys[k];
                node.rotation.seconds.push_back(key.mTime / ticks);
                node.rotation.values.push_back(
                    Eigen::Quaterniond(key.mValue.w, key.mValue.x, key.mValue.y, key.mValue.z).normalized());
            }
        }
        const int self = static_cast<int>(file.mNodes.size());
        file.mNodes.push_back(node);
        for (unsigned i = 0; i < ai.mNumChildren; ++i) walk(*ai.mChildren[i], self);
    };
    walk(*scene->mRootNode, -1);
    return file;
}

// Keeps mJoints and mJointNames parallel and in node order, so a joint's parent joint has the
// smaller index.
void FileOracle::FindJoints()
{
    for (std::size_t i = 0; i < mNodes.size(); ++i)
        if (mNodes[i].animated) {
            mJoints.push_back(static_cast<int>(i));
            mJointNames.push_back(mNodes[i].name);
        }
}

// Merges the times of all tracks. Sorting comes first because std::unique drops only adjacent
// equals. Comparison is exact, so times that differ by a rounding error both stay.
std::vector<double> FileOracle::KeyTimes() const
{
    std::vector<double> times;
    for (const Node& node : mNodes) {
        times.insert(times.end(), node.translation.seconds.begin(), node.translation.seconds.end());
        times.insert(times.end(), node.rotation.seconds.begin(), node.rotation.seconds.end());
        times.insert(times.end(), node.scale.seconds.begin(), node.scale.seconds.end());
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

// Needs at least one key in the file, since back() on an empty list is undefined.
double FileOracle::LastKeySeconds() const { return KeyTimes().back(); }

// A topmost joint is given in server space, with the axis turn, the unit scale and any static
// nodes above it included. A joint below another is given relative to that joint, in its local
// axes. The axis turn maps (x, y, z) to (x, -z, y): at 10 mm per unit, the file point (1, 2, 3)
// becomes (10, -30, 20).
std::vector<ExpectedJoint> FileOracle::At(double seconds) const
{
    // The explicit return type yields an evaluated vector instead of an Eigen expression that
    // refers to its operands.
    const auto lerp = [](const Eigen::Vector3d& a, const Eigen::Vector3d& b, double w) -> Eigen::Vector3d {
        return a + (b - a) * w;
    };
    const auto slerp = [](const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double w) { return a.slerp(w, b); };
    // Y up into Z up, file units into millimetres.
    const Eigen::Affine3d to_server = Eigen::Affine3d(Eigen::AngleAxisd(EIGEN_PI / 2, Eigen::Vector3d::UnitX())) *
                                      Eigen::Scaling(mMillimetresPerUnit);

    std::vector<Eigen::Affine3d> world(mNodes.size());
    std::vector<Eigen::Quaterniond> key_rotation(mNodes.size());
    std::vector<Eigen::Vector3d> key_translation(mNodes.size());
    // Inverse of mJoints: node index to joint index, -1 for nodes that are not joints.
    std::vector<int> joint_of(mNodes.size(), -1);
    for (std::size_t j = 0; j < mJoints.size(); ++j) joint_of[mJoints[j]] = static_cast<int>(j);
    std::vector<ExpectedJoint> joints(mJoints.size());

    for (std::size_t i = 0; i < mNodes.size(); ++i) {
        const Node& node = mNodes[i];
        Eigen::Affine3d local = node.rest;
        if (node.animated) {
            Eigen::Vector3d scale_rest;
            // A track without keys falls back to the rest value, so a node with rotation keys
            // alone keeps its rest offset.
            const Eigen::Vector3d t = node.translation.seconds.empty()
                                          ? node.rest.translation()
                                          : Sample(node.translation.seconds, node.translation.values, seconds, lerp);
            const Eigen::Quaterniond r = node.rotation.seconds.empty()
                                             ? Eigen::Quaterniond(node.rest.rotation())
                                             : Sample(node.rotation.seconds, node.rotation.values, seconds, slerp);
            const Eigen::Vector3d s = node.scale.seconds.empty()
                                          ? node.rest_scale
                                          : Sample(node.scale.seconds, node.scale.values, seconds, lerp);
            local = Eigen::Translation3d(t) * r * Eigen::Scaling(s);
            key_rotation[i] = r;
            key_translation[i] = t;
        }
        // Only roots are multiplied by to_server; the nodes below inherit it through their
        // parent's world transform, which this pass has already computed.
        world[i] = (node.parent < 0 ? to_server : world[node.parent]) * local;
        if (joint_of[i] < 0) continue;

        ExpectedJoint& joint = joints[joint_of[i]];
        joint.name = node.name;
        joint.world = world[i].translation();
        int above = node.parent;
        while (above >= 0 && joint_of[above] < 0) above = mNodes[above].parent;
        joint.parent = above < 0 ? -1 : joint_of[above];
        if (above < 0) {
            joint.translation = world[i].translation();
            joint.rotation = Eigen::Quaterniond(world[i].rotation());
        } else {
            // Keyed values are relative to the direct parent. A static node in between would add
            // its own transform, so they would no longer be relative to the joint above.
            if (node.parent != above) throw std::runtime_error("a node between joints is not read here");
            // The determinant of a uniform scale is its cube, and rotation leaves it unchanged. At
            // 10 mm per unit below a joint scaled by 2, the determinant is 8000 and the root 20,
            // so a keyed offset of (0, 3, 0) becomes (0, 60, 0) mm.
            const double chain_scale = std::cbrt(world[above].linear().determinant());
            joint.translation = chain_scale * key_translation[i];
            joint.rotation = key_rotation[i];
        }
    }
    return joints;
}

}  // namespace oracle
