// The smallest and largest finite value of a series, as the pictures frame their data.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace orhost::render {

struct ValueRange {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    // Widens the range to hold value; NaN and infinities are left out.
    void Take(double value)
    {
        if (!std::isfinite(value)) return;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    bool Empty() const { return !(low <= high); }
    double Middle() const { return 0.5 * (low + high); }
};

}  // namespace orhost::render
