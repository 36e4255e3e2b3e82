// A BVH motion file read on its own, without the importer the server plays it with, so the
// end-to-end tests compare what the host recorded against the file itself.
//
//   const playback::BvhTake take = playback::ReadBvh(path);   // throws std::runtime_error
//   const playback::JointPose hips = take.Pose(frame)[0];      // joint 0 is the root
//
// Joints are in file order (a parent before its children), end sites left out. Lengths
// stay in the file's own unit; rotations are built from each joint's own channel order
// (a joint listing "Zrotation Yrotation Xrotation" turns by Rz * Ry * Rx, column vectors).
#pragma once

#include <Eigen/Geometry>

#include <string>
#include <vector>

namespace playback {

struct BvhJoint {
    std::string name;
    int parent = -1;  // index into BvhTake::joints, -1 for the root
    Eigen::Vector3d offset = Eigen::Vector3d::Zero();
    std::vector<std::string> channels;  // e.g. "Xposition", "Zrotation"
    std::size_t firstValue = 0;         // index of its first channel in a frame's values
};

// One joint in one frame: local rotation, local translation (the root's position channels,
// the others' offset) and, through the chain, its place in the file's world.
struct JointPose {
    Eigen::Matrix3d localRotation;
    Eigen::Vector3d localTranslation;
    Eigen::Matrix3d worldRotation;
    Eigen::Vector3d worldPosition;
};

struct BvhTake {
    std::vector<BvhJoint> joints;
    std::vector<std::vector<double>> frames;  // every channel's value, in file order
    double frameSeconds = 0;

    int JointIndex(const std::string& name) const;  // -1 when absent
    std::vector<JointPose> Pose(std::size_t frame) const;
};

BvhTake ReadBvh(const std::string& path);

}  // namespace playback
