#include "cache/store_keeper.h"

#include <cerrno>
#include <utility>

#include "support/size_math.h"

bool CStoreKeeper::Open(const std::string& strFolder, std::int64_t nLimitBytes) {
    Finish();
    m_totals = {};
    if (!m_store.Open(strFolder, nLimitBytes)) return false;
    if (!m_store.IsOn()) return true;
    m_bFinishing = false;
    m_thread = std::thread([this] { Work(); });
    return true;
}

void CStoreKeeper::Add(CStoreFd file, std::string strDigest, std::int64_t nSize) {
    if (!IsOn()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_waiting.size() >= kMostWaiting && !m_bFinishing) {
        m_bCallerWaits = true;
        m_wakeKeeper.notify_one();
        m_wakeCaller.wait(lock);
    }
    if (m_bFinishing) return;
    m_waiting.push_back({std::move(file), std::move(strDigest), nSize});
    m_nWaitingBytes = SaturatingAddSize(m_nWaitingBytes, nSize);
    if (m_bKeeperAsleep && (m_waiting.size() >= kWakeAtFiles || m_nWaitingBytes >= kWakeAtBytes)) {
        m_bKeeperAsleep = false;
        m_wakeKeeper.notify_one();
    }
}

void CStoreKeeper::NoMoreFiles() {
    if (!IsOn()) return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bFinishing = true;
    }
    m_wakeKeeper.notify_one();
    m_wakeCaller.notify_all();
}

CStoreKeeper::CTotals CStoreKeeper::Finish() {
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
            Copy(job);
            PlaceFlushed(false);
            if (IsBatchDue(false)) FlushBatch();
        }
        if (IsBatchDue(bFinishing)) FlushBatch();
        PlaceFlushed(bFinishing);
        if (bFinishing) return;
    }
}

std::vector<CStoreKeeper::CJob> CStoreKeeper::TakeWaiting(bool& bFinishing) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool bEnoughWaiting = m_waiting.size() >= kWakeAtFiles || m_nWaitingBytes >= kWakeAtBytes;
    if (!bEnoughWaiting && !m_bFinishing && !m_bCallerWaits) {
        // Asleep until a caller wakes it, or until the files waiting (or
        // the batch) are due.
        m_bKeeperAsleep = true;
        const auto tWake = m_batch.empty() ? std::chrono::steady_clock::now() + kLongestWait
                                           : m_tBatchSince + kLongestWait;
        m_wakeKeeper.wait_until(
            lock, tWake, [this] { return !m_bKeeperAsleep || m_bFinishing || m_bCallerWaits; });
        m_bKeeperAsleep = false;
    }
    bFinishing = m_bFinishing;
    std::vector<CJob> jobs = std::move(m_waiting);
    m_waiting.clear();
    m_nWaitingBytes = 0;
    if (m_bCallerWaits) {
        m_bCallerWaits = false;
        m_wakeCaller.notify_all();
    }
    return jobs;
}

void CStoreKeeper::Copy(CJob& job) {
    errno = 0;
    CStoreWriter writer = m_store.CheckedCopy(job.file.Get(), job.strDigest, job.nSize, true);
    job.file.Reset();
    if (!writer.IsActive()) {
        Drop(errno);
        return;
    }
    if (job.nSize >= kWriteBackFromBytes) writer.StartWriteBack();
    if (m_batch.empty()) m_tBatchSince = std::chrono::steady_clock::now();
    m_batch.push_back(std::move(writer));
    m_nBatchBytes = SaturatingAddSize(m_nBatchBytes, job.nSize);
}

bool CStoreKeeper::IsBatchDue(bool bFinishing) const {
    if (m_batch.empty()) return false;
    return bFinishing || m_batch.size() >= kEntriesPerFlush || m_nBatchBytes >= kBytesPerFlush ||
           std::chrono::steady_clock::now() - m_tBatchSince >= kLongestWait;
}

void CStoreKeeper::FlushBatch() {
    PlaceFlushed(true);
    m_flushing = std::move(m_batch);
    m_batch.clear();
    m_nBatchBytes = 0;
    const CItemStore& store = m_store;
    m_flush = std::async(std::launch::async, [&store] {
        errno = 0;
        const bool bFlushed = store.FlushForPlacing();
        return std::make_pair(bFlushed, bFlushed ? 0 : errno);
    });
}

void CStoreKeeper::PlaceFlushed(bool bWait) {
    if (!m_flush.valid()) return;
    if (!bWait && m_flush.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    const std::size_t nEntries = m_flushing.size();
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
    if (m_totals.nDropped++ == 0) m_totals.nFirstErrno = nErrno;
}
