#include "support/medium_id.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/file_system_magic.h"

namespace {

std::string g_strUuidFolder;

std::string UuidFolder() { return g_strUuidFolder.empty() ? "/dev/disk/by-uuid" : g_strUuidFolder; }

// The name of the link in the UUID folder that leads to the block device
// nDevice; empty when none does.
std::string UuidOfDevice(dev_t nDevice) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(UuidFolder().c_str()), &::closedir);
    if (!dir) return {};
    while (const dirent* pEntry = ::readdir(dir.get())) {
        if (pEntry->d_name[0] == '.') continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), pEntry->d_name, &info, 0) == 0 && S_ISBLK(info.st_mode) &&
            info.st_rdev == nDevice) {
            return pEntry->d_name;
        }
    }
    return {};
}

// The folder's path below the mount point of its file system: the highest
// folder above it on the same device is taken as the mount point.
std::string BelowMountPoint(const std::string& strReal, dev_t nDevice) {
    std::string strMount = strReal;
    while (strMount != "/") {
        const std::size_t nSep = strMount.rfind('/');
        const std::string strParent = nSep == 0 ? "/" : strMount.substr(0, nSep);
        struct stat info {};
        if (::stat(strParent.c_str(), &info) != 0 || info.st_dev != nDevice) break;
        strMount = strParent;
    }
    if (strMount == "/") return strReal;
    const std::string strBelow = strReal.substr(strMount.size());
    return strBelow.empty() ? "/" : strBelow;
}

std::int64_t CoarseClockStepNs() {
    timespec res{};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return 10'000'000;  // a 100 Hz tick
    return static_cast<std::int64_t>(res.tv_sec) * 1'000'000'000 + res.tv_nsec;
}

}  // namespace

std::int64_t FileTimeStepNs(long nType) {
    switch (nType) {
        case fs_magic::kMsdos:
            return 2'000'000'000;
        case fs_magic::kExfat:
            return 10'000'000;
        case fs_magic::kNtfs:
        case fs_magic::kNtfs3:
        case fs_magic::kFuse:
            return 1'000'000'000;
        default:
            return 1;
    }
}

CMediumId MediumIdOf(int nFolderFd, const std::string& strFolderPath) {
    CMediumId medium;
    struct stat info {};
    struct statfs fsInfo {};
    if (::fstat(nFolderFd, &info) != 0 || ::fstatfs(nFolderFd, &fsInfo) != 0) return medium;
    const long nType = static_cast<long>(fsInfo.f_type);
    medium.nTimeGranularityNs = std::max(FileTimeStepNs(nType), CoarseClockStepNs());
    char szReal[PATH_MAX];
    if (::realpath(strFolderPath.c_str(), szReal) == nullptr) return medium;
    const std::string strReal = szReal;
    const std::string strUuid = UuidOfDevice(info.st_dev);
    if (!strUuid.empty()) {
        medium.strKey = "uuid:" + strUuid + ":" + BelowMountPoint(strReal, info.st_dev);
        medium.bNamesFileSystem = true;
        return medium;
    }
    int nFsid[2] = {};
    static_assert(sizeof nFsid == sizeof fsInfo.f_fsid);
    std::copy_n(reinterpret_cast<const char*>(&fsInfo.f_fsid), sizeof nFsid,
                reinterpret_cast<char*>(nFsid));
    // ext, btrfs and xfs make their statfs id from their UUID, so it stays
    // the same from one mount to the next (FAT's and exFAT's is the device
    // number).
    const bool bFsidFromUuid =
        nType == fs_magic::kExt || nType == fs_magic::kBtrfs || nType == fs_magic::kXfs;
    if (bFsidFromUuid && (nFsid[0] != 0 || nFsid[1] != 0)) {
        char szFsid[32];
        std::snprintf(szFsid, sizeof szFsid, "%08x%08x", static_cast<unsigned>(nFsid[0]),
                      static_cast<unsigned>(nFsid[1]));
        medium.strKey = std::string("fsid:") + szFsid + ":" + BelowMountPoint(strReal, info.st_dev);
        medium.bNamesFileSystem = true;
        return medium;
    }
    medium.strKey = "path:" + strReal;
    return medium;
}

void SetDiskByUuidFolderForTesting(const std::string& strFolder) { g_strUuidFolder = strFolder; }
