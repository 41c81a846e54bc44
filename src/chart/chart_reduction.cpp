#include "chart/chart_reduction.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "chart/area_downscale.h"
#include "chart/chart_image_header.h"
#include "chart/chart_jpeg.h"
#include "chart/replacement_file.h"
#include "chart/screen_buffer.h"
#include "support/log_file.h"

namespace {

constexpr double kFactorStep = 0.05;
constexpr double kLowestMinScale = 0.1;
constexpr double kHighestMinScale = 1.0;

struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::int64_t DecodedBytes(int nWidth, int nHeight, int nComponents) {
    return std::int64_t{nWidth} * nHeight * nComponents;
}

// The stream must start after the header: one that overlapped it would be
// overwritten by the updated header.
bool SeekToStream(std::FILE* pFile, const ChartImageHeader& header) {
    const std::uint32_t nPos = header.GetJpegPos();
    if (nPos < kChartHeaderSize + 1) return false;
    return fseeko(pFile, static_cast<off_t>(nPos) - 1, SEEK_SET) == 0;
}

// True when the chart is a colour image above the budget and sane in size.
bool ShouldReduce(const ChartJpegInfo& info) {
    if (!IsChartOversized(info.nWidth, info.nHeight, info.nComponents)) return false;
    if (DecodedBytes(info.nWidth, info.nHeight, info.nComponents) > kChartMaxDecodedBytes) {
        return false;
    }
    // The bitmap holds three bytes per pixel; grey-scale and CMYK charts stay.
    return info.nComponents == 3;
}

// Reads the header of an oversized chart and decodes its image straight into
// the scaling, so the full-size image is never held. Reduced: the target holds
// the smaller image; Unchanged: the file is not one to reduce; Failed: it is
// (or cannot be read to tell) and could not be decoded.
EChartReduction LoadReducedChart(const std::string& strPath, double dMinScale,
                                 ChartImageHeader& header, ChartReduction& reduction,
                                 CSTScreenBuffer& target) {
    FilePtr file(std::fopen(strPath.c_str(), "rb"));
    if (!file) {
        LogW(CSTLogFile::GetInstance(), "Cannot load %s", strPath.c_str());
        return EChartReduction::Failed;
    }
    if (!header.Read(file.get()) || !SeekToStream(file.get(), header)) {
        return EChartReduction::Unchanged;
    }
    CChartJpegReader reader(file.get());
    ChartJpegInfo info;
    if (!reader.ReadHeader(info) || !ShouldReduce(info)) return EChartReduction::Unchanged;
    reduction = ChooseChartReduction(info.nWidth, info.nHeight, info.nComponents, dMinScale);
    target.Create(reduction.nWidth, reduction.nHeight);
    const CSTImageSurface* pSurface = target.GetMemoryDC();
    CBoxRowReducer reducer;
    if (!pSurface || !reducer.Start(info.nWidth, info.nHeight, *pSurface) ||
        !reader.ReadRows(reducer)) {
        LogW(CSTLogFile::GetInstance(), "Cannot reduce %s", strPath.c_str());
        return EChartReduction::Failed;
    }
    return EChartReduction::Reduced;
}

bool SaveReducedChart(const std::string& strPath, ChartImageHeader header,
                      const ChartReduction& reduction, const CSTImageSurface& image) {
    CReplacementFile out;
    if (!out.Open(strPath)) return false;
    header.UpdateForReduction(reduction.dFactor, reduction.nWidth, reduction.nHeight);
    if (!header.Write(out.File()) || !SeekToStream(out.File(), header)) return false;
    if (!WriteChartJpeg(out.File(), image)) return false;
    return out.Commit();
}

}  // namespace

bool IsChartOversized(int nWidth, int nHeight, int nComponents) {
    return DecodedBytes(nWidth, nHeight, nComponents) >= kChartPixelBudget;
}

ChartReduction ChooseChartReduction(int nWidth, int nHeight, int nComponents, double dMinScale) {
    dMinScale = std::clamp(dMinScale, kLowestMinScale, kHighestMinScale);
    ChartReduction r;
    for (;;) {
        r.dFactor -= kFactorStep;
        r.nWidth = static_cast<int>(nWidth * r.dFactor);
        r.nHeight = static_cast<int>(nHeight * r.dFactor);
        if (DecodedBytes(r.nWidth, r.nHeight, nComponents) <= kChartPixelBudget) break;
        if (!(r.dFactor > dMinScale)) break;
    }
    return r;
}

EChartReduction ReduceChartImage(const std::string& strPath, double dMinScale) {
    ChartImageHeader header;
    ChartReduction reduction;
    CSTScreenBuffer target;
    const EChartReduction eLoaded = LoadReducedChart(strPath, dMinScale, header, reduction, target);
    if (eLoaded != EChartReduction::Reduced) return eLoaded;
    if (!SaveReducedChart(strPath, header, reduction, *target.GetMemoryDC())) {
        LogW(CSTLogFile::GetInstance(), "Cannot write %s", strPath.c_str());
        return EChartReduction::Failed;
    }
    return EChartReduction::Reduced;
}
