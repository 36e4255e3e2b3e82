// Host vectors, colours and the quaternion to Euler conversion.
//
//   FBVector4d q(0, 0, 0.7071067811865476, 0.7071067811865476);   // x, y, z, w
//   FBVector3d r;
//   FBQuaternionToRotation(r, q);                                    // r = (0, 0, 90) degrees
#pragma once

#include <cstddef>

namespace ORSDK2019 {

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

// Euler rotation orders; kFBXYZ (0) rotates about X first, then Y, then Z (R = Rz*Ry*Rx).
enum FBRotationOrder { kFBXYZ = 0, kFBXZY, kFBYXZ, kFBYZX, kFBZXY, kFBZYX };

// Turns a quaternion (x, y, z, w; need not be normalised, must not be zero) into Euler
// angles in degrees for the given order. Near gimbal lock the middle angle is clamped to
// +-90 and the first angle carries the remaining rotation.
void FBQuaternionToRotation(FBVector3d& rotation, const FBVector4d& quaternion, FBRotationOrder order = kFBXYZ);

// The inverse: Euler angles in degrees to a unit quaternion (x, y, z, w).
void FBRotationToQuaternion(FBVector4d& quaternion, const FBVector3d& rotation, FBRotationOrder order = kFBXYZ);

}  // namespace ORSDK2019
