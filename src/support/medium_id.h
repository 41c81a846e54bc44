#pragma once
// Which medium a device folder lies on, and how finely its file system keeps
// file times: what the record of installed files is keyed by and judged with.
// A card moved to another computer keeps its file system's UUID, so its
// record still applies there; where no UUID can be found, the folder's own
// path stands in, and a card seen under another path is just read again.

#include <cstdint>
#include <string>

struct CMediumId {
    // "uuid:<UUID>:<folder below the mount point>",
    // "fsid:<statfs id>:<folder below the mount point>", or
    // "path:<the folder's real path>"; empty when the folder cannot be looked at.
    std::string strKey;
    // The key names the file system itself, so its device number may differ
    // from one plugging to the next and proves nothing.
    bool bNamesFileSystem = false;
    // A file changed twice within this many nanoseconds may keep its
    // modification time: the file system's own step, or the kernel's clock
    // tick for file times when that is coarser.
    std::int64_t nTimeGranularityNs = 0;
};

// The medium of the open folder nFolderFd, whose path is strFolderPath.
CMediumId MediumIdOf(int nFolderFd, const std::string& strFolderPath);

// The step of the modification times a file system of the statfs type nType
// keeps, in nanoseconds (2 s on FAT, 10 ms on exFAT, 1 s where a FUSE driver
// or NTFS gives no better promise, 1 ns elsewhere).
std::int64_t FileTimeStepNs(long nType);

// Test hook: the folder of UUID links looked in ("" for /dev/disk/by-uuid).
void SetDiskByUuidFolderForTesting(const std::string& strFolder);
