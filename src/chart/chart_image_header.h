#pragma once
// The fixed block at the start of a chart image file. The JPEG stream follows
// it at jpegPos - 1; everything the program does not interpret is carried
// through byte for byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t kChartHeaderSize = 2534;

struct ChartImageHeader {
    // The block exactly as stored in the file (little-endian, unaligned fields).
    std::array<std::uint8_t, kChartHeaderSize> m_arrBlock{};

    // Reads the block from the current position; false when fewer bytes come.
    bool Read(std::FILE* pFile);
    // Writes the block at the current position; false on a write error.
    bool Write(std::FILE* pFile) const;

    // Follows a reduction by the factor dFactor (0 < dFactor < 1) to
    // nWidth x nHeight pixels: the size fields are replaced, the per-pixel
    // values divided and the in-pixel values multiplied by the factor. The
    // JPEG position and all other bytes keep their values.
    void UpdateForReduction(double dFactor, int nWidth, int nHeight);

    // Position of the JPEG stream counted from 1.
    std::uint32_t GetJpegPos() const;
    void SetJpegPos(std::uint32_t nPos);
    std::uint32_t GetImageBytes() const;
    void SetImageBytes(std::uint32_t nBytes);
    std::uint16_t GetImageWidth() const;
    void SetImageWidth(std::uint16_t nWidth);
    std::uint16_t GetImageHeight() const;
    void SetImageHeight(std::uint16_t nHeight);
    // nIndex 1 or 2.
    float GetPerPixel(int nIndex) const;
    void SetPerPixel(int nIndex, float fValue);
    // nIndex 1 to 4.
    std::uint32_t GetInPixels(int nIndex) const;
    void SetInPixels(int nIndex, std::uint32_t nValue);

    // Field offsets within the block.
    static constexpr std::size_t kJpegPosOffset = 11;
    static constexpr std::size_t kImageBytesOffset = 15;
    static constexpr std::size_t kImageWidthOffset = 267;
    static constexpr std::size_t kImageHeightOffset = 269;
    static constexpr std::size_t kPerPixel1Offset = 271;
    static constexpr std::size_t kInPixels1Offset = 487;
};
