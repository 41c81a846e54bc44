/*
 * Writes a generated catalogue under strDir/www and records in CSoakCatalogue what a correct
 * download of each file must match. WriteSoakCatalogue drives the work: it generates the map files
 * with their document, writes the product reply and licences, copies the sample's charts and
 * finally adds an elevation tile. Sizes and bytes come from generators with fixed seeds, so
 * repeated runs give the same generated files. The helpers append to the same item list and report
 * failure by returning false, which ends the build at once.
 */
#include "soak/soak_catalogue.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "catalogue_content.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSerial = "SOAK0001";
constexpr int kSmallItems = 300;
constexpr int kLargeItems = 8;
constexpr std::int64_t kSmallMaxBytes = 24 * 1024;
constexpr std::int64_t kLargeMinBytes = 192 * 1024;
// Added to the minimum as a remainder, so large files run from 196608 to 655359 bytes.
constexpr std::int64_t kLargeSpreadBytes = 448 * 1024;
// Large enough that a drop or a stall can land inside the tile.
constexpr std::int64_t kDemBytes = 256 * 1024;

// splitmix64: the catalogue is the same whatever the soak's seed.
class CSplitMix {
public:
    explicit CSplitMix(std::uint64_t nSeed) : m_nState(nSeed) {}
    // Each call advances the state by a fixed odd step and then mixes a copy of it. The arithmetic
    // relies on unsigned 64-bit wraparound.
    std::uint64_t Next() {
        std::uint64_t z = (m_nState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Spends one draw per byte and keeps its low 8 bits. The length of one file therefore decides
    // where the next one starts in the sequence, and changing a size limit changes the files that
    // follow. nCount must not be negative; zero gives an empty string.
    std::string Bytes(std::int64_t nCount) {
        std::string strBytes(static_cast<std::size_t>(nCount), '\0');
        for (char& ch : strBytes) ch = static_cast<char>(Next() & 0xFF);
        return strBytes;
    }

private:
    std::uint64_t m_nState;
};

std::string ItemId(int nIndex) {
    char szId[32];
    // Zero padding keeps the names equally long and in numeric order when sorted: 7 gives
    // item000007.map.
    std::snprintf(szId, sizeof szId, "item%06d.map", nIndex);
    return szId;
}

// Values go into the XML unescaped, so ids and row names must stay free of characters such as &
// and <.
std::string DocumentEntry(const CSoakItem& item) {
    return "  <updateinfo id=\"" + item.strId + "\" class=\"map\">\n    <ActualHash>" +
           item.strMd5 + "</ActualHash>\n    <UpdateSize>" + std::to_string(item.nSize) +
           "</UpdateSize>\n    <LogicalName>" + item.strRowName +
           "</LogicalName>\n    <ActualFileTimestamp>15.06.2024 12:00:00"
           "</ActualFileTimestamp>\n  </updateinfo>\n";
}

bool CopyFromSample(const CSampleCatalogue& sample, const std::string& strRelative,
                    const fs::path& www, std::string& strError) {
    std::error_code ec;
    fs::create_directories((www / strRelative).parent_path(), ec);
    // This call sets ec anew, so a folder that could not be created shows up here as a failed
    // copy. Overwriting lets the same directory be filled again.
    fs::copy_file(sample.WwwPath(strRelative), www / strRelative,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) strError = "cannot copy " + sample.WwwPath(strRelative) + ": " + ec.message();
    return !ec;
}

// The sample product's chart document and its files, as they are.
bool AddSampleCharts(const CSampleCatalogue& sample, const fs::path& www, CSoakCatalogue& catalogue,
                     std::string& strError) {
    const CSampleProduct* pProduct = sample.FindProduct(sample.m_strSerial);
    if (pProduct == nullptr) {
        strError = "the sample catalogue has no product " + sample.m_strSerial;
        return false;
    }
    const std::string strDocument = "updatemanager/info/" + sample.m_strSerial + "_aip.xml.in";
    if (!CopyFromSample(sample, strDocument, www, strError)) return false;
    for (const CSampleItem& sampleItem : pProduct->m_items) {
        // The chart document holds the aip and fpk records, the pdf chart included.
        if (sampleItem.m_eKind != CSampleItem::File) continue;
        const bool bChartClass = sampleItem.m_strClass == "aip" || sampleItem.m_strClass == "AIP" ||
                                 sampleItem.m_strClass == "fpk";
        if (!bChartClass) continue;
        const std::string strFile = "files/" + sample.m_strSerial + "/" + sampleItem.m_strId;
        if (!CopyFromSample(sample, strFile, www, strError)) return false;
        CSoakItem item;
        item.strId = sampleItem.m_strId;
        item.strUrlPath = "/" + strFile;
        item.strRowName = sampleItem.m_strLogicalName;
        item.strInstallPath = sampleItem.m_strInstallPath;
        // Size and hash are taken from the sample's own record, not measured on the copied file.
        item.nSize = sampleItem.m_nSize;
        item.strMd5 = sampleItem.m_strMd5;
        item.bChart = true;
        catalogue.items.push_back(item);
    }
    return true;
}

bool AddElevation(const fs::path& www, CSoakCatalogue& catalogue) {
    // A separate generator keeps the tile's bytes independent of how many draws the map files
    // used.
    CSplitMix random(0xE1E7A7105ull);
    const std::string strDem = random.Bytes(kDemBytes);
    // The header has to agree with kDemBytes: 256 rows of 512 columns at 16 bits are 256 * 512 * 2
    // = 262144 bytes. Change them together.
    const std::string strHdr =
        "BYTEORDER      M\nLAYOUT       BIL\nNROWS         256\nNCOLS         512\n"
        "NBITS         16\n";
    if (!WriteWholeFile((www / "iPhone" / "W020N90.DEM").string(), strDem) ||
        !WriteWholeFile((www / "iPhone" / "W020N90.HDR").string(), strHdr))
        return false;
    catalogue.strDemMd5 = Md5Hex(strDem);
    catalogue.strHdrMd5 = Md5Hex(strHdr);
    const std::pair<const char*, const std::string*> tiles[] = {{"W020N90.DEM", &strDem},
                                                                {"W020N90.HDR", &strHdr}};
    for (const auto& [pszName, pBytes] : tiles) {
        CSoakItem item;
        item.strId = pszName;
        item.strUrlPath = std::string("/iPhone/") + pszName;
        item.strRowName = pszName;
        // The install path is lower case while the served name is not: W020N90.DEM goes to
        // data/dem/w020n90.dem. The cast to unsigned char is there because tolower is undefined
        // for negative values other than EOF.
        std::string strLower = pszName;
        for (char& ch : strLower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        item.strInstallPath = "data/dem/" + strLower;
        item.nSize = static_cast<std::int64_t>(pBytes->size());
        item.strMd5 = Md5Hex(*pBytes);
        item.bElevation = true;
        catalogue.items.push_back(item);
    }
    return true;
}

bool AddLicences(const fs::path& www) {
    const std::string strLicence =
        "Licence agreement for Kestrel soak data\n\nGenerated data for testing the updater.\n";
    // These codes complete the agreement_$lang$.txt name given in the product reply, so the two
    // must keep the same pattern.
    for (const char* pszLang : {"DE", "EN", "FR"}) {
        if (!WriteWholeFile(
                (www / "licence" / (std::string("agreement_") + pszLang + ".txt")).string(),
                strLicence))
            return false;
    }
    return true;
}

}  // namespace

std::string FileMd5(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    // Gives an unreadable file an empty result, whereas an empty file gets the hash of zero bytes.
    // ReadWholeFile alone returns an empty string for both.
    if (!in) return {};
    return Md5Hex(ReadWholeFile(strPath));
}

std::string ReadWholeFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteWholeFile(const std::string& strPath, const std::string& strBytes) {
    std::error_code ec;
    fs::create_directories(fs::path(strPath).parent_path(), ec);
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    // Closing before the test flushes the buffer, so a write that fails only at that point, as on
    // a full disk, still returns false.
    out.close();
    return static_cast<bool>(out);
}

bool WriteSoakCatalogue(const std::string& strDir, const CSampleCatalogue& sample,
                        CSoakCatalogue& catalogue, std::string& strError) {
    // Clears what an earlier call left behind. After a failure the catalogue holds just the items
    // added so far.
    catalogue = CSoakCatalogue();
    catalogue.strDir = strDir;
    catalogue.strSerial = kSerial;
    const fs::path www = fs::path(strDir) / "www";
    CSplitMix random(0x50A4C47A106ull);
    std::string strDocument = std::string(
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<updateinfos rootURL=\"@HTTP_BASE@/files/") +
                              kSerial + "/$item$\" DefaultInstallPath=\"$MAPPATH$\\Soak\">\n";
    // Numbers start at 1: items 1 to 300 are small and 301 to 308 large. Item 1 takes no draw for
    // its size or its bytes, so the sequence begins with item 2.
    for (int n = 1; n <= kSmallItems + kLargeItems; ++n) {
        CSoakItem item;
        item.strId = ItemId(n);
        item.strUrlPath = std::string("/files/") + kSerial + "/" + item.strId;
        item.strRowName = "Soak " + item.strId.substr(0, item.strId.find('.'));
        item.strInstallPath = "maps/Soak/" + item.strId;
        item.bLarge = n > kSmallItems;
        // The first item is empty: a file of no bytes goes through the same steps.
        item.nSize =
            n == 1 ? 0
            : item.bLarge
                ? kLargeMinBytes + static_cast<std::int64_t>(random.Next() % kLargeSpreadBytes)
                : 1 + static_cast<std::int64_t>(random.Next() % kSmallMaxBytes);
        // The same buffer is hashed and written, so the recorded hash describes the intended bytes
        // even if the disk copy is later damaged.
        const std::string strBytes = random.Bytes(item.nSize);
        item.strMd5 = Md5Hex(strBytes);
        if (!WriteWholeFile((www / "files" / kSerial / item.strId).string(), strBytes)) {
            strError = "cannot write " + item.strId;
            return false;
        }
        strDocument += DocumentEntry(item);
        catalogue.items.push_back(item);
    }
    strDocument += "</updateinfos>\n";
    // Points to two documents: the generated map document under kSerial and the sample's chart
    // document under its own serial. Their names must match the files stored in
    // updatemanager/info, apart from the .in ending. &#38; is an escaped ampersand, needed because
    // the address stands inside XML.
    const std::string strReply =
        std::string(
            "<productinfo status=\"200\" code=\"9000\" reason=\"ok\" "
            "agreement=\"@HTTP_BASE@/licence/agreement_$lang$.txt\" expires=\"31.12.2030\" "
            "region=\"Soak\" edition=\"2024\">\n<productURL>info/") +
        kSerial + "_map.xml?map=" + kSerial + "&#38;class=map</productURL>\n<productURL>info/" +
        sample.m_strSerial + "_aip.xml?map=" + sample.m_strSerial +
        "&#38;class=aip</productURL>\n</productinfo>\n";
    if (!WriteWholeFile(
            (www / "updatemanager" / "info" / (std::string(kSerial) + "_map.xml.in")).string(),
            strDocument) ||
        !WriteWholeFile(
            (www / "updatemanager" / "checkproduct" / (std::string(kSerial) + ".in")).string(),
            strReply) ||
        !AddLicences(www)) {
        strError = "cannot write the documents or the licences in " + strDir;
        return false;
    }
    // Charts and elevation files join the item list after the map document is complete, so they
    // are expected downloads without an entry in it. AddSampleCharts fills strError itself;
    // AddElevation does not, hence the message below.
    if (!AddSampleCharts(sample, www, catalogue, strError)) return false;
    if (!AddElevation(www, catalogue)) {
        strError = "cannot write the elevation files in " + strDir;
        return false;
    }
    return true;
}
