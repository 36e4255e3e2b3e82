// A stage that plays motion files back in a loop (anything Assimp reads with a skeleton
// animation: BVH, FBX, glTF, Collada, MD5): each file is one subject, the joints its clip
// animates the segments with their parents, one labeled marker per segment fixed 30 mm
// along the segment's local X axis.
//
// Time: the stream's time in seconds is the clip's time (the file's ticks turned into
// seconds by its ticks per second), looped over the clip's length. Each joint's position,
// rotation and scale keys are sampled on their own key times: positions and scales
// linearly, rotations by slerp. A file keyed on frames (BVH, FBX, MD5) lasts one frame past
// its last key, as a take of N frames lasts N frame times; one keyed on a clock (glTF,
// Collada) lasts until its last key.
//
// Space: the transforms of the nodes above a root joint (axis changes, scales) go into that
// root's values, and nodes between two joints into the child's; scales of a joint apply to
// the translations below it (the stream has no scale). The file's frame is turned into the
// server's Z-up frame at the roots (see FileConvention); lengths become millimetres by
// `scale`, or by the file's declared unit when no scale is given.
//
//   auto stage = MakeFileStage({.files = {{"131_01.bvh", "Walker"}}, .scale = 56.44});
//   stage->Files()[0].frameRate;   // 120: the file's own
//
// Everything is read and checked when the stage is made; Pose samples and allocates nothing
// once its output has its size. Pose may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lumbrel_server/stage.h"

namespace lumbrel::server {

struct PlaybackFile {
    std::string path;
    std::string subject;  // empty: the file's name without folder and extension
    std::string clip;     // the clip's name, or its index among the file's; empty: the first
};

struct PlaybackOptions {
    std::vector<PlaybackFile> files;
    double scale = 0;  // millimetres per file unit; 0: each file's declared unit, else 1
    double fps = 0;    // frame rate of files that state none; 0: none
};

// What was chosen for one file, for the operator.
struct PlayedFile {
    std::string path;
    std::string subject;
    std::size_t segments = 0;
    std::string clip;  // its name; empty when unnamed
    std::size_t clipIndex = 0;
    std::size_t clipCount = 0;
    double loopSeconds = 0;     // the clip's length
    double frameRate = 0;       // the file's own, else --fps; 0: none
    std::string frameRateFrom;  // "the file", "--fps", "none stated"
    double millimetresPerUnit = 1;
    std::string unitFrom;  // "--scale", or the file's unit ("glTF metres", ...)
    std::string up;        // e.g. "Y up (BVH)"
};

class FileStage : public Stage {
public:
    // One per file, in order.
    virtual const std::vector<PlayedFile>& Files() const = 0;
};

// Throws std::runtime_error "cannot play FILE: CAUSE" when a file cannot be played: Assimp's
// reason, no animation or clip of that name (the cause lists the clips), a value that is not
// a finite number, a frame time of 0 or below, a skeleton beyond the wire's limits
// (segments, markers, name lengths), axes no rotation turns into the server's. Throws
// std::invalid_argument for options that are wrong whatever the files (no file, a scale
// not above 0, two files playing as one subject).
std::unique_ptr<FileStage> MakeFileStage(const PlaybackOptions& options);

}  // namespace lumbrel::server
