/*
 * Asks the system for free space, allocation unit and file size limit, rounds sizes up to whole
 * clusters, and flushes a file system, with byte products capped instead of overflowing.
 */
#include "support/disk_space.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "support/size_math.h"

namespace {

// FAT file systems keep a file's size in 32 bits.
constexpr long kMsdosSuperMagic = 0x4d44;
constexpr std::int64_t kFatMaxFileBytes = 0xFFFFFFFFLL;

}  // namespace

CDiskSpace QueryDiskSpace(const std::string& strFolder) {
    CDiskSpace space;
    struct statvfs vfs {};
    // On failure the defaults go back, so nFreeBytes stays -1, meaning unknown rather than full.
    if (::statvfs(strFolder.c_str(), &vfs) != 0) return space;
    const auto nUnit = static_cast<std::int64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const auto nBlocks = static_cast<std::int64_t>(
        std::min<unsigned long long>(vfs.f_bavail, static_cast<unsigned long long>(kMax)));
    // Dividing kMax first tests for overflow without causing it; the nUnit > 0 test guards that
    // division.
    space.nFreeBytes = nUnit > 0 && nBlocks > kMax / nUnit ? kMax : nBlocks * nUnit;
    space.nClusterBytes = std::max<std::int64_t>(nUnit, 1);
    struct statfs fs {};
    if (::statfs(strFolder.c_str(), &fs) == 0 && fs.f_type == kMsdosSuperMagic) {
        space.nMaxFileBytes = kFatMaxFileBytes;
    }
    return space;
}

std::int64_t ClusterRounded(std::int64_t nSize, std::int64_t nClusterBytes) {
    nSize = NonNegativeSize(nSize);
    if (nClusterBytes <= 1 || nSize == 0) return nSize;
    // Adding one for a remainder avoids overflow near the maximum: 5000 bytes in 4096-byte
    // clusters gives 1 + 1 = 2, so 8192.
    const std::int64_t nClusters = nSize / nClusterBytes + (nSize % nClusterBytes != 0 ? 1 : 0);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    return nClusters > kMax / nClusterBytes ? kMax : nClusters * nClusterBytes;
}

bool FlushFileSystemOf(int nFolderFd) { return nFolderFd >= 0 && ::syncfs(nFolderFd) == 0; }
