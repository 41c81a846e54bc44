#pragma once
// The area-averaging (box) stretch copy between two off-screen images, and
// the same scaling fed one source row at a time.

#include <cstdint>
#include <vector>

#include "chart/screen_buffer.h"

// Scales an image given row by row, top row first, into a target surface:
// each target pixel is the average of the source pixels it covers, weighted by
// how much of each it covers, rounded to the nearest value. The weights are
// exact integers, so any pair of sizes, fractional factors included, gives the
// same result on every machine. Only one row of sums is held, so a source
// image never has to be in memory whole.
class CBoxRowReducer {
public:
    // Prepares scaling a source of that size onto the whole of `target`,
    // which must outlive the rows. False when a size is not usable or memory
    // for the work rows is short.
    bool Start(int nSourceWidth, int nSourceHeight, const CSTImageSurface& target);
    // The next source row: nSourceWidth pixels of three bytes each. A target
    // row is written as soon as its last source row has come.
    void AddRow(const std::uint8_t* pRow);

    // Which source pixels one target pixel covers along one axis, and how
    // much of each. Lengths count in 1/nTarget of a source pixel, so every
    // target pixel's weights add up to nSource.
    struct Span {
        int nFirst = 0;
        int nCount = 0;
        std::size_t nWeightIndex = 0;
    };
    struct Coverage {
        std::vector<Span> spans;
        std::vector<std::uint32_t> weights;
    };

private:
    void ReduceRow(const std::uint8_t* pRow);
    void EmitRow(int nTargetRow);

    CSTImageSurface m_target;
    Coverage m_columns;
    Coverage m_rows;
    // The current source row squeezed to the target width, and the target row
    // being gathered; both hold whole numbers, exact in their types.
    std::vector<std::int32_t> m_reduced;
    std::vector<double> m_sums;
    double m_dInverse = 1.0;
    double m_dRoundUp = 0.5;
    int m_nSourceRow = 0;
    int m_nTargetRow = 0;
};

// Copies the whole of `source` onto the whole of `target` with the box
// average above. False when a surface has no pixels or memory is short.
bool StretchBoxCopy(const CSTImageSurface& source, const CSTImageSurface& target);
