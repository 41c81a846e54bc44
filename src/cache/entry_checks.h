#pragma once
// Entries of the item store checked ahead of their use. A caller that will
// copy many entries out, in a known order, has them read and digested by a
// few threads while it copies the ones before: a large entry costs its
// digest on another core, not on the caller's, and the copy out is then a
// plain copy of the bytes just checked, through the same open file.
//
// An entry is only ever written whole and linked into place, never changed
// in place, so the bytes checked are the bytes copied.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cache/item_store.h"
#include "cache/store_files.h"
#include "cache/store_key.h"

class CEntryChecks {
public:
    // Threads that digest, and how many checked entries may wait for the
    // caller (their files stay open) or how many bytes.
    static constexpr int kThreads = 4;
    static constexpr std::size_t kMostAhead = 16;
    static constexpr std::int64_t kMostBytesAhead = std::int64_t{256} << 20;

    // What became of an entry asked for.
    struct CChecked {
        enum class EState { NotQueued, Missing, Damaged, Verified };
        EState eState = EState::NotQueued;
        CStoreFd file;  // Verified: the entry, open for reading from its start
    };

    CEntryChecks() = default;
    ~CEntryChecks() { Stop(); }
    CEntryChecks(const CEntryChecks&) = delete;
    CEntryChecks& operator=(const CEntryChecks&) = delete;

    // Starts checking the entries of keys, in their order, in store (which
    // outlives this and is not used to write meanwhile).
    void Start(CItemStore& store, std::vector<CItemKey> keys);
    // The entry of the next key of this digest and size: waits for its
    // check. Keys before it that were never asked for are given up.
    CChecked Take(const std::string& strDigest, std::int64_t nSize);
    void Stop();

private:
    struct CResult {
        bool bClaimed = false;  // a thread checks it
        bool bDone = false;
        bool bGivenUp = false;  // taken, or passed over: no longer ahead
        CChecked checked;
    };
    void Work();
    // The key at nIndex no longer waits: its check is awaited, its file
    // closed (unless moved out) and its place ahead freed.
    void GiveUp(std::unique_lock<std::mutex>& lock, std::size_t nIndex);
    bool MayCheckNext() const;

    CItemStore* m_pStore = nullptr;
    std::vector<CItemKey> m_keys;
    std::vector<CResult> m_results;
    // The indexes not taken yet, by key name.
    std::map<std::string, std::deque<std::size_t>> m_pending;
    std::size_t m_nNext = 0;   // the next key to check
    std::size_t m_nTaken = 0;  // keys before it are given up or taken
    std::size_t m_nAhead = 0;  // checked, waiting to be taken
    std::int64_t m_nBytesAhead = 0;
    bool m_bStopping = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
};
