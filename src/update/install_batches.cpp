/*
 * Queues verified files in two stages and flushes them on a second thread. FlushWhenDue moves the
 * open batch into m_flushing and starts the flush; TakeFlushed hands that batch back with the
 * result. No timer runs here, so a batch advances only when the caller calls these. The flush task
 * touches no member, so the vectors need no lock.
 */
#include "update/install_batches.h"

#include <algorithm>
#include <cerrno>

#include "support/disk_space.h"

CInstallBatches::~CInstallBatches() {
    if (m_flush.valid()) m_flush.wait();
}

void CInstallBatches::Add(CVerifiedFile file) {
    if (m_open.empty()) m_tOpenSince = std::chrono::steady_clock::now();
    m_open.push_back(std::move(file));
}

void CInstallBatches::FlushWhenDue(bool bNow) {
    // A finished flush still blocks the next until TakeFlushed collects it; if 100 files gather
    // meanwhile, one flush takes them all.
    if (m_open.empty() || !m_flushing.empty()) return;
    const bool bDue = bNow || m_open.size() >= kFilesPerFlush ||
                      std::chrono::steady_clock::now() - m_tOpenSince >= kLongestWait;
    if (!bDue) return;
    m_flushing = std::move(m_open);
    m_open.clear();
    // One flush of the whole file system: it waits for the write-back of
    // every file of the batch and empties the device's cache once for all.
    const int nFd = m_nFolderFd;
    m_flush = std::async(std::launch::async, [nFd] {
        if (FlushFileSystemOf(nFd)) return 0;
        // errno is per thread, so it is read here; EIO replaces a 0 that would pass for success.
        return errno != 0 ? errno : EIO;
    });
}

bool CInstallBatches::TakeFlushed(std::vector<CVerifiedFile>& files, int& nFlushErrno, bool bWait) {
    if (m_flushing.empty() || !m_flush.valid()) return false;
    if (!bWait && m_flush.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return false;
    }
    nFlushErrno = m_flush.get();
    files = std::move(m_flushing);
    m_flushing.clear();
    return true;
}

bool CInstallBatches::Holds(const std::string& strTarget, const std::string& strPart) const {
    const auto names = [&](const CVerifiedFile& file) {
        return file.item.strPath == strTarget || file.strPart == strPart;
    };
    return std::any_of(m_open.begin(), m_open.end(), names) ||
           std::any_of(m_flushing.begin(), m_flushing.end(), names);
}

std::vector<CVerifiedFile> CInstallBatches::TakeAll() {
    // The flush's result is dropped, so these files must not be taken as durable.
    if (m_flush.valid()) m_flush.get();  // waits for a flush under way
    std::vector<CVerifiedFile> all = std::move(m_flushing);
    m_flushing.clear();
    all.insert(all.end(), std::make_move_iterator(m_open.begin()),
               std::make_move_iterator(m_open.end()));
    m_open.clear();
    return all;
}
