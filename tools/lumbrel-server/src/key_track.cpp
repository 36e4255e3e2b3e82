#include "key_track.h"

#include <algorithm>

namespace lumbrel::server {
namespace {

// The value at `seconds`: `mix(before, after, weight)` between the two keys around it.
template <typename Value, typename Mix>
Value Sample(const std::vector<Key<Value>>& keys, double seconds, const Value& rest, Mix mix)
{
    if (keys.empty()) return rest;
    if (seconds <= keys.front().seconds) return keys.front().value;
    if (seconds >= keys.back().seconds) return keys.back().value;
    // The first key after `seconds`; the one before it is at or before, so the gap is above 0.
    const auto after = std::upper_bound(keys.begin(), keys.end(), seconds,
                                        [](double t, const Key<Value>& key) { return t < key.seconds; });
    const auto before = after - 1;
    const double weight = (seconds - before->seconds) / (after->seconds - before->seconds);
    return mix(before->value, after->value, weight);
}

Eigen::Vector3d Lerp(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double w) { return a + (b - a) * w; }

}  // namespace

Eigen::Vector3d KeyTrack::PositionAt(double seconds) const
{
    return Sample(positions, seconds, Eigen::Vector3d::Zero().eval(), Lerp);
}

Eigen::Quaterniond KeyTrack::RotationAt(double seconds) const
{
    return Sample(rotations, seconds, Eigen::Quaterniond::Identity(),
                  [](const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double w) { return a.slerp(w, b); });
}

Eigen::Vector3d KeyTrack::ScaleAt(double seconds) const
{
    return Sample(scales, seconds, Eigen::Vector3d::Ones().eval(), Lerp);
}

}  // namespace lumbrel::server
