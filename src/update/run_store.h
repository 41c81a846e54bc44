#pragma once
// The store of verified item files as one run uses it: opened once for an
// installing run, filled with every file whose digest matched (its bytes as
// the service sent them, before a chart is reduced) and asked before a file
// is fetched. The store only ever saves a transfer: when it cannot keep or
// give a file the run goes on as without it, and says so in the log once.

#include <cstdint>
#include <functional>
#include <string>

#include "cache/item_store.h"
#include "update/dlitem.h"

class CRunStore {
public:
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
    void Close();
    bool IsOn() const { return m_store.IsOn(); }

    // Keeps the verified file at strPath (no link followed at its end) as
    // the item's entry.
    void Keep(const std::string& strPath, const DLITEM& item);
    // Copies the item's entry, checking it on the way, to the file that
    // openTarget opens (at its offset) once an entry is found; Take closes it.
    ETake Take(const DLITEM& item, const std::function<int()>& openTarget);

private:
    // The first failure of a run is logged; the rest would say the same.
    void NoteFailure(const char* pszWhat, const DLITEM& item);

    CItemStore m_store;
    std::string m_strFolder;
    bool m_bFailureLogged = false;
};
