#include "cache/store_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

CStoreFd& CStoreFd::operator=(CStoreFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

int CStoreFd::Release() {
    const int nFd = m_nFd;
    m_nFd = -1;
    return nFd;
}

void CStoreFd::Reset(int nFd) {
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = nFd;
}

int OpenStoreFolder(int nParent, const std::string& strName, bool bCreate) {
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
    if (nFlags >= 0) ::fcntl(file.Get(), F_SETFL, nFlags & ~O_NONBLOCK);
    return file.Release();
}

bool StatRegularFileAt(int nParent, const std::string& strName, struct stat& info) {
    if (::fstatat(nParent, strName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(info.st_mode)) return true;
    errno = EINVAL;
    return false;
}

bool ForEachName(int nFolder, const std::function<void(const std::string&)>& f) {
    // fdopendir takes the descriptor it is given; nFolder stays the caller's.
    const int nOwn = ::openat(nFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nOwn < 0) return false;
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
