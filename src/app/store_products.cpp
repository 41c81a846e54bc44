/*
 * Works out how the store's entries divide among the kept products. ShareStoreByProduct first
 * builds one key set for each product whose documents can be read, then goes once through the
 * store's entries and looks each one up in every set. An entry that several products name counts
 * in full for each, so the products' bytes can add up to more than the store holds.
 */
#include "app/store_products.h"

#include <set>
#include <utility>

#include "cache/document_set.h"
#include "cache/store_key.h"
#include "support/file_utils.h"
#include "support/size_math.h"
#include "update/product_lookup.h"
#include "update/update_info_reader.h"
#include "update/update_run.h"

namespace {

using CKeySet = std::set<std::pair<std::string, std::int64_t>>;

// An item that yields no key is left out. The set folds repeats, so a file named by two records of
// one product counts once.
void AddKey(CKeySet& keys, const DLITEM& item) {
    if (const auto key = MakeItemKey(item.strHash, item.nSize)) {
        keys.emplace(key->strDigest, key->nSize);
    }
}

// The files a run of the kept set installs: its documents' records, read as
// a run reads them, and the elevation files.
CKeySet KeysOf(const CDocumentSet& set, const CServiceSettings& settings) {
    std::vector<DLITEM> items;
    std::int64_t nTotal = 0;
    const std::string strNoFolder;
    CUpdateInfoReader reader(items, nTotal, strNoFolder);
    for (const CKeptDocument& document : set.documents) {
        std::string strError;
        ParseUpdateInfoDocument(reader, document.strBytes, strError);
    }
    CKeySet keys;
    for (const DLITEM& item : items) AddKey(keys, item);
    for (const DLITEM& item : ElevationRecords(settings, strNoFolder)) AddKey(keys, item);
    return keys;
}

}  // namespace

CStoreShares ShareStoreByProduct(const CItemStore& store, const std::string& strFolder,
                                 const CServiceSettings& settings) {
    const CKeptDocuments kept(strFolder);
    std::vector<CKeySet> productKeys;
    CStoreShares shares;
    for (const std::string& strSerial : kept.Serials()) {
        CDocumentSet set;
        // Skipped before either list grows: products[i] and productKeys[i] must stay the same
        // product, as the counting below pairs them by index.
        if (kept.Read(strSerial, set) != CKeptDocuments::ERead::Read) continue;
        CProductShare share;
        share.strSerial = strSerial;
        share.strProductName = TextUtf8(ReadLookupReply(set.strLookupReply, {}).strProductName);
        shares.products.push_back(std::move(share));
        productKeys.push_back(KeysOf(set, settings));
    }
    for (const CStoreEntry& entry : store.Entries()) {
        const std::pair<std::string, std::int64_t> key(entry.key.strDigest, entry.key.nSize);
        bool bNamed = false;
        // No break at the first match: a 5 MB entry named by two products adds one file and 5 MB
        // to both, and nothing to the unnamed counts.
        for (std::size_t i = 0; i < productKeys.size(); ++i) {
            if (productKeys[i].count(key) == 0) continue;
            bNamed = true;
            ++shares.products[i].nFiles;
            shares.products[i].nBytes = SaturatingAddSize(shares.products[i].nBytes, key.second);
        }
        if (!bNamed) {
            ++shares.nUnnamedFiles;
            shares.nUnnamedBytes = SaturatingAddSize(shares.nUnnamedBytes, key.second);
        }
    }
    return shares;
}
