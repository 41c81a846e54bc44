#pragma once
// Decoding and encoding a chart's JPEG stream with libjpeg, streamed by rows
// between an open file and the scaling or an off-screen image. Errors
// of the library make a call return false; they never end the process.

#include <cstdio>
#include <memory>

#include "chart/area_downscale.h"
#include "chart/screen_buffer.h"

struct ChartJpegInfo {
    int nWidth = 0;
    int nHeight = 0;
    // Components of the stream (3 for a colour chart, 1 for grey scale).
    int nComponents = 0;
};

class CChartJpegReader {
public:
    // Reads from the file's current position; the file stays the caller's.
    explicit CChartJpegReader(std::FILE* pFile);
    ~CChartJpegReader();
    CChartJpegReader(const CChartJpegReader&) = delete;
    CChartJpegReader& operator=(const CChartJpegReader&) = delete;

    // Reads the stream's header only; false when it is not a JPEG image.
    bool ReadHeader(ChartJpegInfo& info);
    // Decodes a three-component stream at full size, a batch of rows at a
    // time, and feeds each row (blue, green, red) to `reducer`, already
    // started for the image's size. False on a library error, when the
    // stream is damaged (the library warned, e.g. of a premature end, and
    // would hand out made-up pixels), or when memory is short.
    bool ReadRows(CBoxRowReducer& reducer);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// Encodes the image at the file's current position: quality 95, baseline,
// floating-point DCT, all tables written. False on a library or write error.
bool WriteChartJpeg(std::FILE* pFile, const CSTImageSurface& image);
