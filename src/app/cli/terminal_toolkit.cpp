#include "app/cli/terminal_toolkit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/cli/interrupt_handler.h"
#include "app/cli/licence_prompt.h"
#include "ui/localize.h"
#include "net/url_transfer.h"

namespace {

constexpr const char* kLoadingStatus = "Loading..";

}  // namespace

void CTerminalBar::SetRange(int nLower, int nUpper) {
    m_nLower = nLower;
    m_nUpper = nUpper;
}

int CTerminalBar::Percent() const {
    if (m_nUpper <= m_nLower) return 0;
    const int nPos = std::clamp(m_nPos, m_nLower, m_nUpper);
    return (nPos - m_nLower) * 100 / (m_nUpper - m_nLower);
}

CTerminalToolkit::CTerminalToolkit()
    : m_fileList([this](const std::string& strLine) { Print(stdout, strLine); }),
      m_display(stderr, ::isatty(STDERR_FILENO) != 0) {}

void CTerminalToolkit::ShowFields(const CWindowFields& fields) { m_fieldTexts.Show(fields); }

bool CTerminalToolkit::TakeFields(CWindowFields& fields) {
    switch (m_fieldTexts.Take(fields)) {
        case EMinScaleTake::Ok:
            return true;
        case EMinScaleTake::NotANumber:
            PrintMessage("AIP Min. Scale : please enter a number.\n");
            return false;
        case EMinScaleTake::OutOfRange:
            PrintMessage("AIP Min. Scale : please enter a number between 0.1 and 1.0.\n");
            return false;
    }
    return false;
}

int CTerminalToolkit::MessageBox(const std::string& strText, const std::string& strTitle,
                                 EMessageButtons buttons) {
    // A question has its answer from the command line (the delete command).
    if (buttons == EMessageButtons::OkCancel) return m_nOkCancelAnswer;
    if (strText == LocalizeText("Download finished") && strTitle == "Kestrel Update") {
        m_bDownloadFinished = true;
    } else {
        ++m_nOtherMessages;
    }
    // The rows before the message are finished; keep them above it.
    m_fileList.Flush();
    std::string strLine = strTitle + ": " + strText;
    if (strLine.empty() || strLine.back() != '\n') strLine += '\n';
    PrintMessage(strLine);
    return IDOK;
}

int CTerminalToolkit::ShowTextViewer(const std::string& strTitle, const std::string& strText) {
    m_display.Clear();
    std::fflush(stdout);
    const int nAnswer =
        AskForLicence(strTitle, strText, m_bAcceptLicence,
                      [this](const std::string& strLine) { PrintMessage(strLine); });
    m_bLicenceRefused = nAnswer != IDOK;
    return nAnswer;
}

void CTerminalToolkit::PumpMessages() {
    if (TakePendingInterrupt()) {
        PrintMessage("Cancelling... (press Ctrl-C again to stop at once)\n");
        if (m_pEvents != nullptr) m_pEvents->OnCancelButton();
    }
    m_display.Update(CurrentProgress());
}

void CTerminalToolkit::PrintMessage(const std::string& strText) { Print(stderr, strText); }

void CTerminalToolkit::Print(std::FILE* stream, const std::string& strText) {
    m_display.Clear();
    std::fflush(stdout);
    std::fputs(strText.c_str(), stream);
    std::fflush(stream);
}

void CTerminalToolkit::FinishOutput() {
    m_fileList.Flush();
    m_display.Clear();
    std::fflush(stdout);
}

std::int64_t CTerminalToolkit::CurrentFileBytes(const std::string& strTarget) const {
    struct stat info {};
    if (!strTarget.empty() && ::stat((strTarget + ".part").c_str(), &info) == 0) {
        return static_cast<std::int64_t>(info.st_size);
    }
    if (g_ExpectedFileSize <= 0) return -1;
    return static_cast<std::int64_t>(
        std::llround(g_ExpectedFileSize * m_fileBar.Percent() / 100.0));
}

CProgressState CTerminalToolkit::CurrentProgress() const {
    CProgressState state;
    state.nFilePos = m_fileBar.Percent();
    state.nTotalPos = m_totalBar.Percent();
    const int nRows = m_fileList.GetItemCount();
    if (nRows == 0) return state;  // before the items: documents and licence
    const int nLast = nRows - 1;
    std::int64_t nCurrent = 0;
    if (m_fileList.GetItemText(nLast, 1) == kLoadingStatus) {
        state.strFileName = m_fileList.GetItemText(nLast, 0);
        state.nFileBytes = CurrentFileBytes(m_fileList.GetItemText(nLast, 3));
        if (g_ExpectedFileSize > 0)
            state.nFileExpected = static_cast<std::int64_t>(g_ExpectedFileSize);
        nCurrent = std::max<std::int64_t>(state.nFileBytes, 0);
    }
    if (m_totals) {
        std::int64_t nDone = 0;
        std::int64_t nTotal = 0;
        m_totals(nDone, nTotal);
        if (nTotal > 0) {
            state.nDoneBytes = std::min(nDone + nCurrent, nTotal);
            state.nTotalBytes = nTotal;
            // The window's bar moves only between items; here it follows the
            // bytes, so that a large file does not sit at 0% beside its bytes.
            state.nTotalPos = static_cast<int>(state.nDoneBytes * 100 / nTotal);
        }
    }
    return state;
}
