#pragma once
// What an update will do to the medium, decided before anything is written:
// for every record, whether it is up to date, must be fetched (and why), or
// revokes or deletes a file; and the space the fetches need. The installation
// carries out these decisions, so a copy's digest is read once per run; a
// check shows them without installing anything.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "store/installed_file.h"
#include "update/dlitem.h"

// A file is fetched into "<target>.part" beside its target, which it replaces
// only once it is verified.
constexpr const char* kPartSuffix = ".part";

// Refuse: the record is not carried out, because it would act outside the
// device folder, through a symbolic link, on something other than a regular
// file, or on the same file as an earlier record; it ends as "Error".
enum class EItemAction { Fetch, UpToDate, Revoke, Delete, Refuse };

enum class EFetchReason {
    None,
    Missing,        // no copy on the medium
    Forced,         // "Force Update All"
    DigestDiffers,  // the copy's digest is not the listed one
    Unverifiable,   // the copy cannot be read, or the document gives no digest
    ChartOlder,     // a chart whose copy is older than the listed time
    NotAFile,       // a folder, link, pipe or device stands where the file goes
};

struct CItemDecision {
    EItemAction eAction = EItemAction::Fetch;
    EFetchReason eReason = EFetchReason::None;
    // A revocation or deletion whose file is still there (one done before
    // leaves nothing to do).
    bool bRemovalPending = false;
    bool bLocalMd5Error = false;   // the copy could not be read for its digest
    bool bRemoteMd5Error = false;  // the document lists no digest
    std::string strLocalMd5;       // the copy's digest, when it was read
    std::time_t tFile = 0;         // the time to stamp on a fetched file
    std::int64_t nCopyBytes = -1;  // size of the copy on the medium; -1 none
    std::int64_t nPartBytes = -1;  // a partial file beside it; -1 none
    // The partial file a fetch writes: "<target>.part", with ".part" added
    // again while that names a file the run lists itself.
    std::string strPartPath;
    std::string strRefusal;  // why a Refuse record is not carried out
    // Found current from the record of installed files, without reading it.
    bool bCurrentByRecord = false;
    // The copy was read and holds the listed file, unchanged while it was
    // read: `verified` is what a record of it says.
    bool bVerifiedByReading = false;
    CInstalledFile verified;
};

class CCopyLookahead;

// What the plan takes from the record of the files installed on this medium
// by earlier runs.
struct CRecordUse {
    const CInstalledFiles* pFiles = nullptr;  // by path below the device folder; none: no record
    // False: every copy is read all the same (verify, a rehash); a chart is
    // then still judged by the digest of the bytes written.
    bool bTrust = true;
    // The medium is known by its path only: the device number must match too.
    bool bCompareDevice = true;
    // The file system's time step (see medium_id.h).
    std::int64_t nGranularityNs = 0;
    // Looks at the recorded copies taken ahead of the plan; none: the plan
    // looks at every copy itself.
    const CCopyLookahead* pLooks = nullptr;
};

struct CUpdatePlan {
    std::vector<CItemDecision> decisions;  // one per record, in list order
    int nToFetch = 0;
    int nUpToDate = 0;
    int nToRevoke = 0;  // revocations and deletions that still find their file
    int nToDelete = 0;
    int nRefused = 0;
    std::int64_t nFetchBytes = 0;  // listed sizes of the records to fetch
    // Of the records to fetch, those whose file the store of verified files
    // holds (copied from there, not fetched), when an installing run has one.
    int nFromStore = 0;
    std::int64_t nFromStoreBytes = 0;
    std::int64_t nSpaceNeeded = 0;  // free bytes the fetches need at their peak
    std::int64_t nSpaceFree = -1;   // free bytes now; -1 unknown
    // Records larger than the destination's file system can hold.
    std::vector<std::string> tooLarge;

    // What is to come over the network.
    std::int64_t NetworkBytes() const { return nFetchBytes - nFromStoreBytes; }

    bool IsShortOfSpace() const {
        return (nSpaceFree >= 0 && nSpaceNeeded > nSpaceFree) || !tooLarge.empty();
    }
};

// Charts (by the class table, in any letter case) are judged by time, not
// digest.
bool IsChartClass(const std::string& strClass);
// Digests agree when their digits do, whatever the letter case and the white
// space around them; a missing digest never matches.
bool DigestsMatch(const std::string& strLocal, const std::string& strRemote);
// "x.revoked" and "x.delete" records (exact case).
bool IsRevocation(const DLITEM& item);
bool IsDeletion(const DLITEM& item);

class CItemTimeReader;
class CDeviceRoot;

// Decides one record as the installation does, looking at the medium only
// through `root`. `times` has taken the record's timestamp; only charts and
// fetched records have their times converted.
//
// With a record of the file: a copy whose size, modification and change time
// and id still match it is taken to hold the bytes written then, unread (unless the
// record was taken so soon after the file's last change that a later change
// could hide in the same time step); any other copy is read. A copy that the
// record's lookahead has looked at is taken as it was seen then. A chart with a
// record is judged by the digest of the bytes written (a reduced chart's own)
// besides its time, so a damaged chart is found; a chart whose record keeps
// its time stamp is judged by that stamp instead of the file's time, which
// the zone in force would move.
CItemDecision DecideItem(const DLITEM& item, bool bForceUpdate, CItemTimeReader& times,
                         const CDeviceRoot& root, const CRecordUse& records = {});

// The state of a regular file as a record keeps it.
CInstalledFile InstalledFileState(const std::string& strRelative, const struct stat& info);
// Size, id, modification and change time alike: nothing was written to the
// file between the two looks.
bool IsSameFileState(const struct stat& before, const struct stat& after);
// A file time in nanoseconds since 1970 UTC.
std::int64_t TimeNs(const timespec& time);
// Nanoseconds since 1970 UTC on the real-time clock.
std::int64_t NowNs();

// What only the whole list shows: on a medium whose names ignore letter case,
// a record whose target is an earlier record's file under another spelling is
// refused; and a partial file never takes the name of a listed file.
void SettleSharedNames(const std::vector<DLITEM>& items, const CDeviceRoot& root,
                       CUpdatePlan& plan);
// Counts the decisions into the plan's totals.
void CountDecisions(const std::vector<DLITEM>& items, CUpdatePlan& plan);

// Adds up what the decided fetches need of the destination's file system:
// each fetched file is written beside the copy it replaces (a partial file
// already there counts as written) and the copy is freed only after it; whole
// clusters; deletions and revocations give nothing back in advance.
void PlanSpace(const std::vector<DLITEM>& items, const std::string& strDestPath, CUpdatePlan& plan);
