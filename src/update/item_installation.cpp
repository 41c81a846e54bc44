// The installation of a run's items: each item reached and every status it
// gets published, revocations and deletions, the up-to-date decision, the
// verified fetch, the chart reduction, the file times and the byte totals.
//
// A fetched file goes to "<target>.part" and replaces the target only once its
// digest has matched (and a chart has been reduced), so a failed, corrupt or
// cancelled download never costs the user the copy already on the medium.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "chart/chart_reduction.h"
#include "support/device_root.h"
#include "support/file_utils.h"
#include "support/item_class.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "support/size_math.h"
#include "support/text_utils.h"
#include "update/item_times.h"
#include "update/update_plan.h"
#include "update/update_run.h"

namespace {

constexpr int kResultCancelled = 42;
constexpr const char* kSiblingTool = "OrnexUpdate.exe";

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

// Works through the run's records as the plan decided them. It reads the
// records and the request, and writes only what it is handed: the outcomes,
// the bytes dealt with and whether the medium was written to.
class CItemInstaller {
public:
    enum class EEnd { AllDone, TransferCancelled, RunningCleared, MediumRemoved };

    struct CJob {
        const std::vector<DLITEM>& items;
        const CUpdatePlan& plan;
        const CRunRequest& request;
        // The device folder: everything done on the medium goes through it.
        const CDeviceRoot& root;
        // A file fetch of the run (url, partial file, declared size, fetch).
        std::function<int(const std::string&, const std::string&, std::int64_t, CFileFetch&)>
            fetchFile;
        std::function<bool()> isRunning;
        CRunObserver& observer;
        std::int64_t nTotalSize;
        // Out.
        std::vector<CItemOutcome>& outcomes;
        std::int64_t& nDoneSize;
        bool& bWroteToMedium;
    };

    explicit CItemInstaller(CJob& job) : m_job(job) {}

    EEnd Run();

private:
    void AddRow(int nRow, const DLITEM& item);
    // Records the status as the item's outcome and publishes it.
    void SetStatus(int nRow, EItemStatus eStatus);
    // Revocations and deletions: true when the item was one (and is done).
    bool HandleRemoval(int nRow, const DLITEM& item, const CItemDecision& decision);
    // A refused record: an "Error" row and a log line that says why.
    void Refuse(int nRow, const DLITEM& item, const std::string& strWhy);
    // False (and the run to stop) once the medium has gone.
    bool IsMediumThere();
    // The plan's decision, with its digest errors published.
    bool ShouldFetch(int nRow, const DLITEM& item, const CItemDecision& decision);
    void MarkUpToDate(int nRow, const CItemDecision& decision);
    void Fetch(int nRow, const DLITEM& item, const std::string& strPart, std::time_t tFile);
    int FetchOnce(const DLITEM& item, const std::string& strPart, CFileFetch& fetch) {
        fetch.m_pRoot = &Root();
        return m_job.fetchFile(item.strURL, strPart, NonNegativeSize(item.nSize), fetch);
    }
    // A complete download: verified, reduced and moved into place.
    void InstallDownload(int nRow, const DLITEM& item, const std::string& strPart,
                         std::string strDigest, std::time_t tFile);
    bool IsReductionDue(const DLITEM& item) const;
    // The chart reduction of the partial file, reached through the folder.
    EChartReduction ReduceHeld(const std::string& strPart);
    const CDeviceRoot& Root() const { return m_job.root; }
    void AccountFor(const DLITEM& item) {
        m_job.nDoneSize = SaturatingAddSize(m_job.nDoneSize, item.nSize);
    }
    void PublishTotals() { m_job.observer.OnTotals(m_job.nDoneSize, m_job.nTotalSize); }

    CJob& m_job;
    bool m_bReduceCharts = false;
    int m_nLastResult = 0;
    bool m_bRemovedAny = false;
    bool m_bMediumGone = false;
};

CItemInstaller::EEnd CItemInstaller::Run() {
    m_bReduceCharts = !platform::PathExists(SiblingToolPath(m_job.request.strDestPath));
    const std::size_t nCount = std::min(m_job.items.size(), m_job.plan.decisions.size());
    for (std::size_t i = 0; i < nCount; ++i) {
        const DLITEM item = m_job.items[i];
        const CItemDecision& decision = m_job.plan.decisions[i];
        const int nRow = static_cast<int>(i);
        // A medium pulled out stops the run: no row is attempted on it.
        if (!IsMediumThere()) return EEnd::MediumRemoved;
        AddRow(nRow, item);
        if (HandleRemoval(nRow, item, decision)) continue;

        if (decision.eAction == EItemAction::Refuse) {
            Refuse(nRow, item, decision.strRefusal);
        } else if (ShouldFetch(nRow, item, decision)) {
            // A copy found current by the plan and gone since has no time of
            // its own yet: the present moment stands in.
            Fetch(nRow, item, decision.strPartPath,
                  decision.tFile != 0 ? decision.tFile : MakeFileTime(std::time(nullptr)));
        } else {
            MarkUpToDate(nRow, decision);
        }
        if (m_bMediumGone) return EEnd::MediumRemoved;

        AccountFor(item);
        if (m_nLastResult == kResultCancelled) {
            SetStatus(nRow, EItemStatus::Canceled);
            return EEnd::TransferCancelled;
        }
        PublishTotals();
        m_job.observer.OnPoll();
        if (!m_job.isRunning()) return EEnd::RunningCleared;
    }
    return EEnd::AllDone;
}

void CItemInstaller::AddRow(int nRow, const DLITEM& item) {
    m_job.outcomes.push_back({item.strName, item.strPath, EItemStatus::None});
    m_job.observer.OnItemAdded(nRow, item);
}

void CItemInstaller::SetStatus(int nRow, EItemStatus eStatus) {
    m_job.outcomes[static_cast<std::size_t>(nRow)].eStatus = eStatus;
    m_job.observer.OnItem(nRow, eStatus);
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
        bDone = bChanged || !IsRefusal(errno);
        SetStatus(nRow, EItemStatus::Revoked);
    } else if (decision.eAction == EItemAction::Delete) {
        bChanged = Root().RemoveFile(strNamed);
        bDone = bChanged || !IsRefusal(errno);
        SetStatus(nRow, EItemStatus::Deleted);
    } else {
        return false;
    }
    if (!bDone) Refuse(nRow, item, std::strerror(errno) + (": " + strNamed));
    m_bRemovedAny = true;
    if (bChanged) m_job.bWroteToMedium = true;
    AccountFor(item);
    PublishTotals();
    return true;
}

void CItemInstaller::Refuse(int nRow, const DLITEM& item, const std::string& strWhy) {
    LogW(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: Refused %s (%s): %s",
         item.strPath.c_str(), item.strName.c_str(), strWhy.c_str());
    SetStatus(nRow, EItemStatus::Error);
}

bool CItemInstaller::IsMediumThere() {
    if (!m_bMediumGone && !Root().IsPresent()) m_bMediumGone = true;
    return !m_bMediumGone;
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

void CItemInstaller::Fetch(int nRow, const DLITEM& item, const std::string& strPart,
                           std::time_t tFile) {
    SetStatus(nRow, EItemStatus::Loading);
    m_job.bWroteToMedium = true;
    CFileFetch fetch;
    m_nLastResult = FetchOnce(item, strPart, fetch);
    if (m_nLastResult == 0 && fetch.m_nResumedFrom > 0 &&
        !DigestsMatch(fetch.m_strMd5, item.strHash)) {
        // The part left by an earlier run belonged to another version of the
        // file: fetch it whole once more before calling it a digest error.
        SetStatus(nRow, EItemStatus::Checksum);
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: resumed %s does not match, fetching it from byte 0\n",
            strPart.c_str());
        SetStatus(nRow, EItemStatus::Loading);
        fetch = CFileFetch();
        fetch.m_bFromZero = true;
        m_nLastResult = FetchOnce(item, strPart, fetch);
    }
    if (m_nLastResult != 0) {
        // The partial file stays for a later run to resume; the older copy
        // stays in use meanwhile.
        IsMediumThere();
        SetStatus(nRow, EItemStatus::Error);
        return;
    }
    InstallDownload(nRow, item, strPart, fetch.m_strMd5, tFile);
}

void CItemInstaller::InstallDownload(int nRow, const DLITEM& item, const std::string& strPart,
                                     std::string strDigest, std::time_t tFile) {
    SetStatus(nRow, EItemStatus::Checksum);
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
        Root().RemoveFile(strPart);
        SetStatus(nRow, EItemStatus::Md5Error);
        LogW(CSTLogFile::GetInstance(),
             "CKestrelUpdateDlg::OnStart: MD5 Error loading %s Local %s, Remote %s",
             item.strPath.c_str(), strDigest.c_str(), item.strHash.c_str());
        return;
    }
    if (IsReductionDue(item) && ReduceHeld(strPart) == EChartReduction::Failed) {
        // An oversized chart would overrun the device's memory: the older
        // copy stays rather than the unreduced one going in.
        Root().RemoveFile(strPart);
        LogW(CSTLogFile::GetInstance(),
             "CKestrelUpdateDlg::OnStart: Cannot reduce %s, not installed", item.strPath.c_str());
        SetStatus(nRow, EItemStatus::Error);
        return;
    }
    // A medium that has gone (a lazy unmount keeps taking writes) must not
    // have a file reported as installed on it.
    if (!IsMediumThere()) {
        SetStatus(nRow, EItemStatus::Error);
        return;
    }
    // The rename replaces whatever stands at the target (a pipe, a link) and
    // never follows it; a folder there stays and the item fails.
    if (!Root().RenameReplacing(strPart, item.strPath)) {
        LogW(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: Cannot replace %s",
             item.strPath.c_str());
        SetStatus(nRow, EItemStatus::Error);
        return;
    }
    SetStatus(nRow, EItemStatus::Ok);
    // Only the file just installed is stamped: stamping an older copy left in
    // place would make a stale chart look current to later runs.
    Root().SetFileTimes(item.strPath, tFile);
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
        [this, progress = TransferProgress(true)](
            const std::string& strUrl, const std::string& strPath, std::int64_t nSize,
            CFileFetch& fetch) { return FetchFile(strUrl, strPath, nSize, progress, fetch); },
        [this] { return IsRunning(); },
        *m_pObserver,
        m_nTotalSize,
        m_result.items,
        m_nDoneSize,
        m_bWroteToMedium};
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
