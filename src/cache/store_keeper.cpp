/*
 * Moves files from a caller into the store through a queue, one worker thread and one flush
 * running beside it. The caller posts jobs under the mutex; the worker takes the whole queue at
 * once, copies each file into an open batch, and hands a full or old batch to an asynchronous
 * flush. When that flush ends, the worker places its entries and counts the kept and the dropped.
 * Only the queue, its byte count and the flags are shared under the mutex; batches, followed files
 * and totals belong to the worker while it runs. Finish must join the worker before the totals are
 * read or the store is closed.
 */
#include "cache/store_keeper.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "support/size_math.h"

bool CStoreKeeper::Open(const std::string& strFolder, std::int64_t nLimitBytes) {
    // An earlier run is ended first, so the totals, the store and the finishing flag are reset
    // while no worker can touch them.
    Finish();
    m_totals = {};
    if (!m_store.Open(strFolder, nLimitBytes)) return false;
    // With the store off no thread starts, so IsOn stays false and later calls do nothing, yet
    // opening counts as a success.
    if (!m_store.IsOn()) return true;
    m_bFinishing = false;
    m_thread = std::thread([this] { Work(); });
    return true;
}

void CStoreKeeper::Add(CStoreFd file, std::string strDigest, std::int64_t nSize, int nFollowed) {
    CJob job;
    job.file = std::move(file);
    job.strDigest = std::move(strDigest);
    job.nSize = nSize;
    job.nFollowed = nFollowed;
    Post(std::move(job), nSize);
}

void CStoreKeeper::Follow(int nId, CStoreFd file, std::string strDigest, std::int64_t nSize) {
    CJob job;
    job.eKind = CJob::EKind::Follow;
    job.file = std::move(file);
    job.strDigest = std::move(strDigest);
    job.nSize = nSize;
    job.nFollowed = nId;
    // Followed files are large: the thread is woken for each step.
    Post(std::move(job), kWakeAtBytes);
}

void CStoreKeeper::Unfollow(int nId) {
    CJob job;
    job.eKind = CJob::EKind::Unfollow;
    job.nFollowed = nId;
    // Zero bytes add nothing towards a wake-up, as forgetting a copy is not urgent. It still goes
    // through the queue, which keeps it in order with the Follow and Add calls around it.
    Post(std::move(job), 0);
}

void CStoreKeeper::Post(CJob job, std::int64_t nWakeBytes) {
    if (!IsOn()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // A full queue holds the caller until the worker has taken it. The condition is tested again
    // after each wake-up, and finishing ends the wait too.
    while (m_waiting.size() >= kMostWaiting && !m_bFinishing) {
        m_bCallerWaits = true;
        m_wakeKeeper.notify_one();
        m_wakeCaller.wait(lock);
    }
    // A job refused here is destroyed on return, which closes its file; it is not counted as
    // dropped.
    if (m_bFinishing) return;
    m_waiting.push_back(std::move(job));
    m_nWaitingBytes = SaturatingAddSize(m_nWaitingBytes, nWakeBytes);
    if (m_bKeeperAsleep && (m_waiting.size() >= kWakeAtFiles || m_nWaitingBytes >= kWakeAtBytes)) {
        // Cleared by the caller itself, so that further posts before the worker runs do not notify
        // it again. It is also what the worker's wait tests.
        m_bKeeperAsleep = false;
        m_wakeKeeper.notify_one();
    }
}

void CStoreKeeper::NoMoreFiles() {
    if (!IsOn()) return;
    {
        // The flag is set under the mutex so that a thread about to sleep cannot miss it between
        // its test and its wait.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bFinishing = true;
    }
    m_wakeKeeper.notify_one();
    m_wakeCaller.notify_all();
}

CStoreKeeper::CTotals CStoreKeeper::Finish() {
    // After the join the thread is no longer joinable, so a second call, such as the destructor's,
    // just returns the same totals.
    if (!IsOn()) return m_totals;
    NoMoreFiles();
    m_thread.join();
    m_store.Close();
    return m_totals;
}

void CStoreKeeper::Work() {
    for (;;) {
        bool bFinishing = false;
        std::vector<CJob> jobs = TakeWaiting(bFinishing);
        for (CJob& job : jobs) {
            Do(job);
            // Polled after each job, so a flush that has ended gets its entries placed during a
            // long run of copies.
            PlaceFlushed(false);
            if (IsBatchDue(false)) FlushBatch();
        }
        // The finishing flag was read together with the jobs, and nothing is queued after it is
        // set, so this flush takes in the last files. The call below then waits for it.
        if (IsBatchDue(bFinishing)) FlushBatch();
        PlaceFlushed(bFinishing);
        if (bFinishing) {
            m_followed.clear();  // never handed over: their copies go
            return;
        }
    }
}

void CStoreKeeper::Do(CJob& job) {
    switch (job.eKind) {
        case CJob::EKind::Follow:
            FollowFurther(job);
            return;
        case CJob::EKind::Unfollow:
            m_followed.erase(job.nFollowed);
            return;
        case CJob::EKind::Keep:
            break;
    }
    // When the followed copy cannot be used, control falls through to a whole copy from job.file,
    // which is still open.
    if (job.nFollowed >= 0) {
        CStoreWriter writer = CompleteFollowed(job.nFollowed, job.file, job.nSize);
        if (writer.IsActive()) {
            job.file.Reset();
            AddToBatch(std::move(writer), job.nSize);
            return;
        }
    }
    Copy(job);
}

void CStoreKeeper::FollowFurther(CJob& job) {
    auto found = m_followed.find(job.nFollowed);
    if (found == m_followed.end()) {
        // Without a file there is nothing to start from: later steps for an id whose copy was
        // abandoned end here, and the file is copied whole when it is added.
        if (!job.file.IsValid()) return;  // given up on before
        CFollowed followed;
        followed.writer = m_store.Begin(job.strDigest, job.nSize);
        if (!followed.writer.IsActive()) return;
        followed.file = std::move(job.file);
        found = m_followed.emplace(job.nFollowed, std::move(followed)).first;
    }
    CFollowed& followed = found->second;
    struct stat info {};
    // A file that got shorter was emptied: what was copied is not its start.
    if (::fstat(followed.file.Get(), &info) != 0 || info.st_size < followed.writer.Written() ||
        !followed.writer.AppendFrom(followed.file.Get(),
                                    std::min<std::int64_t>(info.st_size, job.nSize))) {
        m_followed.erase(found);
    }
}

CStoreWriter CStoreKeeper::CompleteFollowed(int nId, const CStoreFd& file, std::int64_t nSize) {
    const auto found = m_followed.find(nId);
    if (found == m_followed.end()) return {};
    // Taken out of the map first, so each return below also closes the followed file and abandons
    // its copy unless the writer is handed back.
    CFollowed followed = std::move(found->second);
    m_followed.erase(found);
    struct stat followedInfo {};
    struct stat info {};
    // Device and inode numbers show that both descriptors refer to one file, whatever its name is
    // now. Its size must also be the final one.
    const bool bSameFile = ::fstat(followed.file.Get(), &followedInfo) == 0 &&
                           ::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
                           info.st_dev == followedInfo.st_dev &&
                           info.st_ino == followedInfo.st_ino && info.st_size == nSize;
    if (!bSameFile || !followed.writer.AppendFrom(file.Get(), nSize)) return {};
    // The caller checked the file's bytes, and every byte of the copy came
    // from that file, never emptied since.
    followed.writer.MarkSourceChecked();
    if (!followed.writer.Check()) return {};
    return std::move(followed.writer);
}

void CStoreKeeper::AddToBatch(CStoreWriter writer, std::int64_t nSize) {
    if (nSize >= kWriteBackFromBytes) writer.StartWriteBack();
    // The first entry starts the clock for the whole batch; later ones do not extend it.
    if (m_batch.empty()) m_tBatchSince = std::chrono::steady_clock::now();
    m_batch.push_back(std::move(writer));
    m_nBatchBytes = SaturatingAddSize(m_nBatchBytes, nSize);
}

std::vector<CStoreKeeper::CJob> CStoreKeeper::TakeWaiting(bool& bFinishing) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool bEnoughWaiting = m_waiting.size() >= kWakeAtFiles || m_nWaitingBytes >= kWakeAtBytes;
    if (!bEnoughWaiting && !m_bFinishing && !m_bCallerWaits) {
        // Asleep until a caller wakes it, or until the files waiting (or
        // the batch) are due.
        m_bKeeperAsleep = true;
        // With a batch open the wait ends when that batch falls due: if its first entry came 400
        // ms ago, the worker sleeps at most 100 ms more.
        const auto tWake = m_batch.empty() ? std::chrono::steady_clock::now() + kLongestWait
                                           : m_tBatchSince + kLongestWait;
        m_wakeKeeper.wait_until(
            lock, tWake, [this] { return !m_bKeeperAsleep || m_bFinishing || m_bCallerWaits; });
        m_bKeeperAsleep = false;
    }
    bFinishing = m_bFinishing;
    std::vector<CJob> jobs = std::move(m_waiting);
    // A moved-from vector has no promised contents, so it is emptied explicitly before callers add
    // to it again.
    m_waiting.clear();
    m_nWaitingBytes = 0;
    if (m_bCallerWaits) {
        m_bCallerWaits = false;
        m_wakeCaller.notify_all();
    }
    return jobs;
}

void CStoreKeeper::Copy(CJob& job) {
    // Cleared so that a refusal without a failed system call is not reported with an older error.
    errno = 0;
    CStoreWriter writer = m_store.CheckedCopy(job.file.Get(), job.strDigest, job.nSize, true);
    job.file.Reset();
    if (!writer.IsActive()) {
        Drop(errno);
        return;
    }
    AddToBatch(std::move(writer), job.nSize);
}

bool CStoreKeeper::IsBatchDue(bool bFinishing) const {
    // An empty batch is never due. Of 300 small files taken together, the first 256 can go in one
    // flush, and the other 44 wait for the time limit or the finish.
    if (m_batch.empty()) return false;
    return bFinishing || m_batch.size() >= kEntriesPerFlush || m_nBatchBytes >= kBytesPerFlush ||
           std::chrono::steady_clock::now() - m_tBatchSince >= kLongestWait;
}

void CStoreKeeper::FlushBatch() {
    // There is room for one batch in flight, so the previous one is waited for and placed before
    // m_flushing is filled again.
    PlaceFlushed(true);
    m_flushing = std::move(m_batch);
    m_batch.clear();
    m_nBatchBytes = 0;
    const CItemStore& store = m_store;
    m_flush = std::async(std::launch::async, [&store] {
        errno = 0;
        const bool bFlushed = store.FlushForPlacing();
        // errno belongs to the thread that set it, so its value is carried back in the result.
        return std::make_pair(bFlushed, bFlushed ? 0 : errno);
    });
}

void CStoreKeeper::PlaceFlushed(bool bWait) {
    if (!m_flush.valid()) return;
    if (!bWait && m_flush.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    // Counted beforehand, because placing uses the writers up. With 10 entries and 8 placed, the
    // loop at the end records 2 drops.
    const std::size_t nEntries = m_flushing.size();
    // Taking the result leaves the future invalid, so the next call returns at once and no batch
    // is placed twice.
    const auto [bFlushed, nFlushErrno] = m_flush.get();
    errno = 0;
    std::size_t nPlaced = 0;
    if (bFlushed) {
        nPlaced = m_store.PlaceFlushed(m_flushing);
    } else {
        m_flushing.clear();  // abandoned: nothing of them is in place
    }
    m_totals.nKept += nPlaced;
    const int nErrno = bFlushed ? errno : nFlushErrno;
    for (std::size_t n = nPlaced; n < nEntries; ++n) Drop(nErrno);
}

void CStoreKeeper::Drop(int nErrno) {
    // The count is compared before it goes up, so only the first drop stores its error.
    if (m_totals.nDropped++ == 0) m_totals.nFirstErrno = nErrno;
}
