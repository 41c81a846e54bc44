#pragma once
// Verified files on their way into place. A file whose digest matched stays
// "<target>.part" until its bytes are durable on the medium: renamed first, a
// card pulled or a power cut could keep the new name and lose the bytes under
// it, after the rename had already freed the older copy. Files join the open
// batch; one flush of the medium (on a thread of its own, so that the
// transfers go on meanwhile) makes a whole batch durable, and only then does
// the caller rename its files. Many small files so share one flush.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <future>
#include <string>
#include <vector>

#include "update/dlitem.h"

// One verified file: its row, its record, its partial file and what the
// record of installed files needs of it.
struct CVerifiedFile {
    int nRow = -1;
    DLITEM item;
    std::string strPart;
    // The digest of the bytes written; empty when they must be read (a
    // reduced chart).
    std::string strWrittenMd5;
    std::time_t tFile = 0;
};

class CInstallBatches {
public:
    // A batch is flushed once it holds this many files, or once its first
    // file has waited this long.
    static constexpr std::size_t kFilesPerFlush = 64;
    static constexpr std::chrono::milliseconds kLongestWait{250};

    // nFolderFd: the device folder, whose file system is flushed. The
    // caller keeps it open while this lives.
    explicit CInstallBatches(int nFolderFd) : m_nFolderFd(nFolderFd) {}
    ~CInstallBatches();
    CInstallBatches(const CInstallBatches&) = delete;
    CInstallBatches& operator=(const CInstallBatches&) = delete;

    void Add(CVerifiedFile file);
    // Hands the open batch to a flush when it is due (or at once with
    // bNow), unless a flush is still under way.
    void FlushWhenDue(bool bNow = false);
    // The batch whose flush has ended (waiting for it with bWait), with the
    // flush's error (0: it reached the medium). False when none has ended.
    bool TakeFlushed(std::vector<CVerifiedFile>& files, int& nFlushErrno, bool bWait);
    // No file waits, in the open batch or in a flush.
    bool IsEmpty() const { return m_open.empty() && m_flushing.empty(); }
    // Calls f with every waiting file, the open batch's and the flush's.
    template <class F>
    void ForEachWaiting(F f) const {
        for (const CVerifiedFile& file : m_open) f(file);
        for (const CVerifiedFile& file : m_flushing) f(file);
    }
    // A waiting file has this target or this partial file.
    bool Holds(const std::string& strTarget, const std::string& strPart) const;
    // The waiting files, open batch and flush alike, handed over (to be left
    // as partial files on a medium that has gone); waits for a flush under way.
    std::vector<CVerifiedFile> TakeAll();

private:
    int m_nFolderFd;
    std::vector<CVerifiedFile> m_open;
    std::chrono::steady_clock::time_point m_tOpenSince;
    std::vector<CVerifiedFile> m_flushing;
    std::future<int> m_flush;  // the flush's errno
};
