#pragma once
// Real files for the chart tests: a fresh temporary folder, JPEG streams made
// and read by libjpeg, and chart image files built from them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chart/chart_image_header.h"

// After <cstddef> and <cstdio>: jpeglib.h needs size_t and FILE declared.
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace charttest {

using Bytes = std::vector<std::uint8_t>;

class CTempFolder {
public:
    CTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "chart-XXXXXX").string();
        m_strPath = ::mkdtemp(pattern.data()) ? pattern : std::string();
        EXPECT_FALSE(m_strPath.empty());
    }
    ~CTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
    std::string Path(const std::string& strName) const { return m_strPath + "/" + strName; }
    const std::string& Root() const { return m_strPath; }

private:
    std::string m_strPath;
};

inline Bytes ReadFileBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& strPath, const Bytes& bytes) {
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A decoded image: top row first, nComponents bytes per pixel (RGB for colour).
struct Image {
    int nWidth = 0;
    int nHeight = 0;
    int nComponents = 3;
    Bytes pixels;
    const std::uint8_t* At(int x, int y) const {
        return &pixels[(static_cast<std::size_t>(y) * nWidth + x) * nComponents];
    }
};

// Vertical bands of red, green and blue with a gentle ripple, so that a
// red-blue swap or a shifted row shows and the averaging has work to do.
inline Image MakeBandedImage(int nWidth, int nHeight) {
    static const std::uint8_t kBands[3][3] = {{220, 30, 40}, {30, 200, 60}, {40, 50, 210}};
    Image image{nWidth, nHeight, 3, Bytes(static_cast<std::size_t>(nWidth) * nHeight * 3)};
    std::uint8_t* p = image.pixels.data();
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x, p += 3) {
            const std::uint8_t* band = kBands[std::min(2, 3 * x / nWidth)];
            const int ripple = ((x / 8 + y / 8) % 4) * 4;
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(band[k] + ripple);
        }
    }
    return image;
}

inline Image MakeGreyImage(int nWidth, int nHeight) {
    Image image{nWidth, nHeight, 1, Bytes(static_cast<std::size_t>(nWidth) * nHeight)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = (i * 7) & 0xFF;
    return image;
}

inline Bytes EncodeJpeg(const Image& image, int nQuality = 90, bool bProgressive = false) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    jpeg_mem_dest(&cinfo, &pOut, &nOut);
    cinfo.image_width = image.nWidth;
    cinfo.image_height = image.nHeight;
    cinfo.input_components = image.nComponents;
    cinfo.in_color_space = image.nComponents == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, nQuality, TRUE);
    if (bProgressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t nRow = static_cast<std::size_t>(image.nWidth) * image.nComponents;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&image.pixels[cinfo.next_scanline * nRow]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes jpeg(pOut, pOut + nOut);
    free(pOut);
    return jpeg;
}

// Decodes a well-formed stream starting at nOffset of `bytes`.
inline Image DecodeJpeg(const Bytes& bytes, std::size_t nOffset = 0) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data() + nOffset, bytes.size() - nOffset);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    Image image{static_cast<int>(cinfo.output_width),
                static_cast<int>(cinfo.output_height),
                cinfo.output_components,
                {}};
    const std::size_t nRow = static_cast<std::size_t>(image.nWidth) * image.nComponents;
    image.pixels.resize(nRow * image.nHeight);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &image.pixels[cinfo.output_scanline * nRow];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

// A header with every byte set to a position-dependent value, then the
// fields a chart carries.
inline ChartImageHeader MakeHeader(std::uint32_t nJpegPos, int nWidth, int nHeight) {
    ChartImageHeader header;
    for (std::size_t i = 0; i < kChartHeaderSize; ++i) {
        header.m_arrBlock[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    header.SetJpegPos(nJpegPos);
    header.SetImageWidth(static_cast<std::uint16_t>(nWidth));
    header.SetImageHeight(static_cast<std::uint16_t>(nHeight));
    header.SetImageBytes(static_cast<std::uint32_t>(nWidth * nHeight * 3));
    header.SetPerPixel(1, 0.5f);
    header.SetPerPixel(2, 12.25f);
    for (int i = 1; i <= 4; ++i) header.SetInPixels(i, 1000u * i);
    return header;
}

// Header, then 0xAA filler up to jpegPos - 1, then the stream.
inline Bytes MakeChartBytes(const ChartImageHeader& header, const Bytes& jpeg) {
    Bytes file(header.m_arrBlock.begin(), header.m_arrBlock.end());
    file.resize(header.GetJpegPos() - 1, 0xAA);
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    return file;
}

}  // namespace charttest
