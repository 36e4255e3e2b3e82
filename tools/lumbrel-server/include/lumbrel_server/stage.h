// What a simulated server streams: subjects with segment trees and markers that move over
// time. The engine asks a stage for its subjects once and then for their poses at each
// tick; the default stage, the walking performers and file playback are stages.
//
// Units and frame: millimetres; the server's own world frame (Z up, X forward, Y left),
// which the engine states in its Welcome. Segment values are local to the parent segment
// (a root segment's are world values); marker positions are global.
//
//   auto stage = MakePerformersStage({.performers = 2, .unlabeled = 8, .seed = 7});
//   std::vector<SubjectPose> poses;
//   stage->Pose(1.25, poses);
#pragma once

#include <string>
#include <vector>

namespace lumbrel::server {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// Unit quaternion (x, y, z, w).
struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};

struct SegmentShape {
    std::string name;
    int parent = -1;  // index into the subject's segments; -1 for a root
};

struct SubjectShape {
    std::string name;
    std::vector<SegmentShape> segments;  // parents come before their children
    std::vector<std::string> markers;
};

struct SegmentPose {
    Vec3 translation;
    Quat rotation;
    bool occluded = false;
};

struct MarkerPoint {
    Vec3 position;
    bool occluded = false;
};

// One subject's values at one moment, in the order of its SubjectShape.
struct SubjectPose {
    std::vector<SegmentPose> segments;
    std::vector<MarkerPoint> markers;
};

class Stage {
public:
    virtual ~Stage() = default;
    // The subjects, in server order. Fixed for the life of the stage.
    virtual std::vector<SubjectShape> Subjects() const = 0;
    // The rate the stage's data was made at (a file's frame rate), or 0 when it has none.
    virtual double NativeRate() const { return 0; }
    // Poses of every subject at `seconds` since the stream began. `out` is resized to the
    // subject count; callers reuse it, so a stage should fill it in place.
    virtual void Pose(double seconds, std::vector<SubjectPose>& out) const = 0;
    // Unlabeled marker positions at `seconds`; `out` is reused like Pose's.
    virtual void Unlabeled(double seconds, std::vector<Vec3>& out) const { out.clear(); }
};

}  // namespace lumbrel::server
