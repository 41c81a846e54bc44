#include "chart/area_downscale.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

// Keeps the squeezed row sums (at most 255 x source width) within 31 bits,
// far beyond any JPEG width.
constexpr int kMaxSourceWidth = static_cast<int>(INT32_MAX / 255);
// Keeps every sum an exact integer in a double, with room to spare for the
// rounding below: a source area of 2^36 pixels is 200 GB of image.
constexpr std::uint64_t kMaxSourceArea = std::uint64_t{1} << 36;

CBoxRowReducer::Coverage MakeCoverage(int nSource, int nTarget) {
    CBoxRowReducer::Coverage axis;
    axis.spans.resize(nTarget);
    axis.weights.reserve(static_cast<std::size_t>(nSource) + nTarget);
    for (int t = 0; t < nTarget; ++t) {
        const std::int64_t nBegin = std::int64_t{t} * nSource;
        const std::int64_t nEnd = nBegin + nSource;
        CBoxRowReducer::Span& span = axis.spans[t];
        span.nFirst = static_cast<int>(nBegin / nTarget);
        span.nWeightIndex = axis.weights.size();
        for (std::int64_t s = span.nFirst; s * nTarget < nEnd; ++s) {
            const std::int64_t nLow = std::max(s * nTarget, nBegin);
            const std::int64_t nHigh = std::min((s + 1) * nTarget, nEnd);
            axis.weights.push_back(static_cast<std::uint32_t>(nHigh - nLow));
            ++span.nCount;
        }
    }
    return axis;
}

bool IsUsable(const CSTImageSurface& s) {
    return s.m_pBits && s.m_nWidth > 0 && s.m_nHeight > 0 && s.m_nRowPixels >= s.m_nWidth;
}

}  // namespace

bool CBoxRowReducer::Start(int nSourceWidth, int nSourceHeight, const CSTImageSurface& target) {
    if (!IsUsable(target) || nSourceWidth <= 0 || nSourceHeight <= 0 ||
        nSourceWidth > kMaxSourceWidth ||
        std::uint64_t(nSourceWidth) * std::uint64_t(nSourceHeight) > kMaxSourceArea) {
        return false;
    }
    try {
        m_columns = MakeCoverage(nSourceWidth, target.m_nWidth);
        m_rows = MakeCoverage(nSourceHeight, target.m_nHeight);
        m_reduced.assign(static_cast<std::size_t>(target.m_nWidth) * 3, 0);
        m_sums.assign(m_reduced.size(), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_target = target;
    // Every target pixel's weights add up to the source's area d, and the
    // pixel is round(sum / d), halves up. Two neighbouring values of
    // sum / d + 1/2 lie 1/d apart, so a quarter of that added on top lifts an
    // exact whole number safely above the error of the double arithmetic
    // (below 1e-12) without lifting anything else across one.
    const double dArea = double(nSourceWidth) * double(nSourceHeight);
    m_dInverse = 1.0 / dArea;
    m_dRoundUp = 0.5 + 0.25 / dArea;
    m_nSourceRow = 0;
    m_nTargetRow = 0;
    return true;
}

void CBoxRowReducer::AddRow(const std::uint8_t* pRow) {
    const int s = m_nSourceRow++;
    ReduceRow(pRow);
    // The row may end one target row and begin the next (or, enlarging,
    // make up several whole target rows).
    while (m_nTargetRow < m_target.m_nHeight) {
        const Span& span = m_rows.spans[m_nTargetRow];
        const int nIndex = s - span.nFirst;
        if (nIndex < 0 || nIndex >= span.nCount) break;
        const double dWeight = m_rows.weights[span.nWeightIndex + nIndex];
        double* pSums = m_sums.data();
        const std::int32_t* pReduced = m_reduced.data();
        for (std::size_t v = 0; v < m_sums.size(); ++v) pSums[v] += dWeight * pReduced[v];
        if (nIndex != span.nCount - 1) break;
        EmitRow(m_nTargetRow++);
    }
}

void CBoxRowReducer::ReduceRow(const std::uint8_t* pRow) {
    std::int32_t* pOut = m_reduced.data();
    for (const Span& span : m_columns.spans) {
        const std::uint8_t* pPixel = pRow + static_cast<std::size_t>(span.nFirst) * 3;
        const std::uint32_t* pWeight = &m_columns.weights[span.nWeightIndex];
        std::uint32_t a = 0, b = 0, c = 0;
        for (int i = 0; i < span.nCount; ++i, pPixel += 3) {
            a += pWeight[i] * pPixel[0];
            b += pWeight[i] * pPixel[1];
            c += pWeight[i] * pPixel[2];
        }
        pOut[0] = static_cast<std::int32_t>(a);
        pOut[1] = static_cast<std::int32_t>(b);
        pOut[2] = static_cast<std::int32_t>(c);
        pOut += 3;
    }
}

void CBoxRowReducer::EmitRow(int nTargetRow) {
    std::uint8_t* pOut = m_target.RowBits(nTargetRow);
    double* pSums = m_sums.data();
    for (std::size_t v = 0; v < m_sums.size(); ++v) {
        pOut[v] = static_cast<std::uint8_t>(static_cast<int>(pSums[v] * m_dInverse + m_dRoundUp));
        pSums[v] = 0;
    }
}

bool StretchBoxCopy(const CSTImageSurface& source, const CSTImageSurface& target) {
    if (!IsUsable(source)) return false;
    CBoxRowReducer reducer;
    if (!reducer.Start(source.m_nWidth, source.m_nHeight, target)) return false;
    for (int y = 0; y < source.m_nHeight; ++y) reducer.AddRow(source.RowBits(y));
    return true;
}
