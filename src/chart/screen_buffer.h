#pragma once
// An off-screen 24-bit image in the classic bitmap layout: rows bottom-up,
// each pixel blue, green, red, each row padded to a multiple of four pixels.
// Two copy operations translate to and from plain top-down RGB rows.

#include <cstddef>
#include <cstdint>
#include <memory>

// The drawing surface of a buffer: what the stretch copy reads and writes.
// It refers to the buffer's pixels; the buffer owns both.
struct CSTImageSurface {
    std::uint8_t* m_pBits = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nRowPixels = 0;

    std::size_t RowBytes() const { return static_cast<std::size_t>(m_nRowPixels) * 3; }
    // First byte (blue) of image row y, counted from the top.
    std::uint8_t* RowBits(int y) const {
        return m_pBits + static_cast<std::size_t>(m_nHeight - 1 - y) * RowBytes();
    }
};

class CSTScreenBuffer {
public:
    CSTScreenBuffer() = default;
    virtual ~CSTScreenBuffer();
    CSTScreenBuffer(const CSTScreenBuffer&) = delete;
    CSTScreenBuffer& operator=(const CSTScreenBuffer&) = delete;

    // Makes an all-black bitmap of that size, replacing any held one. Always
    // returns 1; when the memory cannot be had (or the size is not positive)
    // the buffer is left without a bitmap, which GetBits() shows.
    int Create(int nWidth, int nHeight);
    // Create, then copy top-down RGB rows without padding into the bitmap.
    void CreateFromRGB(const std::uint8_t* pData, int nWidth, int nHeight);
    // The image as top-down RGB rows without padding, in a block the caller
    // releases with free(); null without a bitmap or memory for the block.
    std::uint8_t* CopyToRGB() const;
    // The drawing surface, made on first request; null without a bitmap.
    CSTImageSurface* GetMemoryDC();

    std::uint8_t* GetBits() const { return m_pBits; }
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetRowPixels() const { return m_nRowPixels; }

private:
    void Release();

    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nRowPixels = 0;
    // Owned; allocated zeroed with the C library.
    std::uint8_t* m_pBits = nullptr;
    std::unique_ptr<CSTImageSurface> m_pDC;
};
