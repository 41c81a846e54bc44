// The installation of a run's items: each item reached and every status it
// gets published, revocations and deletions, the up-to-date decision, the
// verified fetch, the chart reduction, the file times and the byte totals.
//
// A fetched file goes to "<target>.part" and replaces the target only once its
// digest has matched (and a chart has been reduced) and its bytes are durable
// on the medium (see install_batches.h), so neither a failed, corrupt or
// cancelled download nor a card pulled at any moment costs the user the copy
// already on the medium.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "chart/chart_reduction.h"
#include "net/transfer_set.h"
#include "support/device_root.h"
#include "support/file_utils.h"
#include "support/item_class.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "support/size_math.h"
#include "support/text_utils.h"
#include "update/install_batches.h"
#include "update/item_times.h"
#include "update/run_progress.h"
#include "update/run_store.h"
#include "update/update_plan.h"
#include "update/update_run.h"

namespace {

constexpr int kResultCancelled = 42;
// Rows that change nothing on the medium share one look at it: a run over
// thousands of current copies would otherwise spend more on looking than on
// the rest of its rows.
constexpr int kRowsPerMediumLook = 128;
constexpr const char* kSiblingTool = "OrnexUpdate.exe";

// Why a file transfer failed: the medium's refusal of a write, or the
// transfer's own end with its status and the library's words.
CItemCause TransferCause(int nResult, const CFileFetch& fetch) {
    CItemCause cause;
    cause.eCause = nResult == CURLE_WRITE_ERROR && fetch.m_error.m_nErrno != 0
                       ? EItemCause::MediumRefused
                       : EItemCause::Transfer;
    cause.nTransferCode = nResult;
    cause.nHttpStatus = fetch.m_nHttpStatus;
    cause.nErrno = fetch.m_error.m_nErrno;
    cause.strDetail = fetch.m_error.m_strDetail;
    return cause;
}

// "OrnexUpdate.exe" in the folder that holds the destination folder.
std::string SiblingToolPath(std::string strDest) {
    while (strDest.size() > 1 && strDest.back() == '/') strDest.pop_back();
    const std::size_t nSep = strDest.rfind('/');
    const std::string strParent = nSep == std::string::npos ? "" : strDest.substr(0, nSep + 1);
    return strParent + kSiblingTool;
}

// The errors of a revocation or deletion that mean the record asked for
// something it must not have: a folder, a link, a path outside the folder.
bool IsRefusal(int nErrno) {
    return nErrno == EISDIR || nErrno == EINVAL || nErrno == ELOOP || nErrno == EXDEV ||
           nErrno == ENOTDIR;
}

// A path that path-based code (the JPEG library's stdio) can open: the file
// in its folder, which is held open, as reached through the device folder.
class CHeldPath {
public:
    CHeldPath(const CDeviceRoot& root, const std::string& strPath) {
        std::string strLeaf;
        m_nFolder = root.OpenParent(strPath, false, strLeaf);
        if (m_nFolder >= 0)
            m_strPath = "/proc/self/fd/" + std::to_string(m_nFolder) + "/" + strLeaf;
    }
    ~CHeldPath() {
        if (m_nFolder >= 0) ::close(m_nFolder);
    }
    CHeldPath(const CHeldPath&) = delete;
    CHeldPath& operator=(const CHeldPath&) = delete;
    // Empty when the folder cannot be reached.
    const std::string& Path() const { return m_strPath; }

private:
    int m_nFolder = -1;
    std::string m_strPath;
};

}  // namespace

// Works through the run's records as the plan decided them, with up to the
// setting's number of transfers in flight: a record whose file is fetched
// goes on while the next records are reached. Rows are reached, and the
// result kept, in list order; a revocation or deletion waits until every
// transfer before it has ended, and so does a record that names the same
// file as one in flight. With one transfer at a time every record is dealt
// with before the next one is reached. It reads the records and the
// request, and writes only what it is handed: the outcomes, the bytes dealt
// with and whether the medium was written to.
class CItemInstaller {
public:
    enum class EEnd { AllDone, TransferCancelled, RunningCleared, MediumRemoved };

    struct CJob {
        const std::vector<DLITEM>& items;
        const CUpdatePlan& plan;
        const CRunRequest& request;
        // The device folder: everything done on the medium goes through it.
        const CDeviceRoot& root;
        // Told of every file fetch's result (partial file, result, fetch).
        std::function<void(const std::string&, int, const CFileFetch&)> noteFetch;
        std::function<bool()> isRunning;
        // A file just put in place and stamped, with the digest of the bytes
        // written (empty: to be read, as for a reduced chart).
        std::function<void(const DLITEM&, std::string, std::time_t)> onInstalled;
        CRunObserver& observer;
        // Makes the snapshots the observer is told of.
        CRunProgressMeter& progress;
        std::int64_t nTotalSize;
        // Out.
        std::vector<CItemOutcome>& outcomes;
        std::int64_t& nDoneSize;
        bool& bWroteToMedium;
        // Where the set finds the run's open connections, or null.
        CURLSH* hShare = nullptr;
        // Keeps every file that verified, and gives those it has.
        CRunStore* pStore = nullptr;
    };

    explicit CItemInstaller(CJob& job)
        : m_job(job),
          m_transfers(std::max(1, job.request.settings.m_nParallelTransfers), job.hShare),
          m_batches(job.root.FolderFd()),
          m_bCommitEach(job.request.settings.m_nParallelTransfers <= 1) {}

    EEnd Run();

private:
    // A record whose file is being fetched.
    struct CInFlight {
        DLITEM item;
        std::string strPart;
        std::time_t tFile = 0;
        CFileFetch fetch;
        // The transfer has reported its bytes on disk (a part resumed from an
        // earlier run is read when it begins).
        bool bReported = false;
        // Its first bytes have been told: a snapshot says so at once, so
        // that even a fast transfer is seen arriving.
        bool bBytesTold = false;
        // The store follows the file as it arrives; it is told again once
        // the transfer has reached nFollowAt bytes.
        bool bFollowed = false;
        std::int64_t nFollowAt = 0;
    };

    void AddRow(int nRow, const DLITEM& item);
    // Records the status as the item's outcome and publishes it.
    void SetStatus(int nRow, EItemStatus eStatus);
    // The same with why: the cause goes with the outcome, told first.
    void SetStatus(int nRow, EItemStatus eStatus, CItemCause cause);
    void SetStatus(int nRow, EItemStatus eStatus, EItemCause eCause) {
        CItemCause cause;
        cause.eCause = eCause;
        SetStatus(nRow, eStatus, std::move(cause));
    }
    // Revocations and deletions: true when the item was one (and is done).
    bool HandleRemoval(int nRow, const DLITEM& item, const CItemDecision& decision);
    // A refused record: an "Error" row and a log line that says why.
    void Refuse(int nRow, const DLITEM& item, const std::string& strWhy);
    // False (and the run to stop) once the medium has gone.
    bool IsMediumThere();
    // Whether dealing with the row may write to the medium: a fetch, a
    // removal, a partial file to clear, or a copy that an earlier removal
    // of this run may have taken away.
    bool MayWrite(const CItemDecision& decision) const;
    // The plan's decision, with its digest errors published.
    bool ShouldFetch(int nRow, const DLITEM& item, const CItemDecision& decision);
    void MarkUpToDate(int nRow, const CItemDecision& decision);
    // Puts the record's transfer in flight ("Loading..").
    void StartFetch(int nRow, const DLITEM& item, const std::string& strPart, std::time_t tFile);
    void StartTransfer(std::size_t nIndex, CInFlight& flight);
    // What a transfer reports while it runs: the file bar follows the
    // earliest record in flight; Stop once the run is cancelled or the
    // medium has gone.
    ETransferStep OnTransferProgress(std::size_t nIndex, std::int64_t nDone);
    // Tells the observer where the run stands: the records dealt with, the
    // transfers in flight and the files waiting for their flush.
    void Publish();
    // Lets the transfers run until one ends (or a while has passed) and
    // deals with those that ended. False when the installation has ended.
    bool Step();
    // Steps until pred() holds; false when the installation has ended.
    template <class TPred>
    bool StepUntil(TPred pred) {
        while (!pred()) {
            if (!Step()) return false;
        }
        return true;
    }
    // Every transfer in flight stops; their records end as cancelled (or in
    // error when the medium has gone).
    void StopAll();
    void OnTransferEnded(std::size_t nIndex, int nResult);
    // A complete download: verified, reduced, stamped and handed to the
    // batches. False when it failed (its status says how).
    // nFollowed: the row the store followed the file under, or -1.
    bool InstallDownload(int nRow, const DLITEM& item, const std::string& strPart,
                         const CFileFetch& fetch, std::time_t tFile, int nFollowed);
    // Keeps the verified partial file in the store, as it arrived (nFollowed:
    // the row the store followed it under, or -1).
    void KeepInStore(const DLITEM& item, const std::string& strPart, int nFollowed);
    // Lets the store copy what a large file being fetched holds so far.
    void FollowInStore(std::size_t nIndex, CInFlight& flight, std::int64_t nDone);
    // The record's file copied from the store into its partial file and
    // installed as a download would be. False when it must be fetched: not
    // in the store, or the entry was damaged.
    bool TakeFromStore(int nRow, const DLITEM& item, const std::string& strPart, std::time_t tFile);
    // A file whose digest matched: reduced, stamped and handed to the
    // batches. False when it failed (its status says how).
    bool InstallVerified(int nRow, const DLITEM& item, const std::string& strPart,
                         std::string strDigest, std::time_t tFile);
    // Renames the files of batches whose flush has ended (bAll: flushes and
    // renames every verified file, waiting for it) and deals with their
    // records.
    void CommitFlushed(bool bAll);
    void Commit(std::vector<CVerifiedFile>& files, int nFlushErrno);
    // Every verified file, flushed and in place; on a medium that has gone,
    // left as partial files.
    void CommitAll();
    // After a record has been dealt with: the totals, a look at the cancel
    // flag. False when the installation has ended.
    bool AfterItem(const DLITEM& item);
    // The same once the records dealt with are accounted for.
    bool AfterRecords();
    // True when a transfer in flight writes the file (or the partial file)
    // that the record names.
    bool SharesFileInFlight(const DLITEM& item, const CItemDecision& decision) const;
    bool IsReductionDue(const DLITEM& item) const;
    // The chart reduction of the partial file, reached through the folder.
    EChartReduction ReduceHeld(const std::string& strPart);
    const CDeviceRoot& Root() const { return m_job.root; }
    void AccountFor(const DLITEM& item) {
        m_job.nDoneSize = SaturatingAddSize(m_job.nDoneSize, item.nSize);
    }
    bool HasEnded() const { return m_eEnd.has_value(); }
    void End(EEnd eEnd) {
        if (!m_eEnd) m_eEnd = eEnd;
    }

    CJob& m_job;
    CTransferSet m_transfers;
    CInstallBatches m_batches;
    // One transfer at a time: every file goes into place on its own.
    bool m_bCommitEach = false;
    // Bytes that arrived for transfers that have ended (or started again
    // from byte 0).
    std::int64_t m_nArrivedEnded = 0;
    // By row: the earliest record in flight comes first.
    std::map<std::size_t, CInFlight> m_inFlight;
    std::optional<EEnd> m_eEnd;
    bool m_bReduceCharts = false;
    bool m_bRemovedAny = false;
    bool m_bMediumGone = false;
    // Rows dealt with since the medium was last looked at.
    int m_nRowsUnlooked = 0;
    std::chrono::steady_clock::time_point m_tNextMediumLook;
};

CItemInstaller::EEnd CItemInstaller::Run() {
    m_bReduceCharts = !platform::PathExists(SiblingToolPath(m_job.request.strDestPath));
    const std::size_t nCount = std::min(m_job.items.size(), m_job.plan.decisions.size());
    m_job.outcomes.reserve(m_job.outcomes.size() + nCount);
    for (std::size_t i = 0; i < nCount && !HasEnded(); ++i) {
        const DLITEM& item = m_job.items[i];
        const CItemDecision& decision = m_job.plan.decisions[i];
        const int nRow = static_cast<int>(i);
        const bool bRemoval =
            decision.eAction == EItemAction::Revoke || decision.eAction == EItemAction::Delete;
        // A removal comes after the files before it are in place, in list
        // order; a record never writes a file that a transfer in flight, or a
        // file waiting for its flush, writes.
        if (!StepUntil([&] {
                return bRemoval ? m_inFlight.empty() : !SharesFileInFlight(item, decision);
            })) {
            break;
        }
        if (bRemoval || m_batches.Holds(item.strPath, decision.strPartPath)) CommitAll();
        if (HasEnded()) break;
        // A medium pulled out stops the run: no row writes to it. Rows that
        // write nothing are looked at in batches, and once more after the
        // last row.
        if (MayWrite(decision) || ++m_nRowsUnlooked >= kRowsPerMediumLook) {
            m_nRowsUnlooked = 0;
            if (!IsMediumThere()) {
                StopAll();
                End(EEnd::MediumRemoved);
                break;
            }
        }
        AddRow(nRow, item);
        if (HandleRemoval(nRow, item, decision)) continue;

        if (decision.eAction == EItemAction::Refuse) {
            Refuse(nRow, item, decision.strRefusal);
        } else if (ShouldFetch(nRow, item, decision)) {
            if (decision.eAction == EItemAction::Fetch) m_job.progress.TransferStarted(item.nSize);
            // A copy found current by the plan and gone since has no time of
            // its own yet: the present moment stands in.
            const std::time_t tFile =
                decision.tFile != 0 ? decision.tFile : MakeFileTime(std::time(nullptr));
            if (TakeFromStore(nRow, item, decision.strPartPath, tFile)) continue;
            if (m_job.request.eMode == CRunRequest::EMode::Offline) {
                // A repair fetches nothing: the copy on the card stays as it is.
                SetStatus(nRow, EItemStatus::Error, EItemCause::NotInStore);
                AfterItem(item);
                continue;
            }
            StartFetch(nRow, item, decision.strPartPath, tFile);
            // The record is dealt with when its transfer ends; the next one
            // is reached once a transfer may start.
            StepUntil([this] { return !m_transfers.IsFull(); });
            continue;
        } else {
            MarkUpToDate(nRow, decision);
        }
        AfterItem(item);
    }
    if (!HasEnded()) StepUntil([this] { return m_inFlight.empty(); });
    // Whatever the end (a cancel too), what was verified goes into place once
    // it is durable.
    CommitAll();
    // Nothing is recorded as done, and nothing swept, on a medium that went
    // during the rows since the last look.
    if (!HasEnded() && !IsMediumThere()) End(EEnd::MediumRemoved);
    return m_eEnd.value_or(EEnd::AllDone);
}

bool CItemInstaller::AfterItem(const DLITEM& item) {
    if (m_bMediumGone) {
        StopAll();
        End(EEnd::MediumRemoved);
        return false;
    }
    AccountFor(item);
    return AfterRecords();
}

bool CItemInstaller::AfterRecords() {
    Publish();
    m_job.observer.OnPoll();
    if (m_job.isRunning()) return true;
    // Cancel stops every transfer still in flight at once.
    const bool bTransfersStopped = !m_inFlight.empty();
    StopAll();
    End(bTransfersStopped ? EEnd::TransferCancelled : EEnd::RunningCleared);
    return false;
}

void CItemInstaller::AddRow(int nRow, const DLITEM& item) {
    CItemOutcome outcome;
    outcome.strName = item.strName;
    outcome.strPath = item.strPath;
    m_job.outcomes.push_back(std::move(outcome));
    m_job.observer.OnItemAdded(nRow, item);
}

void CItemInstaller::SetStatus(int nRow, EItemStatus eStatus) {
    CItemOutcome& outcome = m_job.outcomes[static_cast<std::size_t>(nRow)];
    const EItemStatus eBefore = outcome.eStatus;
    outcome.eStatus = eStatus;
    m_job.progress.OutcomeChanged(eBefore, outcome);
    m_job.observer.OnItem(nRow, eStatus);
}

void CItemInstaller::SetStatus(int nRow, EItemStatus eStatus, CItemCause cause) {
    m_job.observer.OnItemCause(nRow, cause);
    m_job.outcomes[static_cast<std::size_t>(nRow)].cause = std::move(cause);
    SetStatus(nRow, eStatus);
}

bool CItemInstaller::HandleRemoval(int nRow, const DLITEM& item, const CItemDecision& decision) {
    // Exact case on purpose: "x.Revoked" is an ordinary file of that name.
    // Revocations and deletions show no status; their outcome says which. A
    // file already gone, or a revoked name already taken, leaves nothing to
    // do; a record that names a folder, a link or a path outside the device
    // folder is refused. Only a rename or delete that happened changes the
    // medium: a record an earlier run carried out leaves nothing to flush.
    const std::string strNamed = RemovedFilePath(item.strPath);
    bool bDone = true;
    bool bChanged = false;
    if (decision.eAction == EItemAction::Revoke) {
        bChanged = Root().RenameNoReplace(strNamed, item.strPath);
    } else if (decision.eAction == EItemAction::Delete) {
        bChanged = Root().RemoveFile(strNamed);
    } else {
        return false;
    }
    bDone = bChanged || !IsRefusal(errno);
    const int nErrno = errno;
    m_job.outcomes[static_cast<std::size_t>(nRow)].bRemovedNow = bChanged;
    SetStatus(nRow, decision.eAction == EItemAction::Revoke ? EItemStatus::Revoked
                                                            : EItemStatus::Deleted);
    errno = nErrno;
    if (!bDone) Refuse(nRow, item, std::strerror(errno) + (": " + strNamed));
    m_bRemovedAny = true;
    if (bChanged) m_job.bWroteToMedium = true;
    AccountFor(item);
    Publish();
    return true;
}

void CItemInstaller::Refuse(int nRow, const DLITEM& item, const std::string& strWhy) {
    LogW(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: Refused %s (%s): %s",
         item.strPath.c_str(), item.strName.c_str(), strWhy.c_str());
    CItemCause cause;
    cause.eCause = EItemCause::Refused;
    cause.strDetail = strWhy;
    SetStatus(nRow, EItemStatus::Error, std::move(cause));
}

bool CItemInstaller::IsMediumThere() {
    if (!m_bMediumGone && !Root().IsPresent()) m_bMediumGone = true;
    return !m_bMediumGone;
}

bool CItemInstaller::MayWrite(const CItemDecision& decision) const {
    switch (decision.eAction) {
        case EItemAction::UpToDate:
            return decision.nPartBytes >= 0 || m_bRemovedAny;
        case EItemAction::Refuse:
            return false;
        case EItemAction::Fetch:
        case EItemAction::Revoke:
        case EItemAction::Delete:
            break;
    }
    return true;
}

bool CItemInstaller::ShouldFetch(int nRow, const DLITEM& item, const CItemDecision& decision) {
    if (decision.bLocalMd5Error) SetStatus(nRow, EItemStatus::LocalMd5Error);
    if (decision.bRemoteMd5Error) SetStatus(nRow, EItemStatus::RemoteMd5Error);
    if (decision.eAction == EItemAction::Fetch) return true;
    // An earlier revocation or deletion of this run may have taken the copy
    // away since the plan was made.
    struct stat copy {};
    return m_bRemovedAny && !Root().Stat(item.strPath, copy);
}

void CItemInstaller::MarkUpToDate(int nRow, const CItemDecision& decision) {
    // A partial file beside a copy that is current is of no further use.
    if (decision.nPartBytes >= 0 && Root().RemoveFile(decision.strPartPath)) {
        m_job.bWroteToMedium = true;
    }
    SetStatus(nRow, EItemStatus::UpToDate);
}

bool CItemInstaller::SharesFileInFlight(const DLITEM& item, const CItemDecision& decision) const {
    for (const auto& [nIndex, flight] : m_inFlight) {
        if (flight.item.strPath == item.strPath || flight.strPart == decision.strPartPath) {
            return true;
        }
    }
    return false;
}

void CItemInstaller::StartFetch(int nRow, const DLITEM& item, const std::string& strPart,
                                std::time_t tFile) {
    // A damaged entry of the store has shown the row loading already.
    if (m_job.outcomes[static_cast<std::size_t>(nRow)].eStatus != EItemStatus::Loading) {
        SetStatus(nRow, EItemStatus::Loading);
    }
    m_job.bWroteToMedium = true;
    CInFlight& flight = m_inFlight[static_cast<std::size_t>(nRow)];
    flight.item = item;
    flight.strPart = strPart;
    flight.tFile = tFile;
    StartTransfer(static_cast<std::size_t>(nRow), flight);
    // The file bar names the new record at once, however fast it goes.
    Publish();
}

void CItemInstaller::StartTransfer(std::size_t nIndex, CInFlight& flight) {
    flight.fetch.m_pRoot = &Root();
    m_transfers.Start(nIndex, std::make_unique<CFileTransfer>(
                                  flight.item.strURL, flight.strPart,
                                  NonNegativeSize(flight.item.nSize), m_job.request.transfer,
                                  [this, nIndex](std::int64_t nDone, std::int64_t) {
                                      return OnTransferProgress(nIndex, nDone);
                                  },
                                  flight.fetch));
}

ETransferStep CItemInstaller::OnTransferProgress(std::size_t nIndex, std::int64_t nDone) {
    const auto it = m_inFlight.find(nIndex);
    if (it != m_inFlight.end() && nDone >= 0) it->second.bReported = true;
    if (it != m_inFlight.end() && nDone >= it->second.nFollowAt && nDone > 0) {
        FollowInStore(nIndex, it->second, nDone);
    }
    const bool bFirstBytes = it != m_inFlight.end() && nDone > 0 && !it->second.bBytesTold;
    if (bFirstBytes) it->second.bBytesTold = true;
    if (nDone >= 0 && (bFirstBytes || m_job.progress.IsDue())) Publish();
    // The earliest record in flight polls for all; the others only look at
    // the flags.
    if (nDone < 0 || (!m_inFlight.empty() && m_inFlight.begin()->first == nIndex)) {
        m_job.observer.OnPoll();
    }
    if (!m_job.isRunning() || m_bMediumGone) return ETransferStep::Stop;
    // A transfer stalled on a medium that was pulled out would go on until
    // its attempts are spent; one look at the folder a second finds it gone.
    const auto tNow = std::chrono::steady_clock::now();
    if (tNow >= m_tNextMediumLook) {
        m_tNextMediumLook = tNow + std::chrono::seconds(1);
        if (!IsMediumThere()) return ETransferStep::Stop;
    }
    return ETransferStep::Continue;
}

void CItemInstaller::FollowInStore(std::size_t nIndex, CInFlight& flight, std::int64_t nDone) {
    // Told every few megabytes: each time the store copies what came since.
    constexpr std::int64_t kFollowStep = std::int64_t{8} << 20;
    flight.nFollowAt = std::numeric_limits<std::int64_t>::max();
    if (m_job.pStore == nullptr) return;
    const bool bFollowed = m_job.pStore->Follow(static_cast<int>(nIndex), flight.item, [&] {
        return Root().OpenForReading(flight.strPart);
    });
    if (!bFollowed) return;
    flight.bFollowed = true;
    flight.nFollowAt = SaturatingAddSize(nDone, kFollowStep);
}

void CItemInstaller::Publish() {
    std::vector<CRecordProgress> records;
    records.reserve(m_inFlight.size());
    std::int64_t nArrived = m_nArrivedEnded;
    for (const auto& [nIndex, flight] : m_inFlight) {
        const CFileTransfer* pTransfer = m_transfers.Find(nIndex);
        if (pTransfer == nullptr) continue;
        CRecordProgress record;
        record.nIndex = static_cast<int>(nIndex);
        record.strName = flight.item.strName;
        record.nBytes = pTransfer->BytesDone();
        record.nSize = pTransfer->BytesExpected();
        record.bBegun = flight.bReported;
        records.push_back(std::move(record));
        nArrived = SaturatingAddSize(nArrived, pTransfer->BytesArrived());
    }
    // A verified file waiting for its flush still counts: its bytes are
    // there, and the total must not drop until it is dealt with.
    m_batches.ForEachWaiting([&records](const CVerifiedFile& file) {
        CRecordProgress record;
        record.nIndex = file.nRow;
        record.strName = file.item.strName;
        record.nBytes = record.nSize = NonNegativeSize(file.item.nSize);
        record.bWaiting = true;
        records.push_back(std::move(record));
    });
    std::sort(
        records.begin(), records.end(),
        [](const CRecordProgress& a, const CRecordProgress& b) { return a.nIndex < b.nIndex; });
    m_job.observer.OnProgress(m_job.progress.Take(m_job.nDoneSize, nArrived, std::move(records)));
}

bool CItemInstaller::Step() {
    if (HasEnded()) return false;
    // Short waits: Cancel and a pulled medium are looked at between them
    // even while every transfer is stalled.
    constexpr int kWaitMs = 100;
    std::vector<CTransferSet::CEnded> ended;
    m_transfers.Run(kWaitMs, ended);
    // Every transfer that ended is dealt with, also after one of them ended
    // the installation: a file that arrived whole is still installed.
    for (const CTransferSet::CEnded& end : ended) OnTransferEnded(end.nId, end.nResult);
    if (HasEnded()) return false;
    CommitFlushed(false);
    if (HasEnded()) return false;
    if (!ended.empty() || m_job.progress.IsDue()) Publish();
    if (!m_job.isRunning() || m_bMediumGone) {
        const bool bTransfersStopped = !m_inFlight.empty();
        StopAll();
        End(m_bMediumGone       ? EEnd::MediumRemoved
            : bTransfersStopped ? EEnd::TransferCancelled
                                : EEnd::RunningCleared);
        return false;
    }
    return true;
}

void CItemInstaller::StopAll() {
    std::vector<CTransferSet::CEnded> ended;
    m_transfers.StopAll(ended);
    for (const CTransferSet::CEnded& end : ended) OnTransferEnded(end.nId, end.nResult);
}

void CItemInstaller::OnTransferEnded(std::size_t nIndex, int nResult) {
    auto it = m_inFlight.find(nIndex);
    if (it == m_inFlight.end()) return;
    CInFlight& flight = it->second;
    const int nRow = static_cast<int>(nIndex);
    m_job.noteFetch(flight.strPart, nResult, flight.fetch);
    CItemOutcome& outcome = m_job.outcomes[nIndex];
    outcome.nBytesWritten = SaturatingAddSize(outcome.nBytesWritten, flight.fetch.m_nWrittenBytes);
    m_nArrivedEnded = SaturatingAddSize(m_nArrivedEnded, flight.fetch.m_nWrittenBytes);
    if (nResult == 0 && flight.fetch.m_nResumedFrom > 0 &&
        !DigestsMatch(flight.fetch.m_strMd5, flight.item.strHash) && !HasEnded()) {
        // The part left by an earlier run belonged to another version of the
        // file: fetch it whole once more before calling it a digest error.
        SetStatus(nRow, EItemStatus::Checksum);
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: resumed %s does not match, fetching it from byte 0\n",
            flight.strPart.c_str());
        SetStatus(nRow, EItemStatus::Loading);
        // What the store followed was the other version's start.
        if (flight.bFollowed) m_job.pStore->Unfollow(nRow);
        flight.bFollowed = false;
        flight.nFollowAt = 0;
        flight.fetch = CFileFetch();
        flight.fetch.m_bFromZero = true;
        StartTransfer(nIndex, flight);
        return;
    }
    const CInFlight done = std::move(flight);
    m_inFlight.erase(it);
    // Only a whole file never emptied on its way is kept as followed.
    const bool bFollowed = done.bFollowed && nResult == 0 && !done.fetch.m_bEmptied;
    if (done.bFollowed && !bFollowed) m_job.pStore->Unfollow(nRow);
    bool bQueued = false;
    if (nResult != 0) {
        // The partial file stays for a later run to resume; the older copy
        // stays in use meanwhile.
        IsMediumThere();
        SetStatus(nRow, EItemStatus::Error, TransferCause(nResult, done.fetch));
    } else {
        bQueued = InstallDownload(nRow, done.item, done.strPart, done.fetch, done.tFile,
                                  bFollowed ? nRow : -1);
    }
    if (nResult == kResultCancelled && !m_bMediumGone) {
        AccountFor(done.item);
        SetStatus(nRow, EItemStatus::Canceled, EItemCause::Cancelled);
        // The others stop with it: a cancelled transfer means a cancelled run.
        End(EEnd::TransferCancelled);
        StopAll();
        return;
    }
    // A verified file is dealt with once it is in place. With one transfer
    // at a time each is put in place before the next record is reached.
    if (bQueued) {
        if (m_bCommitEach && !HasEnded()) CommitAll();
        return;
    }
    if (HasEnded()) {
        // Stopped with the rest: the record is not looked at again.
        if (!m_bMediumGone) AccountFor(done.item);
        return;
    }
    AfterItem(done.item);
}

bool CItemInstaller::InstallDownload(int nRow, const DLITEM& item, const std::string& strPart,
                                     const CFileFetch& fetch, std::time_t tFile, int nFollowed) {
    SetStatus(nRow, EItemStatus::Checksum);
    std::string strDigest = fetch.m_strMd5;
    // The transfer digests the bytes as they arrive; only a transfer that
    // could not (none written by it) leaves the file to be read again.
    if (strDigest.empty()) {
        const int nFd = Root().OpenForReading(strPart);
        if (nFd >= 0) {
            strDigest = FileMd5HexOfFd(nFd);
            ::close(nFd);
        }
    }
    if (!DigestsMatch(strDigest, item.strHash)) {
        if (nFollowed >= 0) m_job.pStore->Unfollow(nFollowed);
        Root().RemoveFile(strPart);
        // An error page is the usual reason: its status goes with the cause.
        CItemCause cause;
        cause.eCause = EItemCause::DigestMismatch;
        cause.nHttpStatus = fetch.m_nHttpStatus;
        cause.strDetail = strDigest;
        SetStatus(nRow, EItemStatus::Md5Error, std::move(cause));
        LogW(CSTLogFile::GetInstance(),
             "CKestrelUpdateDlg::OnStart: MD5 Error loading %s Local %s, Remote %s",
             item.strPath.c_str(), strDigest.c_str(), item.strHash.c_str());
        return false;
    }
    // Another card gets the bytes the service sent, reduced for its own.
    KeepInStore(item, strPart, nFollowed);
    return InstallVerified(nRow, item, strPart, std::move(strDigest), tFile);
}

bool CItemInstaller::InstallVerified(int nRow, const DLITEM& item, const std::string& strPart,
                                     std::string strDigest, std::time_t tFile) {
    const EChartReduction eReduction =
        IsReductionDue(item) ? ReduceHeld(strPart) : EChartReduction::Unchanged;
    if (eReduction == EChartReduction::Failed) {
        // An oversized chart would overrun the device's memory: the older
        // copy stays rather than the unreduced one going in.
        Root().RemoveFile(strPart);
        LogW(CSTLogFile::GetInstance(),
             "CKestrelUpdateDlg::OnStart: Cannot reduce %s, not installed", item.strPath.c_str());
        SetStatus(nRow, EItemStatus::Error, EItemCause::CannotReduce);
        return false;
    }
    // Stamped before the flush, so that the time is on the medium with the
    // bytes; the rename keeps it. Only the new file is stamped: stamping an
    // older copy left in place would make a stale chart look current.
    Root().SetFileTimes(strPart, tFile);
    m_batches.Add({nRow, item, strPart,
                   eReduction == EChartReduction::Reduced ? std::string() : std::move(strDigest),
                   tFile});
    m_batches.FlushWhenDue();
    return true;
}

void CItemInstaller::KeepInStore(const DLITEM& item, const std::string& strPart, int nFollowed) {
    if (m_job.pStore == nullptr || !m_job.pStore->IsOn()) return;
    // Opened now: the store copies the bytes that verified, whatever later
    // becomes of the name (a chart reduced in its place, the rename).
    m_job.pStore->Keep(CStoreFd(Root().OpenForReading(strPart)), item, nFollowed);
}

bool CItemInstaller::TakeFromStore(int nRow, const DLITEM& item, const std::string& strPart,
                                   std::time_t tFile) {
    if (m_job.pStore == nullptr || !m_job.pStore->IsOn()) return false;
    const CRunStore::ETake eTake = m_job.pStore->Take(item, [&] {
        // Only a hit touches the medium: the partial file starts afresh.
        SetStatus(nRow, EItemStatus::Loading);
        m_job.bWroteToMedium = true;
        const int nFd = Root().OpenPartFile(strPart);
        // Only a file with bytes is emptied: ext4 takes a truncation to 0
        // for a file being replaced and writes it back when it is closed,
        // one file at a time.
        struct stat info {};
        if (nFd >= 0 &&
            (::fstat(nFd, &info) != 0 || (info.st_size != 0 && ::ftruncate(nFd, 0) != 0))) {
            const int nErrno = errno;
            ::close(nFd);
            errno = nErrno;
            return -1;
        }
        return nFd;
    });
    switch (eTake) {
        case CRunStore::ETake::None:
            return false;
        case CRunStore::ETake::Damaged:
            // What was copied of it is no part of the file to resume.
            Root().RemoveFile(strPart);
            return false;
        case CRunStore::ETake::WriteFailed: {
            CFileFetch failed;
            failed.m_error.m_nCode = CURLE_WRITE_ERROR;
            failed.m_error.m_nErrno = errno;
            m_job.noteFetch(strPart, CURLE_WRITE_ERROR, failed);
            SetStatus(nRow, EItemStatus::Error, TransferCause(CURLE_WRITE_ERROR, failed));
            AfterItem(item);
            return true;
        }
        case CRunStore::ETake::Copied:
            break;
    }
    Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: %s from the store\n",
        item.strPath.c_str());
    CItemOutcome& outcome = m_job.outcomes[static_cast<std::size_t>(nRow)];
    outcome.bFromStore = true;
    outcome.nBytesFromStore = NonNegativeSize(item.nSize);
    // Checked on its way out of the store: its digest is the listed one.
    SetStatus(nRow, EItemStatus::Checksum);
    if (!InstallVerified(nRow, item, strPart, item.strHash, tFile)) {
        AfterItem(item);
    } else if (m_bCommitEach) {
        if (!HasEnded()) CommitAll();
    } else {
        // No transfer steps the run on between copies from the store: the
        // flushes that ended are dealt with, and Cancel looked at, here.
        CommitFlushed(false);
        if (!HasEnded()) AfterRecords();
    }
    return true;
}

void CItemInstaller::CommitFlushed(bool bAll) {
    std::vector<CVerifiedFile> files;
    int nFlushErrno = 0;
    for (;;) {
        m_batches.FlushWhenDue(bAll);
        if (!m_batches.TakeFlushed(files, nFlushErrno, bAll)) return;
        Commit(files, nFlushErrno);
        if (!bAll) m_batches.FlushWhenDue();
    }
}

void CItemInstaller::CommitAll() {
    if (m_batches.IsEmpty()) return;
    if (m_bMediumGone) {
        // Nothing can be made durable on a medium that has gone: the files
        // stay partial, for a later run to verify and install.
        for (const CVerifiedFile& file : m_batches.TakeAll())
            SetStatus(file.nRow, EItemStatus::Error, EItemCause::MediumRemoved);
        return;
    }
    CommitFlushed(true);
}

void CItemInstaller::Commit(std::vector<CVerifiedFile>& files, int nFlushErrno) {
    // A medium that has gone (a lazy unmount keeps taking writes) must not
    // have a file reported as installed on it, nor one whose flush failed.
    if (nFlushErrno != 0) {
        Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: cannot flush %s: %s\n",
            Root().Path().c_str(), std::strerror(nFlushErrno));
    }
    const bool bInPlace = nFlushErrno == 0 && IsMediumThere();
    for (const CVerifiedFile& file : files) {
        if (!bInPlace) {
            CItemCause cause;
            cause.eCause = nFlushErrno != 0 ? EItemCause::MediumRefused : EItemCause::MediumRemoved;
            cause.nErrno = nFlushErrno;
            SetStatus(file.nRow, EItemStatus::Error, std::move(cause));
            continue;
        }
        // The rename replaces whatever stands at the target (a pipe, a link)
        // and never follows it; a folder there stays and the item fails.
        if (!Root().RenameReplacing(file.strPart, file.item.strPath)) {
            CItemCause cause;
            cause.eCause = EItemCause::MediumRefused;
            cause.nErrno = errno;
            LogW(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: Cannot replace %s",
                 file.item.strPath.c_str());
            SetStatus(file.nRow, EItemStatus::Error, std::move(cause));
        } else {
            SetStatus(file.nRow, EItemStatus::Ok);
            m_job.onInstalled(file.item, file.strWrittenMd5, file.tFile);
        }
        if (!m_bMediumGone) AccountFor(file.item);
    }
    files.clear();
    if (HasEnded()) {
        Publish();
    } else {
        AfterRecords();
    }
}

EChartReduction CItemInstaller::ReduceHeld(const std::string& strPart) {
    const CHeldPath held(Root(), strPart);
    if (held.Path().empty()) return EChartReduction::Failed;
    return ReduceChartImage(held.Path(), m_job.request.dMinScale);
}

bool CItemInstaller::IsReductionDue(const DLITEM& item) const {
    return m_bReduceCharts && IsChartClass(item.strClass) && !EndsWithNoCase(item.strPath, "pdf");
}

CUpdateRun::EInstallEnd CUpdateRun::InstallItems() {
    CItemInstaller::CJob job{
        m_items,
        m_plan,
        m_request,
        m_root,
        [this](const std::string& strPath, int nResult, const CFileFetch& fetch) {
            NoteFetchResult(strPath, nResult, fetch);
        },
        [this] { return IsRunning(); },
        [this](const DLITEM& item, std::string strWritten, std::time_t tFile) {
            NoteInstalled(item, std::move(strWritten), tFile);
        },
        *m_pObserver,
        m_progress,
        m_nTotalSize,
        m_result.items,
        m_nDoneSize,
        m_bWroteToMedium,
        m_pShare ? m_pShare->Handle() : nullptr,
        &m_store};
    switch (CItemInstaller(job).Run()) {
        case CItemInstaller::EEnd::TransferCancelled:
            return EInstallEnd::TransferCancelled;
        case CItemInstaller::EEnd::RunningCleared:
            return EInstallEnd::RunningCleared;
        case CItemInstaller::EEnd::MediumRemoved:
            return EInstallEnd::MediumRemoved;
        case CItemInstaller::EEnd::AllDone:
            break;
    }
    return EInstallEnd::AllDone;
}
