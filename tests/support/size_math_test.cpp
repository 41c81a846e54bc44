/*
 * Table-driven checks of the 64-bit helpers that add, clamp, scale and parse byte counts. Each
 * table mixes plain values with ones near the ends of the int64 range, where ordinary arithmetic
 * would overflow.
 */
#include "support/size_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(SizeMathTest, AddingSizesNeverWrapsAndIgnoresNegativeSizes) {
    // A negative operand counts as 0, so -7 + 10 gives 10, not 3. The last row's true sum is
    // 230401369 above kMax, so the result stops at kMax.
    const struct {
        std::int64_t nTotal, nSize, nSum;
    } cases[] = {
        {0, 0, 0},
        {100, 23, 123},
        {100, -5, 100},
        {100, kMin, 100},
        {-7, 10, 10},
        {kMax, 1, kMax},
        {kMax - 1, 1, kMax},
        {kMax - 1, 2, kMax},
        {kMax, kMax, kMax},
        {1, kMax, kMax},
        {2305843009271294294, 2305843009271294294, 4611686018542588588},
        {4611686018542588588, 4611686018542588588, kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nTotal << " + " << c.nSize);
        EXPECT_EQ(SaturatingAddSize(c.nTotal, c.nSize), c.nSum);
    }
    EXPECT_EQ(NonNegativeSize(-1), 0);
    EXPECT_EQ(NonNegativeSize(kMin), 0);
    EXPECT_EQ(NonNegativeSize(kMax), kMax);
}

TEST(SizeMathTest, PercentStaysWithinTheBarForAnyCounts) {
    // Rounds to nearest (2 of 3 gives 67); a total of 0 or less gives 0. Multiplying
    // 2305843009271294294 by 100 first would overflow, yet the row must give 25.
    const struct {
        std::int64_t nDone, nTotal;
        int nPercent;
    } cases[] = {
        {0, 100, 0},     {50, 100, 50},     {1, 3, 33},      {2, 3, 67},
        {100, 100, 100}, {200, 100, 100},   {5, 0, 0},       {5, -10, 0},
        {-5, 100, 0},    {kMax, kMax, 100}, {kMin, kMax, 0}, {2305843009271294294, kMax, 25},
        {kMax, 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nDone << " of " << c.nTotal);
        EXPECT_EQ(PercentOf(c.nDone, c.nTotal), c.nPercent);
    }
}

TEST(SizeMathTest, ByteSizesAreReadAsUsersWriteThem) {
    // 8589934591G is 2^63 - 2^30 and fits; one G more is 2^63, just past the maximum.
    const struct {
        const char* pszText;
        bool bOk;
        std::int64_t nBytes;
    } cases[] = {
        {"0", true, 0},
        {"500", true, 500},
        {"50M", true, 50 * 1024 * 1024},
        {"2g", true, 2LL * 1024 * 1024 * 1024},
        {"4k", true, 4096},
        {"8589934591G", true, 8589934591LL << 30},
        {"8589934592G", false, 0},  // beyond the range
        {"", false, 0},
        {"M", false, 0},
        {"-1", false, 0},
        {"1.5G", false, 0},
        {"50MB", false, 0},
        {" 50M", false, 0},
        {"50T", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        // No accepted text yields -1, so finding it afterwards shows that a rejected text left the
        // output untouched.
        std::int64_t nBytes = -1;
        EXPECT_EQ(ParseByteSize(c.pszText, nBytes), c.bOk);
        EXPECT_EQ(nBytes, c.bOk ? c.nBytes : -1);
    }
}

}  // namespace
