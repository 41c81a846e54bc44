#include "update/update_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "support/device_root.h"
#include "support/disk_space.h"
#include "support/file_utils.h"
#include "support/item_class.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "support/size_math.h"
#include "support/text_utils.h"
#include "update/item_times.h"

namespace {

// Size of the partial file when it is a regular file (it is never followed
// through a link); -1 when none.
std::int64_t PartFileBytes(const CDeviceRoot& root, const std::string& strPath) {
    struct stat info {};
    if (!root.Stat(strPath, info) || !S_ISREG(info.st_mode)) return -1;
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

// Why a path cannot be reached through the device folder, for a refusal.
std::string UnreachableReason(int nErrno) {
    switch (nErrno) {
        case EXDEV:
            return "not below the device folder";
        case ELOOP:
            return "a symbolic link is on its way";
        default:
            return std::strerror(nErrno);
    }
}

bool IsUnreachable(int nErrno) { return nErrno == EXDEV || nErrno == ELOOP; }

CItemDecision Refused(std::string strWhy) {
    CItemDecision decision;
    decision.eAction = EItemAction::Refuse;
    decision.strRefusal = std::move(strWhy);
    return decision;
}

// A revocation or deletion acts on a regular file below the folder, never on
// a folder, a link, the folder itself or what lies above it.
CItemDecision DecideRemoval(const DLITEM& item, const CDeviceRoot& root) {
    const EItemAction eAction = IsRevocation(item) ? EItemAction::Revoke : EItemAction::Delete;
    const std::string strNamed = RemovedFilePath(item.strPath);
    struct stat named {};
    if (!root.Stat(strNamed, named)) {
        const int nErrno = errno;
        if (IsUnreachable(nErrno)) return Refused(UnreachableReason(nErrno));
        CItemDecision decision;  // nothing there: nothing left to do
        decision.eAction = eAction;
        return decision;
    }
    if (!S_ISREG(named.st_mode)) return Refused("not a regular file: " + strNamed);
    if (IsRevocation(item)) {
        struct stat revoked {};
        if (!root.Stat(item.strPath, revoked) && IsUnreachable(errno)) {
            return Refused(UnreachableReason(errno));
        }
    }
    CItemDecision decision;
    decision.eAction = eAction;
    decision.bRemovalPending = true;
    return decision;
}

bool IsOrdinary(const CItemDecision& decision) {
    return decision.eAction == EItemAction::Fetch || decision.eAction == EItemAction::UpToDate;
}

}  // namespace

bool IsChartClass(const std::string& strClass) { return ItemClassOf(strClass).bChart; }

bool DigestsMatch(const std::string& strLocal, const std::string& strRemote) {
    const std::string local = Trim(strLocal);
    return !local.empty() && EqualsNoCase(local, Trim(strRemote));
}

bool IsRevocation(const DLITEM& item) {
    return RemovalKindOf(item.strPath) == ERemovalKind::Revocation;
}
bool IsDeletion(const DLITEM& item) {
    return RemovalKindOf(item.strPath) == ERemovalKind::Deletion;
}

CItemDecision DecideItem(const DLITEM& item, bool bForceUpdate, CItemTimeReader& times,
                         const CDeviceRoot& root) {
    if (IsRevocation(item) || IsDeletion(item)) return DecideRemoval(item, root);
    // One look at the copy, never through a link: whether anything is there,
    // and its size when it is a file (what a replacement frees).
    struct stat copy {};
    const bool bExists = root.Stat(item.strPath, copy);
    if (!bExists && IsUnreachable(errno)) {
        return Refused(UnreachableReason(errno));
    }
    CItemDecision decision;
    decision.strPartPath = item.strPath + kPartSuffix;
    decision.nPartBytes = PartFileBytes(root, decision.strPartPath);
    const bool bFile = bExists && S_ISREG(copy.st_mode);
    if (bFile) decision.nCopyBytes = static_cast<std::int64_t>(copy.st_size);
    if (!bExists) {
        decision.eReason = EFetchReason::Missing;
    } else if (bForceUpdate) {
        decision.eReason = EFetchReason::Forced;
    } else if (IsChartClass(item.strClass)) {
        const std::time_t tItem = ItemTimeOf(item, times, &decision.tFile);
        if (!bFile) {
            decision.eReason = EFetchReason::NotAFile;
        } else if (tItem >
                   LastWriteForComparison(copy.st_mtime, platform::PresentUtcOffsetSeconds())) {
            decision.eReason = EFetchReason::ChartOlder;
        }
    } else {
        // Only a regular file is read: a pipe or a device would block or
        // never end.
        const int nFd = bFile ? root.OpenForReading(item.strPath) : -1;
        if (nFd >= 0) {
            decision.strLocalMd5 = FileMd5HexOfFd(nFd);
            ::close(nFd);
        }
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
        if (!bFile) {
            decision.eReason = EFetchReason::NotAFile;
        } else if (!DigestsMatch(decision.strLocalMd5, item.strHash)) {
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

void SettleSharedNames(const std::vector<DLITEM>& items, const CDeviceRoot& root,
                       CUpdatePlan& plan) {
    const bool bFolds = root.IsCaseInsensitive();
    auto key = [&](const std::string& strRelative) {
        return bFolds ? FoldedName(strRelative) : strRelative;
    };
    const std::size_t nCount = std::min(items.size(), plan.decisions.size());
    // The files the records name, as the medium compares names: the first
    // record of each.
    std::map<std::string, std::size_t> firstOf;
    std::vector<std::string> relatives(nCount);
    for (std::size_t i = 0; i < nCount; ++i) {
        if (plan.decisions[i].eAction == EItemAction::Refuse) continue;
        if (!root.Relative(items[i].strPath, relatives[i])) continue;
        const auto [it, bNew] = firstOf.emplace(key(relatives[i]), i);
        if (bNew || !bFolds || !IsOrdinary(plan.decisions[i])) continue;
        const std::size_t nFirst = it->second;
        if (relatives[nFirst] == relatives[i] || !IsOrdinary(plan.decisions[nFirst])) continue;
        plan.decisions[i] = Refused("the same file as " + items[nFirst].strPath +
                                    " on this medium, which ignores "
                                    "letter case in names");
    }
    for (std::size_t i = 0; i < nCount; ++i) {
        CItemDecision& decision = plan.decisions[i];
        if (!IsOrdinary(decision) || relatives[i].empty()) continue;
        std::string strSuffix = kPartSuffix;
        while (firstOf.count(key(relatives[i] + strSuffix)) != 0) strSuffix += kPartSuffix;
        if (strSuffix.size() == std::strlen(kPartSuffix)) continue;
        decision.strPartPath = items[i].strPath + strSuffix;
        decision.nPartBytes = PartFileBytes(root, decision.strPartPath);
    }
}

void CountDecisions(const std::vector<DLITEM>& items, CUpdatePlan& plan) {
    plan.nToFetch = plan.nUpToDate = plan.nToRevoke = plan.nToDelete = plan.nRefused = 0;
    plan.nFetchBytes = 0;
    for (std::size_t i = 0; i < items.size() && i < plan.decisions.size(); ++i) {
        const CItemDecision& decision = plan.decisions[i];
        switch (decision.eAction) {
            case EItemAction::Fetch:
                ++plan.nToFetch;
                plan.nFetchBytes = SaturatingAddSize(plan.nFetchBytes, items[i].nSize);
                break;
            case EItemAction::UpToDate:
                ++plan.nUpToDate;
                break;
            case EItemAction::Revoke:
                plan.nToRevoke += decision.bRemovalPending ? 1 : 0;
                break;
            case EItemAction::Delete:
                plan.nToDelete += decision.bRemovalPending ? 1 : 0;
                break;
            case EItemAction::Refuse:
                ++plan.nRefused;
                break;
        }
    }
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
