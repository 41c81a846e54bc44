#pragma once
// The two progress bars of the window drawn on a terminal: "File:" and
// "Total:", each with its percentage, and where known the bytes, the rate
// over the last few seconds, the time left or "stalled", and what is being
// fetched. They are redrawn in place, fitted to the terminal's width at each
// redraw; anything else written to the terminal clears them first. Without a
// terminal nothing is drawn at all.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "support/transfer_rate.h"

// What the bars show at one moment, as the run's snapshot has it.
struct CProgressState {
    int nFilePos = 0;   // 0..100
    int nTotalPos = 0;  // 0..100
    // What is being fetched or worked on ("W020N90.DEM", "documents 2 of 3",
    // "licence"); empty when there is nothing to name.
    std::string strLabel;
    // Bytes are arriving for the label: nFileBytes counts them, at its pace.
    bool bTransfer = false;
    std::int64_t nFileBytes = -1;     // on disk, a resumed part included; -1 unknown
    std::int64_t nFileExpected = -1;  // the whole file; -1 unknown
    double dFileRate = 0.0;           // bytes per second; 0 while not known
    bool bFileStalled = false;
    double dFileSecondsLeft = -1.0;   // negative while not known
    std::int64_t nDoneBytes = -1;     // the run's bytes dealt with; -1 unknown
    std::int64_t nTotalBytes = -1;    // the run's total; -1 unknown
    double dTotalSecondsLeft = -1.0;  // until the run has fetched all; negative unknown
};

// The two lines for a state, fitted to nWidth columns: the bar shrinks
// first, then the figures go, least needed first, the label is cut and
// "stalled" goes last. FileLine tells the length of its bar in nBar; the
// total line's bar is at most nMaxBar long, so that the two match.
std::string FileLine(const CProgressState& state, int nWidth, int& nBar);
std::string TotalLine(const CProgressState& state, int nWidth, int nMaxBar);

class CProgressDisplay {
public:
    // Draws on `out` only when bEnabled (the stream is a terminal).
    CProgressDisplay(std::FILE* out, bool bEnabled);

    bool IsEnabled() const { return m_bEnabled; }
    // Redraws at most every m_redrawInterval unless bForce or the terminal
    // was resized; the state is asked for only when a redraw is due.
    void Update(const std::function<CProgressState()>& state, bool bForce = false);
    // Removes the bars from the screen; the cursor is left where they began.
    void Clear();

private:
    int TerminalWidth() const;
    // Moves to the first row of the bars as the terminal now shows them.
    std::string MoveToTop(int nWidth) const;

    std::FILE* m_out;
    bool m_bEnabled;
    bool m_bShown = false;
    CSteadyTime m_tLastDraw{};
    std::chrono::milliseconds m_redrawInterval{150};
    // The columns each drawn line took, to find them again after a resize.
    int m_nFileLineWidth = 0;
    int m_nTotalLineWidth = 0;
};
