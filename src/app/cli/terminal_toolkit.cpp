#include "app/cli/terminal_toolkit.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "app/cli/interrupt_handler.h"
#include "app/cli/licence_prompt.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "net/service_settings.h"
#include "support/size_math.h"

namespace {

// A box's text as one line: its first line break becomes ": " ("Download
// Error\nURL") or a blank, trailing ones go; further lines stay as they are.
std::string OneLine(std::string strText) {
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r'))
        strText.pop_back();
    const std::size_t nBreak = strText.find('\n');
    if (nBreak != std::string::npos) {
        // A break after a sentence or a colon is a blank; otherwise what
        // follows belongs to what precedes ("Download Error: URL").
        const bool bEnded =
            nBreak > 0 && std::string(":.!?").find(strText[nBreak - 1]) != std::string::npos;
        strText.replace(nBreak, 1, bEnded ? " " : ": ");
    }
    return strText;
}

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

CTerminalToolkit::CTerminalToolkit(EVerbosity eVerbosity)
    : m_eVerbosity(eVerbosity),
      m_fileList([this](const std::string& strLine) { Print(stdout, strLine); },
                 [this](int nRow) { return RowStatus(nRow); }, eVerbosity),
      m_display(stderr, eVerbosity != EVerbosity::Quiet && ::isatty(STDERR_FILENO) != 0) {}

void CTerminalToolkit::ShowFields(const CWindowFields& fields) { m_fieldTexts.Show(fields); }

bool CTerminalToolkit::TakeFields(CWindowFields& fields) {
    const EMinScaleTake eResult = m_fieldTexts.Take(fields);
    if (eResult == EMinScaleTake::Ok) return true;
    PrintMessage(MinScaleMessage(eResult) + "\n");
    return false;
}

std::string CTerminalToolkit::PreparationLabel() const {
    if (m_pRun == nullptr) return {};
    switch (m_pRun->Phase()) {
        case CUpdateRun::EPhase::Documents:
            return FormatTerminalText("documents %1 of %2",
                                      {std::to_string(m_pRun->DocumentNumber()),
                                       std::to_string(m_pRun->DocumentCount())});
        case CUpdateRun::EPhase::Licence:
            return TerminalText("licence");
        default:
            return {};
    }
}

EItemStatus CTerminalToolkit::RowStatus(int nRow) const {
    if (m_pRun == nullptr || nRow < 0) return EItemStatus::None;
    const std::vector<CItemOutcome>& items = m_pRun->Result().items;
    return static_cast<std::size_t>(nRow) < items.size()
               ? items[static_cast<std::size_t>(nRow)].eStatus
               : EItemStatus::None;
}

int CTerminalToolkit::MessageBox(const std::string& strText, const std::string& strTitle,
                                 EMessageButtons buttons) {
    // A question has its answer from the command line (the delete command,
    // the space question of an update, which is shown with its answer).
    if (buttons == EMessageButtons::OkCancel) {
        if (m_pRun != nullptr && m_pRun->IsActive()) {
            PrintMessage(strTitle + ": " + EscapeControls(strText, true) + "\n" +
                         TerminalText(m_nOkCancelAnswer == IDOK
                                          ? "--ignore-space: going on."
                                          : "Stopped; nothing was written. --ignore-space goes on "
                                            "anyway.") +
                         "\n");
        }
        return m_nOkCancelAnswer;
    }
    if (m_pRun != nullptr && m_pRun->IsActive()) {
        const CRunResult& result = m_pRun->Result();
        // A cancelled transfer still ends with the run's closing box, as the
        // window must show it; here the run's last line says "Cancelled.".
        if (result.WasCancelled()) return IDOK;
        // The closing box: the terminal ends with its own summary instead.
        if (m_pRun->Phase() == CUpdateRun::EPhase::Items &&
            (result.eEnd == ERunEnd::Finished || result.eEnd == ERunEnd::TransferCancelled)) {
            return IDOK;
        }
        // A refused serial: the command says it in one line with the serial.
        if (result.eEnd == ERunEnd::LookupFailed && result.eLookup == ELookupOutcome::ErrorStatus) {
            return IDOK;
        }
        // The window asks to choose the folder; the command names --dest and
        // devices instead.
        if (result.eEnd == ERunEnd::BadDestination) return IDOK;
    }
    // The rows before the message are finished; keep them above it.
    m_fileList.Flush();
    // The text may carry the service's own words. Every box that is not a
    // question tells of a failure: a line of this program, as an error.
    PrintMessage("kestrel-update-cli: " + EscapeControls(OneLine(strText), true) + "\n");
    (void)strTitle;
    return IDOK;
}

int CTerminalToolkit::ShowTextViewer(const std::string& strTitle, const std::string& strText) {
    m_display.Clear();
    std::fflush(stdout);
    return AskForLicence(
        strTitle, strText, m_bAcceptLicence,
        [this](const std::string& strLine) { PrintMessage(strLine); },
        [this](const std::string& strLine) { PrintInfo(strLine); });
}

void CTerminalToolkit::PumpMessages() {
    if (TakePendingInterrupt()) {
        PrintInfo(std::string(TerminalText("Cancelling... (press Ctrl-C again to stop at once)")) +
                  "\n");
        if (m_pEvents != nullptr) m_pEvents->OnCancelButton();
    }
    // Lines held back for a script still reach it every fraction of a second,
    // so a hard stop (a second Ctrl-C) loses none that are older.
    const auto now = std::chrono::steady_clock::now();
    if (!m_display.IsEnabled() && now - m_lastFlush > std::chrono::milliseconds(200)) {
        std::fflush(stdout);
        m_lastFlush = now;
    }
    // The summary's time runs from the first item on, not from the licence
    // prompt that a user may read for a while.
    if (m_pRun != nullptr && m_pRun->Phase() == CUpdateRun::EPhase::Items && !m_bItemsStarted) {
        m_bItemsStarted = true;
        m_tItemsStart = now;
    }
    // Nothing to show before the lookup has answered, nor once cancelled.
    if (m_pRun == nullptr || !m_pRun->Progress().m_bRunning) return;
    const int nRows = m_fileList.GetItemCount();
    // A new item is drawn at once, so that even a fast one is seen.
    m_display.Update([this] { return CurrentProgress(); }, nRows != m_nDrawnRows);
    m_nDrawnRows = nRows;
}

void CTerminalToolkit::PrintMessage(const std::string& strText) { Print(stderr, strText); }

void CTerminalToolkit::PrintInfo(const std::string& strText) {
    if (m_eVerbosity != EVerbosity::Quiet) PrintMessage(strText);
}

void CTerminalToolkit::Print(std::FILE* stream, const std::string& strText) {
    m_display.Clear();
    // Item lines stay in stdout's buffer unless bars are drawn below them: a
    // script reading thousands of lines gets them in a few large writes.
    // Anything on standard error flushes them first, to keep the order.
    if (stream == stdout && !m_display.IsEnabled()) {
        std::fputs(strText.c_str(), stdout);
        return;
    }
    std::fflush(stdout);
    std::fputs(strText.c_str(), stream);
    std::fflush(stream);
}

double CTerminalToolkit::ItemsSeconds() const {
    if (!m_bItemsStarted) return 0.0;
    return std::chrono::duration<double>(m_tItemsEnd - m_tItemsStart).count();
}

void CTerminalToolkit::FinishOutput() {
    if (m_bItemsStarted) m_tItemsEnd = std::chrono::steady_clock::now();
    m_fileList.Flush();
    m_display.Clear();
    std::fflush(stdout);
}

CProgressState CTerminalToolkit::CurrentProgress() const {
    CProgressState state;
    state.nFilePos = m_fileBar.Percent();
    state.nTotalPos = m_totalBar.Percent();
    if (m_pRun == nullptr) return state;
    const PROGRESSINFO& transfer = m_pRun->Progress();
    const auto takeTransfer = [&] {
        state.bTransfer = true;
        state.nFileBytes = transfer.m_nFileBytes;
        state.nFileExpected = transfer.m_nFileExpected;
        // From the bytes, a resumed part included.
        if (state.nFileExpected > 0 && state.nFileBytes >= 0) {
            state.nFilePos = static_cast<int>(std::min<__int128>(
                static_cast<__int128>(state.nFileBytes) * 100 / state.nFileExpected, 100));
        }
    };
    const int nRows = m_fileList.GetItemCount();
    if (nRows == 0) {
        state.strLabel = PreparationLabel();
        if (m_pRun->Phase() == CUpdateRun::EPhase::Licence) takeTransfer();
        return state;
    }
    // The item being worked on; its name comes from a document.
    state.strLabel = EscapeControls(m_fileList.GetItemText(nRows - 1, 0));
    const CRunResult& result = m_pRun->Result();
    std::int64_t nCurrent = 0;
    if (!result.items.empty() && result.items.back().eStatus == EItemStatus::Loading) {
        takeTransfer();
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
