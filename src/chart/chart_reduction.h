#pragma once
// Shrinking chart images whose decoded pixels exceed the device's budget, in
// place on the medium.

#include <cstdint>
#include <string>

// A chart whose decoded pixels take this many bytes or more is reduced, and
// the reduction stops at the first size within it.
constexpr std::int64_t kChartPixelBudget = 1200000;
// Images whose decoded size does not fit a 32-bit signed byte count are left
// alone without being decoded: no real chart comes near it, a decompression
// bomb does, and every size computed for a reduction then fits 32 bits.
constexpr std::int64_t kChartMaxDecodedBytes = INT32_MAX;

struct ChartReduction {
    // The last factor tried: 1.0 less a number of steps of 0.05, each step a
    // subtraction in double, so 0.8999999999999999 rather than 0.9.
    double dFactor = 1.0;
    int nWidth = 0;
    int nHeight = 0;
};

// True when an image of that size and component count is above the budget.
bool IsChartOversized(int nWidth, int nHeight, int nComponents);

// The factor and size for an oversized image: at least one step is taken;
// the steps stop at the first size within the budget or once the factor is
// no longer above the minimum scale, so the last factor may lie up to one
// step below it. The minimum scale is held to 0.1 to 1.0, the field's range,
// so that the factor can never approach zero.
ChartReduction ChooseChartReduction(int nWidth, int nHeight, int nComponents, double dMinScale);

enum class EChartReduction {
    Unchanged,  // not a chart to reduce (within the budget, not a colour JPEG, absurd)
    Reduced,
    Failed,  // it needed reducing and could not be: unreadable stream, write error
};

// Reduces the chart image file at strPath when its pixels are above the
// budget: decodes the JPEG stream, scales it down by box averaging, encodes
// it again and updates the header. The file is replaced as a whole only when
// the new one has been written completely; on any failure it stays as it was.
// Logs "Cannot load %s" when the file cannot be opened and "Cannot write %s"
// when the new file cannot be written in its place.
EChartReduction ReduceChartImage(const std::string& strPath, double dMinScale);
