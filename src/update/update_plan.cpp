#include "update/update_plan.h"

#include <sys/stat.h>

#include <algorithm>

#include "support/disk_space.h"
#include "support/file_utils.h"
#include "support/log_file.h"
#include "support/size_math.h"
#include "support/text_utils.h"
#include "update/item_times.h"

namespace {


// Size of a regular file (a partial file is never followed through a
// symlink); -1 when none.
std::int64_t PartFileBytes(const std::string& strPath) {
    struct stat info {};
    if (::lstat(strPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

std::time_t ItemTimeOf(const DLITEM& item, CItemTimeReader& times, std::time_t* ptFile) {
    const CItemTimes converted = times.Times();
    if (converted.eSource == EItemTimeSource::Unconvertible) {
        LogW(CSTLogFile::GetInstance(),
             "CKestrelUpdateDlg::OnStart: Bad timestamp '%s' for %s, using the current time",
             item.strTimestamp.c_str(), item.strPath.c_str());
    }
    if (ptFile != nullptr) *ptFile = converted.tFile;
    return converted.tItem;
}

}  // namespace

bool IsChartClass(const std::string& strClass) {
    return EqualsNoCase(strClass, "aip") || EqualsNoCase(strClass, "fpk");
}

bool DigestsMatch(const std::string& strLocal, const std::string& strRemote) {
    const std::string local = Trim(strLocal);
    return !local.empty() && EqualsNoCase(local, Trim(strRemote));
}

bool IsRevocation(const DLITEM& item) { return EndsWith(item.strPath, ".revoked"); }
bool IsDeletion(const DLITEM& item) { return EndsWith(item.strPath, ".delete"); }

CItemDecision DecideItem(const DLITEM& item, bool bForceUpdate, CItemTimeReader& times) {
    CItemDecision decision;
    if (IsRevocation(item) || IsDeletion(item)) {
        decision.eAction = IsRevocation(item) ? EItemAction::Revoke : EItemAction::Delete;
        const std::string strNamed = item.strPath.substr(0, item.strPath.rfind('.'));
        struct stat named {};
        decision.bRemovalPending = ::lstat(strNamed.c_str(), &named) == 0;
        return decision;
    }
    decision.nPartBytes = PartFileBytes(item.strPath + kPartSuffix);
    // One look at the copy: whether anything is there, and its size when it
    // is a file (what a replacement frees).
    struct stat copy {};
    const bool bExists = ::stat(item.strPath.c_str(), &copy) == 0;
    if (bExists && S_ISREG(copy.st_mode))
        decision.nCopyBytes = static_cast<std::int64_t>(copy.st_size);
    if (!bExists) {
        decision.eReason = EFetchReason::Missing;
    } else if (bForceUpdate) {
        decision.eReason = EFetchReason::Forced;
    } else if (IsChartClass(item.strClass)) {
        const std::time_t tItem = ItemTimeOf(item, times, &decision.tFile);
        if (IsChartOlderThan(item.strPath, tItem)) decision.eReason = EFetchReason::ChartOlder;
    } else {
        decision.strLocalMd5 = FileMd5Hex(item.strPath);
        decision.bLocalMd5Error = decision.strLocalMd5.empty();
        decision.bRemoteMd5Error = Trim(item.strHash).empty();
        if (decision.bLocalMd5Error) {
            LogW(CSTLogFile::GetInstance(),
                 "CKestrelUpdateDlg::OnStart: Local MD5 Error loading %s", item.strPath.c_str());
        }
        if (decision.bRemoteMd5Error) {
            LogW(CSTLogFile::GetInstance(),
                 "CKestrelUpdateDlg::OnStart: Remote MD5 Error loading %s", item.strPath.c_str());
        }
        if (!DigestsMatch(decision.strLocalMd5, item.strHash)) {
            decision.eReason = decision.bLocalMd5Error || decision.bRemoteMd5Error
                                   ? EFetchReason::Unverifiable
                                   : EFetchReason::DigestDiffers;
        }
    }
    if (decision.eReason == EFetchReason::None) {
        decision.eAction = EItemAction::UpToDate;
    } else if (decision.tFile == 0) {
        ItemTimeOf(item, times, &decision.tFile);
    }
    return decision;
}

void PlanSpace(const std::vector<DLITEM>& items, const std::string& strDestPath,
               CUpdatePlan& plan) {
    const CDiskSpace space = QueryDiskSpace(strDestPath);
    plan.nSpaceFree = space.nFreeBytes;
    std::int64_t nInUse = 0;  // bytes the run has added so far, at this point
    std::int64_t nPeak = 0;
    for (std::size_t i = 0; i < items.size() && i < plan.decisions.size(); ++i) {
        const CItemDecision& decision = plan.decisions[i];
        if (decision.eAction != EItemAction::Fetch) continue;
        const std::int64_t nSize = NonNegativeSize(items[i].nSize);
        if (space.nMaxFileBytes >= 0 && nSize > space.nMaxFileBytes) {
            plan.tooLarge.push_back(items[i].strPath);
        }
        const std::int64_t nNew = ClusterRounded(nSize, space.nClusterBytes);
        const std::int64_t nPart = ClusterRounded(decision.nPartBytes, space.nClusterBytes);
        nInUse = SaturatingAddSize(nInUse, std::max<std::int64_t>(nNew - nPart, 0));
        nPeak = std::max(nPeak, nInUse);
        // Once in place, the new file frees its part and the copy it replaced.
        nInUse -= std::min(nInUse, ClusterRounded(decision.nCopyBytes, space.nClusterBytes));
    }
    plan.nSpaceNeeded = nPeak;
}
