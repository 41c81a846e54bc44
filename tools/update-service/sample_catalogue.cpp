/*
 * Builds a sample catalogue on disk and reads its description back. GenerateSampleCatalogue passes
 * product tables through CCatalogueWriter: each item plan becomes bytes, the bytes become a file
 * and a described item, and the item becomes an XML entry and a record in CSampleCatalogue. Item
 * contents come from fixed texts, formulas and seeds, so a repeated run describes the same items.
 * The description file is removed first and written last, so its presence marks a finished
 * catalogue. LoadSampleCatalogueInfo fills the same structures from it, which ties the parser to
 * the order and number of fields that InfoText writes.
 */
#include "sample_catalogue.h"

#include <jpeglib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "catalogue_content.h"
#include "self_signed_cert.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDemSize = 57600000;  // 6000 rows x 4800 columns x 2 bytes
constexpr int kDemRows = 6000;
constexpr int kDemColumns = 4800;
// The length that HdrText pads to, its final line break included.
constexpr std::size_t kHdrSize = 341;
// The JPEG stream of a chart file starts right after this many bytes.
constexpr std::size_t kChartHeaderSize = 2534;
// Limit on a chart's decoded size, width x height x 3 bytes; a chart that reaches it exactly
// already counts as oversized.
constexpr std::int64_t kChartBudget = 1200000;
// Lies at the top of the catalogue folder, beside www and not inside it.
constexpr const char* kInfoFile = "sample-catalogue.txt";
// First field of the description's first line, followed by the version; the loader refuses a file
// whose first line differs in either.
constexpr const char* kInfoMagic = "kestrel-sample-catalogue";
constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// --- files ---------------------------------------------------------------------

struct CFileClose {
    // unique_ptr does not call its deleter for a null pointer, so a failed fopen does not lead to
    // fclose.
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using CFilePtr = std::unique_ptr<std::FILE, CFileClose>;

// Creates the parent folders as needed and replaces an existing file. An error from
// create_directories is not examined, because fopen then fails and reports it.
bool WriteFileBytes(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    CFilePtr pFile(std::fopen(path.c_str(), "wb"));
    if (!pFile) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), pFile.get()) != bytes.size())
        return false;
    // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
    // release hands the pointer over, otherwise the destructor would close the file a second time.
    return std::fclose(pFile.release()) == 0;
}

// Hashes in blocks of 1 MiB, so the elevation tile is not held in memory. An empty string means
// that the file could not be opened or read; an empty file still has a digest.
std::string FileMd5(const fs::path& path) {
    CFilePtr pFile(std::fopen(path.c_str(), "rb"));
    if (!pFile) return {};
    CMd5 md5;
    std::vector<char> block(1 << 20);
    std::size_t nRead = 0;
    while ((nRead = std::fread(block.data(), 1, block.size(), pFile.get())) > 0)
        md5.Update(block.data(), nRead);
    // fread returns 0 both at the end of the file and on an error; only this test tells a full
    // digest from one over a part.
    if (std::ferror(pFile.get())) return {};
    return md5.HexDigest();
}

// --- deterministic content ----------------------------------------------------------

// A vector map: a short text header, then tile records of pseudo-random bytes.
std::string MapFileBytes(const std::string& strId, std::size_t nSize) {
    // The id is also the seed, so each map has its own content, repeatable from run to run. For
    // alps_north.map the header takes 16 + 14 + 1 = 31 bytes of the 40960.
    std::string bytes = "KESTREL-MAP 3.2\n" + strId + "\n";
    CPseudoRandom random(strId);
    while (bytes.size() < nSize) {
        std::uint64_t nValue = random.Next();
        // Takes the low byte first by shifting, so the bytes do not depend on the machine's byte
        // order. The size test inside the loop lets the last draw be used in part.
        for (int i = 0; i < 8 && bytes.size() < nSize; ++i, nValue >>= 8)
            bytes += static_cast<char>(nValue & 0xFF);
    }
    // Matters when nSize is smaller than the header, which is then cut so that the size still
    // holds.
    bytes.resize(nSize);
    return bytes;
}

// Writes the low byte first: 600, or 0x0258, is stored as 58 02. It overwrites bytes in place, so
// the string must already reach past nOffset + 1.
void PutU16(std::string& bytes, std::size_t nOffset, std::uint32_t nValue) {
    bytes[nOffset] = static_cast<char>(nValue & 0xFF);
    bytes[nOffset + 1] = static_cast<char>((nValue >> 8) & 0xFF);
}

// The low half goes first, which gives little-endian order over four bytes: 2535 is stored as E7
// 09 00 00.
void PutU32(std::string& bytes, std::size_t nOffset, std::uint32_t nValue) {
    PutU16(bytes, nOffset, nValue & 0xFFFF);
    PutU16(bytes, nOffset + 2, nValue >> 16);
}

// Stores the bit pattern of the float, not a rounded number, in the same byte order as the
// integers.
void PutF32(std::string& bytes, std::size_t nOffset, float fValue) {
    PutU32(bytes, nOffset, std::bit_cast<std::uint32_t>(fValue));
}

struct CSampleChart {
    const char* pszTitle;
    int nWidth;
    int nHeight;
    unsigned char tint[3];  // colour of the title band and the airspace ring
};

// A chart-like picture: paper, a grid, a title band, an airspace ring and a
// runway, so that the JPEG has real structure to compress and to downscale.
std::vector<unsigned char> ChartPicture(const CSampleChart& sample) {
    const int w = sample.nWidth, h = sample.nHeight;
    // Three bytes per pixel, row after row without padding; EncodeJpegRaw computes its row
    // addresses from this layout.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    // The centre lies a little below the middle. A 600 x 400 chart has it at (300, 225) with
    // radius 133, so the ring's top at row 92 stays clear of the title band, which ends at row 39.
    const long nCx = w / 2, nCy = h / 2 + h / 16, nRadius = std::min(w, h) / 3;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            // From here on each later shape paints over the earlier ones: paper, grid, ring,
            // runway and last the title band. Reordering the lines changes the picture and with it
            // the digests.
            int r = 246 - y * 12 / h, g = 243 - x * 10 / w, b = 232;
            if (x % 40 == 0 || y % 40 == 0) r = 190, g = 205, b = 225;
            const long dx = x - nCx, dy = y - nCy, d2 = dx * dx + dy * dy;
            // Compares squared distances, which avoids a root and floating point. The ring reaches
            // two pixels to either side of the radius.
            if (d2 >= (nRadius - 2) * (nRadius - 2) && d2 <= (nRadius + 2) * (nRadius + 2))
                r = sample.tint[0], g = sample.tint[1], b = sample.tint[2];
            // A band around the line dx = 3 dy, so the runway rises or falls one pixel in three,
            // cut off at half the radius on both sides.
            if (std::abs(dy * 3 - dx) < 12 && std::abs(dx) < nRadius / 2) r = g = b = 60;
            // Half the tint plus 100 gives at most 227, so the value fits a byte for any tint.
            if (y < h / 10) r = sample.tint[0] / 2 + 100, g = sample.tint[1] / 2 + 100, b = 200;
            p[0] = static_cast<unsigned char>(r);
            p[1] = static_cast<unsigned char>(g);
            p[2] = static_cast<unsigned char>(b);
        }
    }
    return rgb;
}

// base has to stay the first member: the library hands back a pointer to it, and OnJpegError casts
// that to the whole struct to reach the jump target.
struct CJpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process; the jump
// leads back into EncodeJpegRaw instead. It is valid only while that function is still running.
void OnJpegError(j_common_ptr pInfo) {
    std::longjmp(reinterpret_cast<CJpegErrorManager*>(pInfo->err)->jump, 1);
}

// Encodes into a malloc'ed block; false on a library error. Only plain data
// lives across the setjmp.
bool EncodeJpegRaw(const unsigned char* pRgb, int w, int h, unsigned char** ppOut,
                   unsigned long* pnSize) {
    jpeg_compress_struct cinfo;
    CJpegErrorManager error;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = OnJpegError;
    // setjmp returns 0 when set up and 1 when OnJpegError jumps back, so this block is the error
    // path for each library call below it.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, ppOut, pnSize);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Reads in_color_space, so that has to be set before. It also resets dct_method and the
    // quality tables, so the two settings after it must not move above it.
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_ISLOW;  // the exact one: same bytes on every machine
    jpeg_set_quality(&cinfo, 88, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // The library advances next_scanline itself as rows are accepted, so the loop has no counter
    // of its own.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW pRow = const_cast<unsigned char*>(pRgb) +
                        static_cast<std::size_t>(cinfo.next_scanline) * w * 3;
        jpeg_write_scanlines(&cinfo, &pRow, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool EncodeJpeg(const std::vector<unsigned char>& rgb, int w, int h, std::string& jpeg) {
    // A null pointer and a size of zero make jpeg_mem_dest allocate the block with malloc. It
    // belongs to this function, which copies the stream out and releases it with free, not delete.
    unsigned char* pOut = nullptr;
    unsigned long nSize = 0;
    const bool bOk = EncodeJpegRaw(rgb.data(), w, h, &pOut, &nSize);
    if (bOk) jpeg.assign(reinterpret_cast<const char*>(pOut), nSize);
    std::free(pOut);
    return bOk;
}

// The 2534-byte header: a magic, the JPEG position (counted from 1, the stream
// follows the header), the decoded size, the dimensions, two per-pixel values,
// four reference points in pixels, and opaque bytes that a reduction must keep.
std::string ChartHeader(const CSampleChart& sample) {
    // Starts filled with zeros, so the title at offset 19 is followed by zeros up to the width at
    // 267. That leaves 248 bytes for a title, whose length is not checked here.
    std::string header(kChartHeaderSize, '\0');
    std::memcpy(header.data(), "KESTRELCHT\x02", 11);
    // Stores 2534 + 1 = 2535, since the position counts from 1.
    PutU32(header, 11, static_cast<std::uint32_t>(kChartHeaderSize + 1));
    // The size of the decoded pixels, not of the JPEG: 600 x 400 x 3 = 720000.
    PutU32(header, 15, static_cast<std::uint32_t>(sample.nWidth * sample.nHeight * 3));
    std::memcpy(header.data() + 19, sample.pszTitle, std::strlen(sample.pszTitle));
    PutU16(header, 267, static_cast<std::uint32_t>(sample.nWidth));
    PutU16(header, 269, static_cast<std::uint32_t>(sample.nHeight));
    PutF32(header, 271, 0.000271f);
    PutF32(header, 275, 0.000185f);
    // A pattern computed from the offset, so a byte that was moved or altered shows up in a
    // comparison.
    for (std::size_t i = 279; i < 487; ++i) header[i] = static_cast<char>((i * 7) & 0xFF);
    // The reference values lie one eighth in from each edge: for 600 x 400 they are 75, 50, 525
    // and 350. They depend on the picture's size, as the width and height fields do.
    PutU32(header, 487, static_cast<std::uint32_t>(sample.nWidth / 8));
    PutU32(header, 491, static_cast<std::uint32_t>(sample.nHeight / 8));
    PutU32(header, 495, static_cast<std::uint32_t>(sample.nWidth * 7 / 8));
    PutU32(header, 499, static_cast<std::uint32_t>(sample.nHeight * 7 / 8));
    for (std::size_t i = 503; i < kChartHeaderSize; ++i)
        header[i] = static_cast<char>((i * 13 + 5) & 0xFF);
    return header;
}

// The picture is encoded first, and bytes is assigned only if that worked, so on failure the
// caller's string is unchanged.
bool ChartImageBytes(const CSampleChart& sample, std::string& bytes) {
    std::string jpeg;
    if (!EncodeJpeg(ChartPicture(sample), sample.nWidth, sample.nHeight, jpeg)) return false;
    bytes = ChartHeader(sample) + jpeg;
    return true;
}

std::string PdfBytes(const std::string& strTitle) {
    return "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
           "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
           "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
           "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >> "
           "endobj\n"
           "4 0 obj << /Length 52 >> stream\nBT /F1 18 Tf 72 760 Td (" +
           strTitle +
           ") Tj ET\nendstream endobj\n"
           "trailer << /Root 1 0 R >>\n%%EOF\n";
}

// Waypoints, one per line: code, name, latitude, longitude, elevation in feet.
std::string WaypointBytes(const std::string& strSeed, const char* pszPrefix, int nCount) {
    std::string text = "; Kestrel waypoints, " + strSeed + "\r\n";
    CPseudoRandom random(strSeed);
    // Large enough for the short prefixes and three-digit numbers used here; snprintf would cut a
    // longer line and lose its line break.
    char line[128];
    for (int i = 0; i < nCount; ++i) {
        // One draw supplies a whole line, each value from its own shift of the number: latitude 45
        // to 52 degrees, longitude 5 to 16, minutes 0.000 to 59.999 and elevation 300 to 6299. A
        // draw of 0 for ED gives ED000;Field ED000;N45 00.000;E005 00.000;300.
        const std::uint64_t n = random.Next();
        std::snprintf(line, sizeof line, "%s%03d;Field %s%03d;N%02d %06.3f;E%03d %06.3f;%d\r\n",
                      pszPrefix, i, pszPrefix, i, 45 + static_cast<int>(n % 8),
                      static_cast<double>((n >> 8) % 60000) / 1000.0,
                      5 + static_cast<int>((n >> 24) % 12),
                      static_cast<double>((n >> 32) % 60000) / 1000.0,
                      300 + static_cast<int>((n >> 48) % 6000));
        text += line;
    }
    return text;
}

// Three entries that differ in shape and limits: four corners, a circle around a centre point, and
// three corners, with heights given as GND, in feet and as flight levels.
std::string AirspaceBytes() {
    return "* Alps airspace, AIRAC 2024-06\n"
           "AC D\nAN INNSBRUCK CTR\nAL GND\nAH 8500ft MSL\n"
           "DP 47:20:00 N 011:10:00 E\nDP 47:20:00 N 011:35:00 E\n"
           "DP 47:10:00 N 011:35:00 E\nDP 47:10:00 N 011:10:00 E\n\n"
           "AC C\nAN SALZBURG TMA\nAL 3500ft MSL\nAH FL125\n"
           "V X=47:47:35 N 013:00:15 E\nDC 15\n\n"
           "AC R\nAN LOR16 TRAINING\nAL GND\nAH FL95\n"
           "DP 47:30:00 N 014:00:00 E\nDP 47:30:00 N 014:20:00 E\n"
           "DP 47:15:00 N 014:20:00 E\n";
}

// Any code other than DE and FR gets the English text. The German and French texts end their lines
// with CR LF and the English one with LF, so the files differ in that as well.
std::string LicenceText(const std::string& strLang) {
    if (strLang == "DE")
        return "Lizenzvereinbarung für Kestrel-Kartendaten\r\n\r\n"
               "Die Brenntal Flugdaten GmbH gewährt Ihnen ein nicht übertragbares Recht,\r\n"
               "die Daten auf einem Kestrel-Gerät zu nutzen. Für die Richtigkeit der\r\n"
               "Daten wird keine Gewähr übernommen; maßgeblich ist das amtliche AIP.\r\n";
    if (strLang == "FR")
        return "Contrat de licence des données cartographiques Kestrel\r\n\r\n"
               "Brenntal Flugdaten GmbH vous accorde le droit non cessible d'utiliser\r\n"
               "ces données sur un appareil Kestrel. Leur exactitude n'est pas garantie ;\r\n"
               "seule l'AIP officielle fait foi. Été 2024.\r\n";
    return "Licence agreement for Kestrel map data\n\n"
           "Brenntal Flugdaten GmbH, Zürich, grants you a non-transferable right to use\n"
           "these data on one Kestrel device. No warranty is given for their accuracy;\n"
           "the official AIP prevails. © 2024 Brenntal.\n";
}

// A GTOPO30 header for the tile W020N90, padded with spaces to its fixed size.
std::string HdrText() {
    std::string text =
        "BYTEORDER      M\nLAYOUT       BIL\nNROWS         6000\nNCOLS         4800\n"
        "NBANDS        1\nNBITS         16\nBANDROWBYTES         9600\n"
        "TOTALROWBYTES        9600\nBANDGAPBYTES         0\nNODATA        -9999\n"
        "ULXMAP        -19.99583333333333\nULYMAP        89.99583333333333\n"
        "XDIM          0.00833333333333\nYDIM          0.00833333333333\n";
    // One byte is kept back for the line break, so padding and break together give 341. A text
    // longer than 340 would be cut here without notice.
    text.resize(kHdrSize - 1, ' ');
    return text + "\n";
}

// --- the elevation tile ---------------------------------------------------------

// Terrain from three triangle waves; the north-west corner is sea (NODATA).
// 16-bit big-endian samples, written a few hundred rows at a time.
bool WriteDem(const fs::path& path, std::string& strMd5) {
    std::error_code ec;
    // An existing tile is reused on its length alone, so after a change to the terrain formula the
    // old file has to be deleted to take effect. A tile cut short by a failed write has another
    // length and is made again. On a missing file file_size returns the largest value, which does
    // not match.
    if (fs::file_size(path, ec) == static_cast<std::uintmax_t>(kDemSize) && !ec) {
        // Hashes what is on disk, so the recorded digest fits the reused file whatever it holds.
        strMd5 = FileMd5(path);
        return !strMd5.empty();
    }
    fs::create_directories(path.parent_path(), ec);
    CFilePtr pFile(std::fopen(path.c_str(), "wb"));
    if (!pFile) return false;
    // A triangle wave that starts at the full amplitude, falls to 0 in mid-period and climbs back.
    // With period 911 and amplitude 1400, x = 0 gives 1400 and x = 455 gives 0. Integer arithmetic
    // keeps it the same everywhere.
    auto tri = [](int x, int period, int amplitude) {
        return std::abs(x % period - period / 2) * amplitude / (period / 2);
    };
    // Two of the waves are tabulated because they are needed for 28.8 million samples. The
    // diagonal index r + c reaches 5999 + 4799 = 10798, within the 10800 entries.
    std::vector<int> columns(kDemColumns), diagonals(kDemRows + kDemColumns);
    for (int c = 0; c < kDemColumns; ++c) columns[c] = tri(c, 911, 1400);
    for (int d = 0; d < kDemRows + kDemColumns; ++d) diagonals[d] = tri(d, 1201, 900);
    // Has to divide kDemRows without remainder, since the inner loop fills whole blocks: 30 blocks
    // of 1920000 bytes make up kDemSize.
    constexpr int kRowsPerBlock = 200;
    std::vector<unsigned char> block(static_cast<std::size_t>(kRowsPerBlock) * kDemColumns * 2);
    CMd5 md5;
    for (int r0 = 0; r0 < kDemRows; r0 += kRowsPerBlock) {
        unsigned char* p = block.data();
        for (int r = r0; r < r0 + kRowsPerBlock; ++r) {
            const int nRow = tri(r, 733, 1100);
            for (int c = 0; c < kDemColumns; ++c, p += 2) {
                // The sea's edge slants: row 0 has 2000 sea columns, row 1499 has 1501, and from
                // row 1500 on there is none.
                const bool bSea = r < 1500 && c < 2000 - r / 3;
                // Land is the sum of the waves, at most 1100 + 1400 + 900 = 3400, which fits 16
                // signed bits. Row 1500, column 0 gives 997 + 1400 + 451 = 2848, stored as 0B 20;
                // the sea's -9999 is stored as D8 F1.
                const int v = bSea ? -9999 : nRow + columns[c] + diagonals[r + c];
                p[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
                p[1] = static_cast<unsigned char>(v & 0xFF);
            }
        }
        if (std::fwrite(block.data(), 1, block.size(), pFile.get()) != block.size()) return false;
        // Hashing the blocks as they are written spares a second pass over the file.
        md5.Update(block.data(), block.size());
    }
    if (std::fclose(pFile.release()) != 0) return false;
    strMd5 = md5.HexDigest();
    return !strMd5.empty();
}

// --- products and documents -----------------------------------------------------

std::string InstallFolder(const std::string& strClass) {
    // Compared in lower case because the tables spell one class "AIP" as well as "aip"; both lead
    // to the same folder. An unknown class gives no folder, so the item's path is its bare file
    // name.
    std::string strLower = strClass;
    for (char& ch : strLower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (strLower == "map") return "maps/Alps/";
    if (strLower == "aip") return "maps/aip/";
    if (strLower == "fpk") return "maps/fpk/";
    if (strLower == "data") return "waypoints/";
    if (strLower == "airspaces") return "data/airspaces/";
    return "";
}

// What an item is made of: one of these is set.
struct CSampleItemPlan {
    const char* pszId;
    const char* pszClass;
    const char* pszLogicalName;
    const char* pszTimestamp;
    // Decides how ItemBytes makes the content and which of the two fields below it reads: nMapSize
    // for Map, chart for Chart. The other kinds need neither.
    enum EContent { Map, Chart, Pdf, Waypoints, Airspace, Record } eContent;
    std::size_t nMapSize = 0;
    CSampleChart chart{};
};

// Of the kinds, only a chart can fail, when the JPEG library reports an error.
bool ItemBytes(const CSampleItemPlan& sample, std::string& bytes) {
    switch (sample.eContent) {
        case CSampleItemPlan::Map:
            bytes = MapFileBytes(sample.pszId, sample.nMapSize);
            return true;
        case CSampleItemPlan::Chart:
            return ChartImageBytes(sample.chart, bytes);
        case CSampleItemPlan::Pdf:
            bytes = PdfBytes(sample.pszLogicalName);
            return true;
        case CSampleItemPlan::Waypoints:
            // The two waypoint files share one generator, and the id selects prefix and count: 180
            // fields named ED, otherwise 40 named UL.
            bytes = std::strcmp(sample.pszId, "edairfields.pts") == 0
                        ? WaypointBytes(sample.pszId, "ED", 180)
                        : WaypointBytes(sample.pszId, "UL", 40);
            return true;
        case CSampleItemPlan::Airspace:
            bytes = AirspaceBytes();
            return true;
        case CSampleItemPlan::Record:
            // A record announces a revocation or deletion through its name and carries no data, so
            // it becomes an empty file of size 0.
            bytes.clear();
            return true;
    }
    return false;
}

// Size and digest come from the same bytes that WriteDocument has just stored, so the description
// agrees with the file.
CSampleItem DescribeItem(const CSampleItemPlan& sample, const std::string& bytes) {
    CSampleItem item;
    item.m_strId = sample.pszId;
    item.m_strClass = sample.pszClass;
    item.m_strLogicalName = sample.pszLogicalName;
    item.m_nSize = static_cast<std::int64_t>(bytes.size());
    item.m_strMd5 = Md5Hex(bytes);
    item.m_strTimestamp = sample.pszTimestamp;
    const std::string strId = item.m_strId;
    // One item is installed under a name other than its id: edairfields.pts ends up as
    // waypoints/edpublic.pts. The others keep their id.
    const std::string strFile = strId == "edairfields.pts" ? "edpublic.pts" : strId;
    item.m_strInstallPath = InstallFolder(item.m_strClass) + strFile;
    // The kind follows from the id's ending, not from eContent. The install path keeps that
    // ending, as in maps/Alps/alps_old.map.revoked.
    if (strId.ends_with(".revoked")) item.m_eKind = CSampleItem::Revocation;
    if (strId.ends_with(".delete")) item.m_eKind = CSampleItem::Deletion;
    if (sample.eContent == CSampleItemPlan::Chart) {
        item.m_bChartImage = true;
        item.m_nWidth = sample.chart.nWidth;
        item.m_nHeight = sample.chart.nHeight;
        // The product is widened before multiplying. 999 x 400 x 3 = 1198800 stays below the
        // budget, while 1000 x 400 x 3 = 1200000 meets it and counts as oversized.
        item.m_bOversized =
            static_cast<std::int64_t>(item.m_nWidth) * item.m_nHeight * 3 >= kChartBudget;
    }
    return item;
}

// The values go into the XML as they are, so ids, classes and names in the tables must not hold
// characters that XML reserves.
std::string DocumentEntry(const CSampleItem& item) {
    return "  <updateinfo id=\"" + item.m_strId + "\" class=\"" + item.m_strClass +
           "\">\n    <ActualHash>" + item.m_strMd5 + "</ActualHash>\n    <UpdateSize>" +
           std::to_string(item.m_nSize) + "</UpdateSize>\n    <LogicalName>" +
           item.m_strLogicalName + "</LogicalName>\n    <ActualFileTimestamp>" +
           item.m_strTimestamp + "</ActualFileTimestamp>\n  </updateinfo>\n";
}

struct CDocumentSpec {
    const char* pszName;       // file name below www/updatemanager/info/
    const char* pszClassCode;  // the class= code of its URL
    std::vector<CSampleItemPlan> items;
};

// Like the item plans it holds bare pointers, which is enough because the tables use string
// literals. The two name parts are sent separately in the reply and joined with a space in the
// product's description.
struct CProductSpec {
    const char* pszSerial;
    const char* pszCode;
    const char* pszName1;
    const char* pszName2;
    std::vector<CDocumentSpec> documents;
};

// Writes below www and records in the caller's CSampleCatalogue what it wrote. It holds a
// reference to that object, which must outlive the writer and have its unknown-serial fields set
// before WriteUnknownReply.
class CCatalogueWriter {
public:
    CCatalogueWriter(const std::string& strDir, CSampleCatalogue& info)
        : m_www(fs::path(strDir) / "www"), m_info(info) {}

    bool Write(const std::string& strRelative, const std::string& bytes) {
        return WriteFileBytes(m_www / strRelative, bytes);
    }

    // Builds the reply for one serial while writing the documents it names. The product enters the
    // description after all its documents succeeded, and the reply file is written last.
    bool WriteProduct(const CProductSpec& sample) {
        CSampleProduct product;
        product.m_strSerial = sample.pszSerial;
        product.m_strName = std::string(sample.pszName1) + " " + sample.pszName2;
        std::string strReply =
            ReplyHead("200", sample.pszCode, "ok", "@HTTP_BASE@/licence/agreement_$lang$.txt",
                      "31.12.2025", sample.pszName1, sample.pszName2);
        for (const CDocumentSpec& document : sample.documents) {
            const std::string strUrl = std::string("info/") + document.pszName +
                                       "?map=" + sample.pszSerial +
                                       "&class=" + document.pszClassCode;
            // The description keeps the URL with plain ampersands, such as
            // info/ABC12345_map.xml?map=ABC12345&class=map; the reply below gets the encoded form.
            product.m_documents.push_back(strUrl);
            strReply += "<productURL>" + EncodeAmpersands(strUrl) + "</productURL>\n";
            if (!WriteDocument(product, document)) return false;
        }
        strReply += "</productinfo>\n";
        m_info.m_products.push_back(product);
        return Write(std::string("updatemanager/checkproduct/") + sample.pszSerial + ".in",
                     strReply);
    }

    // Uses the same head as a known product but lists no productURL; status and reason come from
    // the description, so a test can compare them with the reply.
    bool WriteUnknownReply() {
        return Write("updatemanager/checkproduct/_unknown",
                     ReplyHead(std::to_string(m_info.m_nUnknownStatus), "0",
                               m_info.m_strUnknownReason, "", "", "", "") +
                         "</productinfo>\n");
    }

private:
    // Seven quoted values: status, internal code, reason, agreement URL, expiry,
    // and the two parts of the product name.
    static std::string ReplyHead(const std::string& strStatus, const std::string& strCode,
                                 const std::string& strReason, const std::string& strAgreement,
                                 const std::string& strExpires, const std::string& strName1,
                                 const std::string& strName2) {
        return "<productinfo status=\"" + strStatus + "\" code=\"" + strCode + "\" reason=\"" +
               strReason + "\" agreement=\"" + strAgreement + "\" expires=\"" + strExpires +
               "\" region=\"" + strName1 + "\" edition=\"" + strName2 + "\">\n";
    }

    static std::string EncodeAmpersands(const std::string& strUrl) {
        std::string strOut;
        // Replaces each ampersand without looking at what follows, so pass a URL that is not
        // encoded yet: "a&b" becomes "a&#38;b", and a second pass would encode it again.
        for (char ch : strUrl) strOut += ch == '&' ? std::string("&#38;") : std::string(1, ch);
        return strOut;
    }

    // Writes the item files of one document and then the document itself. Items go to
    // files/SERIAL/ID, the folder that rootURL names, so the two paths have to change together.
    // Stops at the first failure, leaving the files written so far.
    bool WriteDocument(CSampleProduct& product, const CDocumentSpec& sample) {
        // The query is harmless to the server; it shows that "&#38;" in the
        // delivered rootURL becomes "&".
        std::string strXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updateinfos rootURL=\"" +
                             std::string("@HTTP_BASE@/files/") + product.m_strSerial +
                             "/$item$?edition=2024&amp;#38;src=kestrel\" "
                             "DefaultInstallPath=\"$MAPPATH$\\Alps\">\n";
        for (const CSampleItemPlan& itemSpec : sample.items) {
            std::string bytes;
            if (!ItemBytes(itemSpec, bytes)) return false;
            if (!Write("files/" + product.m_strSerial + "/" + itemSpec.pszId, bytes)) return false;
            product.m_items.push_back(DescribeItem(itemSpec, bytes));
            strXml += DocumentEntry(product.m_items.back());
        }
        strXml += "</updateinfos>\n";
        return Write(std::string("updatemanager/info/") + sample.pszName + ".in", strXml);
    }

    fs::path m_www;
    CSampleCatalogue& m_info;
};

// The initialiser ends at the content kind, so the fields after it keep their defaults until the
// size is set.
CSampleItemPlan MapItem(const char* pszId, const char* pszName, const char* pszTime,
                        std::size_t n) {
    CSampleItemPlan sample{pszId, "map", pszName, pszTime, CSampleItemPlan::Map};
    sample.nMapSize = n;
    return sample;
}

CSampleItemPlan ChartItem(const char* pszId, const char* pszClass, const char* pszName,
                          const char* pszTime, const CSampleChart& chart) {
    CSampleItemPlan sample{pszId, pszClass, pszName, pszTime, CSampleItemPlan::Chart};
    sample.chart = chart;
    return sample;
}

// Dates vary and include winter and summer time, so that file times are
// checked on both sides of daylight saving.
CProductSpec MainProduct() {
    using S = CSampleItemPlan;
    // One size is a multiple of 4096 (40960 = 10 x 4096) and two are not: 57361 and 24577, the
    // latter one byte past 6 x 4096. The last entry is a revocation.
    CDocumentSpec maps{
        "ABC12345_map.xml",
        "map",
        {MapItem("alps_north.map", "Alps North", "01.03.2024 10:15:00", 40960),
         MapItem("alps_south.map", "Alps South", "15.06.2024 12:00:00", 57361),
         MapItem("alps_relief.map", "Alps Relief", "28.10.2023 23:30:00", 24577),
         {"alps_old.map.revoked", "map", "Alps (old)", "02.03.2024 12:00:00", S::Record}}};
    // The widths 999 and 1000 at height 400 fall just below and exactly on kChartBudget, so
    // changing either loses a boundary case. The document also mixes two spellings of a class, a
    // second chart class and a file that is no chart.
    CDocumentSpec charts{
        "ABC12345_aip.xml",
        "aip",
        {ChartItem("LOWI_ad.aip", "aip", "Innsbruck", "15.01.2024 12:00:00",
                   {"LOWI AD 2-1 Innsbruck", 600, 400, {200, 40, 140}}),
         ChartItem("LOWS_ad.aip", "AIP", "Salzburg", "20.07.2024 08:30:00",
                   {"LOWS AD 2-1 Salzburg", 999, 400, {40, 90, 200}}),
         ChartItem("LSZH_app.aip", "aip", "Zurich Approach", "05.12.2023 16:45:10",
                   {"LSZH APP Zurich", 1000, 400, {30, 150, 60}}),
         ChartItem("LOWW_vac.aip", "aip", "Wien VAC", "15.06.2024 12:00:00",
                   {"LOWW VAC Wien-Schwechat", 1400, 1000, {220, 120, 20}}),
         ChartItem("alps_route.fpk", "fpk", "Alps Route", "11.04.2024 07:05:00",
                   {"FPK Alps crossing", 640, 480, {120, 60, 200}}),
         {"LOWI_info.pdf", "aip", "Innsbruck Info", "30.05.2024 09:00:00", S::Pdf}}};
    // The code in the document's URL is dat, while its items belong to the classes data and
    // airspaces, so the two must not be taken for the same value.
    CDocumentSpec data{
        "ABC12345_data.xml",
        "dat",
        {{"edairfields.pts", "data", "Airfields", "02.03.2024 12:00:00", S::Waypoints},
         {"alps_ulm.pts", "data", "Ultralight Fields", "18.08.2024 18:20:00", S::Waypoints},
         {"alps_airspace.txt", "airspaces", "Alps Airspace", "21.03.2024 00:00:00", S::Airspace},
         {"old_airspace.txt.delete", "airspaces", "Airspace (old)", "21.03.2024 00:00:00",
          S::Record}}};
    // The order of the documents here is the order of the productURL lines and of the description.
    return {"ABC12345", "7731", "Alps", "2024", {maps, charts, data}};
}

CProductSpec SecondProduct() {
    CDocumentSpec charts{"KES00042_aip.xml",
                         "aip",
                         {ChartItem("LOWG_ad.aip", "aip", "Graz", "09.02.2024 14:00:00",
                                    {"LOWG AD 2-1 Graz", 600, 400, {180, 30, 30}})}};
    // The names hold UTF-8 bytes written as escapes. The second one is split before its last
    // letter because d is a hexadecimal digit and would otherwise be read as part of the escape.
    return {"KES00042",
            "8102",
            "\xC3\x96sterreich",
            "S\xC3\xBC"
            "d",
            {charts}};
}

// The language codes complete the name agreement_$lang$.txt that the product reply gives. The
// digests of both elevation files are stored in info, so this has to run before the description is
// written.
bool WriteStaticFiles(CCatalogueWriter& writer, const std::string& strDir, CSampleCatalogue& info) {
    for (const char* pszLang : {"DE", "EN", "FR"})
        if (!writer.Write(std::string("licence/agreement_") + pszLang + ".txt",
                          LicenceText(pszLang)))
            return false;
    const std::string strHdr = HdrText();
    if (!writer.Write("iPhone/W020N90.HDR", strHdr)) return false;
    info.m_strHdrMd5 = Md5Hex(strHdr);
    // The tile bypasses the writer, which takes a whole file as one string; WriteDem produces 57.6
    // MB in blocks.
    return WriteDem(fs::path(strDir) / "www" / "iPhone" / "W020N90.DEM", info.m_strDemMd5);
}

// --- the description file -------------------------------------------------------

const char* KindName(CSampleItem::EKind eKind) {
    // ParseItem compares with these words when it reads the description, so a change is needed in
    // both places.
    return eKind == CSampleItem::Revocation ? "revocation"
           : eKind == CSampleItem::Deletion ? "deletion"
                                            : "file";
}

// One record per line, fields separated by tabs, so no value may hold a tab or line break. Each
// product line comes before its documents and items, because the parser attaches those to the
// latest product.
std::string InfoText(const CSampleCatalogue& info) {
    std::ostringstream out;
    out << kInfoMagic << '\t' << kSampleCatalogueVersion << '\n';
    out << "catalogue\t" << info.m_strSerial << '\t' << info.m_strSecondSerial << '\t'
        << info.m_strUnknownSerial << '\t' << info.m_nUnknownStatus << '\t'
        << info.m_strUnknownReason << '\t' << info.m_strDemMd5 << '\t' << info.m_strHdrMd5 << '\n';
    for (const CSampleProduct& product : info.m_products) {
        out << "product\t" << product.m_strSerial << '\t' << product.m_strName << '\n';
        for (const std::string& strUrl : product.m_documents) out << "document\t" << strUrl << '\n';
        // Writes 13 fields counting the word item, the number ParseItem insists on; the two flags
        // appear as 1 or 0. A new field needs a matching change there and a new
        // kSampleCatalogueVersion.
        for (const CSampleItem& item : product.m_items)
            out << "item\t" << item.m_strId << '\t' << item.m_strClass << '\t'
                << item.m_strLogicalName << '\t' << item.m_nSize << '\t' << item.m_strMd5 << '\t'
                << item.m_strTimestamp << '\t' << item.m_strInstallPath << '\t'
                << KindName(item.m_eKind) << '\t' << item.m_bChartImage << '\t' << item.m_nWidth
                << '\t' << item.m_nHeight << '\t' << item.m_bOversized << '\n';
    }
    return out.str();
}

// Writes beside the target and renames, so a reader finds either no description or a complete one.
bool WriteInfoFile(const std::string& strDir, const CSampleCatalogue& info) {
    const fs::path path = fs::path(strDir) / kInfoFile;
    const fs::path temp = fs::path(strDir) / (std::string(kInfoFile) + ".tmp");
    if (!WriteFileBytes(temp, InfoText(info))) return false;
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

std::vector<std::string> SplitTabs(const std::string& strLine) {
    std::vector<std::string> fields;
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nTab = strLine.find('\t', nStart);
        // At the last field nTab is npos and the count is huge, which substr limits to the rest of
        // the line. Empty fields are kept: two tabs in a row give an empty string, so the field
        // counts stay right.
        fields.push_back(strLine.substr(nStart, nTab - nStart));
        // Even an empty line gives one field, which is why ParseInfoLine may read f[0] without a
        // check.
        if (nTab == std::string::npos) return fields;
        nStart = nTab + 1;
    }
}

// Checks the number of fields but not their form: text that is no number reads as 0, and an
// unknown kind as a plain file.
bool ParseItem(const std::vector<std::string>& f, CSampleItem& item) {
    if (f.size() != 13) return false;
    item.m_strId = f[1];
    item.m_strClass = f[2];
    item.m_strLogicalName = f[3];
    item.m_nSize = std::strtoll(f[4].c_str(), nullptr, 10);
    item.m_strMd5 = f[5];
    item.m_strTimestamp = f[6];
    item.m_strInstallPath = f[7];
    item.m_eKind = f[8] == "revocation" ? CSampleItem::Revocation
                   : f[8] == "deletion" ? CSampleItem::Deletion
                                        : CSampleItem::File;
    item.m_bChartImage = f[9] == "1";
    item.m_nWidth = std::atoi(f[10].c_str());
    item.m_nHeight = std::atoi(f[11].c_str());
    item.m_bOversized = f[12] == "1";
    return true;
}

// Handles one line and returns false for an unknown word or a wrong number of fields; the loader
// then gives up on the whole file.
bool ParseInfoLine(const std::vector<std::string>& f, CSampleCatalogue& info) {
    if (f[0] == "catalogue" && f.size() == 8) {
        info.m_strSerial = f[1];
        info.m_strSecondSerial = f[2];
        info.m_strUnknownSerial = f[3];
        info.m_nUnknownStatus = std::atoi(f[4].c_str());
        info.m_strUnknownReason = f[5];
        info.m_strDemMd5 = f[6];
        info.m_strHdrMd5 = f[7];
        return true;
    }
    if (f[0] == "product" && f.size() == 3) {
        info.m_products.push_back({f[1], f[2], {}, {}});
        return true;
    }
    // A document or item needs a product to belong to, and back() on an empty list is undefined,
    // so this test must stay before both.
    if (info.m_products.empty()) return false;
    if (f[0] == "document" && f.size() == 2) {
        info.m_products.back().m_documents.push_back(f[1]);
        return true;
    }
    CSampleItem item;
    if (f[0] != "item" || !ParseItem(f, item)) return false;
    info.m_products.back().m_items.push_back(item);
    return true;
}

}  // namespace

// Returns the first match or null. The pointer leads into m_items and is valid until that list
// changes or the product goes away.
const CSampleItem* CSampleProduct::FindItem(const std::string& strId) const {
    for (const CSampleItem& item : m_items)
        if (item.m_strId == strId) return &item;
    return nullptr;
}

// Gives the path of the URL without its query: info/ABC12345_map.xml?map=... becomes
// /updatemanager/info/ABC12345_map.xml. The file on disk has .in added to that name. An index past
// the end throws std::out_of_range.
std::string CSampleProduct::DocumentPath(std::size_t nIndex) const {
    const std::string& strDocument = m_documents.at(nIndex);
    return "/updatemanager/" + strDocument.substr(0, strDocument.find('?'));
}

// Returns null for a serial that is not listed, such as m_strUnknownSerial; otherwise the pointer
// is valid while m_products stays unchanged.
const CSampleProduct* CSampleCatalogue::FindProduct(const std::string& strSerial) const {
    for (const CSampleProduct& product : m_products)
        if (product.m_strSerial == strSerial) return &product;
    return nullptr;
}

// Needs m_strDir, which generating and loading both set. Pass the path without a leading slash.
std::string CSampleCatalogue::WwwPath(const std::string& strRelative) const {
    return m_strDir + "/www/" + strRelative;
}

bool GenerateSampleCatalogue(const std::string& strDir, CSampleCatalogue& info) {
    // Starts from an empty description, so a reused object does not keep old products. After a
    // failure it may be partly filled and should not be used.
    info = CSampleCatalogue();
    info.m_strDir = strDir;
    info.m_strSerial = "ABC12345";
    info.m_strSecondSerial = "KES00042";
    // Has no product and no reply file of its own.
    info.m_strUnknownSerial = "ZZZ99999";
    info.m_nUnknownStatus = 404;
    info.m_strUnknownReason = "Unknown map serial";
    std::error_code ec;
    fs::remove(fs::path(strDir) / kInfoFile, ec);  // incomplete until written anew
    CCatalogueWriter writer(strDir, info);
    // The order matters for the description, where the main product comes first. Evaluation stops
    // at the first failure, and as the description was removed above, the folder then does not
    // load as a sample catalogue.
    if (!writer.WriteProduct(MainProduct()) || !writer.WriteProduct(SecondProduct()) ||
        !writer.WriteUnknownReply() || !WriteStaticFiles(writer, strDir, info))
        return false;
    // Made here rather than on the service's first start, so that services
    // started at the same moment over a shared catalogue never race to make it.
    if (!EnsureSelfSignedCertificate((fs::path(strDir) / "tls").string())) return false;
    // Has to remain the last step, since this file declares everything before it complete.
    return WriteInfoFile(strDir, info);
}

bool LoadSampleCatalogueInfo(const std::string& strDir, CSampleCatalogue& info) {
    info = CSampleCatalogue();
    std::ifstream in(fs::path(strDir) / kInfoFile);
    std::string strLine;
    // A missing or empty file fails at getline, and one written for another version fails the
    // comparison, so an outdated catalogue is refused before any record is read.
    if (!std::getline(in, strLine) ||
        strLine != std::string(kInfoMagic) + "\t" + std::to_string(kSampleCatalogueVersion))
        return false;
    while (std::getline(in, strLine))
        if (!ParseInfoLine(SplitTabs(strLine), info)) return false;
    // The folder is not stored in the file but taken from the caller, so a catalogue that was
    // moved still loads.
    info.m_strDir = strDir;
    // Guards against a file that ends early: the catalogue line and at least one product must have
    // been read.
    return !info.m_strSerial.empty() && !info.m_strDemMd5.empty() && !info.m_products.empty();
}
