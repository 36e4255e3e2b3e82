// What a motion file means by its numbers, as Assimp gives them: which way is up, how long
// a unit is, and whether its ticks are frames. Assimp turns some formats to its Y-up frame
// on the scene's root node (Collada's up axis and unit, MD5's Z up); the root node is then
// part of every joint's chain. FBX keeps the axes and unit the file declares. glTF is Y up
// in metres. BVH and MD5 state no unit.
//
//   const FileConvention convention = ConventionOf(scene, path);   // throws std::runtime_error
//   serverPoint = convention.toServer * filePoint;               // still in file units
#pragma once

#include <assimp/scene.h>

#include <Eigen/Geometry>

#include <string>

namespace lumbrel::server {

struct FileConvention {
    // The file's frame turned into the server's Z-up frame: Y up (after the root node) turns
    // about X by +90 degrees, server (X, Y, Z) = file (X, -Z, Y); a declared Z up stays.
    Eigen::Quaterniond toServer = Eigen::Quaterniond::Identity();
    std::string up;             // for the operator, e.g. "Y up (glTF)", "Z up (FBX axes)"
    double millimetresPerUnit;  // 0: the file states no unit
    std::string unit;           // e.g. "glTF metres", "FBX unit 1 cm", "BVH states no unit"
    // BVH, FBX and MD5 key on frames: their ticks per second is the frame rate, and a clip
    // lasts one frame past its last key. glTF and Collada key on a clock (Assimp's ticks are
    // milliseconds) and state no frame rate.
    bool ticksAreFrames = false;
};

// Throws std::runtime_error (without the file's name) when the declared axes are not a
// right-handed set, which no rotation can turn into the server's frame.
FileConvention ConventionOf(const aiScene& scene, const std::string& path);

}  // namespace lumbrel::server
