// The installation of a run's items: one row per item, revocations and
// deletions, the up-to-date decision, the verified fetch, the chart reduction,
// the file times and the total bar.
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

#include "support/device_root.h"
#include "support/file_utils.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "support/size_math.h"
#include "support/text_utils.h"
#include "ui/localize.h"
#include "update/item_times.h"
#include "update/update_plan.h"
#include "update/update_run.h"

namespace {

constexpr int kResultCancelled = 42;
constexpr const char* kSiblingTool = "OrnexUpdate.exe";

enum EColumn { ColName = 0, ColStatus = 1, ColDate = 2, ColPath = 3 };

std::string WithoutLastExtension(const std::string& strPath) {
    return strPath.substr(0, strPath.rfind('.'));
}

// The total bar between items: the share rounded half up, within 0 to 100.
int RoundedPercent(std::int64_t nDone, std::int64_t nTotal) {
    if (nTotal <= 0) return 0;
    const double dShare = static_cast<double>(NonNegativeSize(nDone)) / static_cast<double>(nTotal);
    return static_cast<int>(std::min(dShare * 100 + 0.5, 100.0));
}

// The total bar after a revocation: the share truncated, within 0 to 100.
int TruncatedPercent(std::int64_t nDone, std::int64_t nTotal) {
    if (nTotal <= 0) return 0;
    const std::int64_t nClamped = std::clamp<std::int64_t>(nDone, 0, nTotal);
    return static_cast<int>(static_cast<__int128>(nClamped) * 100 / nTotal);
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

// Works through the run's records; a friend of the run, whose state it updates.
class CItemInstaller {
public:
    CItemInstaller(CUpdateRun& run, CToolkit& toolkit, const CWindowFields& fields)
        : m_run(run), m_toolkit(toolkit), m_list(toolkit.FileList()), m_fields(fields) {}

    CUpdateRun::EInstallEnd Run();

private:
    void AddRow(int nRow, const DLITEM& item);
    // Shows the status in the row and records it as the item's outcome.
    void SetStatus(int nRow, EItemStatus eStatus);
    // Revocations and deletions: true when the item was one (and is done).
    bool HandleRemoval(int nRow, const DLITEM& item, const CItemDecision& decision);
    // A refused record: an "Error" row and a log line that says why.
    void Refuse(int nRow, const DLITEM& item, const std::string& strWhy);
    // False (and the run to stop) once the medium has gone.
    bool IsMediumThere();
    // The plan's decision, with its digest errors shown in the row.
    bool ShouldFetch(int nRow, const DLITEM& item, const CItemDecision& decision);
    void MarkUpToDate(int nRow, const CItemDecision& decision);
    void Fetch(int nRow, const DLITEM& item, const std::string& strPart, std::time_t tFile);
    // A complete download: verified, reduced and moved into place.
    void InstallDownload(int nRow, const DLITEM& item, const std::string& strPart,
                         std::string strDigest, std::time_t tFile);
    bool IsReductionDue(const DLITEM& item) const;
    // The chart reduction of the partial file, reached through the folder.
    EChartReduction ReduceHeld(const std::string& strPart);
    void SetTotalPercent(int nPercent) { m_toolkit.TotalBar().SetPos(nPercent); }
    void AccountFor(const DLITEM& item) {
        m_run.m_nDoneSize = SaturatingAddSize(m_run.m_nDoneSize, item.nSize);
    }

    const CDeviceRoot& Root() const { return m_run.m_root; }

    CUpdateRun& m_run;
    CToolkit& m_toolkit;
    CListView& m_list;
    const CWindowFields& m_fields;
    bool m_bReduceCharts = false;
    int m_nLastResult = 0;
    bool m_bRemovedAny = false;
    bool m_bMediumGone = false;
};

CUpdateRun::EInstallEnd CItemInstaller::Run() {
    m_bReduceCharts = !platform::PathExists(SiblingToolPath(m_fields.m_strDestPath));
    const std::size_t nCount = std::min(m_run.m_items.size(), m_run.m_plan.decisions.size());
    for (std::size_t i = 0; i < nCount; ++i) {
        const DLITEM item = m_run.m_items[i];
        const CItemDecision& decision = m_run.m_plan.decisions[i];
        const int nRow = static_cast<int>(i);
        // A medium pulled out stops the run: no row is attempted on it.
        if (!IsMediumThere()) return CUpdateRun::EInstallEnd::MediumRemoved;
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
        if (m_bMediumGone) return CUpdateRun::EInstallEnd::MediumRemoved;

        AccountFor(item);
        if (m_nLastResult == kResultCancelled) {
            SetStatus(nRow, EItemStatus::Canceled);
            return CUpdateRun::EInstallEnd::TransferCancelled;
        }
        m_list.EnsureVisible(nRow);
        SetTotalPercent(RoundedPercent(m_run.m_nDoneSize, m_run.m_nTotalSize));
        m_toolkit.PumpMessages();
        if (!m_run.m_bRunning) return CUpdateRun::EInstallEnd::RunningCleared;
    }
    return CUpdateRun::EInstallEnd::AllDone;
}

namespace {

// The date as the lists show dates ("05.06.2024") whatever padding the
// timestamp's numbers have; a timestamp that is no date keeps its first ten
// characters.
std::string ListDate(const std::string& strTimestamp) {
    int nDay = 0, nMonth = 0, nYear = 0;
    if (std::sscanf(strTimestamp.c_str(), "%d.%d.%d", &nDay, &nMonth, &nYear) == 3 && nDay >= 1 &&
        nDay <= 31 && nMonth >= 1 && nMonth <= 12 && nYear >= 1900 && nYear <= 9999) {
        char szDate[16];
        std::snprintf(szDate, sizeof szDate, "%02d.%02d.%04d", nDay, nMonth, nYear);
        return szDate;
    }
    return strTimestamp.substr(0, 10);
}

}  // namespace

void CItemInstaller::AddRow(int nRow, const DLITEM& item) {
    m_run.m_result.items.push_back({item.strName, item.strPath, EItemStatus::None});
    m_list.InsertItem(nRow, item.strName);
    m_list.SetItemText(nRow, ColDate, ListDate(item.strTimestamp));
    m_list.SetItemText(nRow, ColPath, item.strPath);
}

void CItemInstaller::SetStatus(int nRow, EItemStatus eStatus) {
    m_run.m_result.items[static_cast<std::size_t>(nRow)].eStatus = eStatus;
    m_list.SetItemText(nRow, ColStatus, LocalizeText(ItemStatusText(eStatus)));
}

bool CItemInstaller::HandleRemoval(int nRow, const DLITEM& item, const CItemDecision& decision) {
    // Exact case on purpose: "x.Revoked" is an ordinary file of that name.
    // Revocations and deletions show no status; their outcome says which. A
    // file already gone, or a revoked name already taken, leaves nothing to
    // do; a record that names a folder, a link or a path outside the device
    // folder is refused. Only a rename or delete that happened changes the
    // medium: a record an earlier run carried out leaves nothing to flush.
    const std::string strNamed = WithoutLastExtension(item.strPath);
    bool bDone = true;
    bool bChanged = false;
    if (decision.eAction == EItemAction::Revoke) {
        bChanged = Root().RenameNoReplace(strNamed, item.strPath);
        bDone = bChanged || !IsRefusal(errno);
        m_run.m_result.items[static_cast<std::size_t>(nRow)].eStatus = EItemStatus::Revoked;
    } else if (decision.eAction == EItemAction::Delete) {
        bChanged = Root().RemoveFile(strNamed);
        bDone = bChanged || !IsRefusal(errno);
        m_run.m_result.items[static_cast<std::size_t>(nRow)].eStatus = EItemStatus::Deleted;
    } else {
        return false;
    }
    if (!bDone) Refuse(nRow, item, std::strerror(errno) + (": " + strNamed));
    m_bRemovedAny = true;
    if (bChanged) m_run.m_bWroteToMedium = true;
    AccountFor(item);
    SetTotalPercent(TruncatedPercent(m_run.m_nDoneSize, m_run.m_nTotalSize));
    return true;
}

void CItemInstaller::Refuse(int nRow, const DLITEM& item, const std::string& strWhy) {
    LogW(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: Refused %s (%s): %s",
         item.strPath.c_str(), item.strName.c_str(), strWhy.c_str());
    SetStatus(nRow, EItemStatus::Error);
    m_list.RedrawNow();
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
        m_run.m_bWroteToMedium = true;
    }
    SetStatus(nRow, EItemStatus::UpToDate);
    m_list.RedrawNow();
}

void CItemInstaller::Fetch(int nRow, const DLITEM& item, const std::string& strPart,
                           std::time_t tFile) {
    SetStatus(nRow, EItemStatus::Loading);
    m_list.RedrawNow();
    g_ExpectedFileSize = static_cast<double>(NonNegativeSize(item.nSize));
    m_run.m_bWroteToMedium = true;
    CFileFetch fetch;
    fetch.m_pRoot = &Root();
    m_nLastResult = m_run.FileFromUrl(item.strURL, strPart, fetch);
    if (m_nLastResult == 0 && fetch.m_nResumedFrom > 0 &&
        !DigestsMatch(fetch.m_strMd5, item.strHash)) {
        // The part left by an earlier run belonged to another version of the
        // file: fetch it whole once more before calling it a digest error.
        SetStatus(nRow, EItemStatus::Checksum);
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: resumed %s does not match, fetching it from byte 0\n",
            strPart.c_str());
        SetStatus(nRow, EItemStatus::Loading);
        m_list.RedrawNow();
        fetch = CFileFetch();
        fetch.m_bFromZero = true;
        fetch.m_pRoot = &Root();
        m_nLastResult = m_run.FileFromUrl(item.strURL, strPart, fetch);
    }
    if (m_nLastResult != 0) {
        // The partial file stays for a later run to resume; the older copy
        // stays in use meanwhile.
        IsMediumThere();
        SetStatus(nRow, EItemStatus::Error);
        m_list.RedrawNow();
        return;
    }
    InstallDownload(nRow, item, strPart, fetch.m_strMd5, tFile);
}

void CItemInstaller::InstallDownload(int nRow, const DLITEM& item, const std::string& strPart,
                                     std::string strDigest, std::time_t tFile) {
    SetStatus(nRow, EItemStatus::Checksum);
    m_list.RedrawNow();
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
        m_list.RedrawNow();
        return;
    }
    if (IsReductionDue(item) && ReduceHeld(strPart) == EChartReduction::Failed) {
        // An oversized chart would overrun the device's memory: the older
        // copy stays rather than the unreduced one going in.
        Root().RemoveFile(strPart);
        LogW(CSTLogFile::GetInstance(),
             "CKestrelUpdateDlg::OnStart: Cannot reduce %s, not installed", item.strPath.c_str());
        SetStatus(nRow, EItemStatus::Error);
        m_list.RedrawNow();
        return;
    }
    // A medium that has gone (a lazy unmount keeps taking writes) must not
    // have a file reported as installed on it.
    if (!IsMediumThere()) {
        SetStatus(nRow, EItemStatus::Error);
        m_list.RedrawNow();
        return;
    }
    // The rename replaces whatever stands at the target (a pipe, a link) and
    // never follows it; a folder there stays and the item fails.
    if (!Root().RenameReplacing(strPart, item.strPath)) {
        LogW(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: Cannot replace %s",
             item.strPath.c_str());
        SetStatus(nRow, EItemStatus::Error);
        m_list.RedrawNow();
        return;
    }
    SetStatus(nRow, EItemStatus::Ok);
    m_list.RedrawNow();
    // Only the file just installed is stamped: stamping an older copy left in
    // place would make a stale chart look current to later runs.
    Root().SetFileTimes(item.strPath, tFile);
}

EChartReduction CItemInstaller::ReduceHeld(const std::string& strPart) {
    const CHeldPath held(Root(), strPart);
    if (held.Path().empty()) return EChartReduction::Failed;
    return m_run.ReduceChartImage(held.Path());
}

bool CItemInstaller::IsReductionDue(const DLITEM& item) const {
    return m_bReduceCharts && IsChartClass(item.strClass) && !EndsWithNoCase(item.strPath, "pdf");
}

CUpdateRun::EInstallEnd CUpdateRun::InstallItems() {
    CItemInstaller installer(*this, m_toolkit, m_fields);
    return installer.Run();
}
