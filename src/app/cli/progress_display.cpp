#include "app/cli/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kBarWidth = 24;
constexpr int kDefaultWidth = 80;

std::string Bar(int nPos) {
    const int nClamped = std::clamp(nPos, 0, 100);
    const int nFilled = nClamped * kBarWidth / 100;
    return "[" + std::string(nFilled, '#') + std::string(kBarWidth - nFilled, '-') + "]";
}

std::string Percent(int nPos) {
    char szText[8];
    std::snprintf(szText, sizeof szText, "%3d%%", std::clamp(nPos, 0, 100));
    return szText;
}

// Cuts to nWidth bytes without splitting a UTF-8 sequence.
std::string Cut(std::string strLine, int nWidth) {
    if (nWidth <= 0 || strLine.size() <= static_cast<std::size_t>(nWidth)) return strLine;
    std::size_t nEnd = static_cast<std::size_t>(nWidth);
    while (nEnd > 0 && (static_cast<unsigned char>(strLine[nEnd]) & 0xC0) == 0x80) --nEnd;
    strLine.resize(nEnd);
    return strLine;
}

}  // namespace

std::string FormatBytes(std::int64_t nBytes) {
    const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double dValue = static_cast<double>(nBytes);
    int nUnit = 0;
    while (dValue >= 1024.0 && nUnit < 4) {
        dValue /= 1024.0;
        ++nUnit;
    }
    char szText[32];
    if (nUnit == 0) {
        std::snprintf(szText, sizeof szText, "%lld B", static_cast<long long>(nBytes));
    } else {
        std::snprintf(szText, sizeof szText, "%.1f %s", dValue, kUnits[nUnit]);
    }
    return szText;
}

CProgressDisplay::CProgressDisplay(std::FILE* out, bool bEnabled)
    : m_out(out), m_bEnabled(bEnabled) {}

std::string CProgressDisplay::FileLine(const CProgressState& state, double dRate,
                                       int nWidth) const {
    std::string strLine = "File:  " + Bar(state.nFilePos) + " " + Percent(state.nFilePos);
    if (state.nFileBytes >= 0) {
        strLine += "  " + FormatBytes(state.nFileBytes);
        if (state.nFileExpected > 0) strLine += " of " + FormatBytes(state.nFileExpected);
        if (dRate > 0) strLine += "  " + FormatBytes(static_cast<std::int64_t>(dRate)) + "/s";
    }
    if (!state.strFileName.empty()) strLine += "  " + state.strFileName;
    return Cut(strLine, nWidth);
}

std::string CProgressDisplay::TotalLine(const CProgressState& state, int nWidth) const {
    std::string strLine = "Total: " + Bar(state.nTotalPos) + " " + Percent(state.nTotalPos);
    if (state.nDoneBytes >= 0 && state.nTotalBytes > 0) {
        strLine += "  " + FormatBytes(state.nDoneBytes) + " of " + FormatBytes(state.nTotalBytes);
    }
    return Cut(strLine, nWidth);
}

// Bytes per second of the current file since it was first seen fetching;
// measured here rather than trusted from anywhere else.
double CProgressDisplay::FileRate(const CProgressState& state) {
    const auto tNow = std::chrono::steady_clock::now();
    if (state.strFileName.empty() || state.nFileBytes < 0) {
        m_strRateFile.clear();
        return 0.0;
    }
    if (state.strFileName != m_strRateFile || state.nFileBytes < m_nRateStartBytes) {
        m_strRateFile = state.strFileName;
        m_nRateStartBytes = state.nFileBytes;
        m_tRateStart = tNow;
        return 0.0;
    }
    const double dSeconds = std::chrono::duration<double>(tNow - m_tRateStart).count();
    if (dSeconds < 0.5) return 0.0;
    return static_cast<double>(state.nFileBytes - m_nRateStartBytes) / dSeconds;
}

int CProgressDisplay::TerminalWidth() const {
    struct winsize size {};
    if (::ioctl(::fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultWidth;
}

void CProgressDisplay::Update(const CProgressState& state, bool bForce) {
    if (!m_bEnabled) return;
    const auto tNow = std::chrono::steady_clock::now();
    const double dRate = FileRate(state);
    // A new file is drawn at once, so that even a fast one is seen.
    const bool bNewFile = state.strFileName != m_strDrawnFile;
    if (!bForce && !bNewFile && m_bShown && tNow - m_tLastDraw < m_redrawInterval) return;
    m_tLastDraw = tNow;
    m_strDrawnFile = state.strFileName;
    // One column short of the width, so that a full line never wraps and
    // the cursor movements stay on the two lines.
    const int nWidth = TerminalWidth() - 1;
    std::string strOut = m_bShown ? "\r\033[1A" : "\r";
    strOut += "\033[K" + FileLine(state, dRate, nWidth) + "\n\033[K" + TotalLine(state, nWidth);
    std::fputs(strOut.c_str(), m_out);
    std::fflush(m_out);
    m_bShown = true;
}

void CProgressDisplay::Clear() {
    if (!m_bShown) return;
    std::fputs("\r\033[K\033[1A\033[K", m_out);
    std::fflush(m_out);
    m_bShown = false;
}
