#pragma once
// What the store of verified item files holds for each product whose
// documents are kept beside it: an entry counts for every kept product whose
// documents name it (or whose runs install it: the elevation files), and the
// rest are named by no kept product (files of products not kept, or of
// versions since replaced).

#include <cstdint>
#include <string>
#include <vector>

#include "cache/item_store.h"
#include "net/service_settings.h"

struct CProductShare {
    std::string strSerial;
    std::string strProductName;  // as the kept lookup reply names it, UTF-8
    int nFiles = 0;
    std::int64_t nBytes = 0;
};

struct CStoreShares {
    std::vector<CProductShare> products;  // by serial
    int nUnnamedFiles = 0;
    std::int64_t nUnnamedBytes = 0;
};

// The entries of `store` (open in strFolder) by the kept products of that
// folder; the elevation files are those of `settings`.
CStoreShares ShareStoreByProduct(const CItemStore& store, const std::string& strFolder,
                                 const CServiceSettings& settings);
