#include "app/cli/json_run.h"

#include <cmath>
#include <cstdio>

#include "app/cli/cli_commands.h"
#include "app/cli/interrupt_handler.h"
#include "app/cli/licence_prompt.h"
#include "app/cli/progress_display.h"
#include "app/cli/terminal_texts.h"
#include "support/display_format.h"
#include "support/log_file.h"
#include "support/size_math.h"
#include "support/text_utils.h"

namespace {

using namespace std::chrono_literals;

// A negative size means the number is not known, which a script sees as null; 0 stays a real 0.
CJson OrNull(std::int64_t nValue) { return nValue < 0 ? CJson() : CJson(nValue); }

}  // namespace

CJsonRun::CJsonRun(EVerbosity eVerbosity, bool bAcceptLicence, bool bIgnoreSpace)
    : m_bQuiet(eVerbosity == EVerbosity::Quiet),
      m_bAcceptLicence(bAcceptLicence),
      m_bIgnoreSpace(bIgnoreSpace) {}

void CJsonRun::Emit(const CJson& event, bool bAlways) {
    if (m_bQuiet && !bAlways) return;
    // One whole line at a time, at once: a script reads the run as it goes.
    std::fputs((JsonText(event) + "\n").c_str(), stdout);
    // Standard output is fully buffered when it is a pipe, so without the flush events would
    // arrive late and in blocks.
    std::fflush(stdout);
}

void CJsonRun::PrintMessage(const std::string& strText) {
    // Flushing the events first keeps both streams in order when they lead to the same terminal or
    // file.
    std::fflush(stdout);
    std::fputs(strText.c_str(), stderr);
    std::fflush(stderr);
}

// The remarks say nothing the objects do not.
void CJsonRun::PrintInfo(const std::string& /*strText*/) {}

void CJsonRun::EmitStart(const CRunRequest& request) {
    m_strStarted = IsoLocalTimeNow();
    Emit({{"event", "start"},
          {"serial", request.strSerial},
          {"dest", request.strDestPath},
          {"force", request.bForceUpdate},
          {"offline", request.eMode == CRunRequest::EMode::Offline},
          {"time", m_strStarted}},
         false);
}

void CJsonRun::EndItems(bool bAll) {
    // An item ends once its status is final, in list order: one still being
    // fetched holds back the items after it.
    for (; m_nEnded < m_items.size(); ++m_nEnded) {
        const EItemStatus eStatus = m_statuses[m_nEnded];
        if (!bAll && !IsFinalItemStatus(eStatus)) break;
        const bool bFailed = IsItemFailure(eStatus);
        Emit({{"event", "item_end"},
              {"index", m_nEnded},
              {"name", m_items[m_nEnded].strName},
              {"status", StatusKey(eStatus)},
              {"failed", bFailed},
              {"cause", CauseJson(m_causes[m_nEnded])}},
             bFailed);
    }
}

// Must come before ItemsSeconds: until the end time is set here it equals the start time, and the
// duration would be 0.
void CJsonRun::FinishOutput() {
    if (m_bItemsStarted) m_tItemsEnd = std::chrono::steady_clock::now();
    EndItems(true);
}

double CJsonRun::ItemsSeconds() const {
    if (!m_bItemsStarted) return 0.0;
    return std::chrono::duration<double>(m_tItemsEnd - m_tItemsStart).count();
}

void CJsonRun::EmitSummary(const CRunResult& result, const CRunSummary& summary, int nExit) {
    const char* pszStatus = nExit == 0 ? "ok" : nExit == 130 ? "cancelled" : "error";
    const std::string strLog = CSTLogFile::GetInstance()->WrittenPath();
    Emit({{"event", "summary"},
          {"status", pszStatus},
          {"end", RunEndKey(result.eEnd)},
          {"exit", nExit},
          {"files_fetched", summary.nFetched},
          {"bytes", summary.nBytes},
          {"seconds", std::round(summary.dSeconds * 1000.0) / 1000.0},
          {"failed", summary.nFailed},
          {"up_to_date", result.Count(EItemStatus::UpToDate)},
          {"revoked", result.Count(EItemStatus::Revoked)},
          {"deleted", result.Count(EItemStatus::Deleted)},
          // Of those, the ones that changed the medium in this run.
          {"removed", summary.nRemoved},
          // Of those fetched, the files the store gave instead of the network.
          {"from_store", summary.nFromStore},
          {"bytes_from_store", summary.nBytesFromStore},
          {"failed_documents", DocumentFailuresJson(result.failedDocuments)},
          {"medium_may_be_removed", summary.bMediumFlushed},
          {"started", m_strStarted},
          {"finished", IsoLocalTimeNow()},
          // Where the details are, when this run wrote any.
          {"log", strLog.empty() ? CJson() : CJson(strLog)}},
         true);
}

// --- the run's events ----------------------------------------------------------

void CJsonRun::OnPhase(ERunPhase ePhase) {
    m_ePhase = ePhase;
    // Only the first entry into the Items phase starts the clock. The end is set to the start so
    // that the difference is defined before FinishOutput.
    if (ePhase == ERunPhase::Items && !m_bItemsStarted) {
        m_bItemsStarted = true;
        m_tItemsStart = std::chrono::steady_clock::now();
        m_tItemsEnd = m_tItemsStart;
    }
    // The run's end is the summary's to say.
    if (ePhase != ERunPhase::Idle) Emit({{"event", "phase"}, {"phase", PhaseKey(ePhase)}}, false);
}

void CJsonRun::OnPlanned(const CUpdatePlan& plan) {
    Emit({{"event", "plan"},
          {"to_fetch", plan.nToFetch},
          {"fetch_bytes", plan.nFetchBytes},
          {"from_store", plan.nFromStore},
          {"from_store_bytes", plan.nFromStoreBytes},
          {"network_bytes", plan.NetworkBytes()},
          {"up_to_date", plan.nUpToDate}},
         false);
}

void CJsonRun::OnDocument(int nDocument, int nDocuments) {
    // 0-based, as the items are.
    Emit({{"event", "document"},
          {"index", nDocument - 1},
          {"count", nDocuments},
          {"status", "fetching"}},
         false);
}

void CJsonRun::OnDocumentRead(int nDocument, int nDocuments) {
    Emit({{"event", "document"},
          {"index", nDocument - 1},
          {"count", nDocuments},
          {"status", "read"}},
         false);
}

void CJsonRun::OnItemCause(int nIndex, const CItemCause& cause) {
    if (nIndex >= 0 && static_cast<std::size_t>(nIndex) < m_causes.size()) {
        m_causes[static_cast<std::size_t>(nIndex)] = cause;
    }
}

void CJsonRun::OnItemAdded(int nIndex, const DLITEM& item) {
    EndItems(false);
    m_items.push_back(item);
    m_statuses.push_back(EItemStatus::None);
    m_causes.emplace_back();
    // The class as a key: documents spell it in either case.
    CJson event = {{"event", "item_start"},
                   {"index", nIndex},
                   {"name", item.strName},
                   {"path", item.strPath},
                   {"class", ToLowerAscii(item.strClass)},
                   {"size", std::max<std::int64_t>(item.nSize, 0)}};
    // What the run decided for the record before it began.
    if (m_pRun != nullptr && nIndex >= 0 &&
        static_cast<std::size_t>(nIndex) < m_pRun->Plan().decisions.size()) {
        const CItemDecision& decision = m_pRun->Plan().decisions[static_cast<std::size_t>(nIndex)];
        const char* pszReason = ReasonKey(decision.eReason);
        event["action"] = ActionKey(decision);
        event["reason"] = pszReason != nullptr ? CJson(pszReason) : CJson();
    }
    Emit(event, false);
}

// Only records the status; the item_end line follows at the next EndItems call, for example from
// OnTotals. An index outside the list is ignored.
void CJsonRun::OnItem(int nIndex, EItemStatus eStatus) {
    if (nIndex >= 0 && static_cast<std::size_t>(nIndex) < m_statuses.size()) {
        m_statuses[static_cast<std::size_t>(nIndex)] = eStatus;
    }
}

void CJsonRun::OnProgress(const CRunProgress& progress) {
    // Every record that ended is told by its item_end, at once.
    EndItems(false);
    // Bytes are told while they arrive, at most once a second.
    if (progress.inFlight.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (m_bProgressShown && now - m_tLastProgress < 1s) return;
    m_bProgressShown = true;
    m_tLastProgress = now;
    // The licence is fetched before any item (its index and name are null);
    // afterwards the first record in flight leads, and in_flight has them all.
    const CRecordProgress* pFile = progress.FileRecord();
    const bool bItem = pFile != nullptr && pFile->nIndex >= 0;
    std::vector<CJson> inFlight;
    for (const CRecordProgress& record : progress.inFlight) {
        inFlight.push_back({{"index", record.nIndex >= 0 ? CJson(record.nIndex) : CJson()},
                            {"name", record.nIndex >= 0 ? CJson(record.strName) : CJson()},
                            {"bytes", std::max<std::int64_t>(record.nBytes, 0)},
                            {"size", OrNull(record.nSize)},
                            {"waiting", record.bWaiting}});
    }
    CJson event = {
        {"event", "progress"},
        {"index", bItem ? CJson(pFile->nIndex) : CJson()},
        {"name", bItem ? CJson(pFile->strName) : CJson()},
        {"bytes", pFile != nullptr ? std::max<std::int64_t>(pFile->nBytes, 0) : 0},
        {"expected", pFile != nullptr ? OrNull(pFile->nSize) : CJson()},
        {"rate", static_cast<std::int64_t>(std::llround(progress.dBytesPerSecond))},
        {"stalled", progress.bStalled},
        {"seconds_left", progress.dSecondsLeft >= 0
                             ? CJson(static_cast<std::int64_t>(std::llround(progress.dSecondsLeft)))
                             : CJson()},
        {"in_flight", inFlight}};
    if (progress.ePhase == ERunPhase::Items && progress.nTotal > 0) {
        event["done_bytes"] = progress.nDone;
        event["total_bytes"] = progress.nTotal;
        event["fetched"] = progress.counts.nFetched;
        event["up_to_date"] = progress.counts.nUpToDate;
        event["removed"] = progress.counts.nRemoved;
        event["failed"] = progress.counts.nFailed;
    }
    Emit(event, false);
}

// From here on OnMessage drops what it is given.
void CJsonRun::OnComplete() { m_bComplete = true; }

void CJsonRun::OnMessage(const CRunMessage& message) {
    // The closing box ("Download finished", "Download cancelled") is what
    // the summary says.
    switch (message.eCode) {
        case ERunMessage::Finished:
        case ERunMessage::FinishedWithErrors:
        case ERunMessage::Cancelled:
            return;
        default:
            break;
    }
    if (m_bCancel || (!m_statuses.empty() && m_statuses.back() == EItemStatus::Canceled)) return;
    // The items before the message are finished; keep them above it.
    EndItems(true);
    Emit(MessageJson(message), true);
}

void CJsonRun::OnPoll() {
    if (TakePendingInterrupt()) {
        PrintMessage(CancellingLine());
        m_bCancel = true;
    }
}

// --- the run's questions ---------------------------------------------------------

bool CJsonRun::AcceptLicence(const std::string& strTitle, const std::string& strText) {
    // Standard output is the script's: the text, if asked for, goes to the
    // terminal on standard error.
    const bool bAccepted = AskForLicence(
        strTitle, strText, m_bAcceptLicence,
        [this](const std::string& strLine) { PrintMessage(strLine); }, [](const std::string&) {},
        true);
    // A refusal is written under --quiet too, since it explains why the run stops.
    Emit({{"event", "licence"},
          {"title", strTitle},
          {"accepted", bAccepted},
          {"by_option", m_bAcceptLicence}},
         !bAccepted);
    return bAccepted;
}

bool CJsonRun::GoOnWhenMetered(std::int64_t nFetchBytes, std::int64_t nLimit) {
    // A script answers with --allow-metered, never at a prompt.
    Emit({{"event", "metered"},
          {"bytes", nFetchBytes},
          {"limit", nLimit},
          {"go_on", m_bAllowMetered}},
         true);
    if (!m_bAllowMetered) {
        PrintMessage(ProgramLine(FormatTerminalText(
            "the connection is metered and the update fetches %1; nothing was fetched "
            "(--allow-metered fetches it anyway)",
            {FormatSize(nFetchBytes)})));
    }
    return m_bAllowMetered;
}

// Nobody is asked here: the answer is the --ignore-space option, and the event reports it as
// "go_on" together with the figures. A free space that is not known is written as null.
bool CJsonRun::GoOnWhenShort(const CUpdatePlan& plan, const std::string& strText,
                             const std::string& strTitle) {
    Emit({{"event", "space"},
          {"needed", plan.nSpaceNeeded},
          {"free", OrNull(plan.nSpaceFree)},
          {"too_large", plan.tooLarge},
          {"go_on", m_bIgnoreSpace},
          {"text", strText}},
         true);
    PrintMessage(ShortOfSpaceText(strTitle, strText, m_bIgnoreSpace));
    return m_bIgnoreSpace;
}
