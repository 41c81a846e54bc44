#include "update/update_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>

#include "net/partial_file.h"
#include "support/desktop/network_metered.h"
#include "support/desktop/sleep_inhibitor.h"
#include "support/disk_space.h"
#include "support/display_format.h"
#include "support/file_utils.h"
#include "support/folder_lock.h"
#include "support/item_class.h"
#include "support/localize.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "support/size_math.h"
#include "support/text_utils.h"
#include "update/item_times.h"
#include "update/leftover_sweep.h"
#include "update/product_lookup.h"

namespace {

// Sizes of the fixed elevation tile and its header.
constexpr std::int64_t kDemSize = 57600000;
constexpr std::int64_t kHdrSize = 341;
// Their class, which no document writes.
constexpr const char* kElevationClass = "elevation";
// A licence text larger than this is not shown (it cannot be a licence).
constexpr std::int64_t kMaxLicenceBytes = 4 * 1024 * 1024;
// The licence's fetch among the documents' (theirs are their indexes).
constexpr std::size_t kLicenceFetchId = SIZE_MAX;
// Where the licence text goes, in the device folder.
constexpr const char* kLicenceFile = "/license.txt";

// The licence as the viewer shows what the file holds: read as a text file.
std::string ShownLicence(const std::string& strText) {
    return ReplaceAll(TextUtf8(strText), "\n", "\r\n");
}

// The licence's URL from the lookup's field, in the interface's language.
std::string LicenceUrl(const std::string& strAgreementField) {
    return ReplaceAll(ReplaceAll(Trim(strAgreementField), "&#38;", "&"), "$lang$", g_LangCode);
}

// The plan polls after this many records, so that Cancel gets through while
// digests are read.
constexpr std::size_t kPlanItemsPerDrain = 16;

// The log's line less the room its time stamp and line break may take.
constexpr std::size_t kLogLineBudget = CSTLogFile::kMaxLine - 100;
constexpr const char* kDocumentErrorFormat =
    "CKestrelUpdateDlg::OnStart: Error loading %s:%s\n<START>%s<END>\n";

// The text as it fits nBudget bytes: its start and a note of what was cut.
std::string ShortenedForLog(const std::string& strText, std::size_t nBudget) {
    if (nBudget > kLogLineBudget) nBudget = 0;  // the subtraction went below zero
    if (strText.size() <= nBudget) return strText;
    const std::string strCut = "... (" + std::to_string(strText.size()) + " bytes in all)";
    if (nBudget <= strCut.size()) return {};
    return strText.substr(0, nBudget - strCut.size()) + strCut;
}

// Why the medium took no file: for the window's user, the log is where it shows.
void LogWriteError(const std::string& strPath, int nErrno) {
    Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: cannot write %s: %s\n",
        strPath.c_str(), nErrno != 0 ? std::strerror(nErrno) : "unknown error");
}

// Restores the run's end state on every path out of Execute.
class CEndOfRun {
public:
    explicit CEndOfRun(std::function<void()> end) : m_end(std::move(end)) {}
    ~CEndOfRun() { m_end(); }

private:
    std::function<void()> m_end;
};

}  // namespace

std::string NormaliseSerial(std::string serial) {
    for (char& c : serial) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return Trim(serial);
}

CUpdateRun::CUpdateRun() : m_reader(m_items, m_nTotalSize, m_strDestPath) {}

CTransferProgress CUpdateRun::TransferProgress(bool bBytes) {
    return [this, bBytes, tNextLook = std::chrono::steady_clock::time_point()](
               std::int64_t nDone, std::int64_t nExpected) mutable {
        if (bBytes && nDone >= 0 && m_progress.IsDue()) {
            // Only the licence's bytes are told before the items; they do
            // not count for the run.
            CRecordProgress licence;
            licence.nBytes = nDone;
            licence.nSize = nExpected;
            m_pObserver->OnProgress(m_progress.Take(0, 0, {licence}));
        }
        m_pObserver->OnPoll();
        if (!IsRunning()) return ETransferStep::Stop;
        // A file transfer stalled on a medium that was pulled out would go
        // on until its attempts are spent; one look at the folder a second
        // finds it gone.
        const auto tNow = std::chrono::steady_clock::now();
        if (bBytes && m_root.IsOpen() && tNow >= tNextLook) {
            tNextLook = tNow + std::chrono::seconds(1);
            if (!m_root.IsPresent()) return ETransferStep::Stop;
        }
        return ETransferStep::Continue;
    };
}

CRunResult CUpdateRun::Execute(const CRunRequest& request, CRunObserver& observer,
                               CRunQuestions& questions, const std::atomic<bool>& bCancel) {
    if (m_bActive.exchange(true)) {
        CRunResult busy;
        busy.eEnd = ERunEnd::Aborted;
        return busy;
    }
    m_request = request;
    m_request.transfer.m_strCaFile = request.settings.m_strCaFile;
    m_request.transfer.m_nTextTotalSeconds = request.settings.m_nTextTimeLimitSeconds;
    m_pObserver = &observer;
    m_pQuestions = &questions;
    m_pCancel = &bCancel;
    m_strDestPath = request.strDestPath;
    // Each update or repair begins a log of its own; a check adds to the last one.
    if (request.Installs()) CSTLogFile::GetInstance()->StartNewLog();
    m_plan = CUpdatePlan();
    m_bWroteToMedium = false;
    m_bRunning = false;
    m_bSerialRecorded = false;
    m_bLicenceStarted = m_bLicenceEnded = m_bLicenceShown = false;
    m_nLicenceResult = 0;
    m_strLicenceUrl.clear();
    m_medium = CMediumId();
    m_installedBefore.clear();
    m_installedNow.clear();
    m_arrivedDocuments.clear();
    m_keptSet = CDocumentSet();
    m_progress.Reset();
    m_nStartTime = static_cast<std::int64_t>(std::time(nullptr));
    m_result = CRunResult();
    m_result.strSerial = request.strSerial;
    {
        CEndOfRun endOfRun([this] { EndRun(); });
        try {
            RunSteps();
            ShowClosingMessage();
        } catch (const std::exception& e) {
            m_result.eEnd = ERunEnd::Aborted;
            Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: run failed: %s\n",
                e.what());
        } catch (...) {
            m_result.eEnd = ERunEnd::Aborted;
            Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: run failed\n");
        }
    }
    return m_result;
}

void CUpdateRun::EnterPhase(ERunPhase ePhase) {
    m_progress.SetPhase(ePhase);
    m_pObserver->OnPhase(ePhase);
}

void CUpdateRun::EndWithMessage(ERunEnd eEnd, CRunMessage message, const std::string& strText) {
    m_result.eEnd = eEnd;
    m_result.strMessage = strText;
    message.strText = strText;
    if (message.strTitle.empty()) message.strTitle = LocalizeText("Map Download");
    m_pObserver->OnMessage(message);
}

namespace {
CRunMessage MessageAbout(ERunMessage eCode, std::string strPath) {
    CRunMessage message;
    message.eCode = eCode;
    message.strPath = std::move(strPath);
    return message;
}
}  // namespace

void CUpdateRun::RunSteps() {
    m_items.clear();
    m_pShare = std::make_unique<CConnectionShare>();
    m_hCurl = curl_easy_init();
    m_pShare->Attach(m_hCurl);
    if (!m_hCurl) {
        m_result.eEnd = ERunEnd::NoTransferHandle;
        Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: curl_easy_init() failed \n");
        return;
    }
    // No destination is no device folder: "/maps" must not stand in for it.
    if (m_strDestPath.empty() || !platform::PathExists(m_strDestPath + "/maps") ||
        !m_root.Open(m_strDestPath)) {
        EndWithMessage(ERunEnd::BadDestination,
                       MessageAbout(ERunMessage::BadDestination, m_strDestPath),
                       LocalizeText("Bad destination directory\nChoose the Kestrel Directory "
                                    "(normally 'Brenntal Kestrel')"));
        return;
    }
    if (!LockDestination()) return;
    if (!CheckDatabase()) return;
    m_result.strSerial = NormaliseSerial(m_request.strSerial);
    // The copies that earlier runs installed are looked at while the service
    // answers; the plan takes what has been seen by then.
    LoadInstalledRecord();
    m_lookahead.Start(m_root, m_installedBefore);

    CLookupResult lookup;
    if (!(IsOffline() ? ReadKeptSet(lookup) : LookUp(lookup))) return;

    m_nTotalSize = 0;
    m_nDoneSize = 0;
    if (!(IsOffline() ? ReadKeptDocuments() : ReadDocuments(lookup))) {
        m_result.eEnd = ERunEnd::Cancelled;
        return;
    }
    AppendElevationRecords();
    // The plan says what the store gives; an installing run fills it too.
    // A repair takes what the store holds whatever its limit now: it adds
    // nothing to it.
    if (m_request.eMode != CRunRequest::EMode::Check) {
        m_store.Open(m_request.strCacheFolder, IsOffline() && m_request.nCacheLimitBytes <= 0
                                                   ? std::numeric_limits<std::int64_t>::max()
                                                   : m_request.nCacheLimitBytes);
    }
    EnterPhase(ERunPhase::Planning);
    if (!PlanItems()) return;
    if (m_request.eMode == CRunRequest::EMode::Check) {
        m_result.eEnd = ERunEnd::Checked;
        return;
    }
    m_pObserver->OnPlanned(m_plan);
    EnterPhase(ERunPhase::Licence);
    // A repair fetches nothing: no licence to ask about, no metered link.
    if (IsOffline()) {
        if (!WriteKeptLicence()) return;
    } else if (!AcceptLicence(lookup.strAgreementUrl) || !ConfirmMeteredLink()) {
        return;
    }

    EnterPhase(ERunPhase::Items);
    // The total is fixed from here on; only what the plan fetches is still
    // to arrive.
    m_progress.SetTotals(m_nTotalSize, m_plan.nFetchBytes);
    m_pObserver->OnProgress(m_progress.Take(0, 0, {}));
    HoldSleep();
    m_store.CheckAhead();
    const EInstallEnd eInstalled = InstallItems();
    m_store.EndKeeping();
    if (eInstalled == EInstallEnd::MediumRemoved) {
        EndMediumRemoved();
        return;
    }
    if (eInstalled == EInstallEnd::AllDone) SweepLeftovers();
    // The medium is removable: what the run wrote must be on it before the
    // run says it is done, so that the card can be pulled.
    if (m_bWroteToMedium) {
        m_result.bMediumFlushed = FlushFileSystemOf(m_root.FolderFd());
        if (!m_result.bMediumFlushed) {
            Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: cannot flush %s\n",
                m_strDestPath.c_str());
        }
    }
    ReleaseSleep();
    // The store's last batch is flushed beside the medium's.
    m_store.Close();
    switch (eInstalled) {
        case EInstallEnd::RunningCleared:
            m_result.eEnd = ERunEnd::Cancelled;
            break;
        case EInstallEnd::TransferCancelled:
            m_result.eEnd = ERunEnd::TransferCancelled;
            break;
        case EInstallEnd::AllDone:
            m_result.eEnd = ERunEnd::Finished;
            break;
        case EInstallEnd::MediumRemoved:
            break;
    }
    RecordRunEnd(eInstalled == EInstallEnd::AllDone);  // once what the run wrote is on the medium
    if (eInstalled != EInstallEnd::AllDone) return;
    KeepDocuments(lookup);
    m_progress.SetComplete();
    m_pObserver->OnProgress(m_progress.Take(m_nDoneSize, 0, {}));
    m_pObserver->OnComplete();
    m_pObserver->OnPoll();
}

void CUpdateRun::ShowClosingMessage() {
    // A run that stopped short or failed in part never reads as a success,
    // and the bars of a cancelled run stay where it stopped.
    const char* szText = nullptr;
    if (m_result.WasCancelled()) {
        if (m_request.Installs()) szText = MarkText("Download cancelled");
    } else if (m_result.eEnd == ERunEnd::Finished && IsOffline()) {
        szText = m_result.FinishedWithErrors() ? MarkText("Repair finished with errors")
                                               : MarkText("Repair finished");
    } else if (m_result.eEnd == ERunEnd::Finished) {
        szText = m_result.FinishedWithErrors() ? MarkText("Download finished with errors")
                                               : MarkText("Download finished");
    }
    if (szText != nullptr) {
        std::string strText = LocalizeText(szText);
        // What the run wrote has reached the medium: the card may be pulled.
        if (m_result.bMediumFlushed) {
            strText += std::string("\n") + LocalizeText("The medium may now be removed.");
        }
        CRunMessage message;
        message.eCode = m_result.WasCancelled()         ? ERunMessage::Cancelled
                        : m_result.FinishedWithErrors() ? ERunMessage::FinishedWithErrors
                                                        : ERunMessage::Finished;
        message.strPath = m_strDestPath;
        message.strText = strText;
        message.strTitle = "Kestrel Update";
        m_pObserver->OnClosingMessage(message, m_result);
    }
}

bool CUpdateRun::CheckDatabase() {
    // A check writes nothing into the database.
    if (m_request.eMode == CRunRequest::EMode::Check) return true;
    if (!m_request.strDatabasePath.empty()) m_db.Open(m_request.strDatabasePath);
    if (!m_db.IsForeign()) return true;
    CRunMessage message = MessageAbout(ERunMessage::DatabaseNotOurs, m_request.strDatabasePath);
    message.strDetail = m_db.ForeignSchema();
    EndWithMessage(ERunEnd::DatabaseNotOurs, message,
                   ReplaceAll(LocalizeText("The map database holds %1, not the tables of this "
                                           "program.\nIt is left as it is; nothing was updated."),
                              "%1", m_db.ForeignSchema()));
    return false;
}

bool CUpdateRun::LookUp(CLookupResult& lookup) {
    // Cancel stops the lookup's fetch too: the flag is looked at from here on.
    m_bRunning = true;
    EnterPhase(ERunPhase::Lookup);
    if (IsRunning()) {
        lookup = LookupProduct(m_hCurl, m_result.strSerial, m_request.settings, m_request.transfer,
                               TransferProgress(false));
    }
    if (!IsRunning()) {
        m_result.eEnd = ERunEnd::Cancelled;
        return false;
    }
    m_result.eLookup = lookup.eOutcome;
    if (lookup.eOutcome != ELookupOutcome::Success) {
        m_result.transferError = lookup.transferError;
        CRunMessage message;
        message.eCode = ERunMessage::LookupFailed;
        message.strTitle = lookup.strTitle;
        message.strDetail = lookup.strServiceText;
        message.eLookup = lookup.eOutcome;
        message.strHost = m_request.settings.m_strServiceHost;
        message.nPort = m_request.settings.m_nHttpsPort;
        message.transfer = lookup.transferError;
        EndWithMessage(ERunEnd::LookupFailed, message, lookup.strMessage);
        return false;
    }
    return true;
}

void CUpdateRun::LoadInstalledRecord() {
    m_medium = MediumIdOf(m_root.FolderFd(), m_strDestPath);
    // A forced run fetches every copy, whatever the record says.
    if (m_medium.strKey.empty() || m_request.bForceUpdate) return;
    // A check reads the record but writes nothing, not even a migration.
    if (!m_db.IsOpen() && m_request.eMode == CRunRequest::EMode::Check &&
        !m_request.strDatabasePath.empty()) {
        m_db.OpenForReading(m_request.strDatabasePath);
    }
    if (m_db.IsOpen()) m_db.LoadInstalledFiles(m_medium.strKey, m_installedBefore);
}

void CUpdateRun::NoteInstalled(const DLITEM& item, std::string strWritten, std::time_t tFile) {
    std::string strRelative;
    if (m_medium.strKey.empty() || !m_root.Relative(item.strPath, strRelative)) return;
    const std::int64_t nLookedNs = NowNs();
    struct stat info {};
    if (!m_root.Stat(item.strPath, info) || !S_ISREG(info.st_mode)) return;
    // Any time but the stamp just set (within the file system's step) means
    // another hand was at the file meanwhile: it is left unrecorded.
    const std::int64_t nSlack =
        std::max<std::int64_t>(2, m_medium.nTimeGranularityNs / 1'000'000'000);
    if (static_cast<std::int64_t>(info.st_mtime) > static_cast<std::int64_t>(tFile) + nSlack ||
        static_cast<std::int64_t>(info.st_mtime) < static_cast<std::int64_t>(tFile) - nSlack) {
        return;
    }
    if (strWritten.empty()) {
        const int nFd = m_root.OpenForReading(item.strPath);
        if (nFd < 0) return;
        strWritten = FileMd5HexOfFd(nFd);
        struct stat after {};
        const bool bSame = ::fstat(nFd, &after) == 0 && IsSameFileState(info, after);
        ::close(nFd);
        if (!bSame || strWritten.empty()) return;
    }
    CInstalledFile file = InstalledFileState(strRelative, info);
    file.strWrittenMd5 = ToLowerAscii(Trim(strWritten));
    file.strServiceMd5 = ToLowerAscii(Trim(item.strHash));
    file.strTimestamp = item.strTimestamp;
    file.nRecordedNs = nLookedNs;
    m_installedNow.push_back(std::move(file));
}

void CUpdateRun::RecordRunEnd(bool bAllDone) {
    CRunRecord record;
    record.strSerial = m_result.strSerial;
    // A repair records no serial: the service was not asked, so the date of
    // the serial's last update stays where the last update put it.
    record.bComplete = bAllDone && m_bSerialRecorded && m_result.FailedItemCount() == 0 &&
                       m_result.failedDocuments.empty();
    record.nCompleteSeconds = m_nStartTime;
    // Only what has reached the medium is vouched for: a card pulled before
    // the flush may hold other bytes under the same size and time.
    if (!m_medium.strKey.empty() && (!m_bWroteToMedium || m_result.bMediumFlushed)) {
        record.strMedium = m_medium.strKey;
        record.installed = m_installedNow;
        const std::size_t nReached = std::min(m_result.items.size(), m_plan.decisions.size());
        for (std::size_t i = 0; i < nReached; ++i) {
            const CItemDecision& decision = m_plan.decisions[i];
            if (decision.bVerifiedByReading && m_result.items[i].eStatus == EItemStatus::UpToDate) {
                record.installed.push_back(decision.verified);
            }
            const bool bRemoval =
                decision.eAction == EItemAction::Revoke || decision.eAction == EItemAction::Delete;
            std::string strRelative;
            const std::string& strPath = m_items[i].strPath;
            if (bRemoval && decision.bRemovalPending &&
                m_root.Relative(strPath.substr(0, strPath.rfind('.')), strRelative)) {
                record.forgotten.push_back(strRelative);
            }
        }
    }
    if (!record.bComplete && record.strMedium.empty()) return;
    const CRunRecordResult written = m_db.RecordRunEnd(record);
    if (record.bComplete) {
        if (written.bCompleteWritten) {
            m_result.bCompleteRecorded = true;
        } else {
            ++m_result.nRecordFailures;
        }
    }
}

void CUpdateRun::NoteFetchResult(const std::string& strPath, int nResult, const CFileFetch& fetch) {
    // The first write the medium refused says why the rest may fail too.
    if (nResult == CURLE_WRITE_ERROR && m_result.nWriteErrno == 0 && fetch.m_error.m_nErrno != 0) {
        m_result.nWriteErrno = fetch.m_error.m_nErrno;
        LogWriteError(strPath, m_result.nWriteErrno);
    }
}

bool CUpdateRun::ReadDocuments(const CLookupResult& lookup) {
    const int nUrls = static_cast<int>(lookup.urls.size());
    EnterPhase(ERunPhase::Documents);
    const bool bRecord = m_request.eMode == CRunRequest::EMode::Install;
    // The documents are kept after a complete update only where the store is.
    const bool bKeep =
        bRecord && m_request.nCacheLimitBytes > 0 && !m_request.strCacheFolder.empty();
    // The documents go out side by side, and an update's licence with them:
    // over a long link each would otherwise cost a round trip of its own.
    m_pFetches = std::make_unique<CTransferSet>(m_request.settings.m_nParallelTransfers,
                                                m_pShare ? m_pShare->Handle() : nullptr);
    std::vector<CTextFetch> replies(static_cast<std::size_t>(nUrls));
    std::vector<int> results(static_cast<std::size_t>(nUrls), -1);  // -1: not ended yet
    std::size_t nStarted = 0;
    std::vector<CTransferSet::CEnded> ended;
    const auto startMore = [&] {
        while (nStarted < replies.size() && !m_pFetches->IsFull()) {
            // An error page is not a document: the fetch fails on an HTTP error.
            m_pFetches->Start(nStarted, std::make_unique<CTextTransfer>(
                                            lookup.urls[nStarted].strURL, m_request.transfer,
                                            TransferProgress(false), true, replies[nStarted]));
            ++nStarted;
        }
        if (bRecord && nStarted == replies.size() && !m_bLicenceStarted && !m_pFetches->IsFull())
            StartLicence(lookup.strAgreementUrl);
    };
    startMore();
    for (int k = 1; k <= nUrls; ++k) {
        const std::size_t nIndex = static_cast<std::size_t>(k - 1);
        const CUpdateInfoUrl& url = lookup.urls[nIndex];
        m_pObserver->OnDocument(k, nUrls);
        // The run looks at Cancel before each document, also one that is in
        // already: a cancelled run reads no further.
        m_pObserver->OnPoll();
        if (!IsRunning()) {
            m_pFetches->StopAll(ended);
            return false;
        }
        if (bRecord && ItemClassOf(url.strClass).bRecordsSerial) {
            m_bSerialRecorded = true;
            if (!m_db.RecordMapUpdate(m_result.strSerial, lookup.strProductName)) {
                ++m_result.nRecordFailures;
            }
        }
        while (results[nIndex] < 0) {
            if (!StepFetches(results)) return false;  // cancelled during the fetch
            startMore();
        }
        if (!IsRunning()) return false;
        const std::string document = std::move(replies[nIndex].m_strText);
        if (document.empty()) {
            NoteDocumentNotRead(url.strURL, replies[nIndex].m_error);
            continue;
        }
        ParseDocument(url.strURL, document);
        if (bKeep) m_arrivedDocuments.push_back({url.strURL, url.strClass, document});
        m_pObserver->OnDocumentRead(k, nUrls);
        m_pObserver->OnPoll();
        if (!IsRunning()) return false;
    }
    if (bRecord && !m_bLicenceStarted) StartLicence(lookup.strAgreementUrl);
    return true;
}

bool CUpdateRun::StepFetches(std::vector<int>& documentResults) {
    // Short waits: Cancel is looked at between them even while all stall.
    constexpr int kWaitMs = 100;
    std::vector<CTransferSet::CEnded> ended;
    m_pFetches->Run(kWaitMs, ended);
    m_pObserver->OnPoll();
    if (!IsRunning()) m_pFetches->StopAll(ended);
    NoteEndedFetches(ended, documentResults);
    return IsRunning();
}

void CUpdateRun::NoteEndedFetches(const std::vector<CTransferSet::CEnded>& ended,
                                  std::vector<int>& documentResults) {
    for (const CTransferSet::CEnded& end : ended) {
        if (end.nId < documentResults.size()) {
            documentResults[end.nId] = end.nResult;
        } else if (end.nId == kLicenceFetchId) {
            m_bLicenceEnded = true;
            m_nLicenceResult = end.nResult;
        }
    }
}

void CUpdateRun::NoteDocumentNotRead(const std::string& strUrl, const CTransferError& error) {
    CRunMessage message;
    message.eCode = ERunMessage::DocumentNotRead;
    message.strUrl = strUrl;
    message.cause.eCause = EItemCause::Transfer;
    message.cause.nHttpStatus = error.m_nHttpStatus;
    message.cause.nTransferCode = error.m_nCode;
    message.cause.strDetail = error.m_strDetail;
    m_result.failedDocuments.push_back({strUrl, message.cause});
    message.strText = "Download Error\n" + strUrl;
    message.strTitle = "Map Download";
    m_pObserver->OnMessage(message);
}

void CUpdateRun::ParseDocument(const std::string& strUrl, const std::string& document) {
    std::string error;
    if (!ParseUpdateInfoDocument(m_reader, document, error)) {
        m_result.failedDocuments.push_back({strUrl, {}});
        // The log drops a line longer than it takes: the document is shortened
        // so that the line, and with it the record of the failure, is kept.
        const std::string strShown =
            ShortenedForLog(document, kLogLineBudget - strUrl.size() - error.size() -
                                          std::strlen(kDocumentErrorFormat));
        LogW(CSTLogFile::GetInstance(), kDocumentErrorFormat, strUrl.c_str(), error.c_str(),
             strShown.c_str());
    }
}

std::vector<DLITEM> ElevationRecords(const CServiceSettings& settings,
                                     const std::string& strDestPath) {
    const std::string folder = strDestPath + "/data/dem/";
    // No document lists them: their class is the run's own.
    return {{folder + "w020n90.dem", settings.ElevationUrl("W020N90.DEM"), settings.m_strDemMd5,
             "W020N90.DEM", "", kElevationClass, kDemSize, false},
            {folder + "w020n90.hdr", settings.ElevationUrl("W020N90.HDR"), settings.m_strHdrMd5,
             "W020N90.HDR", "", kElevationClass, kHdrSize, false}};
}

void CUpdateRun::AppendElevationRecords() {
    for (DLITEM& item : ElevationRecords(m_request.settings, m_strDestPath)) {
        m_nTotalSize = SaturatingAddSize(m_nTotalSize, item.nSize);
        m_items.push_back(std::move(item));
    }
}

void CUpdateRun::StartLicence(const std::string& strAgreementField) {
    m_bLicenceStarted = true;
    m_strLicenceUrl = LicenceUrl(strAgreementField);
    // Held in memory until the run asks about it: nothing goes on the medium
    // before the user has been asked about its space. An error page is shown
    // as the text, as the service sends it.
    CTransferProgress bytes = TransferProgress(true);
    CTransferProgress quiet = TransferProgress(false);
    m_pFetches->Start(kLicenceFetchId,
                      std::make_unique<CTextTransfer>(
                          m_strLicenceUrl, m_request.transfer,
                          [this, bytes = std::move(bytes), quiet = std::move(quiet)](
                              std::int64_t nDone, std::int64_t nExpected) {
                              // Its bytes show once the run waits for it alone.
                              return (m_bLicenceShown ? bytes : quiet)(nDone, nExpected);
                          },
                          false, m_licenceFetch));
}

void CUpdateRun::KeepLicenceGoing() {
    if (!m_pFetches || !m_bLicenceStarted || m_bLicenceEnded) return;
    // A plan that reads a large medium takes a while: the licence's fetch
    // goes on meanwhile instead of meeting its stall bound.
    std::vector<CTransferSet::CEnded> ended;
    m_pFetches->Run(0, ended);
    std::vector<int> noDocuments;
    NoteEndedFetches(ended, noDocuments);
}

int CUpdateRun::FinishLicence() {
    m_bLicenceShown = true;
    std::vector<int> noDocuments;
    while (!m_bLicenceEnded) {
        if (!StepFetches(noDocuments)) break;
    }
    m_pFetches.reset();
    return m_bLicenceEnded ? m_nLicenceResult : CURLE_ABORTED_BY_CALLBACK;
}

bool CUpdateRun::WriteLicence(const std::string& strPath, int nResult, std::string& strShown) {
    // An earlier product's licence must never be shown for this one, whatever
    // became of this fetch.
    strShown.clear();
    const std::string& strText = m_licenceFetch.m_strText;
    const bool bTooLarge = static_cast<std::int64_t>(strText.size()) > kMaxLicenceBytes;
    // The text the medium holds already is left as it is: a run that finds
    // everything current writes nothing.
    if (nResult == CURLE_OK && !bTooLarge && m_root.HoldsExactly(strPath, strText)) {
        strShown = ShownLicence(strText);
        return true;
    }
    if (nResult != CURLE_OK || bTooLarge) {
        if (m_root.RemoveFile(strPath)) m_bWroteToMedium = true;
        if (bTooLarge) {
            Log(CSTLogFile::GetInstance(),
                "CKestrelUpdateDlg::OnStart: licence text too large %s\n", strPath.c_str());
        }
        return true;  // nothing came to show
    }
    // Written from here on: the run flushes the medium before it ends. The
    // text goes into a file beside the licence, reaches the medium and only
    // then takes the licence's name, so a pull at any moment leaves one
    // whole text or the other.
    m_bWroteToMedium = true;
    const std::string strTemp = strPath + kPartSuffix;
    const int nFd = m_root.OpenPartFile(strTemp);
    int nErrno = nFd < 0 ? errno : 0;
    bool bWritten = false;
    if (nFd >= 0) {
        errno = 0;
        bWritten = ::ftruncate(nFd, 0) == 0 &&
                   url_transfer::WriteAll(nFd, strText.data(), strText.size()) == strText.size() &&
                   ::fdatasync(nFd) == 0;
        // A write that took nothing without an error: the medium is full.
        if (!bWritten) nErrno = errno != 0 ? errno : ENOSPC;
    }
    if (nFd >= 0 && ::close(nFd) != 0 && bWritten) {
        bWritten = false;
        nErrno = errno;
    }
    if (bWritten && !m_root.RenameReplacing(strTemp, strPath)) {
        bWritten = false;
        nErrno = errno;
    }
    if (bWritten) {
        strShown = ShownLicence(strText);
        return true;
    }
    m_root.RemoveFile(strTemp);
    m_root.RemoveFile(strPath);
    CFileFetch failed;
    failed.m_error.m_nCode = CURLE_WRITE_ERROR;
    failed.m_error.m_nErrno = nErrno;
    NoteFetchResult(strPath, CURLE_WRITE_ERROR, failed);
    m_result.transferError = failed.m_error;
    return false;
}

bool CUpdateRun::PutLicence(int nResult, std::string& strShown) {
    const std::string path = m_strDestPath + kLicenceFile;
    // The licence is on the medium once written: the question may wait.
    HoldSleep();
    const bool bWritten = WriteLicence(path, nResult, strShown);
    ReleaseSleep();
    if (bWritten) return true;
    CRunMessage message = MessageAbout(ERunMessage::CannotWriteLicence, path);
    message.transfer = m_result.transferError;
    EndWithMessage(ERunEnd::CannotWriteLicence, message,
                   LocalizeText("Error: Cannot write to destination Path !"));
    return false;
}

bool CUpdateRun::AcceptLicence(const std::string& strAgreementField) {
    if (!m_bLicenceStarted) {
        m_pFetches = std::make_unique<CTransferSet>(1, m_pShare ? m_pShare->Handle() : nullptr);
        StartLicence(strAgreementField);
    }
    const int nResult = FinishLicence();
    if (nResult == CURLE_ABORTED_BY_CALLBACK && IsRunning() && !m_root.IsPresent()) {
        EndMediumRemoved();
        return false;
    }
    if (nResult == CURLE_ABORTED_BY_CALLBACK) {
        // Cancel during the licence's transfer ends the run here, rather than
        // asking about a text cut short.
        m_result.eEnd = ERunEnd::Cancelled;
        return false;
    }
    std::string strShown;
    if (!PutLicence(nResult, strShown)) return false;
    if (m_pQuestions->AcceptLicence(LocalizeText("Licence contract"), strShown)) {
        return true;
    }
    // A cancel (Ctrl-C, a signal, the window closed) that closed the
    // question is not the user's refusal of the licence.
    m_result.eEnd = IsRunning() ? ERunEnd::LicenceRefused : ERunEnd::Cancelled;
    return false;
}

bool CUpdateRun::PlanItems() {
    CRecordUse records;
    records.pFiles = &m_installedBefore;
    // A repair is for a damaged card: no record of what is on it is trusted.
    records.bTrust = !m_request.bRehash && !IsOffline();
    records.bCompareDevice = !m_medium.bNamesFileSystem;
    records.nGranularityNs = m_medium.nTimeGranularityNs;
    records.pLooks = &m_lookahead;
    CItemTimeReader times;
    m_plan.decisions.reserve(m_items.size());
    {
        // The plan looks at many files in few folders: each folder is opened
        // once, and given up before anything is written.
        const CDeviceRoot::CFolderCache folders(m_root);
        for (const DLITEM& item : m_items) {
            times.Take(item.strTimestamp);
            m_plan.decisions.push_back(
                DecideItem(item, m_request.bForceUpdate, times, m_root, records));
            if (m_plan.decisions.size() % kPlanItemsPerDrain == 0) {
                KeepLicenceGoing();
                m_pObserver->OnPoll();
                if (!IsRunning()) break;
            }
        }
        m_lookahead.Stop();
        if (!IsRunning()) {
            m_result.eEnd = ERunEnd::Cancelled;
            return false;
        }
        SettleSharedNames(m_items, m_root, m_plan);
    }
    CountDecisions(m_items, m_plan);
    m_store.CountHeld(m_items, m_plan);
    PlanSpace(m_items, m_strDestPath, m_plan);
    if (m_request.Installs() && m_plan.IsShortOfSpace() && !ConfirmSpace()) {
        m_result.eEnd = ERunEnd::NoSpace;
        return false;
    }
    return true;
}

bool CUpdateRun::ConfirmSpace() {
    std::string strText;
    if (m_plan.nSpaceFree >= 0 && m_plan.nSpaceNeeded > m_plan.nSpaceFree) {
        strText =
            FillPlaceholders(LocalizeText("Not enough free space on the medium for "
                                          "this update.\nNeeded: %1, free: %2.\n"),
                             {FormatSize(m_plan.nSpaceNeeded), FormatSize(m_plan.nSpaceFree)});
    }
    for (const std::string& strPath : m_plan.tooLarge) {
        strText +=
            ReplaceAll(LocalizeText("Too large for the medium's file system: %1\n"), "%1", strPath);
    }
    strText += LocalizeText("Go on anyway?");
    Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: space: needed %lld, free %lld\n",
        static_cast<long long>(m_plan.nSpaceNeeded), static_cast<long long>(m_plan.nSpaceFree));
    m_result.strMessage = strText;
    return m_pQuestions->GoOnWhenShort(m_plan, strText, LocalizeText("Map Download"));
}

bool CUpdateRun::ConfirmMeteredLink() {
    // What the store gives costs the connection nothing.
    const std::int64_t nBytes = m_plan.NetworkBytes();
    const std::int64_t nLimit = m_request.settings.m_nMeteredLimitBytes;
    if (nBytes <= 0 || nBytes <= nLimit) return true;
    const desktop::CMeteredState state = desktop::NetworkMeteredState();
    if (!state.bReached) {
        // No NetworkManager: nothing says the connection costs by the byte.
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: the network's metering is not known (%s)\n",
            state.error.Text().c_str());
        return true;
    }
    if (!state.IsMetered()) return true;
    Log(CSTLogFile::GetInstance(),
        "CKestrelUpdateDlg::OnStart: the connection is metered; the update fetches %lld bytes\n",
        static_cast<long long>(nBytes));
    if (m_pQuestions->GoOnWhenMetered(nBytes, nLimit)) return true;
    m_result.eEnd = ERunEnd::MeteredStopped;
    return false;
}

void CUpdateRun::HoldSleep() {
    if (!m_request.Installs() || m_pSleepInhibitor) return;
    m_pSleepInhibitor = std::make_unique<desktop::CSleepInhibitor>();
    if (!m_pSleepInhibitor->IsHeld()) {
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: the computer may sleep during the update (%s)\n",
            m_pSleepInhibitor->Error().Text().c_str());
    }
}

void CUpdateRun::ReleaseSleep() { m_pSleepInhibitor.reset(); }

void CUpdateRun::SweepLeftovers() {
    // Only after a run whose documents all arrived: a part of a record that a
    // missing document would have listed must stay for the next run.
    if (!m_result.failedDocuments.empty()) return;
    if (SweepOwnLeftovers(m_root, m_items, m_plan) > 0) m_bWroteToMedium = true;
}

void CUpdateRun::EndMediumRemoved() {
    Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: the medium of %s was removed\n",
        m_strDestPath.c_str());
    EndWithMessage(ERunEnd::MediumRemoved, MessageAbout(ERunMessage::MediumRemoved, m_strDestPath),
                   ReplaceAll(LocalizeText("The medium was removed during the update; the "
                                           "update stopped:\n%1"),
                              "%1", m_strDestPath));
}

bool CUpdateRun::LockDestination() {
    if (m_folderLock.TryLock(m_strDestPath) != CFolderLock::EResult::Busy) return true;
    Log(CSTLogFile::GetInstance(),
        "CKestrelUpdateDlg::OnStart: %s is being updated by another run\n", m_strDestPath.c_str());
    EndWithMessage(ERunEnd::FolderBusy, MessageAbout(ERunMessage::FolderBusy, m_strDestPath),
                   ReplaceAll(LocalizeText("Another update of this device folder is running:\n%1"),
                              "%1", m_strDestPath));
    return false;
}

void CUpdateRun::EndRun() {
    m_bRunning = false;
    m_result.bWroteToMedium = m_bWroteToMedium;
    ReleaseSleep();
    // A fetch still in flight stops before the folder is let go.
    m_pFetches.reset();
    m_lookahead.Stop();
    m_store.Close();
    m_db.Close();
    m_folderLock.Release();
    m_root.Close();
    curl_easy_cleanup(m_hCurl);
    m_hCurl = nullptr;
    m_pShare.reset();
    EnterPhase(ERunPhase::Idle);
    m_pObserver = nullptr;
    m_pQuestions = nullptr;
    m_pCancel = nullptr;
    m_bActive = false;
}
