// A picture of the capture stage at one moment: every bound subject's skeleton (bones as
// lines from parent to child) and markers (dots), seen from the front and from above, each
// subject in its own colour and labelled with its name.
//
//   orhost::render::StageSnapshot stage = orhost::render::CollectStage(performersModel);
//   if (auto written = orhost::render::WriteStagePng(stage, "stage.png"); !written)
//       std::cerr << written.message << "\n";
//
// Positions are the scene models' global translations in centimetres, in the host's frame
// (Y up): the front view looks along -Z (X right, Y up), the top view, drawn below it, looks
// down -Y (X right, +Z down the page). Both views share one scale so they compare, and each
// is as tall as what it shows needs.
// Threads: CollectStage reads model properties; call it while no host thread moves the
// models (after Host::StopThreads, or in stepped mode) so one picture is one moment.
#pragma once

#include "fbsdk/fbmodel.h"
#include "orhost/host.h"

#include <string>
#include <vector>

namespace orhost::render {

struct StageBone {
    ORSDK2019::FBVector3d from;  // the parent segment's origin
    ORSDK2019::FBVector3d to;    // the child segment's origin
};

struct StageSubject {
    std::string name;  // "Alpha"; "Unlabeled" for the unlabeled slots
    std::vector<StageBone> bones;
    std::vector<ORSDK2019::FBVector3d> markers;
};

struct StageSnapshot {
    std::vector<StageSubject> subjects;
};

// The subjects under root (a device's bound root model): each child of root is a subject
// named by its namespace ("Alpha:RootNode" -> "Alpha"); below it, skeleton models give the
// bones (one per skeleton whose parent is a skeleton) and marker models the dots.
StageSnapshot CollectStage(const ORSDK2019::FBModel& root);

struct StagePictureOptions {
    int width = 1200;         // pixels
    int maxViewHeight = 560;  // a view taller than this scales the picture down
    std::string caption;      // drawn at the top, e.g. the timecode of the moment
};

// Fails, with a message naming the file, when it cannot be written, when a size is not
// positive, or when the snapshot holds no point at all (an empty picture would look like
// a working stage that streamed nothing).
Result WriteStagePng(const StageSnapshot& stage, const std::string& path, const StagePictureOptions& options = {});

}  // namespace orhost::render
