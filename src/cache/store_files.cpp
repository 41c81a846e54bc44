/*
 * Low-level Linux file calls for the store, made relative to descriptors the caller holds open. A
 * small owner class closes a descriptor on each way out, so the openers can return early and hand
 * over the number only on success. Folders and files are opened without following a link at the
 * last name, then judged by fstat of the open descriptor. Scanning goes down from the items folder
 * to its subfolders to the files, keeping what passes the name, type and size tests. No state is
 * shared between calls but errno.
 */
#include "cache/store_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

// A signal that interrupts the wait is retried. Other failures, such as a non-blocking request on
// a lock held elsewhere, leave m_bHeld false, so the caller must ask IsHeld.
CStoreFlock::CStoreFlock(int nFd, int nOperation) : m_nFd(nFd) {
    int nResult = 0;
    do {
        nResult = ::flock(m_nFd, nOperation);
    } while (nResult != 0 && errno == EINTR);
    m_bHeld = nResult == 0;
}

// The descriptor is borrowed and stays open, so the lock is given up explicitly. Unlocking when
// nothing was gained could release a lock taken elsewhere through the same open file.
CStoreFlock::~CStoreFlock() {
    if (m_bHeld) ::flock(m_nFd, LOCK_UN);
}

int OpenStoreRoot(const std::string& strFolder, bool bCreate) {
    // Trailing slashes must go, since with one the last name would be resolved through a link
    // despite O_NOFOLLOW. A lone "/" is kept.
    std::string strPath = strFolder;
    while (strPath.size() > 1 && strPath.back() == '/') strPath.pop_back();
    if (strPath.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (bCreate) {
        // For "/a/b/c" this makes "/a" and "/a/b"; the last part is made below. Results are
        // ignored because parents mostly exist already, and a parent that is really absent makes
        // the final mkdir fail.
        for (std::size_t i = strPath.find('/', 1); i != std::string::npos;
             i = strPath.find('/', i + 1)) {
            ::mkdir(strPath.substr(0, i).c_str(), 0700);
        }
        if (::mkdir(strPath.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    }
    CStoreFd folder(::open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder.IsValid() || ::fstat(folder.Get(), &info) != 0) return -1;
    // The owner is read from the open descriptor, not the path, so the folder checked is the very
    // one returned.
    if (info.st_uid != ::geteuid()) {
        errno = EPERM;
        return -1;
    }
    return folder.Release();
}

EFileCopy CopyFileBytes(int nFrom, std::int64_t& nOffset, std::int64_t nEnd, int nTo,
                        const std::function<bool(const char*, size_t)>& write,
                        std::int64_t& nKernelBytes) {
    constexpr size_t kBufferBytes = 1 << 20;
    constexpr size_t kKernelStep = kBufferBytes * 64;
    bool bKernel = true;
    std::unique_ptr<char[]> pBuffer;
    // Each turn moves nOffset on or ends the copy, except for an interrupted call or the one
    // switch away from the kernel copy.
    while (nOffset < nEnd) {
        const auto nWant = static_cast<size_t>(
            std::min<std::int64_t>(nEnd - nOffset, static_cast<std::int64_t>(kKernelStep)));
        if (bKernel) {
            off_t nFromOffset = nOffset;
            // The source offset is passed explicitly while nTo uses its own file position. That
            // position moves with each kernel copy, so buffered writes can take over midway
            // without a seek.
            const ssize_t nCopied = ::copy_file_range(nFrom, &nFromOffset, nTo, nullptr, nWant, 0);
            if (nCopied > 0) {
                nOffset = nFromOffset;
                nKernelBytes += nCopied;
                continue;
            }
            if (nCopied == 0) return EFileCopy::SourceEnded;
            if (errno == EINTR) continue;
            // Between file systems of different kinds the kernel may refuse.
            if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) {
                return EFileCopy::WriteFailed;
            }
            // The switch lasts for the rest of this call; nOffset is unchanged, so the buffered
            // copy resumes at the first byte not yet copied.
            bKernel = false;
            continue;
        }
        if (!pBuffer) pBuffer = std::make_unique<char[]>(kBufferBytes);
        const ssize_t nRead = ::pread(nFrom, pBuffer.get(), std::min(nWant, kBufferBytes), nOffset);
        if (nRead < 0 && errno == EINTR) continue;
        // A read error and an early end of file are reported alike.
        if (nRead <= 0) return EFileCopy::SourceEnded;
        if (!write(pBuffer.get(), static_cast<size_t>(nRead))) return EFileCopy::WriteFailed;
        nOffset += nRead;
    }
    return EFileCopy::Done;
}

CStoreFd& CStoreFd::operator=(CStoreFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

int CStoreFd::Release() {
    const int nFd = m_nFd;
    m_nFd = -1;
    return nFd;
}

// Closes what was held before taking nFd, which must not be the descriptor already held: it would
// be closed here and its number kept.
void CStoreFd::Reset(int nFd) {
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = nFd;
}

int OpenStoreFolder(int nParent, const std::string& strName, bool bCreate) {
    // A name that already exists is no failure here; the open below decides whether it is a real
    // folder.
    if (bCreate && ::mkdirat(nParent, strName.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    return ::openat(nParent, strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenRegularFileAt(int nParent, const std::string& strName) {
    // O_NONBLOCK: a FIFO put there must not hold the open.
    CStoreFd file(::openat(nParent, strName.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.IsValid()) return -1;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int nFlags = ::fcntl(file.Get(), F_GETFL);
    // The flag served only the open, so it is taken off again before the caller reads.
    if (nFlags >= 0) ::fcntl(file.Get(), F_SETFL, nFlags & ~O_NONBLOCK);
    return file.Release();
}

bool StatRegularFileAt(int nParent, const std::string& strName, struct stat& info) {
    if (::fstatat(nParent, strName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(info.st_mode)) return true;
    errno = EINVAL;
    return false;
}

// Opening "." gives a descriptor with a read position of its own, so the listing starts at the
// beginning and leaves that of nFolder alone.
bool ForEachName(int nFolder, const std::function<void(const std::string&)>& f) {
    // fdopendir takes the descriptor it is given; nFolder stays the caller's.
    const int nOwn = ::openat(nFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nOwn < 0) return false;
    // On success the stream owns nOwn and closedir closes it; on failure it must be closed by
    // hand.
    DIR* pDir = ::fdopendir(nOwn);
    if (pDir == nullptr) {
        ::close(nOwn);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string name = pEntry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(pDir);
    // Called after listing, so that f may remove what it is given.
    for (const std::string& name : names) f(name);
    return true;
}

std::int64_t FreeBytesOf(int nFd) {
    struct statvfs vfs {};
    if (::fstatvfs(nFd, &vfs) != 0) return -1;
    const auto nUnit = static_cast<std::int64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const auto nBlocks = static_cast<std::int64_t>(
        std::min<unsigned long long>(vfs.f_bavail, static_cast<unsigned long long>(kMax)));
    // The division tests for overflow before multiplying: 1000 blocks of 4096 bytes give 4096000,
    // while a product beyond the 64-bit range becomes the largest value.
    return nUnit > 0 && nBlocks > kMax / nUnit ? kMax : nBlocks * nUnit;
}

bool WriteAll(int nFd, const void* pData, size_t nBytes) {
    const auto* p = static_cast<const char*>(pData);
    while (nBytes > 0) {
        const ssize_t nWritten = ::write(nFd, p, nBytes);
        if (nWritten < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write moves on by what was taken: 100 bytes with 60 written leaves 40 for the
        // next turn.
        p += nWritten;
        nBytes -= static_cast<size_t>(nWritten);
    }
    return true;
}

namespace {

void ScanFolder(int nItems, const std::string& strFolder, std::vector<CFoundEntry>& found) {
    CStoreFd folder(OpenStoreFolder(nItems, strFolder, false));
    if (!folder.IsValid()) return;
    ForEachName(folder.Get(), [&](const std::string& name) {
        const std::optional<CItemKey> key = ParseEntryFileName(name, strFolder);
        struct stat info {};
        if (!key || !StatRegularFileAt(folder.Get(), name, info)) return;
        // A file whose name gives 500 bytes but which holds 300 is skipped, so it never counts as
        // an entry.
        if (info.st_size != key->nSize) return;
        found.push_back({*key, info.st_mtim});
    });
}

}  // namespace

std::vector<CFoundEntry> ScanEntries(int nItems) {
    std::vector<CFoundEntry> found;
    ForEachName(nItems, [&](const std::string& name) {
        if (IsEntryFolderName(name)) ScanFolder(nItems, name, found);
    });
    return found;
}
