// The demo's pictures of what the host holds after the take: the stage (bound skeletons and
// markers at one moment) and a few recorded curves of one subject over the take.
//
//   WriteStagePicture(*performers, "demo-out/stage.png", "01:00:04:12");
//   WriteCurvesPicture(host, device, "Alpha", FBTimeCode::FRAMES_30, "demo-out/curves.png");
//
// Call while no host thread runs (after Host::StopThreads): one picture, one moment.
#pragma once

#include "orhost/host.h"

#include <string>

namespace orhost::cli {

// The skeletons and markers under the device's bound root model, front and top views.
Result WriteStagePicture(const ORSDK2019::FBModel& root, const std::string& path, const std::string& caption);

// The subject's hips translation (X, Y, Z in cm) and left knee rotation (X, Y, Z in degrees)
// as recorded into the current take, against the take's time in timecode at the rate.
// Fails naming the segment when the device has no such template or the take no keys for it.
Result WriteCurvesPicture(Host& host, ORSDK2019::FBDevice* device, const std::string& subject,
                          ORSDK2019::FBTimeCode::Rate rate, const std::string& path);

}  // namespace orhost::cli
