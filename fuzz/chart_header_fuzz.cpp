// Chart headers as a file might hold them, and the reduction's choice of
// size and factor for any image size: the header must follow a reduction
// without touching a byte it does not own, and the factor must stay in its
// range with the size it gives.
//
// Input: the 2534 header bytes, then the image's width and height (two bytes
// each, little-endian), its component count and the minimum scale in
// hundredths (one byte each).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "chart/chart_image_header.h"
#include "chart/chart_reduction.h"
#include "fuzz_check.h"

namespace {

bool IsOwnedByReduction(std::size_t nOffset) {
    const auto within = [nOffset](std::size_t nFirst, std::size_t nBytes) {
        return nOffset >= nFirst && nOffset < nFirst + nBytes;
    };
    return within(ChartImageHeader::kImageBytesOffset, 4) ||
           within(ChartImageHeader::kImageWidthOffset, 4) ||
           within(ChartImageHeader::kPerPixel1Offset, 8) ||
           within(ChartImageHeader::kInPixels1Offset, 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    // Read the block as a file gives it: a short file is no chart.
    std::FILE* pFile = fmemopen(const_cast<std::uint8_t*>(pData), nSize == 0 ? 1 : nSize, "rb");
    if (!pFile) return 0;
    ChartImageHeader header;
    const bool bRead = nSize > 0 && header.Read(pFile);
    std::fclose(pFile);
    FUZZ_CHECK(bRead == (nSize >= kChartHeaderSize));
    if (!bRead || nSize < kChartHeaderSize + 6) return 0;

    const std::uint8_t* pParams = pData + kChartHeaderSize;
    const int nWidth = pParams[0] | pParams[1] << 8;
    const int nHeight = pParams[2] | pParams[3] << 8;
    const int nComponents = pParams[4] % 5;
    const double dMinScale = pParams[5] / 100.0;
    if (!IsChartOversized(nWidth, nHeight, nComponents)) return 0;

    const ChartReduction r = ChooseChartReduction(nWidth, nHeight, nComponents, dMinScale);
    FUZZ_CHECK(r.dFactor > 0.09 && r.dFactor < 1.0);
    FUZZ_CHECK(r.nWidth >= 0 && r.nWidth < nWidth && r.nHeight >= 0 && r.nHeight < nHeight);
    const std::int64_t nBytes = std::int64_t{r.nWidth} * r.nHeight * nComponents;
    FUZZ_CHECK(nBytes <= kChartPixelBudget || r.dFactor <= std::max(dMinScale, 0.1));

    ChartImageHeader updated = header;
    updated.UpdateForReduction(r.dFactor, r.nWidth, r.nHeight);
    FUZZ_CHECK(updated.GetJpegPos() == header.GetJpegPos());
    FUZZ_CHECK(updated.GetImageWidth() == static_cast<std::uint16_t>(r.nWidth));
    FUZZ_CHECK(updated.GetImageHeight() == static_cast<std::uint16_t>(r.nHeight));
    FUZZ_CHECK(updated.GetImageBytes() ==
               static_cast<std::uint32_t>(r.nWidth) * static_cast<std::uint32_t>(r.nHeight) * 3u);
    for (int i = 1; i <= 4; ++i) FUZZ_CHECK(updated.GetInPixels(i) <= header.GetInPixels(i));
    for (std::size_t i = 0; i < kChartHeaderSize; ++i) {
        if (!IsOwnedByReduction(i)) FUZZ_CHECK(updated.m_arrBlock[i] == header.m_arrBlock[i]);
    }
    return 0;
}
