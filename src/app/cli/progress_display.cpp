#include "app/cli/progress_display.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "support/display_format.h"

namespace {

constexpr int kMaxBar = 24;
constexpr int kMinBar = 10;
constexpr int kDefaultWidth = 80;

volatile sig_atomic_t g_bResized = 0;

void OnResize(int) { g_bResized = 1; }

void InstallResizeHandler() {
    static std::atomic<bool> s_bInstalled{false};
    if (s_bInstalled.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // transfers and the database go on undisturbed
    ::sigaction(SIGWINCH, &action, nullptr);
}

std::string Bar(int nPos, int nWidth) {
    const int nFilled = std::clamp(nPos, 0, 100) * nWidth / 100;
    return "[" + std::string(static_cast<std::size_t>(nFilled), '#') +
           std::string(static_cast<std::size_t>(nWidth - nFilled), '-') + "]";
}

// Right-aligned to the widest percentage, so that the figures after it
// stay in their columns.
std::string Percent(int nPos) {
    const std::string strText = FormatPercent(std::clamp(nPos, 0, 100));
    const int nPad = DisplayWidth(FormatPercent(100)) - DisplayWidth(strText);
    return std::string(static_cast<std::size_t>(std::max(nPad, 0)), ' ') + strText;
}

// A figure after the percentage; the higher nDrop, the sooner it goes when
// the line is too long. nDrop 0 is never dropped, only cut (the label).
struct CPart {
    std::string strText;
    int nDrop;
};

std::string Compose(const std::string& strTitle, int nPos, int nBar,
                    const std::vector<CPart>& parts) {
    std::string strLine = strTitle + (nBar > 0 ? Bar(nPos, nBar) + " " : "") + Percent(nPos);
    for (const CPart& part : parts) strLine += "  " + part.strText;
    return strLine;
}

// Drops the part that goes first, if its nDrop is at least nFrom.
bool DropOne(std::vector<CPart>& parts, int nFrom) {
    auto itDrop = std::max_element(parts.begin(), parts.end(), [](const CPart& a, const CPart& b) {
        return a.nDrop < b.nDrop;
    });
    if (itDrop == parts.end() || itDrop->nDrop < nFrom) return false;
    parts.erase(itDrop);
    return true;
}

// The line within nWidth columns with a bar of at most nMaxBar: the bar
// shrinks first, then the figures go, then the label (the last part, nDrop
// 0) is cut, and only then does "stalled" (nDrop 1) go. nBar tells the bar
// used, so that the other line can match it.
std::string FitLine(const std::string& strTitle, int nPos, std::vector<CPart> parts, int nWidth,
                    int nMaxBar, int& nBar) {
    for (nBar = nMaxBar; nBar >= kMinBar; --nBar) {
        const std::string strLine = Compose(strTitle, nPos, nBar, parts);
        if (DisplayWidth(strLine) <= nWidth) return strLine;
    }
    nBar = std::min(kMinBar, nMaxBar);
    const auto fits = [&] { return DisplayWidth(Compose(strTitle, nPos, nBar, parts)) <= nWidth; };
    while (DropOne(parts, 2)) {
        if (fits()) return Compose(strTitle, nPos, nBar, parts);
    }
    for (;;) {
        const bool bLabel = !parts.empty() && parts.back().nDrop == 0;
        if (bLabel) {
            std::vector<CPart> others(parts.begin(), parts.end() - 1);
            const int nRoom = nWidth - DisplayWidth(Compose(strTitle, nPos, nBar, others)) - 2;
            if (nRoom >= 8) {
                others.push_back({CutToWidth(parts.back().strText, nRoom), 0});
                return Compose(strTitle, nPos, nBar, others);
            }
        }
        if (!DropOne(parts, 1)) break;
        if (fits()) return Compose(strTitle, nPos, nBar, parts);
    }
    nBar = 0;
    return CutToWidth(Compose(strTitle, nPos, 0, parts), nWidth);
}

// "File:" or "Total:" in the user's language, both padded to one width so
// that the two bars begin in the same column.
std::string BarTitle(const char* pszKey) {
    const int nWidth =
        std::max(DisplayWidth(TerminalText("File:")), DisplayWidth(TerminalText("Total:")));
    return PadToWidth(TerminalText(pszKey), nWidth + 1);
}

std::string TimeLeft(double dSeconds) {
    return dSeconds < 0 ? std::string() : FormatTerminalText("%1 left", {FormatClock(dSeconds)});
}

}  // namespace

std::string FileLine(const CProgressState& state, int nWidth, int& nBar) {
    std::vector<CPart> parts;
    if (state.bTransfer && state.nFileBytes >= 0) {
        const std::string strBytes = FormatSize(state.nFileBytes);
        parts.push_back(
            {state.nFileExpected > 0
                 ? FormatTerminalText("%1 of %2", {strBytes, FormatSize(state.nFileExpected)})
                 : strBytes,
             3});
        if (state.bFileStalled) {
            parts.push_back({TerminalText("stalled"), 1});
        } else if (state.dFileRate > 0) {
            parts.push_back({FormatRate(state.dFileRate), 2});
        }
        if (state.nFileExpected > 0 && !state.bFileStalled) {
            const std::string strLeft = TimeLeft(state.dFileSecondsLeft);
            if (!strLeft.empty()) parts.push_back({strLeft, 4});
        }
    }
    if (!state.strLabel.empty()) parts.push_back({state.strLabel, 0});
    return FitLine(BarTitle("File:"), state.nFilePos, std::move(parts), nWidth, kMaxBar, nBar);
}

std::string TotalLine(const CProgressState& state, int nWidth, int nMaxBar) {
    std::vector<CPart> parts;
    if (state.nDoneBytes >= 0 && state.nTotalBytes > 0) {
        parts.push_back({FormatTerminalText("%1 of %2", {FormatSize(state.nDoneBytes),
                                                         FormatSize(state.nTotalBytes)}),
                         2});
        const std::string strLeft = TimeLeft(state.dTotalSecondsLeft);
        if (!strLeft.empty()) parts.push_back({strLeft, 3});
    }
    int nBar = 0;
    return FitLine(BarTitle("Total:"), state.nTotalPos, std::move(parts), nWidth, nMaxBar, nBar);
}

CProgressDisplay::CProgressDisplay(std::FILE* out, bool bEnabled)
    : m_out(out), m_bEnabled(bEnabled) {
    if (m_bEnabled) InstallResizeHandler();
}

int CProgressDisplay::TerminalWidth() const {
    struct winsize size {};
    if (::ioctl(::fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultWidth;
}

std::string CProgressDisplay::MoveToTop(int nWidth) const {
    // A line wider than the terminal now is (it was narrowed) has been
    // wrapped onto more rows by the terminal.
    const auto rows = [nWidth](int nColumns) {
        return std::max(1, (nColumns + nWidth - 1) / nWidth);
    };
    const int nUp = rows(m_nFileLineWidth) + rows(m_nTotalLineWidth) - 1;
    return "\r\033[" + std::to_string(nUp) + "A";
}

void CProgressDisplay::Update(const std::function<CProgressState()>& state, bool bForce) {
    if (!m_bEnabled) return;
    const CSteadyTime tNow = std::chrono::steady_clock::now();
    const bool bResized = g_bResized != 0;
    if (!bForce && !bResized && m_bShown && tNow - m_tLastDraw < m_redrawInterval) return;
    g_bResized = 0;
    m_tLastDraw = tNow;
    const CProgressState current = state();
    // The width is asked at every redraw: the terminal may have been resized.
    const int nTerminal = TerminalWidth();
    // One column short, so that a full line never wraps.
    const int nWidth = std::max(1, nTerminal - 1);
    int nBar = 0;
    const std::string strFile = FileLine(current, nWidth, nBar);
    // The bars one above the other, of one length.
    const std::string strTotal = TotalLine(current, nWidth, nBar > 0 ? nBar : kMaxBar);
    std::string strOut = m_bShown ? MoveToTop(nTerminal) : "\r";
    strOut += "\033[J" + strFile + "\n" + strTotal;
    std::fputs(strOut.c_str(), m_out);
    std::fflush(m_out);
    m_bShown = true;
    m_nFileLineWidth = DisplayWidth(strFile);
    m_nTotalLineWidth = DisplayWidth(strTotal);
}

void CProgressDisplay::Clear() {
    if (!m_bShown) return;
    std::fputs((MoveToTop(TerminalWidth()) + "\033[J").c_str(), m_out);
    std::fflush(m_out);
    m_bShown = false;
}
