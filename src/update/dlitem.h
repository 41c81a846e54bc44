#pragma once
// One file of an update run, as an update-info document lists it.

#include <cstdint>
#include <string>

struct DLITEM {
    std::string strPath;       // full path on the medium
    std::string strURL;        // where to fetch it
    std::string strHash;       // expected MD5 digest
    std::string strName;       // display name
    std::string strTimestamp;  // "%d.%d.%d %d:%d:%d" date and time
    std::string strClass;  // install class as the document wrote it ("elevation" for the run's own)
    std::int64_t nSize = 0;  // bytes
    bool bMap = false;       // class "map"
};
