#pragma once
// One file the program installed on a medium, as it left it: enough to tell
// on a later run, from the file's metadata alone, that the copy is still the
// one it wrote, and which bytes that was.

#include <cstdint>
#include <map>
#include <string>

struct CInstalledFile {
    std::string strPath;  // below the device folder, "/"-separated
    std::int64_t nSize = 0;
    std::int64_t nModifiedNs = 0;  // modification time, nanoseconds since 1970 UTC
    std::uint64_t nDevice = 0;
    std::uint64_t nInode = 0;
    // MD5 of the bytes the program wrote (for a reduced chart, the reduced
    // bytes), and the digest the service listed for the file.
    std::string strWrittenMd5;
    std::string strServiceMd5;
    // When the metadata above was taken: a file changed again within the file
    // system's time step of that moment may show the same metadata.
    std::int64_t nRecordedNs = 0;
    // Change time, nanoseconds since 1970 UTC: a rewrite that puts the old
    // size and modification time back (cp -p of a backup, a sync tool) still
    // moves it.
    std::int64_t nChangedNs = 0;
    // The time stamp the document gave the file, as its text: a chart whose
    // record names the same stamp is the same edition in any time zone.
    std::string strTimestamp;
};

// A medium's records by path below the device folder.
using CInstalledFiles = std::map<std::string, CInstalledFile>;
