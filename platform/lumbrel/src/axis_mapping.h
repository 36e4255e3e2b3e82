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

    // Inline: every world value a getter hands out passes through one of them.
    void ApplyToVector(double v[3]) const
    {
        // Written out, so a caller's vector stays in registers.
        const double x = v[0], y = v[1], z = v[2];
        const auto& m = mMatrix;
        v[0] = m[0][0] * x + m[0][1] * y + m[0][2] * z;
        v[1] = m[1][0] * x + m[1][1] * y + m[1][2] * z;
        v[2] = m[2][0] * x + m[2][1] * y + m[2][2] * z;
    }
    void ApplyToRotation(double q[4]) const
    {
        const double ax = mQuaternion[0], ay = mQuaternion[1], az = mQuaternion[2], aw = mQuaternion[3];
        const double bx = q[0], by = q[1], bz = q[2], bw = q[3];
        q[0] = aw * bx + ax * bw + ay * bz - az * by;
        q[1] = aw * by - ax * bz + ay * bw + az * bx;
        q[2] = aw * bz + ax * by - ay * bx + az * bw;
        q[3] = aw * bw - ax * bx - ay * by - az * bz;
    }

private:
    static AxisMapping FromMatrix(const double m[3][3]);
    double mMatrix[3][3];
    double mQuaternion[4];  // the same rotation (x, y, z, w)
};

}  // namespace lumbrel::client
