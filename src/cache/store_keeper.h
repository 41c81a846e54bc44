#pragma once
// Keeps finished files in the item store on a thread of its own, so that
// the caller's transfers go on while they are copied, checked and flushed;
// a batch's flush runs on a further thread while the next batch is copied.
// Files are handed over in groups: the caller wakes the thread only once
// several files (or many bytes) wait, since a wake-up per small file costs
// the caller more than the copy does. Copied entries wait in a batch: one
// flush of the store's file system makes a whole batch durable, and only
// then is each entry renamed into place, so that many small entries share
// one flush and a crash leaves no wrong entry.
//
// A large file can be followed while it is written: its bytes are copied as
// they come, so that once it is found whole only its tail is left to copy.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cache/item_store.h"
#include "cache/store_files.h"

class CStoreKeeper {
public:
    // The caller wakes the thread once this many files or bytes wait; the
    // thread looks on its own at least every kLongestWait.
    static constexpr std::size_t kWakeAtFiles = 32;
    static constexpr std::int64_t kWakeAtBytes = std::int64_t{8} << 20;
    // A batch is flushed once it holds this many entries or bytes, once its
    // first entry has waited kLongestWait, and when the keeper finishes.
    static constexpr std::size_t kEntriesPerFlush = 256;
    static constexpr std::int64_t kBytesPerFlush = std::int64_t{256} << 20;
    static constexpr std::chrono::milliseconds kLongestWait{500};
    // Files handed over and not yet copied; Add waits beyond it, so that
    // the open files stay few whatever the caller's pace.
    static constexpr std::size_t kMostWaiting = 128;
    // Entries of this size on are written back to the disk as soon as they
    // are copied, so that their batch's flush waits for less.
    static constexpr std::int64_t kWriteBackFromBytes = std::int64_t{1} << 20;

    // What became of the files handed over.
    struct CTotals {
        std::size_t nKept = 0;
        std::size_t nDropped = 0;
        int nFirstErrno = 0;  // of the first file dropped; 0 for no room or a mismatch
    };

    CStoreKeeper() = default;
    ~CStoreKeeper() { Finish(); }
    CStoreKeeper(const CStoreKeeper&) = delete;
    CStoreKeeper& operator=(const CStoreKeeper&) = delete;

    // Opens the store (with a store object of its own, see CItemStore::Open)
    // and starts the thread; false when the store cannot be opened.
    bool Open(const std::string& strFolder, std::int64_t nLimitBytes);
    bool IsOn() const { return m_thread.joinable(); }
    // Hands over the open regular file to be kept, whose nSize bytes the
    // caller has checked against the digest; the keeper closes it. Nothing
    // happens when off. With nFollowed, the file followed under that id:
    // what was copied of it stands when it is the same file, never emptied
    // since (else the file is copied whole).
    void Add(CStoreFd file, std::string strDigest, std::int64_t nSize, int nFollowed = -1);
    // The file nId is being written and will be kept with this digest and
    // size: what it holds so far is copied now. The first call for an id
    // gives the file, open for reading; later ones an invalid one.
    void Follow(int nId, CStoreFd file, std::string strDigest, std::int64_t nSize);
    // The file nId will not be kept (or was emptied): what was copied goes.
    void Unfollow(int nId);
    // No file follows: the last batch is flushed as soon as it is copied,
    // while the caller goes on. Add keeps nothing after it.
    void NoMoreFiles();
    // Waits until every file handed over is in the store or dropped, ends
    // the thread and says what became of them.
    CTotals Finish();

private:
    struct CJob {
        enum class EKind { Keep, Follow, Unfollow };
        EKind eKind = EKind::Keep;
        CStoreFd file;
        std::string strDigest;
        std::int64_t nSize = 0;
        int nFollowed = -1;
    };
    // A file followed while it is written.
    struct CFollowed {
        CStoreFd file;
        CStoreWriter writer;
    };
    void Work();
    void Post(CJob job, std::int64_t nWakeBytes);
    void Do(CJob& job);
    void FollowFurther(CJob& job);
    // The followed file's copy, its tail added from file; an inactive writer
    // when it is not the same file or cannot be completed.
    CStoreWriter CompleteFollowed(int nId, const CStoreFd& file, std::int64_t nSize);
    void AddToBatch(CStoreWriter writer, std::int64_t nSize);
    // Waits for files (or for the batch's time) and takes those waiting.
    std::vector<CJob> TakeWaiting(bool& bFinishing);
    // Copies and checks one file into the open batch.
    void Copy(CJob& job);
    // Hands the open batch to a flush, after placing the one before.
    void FlushBatch();
    // Places the batch whose flush has ended (waiting for it with bWait).
    void PlaceFlushed(bool bWait);
    bool IsBatchDue(bool bFinishing) const;
    void Drop(int nErrno);

    CItemStore m_store;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wakeKeeper;
    std::condition_variable m_wakeCaller;
    std::vector<CJob> m_waiting;
    std::int64_t m_nWaitingBytes = 0;
    bool m_bKeeperAsleep = false;
    bool m_bCallerWaits = false;
    bool m_bFinishing = false;
    // The thread's own, read by Finish once it has ended.
    std::map<int, CFollowed> m_followed;
    std::vector<CStoreWriter> m_batch;
    std::int64_t m_nBatchBytes = 0;
    std::chrono::steady_clock::time_point m_tBatchSince;
    // The batch being flushed, and the flush.
    std::vector<CStoreWriter> m_flushing;
    // Whether it made the batch durable, and the errno of a failure (0:
    // the file system was left without its margin).
    std::future<std::pair<bool, int>> m_flush;
    CTotals m_totals;
};
