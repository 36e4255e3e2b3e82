/*
 * Scans digits into a negative 64-bit total that sticks at the limit, then applies the sign; a
 * separate clamp narrows such values to int.
 */
#include "device/decimal_text.h"

#include <limits>

std::int64_t ParseLeadingInteger(const char* text)
{
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');

    // Accumulate towards the negative side, whose range is one larger.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        if (saturated) continue;
        // Tests before multiplying, since signed overflow is undefined: at -922337203685477580 a
        // digit 8 still fits, landing exactly on kMin, but 9 saturates.
        if (value < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    // kMin has no positive counterpart, so negating it would overflow.
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

int ClampToInt(std::int64_t value)
{
    // Compared as 64-bit, so the cast below never narrows an out-of-range value.
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}
