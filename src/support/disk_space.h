#pragma once
// What the file system that holds a folder can still take.

#include <cstdint>
#include <string>

struct CDiskSpace {
    std::int64_t nFreeBytes = -1;     // available to this user; -1 unknown
    std::int64_t nClusterBytes = 0;   // allocation unit; files take whole ones
    std::int64_t nMaxFileBytes = -1;  // largest file it can hold; -1 no limit known
};

// The space of the file system that holds strFolder; nFreeBytes stays -1
// when it cannot be asked.
CDiskSpace QueryDiskSpace(const std::string& strFolder);

// Writes everything cached for the file system of the open folder nFolderFd
// to the device (syncfs), so that a removable medium can be pulled. False
// when it could not be flushed.
bool FlushFileSystemOf(int nFolderFd);

// Bytes that a file of nSize bytes takes on disk: whole clusters.
std::int64_t ClusterRounded(std::int64_t nSize, std::int64_t nClusterBytes);
