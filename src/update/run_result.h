#pragma once
// What a run did, as values: the status of each item, how the run ended, and
// what failed on the way. Front ends read these instead of reading texts back
// from the lists and the message boxes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/product_lookup.h"

// The status column of the file list. Revocations and deletions show no status.
enum class EItemStatus {
    None,
    Loading,
    Checksum,
    Ok,
    UpToDate,
    Error,
    Md5Error,
    LocalMd5Error,
    RemoteMd5Error,
    Canceled,
    Revoked,
    Deleted,
};
constexpr std::size_t kItemStatusCount = static_cast<std::size_t>(EItemStatus::Deleted) + 1;

// The words the file list shows for a status ("" for None, Revoked, Deleted).
const char* ItemStatusText(EItemStatus eStatus);
// An item that was to be installed and is not: "Error" or "MD5 Error".
bool IsItemFailure(EItemStatus eStatus);
// A status that no later event changes: the item is dealt with.
bool IsFinalItemStatus(EItemStatus eStatus);

// Why an item ended as it did, as values a front end words in its own way.
enum class EItemCause {
    None,
    Transfer,        // the transfer failed: the library's code, an HTTP status
    DigestMismatch,  // what arrived is not the listed file (an error page, other bytes)
    MediumRefused,   // the medium took no write, no flush or no rename: errno
    Refused,         // the record would act outside the folder, on a folder, a link...
    CannotReduce,    // an oversized chart could not be reduced
    MediumRemoved,   // the medium went before the file was in place
    Cancelled,       // the transfer was stopped by Cancel
    NotInStore,      // a repair without the service: the store has no sound copy
};

struct CItemCause {
    EItemCause eCause = EItemCause::None;
    long nHttpStatus = 0;   // the answer's status, when one came
    int nTransferCode = 0;  // the transfer library's code, for a failed transfer
    int nErrno = 0;         // the system's error
    std::string strDetail;  // the library's words, or the reason for a refusal
};

struct CItemOutcome {
    std::string strName;
    std::string strPath;
    EItemStatus eStatus = EItemStatus::None;
    // Bytes of the item's file that arrived and were written in this run,
    // whatever became of them (a file that failed its digest too).
    std::int64_t nBytesWritten = 0;
    CItemCause cause;
    // A revocation or deletion that changed the medium in this run (one that
    // an earlier run carried out shows its status again and removes nothing).
    bool bRemovedNow = false;
    // The file was copied from the store of verified item files instead of
    // being fetched, with this many bytes (nBytesWritten counts none of them).
    bool bFromStore = false;
    std::int64_t nBytesFromStore = 0;
};

// What a run did, counted one way for the closing box, the terminal's
// summary, JSON and the progress snapshots alike.
struct CRunCounts {
    int nFetched = 0;   // fetched and in place ("OK")
    int nUpToDate = 0;  // "Up to date"
    int nRemoved = 0;   // revocations and deletions that changed the medium now
    int nFailed = 0;    // not in place: "Error", "MD5 Error"
    // Of those fetched, the files copied from the store instead of the
    // network, and their bytes.
    int nFromStore = 0;
    std::int64_t nBytesFromStore = 0;

    // Adds what an outcome with this status counts for (nSign 1), or takes
    // it away (-1); the rest of what counts comes from `outcome`.
    void Count(EItemStatus eStatus, const CItemOutcome& outcome, int nSign);
    void Count(const CItemOutcome& outcome, int nSign) { Count(outcome.eStatus, outcome, nSign); }
    bool operator==(const CRunCounts& other) const {
        return nFetched == other.nFetched && nUpToDate == other.nUpToDate &&
               nRemoved == other.nRemoved && nFailed == other.nFailed &&
               nFromStore == other.nFromStore && nBytesFromStore == other.nBytesFromStore;
    }
};

// An update-info document that did not arrive or could not be read whole.
struct CDocumentFailure {
    std::string strUrl;
    // Why it did not arrive; EItemCause::None for one that arrived unreadable.
    CItemCause cause;
};

enum class ERunEnd {
    Finished,            // every item was dealt with ("Download finished")
    TransferCancelled,   // Cancel stopped an item's transfer ("Download finished" still shows)
    Cancelled,           // Cancel stopped the run between documents or items
    BadDestination,      // the destination holds no "maps"
    LookupFailed,        // the product lookup's message ended the run
    CannotWriteLicence,  // the licence file could not be written
    LicenceRefused,      // the user refused the licence
    FolderBusy,          // another update of the same device folder is running
    DatabaseNotOurs,     // the map database holds a schema this program does not know
    NoSpace,             // the user stopped at the space message
    MeteredStopped,      // the user stopped before fetching over a metered connection
    Checked,             // a check ended after deciding every record
    MediumRemoved,       // the device folder's medium went away during the run
    NoKeptDocuments,     // a repair without the service found no documents kept for the serial
    NoTransferHandle,    // the transfer library gave no handle
    Aborted,             // an unexpected failure (logged)
};

struct CRunResult {
    ERunEnd eEnd = ERunEnd::Finished;
    // The serial as the run used it: upper case, without white space around it.
    std::string strSerial;
    // The text of the message box that ended the run, if one did.
    std::string strMessage;
    // Why the product lookup failed (when eEnd is LookupFailed).
    ELookupOutcome eLookup = ELookupOutcome::Success;
    // Why the transfer that ended the run failed: the lookup's connection, or
    // the licence file that could not be written.
    CTransferError transferError;
    // The system's error of the first item file that could not be written
    // (a full or read-only medium); 0 when none.
    int nWriteErrno = 0;
    // The date of the last update was stored: the run installed every item.
    bool bCompleteRecorded = false;
    // One entry per listed item the installation reached, in list order.
    std::vector<CItemOutcome> items;
    // Update-info documents that did not arrive or could not be read whole.
    std::vector<CDocumentFailure> failedDocuments;
    // Serial records the database could not write.
    int nRecordFailures = 0;
    // The map list could not be read back (or the scale stored) at the end.
    bool bMapListUnread = false;
    // The run wrote to the medium (a file, a removal, the licence).
    bool bWroteToMedium = false;
    // The run wrote to the medium and all of it has reached the medium: the
    // card may be pulled.
    bool bMediumFlushed = false;

    int Count(EItemStatus eStatus) const;
    int FailedItemCount() const;
    // The items' outcomes counted as every front end shows them.
    CRunCounts Counts() const;
    // Ended by Cancel, at a transfer or between steps.
    bool WasCancelled() const {
        return eEnd == ERunEnd::TransferCancelled || eEnd == ERunEnd::Cancelled;
    }
    // Something the user asked for did not happen: a failed item, a missing
    // document, a lost record, or an end before the items were done.
    bool HasFailures() const;
    // Ended with every item dealt with, but something failed on the way.
    bool FinishedWithErrors() const;
};
