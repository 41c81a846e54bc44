/*
 * Feeds small XML documents to ParseUpdateInfoDocument and checks the download records, the
 * running total of sizes and the error text that result. The reader writes into variables owned by
 * the fixture and appends to them, so a test that parses several documents clears them itself
 * where it needs to. The root URL, id, class and timestamp outlive an element and even a document,
 * which makes the order of documents within a test matter. Records appear when an updateinfo
 * element closes, so those finished before a parse error remain.
 */
#include "update/update_info_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Used both to build the sample document and to check the record read from it, so the two cannot
// drift apart.
const char* kHash1 = "0123456789abcdef0123456789abcdef";

// The run's values that the reader writes to, and one reader over them.
class UpdateInfoReaderTest : public ::testing::Test {
protected:
    std::vector<DLITEM> m_items;
    std::int64_t m_nTotalSize = 0;
    std::string m_strDestPath = "/media/stick/Brenntal Kestrel";
    // Must stay below the three members above: members are built in declaration order, and the
    // reader is handed all three. Tests change these variables between documents and expect the
    // reader to see the new values.
    CUpdateInfoReader m_reader{m_items, m_nTotalSize, m_strDestPath};

    // Parses a document that must be well-formed.
    void Parse(const std::string& doc) {
        // A failing ASSERT leaves only this helper, not the test that called it. The callers
        // therefore check m_items.size() with an ASSERT of their own before they index into it.
        std::string strError;
        ASSERT_TRUE(ParseUpdateInfoDocument(m_reader, doc, strError)) << strError;
    }
    // One updateinfo of class `cls` and id `id` in a document with `installPath`.
    void ParseOne(const std::string& id, const std::string& cls,
                  const std::string& installPath = "$MAPPATH$\\Alps") {
        // The arguments go into single-quoted attributes unescaped, so they must not contain a
        // quote, an ampersand or a less-than sign. The fixed size of 10 is what the path test
        // below counts on when it checks the total.
        Parse("<updateinfos rootURL='http://h/f?f=$item$' DefaultInstallPath='" + installPath +
              "'><updateinfo id='" + id + "' class='" + cls +
              "'><UpdateSize>10</UpdateSize></updateinfo></updateinfos>");
    }
};

// Covers the map, aip and data folders plus a revoked map. The ".revoked" ending is an ordinary
// part of the id, so it shows up in both the path and the URL of that record.
std::string WorkedExample() {
    return std::string(
               "<?xml version=\"1.0\"?>\n"
               "<updateinfos rootURL=\"http://update.example/files/get.php?f=$item$&amp;#38;e=2\" "
               "DefaultInstallPath=\"$MAPPATH$\\Alps\">\n"
               " <updateinfo id=\"alps_north.map\" class=\"map\">\n"
               "  <ActualHash>") +
           kHash1 +
           "</ActualHash><UpdateSize>1048576</UpdateSize><LogicalName>Alps North</LogicalName>\n"
           "  <ActualFileTimestamp>01.03.2024 10:15:00</ActualFileTimestamp>\n"
           " </updateinfo>\n"
           " <updateinfo id=\"LOWI_ad.aip\" class=\"AIP\">\n"
           "  <ActualHash>11111111111111111111111111111111</ActualHash>"
           "<UpdateSize>2097152</UpdateSize><LogicalName>Innsbruck</LogicalName>\n"
           "  <ActualFileTimestamp>28.02.2024 08:00:00</ActualFileTimestamp>\n"
           " </updateinfo>\n"
           " <updateinfo id=\"edairfields.pts\" class=\"data\">\n"
           "  <ActualHash>22222222222222222222222222222222</ActualHash>"
           "<UpdateSize>4096</UpdateSize><LogicalName>Airfields</LogicalName>\n"
           "  <ActualFileTimestamp>02.03.2024 12:00:00</ActualFileTimestamp>\n"
           " </updateinfo>\n"
           " <updateinfo id=\"alps_old.map.revoked\" class=\"map\">\n"
           "  <ActualHash>33333333333333333333333333333333</ActualHash>"
           "<UpdateSize>0</UpdateSize><LogicalName>Alps (old)</LogicalName>\n"
           "  <ActualFileTimestamp>02.03.2024 12:00:00</ActualFileTimestamp>\n"
           " </updateinfo>\n"
           "</updateinfos>\n";
}

TEST_F(UpdateInfoReaderTest, WorkedExampleGivesFourRecords) {
    Parse(WorkedExample());

    // `path` and `url` hold just the part after the destination folder and the server name; the
    // loop below puts the prefixes back.
    struct Expected {
        const char* path;
        const char* url;
        std::int64_t size;
        bool bMap;
        const char* name;
        const char* timestamp;
        const char* cls;
    };
    const std::string dest = m_strDestPath;
    const std::string server = "http://update.example";
    const Expected expected[] = {
        {"/maps/Alps/alps_north.map", "/files/get.php?f=alps_north.map&e=2", 1048576, true,
         "Alps North", "01.03.2024 10:15:00", "map"},
        {"/maps/aip/LOWI_ad.aip", "/files/get.php?f=LOWI_ad.aip&e=2", 2097152, false, "Innsbruck",
         "28.02.2024 08:00:00", "AIP"},
        {"/waypoints/edpublic.pts", "/files/get.php?f=edairfields.pts&e=2", 4096, false,
         "Airfields", "02.03.2024 12:00:00", "data"},
        {"/maps/Alps/alps_old.map.revoked", "/files/get.php?f=alps_old.map.revoked&e=2", 0, true,
         "Alps (old)", "02.03.2024 12:00:00", "map"},
    };
    // An ASSERT rather than an EXPECT, because the loop indexes four records and would read past
    // the end if fewer had come.
    ASSERT_EQ(m_items.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_items[i].strPath, dest + expected[i].path);
        EXPECT_EQ(m_items[i].strURL, server + expected[i].url);
        EXPECT_EQ(m_items[i].nSize, expected[i].size);
        EXPECT_EQ(m_items[i].bMap, expected[i].bMap);
        EXPECT_EQ(m_items[i].strName, expected[i].name);
        EXPECT_EQ(m_items[i].strTimestamp, expected[i].timestamp);
        EXPECT_EQ(m_items[i].strClass, expected[i].cls);
    }
    EXPECT_EQ(m_items[0].strHash, kHash1);
    EXPECT_EQ(m_items[3].strHash, "33333333333333333333333333333333");
    // 3149824 bytes: the revoked map is listed with a size of 0 and adds nothing.
    EXPECT_EQ(m_nTotalSize, 1048576 + 2097152 + 4096);
}

TEST_F(UpdateInfoReaderTest, ClassChoosesFolderWithoutRegardToCase) {
    // The whole class name has to match: "maps" is not "map" and, like "pdf" or an empty class,
    // lands directly in the destination folder. Only the comparison ignores case; strClass keeps
    // the spelling of the document, so "MAP" gives a map record whose class still reads "MAP".
    const struct {
        const char* cls;
        const char* folder;
        bool bMap;
    } cases[] = {
        {"map", "/maps/Alps/", true},
        {"MAP", "/maps/Alps/", true},
        {"Aip", "/maps/aip/", false},
        {"fpk", "/maps/fpk/", false},
        {"FPK", "/maps/fpk/", false},
        {"data", "/waypoints/", false},
        {"airspaces", "/data/airspaces/", false},
        {"Cry", "/data/detailafl/", false},
        {"pdf", "/", false},
        {"maps", "/", false},
        {"", "/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        // The reader appends, so without this the size check would fail from the second row on.
        // The total is left to grow because this test does not look at it.
        m_items.clear();
        ParseOne("f.bin", c.cls);
        ASSERT_EQ(m_items.size(), 1u);
        EXPECT_EQ(m_items[0].strPath, m_strDestPath + c.folder + "f.bin");
        EXPECT_EQ(m_items[0].bMap, c.bMap);
        EXPECT_EQ(m_items[0].strClass, c.cls);
    }
}

TEST_F(UpdateInfoReaderTest, InstallPathIsGluedOnWithBackslashesAsSeparators) {
    // The markers are removed wherever they stand, backslashes become slashes, and the remainder
    // is put straight after "/maps" with no separator added. So "\$MAPPATH$Alps$MAPPATH$" becomes
    // "/Alps" and gives "/maps/Alps/", while a bare "Europe" gives "/mapsEurope/". A slash always
    // follows before the file name, which is why an empty install path yields "/maps/".
    const struct {
        const char* installPath;
        const char* folder;
    } cases[] = {
        {"$MAPPATH$", "/maps/"},           {"", "/maps/"},
        {"Europe", "/mapsEurope/"},        {"$MAPPATH$\\Alps\\East", "/maps/Alps/East/"},
        {"$MAPPATH$/Alps", "/maps/Alps/"}, {"\\$MAPPATH$Alps$MAPPATH$", "/maps/Alps/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installPath);
        m_items.clear();
        ParseOne("a.map", "map", c.installPath);
        ASSERT_EQ(m_items.size(), 1u);
        EXPECT_EQ(m_items[0].strPath, m_strDestPath + c.folder + "a.map");
    }
}

TEST_F(UpdateInfoReaderTest, BackslashInIdSeparatesFoldersButUrlKeepsIt) {
    ParseOne("sub\\x.dat", "aip");
    ASSERT_EQ(m_items.size(), 1u);
    EXPECT_EQ(m_items[0].strPath, m_strDestPath + "/maps/aip/sub/x.dat");
    // The URL is built from the id as sent; turning backslashes into slashes concerns the local
    // path alone.
    EXPECT_EQ(m_items[0].strURL, "http://h/f?f=sub\\x.dat");
}

TEST_F(UpdateInfoReaderTest, PathThatClimbsOutOfDestinationOrNamesNoFileMakesNoRecord) {
    // A path is refused when one whole component is "..", even if it would stay inside the
    // destination, as "a/../b" would. Dots within a longer name, as in "v1..2.map" or "..x", are
    // allowed. The test has to apply to the finished path: "\.$MAPPATH$." holds no ".." until the
    // marker is taken out, and becomes "/maps/.." after that.
    const struct {
        const char* id;
        const char* cls;
        const char* installPath;
        bool bRecord;
    } cases[] = {
        {"..\\..\\x.dat", "aip", "", false},
        {"../../x.dat", "aip", "", false},
        {"..", "pdf", "", false},
        {"sub/..", "pdf", "", false},
        {"a\\..\\b", "data", "", false},
        {"a/../b", "data", "", false},
        {"x.map", "map", "$MAPPATH$\\..\\..\\etc", false},
        {"x.map", "map", "\\..", false},
        {"x.map", "map", "\\.$MAPPATH$.", false},
        {"x.map", "map", "..", true},  // glued on: the folder "maps.." stays inside
        {"x.map", "aip", "$MAPPATH$\\..\\..\\etc", true},  // the install path is for maps only
        {"v1..2.map", "map", "$MAPPATH$\\Alps", true},
        {"...", "pdf", "", true},
        {"..x", "pdf", "", true},
        {"x..", "pdf", "", true},
        {"./x", "pdf", "", true},
        // No file named: its partial file would be a hidden ".part" in a folder.
        {"", "data", "", false},
        {"", "map", "$MAPPATH$\\Alps", false},
        {"sub\\", "pdf", "", false},
        {"sub/", "pdf", "", false},
        {".", "pdf", "", false},
        {"a/.", "data", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.cls + " " + c.installPath);
        m_items.clear();
        // Reset so that the total checked below belongs to this row alone.
        m_nTotalSize = 0;
        ParseOne(c.id, c.cls, c.installPath);
        EXPECT_EQ(m_items.size(), c.bRecord ? 1u : 0u);
        // A refused item must not be counted either. ParseOne lists 10 bytes, so the total is 10
        // with a record and 0 without one.
        EXPECT_EQ(m_nTotalSize, c.bRecord ? 10 : 0);
    }
}

TEST_F(UpdateInfoReaderTest, RejectedItemLeavesTheOthersOfItsDocument) {
    // Parse also asserts success here: a refused path drops its own item and is not a parse error.
    Parse(
        "<updateinfos rootURL='u/$item$' DefaultInstallPath=''>"
        "<updateinfo id='a.aip' class='aip'><UpdateSize>1</UpdateSize></updateinfo>"
        "<updateinfo id='..\\..\\x.dat' class='aip'><UpdateSize>100</UpdateSize></updateinfo>"
        "<updateinfo id='b.aip' class='aip'><UpdateSize>2</UpdateSize></updateinfo>"
        "</updateinfos>");
    ASSERT_EQ(m_items.size(), 2u);
    EXPECT_EQ(m_items[0].strPath, m_strDestPath + "/maps/aip/a.aip");
    EXPECT_EQ(m_items[1].strPath, m_strDestPath + "/maps/aip/b.aip");
    // 1 + 2; the 100 bytes of the refused item are left out.
    EXPECT_EQ(m_nTotalSize, 3);
}

TEST_F(UpdateInfoReaderTest, AirfieldListIsRenamedButFetchedUnderItsId) {
    ParseOne("EDAIRFIELDS.PTS", "data");
    ASSERT_EQ(m_items.size(), 1u);
    // The id is recognised whatever its case, and the local name is the fixed lower-case one
    // rather than a changed form of the id.
    EXPECT_EQ(m_items[0].strPath, m_strDestPath + "/waypoints/edpublic.pts");
    EXPECT_EQ(m_items[0].strURL, "http://h/f?f=EDAIRFIELDS.PTS");
}

TEST_F(UpdateInfoReaderTest, MissingChildrenAndAttributesComeFromParseState) {
    // A fresh reader has no timestamp yet.
    Parse(
        "<updateinfos rootURL='u/$item$'>"
        "<updateinfo id='a.aip' class='aip'><ActualHash>h1</ActualHash>"
        "<UpdateSize>5</UpdateSize><LogicalName>A</LogicalName></updateinfo>"
        "<updateinfo><ActualFileTimestamp>01.01.2024 00:00:00</ActualFileTimestamp></updateinfo>"
        "<updateinfo id='c.dat' class='data'/>"
        "</updateinfos>");
    // The last updateinfo is an empty element. Expat reports an end for it as for any other, so it
    // gives a record too.
    ASSERT_EQ(m_items.size(), 3u);
    EXPECT_EQ(m_items[0].strTimestamp, "");
    // Without id and class the item takes those of the one before; hash, size
    // and name start empty at every item.
    EXPECT_EQ(m_items[1].strPath, m_strDestPath + "/maps/aip/a.aip");
    // Records 0 and 1 now carry the same path and class: the reader does not filter out
    // duplicates.
    EXPECT_EQ(m_items[1].strClass, "aip");
    EXPECT_EQ(m_items[1].strHash, "");
    EXPECT_EQ(m_items[1].nSize, 0);
    EXPECT_EQ(m_items[1].strName, "");
    // The timestamp carries over to a later item without one.
    EXPECT_EQ(m_items[2].strTimestamp, "01.01.2024 00:00:00");
    // An id and class given on the item itself replace the inherited ones, so "aip" does not
    // stick.
    EXPECT_EQ(m_items[2].strPath, m_strDestPath + "/waypoints/c.dat");
}

TEST_F(UpdateInfoReaderTest, NamesMatchWithoutRegardToCaseAndUnknownOnesAreIgnored) {
    // XML itself is case-sensitive, so each start tag here still matches its own end tag exactly.
    // Only the reader's comparison of element and attribute names ignores case.
    Parse(
        "<UPDATEINFOS ROOTURL='u/$item$' defaultinstallpath='$MAPPATH$\\X' other='1'>"
        "<note>ignored</note>"
        "<UpdateInfo ID='a.map' CLASS='map' size='99'><actualhash>h</actualhash>"
        "<UPDATESIZE>7</UPDATESIZE><logicalname>N</logicalname>"
        "<ACTUALFILETIMESTAMP>t</ACTUALFILETIMESTAMP><extra>z</extra></UpdateInfo>"
        "</UPDATEINFOS>");
    ASSERT_EQ(m_items.size(), 1u);
    EXPECT_EQ(m_items[0].strPath, m_strDestPath + "/maps/X/a.map");
    EXPECT_EQ(m_items[0].strURL, "u/a.map");
    EXPECT_EQ(m_items[0].strHash, "h");
    // The size comes from the child element. The attribute size='99' on the item is one of the
    // ignored names.
    EXPECT_EQ(m_items[0].nSize, 7);
    EXPECT_EQ(m_items[0].strName, "N");
    EXPECT_EQ(m_items[0].strTimestamp, "t");
}

TEST_F(UpdateInfoReaderTest, TextsAreTakenUntrimmedAndInnerElementsRestartThem) {
    Parse(
        "<updateinfos rootURL='u'><group><updateinfo id='a' class='x'>"
        "<ActualHash> 0123456789abcdef0123456789abcdef\n</ActualHash>"
        "<LogicalName>lost<b>bold</b> kept &amp; &#252;</LogicalName>"
        "</updateinfo></group></updateinfos>");
    ASSERT_EQ(m_items.size(), 1u);  // nesting is not checked
    // The blank and the line feed stay, so this hash is 34 characters long instead of 32. Code
    // that compares hashes gets the text exactly as the document has it.
    EXPECT_EQ(m_items[0].strHash, " 0123456789abcdef0123456789abcdef\n");
    // The start of <b> dropped "lost"; its own text and what follows count.
    EXPECT_EQ(m_items[0].strName, "bold kept & \xC3\xBC");
}

TEST_F(UpdateInfoReaderTest, SizeIsReadAsTheCLibraryReadsIt) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // What the C library reads, and the record's size: a negative size
    // counts as no bytes.
    const struct {
        // Leading white space and a sign are accepted, and reading stops at the first character
        // that is not a decimal digit: "12ab" is 12 and "0x10" is 0. Numbers beyond 64 bits are
        // held at the nearest limit instead of wrapping.
        const char* text;
        std::int64_t nRead;
        std::int64_t nSize;
    } cases[] = {
        {"12ab", 12, 12},
        {"", 0, 0},
        {"-5", -5, 0},
        {"abc", 0, 0},
        {"\n  +4096 \n", 4096, 4096},
        {"3000000000", 3000000000LL, 3000000000LL},
        {"0x10", 0, 0},
        {"99999999999999999999999", kMax, kMax},
        {"-99999999999999999999999", kMin, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_items.clear();
        Parse(std::string("<updateinfos><updateinfo id='a'><UpdateSize>") + c.text +
              "</UpdateSize></updateinfo></updateinfos>");
        ASSERT_EQ(m_items.size(), 1u);
        // The reader's own field keeps the number as read, still there after the parse, while the
        // record holds the corrected one. For "-5" these are -5 and 0.
        EXPECT_EQ(m_reader.m_nUpdateSize, c.nRead);
        EXPECT_EQ(m_items[0].nSize, c.nSize);
    }
}

// Sizes a hostile or broken service might send, one document each: no sum
// may wrap (the sanitizer build traps signed overflow), a negative size adds
// nothing, and the total stops at the largest count.
TEST_F(UpdateInfoReaderTest, HostileSizesNeverWrapTheTotal) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Four times 2305843009271294294 is 9223372037085177176, which is 230401369 above the largest
    // count, so that total is held at kMax; three times still fits and must be exact. In the last
    // row 18446744073709551616 reads as kMax, not as 0 as it would if cut to 64 bits, and the
    // number below the range reads as kMin and adds nothing.
    const struct {
        const char* pszName;
        std::vector<const char*> sizes;
        std::int64_t nTotal;
    } cases[] = {
        {"largest", {"9223372036854775807", "1"}, kMax},
        {"largest twice", {"9223372036854775807", "9223372036854775807"}, kMax},
        {"quarter of the range, four times",
         {"2305843009271294294", "2305843009271294294", "2305843009271294294",
          "2305843009271294294"},
         kMax},
        {"quarter of the range, three times",
         {"2305843009271294294", "2305843009271294294", "2305843009271294294"},
         6917529027813882882},
        {"smallest", {"100", "-9223372036854775808", "23"}, 123},
        {"negative revocation", {"4096", "-4096", "-1"}, 4096},
        {"beyond the range", {"1", "18446744073709551616", "-18446744073709551616"}, kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_items.clear();
        // The fixture's variable is the running total itself, so setting it to 0 starts a new sum
        // although the reader stays the same.
        m_nTotalSize = 0;
        std::string doc = "<updateinfos rootURL='u/$item$'>";
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            // Numbered ids give "f0.map.revoked", "f1.map.revoked" and so on. Revoked items count
            // towards the total like others when they list a size.
            doc += "<updateinfo id='f" + std::to_string(i) +
                   ".map.revoked' class='map'><UpdateSize>" + c.sizes[i] +
                   "</UpdateSize></updateinfo>";
        }
        Parse(doc + "</updateinfos>");
        ASSERT_EQ(m_items.size(), c.sizes.size());
        EXPECT_EQ(m_nTotalSize, c.nTotal);
        // Checked per record as well, because a total that is right could hide a negative size in
        // one of them.
        for (const DLITEM& item : m_items) EXPECT_GE(item.nSize, 0);
    }
}

TEST_F(UpdateInfoReaderTest, HugeSizesSaturateTheTotal) {
    // The first item leaves room for just 807 more bytes, so the second must fill the total up to
    // the limit instead of being added in full.
    const std::string item =
        "<updateinfo id='a'><UpdateSize>9223372036854775000</UpdateSize></updateinfo>";
    Parse("<updateinfos>" + item + item + "</updateinfos>");
    ASSERT_EQ(m_items.size(), 2u);
    EXPECT_EQ(m_nTotalSize, std::numeric_limits<std::int64_t>::max());
}

TEST_F(UpdateInfoReaderTest, TwoDocumentsAccumulateAndShareParseState) {
    Parse(
        "<updateinfos rootURL='http://h/a/$item$'><updateinfo id='one.aip' class='aip'>"
        "<UpdateSize>100</UpdateSize><ActualFileTimestamp>T1</ActualFileTimestamp>"
        "</updateinfo></updateinfos>");
    // The second document names no rootURL: the first one's stays in force.
    Parse(
        "<updateinfos><updateinfo id='two.map' class='map'><UpdateSize>23</UpdateSize>"
        "</updateinfo></updateinfos>");
    ASSERT_EQ(m_items.size(), 2u);
    EXPECT_EQ(m_items[0].strURL, "http://h/a/one.aip");
    EXPECT_EQ(m_items[1].strURL, "http://h/a/two.map");
    // This item has no timestamp of its own, so it takes T1 from the last item of the first
    // document.
    EXPECT_EQ(m_items[1].strTimestamp, "T1");
    // 100 + 23: starting a new document does not reset the total.
    EXPECT_EQ(m_nTotalSize, 123);
}

// What records share (the root URL, the folder of a class and install path)
// is worked out once and must follow every change: within a document, from
// one document to the next, and the device folder of a later run.
TEST_F(UpdateInfoReaderTest, EachRecordTakesTheSharedValuesInForceAtItsEnd) {
    // The rows build on one another and must keep their order. The third document gives no rootURL
    // and relies on the one from the second, including its two markers. In the first document the
    // class goes from map to MAP, then aip, then map again, so a folder worked out for one class
    // must not be reused for another, nor lost on the way back.
    const struct {
        const char* pszDoc;
        const char* pszDest;
        std::vector<std::pair<const char*, const char*>> records;  // path, URL
    } cases[] = {
        {"<updateinfos rootURL='http://h/a/$item$' DefaultInstallPath='$MAPPATH$\\Alps'>"
         "<updateinfo id='a.map' class='map'/><updateinfo id='b.map' class='MAP'/>"
         "<updateinfo id='c.aip' class='aip'/><updateinfo id='d.map' class='map'/>"
         "</updateinfos>",
         "/card",
         {{"/card/maps/Alps/a.map", "http://h/a/a.map"},
          {"/card/maps/Alps/b.map", "http://h/a/b.map"},
          {"/card/maps/aip/c.aip", "http://h/a/c.aip"},
          {"/card/maps/Alps/d.map", "http://h/a/d.map"}}},
        // Another root URL and install path; an install path that climbs out
        // leaves its map records out, and the next document's is good again.
        {"<updateinfos rootURL='http://g/$item$?x=$item$' DefaultInstallPath='$MAPPATH$\\Jura'>"
         "<updateinfo id='e.map' class='map'/></updateinfos>",
         "/card",
         {{"/card/maps/Jura/e.map", "http://g/e.map?x=e.map"}}},
        {"<updateinfos DefaultInstallPath='$MAPPATH$\\..'><updateinfo id='f.map' class='map'/>"
         "<updateinfo id='g.aip' class='aip'/></updateinfos>",
         "/card",
         {{"/card/maps/aip/g.aip", "http://g/g.aip?x=g.aip"}}},
        {"<updateinfos rootURL='u/$item$' DefaultInstallPath='$MAPPATH$\\Alps'>"
         "<updateinfo id='h.map' class='map'/></updateinfos>",
         "/other",
         {{"/other/maps/Alps/h.map", "u/h.map"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszDoc);
        m_items.clear();
        // Set before parsing, since records take the folder in force when they are made. The last
        // row moves to "/other", which a folder remembered from "/card" would get wrong.
        m_strDestPath = c.pszDest;
        Parse(c.pszDoc);
        // The third document lists two items but expects one record: its map path would be
        // "/maps/..", while its aip item does not use the install path.
        ASSERT_EQ(m_items.size(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(m_items[i].strPath, c.records[i].first);
            EXPECT_EQ(m_items[i].strURL, c.records[i].second);
        }
    }
}

TEST_F(UpdateInfoReaderTest, TruncatedDocumentKeepsClosedRecordsAndReportsLine) {
    // The text breaks off inside a tag on its fourth line, before c.aip is closed. That item
    // therefore leaves neither a record nor any bytes in the total.
    const std::string doc =
        "<updateinfos rootURL='u/$item$'>\n"
        "<updateinfo id='a.aip' class='aip'><UpdateSize>1</UpdateSize></updateinfo>\n"
        "<updateinfo id='b.aip' class='aip'><UpdateSize>2</UpdateSize></updateinfo>\n"
        "<updateinfo id='c.aip' class='aip'><UpdateSi";
    std::string strError;
    // A false return does not mean that nothing was read: the records and the total of the items
    // already closed stay with the caller.
    EXPECT_FALSE(ParseUpdateInfoDocument(m_reader, doc, strError));
    // The message is the parser's own wording followed by the line number and a line feed, which
    // belongs to the text.
    EXPECT_EQ(strError, "unclosed token at line 4\n");
    ASSERT_EQ(m_items.size(), 2u);
    EXPECT_EQ(m_items[1].strPath, m_strDestPath + "/maps/aip/b.aip");
    EXPECT_EQ(m_nTotalSize, 3);
}

TEST_F(UpdateInfoReaderTest, MalformedInputGivesErrorTextAndNoRecord) {
    // The HTML row is well formed as far as it goes but never closes its root, so it fails with
    // the same message as an empty document. In the mismatched row the updateinfo is still open
    // when the error strikes, so it makes no record.
    const struct {
        const char* doc;
        const char* error;
    } cases[] = {
        {"", "no element found at line 1\n"},
        {"<html><body>Not found</body>", "no element found at line 1\n"},
        {"Service unavailable", "syntax error at line 1\n"},
        {"<updateinfos>\n<updateinfo id='a'></updateinfos>", "mismatched tag at line 2\n"},
        {"<updateinfos>\n\n&undefined;</updateinfos>", "undefined entity at line 3\n"},
        {"<updateinfos>\n&#0;</updateinfos>", "reference to invalid character number at line 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        std::string strError;
        // The same reader serves all rows: a failed parse must not keep the next document from
        // being parsed from its start.
        EXPECT_FALSE(ParseUpdateInfoDocument(m_reader, c.doc, strError));
        EXPECT_EQ(strError, c.error);
    }
    EXPECT_TRUE(m_items.empty());
}

TEST_F(UpdateInfoReaderTest, NonAsciiNamesSurviveInEveryEncodingTheDocumentDeclares) {
    // UTF-8 as sent.
    Parse(
        "<updateinfos rootURL='u/$item$' DefaultInstallPath='$MAPPATH$\\\xC3\x96sterreich'>"
        "<updateinfo id='Z\xC3\xBCrich.map' class='map'><LogicalName>Z\xC3\xBCrich "
        "S\xC3\xBC\x64</LogicalName></updateinfo></updateinfos>");
    // Latin-1, declared: Expat hands over UTF-8 all the same.
    Parse(
        "<?xml version='1.0' encoding='ISO-8859-1'?>"
        "<updateinfos><updateinfo id='M\xFCnchen.aip' class='aip'><LogicalName>M\xFCnchen"
        "</LogicalName></updateinfo></updateinfos>");
    ASSERT_EQ(m_items.size(), 2u);
    // In UTF-8 the bytes of a non-ASCII character are all 0x80 or above, so exchanging backslashes
    // for slashes byte by byte cannot damage the name.
    EXPECT_EQ(m_items[0].strPath, m_strDestPath + "/maps/\xC3\x96sterreich/Z\xC3\xBCrich.map");
    EXPECT_EQ(m_items[0].strURL, "u/Z\xC3\xBCrich.map");
    // The final "d" is written as \x64 because a hex escape takes in as many hex digits as follow:
    // "\xBCd" would be read as one number.
    EXPECT_EQ(m_items[0].strName, "Z\xC3\xBCrich S\xC3\xBC\x64");
    // The single Latin-1 byte FC has become C3 BC, in the path as well as in the name.
    EXPECT_EQ(m_items[1].strPath, m_strDestPath + "/maps/aip/M\xC3\xBCnchen.aip");
    EXPECT_EQ(m_items[1].strName, "M\xC3\xBCnchen");
}

TEST_F(UpdateInfoReaderTest, InvalidUtf8IsAParseErrorNotACrash) {
    std::string strError;
    // The bytes FF and FE cannot occur in UTF-8, which XML assumes when a document declares no
    // encoding.
    EXPECT_FALSE(ParseUpdateInfoDocument(
        m_reader, "<updateinfos>\n<updateinfo id='\xFF\xFE'/></updateinfos>", strError));
    EXPECT_EQ(strError, "not well-formed (invalid token) at line 2\n");
    EXPECT_TRUE(m_items.empty());
}

TEST_F(UpdateInfoReaderTest, RootUrlReplacesEntityTextAndEveryItemMarker) {
    // "&amp;#38;" reaches the reader as "&#38;"; "$item$" may stand twice,
    // and an id holding the marker is not expanded again.
    Parse(
        "<updateinfos rootURL='http://h/g?f=$item$&amp;#38;n=$item$&amp;#38;e=2'>"
        "<updateinfo id='a$item$' class='aip'/></updateinfos>");
    ASSERT_EQ(m_items.size(), 1u);
    // The markers have to be replaced in one pass over the original text. Searching again from the
    // start after each replacement would never end with this id, since every insertion brings in a
    // new marker.
    EXPECT_EQ(m_items[0].strURL, "http://h/g?f=a$item$&n=a$item$&e=2");
}

// Update-info documents have no use for a DTD; entities declared in one
// would let a small document expand into gigabytes. Any declaration stops the
// parse as an error, before a single entity is expanded.
TEST_F(UpdateInfoReaderTest, DocumentTypeAndEntityDeclarationsAreRefused) {
    // Refers to an entity that is undefined without a declaration. If the parse got past the
    // declaration, the outcome would be a record or a different message, not the refusal expected
    // here.
    const std::string body =
        "<updateinfos rootURL='u/$item$'><updateinfo id='a.aip' class='aip'>"
        "<LogicalName>&e;</LogicalName></updateinfo></updateinfos>";
    const struct {
        const char* pszName;
        std::string doc;
        const char* pszError;
    } cases[] = {
        {"internal entity",
         "<?xml version='1.0'?>\n<!DOCTYPE updateinfos [<!ENTITY e 'x'>]>\n" + body,
         "document type declaration refused at line 2\n"},
        {"external DTD only",
         "<!DOCTYPE updateinfos SYSTEM 'http://update.example/u.dtd'>\n<updateinfos/>",
         "document type declaration refused at line 1\n"},
        {"empty DTD", "\n\n<!DOCTYPE updateinfos>\n<updateinfos/>",
         "document type declaration refused at line 3\n"},
        {"parameter entity",
         "<!DOCTYPE updateinfos [<!ENTITY % p SYSTEM 'file:///etc/passwd'> %p;]>\n" + body,
         "document type declaration refused at line 1\n"},
        {"external entity",
         "<!DOCTYPE updateinfos [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>" + body,
         "document type declaration refused at line 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strError;
        EXPECT_FALSE(ParseUpdateInfoDocument(m_reader, c.doc, strError));
        EXPECT_EQ(strError, c.pszError);
    }
    EXPECT_TRUE(m_items.empty());
    EXPECT_EQ(m_nTotalSize, 0);

    // The refusal is per document: the next plain one reads as ever.
    Parse(body.substr(0, body.find("&e;")) + "A</LogicalName></updateinfo></updateinfos>");
    // The text was cut just before "&e;" and closed by hand, so this document contains no entity
    // reference and needs no declaration.
    ASSERT_EQ(m_items.size(), 1u);
    EXPECT_EQ(m_items[0].strName, "A");
}

TEST_F(UpdateInfoReaderTest, EntityExpansionBombIsRefusedAtTheDeclaration) {
    // A 1 MiB entity referenced 1000 times would make a gigabyte of name text.
    std::string doc = "<!DOCTYPE updateinfos [<!ENTITY big '" + std::string(1 << 20, 'x') +
                      "'>]>\n<updateinfos><updateinfo id='a'><LogicalName>";
    // Each reference takes five characters, so the document grows by only 5000 bytes beyond its 1
    // MiB entity.
    for (int i = 0; i < 1000; ++i) doc += "&big;";
    doc += "</LogicalName></updateinfo></updateinfos>";
    std::string strError;
    EXPECT_FALSE(ParseUpdateInfoDocument(m_reader, doc, strError));
    EXPECT_EQ(strError, "document type declaration refused at line 1\n");
    EXPECT_TRUE(m_items.empty());
    // Looks into the reader's text buffer to show that the expansion was never collected there,
    // which the error message alone would not prove.
    EXPECT_LE(m_reader.m_strCharData.size(), kMaxElementTextBytes);
}

TEST_F(UpdateInfoReaderTest, ElementTextIsBoundedAndAnOverlongValueIsAnError) {
    // Used below to build values of exactly the limit: substr(1) drops one character and "&#110;",
    // the letter n, supplies it again as a separate piece.
    const std::string limit(kMaxElementTextBytes, 'n');
    // Text up to the limit is taken whole, however the parser splits it
    // (character references arrive as pieces of their own).
    Parse("<updateinfos><updateinfo id='a'><LogicalName>" + limit.substr(1) +
          "&#110;</LogicalName></updateinfo></updateinfos>");
    ASSERT_EQ(m_items.size(), 1u);
    EXPECT_EQ(m_items[0].strName, limit);

    // Long text in an element the reader ignores is cut and does no harm.
    Parse("<updateinfos><updateinfo id='b'><Description>" + limit + limit +
          "</Description></updateinfo></updateinfos>");
    ASSERT_EQ(m_items.size(), 2u);
    // The Description holds twice the limit, yet the buffer stays bounded and the parse succeeds,
    // because the reader takes no value from that element.
    EXPECT_LE(m_reader.m_strCharData.size(), kMaxElementTextBytes);

    // One byte more in a value the reader takes refuses the rest of the
    // document; records closed before stay.
    for (const char* pszElement :
         {"ActualHash", "UpdateSize", "LogicalName", "ActualFileTimestamp"}) {
        // UpdateSize is filled with letters as well. Read as a number they would simply give 0, so
        // the error shows that the length is checked regardless of what the value means.
        SCOPED_TRACE(pszElement);
        m_items.clear();
        const std::string element(pszElement);
        std::string strError;
        // The reader is reused after each refusal, so an overlong value in one document must not
        // make the next one fail before its own item 'c' is recorded.
        EXPECT_FALSE(ParseUpdateInfoDocument(
            m_reader,
            "<updateinfos><updateinfo id='c'/>\n<updateinfo id='d'><" + element + ">" + limit +
                "n</" + element + "></updateinfo></updateinfos>",
            strError));
        EXPECT_EQ(strError, "element text too long at line 2\n");
        ASSERT_EQ(m_items.size(), 1u);
        // No document in this test gives a class, so the inherited class is still empty and the
        // file goes directly into the destination folder.
        EXPECT_EQ(m_items[0].strPath, m_strDestPath + "/c");
    }
}

}  // namespace
