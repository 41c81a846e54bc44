/*
 * Keeps one zeroed pixel block and a surface, made on demand, that points into it. Both
 * conversions find their rows through the surface's RowBits, which flips the vertical order, so
 * their loops need only swap red and blue. Create begins with Release, so any surface or pixel
 * pointer handed out before it is dead afterwards.
 */
#include "chart/screen_buffer.h"

#include <climits>
#include <cstdlib>
#include <new>

CSTScreenBuffer::~CSTScreenBuffer() { Release(); }

void CSTScreenBuffer::Release() {
    m_pDC.reset();
    std::free(m_pBits);
    m_pBits = nullptr;
    m_nWidth = m_nHeight = m_nRowPixels = 0;
}

int CSTScreenBuffer::Create(int nWidth, int nHeight) {
    Release();
    // The upper limit on the width keeps the rounding below from overflowing int.
    if (nWidth <= 0 || nHeight <= 0 || nWidth > INT_MAX - 3) return 1;
    // Rounds up to a multiple of four: a width of 5 takes 8 pixels, 24 bytes, per row.
    const int nRowPixels = (nWidth + 3) / 4 * 4;
    const std::size_t nRowBytes = static_cast<std::size_t>(nRowPixels) * 3;
    // Dividing tests the product without overflowing. CopyToRGB relies on this too, as its
    // unpadded block is never larger.
    if (static_cast<std::size_t>(nHeight) > SIZE_MAX / nRowBytes) return 1;
    // Zeroed like a fresh bitmap section; the second request stands in for
    // the retry on a transient refusal.
    for (int nTry = 0; nTry < 2 && !m_pBits; ++nTry) {
        m_pBits = static_cast<std::uint8_t*>(std::calloc(nHeight, nRowBytes));
    }
    if (m_pBits) {
        m_nWidth = nWidth;
        m_nHeight = nHeight;
        m_nRowPixels = nRowPixels;
    }
    return 1;
}

void CSTScreenBuffer::CreateFromRGB(const std::uint8_t* pData, int nWidth, int nHeight) {
    Create(nWidth, nHeight);
    // A failed Create shows up here as a null surface, before pData is read.
    CSTImageSurface* pSurface = GetMemoryDC();
    if (!pSurface) return;
    for (int y = 0; y < nHeight; ++y) {
        const std::uint8_t* pSrc = pData + static_cast<std::size_t>(y) * nWidth * 3;
        std::uint8_t* pDst = pSurface->RowBits(y);
        for (int x = 0; x < nWidth; ++x, pSrc += 3, pDst += 3) {
            pDst[0] = pSrc[2];
            pDst[1] = pSrc[1];
            pDst[2] = pSrc[0];
        }
    }
}

std::uint8_t* CSTScreenBuffer::CopyToRGB() const {
    if (!m_pBits) return nullptr;
    const std::size_t nRowBytes = static_cast<std::size_t>(m_nWidth) * 3;
    auto* pBlock = static_cast<std::uint8_t*>(std::malloc(nRowBytes * m_nHeight));
    if (!pBlock) return nullptr;
    // A surface of its own, since a const method cannot call GetMemoryDC to make the kept one.
    const CSTImageSurface surface{m_pBits, m_nWidth, m_nHeight, m_nRowPixels};
    for (int y = 0; y < m_nHeight; ++y) {
        const std::uint8_t* pSrc = surface.RowBits(y);
        std::uint8_t* pDst = pBlock + static_cast<std::size_t>(y) * nRowBytes;
        for (int x = 0; x < m_nWidth; ++x, pSrc += 3, pDst += 3) {
            pDst[0] = pSrc[2];
            pDst[1] = pSrc[1];
            pDst[2] = pSrc[0];
        }
    }
    return pBlock;
}

CSTImageSurface* CSTScreenBuffer::GetMemoryDC() {
    if (!m_pDC && m_pBits) {
        m_pDC.reset(new (std::nothrow) CSTImageSurface{m_pBits, m_nWidth, m_nHeight, m_nRowPixels});
    }
    return m_pDC.get();
}
