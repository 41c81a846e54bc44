#include "app/cli/terminal_toolkit.h"

#include <unistd.h>

#include <algorithm>

#include "app/cli/interrupt_handler.h"
#include "app/cli/licence_prompt.h"
#include "support/size_math.h"
#include "ui/localize.h"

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
    return AskForLicence(strTitle, strText, m_bAcceptLicence,
                         [this](const std::string& strLine) { PrintMessage(strLine); });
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

CProgressState CTerminalToolkit::CurrentProgress() const {
    CProgressState state;
    state.nFilePos = m_fileBar.Percent();
    state.nTotalPos = m_totalBar.Percent();
    const int nRows = m_fileList.GetItemCount();
    if (nRows == 0 || m_pRun == nullptr) return state;  // before the items: documents and licence
    const CRunResult& result = m_pRun->Result();
    std::int64_t nCurrent = 0;
    if (!result.items.empty() && result.items.back().eStatus == EItemStatus::Loading) {
        const PROGRESSINFO& transfer = m_pRun->Progress();
        state.strFileName = result.items.back().strName;
        state.nFileBytes = transfer.m_nFileBytes;
        state.nFileExpected = transfer.m_nFileExpected;
        nCurrent = std::max<std::int64_t>(state.nFileBytes, 0);
    }
    const std::int64_t nTotal = m_pRun->TotalBytes();
    if (nTotal > 0) {
        state.nDoneBytes = std::min(SaturatingAddSize(m_pRun->DoneBytes(), nCurrent), nTotal);
        state.nTotalBytes = nTotal;
        // The window's bar moves only between items; here it follows the
        // bytes, so that a large file does not sit at 0% beside its bytes.
        state.nTotalPos = static_cast<int>(static_cast<__int128>(state.nDoneBytes) * 100 / nTotal);
    }
    return state;
}
