// Quaternion <-> Euler conversions against rotation matrices computed independently with
// Eigen. Matrices are compared, not angles, so equivalent angle sets are not mistaken for
// faults.
#include "fbsdk/fbmath.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace ORSDK2019;

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// The order goes to the conversion under test, while axes drives the Eigen side and the range
// checks. An axis number indexes both the angles and the unit vectors.
struct OrderCase {
    FBRotationOrder order;
    const char* name;
    int axes[3];  // applied first, second, third
};

// The digits spell the name with X as 0, Y as 1 and Z as 2, so YZX is {1, 2, 0}. They must agree
// with the enum value.
const OrderCase kOrders[] = {
    {kFBXYZ, "XYZ", {0, 1, 2}}, {kFBXZY, "XZY", {0, 2, 1}}, {kFBYXZ, "YXZ", {1, 0, 2}},
    {kFBYZX, "YZX", {1, 2, 0}}, {kFBZXY, "ZXY", {2, 0, 1}}, {kFBZYX, "ZYX", {2, 1, 0}},
};

Eigen::Vector3d Axis(int index) { return Eigen::Vector3d::Unit(index); }

// Each turn is about the parent's fixed axis: the first applied is the rightmost factor.
Eigen::Matrix3d EulerMatrix(const FBVector3d& degrees, const OrderCase& order)
{
    Eigen::Matrix3d m = Eigen::Matrix3d::Identity();
    // For XYZ this builds Rz * Ry * Rx. Multiplying on the right instead would apply the turns in
    // reverse.
    for (int axis : order.axes)
        m = Eigen::AngleAxisd(degrees[axis] * kRadiansPerDegree, Axis(axis)).toRotationMatrix() * m;
    return m;
}

Eigen::Matrix3d QuaternionMatrix(const FBVector4d& q)
{
    // Eigen's constructor takes w first, while the vector holds x, y, z, w. Rotations hands out
    // other lengths than 1, and toRotationMatrix expects a unit quaternion.
    return Eigen::Quaterniond(q[3], q[0], q[1], q[2]).normalized().toRotationMatrix();
}

FBVector4d Scaled(const Eigen::Quaterniond& q, double scale)
{
    return FBVector4d(q.x() * scale, q.y() * scale, q.z() * scale, q.w() * scale);
}

// Random rotations, some of them with the middle angle at or within a hair of +-90 degrees,
// each given with a random (not unit) length.
std::vector<FBVector4d> Rotations(const OrderCase& order)
{
    // With the order in the seed, the orders draw different angles and lengths, yet the same ones
    // from run to run.
    std::mt19937_64 random(20240601u + order.order);
    std::uniform_real_distribution<double> angle(-180.0, 180.0);
    std::uniform_real_distribution<double> scale(0.01, 50.0);
    std::vector<FBVector4d> rotations;
    for (int i = 0; i < 2000; ++i) {
        Eigen::Quaterniond q = Eigen::Quaterniond::UnitRandom();
        rotations.push_back(Scaled(q, scale(random)));
    }
    // Degrees short of 90, where the first and third turns share one axis. Seven offsets, two
    // signs and 20 draws add 280 rotations to the 2000 above.
    const double offsets[] = {0.0, 1e-14, 1e-12, 1e-10, 1e-8, 1e-6, 1e-3};
    for (double sign : {1.0, -1.0}) {
        for (double offset : offsets) {
            for (int i = 0; i < 20; ++i) {
                FBVector3d euler;
                euler[order.axes[0]] = angle(random);
                euler[order.axes[1]] = sign * (90.0 - offset);
                euler[order.axes[2]] = angle(random);
                const Eigen::Quaterniond q(EulerMatrix(euler, order));
                rotations.push_back(Scaled(q, scale(random)));
            }
        }
    }
    return rotations;
}

class RotationOrders : public testing::TestWithParam<OrderCase> {};

TEST_P(RotationOrders, EulerAnglesReproduceTheQuaternionsMatrix)
{
    const OrderCase& order = GetParam();
    for (const FBVector4d& q : Rotations(order)) {
        FBVector3d euler;
        FBQuaternionToRotation(euler, q, order.order);
        const double error = (EulerMatrix(euler, order) - QuaternionMatrix(q)).cwiseAbs().maxCoeff();
        ASSERT_LT(error, 1e-9) << order.name << " q=(" << q[0] << ", " << q[1] << ", " << q[2] << ", " << q[3]
                               << ") gave (" << euler[0] << ", " << euler[1] << ", " << euler[2] << ")";
        // Matrices alone would also accept a middle angle of 100 in place of 80 with both outer
        // angles moved by 180, so the ranges are checked separately.
        ASSERT_LE(std::abs(euler[order.axes[1]]), 90.0);
        ASSERT_LE(std::abs(euler[order.axes[0]]), 180.0);
        ASSERT_LE(std::abs(euler[order.axes[2]]), 180.0);
    }
}

TEST_P(RotationOrders, QuaternionFromEulerAnglesHasTheirMatrix)
{
    const OrderCase& order = GetParam();
    std::mt19937_64 random(7u + order.order);
    std::uniform_real_distribution<double> angle(-360.0, 360.0);
    for (int i = 0; i < 2000; ++i) {
        const FBVector3d euler(angle(random), angle(random), angle(random));
        FBVector4d q;
        FBRotationToQuaternion(q, euler, order.order);
        // Checked on its own because QuaternionMatrix normalises and would hide a wrong length.
        // The sign of q is left free, as q and -q give the same matrix.
        const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        ASSERT_NEAR(length, 1.0, 1e-12);
        const double error = (QuaternionMatrix(q) - EulerMatrix(euler, order)).cwiseAbs().maxCoeff();
        ASSERT_LT(error, 1e-12) << order.name << " (" << euler[0] << ", " << euler[1] << ", " << euler[2] << ")";
    }
}

// GoogleTest needs these suffixes to be unique and alphanumeric, which binds the names in kOrders.
INSTANTIATE_TEST_SUITE_P(AllOrders, RotationOrders, testing::ValuesIn(kOrders),
                         [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(QuaternionToRotation, KnownRotationsAndDegenerateInput)
{
    struct Case {
        const char* what;
        FBVector4d q;
        FBVector3d degrees;
    };
    const double h = std::sqrt(0.5);
    // In the locked row pi/12 is 15 degrees, half the turn about X, and h is the sine and cosine
    // of 45, half the turn about Y. Multiplying the Y quaternion by the X one gives x = h sin 15,
    // y = w = h cos 15, z = -h sin 15.
    const Case cases[] = {
        {"identity", {0, 0, 0, 1}, {0, 0, 0}},
        {"90 about Z", {0, 0, h, h}, {0, 0, 90}},
        {"90 about X, not normalised", {3 * h, 0, 0, 3 * h}, {90, 0, 0}},
        {"-90 about Y", {0, -h, 0, h}, {0, -90, 0}},
        // Gimbal lock: about Y by 90 after 30 about X; Z carries nothing.
        {"locked, X carries the turn",
         {std::sin(M_PI / 12) * h, h * std::cos(M_PI / 12), -std::sin(M_PI / 12) * h, h * std::cos(M_PI / 12)},
         {30, 90, 0}},
        {"zero quaternion", {0, 0, 0, 0}, {0, 0, 0}},
        {"not a number", {std::nan(""), 0, 0, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The sevens make an output left unwritten fail, which matters most for the zero and NaN
        // rows, where zeros are expected.
        FBVector3d r(7, 7, 7);
        FBQuaternionToRotation(r, c.q);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], c.degrees[i], 1e-9) << c.what << " axis " << i;
    }
}

}  // namespace
