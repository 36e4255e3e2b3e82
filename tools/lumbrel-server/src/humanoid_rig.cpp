/*
 * Holds the fixed tables of a walking body and turns a pose of local joint values into world
 * marker positions. Shape copies names and parent links out of the tables, and PlaceMarkers walks
 * the same tables, using Rotate and Multiply to carry each segment's frame down from its parent.
 * Segments and markers are identified by row index, so the tables, the Segment enum and the pose
 * arrays have to agree on order.
 */
#include "humanoid_rig.h"

#include <cmath>

namespace lumbrel::server::rig {

const std::array<SegmentDef, kSegmentCount>& Segments()
{
    // Rows follow the Segment enum, since parents and markers refer to them by that index, and a
    // parent comes before its children because PlaceMarkers makes one forward pass. A parent of -1
    // marks the root. A missing row would still compile, leaving a null name and parent 0 at the
    // end.
    static const std::array<SegmentDef, kSegmentCount> segments{{
        {"Hips", -1, {0, 0, 0}},
        {"Spine", Hips, {0, 0, 100}},
        {"Spine1", Spine, {0, 0, 120}},
        {"Chest", Spine1, {0, 0, 130}},
        {"Neck", Chest, {0, 0, 150}},
        {"Head", Neck, {0, 0, 100}},
        {"LeftShoulder", Chest, {0, 40, 120}},
        {"LeftArm", LeftShoulder, {0, 140, 0}},
        {"LeftForeArm", LeftArm, {0, 0, -280}},
        {"LeftHand", LeftForeArm, {0, 0, -250}},
        {"RightShoulder", Chest, {0, -40, 120}},
        {"RightArm", RightShoulder, {0, -140, 0}},
        {"RightForeArm", RightArm, {0, 0, -280}},
        {"RightHand", RightForeArm, {0, 0, -250}},
        {"LeftUpLeg", Hips, {0, 90, -60}},
        {"LeftLeg", LeftUpLeg, {0, 0, -430}},
        {"LeftFoot", LeftLeg, {0, 0, -420}},
        {"LeftToeBase", LeftFoot, {130, 0, -60}},
        {"RightUpLeg", Hips, {0, -90, -60}},
        {"RightLeg", RightUpLeg, {0, 0, -430}},
        {"RightFoot", RightLeg, {0, 0, -420}},
        {"RightToeBase", RightFoot, {130, 0, -60}},
    }};
    return segments;
}

const std::array<MarkerDef, kMarkerCount>& Markers()
{
    // The sides are not mirror images: LUPA lies at z -140 but RUPA at -160, and RBAK has no left
    // twin, so one side cannot be made from the other by flipping y.
    static const std::array<MarkerDef, kMarkerCount> markers{{
        {"LFHD", Head, {80, 55, 90}},
        {"RFHD", Head, {80, -55, 90}},
        {"LBHD", Head, {-90, 55, 80}},
        {"RBHD", Head, {-90, -55, 80}},
        {"C7", Neck, {-60, 0, 0}},
        {"T10", Spine1, {-110, 0, 0}},
        {"CLAV", Chest, {90, 0, 130}},
        {"STRN", Chest, {110, 0, 0}},
        {"RBAK", Chest, {-120, -80, 40}},
        {"LSHO", LeftArm, {0, 10, 50}},
        {"LUPA", LeftArm, {-30, 45, -140}},
        {"LELB", LeftForeArm, {-35, 20, 0}},
        {"LFRM", LeftForeArm, {0, 40, -130}},
        {"LWRA", LeftHand, {25, 20, 0}},
        {"LWRB", LeftHand, {-25, 20, 0}},
        {"LFIN", LeftHand, {0, 10, -80}},
        {"RSHO", RightArm, {0, -10, 50}},
        {"RUPA", RightArm, {-30, -45, -160}},
        {"RELB", RightForeArm, {-35, -20, 0}},
        {"RFRM", RightForeArm, {0, -40, -110}},
        {"RWRA", RightHand, {25, -20, 0}},
        {"RWRB", RightHand, {-25, -20, 0}},
        {"RFIN", RightHand, {0, -10, -80}},
        {"LASI", Hips, {110, 120, 20}},
        {"RASI", Hips, {110, -120, 20}},
        {"LPSI", Hips, {-100, 50, 40}},
        {"RPSI", Hips, {-100, -50, 40}},
        {"LTHI", LeftUpLeg, {10, 70, -220}},
        {"LKNE", LeftLeg, {0, 55, 0}},
        {"LTIB", LeftLeg, {10, 55, -200}},
        {"LANK", LeftFoot, {0, 45, 0}},
        {"LHEE", LeftFoot, {-60, 0, -50}},
        {"LTOE", LeftToeBase, {40, 0, 10}},
        {"LMT5", LeftFoot, {90, 45, -50}},
        {"RTHI", RightUpLeg, {10, -70, -260}},
        {"RKNE", RightLeg, {0, -55, 0}},
        {"RTIB", RightLeg, {10, -55, -240}},
        {"RANK", RightFoot, {0, -45, 0}},
        {"RHEE", RightFoot, {-60, 0, -50}},
        {"RTOE", RightToeBase, {40, 0, 10}},
        {"RMT5", RightFoot, {90, -45, -50}},
    }};
    return markers;
}

SubjectShape Shape(const char* name)
{
    SubjectShape shape;
    shape.name = name;
    for (const auto& segment : Segments()) shape.segments.push_back({segment.name, segment.parent});
    for (const auto& marker : Markers()) shape.markers.push_back(marker.name);
    return shape;
}

// The axis must have length 1, or the result is not the unit quaternion that Rotate relies on.
Quat AxisAngle(double ax, double ay, double az, double radians)
{
    const double s = std::sin(radians / 2);
    return {ax * s, ay * s, az * s, std::cos(radians / 2)};
}

// The product turns by b first and then by a, so swapping the arguments generally gives a
// different rotation.
Quat Multiply(const Quat& a, const Quat& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Vec3 Rotate(const Quat& q, const Vec3& v)
{
    // v + 2w(u x v) + 2u x (u x v), u the vector part
    const double cx = q.y * v.z - q.z * v.y, cy = q.z * v.x - q.x * v.z, cz = q.x * v.y - q.y * v.x;
    const double ccx = q.y * cz - q.z * cy, ccy = q.z * cx - q.x * cz, ccz = q.x * cy - q.y * cx;
    return {v.x + 2 * (q.w * cx + ccx), v.y + 2 * (q.w * cy + ccy), v.z + 2 * (q.w * cz + ccz)};
}

// Both pose arrays must already have their full sizes, as nothing is resized here. Every segment's
// translation must be filled in too, because the table's rest offsets are not consulted.
void PlaceMarkers(SubjectPose& pose)
{
    std::array<Quat, kSegmentCount> rotation;
    std::array<Vec3, kSegmentCount> position;
    const auto& segments = Segments();
    for (int i = 0; i < kSegmentCount; ++i) {
        const auto& local = pose.segments[i];
        const int parent = segments[i].parent;
        if (parent < 0) {
            rotation[i] = local.rotation;
            position[i] = local.translation;
        } else {
            // The parent's rotation moves this origin; the segment's own rotation affects only
            // what hangs from it. With Hips at (0, 0, 1000) turned 90 degrees about Z, LeftUpLeg's
            // (0, 90, -60) becomes (-90, 0, -60), giving (-90, 0, 940).
            const Vec3 offset = Rotate(rotation[parent], local.translation);
            position[i] = {position[parent].x + offset.x, position[parent].y + offset.y, position[parent].z + offset.z};
            rotation[i] = Multiply(rotation[parent], local.rotation);
        }
    }
    const auto& markers = Markers();
    for (std::size_t m = 0; m < kMarkerCount; ++m) {
        const auto& def = markers[m];
        const Vec3 offset = Rotate(rotation[def.segment], def.offset);
        const Vec3& origin = position[def.segment];
        pose.markers[m].position = {origin.x + offset.x, origin.y + offset.y, origin.z + offset.z};
        pose.markers[m].occluded = false;
    }
}

}  // namespace lumbrel::server::rig
