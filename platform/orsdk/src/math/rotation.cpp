// Euler angles <-> quaternions for the six rotation orders.
//
// An order names the axes in the order they are applied, each about the parent frame's
// fixed axis: kFBXYZ is R = Rz * Ry * Rx for column vectors. Every order is handled as
// XYZ after relabelling the axes; an odd relabelling mirrors the frame, which turns every
// angle round, so those angles are negated.
#include "fbsdk/fbmath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace ORSDK2019 {
namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

struct AxisOrder {
    std::array<int, 3> axes;  // first, second, third axis applied
    bool odd;                 // relabelling to X, Y, Z is an odd permutation
};

AxisOrder OrderAxes(FBRotationOrder order)
{
    switch (order) {
    case kFBXZY: return {{0, 2, 1}, true};
    case kFBYXZ: return {{1, 0, 2}, true};
    case kFBYZX: return {{1, 2, 0}, false};
    case kFBZXY: return {{2, 0, 1}, false};
    case kFBZYX: return {{2, 1, 0}, true};
    case kFBXYZ: break;
    }
    return {{0, 1, 2}, false};
}

// The rotation matrix of (x, y, z, w) scaled to unit length, so input need not be
// normalised. A zero or non-finite one gives the identity.
Matrix QuaternionMatrix(const FBVector4d& q)
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double lengthSquared = x * x + y * y + z * z + w * w;
    if (!(std::isfinite(lengthSquared) && lengthSquared > 0.0)) return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const double s = 2.0 / lengthSquared;
    return {{{1 - s * (y * y + z * z), s * (x * y - z * w), s * (x * z + y * w)},
             {s * (x * y + z * w), 1 - s * (x * x + z * z), s * (y * z - x * w)},
             {s * (x * z - y * w), s * (y * z + x * w), 1 - s * (x * x + y * y)}}};
}

// Angles (x, y, z) in radians with m = Rz(z) * Ry(y) * Rx(x).
//
// The outer angle comes first, from the first column; removing it leaves Ry * Rx whose
// entries are all of order one, so the other two angles are well conditioned even when
// the first column's projection on the XY plane (cos y) is tiny. At gimbal lock (cos y
// vanishing) the outer angle is set to 0 and the first angle carries the rotation.
std::array<double, 3> DecomposeXYZ(const Matrix& m)
{
    constexpr double kGimbalLock = 1e-12;
    const double cosY = std::hypot(m[0][0], m[1][0]);
    const double z = cosY > kGimbalLock ? std::atan2(m[1][0], m[0][0]) : 0.0;
    const double cz = std::cos(z), sz = std::sin(z);
    // Rows 0 and 1 of Rz(-z) * m; row 2 is m's own.
    const double m00 = cz * m[0][0] + sz * m[1][0];
    const double m11 = -sz * m[0][1] + cz * m[1][1];
    const double m12 = -sz * m[0][2] + cz * m[1][2];
    const double y = std::atan2(-m[2][0], m00);
    const double x = std::atan2(-m12, m11);
    return {x, y, z};
}

}  // namespace

void FBQuaternionToRotation(FBVector3d& rotation, const FBVector4d& quaternion, FBRotationOrder order)
{
    const AxisOrder axes = OrderAxes(order);
    const Matrix m = QuaternionMatrix(quaternion);
    Matrix relabelled{};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) relabelled[row][column] = m[axes.axes[row]][axes.axes[column]];
    const std::array<double, 3> angles = DecomposeXYZ(relabelled);
    const double sign = axes.odd ? -kDegreesPerRadian : kDegreesPerRadian;
    // angles[i] turns about the i-th axis applied, which is scene axis axes[i]. Converting
    // to degrees can round a hair past the documented ranges; keep them.
    for (int i = 0; i < 3; ++i) {
        const double limit = i == 1 ? 90.0 : 180.0;
        rotation[axes.axes[i]] = std::clamp(angles[i] * sign, -limit, limit);
    }
}

void FBRotationToQuaternion(FBVector4d& quaternion, const FBVector3d& rotation, FBRotationOrder order)
{
    const AxisOrder axes = OrderAxes(order);
    // q = q(third) * q(second) * q(first), composed as Hamilton products.
    double qx = 0.0, qy = 0.0, qz = 0.0, qw = 1.0;
    for (int axis : axes.axes) {
        const double half = rotation[axis] / kDegreesPerRadian / 2.0;
        std::array<double, 3> v{0.0, 0.0, 0.0};
        v[axis] = std::sin(half);
        const double w = std::cos(half);
        // (w, v) * (qw, q)
        const double nx = w * qx + v[0] * qw + (v[1] * qz - v[2] * qy);
        const double ny = w * qy + v[1] * qw + (v[2] * qx - v[0] * qz);
        const double nz = w * qz + v[2] * qw + (v[0] * qy - v[1] * qx);
        const double nw = w * qw - (v[0] * qx + v[1] * qy + v[2] * qz);
        qx = nx;
        qy = ny;
        qz = nz;
        qw = nw;
    }
    quaternion = FBVector4d(qx, qy, qz, qw);
}

}  // namespace ORSDK2019
