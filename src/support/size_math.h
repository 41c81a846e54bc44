#pragma once
// Byte counts from the service are untrusted: sums saturate instead of
// wrapping, and a negative size counts as nothing.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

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

// A size as a user writes it: bytes, or with K, M or G (either case; powers
// of 1024) right after the digits: "0", "500", "50M", "2G". False for
// anything else, a negative or a size beyond the int64 range.
inline bool ParseByteSize(std::string_view text, std::int64_t& nBytes) {
    std::int64_t nScale = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K':
                nScale = std::int64_t{1} << 10;
                break;
            case 'm':
            case 'M':
                nScale = std::int64_t{1} << 20;
                break;
            case 'g':
            case 'G':
                nScale = std::int64_t{1} << 30;
                break;
            default:
                break;
        }
        if (nScale != 1) text.remove_suffix(1);
    }
    std::int64_t nValue = 0;
    const char* pEnd = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), pEnd, nValue);
    if (text.empty() || ec != std::errc() || p != pEnd || nValue < 0 ||
        nValue > std::numeric_limits<std::int64_t>::max() / nScale) {
        return false;
    }
    nBytes = nValue * nScale;
    return true;
}
