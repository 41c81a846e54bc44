#include "app/cli/terminal_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/cli/cli_commands.h"
#include "app/cli/interrupt_handler.h"
#include "app/cli/licence_prompt.h"
#include "app/cli/terminal_report.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "app/item_cause_text.h"
#include "app/kestrel_update_app.h"
#include "app/run_request.h"
#include "net/service_settings.h"
#include "net/url_transfer.h"
#include "support/display_format.h"
#include "support/item_class.h"
#include "support/localize.h"
#include "support/platform.h"
#include "support/size_math.h"
#include "ui/toolkit.h"

namespace {

// The status column as the window shows it, in the user's language;
// revocations and deletions get none there, so the terminal names them.
std::string StatusWord(EItemStatus eStatus) {
    switch (eStatus) {
        case EItemStatus::Revoked:
            return TerminalText("Revoked");
        case EItemStatus::Deleted:
            return TerminalText("Deleted");
        case EItemStatus::None:
            return "-";
        default:
            return LocalizeText(ItemStatusText(eStatus));
    }
}

// The widest word a finished row can show, so that the names line up.
int StatusColumnWidth() {
    int nWidth = 0;
    for (EItemStatus eStatus :
         {EItemStatus::Ok, EItemStatus::UpToDate, EItemStatus::Error, EItemStatus::Md5Error,
          EItemStatus::Canceled, EItemStatus::Revoked, EItemStatus::Deleted}) {
        nWidth = std::max(nWidth, DisplayWidth(StatusWord(eStatus)));
    }
    return nWidth;
}

// The file a revocation or deletion took away, not the record's marker name
// ("x.txt.delete" removes "x.txt").
std::string AffectedPath(EItemStatus eStatus, const std::string& strPath) {
    const bool bRemoval = eStatus == EItemStatus::Revoked || eStatus == EItemStatus::Deleted;
    return bRemoval ? RemovedFilePath(strPath) : strPath;
}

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

// The bars are redrawn in place with cursor movements, which a dumb terminal
// (an editor's shell buffer) shows as they are: plain lines there instead.
bool CanRedrawInPlace() {
    const char* pszTerm = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) != 0 &&
           !(pszTerm != nullptr && std::strcmp(pszTerm, "dumb") == 0);
}

// A box that is not a question tells of a failure: a line of this program.
// The text may carry the service's own words.
std::string ErrorLine(const std::string& strText) {
    return "kestrel-update-cli: " + EscapeControls(OneLine(strText), true) + "\n";
}

}  // namespace

CTerminalRun::CTerminalRun(EVerbosity eVerbosity, bool bAcceptLicence, bool bIgnoreSpace)
    : m_eVerbosity(eVerbosity),
      m_bAcceptLicence(bAcceptLicence),
      m_bIgnoreSpace(bIgnoreSpace),
      m_display(stderr, eVerbosity != EVerbosity::Quiet && CanRedrawInPlace()) {}

// --- output ------------------------------------------------------------------

void CTerminalRun::PrintMessage(const std::string& strText) { Print(stderr, strText); }

void CTerminalRun::PrintInfo(const std::string& strText) {
    if (m_eVerbosity != EVerbosity::Quiet) PrintMessage(strText);
}

void CTerminalRun::Print(std::FILE* stream, const std::string& strText) {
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

const std::string& CTerminalRun::StatusCell(EItemStatus eStatus) {
    if (!m_bStatusCellsMade) {
        const int nWidth = StatusColumnWidth();
        for (std::size_t i = 0; i < kItemStatusCount; ++i) {
            m_statusCells[i] = PadToWidth(StatusWord(static_cast<EItemStatus>(i)), nWidth);
        }
        m_bStatusCellsMade = true;
    }
    return m_statusCells[static_cast<std::size_t>(eStatus)];
}

void CTerminalRun::PrintRows(bool bAll) {
    // An item is printed once its status is final, in list order: a row
    // still being fetched holds back the rows after it until it is done.
    for (; m_nPrinted < m_statuses.size(); ++m_nPrinted) {
        const EItemStatus eStatus = m_statuses[m_nPrinted];
        if (!bAll && !IsFinalItemStatus(eStatus)) break;
        // Quiet: only what went wrong.
        if (m_eVerbosity == EVerbosity::Quiet && !IsItemFailure(eStatus)) continue;
        // Names and paths come from the service's documents.
        m_strLine = StatusCell(eStatus);
        m_strLine += "  ";
        AppendEscaped(m_strLine, m_names[m_nPrinted]);
        if (m_eVerbosity == EVerbosity::Verbose) {
            m_strLine += "  ";
            AppendEscaped(m_strLine, AffectedPath(eStatus, m_paths[m_nPrinted]));
        }
        // A failure says why on its own row, so that the row alone is enough.
        if (IsItemFailure(eStatus)) {
            const auto cause = m_causes.find(m_nPrinted);
            if (cause != m_causes.end() && !cause->second.empty()) {
                m_strLine += "  (" + cause->second + ")";
            }
        }
        m_strLine += '\n';
        Print(stdout, m_strLine);
    }
}

void CTerminalRun::FinishOutput() {
    if (m_bItemsStarted) m_tItemsEnd = std::chrono::steady_clock::now();
    PrintRows(true);
    m_display.Clear();
    std::fflush(stdout);
}

double CTerminalRun::ItemsSeconds() const {
    if (!m_bItemsStarted) return 0.0;
    return std::chrono::duration<double>(m_tItemsEnd - m_tItemsStart).count();
}

// --- the run's events ----------------------------------------------------------

void CTerminalRun::OnPhase(ERunPhase ePhase) {
    m_ePhase = ePhase;
    if (ePhase == ERunPhase::Items) {
        // The summary's time runs from the first item on, not from the
        // licence prompt that a user may read for a while.
        if (!m_bItemsStarted) {
            m_bItemsStarted = true;
            m_tItemsStart = std::chrono::steady_clock::now();
            m_tItemsEnd = m_tItemsStart;
        }
    }
}

void CTerminalRun::OnPlanned(const CUpdatePlan& plan) {
    if (plan.nFromStore <= 0) return;
    PrintInfo(
        FormatTerminalPlural("From the store of verified files: %1 of %2 file to fetch (%3 of %4)",
                             "From the store of verified files: %1 of %2 files to fetch (%3 of %4)",
                             plan.nToFetch,
                             {std::to_string(plan.nFromStore), std::to_string(plan.nToFetch),
                              FormatSize(plan.nFromStoreBytes), FormatSize(plan.nFetchBytes)}) +
        "\n");
}

void CTerminalRun::OnDocument(int nDocument, int nDocuments) {
    m_nDocument = nDocument;
    m_nDocuments = nDocuments;
}

void CTerminalRun::OnDocumentRead(int /*nDocument*/, int /*nDocuments*/) {}

void CTerminalRun::OnItemAdded(int /*nIndex*/, const DLITEM& item) {
    PrintRows(false);
    m_names.push_back(item.strName);
    if (m_eVerbosity == EVerbosity::Verbose) m_paths.push_back(item.strPath);
    m_statuses.push_back(EItemStatus::None);
}

void CTerminalRun::OnItem(int nIndex, EItemStatus eStatus) {
    if (nIndex >= 0 && static_cast<std::size_t>(nIndex) < m_statuses.size()) {
        m_statuses[static_cast<std::size_t>(nIndex)] = eStatus;
    }
}

void CTerminalRun::OnItemCause(int nIndex, const CItemCause& cause) {
    if (nIndex < 0) return;
    // The last word wins: an item that failed and was then cancelled says so.
    if (cause.eCause == EItemCause::None) {
        m_causes.erase(static_cast<std::size_t>(nIndex));
    } else {
        m_causes[static_cast<std::size_t>(nIndex)] = EscapeControls(ItemCauseText(cause));
    }
}

void CTerminalRun::OnProgress(const CRunProgress& progress) {
    m_progress = progress;
    if (const CRecordProgress* pFile = progress.FileRecord()) m_nFilePos = pFile->Percent();
    // A row dealt with while earlier ones are still being fetched waits for them.
    PrintRows(false);
}

void CTerminalRun::OnComplete() {
    m_bComplete = true;
    m_nFilePos = 100;
}

namespace {
// What the command says itself once the run has ended, in words that name
// what to mend: a refused serial with the serial, a bad destination with
// --dest and devices, a document with its cause, a repair without kept
// documents with how to keep them; the closing box is the summary's.
bool IsSaidByCommand(const CRunMessage& message) {
    switch (message.eCode) {
        case ERunMessage::BadDestination:
        case ERunMessage::DocumentNotRead:
        case ERunMessage::NoKeptDocuments:
        case ERunMessage::Finished:
        case ERunMessage::FinishedWithErrors:
        case ERunMessage::Cancelled:
            return true;
        case ERunMessage::LookupFailed:
            return message.eLookup == ELookupOutcome::ErrorStatus;
        default:
            return false;
    }
}
}  // namespace

void CTerminalRun::OnMessage(const CRunMessage& message) {
    // A cancelled run says "Cancelled." as its last line instead.
    if (m_bCancel || (!m_statuses.empty() && m_statuses.back() == EItemStatus::Canceled)) return;
    if (IsSaidByCommand(message)) return;
    // The items before the message are finished; keep them above it.
    PrintRows(true);
    PrintMessage(ErrorLine(message.strText));
}

void CTerminalRun::OnPoll() {
    if (TakePendingInterrupt()) {
        PrintInfo(CancellingLine());
        m_bCancel = true;
    }
    // Lines held back for a script still reach it every fraction of a second,
    // so a hard stop (a second Ctrl-C) loses none that are older.
    const auto now = std::chrono::steady_clock::now();
    if (!m_display.IsEnabled() && now - m_lastFlush > std::chrono::milliseconds(200)) {
        std::fflush(stdout);
        m_lastFlush = now;
    }
    // Nothing to show before the lookup has answered, nor once cancelled.
    const bool bPastLookup = m_ePhase != ERunPhase::Idle && m_ePhase != ERunPhase::Lookup;
    if (!bPastLookup || m_bCancel) return;
    // A new item is drawn at once, so that even a fast one is seen.
    m_display.Update([this] { return CurrentProgress(); }, m_statuses.size() != m_nDrawnRows);
    m_nDrawnRows = m_statuses.size();
}

// --- the run's questions ---------------------------------------------------------

bool CTerminalRun::AcceptLicence(const std::string& strTitle, const std::string& strText) {
    m_display.Clear();
    std::fflush(stdout);
    return AskForLicence(
        strTitle, strText, m_bAcceptLicence,
        [this](const std::string& strLine) { PrintMessage(strLine); },
        [this](const std::string& strLine) { PrintInfo(strLine); });
}

bool CTerminalRun::GoOnWhenShort(const CUpdatePlan& /*plan*/, const std::string& strText,
                                 const std::string& strTitle) {
    // The answer comes from the command line; it is shown with the question.
    PrintMessage(ShortOfSpaceText(strTitle, strText, m_bIgnoreSpace));
    return m_bIgnoreSpace;
}

bool CTerminalRun::GoOnWhenMetered(std::int64_t nFetchBytes, std::int64_t /*nLimit*/) {
    m_display.Clear();
    std::fflush(stdout);
    const std::string strSize = FormatSize(nFetchBytes);
    if (m_bAllowMetered) {
        PrintInfo(FormatTerminalText("the connection is metered; fetching %1 (--allow-metered)",
                                     {strSize}) +
                  "\n");
        return true;
    }
    if (::isatty(STDIN_FILENO) &&
        AskOnTerminal(FormatTerminalText("The connection is metered. Fetch %1 now? [y/N] ",
                                         {strSize})) == ETerminalAnswer::Yes) {
        return true;
    }
    PrintMessage(ProgramLine(FormatTerminalText(
        "the connection is metered and the update fetches %1; nothing was fetched "
        "(--allow-metered fetches it anyway)",
        {strSize})));
    return false;
}

// --- the bars ------------------------------------------------------------------------

std::string CTerminalRun::PreparationLabel() const {
    switch (m_ePhase) {
        case ERunPhase::Documents:
            return FormatTerminalText("documents %1 of %2",
                                      {std::to_string(m_nDocument), std::to_string(m_nDocuments)});
        case ERunPhase::Licence:
            return TerminalText("licence");
        default:
            return {};
    }
}

CProgressState CTerminalRun::CurrentProgress() const {
    CProgressState state;
    state.nFilePos = m_nFilePos;
    state.nTotalPos = m_progress.TotalPercent();
    const CRecordProgress* pFile = m_progress.FileRecord();
    // The bytes, the pace and the name of one record, as the run paired them.
    const auto takeTransfer = [&] {
        state.bTransfer = true;
        state.nFileBytes = pFile->nBytes;
        state.nFileExpected = pFile->nSize;
        state.dFileRate = pFile->dBytesPerSecond;
        state.bFileStalled = pFile->bStalled;
        state.dFileSecondsLeft = pFile->dSecondsLeft;
        state.nFilePos = pFile->Percent();
    };
    if (m_statuses.empty()) {
        state.strLabel = PreparationLabel();
        if (m_ePhase == ERunPhase::Licence && pFile != nullptr) takeTransfer();
        return state;
    }
    // The record in flight that the run names first, else the last one
    // reached. Names come from a document.
    if (pFile != nullptr && pFile->nIndex >= 0) {
        state.strLabel = EscapeControls(pFile->strName);
        takeTransfer();
    } else {
        state.strLabel = EscapeControls(m_names.back());
    }
    if (m_progress.nTotal > 0) {
        state.nDoneBytes = m_progress.nDone;
        state.nTotalBytes = m_progress.nTotal;
        state.dTotalSecondsLeft = m_progress.dSecondsLeft;
    }
    return state;
}

// --- the session ---------------------------------------------------------------------

bool CTerminalSession::Open() {
    m_strUserFolder = OpenUserFolder();
    return m_db.OpenMapDatabase(MapDatabasePath(m_strUserFolder), m_maps, m_dMinScale) &&
           m_db.IsOpen();
}

CRunRequest CTerminalSession::Request(const CCliOptions& options, const std::string& strDestPath,
                                      CRunRequest::EMode eMode, bool bRehash,
                                      const CServiceSettings& settings,
                                      CMessageSink& messages) const {
    // The command line fills the window's fields, and the run is asked as
    // the window asks it.
    CWindowFields fields;
    fields.m_strSerial = options.strSerial;
    fields.m_strDestPath = strDestPath;
    fields.m_bForceUpdate = options.bForceUpdate;
    fields.m_dMinScale = m_dMinScale;
    if (options.bMinScaleGiven) {
        const EMinScaleTake eTake = TakeMinScale(options.strMinScale, fields.m_dMinScale);
        if (eTake != EMinScaleTake::Ok) messages.PrintMessage(MinScaleMessage(eTake) + "\n");
    }
    return MakeRunRequest(fields, eMode, bRehash, settings, m_strUserFolder);
}

bool CTerminalSession::Reload(double dMinScale) {
    return m_db.LoadInstalledMaps(m_maps, dMinScale);
}
