// A stage that plays motion files back in a loop (anything Assimp reads with a skeleton
// animation; BVH first): each file is one subject, its joints the segments with their
// parents, one labeled marker per segment fixed 30 mm along the segment's local X axis.
//
// Values are resampled nowhere: the frame shown at `seconds` is frame floor(seconds * rate)
// of the file, modulo its length, where rate is the file's own unless options say otherwise.
// Lengths are turned into millimetres with `scale` (file units per millimetre factor); BVH
// has no unit, so a take in another unit needs it. Y-up files are turned into the server's
// Z-up frame: server (X, Y, Z) = file (X, -Z, Y), applied to the root and the markers, so the
// skeleton turns rigidly and every other joint keeps the file's local values.
//
//   auto stage = MakeFileStage({.files = {{"131_01.bvh", ""}}, .scale = 56.44});
//
// Everything is read and converted when the stage is made; Pose only copies.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lumbrel_server/stage.h"

namespace lumbrel::server {

struct PlaybackFile {
    std::string path;
    std::string subject;  // empty: the file's name without folder and extension
};

struct PlaybackOptions {
    std::vector<PlaybackFile> files;
    double scale = 1;  // millimetres per file unit
    double rate = 0;   // frames per second of the files' data; 0: each file's own
};

// Throws std::runtime_error naming the file and saying why it cannot be played (Assimp's
// reason, no animation, no skeleton).
std::unique_ptr<Stage> MakeFileStage(const PlaybackOptions& options);

}  // namespace lumbrel::server
