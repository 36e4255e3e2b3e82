// A proper rotation of the world frame, applied to world-relative values (marker and
// unlabeled positions, root segments' translation and rotation) before the client hands
// them out.
//
//   auto mapping = AxisMapping::FromDirections(Direction::PositiveX, Direction::NegativeZ,
//                                              Direction::PositiveY);     // Y-up output
//   auto turned = mapping->Compose(AxisMapping::FromServerUpAxis(0));   // a Z-up server
//   turned.ApplyToVector(position);  turned.ApplyToRotation(quaternion);
//
// Quaternions are (x, y, z, w). A rotation q becomes mapping * q, so a skeleton turns
// rigidly: children's local values need no change.
#pragma once

#include <cstdint>
#include <optional>

namespace lumbrel::client {

class AxisMapping {
public:
    // The identity.
    AxisMapping();

    // Each argument is a direction code (TrelmLumbrelSDK::CPP::Direction) telling which
    // signed output axis the canonical X (forward), Y (left) and Z (up) become. Nothing when
    // a code is unknown or the three do not form a proper rotation (a repeated axis or a
    // mirror).
    static std::optional<AxisMapping> FromDirections(std::int32_t x, std::int32_t y, std::int32_t z);

    // From the server's frame as stated in its Welcome (0: Z up, 1: Y up; both right-handed
    // with X forward) to the canonical frame.
    static AxisMapping FromServerUpAxis(std::uint8_t upAxis);

    // This mapping applied after `first`.
    AxisMapping Compose(const AxisMapping& first) const;

    void ApplyToVector(double v[3]) const;
    void ApplyToRotation(double q[4]) const;

private:
    static AxisMapping FromMatrix(const double m[3][3]);
    double mMatrix[3][3];
    double mQuaternion[4];  // the same rotation (x, y, z, w)
};

}  // namespace lumbrel::client
