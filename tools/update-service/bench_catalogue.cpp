/*
 * Generates a benchmark product in two steps: ParseBenchProduct checks the text form and fills a
 * CBenchProduct, and GenerateBenchProduct writes its files from it. Each item is filled from a
 * seeded generator and hashed while it is written, and that digest goes into both the XML document
 * and the checksum list. Documents are collected in memory and written out one batch at a time.
 * The lookup reply works out the same document names from the count alone, so its numbering has to
 * agree with the writing loop. Failures travel up as an empty digest or false, and files already
 * written stay in place.
 */
#include "bench_catalogue.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "catalogue_content.h"

namespace fs = std::filesystem;

namespace {

// Both LookupReply and GenerateBenchProduct divide by this; if they used different values, the
// reply would name documents that were never written.
constexpr std::int64_t kItemsPerDocument = 1000;
// The largest number that still fits the six digits ItemId pads to.
constexpr std::int64_t kMaxCount = 999999;
// 4 MiB, a multiple of 8, so a full block always ends on a whole generator value and only an
// item's last piece can cut one short.
constexpr std::size_t kBlockBytes = 4 << 20;

struct CFileClose {
    // The result of this close is lost, so the success paths release the pointer and check fclose
    // themselves; the deleter serves the early returns.
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using CFilePtr = std::unique_ptr<std::FILE, CFileClose>;

// Writes nSize bytes drawn from strSeed, hashing them on the way; the digest,
// or empty when the file cannot be written.
std::string WriteItem(const fs::path& path, const std::string& strSeed, std::int64_t nSize,
                      std::vector<char>& block) {
    CFilePtr pFile(std::fopen(path.c_str(), "wb"));
    CMd5 md5;
    if (!pFile) return {};
    CPseudoRandom random(strSeed);
    // With a size of 0 the loop never runs, which leaves an empty file and the valid digest of no
    // bytes.
    for (std::int64_t nDone = 0; nDone < nSize;) {
        const auto nPiece =
            static_cast<std::size_t>(std::min<std::int64_t>(kBlockBytes, nSize - nDone));
        for (std::size_t i = 0; i < nPiece; i += 8) {
            const std::uint64_t nValue = random.Next();
            // The last value is cut to what remains: a piece of 20 bytes takes 8, 8 and then 4.
            std::copy_n(reinterpret_cast<const char*>(&nValue),
                        std::min<std::size_t>(8, nPiece - i), block.data() + i);
        }
        if (std::fwrite(block.data(), 1, nPiece, pFile.get()) != nPiece) return {};
        md5.Update(block.data(), nPiece);
        nDone += static_cast<std::int64_t>(nPiece);
    }
    // Buffered data may reach the disk only here, so a full disk can first show up in this result.
    // Releasing the pointer first keeps the deleter from closing the file a second time.
    if (std::fclose(pFile.release()) != 0) return {};
    return md5.HexDigest();
}

bool WriteText(const fs::path& path, const std::string& strText) {
    std::error_code ec;
    // The error is not looked at here: if the folder is still missing, the fopen below fails and
    // reports it.
    fs::create_directories(path.parent_path(), ec);
    CFilePtr pFile(std::fopen(path.c_str(), "wb"));
    if (!pFile) return false;
    if (std::fwrite(strText.data(), 1, strText.size(), pFile.get()) != strText.size()) return false;
    return std::fclose(pFile.release()) == 0;
}

// An existing file counts as success and keeps its content, whatever it holds. When the existence
// check itself fails, the write is tried.
bool WriteTextIfMissing(const fs::path& path, const std::string& strText) {
    std::error_code ec;
    return fs::exists(path, ec) || WriteText(path, strText);
}

// Pads with zeros, so 42 gives item000042.map. The same name serves as file name, XML id and part
// of the item's seed.
std::string ItemId(std::int64_t nIndex) {
    char szId[32];
    std::snprintf(szId, sizeof szId, "item%06lld.map", static_cast<long long>(nIndex));
    return szId;
}

std::string DocumentName(const std::string& strSerial, std::int64_t nDocument) {
    return strSerial + "_" + std::to_string(nDocument) + ".xml";
}

// Leaves the updateinfos element open; GenerateBenchProduct appends the closing tag when it writes
// the document.
std::string DocumentHead(const std::string& strSerial) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updateinfos rootURL=\"@HTTP_BASE@/files/" +
           strSerial + "/$item$\" DefaultInstallPath=\"$MAPPATH$\\Bench\">\n";
}

// Nothing is escaped here, so the arguments must be free of XML special characters, as names from
// ItemId and hex digests are.
std::string DocumentEntry(const std::string& strId, const std::string& strMd5, std::int64_t nSize) {
    return "  <updateinfo id=\"" + strId + "\" class=\"map\">\n    <ActualHash>" + strMd5 +
           "</ActualHash>\n    <UpdateSize>" + std::to_string(nSize) +
           "</UpdateSize>\n    <LogicalName>Bench " + strId +
           "</LogicalName>\n    <ActualFileTimestamp>15.06.2024 12:00:00</ActualFileTimestamp>\n"
           "  </updateinfo>\n";
}

std::string LookupReply(const CBenchProduct& product) {
    std::string strReply =
        "<productinfo status=\"200\" code=\"9000\" reason=\"ok\" "
        "agreement=\"@HTTP_BASE@/licence/agreement_$lang$.txt\" expires=\"31.12.2030\" "
        "region=\"Bench\" edition=\"" +
        product.m_strSerial + "\">\n";
    // Rounds up, so a partly filled last document counts too: 1000 items give 1, 1001 give 2 and
    // 2500 give 3.
    const std::int64_t nDocuments = (product.m_nCount + kItemsPerDocument - 1) / kItemsPerDocument;
    // Numbers start at 1, matching the increment before use in GenerateBenchProduct.
    for (std::int64_t k = 1; k <= nDocuments; ++k)
        strReply += "<productURL>info/" + DocumentName(product.m_strSerial, k) +
                    "?map=" + product.m_strSerial + "&#38;class=map</productURL>\n";
    return strReply + "</productinfo>\n";
}

// Small stand-ins: a run fetches the elevation files every time, and the
// benchmarks measure the items.
bool WriteSharedFiles(const fs::path& www) {
    const std::string strLicence =
        "Licence agreement for Kestrel benchmark data\n\n"
        "Generated data for measuring the updater; no use beyond that.\n";
    for (const char* pszLang : {"DE", "EN", "FR"}) {
        if (!WriteTextIfMissing(www / "licence" / (std::string("agreement_") + pszLang + ".txt"),
                                strLicence))
            return false;
    }
    // 4096 bytes are exactly the 32 rows of 64 columns at 16 bits that the header below announces;
    // change them together.
    std::string strDem(4096, '\0');
    for (std::size_t i = 0; i < strDem.size(); ++i) strDem[i] = static_cast<char>(i * 7 / 5);
    return WriteTextIfMissing(www / "iPhone" / "W020N90.DEM", strDem) &&
           WriteTextIfMissing(www / "iPhone" / "W020N90.HDR",
                              "BYTEORDER      M\nLAYOUT       BIL\nNROWS         32\n"
                              "NCOLS         64\nNBITS         16\n");
}

}  // namespace

bool ParseBenchProduct(const std::string& strText, CBenchProduct& product) {
    const std::size_t nFirst = strText.find(':');
    // Without a first colon, nFirst + 1 wraps round to 0 and this search finds nothing either, so
    // one check can cover both.
    const std::size_t nSecond = strText.find(':', nFirst + 1);
    if (nFirst == std::string::npos || nSecond == std::string::npos) return false;
    product.m_strSerial = strText.substr(0, nFirst);
    if (product.m_strSerial.empty() || product.m_strSerial.size() > 32) return false;
    // The serial goes unescaped into file paths, URLs and XML, so separators, dots and markup
    // characters must not get through.
    for (char ch : product.m_strSerial)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) return false;
    const char* pCount = strText.data() + nFirst + 1;
    const char* pCountEnd = strText.data() + nSecond;
    auto [pEnd, ec] = std::from_chars(pCount, pCountEnd, product.m_nCount);
    // Comparing the end pointer turns down trailing characters such as "10x"; from_chars accepts a
    // minus sign, hence the lower bound. The fields are filled as parsing goes on, so product may
    // be partly changed when the result is false.
    if (ec != std::errc() || pEnd != pCountEnd || product.m_nCount < 1 ||
        product.m_nCount > kMaxCount)
        return false;
    std::string strSize = strText.substr(nSecond + 1);
    int nShift = 0;
    if (!strSize.empty()) {
        const char chUnit = strSize.back();
        nShift = chUnit == 'K' ? 10 : chUnit == 'M' ? 20 : chUnit == 'G' ? 30 : 0;
        if (nShift != 0) strSize.pop_back();
    }
    // Taken after the unit has been removed, as the number must fill all the remaining text. A
    // lone "K" leaves nothing and is refused.
    const char* pSizeEnd = strSize.data() + strSize.size();
    auto [pEnd2, ec2] = std::from_chars(strSize.data(), pSizeEnd, product.m_nItemSize);
    // The limit is scaled down by the unit and checked before the shift, so the shift cannot
    // overflow. For M it is 1 << 22, and 4194304M is just 4 TiB; "64K" passes and becomes 65536.
    if (ec2 != std::errc() || pEnd2 != pSizeEnd || strSize.empty() || product.m_nItemSize < 0 ||
        product.m_nItemSize > (std::int64_t{1} << (42 - nShift)))  // 4 TiB is plenty
        return false;
    product.m_nItemSize <<= nShift;
    return true;
}

bool GenerateBenchProduct(const std::string& strDir, const CBenchProduct& product) {
    const fs::path www = fs::path(strDir) / "www";
    const fs::path files = www / "files" / product.m_strSerial;
    std::error_code ec;
    fs::create_directories(files, ec);
    if (ec || !WriteSharedFiles(www)) return false;
    // One buffer is reused for all items, which saves allocating 4 MiB for each.
    std::vector<char> block(kBlockBytes);
    std::string strSums;
    std::string strDocument;
    std::int64_t nDocument = 0;
    for (std::int64_t n = 1; n <= product.m_nCount; ++n) {
        const std::string strId = ItemId(n);
        const std::string strMd5 =
            WriteItem(files / strId, product.m_strSerial + "/" + strId, product.m_nItemSize, block);
        // Even an empty item has a 32-digit digest, so an empty string can only mean failure.
        if (strMd5.empty()) return false;
        strSums += strMd5 + "  " + strId + "\n";
        if (strDocument.empty()) strDocument = DocumentHead(product.m_strSerial);
        strDocument += DocumentEntry(strId, strMd5, product.m_nItemSize);
        // Closes a document after every 1000 items and after the last one: 2500 items are written
        // at 1000, 2000 and 2500. When the count is an exact multiple both conditions meet on the
        // same item, and no empty document follows.
        if (n % kItemsPerDocument == 0 || n == product.m_nCount) {
            // The ".in" ending makes this a template: ResolveCatalogueBody finds it under the name
            // without the ending and fills in @HTTP_BASE@.
            const fs::path document = www / "updatemanager" / "info" /
                                      (DocumentName(product.m_strSerial, ++nDocument) + ".in");
            if (!WriteText(document, strDocument + "</updateinfos>\n")) return false;
            // The empty string is also the sign for the next item to start a new head.
            strDocument.clear();
        }
    }
    // Written after the documents, so a run that fails earlier does not leave a new reply naming
    // documents it did not reach.
    return WriteText(www / "updatemanager" / "checkproduct" / (product.m_strSerial + ".in"),
                     LookupReply(product)) &&
           WriteText(fs::path(strDir) / "bench" / (product.m_strSerial + ".md5"), strSums);
}
