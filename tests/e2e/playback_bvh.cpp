/*
 * Parses BVH text into joints and rows of channel values, and rebuilds poses from them by forward
 * kinematics. ReadBvh walks the hierarchy word by word, noting where each joint's channels start
 * in a row, then fills one row per frame. Pose reads a row back through those starts and chains
 * each joint onto its parent, which works because joints are appended in file order, parents
 * first.
 */
#include "playback_bvh.h"

#include <fstream>
#include <numbers>
#include <stdexcept>

namespace playback {
namespace {

Eigen::Matrix3d ChannelRotation(const std::string& channel, double degrees)
{
    const double radians = degrees * std::numbers::pi / 180.0;
    const Eigen::Vector3d axis = channel[0] == 'X'   ? Eigen::Vector3d::UnitX()
                                 : channel[0] == 'Y' ? Eigen::Vector3d::UnitY()
                                                     : Eigen::Vector3d::UnitZ();
    return Eigen::AngleAxisd(radians, axis).toRotationMatrix();
}

// Nine characters are one axis letter plus the eight of "rotation", so channel[0] can be read as
// the axis.
bool IsRotation(const std::string& channel) { return channel.size() == 9 && channel.ends_with("rotation"); }
bool IsPosition(const std::string& channel) { return channel.size() == 9 && channel.ends_with("position"); }

}  // namespace

int BvhTake::JointIndex(const std::string& name) const
{
    for (std::size_t i = 0; i < joints.size(); ++i)
        if (joints[i].name == name) return static_cast<int>(i);
    return -1;
}

std::vector<JointPose> BvhTake::Pose(std::size_t frame) const
{
    // A frame past the end throws std::out_of_range here.
    const std::vector<double>& values = frames.at(frame);
    std::vector<JointPose> poses(joints.size());
    for (std::size_t j = 0; j < joints.size(); ++j) {
        const BvhJoint& joint = joints[j];
        JointPose& pose = poses[j];
        pose.localRotation.setIdentity();
        pose.localTranslation = joint.offset;
        for (std::size_t c = 0; c < joint.channels.size(); ++c) {
            const std::string& channel = joint.channels[c];
            const double value = values[joint.firstValue + c];
            // Multiplying on the right keeps the listed order: Z, Y, X channels give Rz * Ry * Rx,
            // so the last one listed acts on a vector first.
            if (IsRotation(channel)) pose.localRotation *= ChannelRotation(channel, value);
            // 'X', 'Y' and 'Z' become components 0, 1 and 2. The value replaces that component of
            // the offset instead of adding to it; an axis without a position channel keeps its
            // offset.
            if (IsPosition(channel)) pose.localTranslation[channel[0] - 'X'] = value;
        }
        if (joint.parent < 0) {
            pose.worldRotation = pose.localRotation;
            pose.worldPosition = pose.localTranslation;
        } else {
            const JointPose& parent = poses[static_cast<std::size_t>(joint.parent)];
            pose.worldRotation = parent.worldRotation * pose.localRotation;
            pose.worldPosition = parent.worldPosition + parent.worldRotation * pose.localTranslation;
        }
    }
    return poses;
}

BvhTake ReadBvh(const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    BvhTake take;
    std::vector<int> open;  // joint index per open brace; -1 for an end site
    int pending = -1;       // the joint whose brace comes next
    std::size_t values = 0;
    std::string word;
    while (in >> word && word != "MOTION") {
        if (word == "ROOT" || word == "JOINT") {
            BvhJoint joint;
            in >> joint.name;
            joint.parent = open.empty() ? -1 : open.back();
            pending = static_cast<int>(take.joints.size());
            take.joints.push_back(joint);
        } else if (word == "End") {
            in >> word;  // "Site"
            pending = -1;
        } else if (word == "{") {
            // An end site pushes -1, so its closing brace pops its own entry and not its parent
            // joint's.
            open.push_back(pending);
        } else if (word == "}") {
            if (open.empty()) throw std::runtime_error(path + ": unbalanced braces");
            open.pop_back();
        } else if (word == "OFFSET") {
            Eigen::Vector3d offset;
            in >> offset.x() >> offset.y() >> offset.z();
            // An end site's offset is read to move past its numbers, then dropped.
            if (!open.empty() && open.back() >= 0) take.joints[static_cast<std::size_t>(open.back())].offset = offset;
        } else if (word == "CHANNELS") {
            std::size_t count = 0;
            in >> count;
            // Outside any brace the index wraps round, and an end site's -1 converts to a huge
            // one, so at() throws in both cases.
            BvhJoint& joint = take.joints.at(static_cast<std::size_t>(open.at(open.size() - 1)));
            // A root with six channels takes values 0 to 5, so the next joint starts at 6.
            joint.firstValue = values;
            for (std::size_t i = 0; i < count && in >> word; ++i) joint.channels.push_back(word);
            values += count;
        }
    }
    std::size_t frames = 0;
    // Reads "Frames:", the count, "Frame", "Time:" and the seconds; the label words are skipped
    // unchecked.
    if (!(in >> word >> frames >> word >> word >> take.frameSeconds) || take.joints.empty())
        throw std::runtime_error(path + ": no hierarchy or no frame count");
    take.frames.assign(frames, std::vector<double>(values));
    for (auto& frame : take.frames)
        for (double& value : frame)
            if (!(in >> value)) throw std::runtime_error(path + ": fewer values than its frames and channels need");
    return take;
}

}  // namespace playback
