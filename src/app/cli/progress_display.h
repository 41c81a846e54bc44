#pragma once
// The two progress bars of the window drawn on a terminal: "File:" and
// "Total:", each with its percentage, and where known the bytes and the rate.
// They are redrawn in place; anything else written to the terminal clears
// them first. Without a terminal nothing is drawn at all.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// What the bars show at one moment.
struct CProgressState {
    int nFilePos = 0;   // 0..100
    int nTotalPos = 0;  // 0..100
    // The file being fetched; empty outside an item's transfer.
    std::string strFileName;
    std::int64_t nFileBytes = -1;     // fetched so far; -1 unknown
    std::int64_t nFileExpected = -1;  // expected size; -1 unknown
    std::int64_t nDoneBytes = -1;     // the run's bytes accounted; -1 unknown
    std::int64_t nTotalBytes = -1;    // the run's total; -1 unknown
};

class CProgressDisplay {
public:
    // Draws on `out` only when bEnabled (the stream is a terminal).
    CProgressDisplay(std::FILE* out, bool bEnabled);

    bool IsEnabled() const { return m_bEnabled; }
    // Redraws, at most every m_redrawInterval unless bForce.
    void Update(const CProgressState& state, bool bForce = false);
    // Removes the bars from the screen; the cursor is left where they began.
    void Clear();

    // Text of the two lines, cut to nWidth columns (for tests and Update).
    std::string FileLine(const CProgressState& state, double dRate, int nWidth) const;
    std::string TotalLine(const CProgressState& state, int nWidth) const;

private:
    double FileRate(const CProgressState& state);
    int TerminalWidth() const;

    std::FILE* m_out;
    bool m_bEnabled;
    bool m_bShown = false;
    std::chrono::steady_clock::time_point m_tLastDraw{};
    std::chrono::milliseconds m_redrawInterval{100};
    std::string m_strDrawnFile;
    // Rate of the current file: bytes and time when it was first seen.
    std::string m_strRateFile;
    std::int64_t m_nRateStartBytes = 0;
    std::chrono::steady_clock::time_point m_tRateStart{};
};

// "12.3 MiB", "512 B" ...
std::string FormatBytes(std::int64_t nBytes);
