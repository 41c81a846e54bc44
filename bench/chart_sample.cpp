/*
 * Computes a synthetic chart pixel by pixel from its coordinates alone, so every run gets the same
 * picture. Rows are generated one at a time and fed straight to libjpeg, which compresses into
 * memory. The resulting stream is then written twice, once bare and once behind a chart header, so
 * both files hold identical image data.
 */
#include "chart_sample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "chart/chart_image_header.h"

// After <cstddef> and <cstdio>: jpeglib.h needs size_t and FILE declared.
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

// Mixes the coordinates with wrapping unsigned arithmetic; equal inputs give equal results, so no
// random state is needed.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Something like a scanned aeronautical chart: paper with grain, terrain
// tints, contour lines, water, airspace circles, a grid and lines of small
// dark glyphs.
void ChartPixel(int x, int y, std::uint8_t* rgb) {
    const double fx = x / 4000.0, fy = y / 3000.0;
    // The terms are bounded by 1, 1 and 0.5, so e stays within -2.5 to 2.5.
    const double e = std::sin(fx * 7.1 + std::cos(fy * 5.3)) + std::cos(fy * 6.7 - fx * 2.2) +
                     0.5 * std::sin((fx + fy) * 23.0);
    static const std::uint8_t kTints[5][3] = {
        {206, 226, 190}, {222, 232, 192}, {238, 232, 196}, {232, 214, 180}, {220, 196, 168}};
    // Shifts e to 0..5 and truncates: e = 0.3 gives 2.8, band 2. The clamp catches the top end,
    // where 5 would overrun the table.
    const int band = std::clamp(static_cast<int>((e + 2.5) * 1.0), 0, 4);
    double r = kTints[band][0], g = kTints[band][1], b = kTints[band][2];
    if (e < -1.6) r = 170, g = 205, b = 235;  // water
    // A contour falls at every 1/8 step of e, covering the first 4% of each step.
    const double c = (e + 3) * 8;
    if (c - std::floor(c) < 0.04) r -= 70, g -= 90, b -= 110;   // contours
    if (x % 500 < 2 || y % 500 < 2) r -= 60, g -= 60, b -= 40;  // grid
    for (int i = 0; i < 4; ++i) {
        const double cx = 700 + 900 * i, cy = 900 + 400 * (i % 2);
        // Signed distance from the circle's edge: i = 1 has its centre at (1600, 1300) and radius
        // 410. Under 4 on either side draws the ring.
        const double d = std::hypot(x - cx, y - cy) - (350 + 60 * i);
        if (std::abs(d) < 4) r = 150, g = 40, b = 140;  // airspace boundary
    }
    // Text lines: glyph cells of 9 x 14 pixels, strokes from a hash.
    if ((y / 14) % 9 == 2 && (x / 180) % 3 != 1 && y % 14 < 11 && x % 9 < 7 &&
        (Hash(x / 2, y / 2) & 3) == 0) {
        r = g = b = 30;
    }
    // From -3 to 3, the same for all three channels, so grain changes brightness rather than hue.
    const int grain = static_cast<int>(Hash(x, y) % 7) - 3;
    rgb[0] = static_cast<std::uint8_t>(std::clamp(r + grain, 0.0, 255.0));
    rgb[1] = static_cast<std::uint8_t>(std::clamp(g + grain, 0.0, 255.0));
    rgb[2] = static_cast<std::uint8_t>(std::clamp(b + grain, 0.0, 255.0));
}

// A failed open or write leaves the stream in a failed state, so the one test after the flush
// covers every step.
bool WriteBytes(const std::string& strPath, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

std::vector<std::uint8_t> MakeSampleChartJpeg() {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    // With a null pOut libjpeg allocates the buffer itself. pOut and nOut are final only after
    // jpeg_finish_compress, and the caller must free the buffer.
    jpeg_mem_dest(&cinfo, &pOut, &nOut);
    cinfo.image_width = kSampleChartWidth;
    cinfo.image_height = kSampleChartHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand, and resets the quality, so jpeg_set_quality has to
    // follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(kSampleChartWidth * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < kSampleChartWidth; ++x)
            ChartPixel(x, static_cast<int>(cinfo.next_scanline), &row[x * 3]);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> jpeg(pOut, pOut + nOut);
    std::free(pOut);
    return jpeg;
}

bool WriteSampleChart(const std::string& strJpegPath, const std::string& strChartPath) {
    const std::vector<std::uint8_t> jpeg = MakeSampleChartJpeg();
    ChartImageHeader header;
    // The position counts from 1: after a 2534-byte header the stream starts at byte 2535, which
    // is offset 2534.
    header.SetJpegPos(kChartHeaderSize + 1);
    header.SetImageWidth(kSampleChartWidth);
    header.SetImageHeight(kSampleChartHeight);
    header.SetImageBytes(kSampleChartWidth * kSampleChartHeight * 3);
    std::vector<std::uint8_t> chart(header.m_arrBlock.begin(), header.m_arrBlock.end());
    chart.insert(chart.end(), jpeg.begin(), jpeg.end());
    return WriteBytes(strJpegPath, jpeg) && WriteBytes(strChartPath, chart);
}
