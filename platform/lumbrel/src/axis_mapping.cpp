/*
 * Builds world-frame rotations from direction codes or a server's up axis and chains them. The
 * factories and Compose fill a 3x3 matrix and pass it to FromMatrix, which derives the matching
 * quaternion, so vectors and rotations turn alike. Matrices act on column vectors: column c holds
 * the image of input axis c. Direction codes are checked before a mapping exists, since FromMatrix
 * itself takes its input to be a proper rotation.
 */
#include "axis_mapping.h"

#include "TrelmLumbrelSDK/Client.h"

#include <cmath>

namespace lumbrel::client {
namespace {

struct SignedAxis {
    int axis;
    double sign;
};

std::optional<SignedAxis> AxisOf(std::int32_t code)
{
    namespace Direction = TrelmLumbrelSDK::CPP::Direction;
    switch (code) {
    case Direction::PositiveY: return SignedAxis{1, +1};
    case Direction::NegativeY: return SignedAxis{1, -1};
    case Direction::NegativeZ: return SignedAxis{2, -1};
    case Direction::PositiveZ: return SignedAxis{2, +1};
    case Direction::PositiveX: return SignedAxis{0, +1};
    case Direction::NegativeX: return SignedAxis{0, -1};
    default: return std::nullopt;
    }
}

// Each column from FromDirections has a single +1 or -1, so the result there is exactly -1, 0 or 1
// and a 0.5 threshold needs no tolerance.
double Determinant(const double m[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

AxisMapping::AxisMapping() : mMatrix{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, mQuaternion{0, 0, 0, 1} {}

std::optional<AxisMapping> AxisMapping::FromDirections(std::int32_t x, std::int32_t y, std::int32_t z)
{
    const std::int32_t codes[3] = {x, y, z};
    double m[3][3] = {};
    for (int column = 0; column < 3; ++column) {
        const auto target = AxisOf(codes[column]);
        if (!target) return std::nullopt;
        // For +X, -Z, +Y this sets m[0][0] = 1, m[2][1] = -1 and m[1][2] = 1, so (x, y, z) becomes
        // (x, z, -y).
        m[target->axis][column] = target->sign;
    }
    // A repeated axis leaves a zero row (determinant 0); a mirror has determinant -1.
    if (Determinant(m) < 0.5) return std::nullopt;
    return FromMatrix(m);
}

AxisMapping AxisMapping::FromServerUpAxis(std::uint8_t upAxis)
{
    // Every code other than 1, unknown ones included, gets the identity.
    if (upAxis != 1) return AxisMapping();
    // Y up, X forward, right-handed: the server's Z points right. Canonical forward = X,
    // left = -Z, up = Y.
    const double m[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
    return FromMatrix(m);
}

AxisMapping AxisMapping::Compose(const AxisMapping& first) const
{
    // Must start at zero because the loops accumulate. The product is this * first, so swapping
    // the operands changes the result.
    double m[3][3] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[r][c] += mMatrix[r][k] * first.mMatrix[k][c];
    return FromMatrix(m);
}

AxisMapping AxisMapping::FromMatrix(const double m[3][3])
{
    AxisMapping mapping;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) mapping.mMatrix[r][c] = m[r][c];
    // Largest-component extraction keeps the division well away from zero.
    double* q = mapping.mQuaternion;
    // Axis-aligned half turns have trace -1 and would divide by zero in the first branch. For
    // diagonal (1, -1, -1) the second gives s = 4 and q = (1, 0, 0, 0).
    const double trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        q[3] = 0.25 * s;
        q[0] = (m[2][1] - m[1][2]) / s;
        q[1] = (m[0][2] - m[2][0]) / s;
        q[2] = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
        q[3] = (m[2][1] - m[1][2]) / s;
        q[0] = 0.25 * s;
        q[1] = (m[0][1] + m[1][0]) / s;
        q[2] = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
        q[3] = (m[0][2] - m[2][0]) / s;
        q[0] = (m[0][1] + m[1][0]) / s;
        q[1] = 0.25 * s;
        q[2] = (m[1][2] + m[2][1]) / s;
    } else {
        const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
        q[3] = (m[1][0] - m[0][1]) / s;
        q[0] = (m[0][2] + m[2][0]) / s;
        q[1] = (m[1][2] + m[2][1]) / s;
        q[2] = 0.25 * s;
    }
    return mapping;
}

}  // namespace lumbrel::client
