#pragma once
// The soak's catalogue: one product of a few hundred small items and a few
// larger ones (so that drops and stalls land in the middle of files), the
// sample catalogue's chart document (so that reductions are cut short too),
// a small elevation tile, and the licence texts.

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue_content.h"
#include "sample_catalogue.h"

struct CSoakItem {
    std::string strId;           // the served file's name, "item000001.map"
    std::string strUrlPath;      // what a fault's prefix matches, "/files/SOAK0001/item000001.map"
    std::string strRowName;      // the name a run's row shows
    std::string strInstallPath;  // relative to the destination folder
    std::int64_t nSize = 0;
    std::string strMd5;   // of the served file
    bool bChart = false;  // judged by time, and maybe reduced on the medium
    bool bElevation = false;
    bool bLarge = false;
};

struct CSoakCatalogue {
    std::string strDir;
    std::string strSerial;
    std::string strDemMd5;
    std::string strHdrMd5;
    std::vector<CSoakItem> items;  // every listed file, the elevation tile included
};

// Writes the catalogue into strDir (www/ only; the service adds tls/). The
// content does not depend on the soak's seed. False with strError when a file
// cannot be written or the sample's charts are not found.
bool WriteSoakCatalogue(const std::string& strDir, const CSampleCatalogue& sample,
                        CSoakCatalogue& catalogue, std::string& strError);

std::string FileMd5(const std::string& strPath);

std::string ReadWholeFile(const std::string& strPath);
bool WriteWholeFile(const std::string& strPath, const std::string& strBytes);
