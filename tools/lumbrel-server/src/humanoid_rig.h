// The body the walking performers share: 22 segments in a hierarchy (Hips root), their
// rest offsets from their parents, and 41 labeled markers fixed to the segments.
//
// Units millimetres; the segment frames at rest are aligned with the world (X forward,
// Y left, Z up), so a local rotation about Y swings a limb forward or back.
#pragma once

#include <array>
#include <cstddef>

#include "lumbrel_server/stage.h"

namespace lumbrel::server::rig {

enum Segment : int {
    Hips,
    Spine,
    Spine1,
    Chest,
    Neck,
    Head,
    LeftShoulder,
    LeftArm,
    LeftForeArm,
    LeftHand,
    RightShoulder,
    RightArm,
    RightForeArm,
    RightHand,
    LeftUpLeg,
    LeftLeg,
    LeftFoot,
    LeftToeBase,
    RightUpLeg,
    RightLeg,
    RightFoot,
    RightToeBase,
    kSegmentCount
};

struct SegmentDef {
    const char* name;
    int parent;
    Vec3 offset;  // from the parent's origin, in the parent's frame
};

struct MarkerDef {
    const char* name;
    int segment;
    Vec3 offset;  // in the segment's frame
};

inline constexpr std::size_t kMarkerCount = 41;

const std::array<SegmentDef, kSegmentCount>& Segments();
const std::array<MarkerDef, kMarkerCount>& Markers();

// The subject's shape, named `name`.
SubjectShape Shape(const char* name);

// Quaternion helpers for the stage (unit quaternions, x y z w).
Quat AxisAngle(double ax, double ay, double az, double radians);
Quat Multiply(const Quat& a, const Quat& b);
Vec3 Rotate(const Quat& q, const Vec3& v);

// Fills pose.markers from pose.segments (local values) by forward kinematics.
void PlaceMarkers(SubjectPose& pose);

}  // namespace lumbrel::server::rig
