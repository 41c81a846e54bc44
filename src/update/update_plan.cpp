#include "update/update_plan.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "support/device_root.h"
#include "support/disk_space.h"
#include "support/file_utils.h"
#include "support/item_class.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "support/size_math.h"
#include "support/text_utils.h"
#include "update/copy_lookahead.h"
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
    const std::string_view local = TrimView(strLocal);
    return !local.empty() && EqualsNoCase(local, TrimView(strRemote));
}

bool IsRevocation(const DLITEM& item) {
    return RemovalKindOf(item.strPath) == ERemovalKind::Revocation;
}
bool IsDeletion(const DLITEM& item) {
    return RemovalKindOf(item.strPath) == ERemovalKind::Deletion;
}

std::int64_t TimeNs(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool IsSameFileState(const struct stat& before, const struct stat& after) {
    return after.st_size == before.st_size && after.st_ino == before.st_ino &&
           after.st_dev == before.st_dev && TimeNs(after.st_mtim) == TimeNs(before.st_mtim) &&
           TimeNs(after.st_ctim) == TimeNs(before.st_ctim);
}

CInstalledFile InstalledFileState(const std::string& strRelative, const struct stat& info) {
    CInstalledFile file;
    file.strPath = strRelative;
    file.nSize = static_cast<std::int64_t>(info.st_size);
    file.nModifiedNs = TimeNs(info.st_mtim);
    file.nChangedNs = TimeNs(info.st_ctim);
    file.nDevice = static_cast<std::uint64_t>(info.st_dev);
    file.nInode = static_cast<std::uint64_t>(info.st_ino);
    return file;
}

std::int64_t NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

namespace {

// The record of the copy at the item's path, when there is one.
const CInstalledFile* RecordOf(const DLITEM& item, const CDeviceRoot& root,
                               const CRecordUse& records, std::string& strRelative) {
    if (records.pFiles == nullptr || records.pFiles->empty()) return nullptr;
    if (!root.Relative(item.strPath, strRelative)) return nullptr;
    const auto it = records.pFiles->find(strRelative);
    return it == records.pFiles->end() ? nullptr : &it->second;
}

// The copy at the item's path, never through a link, and when it was looked
// at: as the lookahead saw the copy of its record when it has, else looked at
// now.
bool LookAtCopy(const DLITEM& item, const CDeviceRoot& root, const CRecordUse& records,
                const CInstalledFile* pRecorded, struct stat& copy, std::int64_t& nLookedNs) {
    if (records.pLooks != nullptr && pRecorded != nullptr &&
        records.pLooks->Find(*pRecorded, copy, nLookedNs)) {
        return true;
    }
    nLookedNs = NowNs();
    return root.Stat(item.strPath, copy);
}

// The copy is the file the record describes, as far as its metadata tells.
// The change time catches a rewrite that put the old size and modification
// time back.
bool MatchesRecord(const struct stat& copy, const CInstalledFile& record,
                   const CRecordUse& records) {
    return static_cast<std::int64_t>(copy.st_size) == record.nSize &&
           TimeNs(copy.st_mtim) == record.nModifiedNs &&
           TimeNs(copy.st_ctim) == record.nChangedNs &&
           static_cast<std::uint64_t>(copy.st_ino) == record.nInode &&
           (!records.bCompareDevice || static_cast<std::uint64_t>(copy.st_dev) == record.nDevice);
}

// Taken within the time step of the file's last change: a change right after
// it could have left the same time behind.
bool IsRacy(const CInstalledFile& record, const CRecordUse& records) {
    return record.nModifiedNs + records.nGranularityNs >= record.nRecordedNs;
}

// The copy's digest, read through the folder; empty when it cannot be read.
// `unchanged` tells whether its metadata stayed that of `before` meanwhile.
std::string ReadCopyDigest(const DLITEM& item, const CDeviceRoot& root, const struct stat& before,
                           bool& bUnchanged) {
    bUnchanged = false;
    const int nFd = root.OpenForReading(item.strPath);
    if (nFd < 0) return {};
    std::string strMd5 = FileMd5HexOfFd(nFd);
    struct stat after {};
    bUnchanged = !strMd5.empty() && ::fstat(nFd, &after) == 0 && IsSameFileState(before, after);
    ::close(nFd);
    return strMd5;
}

void NoteVerified(CItemDecision& decision, const DLITEM& item, const std::string& strRelative,
                  const struct stat& copy, std::int64_t nLookedNs, const std::string& strWritten,
                  const std::string& strService) {
    if (strRelative.empty()) return;
    decision.bVerifiedByReading = true;
    decision.verified = InstalledFileState(strRelative, copy);
    decision.verified.strWrittenMd5 = ToLowerAscii(Trim(strWritten));
    decision.verified.strServiceMd5 = ToLowerAscii(Trim(strService));
    decision.verified.strTimestamp = item.strTimestamp;
    decision.verified.nRecordedNs = nLookedNs;
}

void LogLocalMd5Error(const DLITEM& item) {
    LogW(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: Local MD5 Error loading %s",
         item.strPath.c_str());
}

// The listed stamp names a later edition than the recorded one. Both are
// read the same way, so the zone does not change which is later; a stamp the
// reader cannot take whole counts as a new edition.
bool IsLaterEdition(const std::string& strListed, const std::string& strRecorded,
                    std::time_t tListed) {
    if (strListed == strRecorded) return false;
    CItemTimeReader recorded;
    const CItemTimes times = recorded.Read(strRecorded);
    return times.eSource != EItemTimeSource::Timestamp || tListed > times.tItem;
}

// A chart with a record: the copy must still hold the bytes written, and the
// service must still list the file then written.
void DecideRecordedChart(const DLITEM& item, const CDeviceRoot& root, const struct stat& copy,
                         std::int64_t nLookedNs, const CInstalledFile& record,
                         const CRecordUse& records, CItemDecision& decision) {
    std::string strWritten;
    if (records.bTrust && MatchesRecord(copy, record, records) && !IsRacy(record, records)) {
        decision.bCurrentByRecord = true;
        strWritten = record.strWrittenMd5;
    } else {
        bool bUnchanged = false;
        decision.strLocalMd5 = ReadCopyDigest(item, root, copy, bUnchanged);
        if (decision.strLocalMd5.empty()) {
            decision.bLocalMd5Error = true;
            LogLocalMd5Error(item);
            decision.eReason = EFetchReason::Unverifiable;
            return;
        }
        if (!DigestsMatch(decision.strLocalMd5, record.strWrittenMd5)) {
            decision.eReason = EFetchReason::DigestDiffers;
            return;
        }
        strWritten = decision.strLocalMd5;
        if (bUnchanged && DigestsMatch(record.strServiceMd5, item.strHash)) {
            NoteVerified(decision, item, record.strPath, copy, nLookedNs, strWritten,
                         record.strServiceMd5);
        }
    }
    if (!DigestsMatch(record.strServiceMd5, item.strHash)) {
        decision.bCurrentByRecord = false;
        decision.bVerifiedByReading = false;
        decision.eReason = EFetchReason::DigestDiffers;
    }
}

}  // namespace

CItemDecision DecideItem(const DLITEM& item, bool bForceUpdate, CItemTimeReader& times,
                         const CDeviceRoot& root, const CRecordUse& records) {
    if (IsRevocation(item) || IsDeletion(item)) return DecideRemoval(item, root);
    // One look at the copy: whether anything is there, and its size when it
    // is a file (what a replacement frees). Its time goes with what a reading
    // of it may record.
    std::string strRelative;
    const CInstalledFile* pRecorded = RecordOf(item, root, records, strRelative);
    std::int64_t nLookedNs = 0;
    struct stat copy {};
    const bool bExists = LookAtCopy(item, root, records, pRecorded, copy, nLookedNs);
    if (!bExists && IsUnreachable(errno)) {
        return Refused(UnreachableReason(errno));
    }
    CItemDecision decision;
    decision.strPartPath = item.strPath + kPartSuffix;
    decision.nPartBytes = PartFileBytes(root, decision.strPartPath);
    const bool bFile = bExists && S_ISREG(copy.st_mode);
    if (bFile) decision.nCopyBytes = static_cast<std::int64_t>(copy.st_size);
    const CInstalledFile* pRecord = bFile && !bForceUpdate ? pRecorded : nullptr;
    if (!bExists) {
        decision.eReason = EFetchReason::Missing;
    } else if (bForceUpdate) {
        decision.eReason = EFetchReason::Forced;
    } else if (IsChartClass(item.strClass)) {
        const std::time_t tItem = ItemTimeOf(item, times, &decision.tFile);
        if (!bFile) {
            decision.eReason = EFetchReason::NotAFile;
        } else if (pRecord != nullptr && !pRecord->strTimestamp.empty()) {
            // The copy this program installed knows its edition by the stamp
            // it was listed with, in any time zone: the file's time is read
            // through the zone in force now and would move with it.
            DecideRecordedChart(item, root, copy, nLookedNs, *pRecord, records, decision);
            if (decision.eReason == EFetchReason::None &&
                IsLaterEdition(item.strTimestamp, pRecord->strTimestamp, tItem)) {
                decision.bCurrentByRecord = false;
                decision.bVerifiedByReading = false;
                decision.eReason = EFetchReason::ChartOlder;
            }
        } else if (tItem >
                   LastWriteForComparison(copy.st_mtime, platform::PresentUtcOffsetSeconds())) {
            decision.eReason = EFetchReason::ChartOlder;
        } else if (pRecord != nullptr) {
            DecideRecordedChart(item, root, copy, nLookedNs, *pRecord, records, decision);
        }
    } else if (pRecord != nullptr && records.bTrust && MatchesRecord(copy, *pRecord, records) &&
               !IsRacy(*pRecord, records)) {
        // The copy is still the file written then: its digest is known.
        decision.bCurrentByRecord = true;
        decision.strLocalMd5 = pRecord->strWrittenMd5;
        decision.bRemoteMd5Error = TrimView(item.strHash).empty();
        if (decision.bRemoteMd5Error) {
            LogW(CSTLogFile::GetInstance(),
                 "CKestrelUpdateDlg::OnStart: Remote MD5 Error loading %s", item.strPath.c_str());
        }
        if (!DigestsMatch(decision.strLocalMd5, item.strHash)) {
            decision.bCurrentByRecord = false;
            decision.eReason =
                decision.bRemoteMd5Error ? EFetchReason::Unverifiable : EFetchReason::DigestDiffers;
        }
    } else {
        // Only a regular file is read: a pipe or a device would block or
        // never end.
        bool bUnchanged = false;
        if (bFile) decision.strLocalMd5 = ReadCopyDigest(item, root, copy, bUnchanged);
        decision.bLocalMd5Error = decision.strLocalMd5.empty();
        decision.bRemoteMd5Error = TrimView(item.strHash).empty();
        if (decision.bLocalMd5Error) LogLocalMd5Error(item);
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
        } else if (bUnchanged &&
                   (!strRelative.empty() || root.Relative(item.strPath, strRelative))) {
            NoteVerified(decision, item, strRelative, copy, nLookedNs, decision.strLocalMd5,
                         item.strHash);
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
    const std::size_t nCount = std::min(items.size(), plan.decisions.size());
    // The files the records name, as the medium compares names: the first
    // record of each. The keys are views into `relatives` (or their folded
    // names), which keep their place until the end: a plan of thousands of
    // files makes no copy of each name, and looks names up by hash.
    std::vector<std::string> relatives(nCount);
    std::vector<std::string> folded(bFolds ? nCount : 0);
    std::unordered_map<std::string_view, std::size_t> firstOf;
    firstOf.reserve(nCount);
    for (std::size_t i = 0; i < nCount; ++i) {
        if (plan.decisions[i].eAction == EItemAction::Refuse) continue;
        if (!root.Relative(items[i].strPath, relatives[i])) continue;
        std::string_view key = relatives[i];
        if (bFolds) key = folded[i] = FoldedName(relatives[i]);
        const auto [it, bNew] = firstOf.emplace(key, i);
        if (bNew || !bFolds || !IsOrdinary(plan.decisions[i])) continue;
        const std::size_t nFirst = it->second;
        if (relatives[nFirst] == relatives[i] || !IsOrdinary(plan.decisions[nFirst])) continue;
        plan.decisions[i] = Refused("the same file as " + items[nFirst].strPath +
                                    " on this medium, which ignores "
                                    "letter case in names");
    }
    std::string strProbe;
    std::string strFoldedProbe;
    const auto isNamed = [&](const std::string& strRelative, const std::string& strSuffix) {
        strProbe.assign(strRelative).append(strSuffix);
        if (!bFolds) return firstOf.count(strProbe) != 0;
        strFoldedProbe = FoldedName(strProbe);
        return firstOf.count(strFoldedProbe) != 0;
    };
    for (std::size_t i = 0; i < nCount; ++i) {
        CItemDecision& decision = plan.decisions[i];
        if (!IsOrdinary(decision) || relatives[i].empty()) continue;
        std::string strSuffix = kPartSuffix;
        while (isNamed(relatives[i], strSuffix)) strSuffix += kPartSuffix;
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
