#pragma once
// Byte counts from the service are untrusted: sums saturate instead of
// wrapping, and a negative size counts as nothing.

#include <algorithm>
#include <cstdint>
#include <limits>

inline std::int64_t NonNegativeSize(std::int64_t nSize) { return std::max<std::int64_t>(nSize, 0); }

// a + b for byte counts, clamped to the int64 range (both treated as >= 0).
inline std::int64_t SaturatingAddSize(std::int64_t a, std::int64_t b) {
    a = NonNegativeSize(a);
    b = NonNegativeSize(b);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    return a > kMax - b ? kMax : a + b;
}

// nDone of nTotal as a whole percentage, rounded, within 0 to 100; 0 when
// nothing is expected.
inline int PercentOf(std::int64_t nDone, std::int64_t nTotal) {
    if (nTotal <= 0) return 0;
    const double dShare = static_cast<double>(NonNegativeSize(nDone)) / static_cast<double>(nTotal);
    return static_cast<int>(std::clamp(dShare * 100.0 + 0.5, 0.0, 100.0));
}
