/*
 * Turns the status an item ended with into what front ends show and count: its words, whether it
 * is a failure or final, and the totals of a run. CRunResult derives its totals from the item list
 * on each call, so they follow the list as it changes, while CRunCounts can also be kept up one
 * outcome at a time. The verdicts on a run weigh how it ended together with what failed on the
 * way.
 */
#include "update/run_result.h"

#include <algorithm>

#include "support/localize.h"

const char* ItemStatusText(EItemStatus eStatus) {
    switch (eStatus) {
        case EItemStatus::Loading:
            return MarkText("Loading..");
        case EItemStatus::Checksum:
            return MarkText("Checksum..");
        case EItemStatus::Ok:
            return MarkText("OK");
        case EItemStatus::UpToDate:
            return MarkText("Up to date");
        case EItemStatus::Error:
            return MarkText("Error");
        case EItemStatus::Md5Error:
            return MarkText("MD5 Error");
        case EItemStatus::LocalMd5Error:
            return MarkText("Local MD5 Error");
        case EItemStatus::RemoteMd5Error:
            return MarkText("Remote MD5 Error");
        case EItemStatus::Canceled:
            return MarkText("Canceled");
        case EItemStatus::None:
        case EItemStatus::Revoked:
        case EItemStatus::Deleted:
            break;
    }
    return "";
}

// LocalMd5Error and RemoteMd5Error are neither failures here nor final below.
bool IsItemFailure(EItemStatus eStatus) {
    return eStatus == EItemStatus::Error || eStatus == EItemStatus::Md5Error;
}

bool IsFinalItemStatus(EItemStatus eStatus) {
    switch (eStatus) {
        case EItemStatus::Ok:
        case EItemStatus::UpToDate:
        case EItemStatus::Error:
        case EItemStatus::Md5Error:
        case EItemStatus::Canceled:
        case EItemStatus::Revoked:
        case EItemStatus::Deleted:
            return true;
        default:
            return false;
    }
}

// An outcome must be taken away with the same status and values it was added with, or the totals
// drift. An Ok item copied from the store with 500 bytes adds 1 fetched, 1 from the store and 500
// bytes; the same call with -1 takes all three back.
void CRunCounts::Count(EItemStatus eStatus, const CItemOutcome& outcome, int nSign) {
    switch (eStatus) {
        case EItemStatus::Ok:
            nFetched += nSign;
            if (outcome.bFromStore) {
                nFromStore += nSign;
                nBytesFromStore += nSign * outcome.nBytesFromStore;
            }
            break;
        case EItemStatus::UpToDate:
            nUpToDate += nSign;
            break;
        case EItemStatus::Revoked:
        case EItemStatus::Deleted:
            if (outcome.bRemovedNow) nRemoved += nSign;
            break;
        default:
            if (IsItemFailure(eStatus)) nFailed += nSign;
            break;
    }
}

CRunCounts CRunResult::Counts() const {
    CRunCounts counts;
    for (const CItemOutcome& outcome : items) counts.Count(outcome, 1);
    return counts;
}

int CRunResult::Count(EItemStatus eStatus) const {
    return static_cast<int>(std::count_if(items.begin(), items.end(), [eStatus](const auto& item) {
        return item.eStatus == eStatus;
    }));
}

int CRunResult::FailedItemCount() const {
    return static_cast<int>(std::count_if(
        items.begin(), items.end(), [](const auto& item) { return IsItemFailure(item.eStatus); }));
}

bool CRunResult::HasFailures() const {
    // A cancelled run therefore has failures even when no item failed.
    const bool bEndedWell = eEnd == ERunEnd::Finished || eEnd == ERunEnd::Checked;
    return !bEndedWell || FailedItemCount() > 0 || !failedDocuments.empty() ||
           nRecordFailures > 0 || bMapListUnread;
}

bool CRunResult::FinishedWithErrors() const {
    // An unread map list alone makes HasFailures true but leaves this false.
    return eEnd == ERunEnd::Finished &&
           (FailedItemCount() > 0 || !failedDocuments.empty() || nRecordFailures > 0);
}
