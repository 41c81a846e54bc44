/*
 * Moves a chart file's leading block in and out as raw bytes and gives typed access to a few
 * fields inside it. Getters and setters join or split values byte by byte at fixed offsets, so the
 * host's byte order and alignment do not matter. No parsed copy exists: a set value is in the
 * block at once and goes out with the next Write.
 */
#include "chart/chart_image_header.h"

#include <bit>

namespace {

std::uint32_t LoadU32(const std::uint8_t* p) {
    // Widened before shifting, so a top byte of 128 or more cannot overflow a signed int.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void StoreU32(std::uint8_t* p, std::uint32_t n) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(n >> (8 * i));
}

std::uint16_t LoadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void StoreU16(std::uint8_t* p, std::uint16_t n) {
    p[0] = static_cast<std::uint8_t>(n);
    p[1] = static_cast<std::uint8_t>(n >> 8);
}

}  // namespace

bool ChartImageHeader::Read(std::FILE* pFile) {
    return std::fread(m_arrBlock.data(), 1, m_arrBlock.size(), pFile) == m_arrBlock.size();
}

bool ChartImageHeader::Write(std::FILE* pFile) const {
    return std::fwrite(m_arrBlock.data(), 1, m_arrBlock.size(), pFile) == m_arrBlock.size();
}

// Scales the values now in the block, so a second call would scale them again. With factor 0.5, a
// per-pixel value of 2.0 becomes 4.0.
void ChartImageHeader::UpdateForReduction(double dFactor, int nWidth, int nHeight) {
    // The cast keeps the low 16 bits, so both sizes must be at most 65535.
    SetImageWidth(static_cast<std::uint16_t>(nWidth));
    SetImageHeight(static_cast<std::uint16_t>(nHeight));
    // Three bytes per pixel, no row padding: 1000 x 400 gives 1200000.
    SetImageBytes(static_cast<std::uint32_t>(nWidth) * static_cast<std::uint32_t>(nHeight) * 3u);
    // The factor is the exact double of the reduction loop; dividing and
    // multiplying in double keeps the stored values consistent with it.
    for (int i = 1; i <= 2; ++i) {
        SetPerPixel(i, static_cast<float>(static_cast<double>(GetPerPixel(i)) / dFactor));
    }
    for (int i = 1; i <= 4; ++i) {
        // The cast drops the fraction: 101 at factor 0.5 becomes 50.
        SetInPixels(i, static_cast<std::uint32_t>(static_cast<double>(GetInPixels(i)) * dFactor));
    }
}

std::uint32_t ChartImageHeader::GetJpegPos() const { return LoadU32(&m_arrBlock[kJpegPosOffset]); }

void ChartImageHeader::SetJpegPos(std::uint32_t nPos) {
    StoreU32(&m_arrBlock[kJpegPosOffset], nPos);
}

std::uint32_t ChartImageHeader::GetImageBytes() const {
    return LoadU32(&m_arrBlock[kImageBytesOffset]);
}

void ChartImageHeader::SetImageBytes(std::uint32_t nBytes) {
    StoreU32(&m_arrBlock[kImageBytesOffset], nBytes);
}

std::uint16_t ChartImageHeader::GetImageWidth() const {
    return LoadU16(&m_arrBlock[kImageWidthOffset]);
}

void ChartImageHeader::SetImageWidth(std::uint16_t nWidth) {
    StoreU16(&m_arrBlock[kImageWidthOffset], nWidth);
}

std::uint16_t ChartImageHeader::GetImageHeight() const {
    return LoadU16(&m_arrBlock[kImageHeightOffset]);
}

void ChartImageHeader::SetImageHeight(std::uint16_t nHeight) {
    StoreU16(&m_arrBlock[kImageHeightOffset], nHeight);
}

float ChartImageHeader::GetPerPixel(int nIndex) const {
    // Indexes count from 1, four bytes apart: value 2 lies at offset 275.
    return std::bit_cast<float>(LoadU32(&m_arrBlock[kPerPixel1Offset + 4 * (nIndex - 1)]));
}

void ChartImageHeader::SetPerPixel(int nIndex, float fValue) {
    StoreU32(&m_arrBlock[kPerPixel1Offset + 4 * (nIndex - 1)],
             std::bit_cast<std::uint32_t>(fValue));
}

std::uint32_t ChartImageHeader::GetInPixels(int nIndex) const {
    return LoadU32(&m_arrBlock[kInPixels1Offset + 4 * (nIndex - 1)]);
}

void ChartImageHeader::SetInPixels(int nIndex, std::uint32_t nValue) {
    StoreU32(&m_arrBlock[kInPixels1Offset + 4 * (nIndex - 1)], nValue);
}
