// What a motion file means, read by the tests on their own: the node tree, each animated
// node's keys, and from them the values a server should stream at a time. glTF files are
// read from their JSON and binary buffer here (nlohmann-json); other formats through
// Assimp's scene, from its raw nodes and keys only.
//
//   const FileOracle file = FileOracle::Read(path);            // throws std::runtime_error
//   for (const ExpectedJoint& joint : file.At(0.5)) ...         // server frame, millimetres
//
// The expectation, in the file's own words: a root joint's world transform is the file's
// (every node above it included) turned from Y up into Z up (server (X, Y, Z) = file
// (X, -Z, Y)) in millimetres; any other joint's local rotation is its key, its local
// translation its key times the scale its parent chain accumulates. Keys are interpolated
// linearly (rotations by slerp, the shorter way), each channel on its own times, holding the
// first and last values outside them. Files that declare an up axis other than Y are not
// read (every test file is Y up once its root node is applied).
#pragma once

#include <Eigen/Geometry>

#include <map>
#include <string>
#include <vector>

namespace oracle {

struct ExpectedJoint {
    std::string name;
    int parent = -1;              // index among the joints
    Eigen::Vector3d translation;  // streamed local value (a root's: its world position), mm
    Eigen::Quaterniond rotation;  // streamed local value (a root's: its world rotation)
    Eigen::Vector3d world;        // where the joint is, server frame, mm
};

class FileOracle {
public:
    // `millimetres_per_unit` as the file declares it: glTF and Collada metres, FBX centimetres.
    static FileOracle Read(const std::string& path, double millimetres_per_unit);

    // Every key time of every channel, in seconds, sorted, without repeats.
    std::vector<double> KeyTimes() const;
    double LastKeySeconds() const;
    std::vector<ExpectedJoint> At(double seconds) const;

    // Joints in the order a depth-first walk of the node tree meets them.
    const std::vector<std::string>& JointNames() const { return mJointNames; }

private:
    template <typename Value>
    struct Channel {
        std::vector<double> seconds;
        std::vector<Value> values;
    };
    struct Node {
        std::string name;
        int parent = -1;
        Eigen::Affine3d rest = Eigen::Affine3d::Identity();  // when no channel moves it
        Eigen::Vector3d rest_translation = Eigen::Vector3d::Zero();
        Eigen::Quaterniond rest_rotation = Eigen::Quaterniond::Identity();
        Eigen::Vector3d rest_scale = Eigen::Vector3d::Ones();
        bool animated = false;
        Channel<Eigen::Vector3d> translation, scale;
        Channel<Eigen::Quaterniond> rotation;
    };

    static FileOracle ReadGltf(const std::string& path);
    static FileOracle ReadWithAssimp(const std::string& path);
    void FindJoints();

    std::vector<Node> mNodes;  // parents before children
    std::vector<int> mJoints;  // node index of each joint
    std::vector<std::string> mJointNames;
    double mMillimetresPerUnit = 1;
};

}  // namespace oracle
