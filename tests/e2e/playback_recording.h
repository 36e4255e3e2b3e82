// The keys a recording left in a saved scene, by output node name, as three-component
// values: the form the tests compare against the played file.
//
//   const playback::Recording take = playback::LoadRecording(scenePath);   // throws
//   const playback::NodeKeys& hips = take.Node("Walker:Walker_Hips_Translation");
//   Eigen::Vector3d first = hips.values[0];                                 // cm or degrees
//
// Reads the scene's current take, base layer, through the host's own scene-file reader.
// A node's three component curves must carry keys at the same times; a scene where they do
// not is refused, since each key is one sample of the whole vector.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace playback {

struct NodeKeys {
    std::vector<std::int64_t> timeTicks;  // FBTime ticks, in time order
    std::vector<Eigen::Vector3d> values;
};

struct Recording {
    std::map<std::string, NodeKeys> nodes;  // by output node name
    std::int64_t startTicks = 0;            // the take's time span
    std::int64_t stopTicks = 0;

    // Throws std::out_of_range naming the node when it has no keys.
    const NodeKeys& Node(const std::string& name) const;
};

inline constexpr double kTicksPerSecond = 705'600'000.0;

Recording LoadRecording(const std::string& scenePath);

}  // namespace playback
