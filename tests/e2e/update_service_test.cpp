// The local update service with the sample catalogue, as a client sees it:
// the lookup over HTTPS, the documents and the files they list, licences and
// elevation files, byte ranges, a fault, and the program as a child process.

#include <curl/curl.h>
#include <expat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "common/raw_http.h"
#include "common/service_fixture.h"

// POSIX leaves this declaration to the program. RunCommand passes it on so that the child gets the
// test's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Returns lower-case hex, the form in which digests are compared here. EVP_Digest sets nLength to
// 16 for MD5, which gives 32 characters; %02x keeps the leading zero, so byte 0x0A becomes "0a".
std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nLength = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &nLength, EVP_md5(), nullptr);
    std::string strHex;
    char szByte[3];
    for (unsigned int i = 0; i < nLength; ++i) {
        std::snprintf(szByte, sizeof szByte, "%02x", digest[i]);
        strHex += szByte;
    }
    return strHex;
}

// A file that cannot be opened gives an empty string, just like an empty file. Binary mode keeps
// the bytes as they are, which the digests and size checks rely on.
std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The search goes on behind the inserted text, so a replacement that contains strFrom is not
// replaced again. strFrom must not be empty, because an empty string is found at each position and
// the loop would not end.
std::string ReplaceAll(std::string str, const std::string& strFrom, const std::string& strTo) {
    for (size_t n = str.find(strFrom); n != std::string::npos;
         n = str.find(strFrom, n + strTo.size()))
        str.replace(n, strFrom.size(), strTo);
    return str;
}

// Keeps empty parts and the rest after the last separator, so n separators give n + 1 parts:
// "a\nb\n" split at "\n" gives "a", "b" and "". The tests count parts on this basis. The separator
// must not be empty, or nStart would stand still.
std::vector<std::string> Split(const std::string& str, const std::string& strSeparator) {
    std::vector<std::string> parts;
    size_t nStart = 0;
    for (size_t n; (n = str.find(strSeparator, nStart)) != std::string::npos;) {
        parts.push_back(str.substr(nStart, n - nStart));
        nStart = n + strSeparator.size();
    }
    parts.push_back(str.substr(nStart));
    return parts;
}

// What an update-info document says, collected with Expat.
struct CDocument {
    std::string strRootUrl;
    std::string strInstallPath;
    // One map per updateinfo element, holding its id and class attributes and, under their element
    // names, the texts of the elements inside it.
    std::vector<std::map<std::string, std::string>> records;
    // Text since the latest start tag: OnStart clears it, OnText adds to it and OnEnd stores it in
    // the record.
    std::string strText;
    bool bWellFormed = false;
};

void OnStart(void* pUser, const XML_Char* pszName, const XML_Char** ppAttributes) {
    auto* pDoc = static_cast<CDocument*>(pUser);
    pDoc->strText.clear();
    std::map<std::string, std::string> attributes;
    // Expat passes names and values in turn, ended by a null pointer, hence the step of two.
    // Looking up an attribute that is absent below gives an empty string, so the mismatch shows up
    // in the test's comparison.
    for (int i = 0; ppAttributes[i]; i += 2) attributes[ppAttributes[i]] = ppAttributes[i + 1];
    if (std::strcmp(pszName, "updateinfos") == 0) {
        pDoc->strRootUrl = attributes["rootURL"];
        pDoc->strInstallPath = attributes["DefaultInstallPath"];
    } else if (std::strcmp(pszName, "updateinfo") == 0) {
        pDoc->records.push_back({{"id", attributes["id"]}, {"class", attributes["class"]}});
    }
}

// Stores the collected text under the element's name in the latest record. Elements that close
// before the first record are passed over, and the two container names are left out because their
// text belongs to no field. The text is not cleared here, so an element with children would also
// get the text that follows its last child's start tag.
void OnEnd(void* pUser, const XML_Char* pszName) {
    auto* pDoc = static_cast<CDocument*>(pUser);
    if (!pDoc->records.empty() && std::strcmp(pszName, "updateinfo") != 0 &&
        std::strcmp(pszName, "updateinfos") != 0)
        pDoc->records.back()[pszName] = pDoc->strText;
}

// Expat may deliver one element's text in several pieces, for instance around a character
// reference, so the pieces are appended. They are not zero-terminated, which is why nLength is
// needed.
void OnText(void* pUser, const XML_Char* pText, int nLength) {
    static_cast<CDocument*>(pUser)->strText.append(pText, nLength);
}

CDocument ParseDocument(const std::string& strXml) {
    CDocument document;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &document);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    // The final 1 marks this as the whole input, so a document cut short counts as malformed. The
    // handlers run inside this call, while the local document they write to is alive. Records read
    // before an error stay in the result, so bWellFormed has to be looked at separately.
    document.bWellFormed =
        XML_Parse(parser, strXml.data(), static_cast<int>(strXml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return document;
}

// Reads four bytes with the lowest first, starting from the highest: E7 09 00 00 gives 0, 0, 9 and
// then 9 * 256 + 231 = 2535. The cast to unsigned char stops bytes from 0x80 up from being
// sign-extended into the higher bits. The caller must make sure that nOffset + 3 lies within the
// string.
std::uint32_t GetU32(const std::string& bytes, size_t nOffset) {
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(bytes[nOffset + i]);
    return n;
}

// The dimensions the JPEG stream itself declares.
bool JpegSize(const std::string& bytes, int& nWidth, int& nHeight) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    // The source reads from the string's own memory, so the string must outlive the header read
    // below. A temporary from substr does, since it lives until the caller's full expression ends.
    // No pixels are decoded.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const bool bOk = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
    nWidth = static_cast<int>(cinfo.image_width);
    nHeight = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return bOk;
}

void ExpectChartImage(const CSampleItem& item, const std::string& bytes) {
    // Guards the fixed offsets below and the substr at 2534, which would throw on a shorter
    // string. The stored position 2535 counts from one: the stream begins at index 2534.
    ASSERT_GT(bytes.size(), 2534u);
    EXPECT_EQ(GetU32(bytes, 11), 2535u) << item.m_strId;  // stream right after the header
    EXPECT_EQ(GetU32(bytes, 15), static_cast<std::uint32_t>(item.m_nWidth * item.m_nHeight * 3));
    // Width and height take two bytes each, at 267 and 269. GetU32 reads four, so the mask drops
    // the two that belong to what follows.
    EXPECT_EQ(GetU32(bytes, 267) & 0xFFFF, static_cast<std::uint32_t>(item.m_nWidth));
    EXPECT_EQ(GetU32(bytes, 269) & 0xFFFF, static_cast<std::uint32_t>(item.m_nHeight));
    int nWidth = 0, nHeight = 0;
    ASSERT_TRUE(JpegSize(bytes.substr(2534), nWidth, nHeight)) << item.m_strId;
    EXPECT_EQ(nWidth, item.m_nWidth);
    EXPECT_EQ(nHeight, item.m_nHeight);
    // Three bytes per pixel are compared with a limit that itself counts as oversized: 800 x 500
    // gives exactly 1,200,000 and is oversized, 799 x 500 gives 1,198,500 and is not.
    EXPECT_EQ(item.m_bOversized, nWidth * nHeight * 3 >= 1200000) << item.m_strId;
}

// Runs argv with its standard output going to strOutFile (or nowhere) and
// returns its exit status, -1 when it did not exit normally.
int RunCommand(std::vector<std::string> argv, const std::string& strOutFile = "/dev/null") {
    // posix_spawn wants writable char pointers ended by a null. They point into argv, which is
    // taken by value for this reason and must not change before the spawn.
    std::vector<char*> pointers;
    for (std::string& strArg : argv) pointers.push_back(strArg.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, strOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t nPid = -1;
    // The first argument must be a path, as posix_spawn does not search PATH. Standard input is
    // inherited; output and errors are redirected by the actions above.
    const int nError =
        posix_spawn(&nPid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int nStatus = 0;
    // Waits for the direct child, not for processes it leaves in the background. Death by a signal
    // gives -1, which cannot be mistaken for an exit status of 0 to 255.
    if (nError != 0 || waitpid(nPid, &nStatus, 0) != nPid || !WIFEXITED(nStatus)) return -1;
    return WEXITSTATUS(nStatus);
}

int RunProgram(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESTREL_SERVICE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

// KEY=VALUE lines, as env prints them.
std::map<std::string, std::string> ReadAssignments(const std::string& strText) {
    std::map<std::string, std::string> values;
    for (const std::string& strLine : Split(strText, "\n")) {
        // Cuts at the first equals sign, so a value may contain more of them: "A=b=c" gives "b=c"
        // for A. Lines without one are skipped, including the empty part after the last newline,
        // and a repeated key keeps its last value.
        const size_t nEquals = strLine.find('=');
        if (nEquals != std::string::npos)
            values[strLine.substr(0, nEquals)] = strLine.substr(nEquals + 1);
    }
    return values;
}

// Ends a service that runs in the background when the test is done with it,
// however the test ends.
class CBackgroundService {
public:
    ~CBackgroundService() { Stop(); }
    void Adopt(pid_t nPid) { m_nPid = nPid; }
    void Stop() {
        // The check matters because kill takes 0 as the caller's own process group and -1 as all
        // processes it may signal. Resetting the PID makes a second Stop, such as the
        // destructor's, do nothing. There is no wait for the end, so a test that needs it has to
        // poll.
        if (m_nPid > 0) kill(m_nPid, SIGTERM);
        m_nPid = -1;
    }

private:
    pid_t m_nPid = -1;
};

class UpdateServiceTest : public CServiceTest {};

TEST_F(UpdateServiceTest, LookupAnswersEachSerialOverHttpsWithTheServicesCa) {
    struct CCase {
        std::string strSerial;
        std::string strStatus, strReason, strName1, strName2;
        std::vector<std::string> classCodes;
    };
    // The name with \xBC is written as two literals because a hex escape takes in all hex digits
    // that follow, and the "d" would be one of them.
    const CCase cases[] = {
        {"ABC12345", "200", "ok", "Alps", "2024", {"map", "aip", "dat"}},
        {"KES00042",
         "200",
         "ok",
         "\xC3\x96sterreich",
         "S\xC3\xBC"
         "d",
         {"aip"}},
        {"ZZZ99999", "404", "Unknown map serial", "", "", {}},
        {"../ABC12345", "404", "Unknown map serial", "", "", {}},  // not a plain name
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.strSerial);
        const CRawReply reply = RawFetch(Settings().LookupUrl(c.strSerial), Service().CaFile());
        ASSERT_EQ(reply.eCode, CURLE_OK) << curl_easy_strerror(reply.eCode);
        // Cutting at the quotes puts the attribute values at odd indexes: seven values have 14
        // quotes and give 15 fields, the first value at 1, the second at 3. An unknown serial must
        // get the same shape, with its 404 as a value in the body.
        const std::vector<std::string> fields = Split(reply.strBody, "\"");
        ASSERT_EQ(fields.size(), 15u) << reply.strBody;
        EXPECT_EQ(fields[1], c.strStatus);
        EXPECT_EQ(fields[5], c.strReason);
        EXPECT_EQ(fields[11], c.strName1);
        EXPECT_EQ(fields[13], c.strName2);
        EXPECT_TRUE(reply.strBody.ends_with("</productinfo>\n"));
        const std::vector<std::string> pieces = Split(reply.strBody, "<productURL>");
        ASSERT_EQ(pieces.size(), c.classCodes.size() + 1);
        // The cases without documents are the unknown serials, for which there is no product to
        // look up.
        if (c.classCodes.empty()) continue;
        EXPECT_EQ(fields[7], HttpBase() + "/licence/agreement_$lang$.txt");
        const CSampleProduct* pProduct = Catalogue().FindProduct(c.strSerial);
        ASSERT_NE(pProduct, nullptr);
        EXPECT_EQ(pProduct->m_strName, c.strName1 + " " + c.strName2);
        for (size_t k = 1; k < pieces.size(); ++k) {
            // A piece runs on to the next opening tag or the end of the reply, so it still carries
            // closing tags and white space. These are removed and the escaped ampersand is
            // restored before the comparison with the catalogue. Piece 0 precedes the first URL,
            // hence k - 1.
            std::string strUrl = ReplaceAll(pieces[k], "</productURL>", "");
            strUrl = ReplaceAll(ReplaceAll(strUrl, "</productinfo>", ""), "&#38;", "&");
            strUrl = strUrl.substr(0, strUrl.find_last_not_of(" \r\n") + 1);
            EXPECT_EQ(strUrl, pProduct->m_documents[k - 1]);
            // 6 is the length of "class=". The substring runs to the end, so this also requires
            // class to be the last parameter.
            EXPECT_EQ(strUrl.substr(strUrl.find("class=") + 6), c.classCodes[k - 1]);
        }
    }
}

TEST_F(UpdateServiceTest, LookupFailsVerificationWithoutTheServicesCa) {
    const CRawReply reply = RawFetch(Settings().LookupUrl("ABC12345"));
    EXPECT_NE(reply.eCode, CURLE_OK);
    // Verification fails during the TLS handshake, before a request is sent, so there can be no
    // body.
    EXPECT_TRUE(reply.strBody.empty());
}

// Every record of every document names a served file of exactly its size and
// digest; chart images carry a header that matches their JPEG stream.
TEST_F(UpdateServiceTest, DocumentsListEveryServedFileWithItsSizeAndDigest) {
    for (const CSampleProduct& product : Catalogue().m_products) {
        // Runs on across a product's documents, which together must list its items in catalogue
        // order. The check after the loop finds items that no document named.
        size_t nItem = 0;
        for (const std::string& strDocument : product.m_documents) {
            SCOPED_TRACE(strDocument);
            const CRawReply reply = RawFetch(Settings().UpdateInfoBase() + strDocument);
            ASSERT_EQ(reply.nStatus, 200);
            const CDocument document = ParseDocument(reply.strBody);
            ASSERT_TRUE(document.bWellFormed);
            // Expat has already resolved one level of escaping, so the "&#38;" still present here
            // is part of the value. It is turned into a plain ampersand below, before the address
            // is used for fetching.
            EXPECT_EQ(document.strRootUrl, HttpBase() + "/files/" + product.m_strSerial +
                                               "/$item$?edition=2024&#38;src=kestrel");
            EXPECT_EQ(document.strInstallPath, "$MAPPATH$\\Alps");
            const std::string strRoot = ReplaceAll(document.strRootUrl, "&#38;", "&");
            for (const auto& record : document.records) {
                ASSERT_LT(nItem, product.m_items.size());
                const CSampleItem& item = product.m_items[nItem++];
                EXPECT_EQ(record.at("id"), item.m_strId);
                EXPECT_EQ(record.at("class"), item.m_strClass);
                EXPECT_EQ(record.at("ActualHash"), item.m_strMd5);
                EXPECT_EQ(record.at("UpdateSize"), std::to_string(item.m_nSize));
                EXPECT_EQ(record.at("LogicalName"), item.m_strLogicalName);
                EXPECT_EQ(record.at("ActualFileTimestamp"), item.m_strTimestamp);
                const CRawReply file = RawFetch(ReplaceAll(strRoot, "$item$", item.m_strId));
                ASSERT_EQ(file.nStatus, 200) << item.m_strId;
                EXPECT_EQ(static_cast<std::int64_t>(file.strBody.size()), item.m_nSize);
                // The listed digest and the served bytes are both compared with the catalogue, so
                // they also agree with each other.
                EXPECT_EQ(Md5Hex(file.strBody), item.m_strMd5) << item.m_strId;
                if (item.m_bChartImage) ExpectChartImage(item, file.strBody);
            }
        }
        EXPECT_EQ(nItem, product.m_items.size());
    }
}

TEST_F(UpdateServiceTest, ServesLicenceTextsAndElevationFiles) {
    bool bCrLf = false;
    for (const char* pszLang : {"DE", "EN", "FR"}) {
        const CRawReply reply = RawFetch(HttpBase() + "/licence/agreement_" + pszLang + ".txt");
        ASSERT_EQ(reply.nStatus, 200) << pszLang;
        EXPECT_NE(reply.strBody.find("Kestrel"), std::string::npos);
        // 0xC3 is the first UTF-8 byte of the letters from U+00C0 to U+00FF; "ü", for example, is
        // C3 BC.
        EXPECT_NE(reply.strBody.find("\xC3"), std::string::npos) << "no non-ASCII letter";
        // CRLF line ends are required of at least one of the three texts, whichever it is.
        bCrLf = bCrLf || reply.strBody.find("\r\n") != std::string::npos;
    }
    EXPECT_TRUE(bCrLf);
    const CRawReply hdr = RawFetch(Settings().ElevationUrl("W020N90.HDR"));
    EXPECT_EQ(hdr.strBody.size(), 341u);
    EXPECT_EQ(Md5Hex(hdr.strBody), Catalogue().m_strHdrMd5);
    const CRawReply dem = RawFetch(Settings().ElevationUrl("W020N90.DEM"));
    EXPECT_EQ(dem.strBody.size(), 57600000u);
    EXPECT_EQ(Md5Hex(dem.strBody), Catalogue().m_strDemMd5);
}

TEST_F(UpdateServiceTest, ResumptionGetsTheRestOfAFile) {
    const CSampleItem& item = *Catalogue().FindProduct("ABC12345")->FindItem("alps_north.map");
    const std::string bytes = ReadFile(Catalogue().WwwPath("files/ABC12345/alps_north.map"));
    const std::string strUrl = HttpBase() + "/files/ABC12345/alps_north.map";
    // The last argument is the offset to resume from, so bytes 0 to 999 are left out. The range in
    // the headers names the last byte by index, one less than the size: a file of 5000 bytes would
    // give 1000-4999/5000.
    const CRawReply reply = RawFetch(strUrl, "", 1000);
    ASSERT_EQ(reply.eCode, CURLE_OK);
    EXPECT_EQ(reply.nStatus, 206);
    EXPECT_EQ(reply.strBody, bytes.substr(1000));
    EXPECT_NE(reply.strHeaders.find("1000-" + std::to_string(item.m_nSize - 1) + "/" +
                                    std::to_string(item.m_nSize)),
              std::string::npos)
        << reply.strHeaders;
}

// A connection dropped part-way leaves a prefix that a resumed request
// completes; the fault hits only the one request it was set for.
TEST_F(UpdateServiceTest, ADroppedTransferIsCompletedByResuming) {
    const CSampleItem& item = *Catalogue().FindProduct("ABC12345")->FindItem("alps_south.map");
    const std::string strPath = "/files/ABC12345/alps_south.map";
    CServiceFault fault;
    fault.m_eKind = CServiceFault::CloseAfter;
    fault.m_nBytes = 10000;
    fault.m_nTimes = 1;
    Service().SetFault(strPath, fault);

    const CRawReply first = RawFetch(HttpBase() + strPath);
    EXPECT_NE(first.eCode, CURLE_OK);
    ASSERT_EQ(first.strBody.size(), 10000u);
    // The first 10000 bytes have the indexes 0 to 9999, so resuming at 10000 neither repeats nor
    // skips one. The digest of both parts joined would show either mistake.
    const CRawReply rest = RawFetch(HttpBase() + strPath, "", 10000);
    ASSERT_EQ(rest.eCode, CURLE_OK);
    EXPECT_EQ(Md5Hex(first.strBody + rest.strBody), item.m_strMd5);
    EXPECT_EQ(Service().RequestCount(strPath), 2);
}

TEST_F(UpdateServiceTest, AnErrorPageFaultAnswersOnceThenTheDocument) {
    const std::string strDocument = Catalogue().FindProduct("ABC12345")->m_documents[0];
    CServiceFault fault;
    fault.m_eKind = CServiceFault::ErrorPage;
    fault.m_nStatus = 503;
    fault.m_nTimes = 1;
    // The fault is set for the folder, not for one document, so it has to reach requests for paths
    // below it.
    Service().SetFault("/updatemanager/info/", fault);

    const CRawReply page = RawFetch(Settings().UpdateInfoBase() + strDocument);
    EXPECT_EQ(page.nStatus, 503);
    EXPECT_TRUE(ParseDocument(page.strBody).records.empty());
    const CRawReply document = RawFetch(Settings().UpdateInfoBase() + strDocument);
    EXPECT_EQ(document.nStatus, 200);
    EXPECT_EQ(ParseDocument(document.strBody).records.size(), 4u);
}

// The same content on every generation, so digests stay stable; a tile that
// is already there with the right size is kept (here a sparse one of zeros,
// which also spares the test writing the real one).
TEST_F(UpdateServiceTest, GenerationIsDeterministicAndKeepsAnExistingTile) {
    const std::string strDir = TempDir() + "/catalogue";
    const fs::path dem = fs::path(strDir) / "www/iPhone/W020N90.DEM";
    fs::create_directories(dem.parent_path());
    std::ofstream(dem).close();
    // resize_file needs a file that exists, hence the empty one made just before. Growing it fills
    // it with zeros, and the digest of zeros below proves that generation left the tile alone.
    fs::resize_file(dem, 57600000);
    CSampleCatalogue info;
    ASSERT_TRUE(GenerateSampleCatalogue(strDir, info));
    EXPECT_EQ(info.m_strDemMd5, "12c69c2d0f98eb8bc7d76a931b2d2a3c");  // 57,600,000 zero bytes

    EXPECT_EQ(info.m_strHdrMd5, Catalogue().m_strHdrMd5);
    const fs::path shared = fs::path(Catalogue().m_strDir) / "www";
    int nFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(shared)) {
        if (!entry.is_regular_file() || entry.path().filename() == "W020N90.DEM") continue;
        const fs::path relative = fs::relative(entry.path(), shared);
        // The tile is left out above because this copy holds zeros. A file missing from the new
        // catalogue reads as empty and so differs from a shared one that has content.
        EXPECT_EQ(ReadFile(entry.path()), ReadFile(fs::path(strDir) / "www" / relative))
            << relative;
        ++nFiles;
    }
    // Without this count, a walk that found no files would pass with nothing compared.
    EXPECT_GT(nFiles, 20);
    CSampleCatalogue loaded;
    ASSERT_TRUE(LoadSampleCatalogueInfo(strDir, loaded));
    ASSERT_EQ(loaded.m_products.size(), info.m_products.size());
    for (size_t i = 0; i < info.m_products.size(); ++i) {
        EXPECT_EQ(loaded.m_products[i].m_strName, Catalogue().m_products[i].m_strName);
        ASSERT_EQ(loaded.m_products[i].m_items.size(), Catalogue().m_products[i].m_items.size());
        for (size_t k = 0; k < info.m_products[i].m_items.size(); ++k)
            EXPECT_EQ(loaded.m_products[i].m_items[k].m_strMd5,
                      Catalogue().m_products[i].m_items[k].m_strMd5);
    }
}

TEST_F(UpdateServiceTest, ProgramServesUntilTerminatedAndReportsItsSettings) {
    const std::string strSettings = TempDir() + "/service.env";
    CServiceProcess process;
    ASSERT_TRUE(
        process.Start(KESTREL_SERVICE_EXE, {"--catalogue", Catalogue().m_strDir}, strSettings));
    // A copy, because the settings are still used after the process has stopped and its settings
    // file is gone.
    auto settings = process.Settings();
    EXPECT_EQ(settings["KESTREL_SERVICE_HOST"], "127.0.0.1");
    EXPECT_EQ(settings["KESTREL_DATA_HOST"], "127.0.0.1:" + settings["KESTREL_SERVICE_HTTP_PORT"]);
    EXPECT_EQ(settings["KESTREL_DEM_MD5"], Catalogue().m_strDemMd5);
    EXPECT_EQ(settings["KESTREL_HDR_MD5"], Catalogue().m_strHdrMd5);
    const std::string strLookup = "https://127.0.0.1:" + settings["KESTREL_SERVICE_HTTPS_PORT"] +
                                  "/updatemanager/checkproduct.php?map=ABC12345";
    const CRawReply reply = RawFetch(strLookup, settings["KESTREL_CA_FILE"]);
    EXPECT_EQ(reply.eCode, CURLE_OK);
    EXPECT_EQ(Split(reply.strBody, "\"").size(), 15u);

    EXPECT_EQ(process.Stop(), 0);
    EXPECT_FALSE(fs::exists(strSettings));
    // A refused connection shows that the port is closed; a TLS or HTTP error would mean that
    // something still answers.
    EXPECT_EQ(RawFetch(strLookup, settings["KESTREL_CA_FILE"]).eCode, CURLE_COULDNT_CONNECT);
}

// The statuses are 0 for help, 2 for a command line that is not accepted and 1 for a service that
// could not start, here for want of a catalogue folder.
TEST_F(UpdateServiceTest, ProgramExitStatusTellsUsageFromStartFailures) {
    EXPECT_EQ(RunProgram({"--help"}), 0);
    EXPECT_EQ(RunProgram({"--bogus"}), 2);
    EXPECT_EQ(RunProgram({}), 2);
    EXPECT_EQ(RunProgram({"--catalogue", TempDir(), "--http-port", "70000"}), 2);
    EXPECT_EQ(RunProgram({"--catalogue", TempDir() + "/none"}), 1);
    // The form is product, number of files and size, as in SHELL1:3:5000. The entries try missing
    // parts, a count of zero, a lower-case product, an unknown unit, a count that is no number and
    // an empty size.
    for (const char* pszProduct : {"bad", "B1:0:1K", "b1:1:1K", "B1:1:1X", "B1:x:1K", "B1:1:"})
        EXPECT_EQ(RunProgram({"--catalogue", TempDir(), "--generate-bench", pszProduct}), 2)
            << pszProduct;
}

// The help fits a terminal, names the settings it prints and documents each
// fault that the control requests take.
TEST_F(UpdateServiceTest, ProgramHelpDocumentsItsOptionsAndFaultsWithin80Columns) {
    const std::string strOut = TempDir() + "/help.txt";
    ASSERT_EQ(RunCommand({KESTREL_SERVICE_EXE, "--help"}, strOut), 0);
    const std::string strHelp = ReadFile(strOut);
    for (const std::string& strLine : Split(strHelp, "\n"))
        EXPECT_LE(strLine.size(), 80u) << strLine;
    for (const char* pszWord : {"--print-env", "--settings", "--generate-bench", "--version",
                                "eval", "KESTREL_SERVICE_PID", "/_control/fault", "/_control/log"})
        EXPECT_NE(strHelp.find(pszWord), std::string::npos) << pszWord;
    int nKinds = 0;
    // Walks the kinds by number until FaultKindName answers "none", so the enumerators must follow
    // None without gaps. The minimum after the loop catches a walk that ends too early.
    for (int k = CServiceFault::None + 1;
         std::string(FaultKindName(static_cast<CServiceFault::EKind>(k))) != "none"; ++k) {
        const std::string strName = FaultKindName(static_cast<CServiceFault::EKind>(k));
        // The line break, indent and trailing space tie the match to an entry of its own, so a
        // name inside running text or a longer name does not count.
        EXPECT_NE(strHelp.find("\n  " + strName + " "), std::string::npos) << strName;
        ++nKinds;
    }
    EXPECT_GE(nKinds, 12);

    ASSERT_EQ(RunCommand({KESTREL_SERVICE_EXE, "--version"}, strOut), 0);
    const std::string strVersion = ReadFile(strOut);
    EXPECT_EQ(strVersion.rfind("kestrel-update-service ", 0), 0u) << strVersion;
    // "kestrel-update-service " has 23 characters, so index 23 is where the version begins. The
    // cast is needed because isdigit is undefined for negative values.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(strVersion[23]))) << strVersion;
}

// A shell loads the printed lines with eval and gets a service that runs in
// the background until its PID is killed; here over a generated benchmark
// product in a folder whose name needs quoting, which the updater installs
// with the loaded settings.
TEST_F(UpdateServiceTest, ShellLoadsPrintedSettingsOfABackgroundServiceForABenchProduct) {
    // The apostrophe and the spaces would break the eval if the printed lines were not quoted
    // correctly.
    const std::string strCatalogue = TempDir() + "/it's a catalogue";
    const std::string strEnv = TempDir() + "/env.txt";
    const std::string strDest = TempDir() + "/device";
    fs::create_directories(strDest + "/maps");
    // $(...) returns only once every writer of its pipe is gone: the service
    // must let go of it while it goes on serving.
    const std::string strScript =
        "eval \"$(\"$0\" --print-env --catalogue \"$1\" --generate-bench SHELL1:3:5000)\" && "
        "env | grep ^KESTREL_ >\"$2\" && \"$3\" update SHELL1 --dest \"$4\" --accept-licence";
    // After -c and the script, sh assigns the arguments from $0 on: the service, the catalogue,
    // the settings file, the updater and the destination. The steps are joined by &&, so the
    // update runs only after the settings have loaded. env lists exported variables alone, so the
    // printed lines must export them for the file to be filled.
    const int nExit = RunCommand({"/bin/sh", "-c", strScript, KESTREL_SERVICE_EXE, strCatalogue,
                                  strEnv, KESTREL_CLI_EXE, strDest});
    std::map<std::string, std::string> env = ReadAssignments(ReadFile(strEnv));
    CBackgroundService service;
    // A missing setting reads as an empty string, which atoi turns into 0, and the assertion stops
    // there. The PID is adopted before the other checks so that the service is ended even if one
    // of them fails.
    const pid_t nPid = std::atoi(env["KESTREL_SERVICE_PID"].c_str());
    ASSERT_GT(nPid, 0);
    service.Adopt(nPid);
    EXPECT_EQ(nExit, 0);
    EXPECT_EQ(env["KESTREL_SERVICE_HOST"], "127.0.0.1");
    EXPECT_EQ(env["KESTREL_CA_FILE"], strCatalogue + "/tls/cert.pem");
    EXPECT_EQ(env["KESTREL_DATA_HOST"], "127.0.0.1:" + env["KESTREL_SERVICE_HTTP_PORT"]);
    EXPECT_EQ(env["KESTREL_HDR_MD5"], Md5Hex(ReadFile(strCatalogue + "/www/iPhone/W020N90.HDR")));

    // What the updater installed matches the digests listed for md5sum -c.
    const std::vector<std::string> sums = Split(ReadFile(strCatalogue + "/bench/SHELL1.md5"), "\n");
    ASSERT_EQ(sums.size(), 4u);  // three lines and the end
    for (size_t i = 0; i < 3; ++i) {
        // md5sum separates digest and name by two spaces, so fields[0] is the digest and fields[1]
        // the file name.
        const std::vector<std::string> fields = Split(sums[i], "  ");
        ASSERT_EQ(fields.size(), 2u) << sums[i];
        const std::string bytes = ReadFile(strDest + "/maps/Bench/" + fields[1]);
        EXPECT_EQ(bytes.size(), 5000u) << fields[1];
        EXPECT_EQ(Md5Hex(bytes), fields[0]) << fields[1];
    }

    const std::string strLookup = "https://127.0.0.1:" + env["KESTREL_SERVICE_HTTPS_PORT"] +
                                  "/updatemanager/checkproduct.php?map=SHELL1";
    EXPECT_EQ(RawFetch(strLookup, env["KESTREL_CA_FILE"]).eCode, CURLE_OK);
    service.Stop();
    CURLcode eCode = CURLE_OK;
    // The service is the shell's descendant and not a child of this process, so it cannot be
    // waited for with waitpid. The loop asks again every 20 ms, 500 times at most, which is 10
    // seconds of pauses, until the connection is refused.
    for (int i = 0; i < 500 && eCode != CURLE_COULDNT_CONNECT; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        eCode = RawFetch(strLookup, env["KESTREL_CA_FILE"]).eCode;
    }
    EXPECT_EQ(eCode, CURLE_COULDNT_CONNECT);
}

}  // namespace
