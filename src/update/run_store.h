#pragma once
// The store of verified item files as one run uses it: opened once for an
// installing run, filled with every file whose digest matched (its bytes as
// the service sent them, before a chart is reduced) and asked before a file
// is fetched. Files are kept on a thread of their own and flushed in
// batches (CStoreKeeper) while the run goes on; Close waits for the last.
// The store only ever saves a transfer: when it cannot keep or give a file
// the run goes on as without it, and says so in the log once.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "cache/entry_checks.h"
#include "cache/item_store.h"
#include "cache/store_keeper.h"
#include "update/dlitem.h"
#include "update/update_plan.h"

class CRunStore {
public:
    // Entries from this size on are checked ahead (see CheckAhead).
    static constexpr std::int64_t kCheckAheadFromBytes = std::int64_t{1} << 20;

    // What became of a file asked for.
    enum class ETake {
        None,         // not in the store (or no store): fetch it
        Copied,       // copied whole, and its bytes have the listed digest
        Damaged,      // the entry was not what its key says: removed, fetch it
        WriteFailed,  // the destination refused a write (errno tells why)
    };

    CRunStore() = default;
    CRunStore(const CRunStore&) = delete;
    CRunStore& operator=(const CRunStore&) = delete;

    // An empty folder or a limit of 0 keeps no store.
    void Open(const std::string& strFolder, std::int64_t nLimitBytes);
    // No file follows: the last ones are flushed while the run goes on.
    void EndKeeping() { m_keeper.NoMoreFiles(); }
    // Waits until every file handed to Keep is in the store or dropped.
    void Close();
    bool IsOn() const { return m_store.IsOn(); }

    // Files of this size on are followed while they arrive (see Follow).
    static constexpr std::int64_t kFollowFromBytes = std::int64_t{16} << 20;

    // Keeps the verified file open in file (an invalid one: it could not be
    // opened) as the item's entry; the store closes it. nFollowed: the id
    // it was followed under, or -1.
    void Keep(CStoreFd file, const DLITEM& item, int nFollowed = -1);
    // The item's file nId is arriving: what it holds so far is copied to
    // the store now, so that only its tail is left once it verifies.
    // openFile opens it for reading, the first time only. False when the
    // store does not follow it (off, or the file too small).
    bool Follow(int nId, const DLITEM& item, const std::function<int()>& openFile);
    // The file followed under nId will not be kept as it was followed.
    void Unfollow(int nId);
    // Counts in the plan the records to fetch whose file the store holds,
    // and notes them for CheckAhead.
    void CountHeld(const std::vector<DLITEM>& items, CUpdatePlan& plan);
    // Starts reading and digesting the large entries CountHeld found, in
    // the records' order, on threads of their own: Take then copies bytes
    // already checked.
    void CheckAhead();
    // Copies the item's entry, checking it on the way, to the file that
    // openTarget opens (at its offset) once an entry is found; Take closes it.
    ETake Take(const DLITEM& item, const std::function<int()>& openTarget);

private:
    // Removes an entry that is not what its key says; the item is fetched.
    ETake DropDamaged(const DLITEM& item);
    // The first failure of a run is logged; the rest would say the same.
    void NoteFailure(const char* pszWhat, const DLITEM& item);

    // Found and removed on the run's thread; kept on the keeper's.
    CItemStore m_store;
    CStoreKeeper m_keeper;
    // The ids of the files followed while they arrive.
    std::set<int> m_followed;
    // The entries of the records to fetch, checked ahead of their copies.
    std::vector<CItemKey> m_heldKeys;
    CEntryChecks m_checks;
    std::string m_strFolder;
    bool m_bFailureLogged = false;
};
