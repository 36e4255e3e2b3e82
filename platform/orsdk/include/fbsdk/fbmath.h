// Host vectors, colours and the quaternion to Euler conversion.
//
//   FBVector4d q(0, 0, 0.7071067811865476, 0.7071067811865476);   // x, y, z, w
//   FBVector3d r;
//   FBQuaternionToRotation(r, q);                                    // r = (0, 0, 90) degrees
#pragma once

#include "fbsdk/fbsdk_api.h"

#include <cstddef>

namespace FBSDK_API ORSDK2019 {

template <class T>
struct FBVector3 {
    T mValue[3] = {0, 0, 0};
    FBVector3() = default;
    FBVector3(T x, T y, T z) : mValue{x, y, z} {}
    T& operator[](std::size_t i) { return mValue[i]; }
    const T& operator[](std::size_t i) const { return mValue[i]; }
    operator T*() { return mValue; }
    operator const T*() const { return mValue; }
    bool operator==(const FBVector3&) const = default;
};

template <class T>
struct FBVector4 {
    T mValue[4] = {0, 0, 0, 0};
    FBVector4() = default;
    FBVector4(T x, T y, T z, T w) : mValue{x, y, z, w} {}
    T& operator[](std::size_t i) { return mValue[i]; }
    const T& operator[](std::size_t i) const { return mValue[i]; }
    operator T*() { return mValue; }
    operator const T*() const { return mValue; }
    bool operator==(const FBVector4&) const = default;
};

using FBVector3d = FBVector3<double>;
using FBVector4d = FBVector4<double>;

// Red, green, blue in 0..1.
struct FBColor {
    double mValue[3] = {0, 0, 0};
    FBColor() = default;
    FBColor(double r, double g, double b) : mValue{r, g, b} {}
    double& operator[](std::size_t i) { return mValue[i]; }
    const double& operator[](std::size_t i) const { return mValue[i]; }
    bool operator==(const FBColor&) const = default;
};

// Euler rotation orders. Each names the axes in the order they are applied, every turn
// about the parent frame's fixed axis: kFBXYZ (0) rotates about X first, then Y, then Z,
// so R = Rz * Ry * Rx acting on column vectors (MotionBuilder's XYZ).
enum FBRotationOrder { kFBXYZ = 0, kFBXZY, kFBYXZ, kFBYZX, kFBZXY, kFBZYX };

// Turns a quaternion (x, y, z, w; need not be normalised) into Euler angles in degrees for
// the given order; rotation[0..2] are the angles about X, Y, Z whatever the order. The
// middle angle lies in -90..90, the others in -180..180. At gimbal lock (middle angle
// within about 1e-10 degrees of +-90) the last angle is 0 and the first carries the
// rotation; close to it the angles stay accurate (the matrix they give matches the
// quaternion's to rounding). A zero or non-finite quaternion gives (0, 0, 0).
void FBQuaternionToRotation(FBVector3d& rotation, const FBVector4d& quaternion, FBRotationOrder order = kFBXYZ);

// The inverse: Euler angles in degrees to a unit quaternion (x, y, z, w).
void FBRotationToQuaternion(FBVector4d& quaternion, const FBVector3d& rotation, FBRotationOrder order = kFBXYZ);

}  // namespace ORSDK2019
