#pragma once
// The chart the benchmarks reduce: a realistic 4000 x 3000 scanned chart,
// as a plain JPEG and as a chart image file (the 2534-byte header, then the
// JPEG stream).

#include <cstdint>
#include <string>
#include <vector>

constexpr int kSampleChartWidth = 4000;
constexpr int kSampleChartHeight = 3000;

// The JPEG stream at quality 90, as a chart supplier might make it.
std::vector<std::uint8_t> MakeSampleChartJpeg();

// Writes both forms; false when a file cannot be written.
bool WriteSampleChart(const std::string& strJpegPath, const std::string& strChartPath);
