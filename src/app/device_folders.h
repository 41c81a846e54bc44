#pragma once
// The device folders on mounted media, each with what UDisks2 tells of the
// card it is on: its label, UUID and size, and whether it can be ejected.
// Without UDisks2 on the system bus the folders are those of the mount table
// alone, as platform::FindDeviceFolders finds them.

#include <cstdint>
#include <string>
#include <vector>

#include "support/platform.h"

struct CFoundDeviceFolder {
    platform::CDeviceFolder folder;
    // UDisks2 lists the file system that holds the folder; what follows is
    // what it says of it, and empty otherwise.
    bool bCardKnown = false;
    std::string strLabel;
    std::string strUuid;
    std::uint64_t nSize = 0;
    // Its drive can be unplugged or gives its medium out: eject will try.
    bool bEjectable = false;
};

// The device folders in the mount table's order, each once.
std::vector<CFoundDeviceFolder> FindDeviceFoldersOnCards();
