// The keys of one animated joint, sampled at any time: positions and scales interpolated
// linearly, rotations by spherical linear interpolation (the shorter way round), each kind on
// its own key times. Before the first key a kind holds its first value, after the last its
// last, as animation packages do.
//
//   KeyTrack track;  track.rotations = {{0.0, q0}, {0.5, q1}};
//   const Eigen::Quaterniond q = track.RotationAt(0.25);   // halfway from q0 to q1
//
// Times are seconds from the start of the clip, in increasing order; values are in the
// file's own units and frame. Sampling allocates nothing.
#pragma once

#include <Eigen/Geometry>

#include <vector>

namespace lumbrel::server {

template <typename Value>
struct Key {
    double seconds = 0;
    Value value;
};

struct KeyTrack {
    std::vector<Key<Eigen::Vector3d>> positions;
    std::vector<Key<Eigen::Quaterniond>> rotations;  // unit quaternions
    std::vector<Key<Eigen::Vector3d>> scales;

    // A kind with no key gives its rest value: zero, identity, one.
    Eigen::Vector3d PositionAt(double seconds) const;
    Eigen::Quaterniond RotationAt(double seconds) const;
    Eigen::Vector3d ScaleAt(double seconds) const;
};

}  // namespace lumbrel::server
