// Chart image files whose JPEG stream is damaged or hostile: the reduction
// must never crash, and a chart it cannot reduce stays byte for byte as it
// was.
//
// Input: the JPEG stream. The target puts a fixed header in front of it, as
// a chart file on the medium has.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chart/chart_image_header.h"
#include "chart/chart_reduction.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"

namespace {

// The lowest minimum scale the field allows keeps the reduced image, and so
// each run, small whatever size a mutated stream claims.
constexpr double kMinScale = 0.1;

std::vector<std::uint8_t> ReadAll(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    ChartImageHeader header;
    for (std::size_t i = 0; i < kChartHeaderSize; ++i) {
        header.m_arrBlock[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    header.SetJpegPos(kChartHeaderSize + 1);
    std::vector<std::uint8_t> chart(header.m_arrBlock.begin(), header.m_arrBlock.end());
    chart.insert(chart.end(), pData, pData + nSize);

    const std::string strPath = fuzzing::WriteScratchFile("chart.aip", chart.data(), chart.size());
    if (strPath.empty()) return 0;
    ReduceChartImage(strPath, kMinScale);

    const std::vector<std::uint8_t> after = ReadAll(strPath);
    if (after == chart) return 0;
    // Reduced: the header is the old one updated, and a new stream follows it.
    FUZZ_CHECK(after.size() > kChartHeaderSize);
    ChartImageHeader written;
    std::copy(after.begin(), after.begin() + kChartHeaderSize, written.m_arrBlock.begin());
    FUZZ_CHECK(written.GetJpegPos() == kChartHeaderSize + 1);
    FUZZ_CHECK(written.GetImageWidth() > 0 && written.GetImageHeight() > 0);
    FUZZ_CHECK(after[kChartHeaderSize] == 0xFF && after[kChartHeaderSize + 1] == 0xD8);
    return 0;
}
