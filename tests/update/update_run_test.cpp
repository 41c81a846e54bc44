// Whole runs up to the licence, driven through the window logic and the scripted
// toolkit against the local update service.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/kestrel_update_dlg.h"
#include "common/private_bus.h"
#include "common/scripted_toolkit.h"
#include "common/service_fixture.h"
#include "common/udisks_mock.h"
#include "net/service_settings.h"
#include "support/file_utils.h"
#include "support/text_utils.h"
#include "ui/memory_list_view.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, because an output stream makes no folders. The stream is a
// temporary, so it is flushed and closed when the statement ends, and a service started afterwards
// finds the whole file. Binary mode keeps every byte as given.
void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A reply in the service's layout with the given update-info URLs.
std::string Reply(const std::vector<std::string>& documents, const std::string& status = "200") {
    // The @HTTP_BASE@ and $lang$ markers stay in the text as written; nothing in this helper fills
    // them in. The agreement path is the one for which ServeCustom writes an English text.
    std::string reply = "<productinfo status=\"" + status +
                        "\" code=\"0\" reason=\"ok\" "
                        "agreement=\"@HTTP_BASE@/licence/agreement_$lang$.txt\" edition=\"1\" "
                        "name1=\"Test\" name2=\"Product\">";
    // The URL goes into the XML unescaped, so a caller has to write an ampersand as &#38; itself,
    // as the tests with "&#38;class=" do.
    for (const auto& document : documents) reply += "<productURL>" + document + "</productURL>";
    return reply + "</productinfo>\n";
}

std::string Document(const std::vector<std::string>& ids) {
    std::string xml =
        "<?xml version=\"1.0\"?>\n<updateinfos rootURL=\"@HTTP_BASE@/files/$item$\">\n";
    for (const auto& id : ids) {
        xml += "<updateinfo id=\"" + id +
               "\" class=\"data\"><ActualHash>0123456789abcdef0123456789abcdef</ActualHash>"
               "<UpdateSize>10</UpdateSize><LogicalName>" +
               id + "</LogicalName></updateinfo>\n";
    }
    return xml;
}

// Reads the raw bytes for before-and-after comparisons. A file that can't be opened gives an empty
// string, not an error.
std::string ReadBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The box a refused licence ends the run with.
constexpr const char* kRefusedText = "Licence not accepted; nothing was installed.";

// Each test gets a fresh window driven by the scripted toolkit. OnStart returns only when the run
// is over, so a test checks the outcome right after Run and has to use m_onPump for anything that
// should happen in the middle.
class UpdateRunTest : public CServiceTest {
protected:
    void SetUp() override {
        CServiceTest::SetUp();
        // Must come before the window is made. A test for another language has to set the variable
        // and then build a new window.
        setenv("LANGUAGE", "en", 1);
        m_pDlg = std::make_unique<CKestrelUpdateDlg>(m_toolkit, Settings());
        m_pDlg->OnInitDialog();
        m_toolkit.m_nViewerAnswer = IDCANCEL;  // most runs stop at the licence
    }
    void TearDown() override {
        // The window goes first, while the settings and the services it was working with still
        // exist; the base class is taken down last.
        m_pDlg.reset();
        m_pCustom.reset();
        unsetenv("LANGUAGE");
        CServiceTest::TearDown();
    }

    // Fills in both fields and presses Start, as a user would. It works repeatedly on one window,
    // but the toolkit keeps its boxes, viewers and bar positions from the earlier run, so tests
    // clear what they count.
    void Run(const std::string& strSerial, const std::string& strDest) {
        m_toolkit.Type(strSerial, strDest);
        m_pDlg->OnStart();
    }

    // Serves a catalogue of our own (files relative to www/) instead of the sample.
    void ServeCustom(const std::map<std::string, std::string>& files) {
        // Writes the files, starts a second service on them and points the settings there. The
        // window made in SetUp is kept, so the tests rely on it seeing settings changed after its
        // construction. A failed assertion here leaves only this helper, not the calling test.
        const fs::path dir = fs::path(TempDir()) / "custom";
        for (const auto& [name, content] : files) WriteFile(dir / "www" / name, content);
        // Every custom catalogue gets an English licence, so its runs can reach the viewer under
        // the language chosen in SetUp.
        WriteFile(dir / "www/licence/agreement_EN.txt", "Terms\nof use\n");
        m_pCustom = std::make_unique<CUpdateService>(dir.string());
        ASSERT_TRUE(m_pCustom->Start());
        // The ports and the CA file are taken from the running service, so this has to follow
        // Start. All three change together, since the HTTPS port is of use only with the
        // certificate authority that belongs to it.
        Settings().m_nHttpsPort = m_pCustom->HttpsPort();
        Settings().m_nHttpPort = m_pCustom->HttpPort();
        Settings().m_strCaFile = m_pCustom->CaFile();
    }

    // The licence text as the viewer must show it: the served file with CR LF.
    std::string ShownLicence(const std::string& strLang) const {
        const std::string text =
            ReadTextFileUtf8(Catalogue().WwwPath("licence/agreement_" + strLang + ".txt"));
        // Without this check a missing licence file would give an empty expectation, which an
        // empty viewer would then match.
        EXPECT_FALSE(text.empty());
        return ReplaceAll(text, "\n", "\r\n");
    }

    // Takes the first column of the map list as shown on screen, in display order. Duplicates are
    // kept, so comparing with a one-element vector also proves that a serial was not added twice.
    std::vector<std::string> MapSerials() const {
        std::vector<std::string> serials;
        for (const auto& row : m_toolkit.m_mapList.m_rows) serials.push_back(row.at(0));
        return serials;
    }

    // Declared before the window so that it is destroyed after it, as the window is built on this
    // object.
    CScriptedToolkit m_toolkit;
    std::unique_ptr<CKestrelUpdateDlg> m_pDlg;
    // Null until ServeCustom is called; a test may use it only after that.
    std::unique_ptr<CUpdateService> m_pCustom;
};

// The folder exists but holds no "maps" entry, which is enough to end the run. The check comes
// before any network traffic, so not even the serial lookup is made.
TEST_F(UpdateRunTest, DestinationWithoutMapsEndsBeforeAnyRequest) {
    const std::string dest = TempDir() + "/elsewhere";
    fs::create_directories(dest);
    Run(Catalogue().m_strSerial, dest);

    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
    EXPECT_EQ(m_toolkit.m_boxes[0].strText,
              "Bad destination directory\nChoose the Kestrel Directory (normally 'Brenntal "
              "Kestrel')");
    EXPECT_EQ(m_toolkit.m_boxes[0].strTitle, "Map Download");
    EXPECT_EQ(Service().RequestCount("/"), 0);
    EXPECT_TRUE(m_toolkit.m_fileList.m_rows.empty());
    EXPECT_EQ(m_toolkit.m_controlTexts[IDCANCEL], "Exit");
    EXPECT_EQ(m_toolkit.m_nWaitCursor, 0);
    EXPECT_FALSE(m_pDlg->Run().IsActive());
}

// The check asks only whether something named "maps" exists, not whether it is a folder. The run
// therefore gets as far as the licence, and the one box comes from refusing it.
TEST_F(UpdateRunTest, FileNamedMapsPassesTheDestinationCheck) {
    const std::string dest = TempDir() + "/device";
    WriteFile(dest + "/maps", "not a folder");
    Run(Catalogue().m_strSerial, dest);

    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u) << "only the refusal's";
    EXPECT_EQ(m_toolkit.m_boxes[0].strText, kRefusedText);
    EXPECT_EQ(m_toolkit.m_viewers.size(), 1u);
}

TEST_F(UpdateRunTest, SerialIsNormalisedLookedUpRecordedAndShown) {
    Run(" abc12345 ", DestPath());

    const auto requests = Service().RequestLog();
    ASSERT_FALSE(requests.empty());
    // The space after the serial ends the value in the request line, so a longer serial such as
    // ABC123456, or one with its blanks still attached, would not match.
    EXPECT_NE(requests[0].find("/updatemanager/checkproduct.php?map=ABC12345 "), std::string::npos)
        << requests[0];
    EXPECT_EQ(m_toolkit.m_shown.m_strSerial, "ABC12345");
    ASSERT_EQ(m_toolkit.m_mapList.m_rows.size(), 1u);
    EXPECT_EQ(m_toolkit.m_mapList.m_rows[0].at(0), "ABC12345");
    EXPECT_EQ(m_toolkit.m_mapList.m_rows[0].at(1), "Alps 2024");
}

TEST_F(UpdateRunTest, RefusedLicenceEndsAfterRecordingWithNothingInstalled) {
    Run(Catalogue().m_strSerial, DestPath());

    ASSERT_EQ(m_toolkit.m_viewers.size(), 1u);
    EXPECT_EQ(m_toolkit.m_viewers[0].strTitle, "Licence contract");
    EXPECT_EQ(m_toolkit.m_viewers[0].strText, ShownLicence("EN"));
    // The licence text is saved although it was refused, so this file is no sign of consent.
    EXPECT_TRUE(fs::exists(DestPath() + "/license.txt"));
    // The refusal says so, and the bars show that nothing was fetched (the
    // total stood at 0 while the licence was asked).
    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
    EXPECT_EQ(m_toolkit.m_boxes[0].strText, kRefusedText);
    EXPECT_EQ(m_toolkit.m_boxes[0].strTitle, "Licence contract");
    EXPECT_EQ(m_toolkit.m_viewers[0].nTotalPos, 0);
    EXPECT_EQ(m_toolkit.m_totalBar.m_nPos, 0);
    EXPECT_EQ(m_toolkit.m_totalBar.m_positions, (std::vector<int>{0, 0}))
        << "0 at the start and at the refusal, nothing between";
    EXPECT_EQ(m_toolkit.m_fileBar.m_nPos, 0);
    EXPECT_EQ(m_toolkit.m_fileBar.m_texts.back(), "") << "the documents' count is gone";
    EXPECT_TRUE(m_toolkit.m_fileList.m_rows.empty());
    // The serial is recorded while the documents are read, before the licence is asked, and a
    // refusal doesn't take it back.
    EXPECT_EQ(MapSerials(), std::vector<std::string>{"ABC12345"});
    EXPECT_EQ(Service().RequestCount("/files/"), 0);
    EXPECT_EQ(Service().RequestCount("/iPhone/"), 0);
    EXPECT_EQ(m_toolkit.m_controlTexts[IDCANCEL], "Exit");
}

TEST_F(UpdateRunTest, LicenceFollowsTheInterfaceLanguage) {
    // The English window from SetUp has to go before its successor is built. Assigning alone would
    // construct the new one first, and both would exist at once on the same toolkit and user
    // folder.
    m_pDlg.reset();
    setenv("LANGUAGE", "de", 1);
    m_pDlg = std::make_unique<CKestrelUpdateDlg>(m_toolkit, Settings());
    m_pDlg->OnInitDialog();
    Run(Catalogue().m_strSerial, DestPath());

    ASSERT_EQ(m_toolkit.m_viewers.size(), 1u);
    EXPECT_EQ(m_toolkit.m_viewers[0].strTitle, "Lizenzvereinbarung");
    EXPECT_EQ(m_toolkit.m_viewers[0].strText, ShownLicence("DE"));
    EXPECT_EQ(m_toolkit.m_controlTexts[IDCANCEL], "Beenden");
}

// The closing box counts in the form each number takes in the language:
// French writes "0 supprimé" and "14 téléchargés".
TEST_F(UpdateRunTest, ClosingCountsTakeTheirPluralForms) {
    m_pDlg.reset();
    setenv("LANGUAGE", "fr", 1);
    m_pDlg = std::make_unique<CKestrelUpdateDlg>(m_toolkit, Settings());
    m_pDlg->OnInitDialog();
    // Accepting the licence lets the run reach its closing box, which is the last one in the list.
    m_toolkit.m_nViewerAnswer = IDOK;
    Run(Catalogue().m_strSerial, DestPath());
    ASSERT_FALSE(m_toolkit.m_boxes.empty());
    EXPECT_NE(
        m_toolkit.m_boxes.back().strText.find("14 téléchargés, 0 à jour, 0 supprimé, 0 en échec"),
        std::string::npos)
        << m_toolkit.m_boxes.back().strText;
}

TEST_F(UpdateRunTest, MissingSecondDocumentIsReportedAndTheOthersAreRead) {
    const CSampleProduct* product = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(product, nullptr);
    ASSERT_EQ(product->m_documents.size(), 3u);
    const std::string second = product->m_documents[1];
    CServiceFault refuse;
    refuse.m_eKind = CServiceFault::Refuse;
    // The fault is set on the path alone, so the query is cut off: "a.xml?map=X" becomes "a.xml".
    // A URL without a question mark stays whole, because substr with npos takes everything.
    Service().SetFault("/updatemanager/" + second.substr(0, second.find('?')), refuse);

    Run(Catalogue().m_strSerial, DestPath());

    ASSERT_EQ(m_toolkit.m_boxes.size(), 2u);
    EXPECT_EQ(m_toolkit.m_boxes[0].strText,
              "Download Error\n" + HttpBase() + "/updatemanager/" + second);
    EXPECT_EQ(m_toolkit.m_boxes[0].strTitle, "Map Download");
    // Only the start is compared, since the rest is the particular cause of the failure. rfind
    // with position 0 is a prefix test: it returns 0 on a match and npos otherwise.
    EXPECT_EQ(m_toolkit.m_boxes[0].strDetail.rfind("The transfer failed: ", 0), 0u)
        << m_toolkit.m_boxes[0].strDetail;
    EXPECT_EQ(m_toolkit.m_boxes[1].strText, kRefusedText);
    // The documents show in the file bar's text; the total has no bytes to count.
    const std::vector<std::string>& texts = m_toolkit.m_fileBar.m_texts;
    // Three texts for the documents and at least one more that clears the bar. The refused
    // document is counted too, as its text is set before the fetch fails.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(texts.begin(), texts.begin() + 3),
        (std::vector<std::string>{"update-info document 1 of 3", "update-info document 2 of 3",
                                  "update-info document 3 of 3"}));
    EXPECT_EQ(texts.back(), "");
    EXPECT_EQ(m_toolkit.m_totalBar.m_positions, (std::vector<int>{0, 0}));
    // Records of the first and third documents, then the two elevation records.
    std::size_t nExpected = 2;
    for (const auto& item : product->m_items) {
        std::string cls = item.m_strClass;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which a plain char may hold.
        for (char& c : cls) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Items of these two classes are the ones the refused document would have listed, so they
        // are left out of the expected count.
        if (cls != "aip" && cls != "fpk") ++nExpected;
    }
    EXPECT_EQ(m_pDlg->Run().Items().size(), nExpected);
    EXPECT_EQ(m_toolkit.m_viewers.size(), 1u) << "the run goes on to the licence";
}

TEST_F(UpdateRunTest, CancelDuringSecondDocumentStopsItsFetchAtOnce) {
    // The fetch of a document drains the queue too, so Cancel takes effect
    // inside it: the second document is never read.
    bool bPressed = false;
    m_toolkit.m_onPump = [&](int) {
        // The first drain once the file bar tells of the second document.
        if (!bPressed && m_toolkit.m_fileBar.m_texts.size() == 2) {
            bPressed = true;
            m_toolkit.PressCancel();
        }
    };
    m_toolkit.m_nViewerAnswer = IDOK;
    Run(Catalogue().m_strSerial, DestPath());

    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::Cancelled);
    EXPECT_EQ(m_toolkit.m_fileBar.m_texts.size(), 2u) << "the second document was begun";
    // Just the 0 from the start. A refused licence sets the bar to 0 a second time, but a
    // cancelled run does not.
    EXPECT_EQ(m_toolkit.m_totalBar.m_positions, std::vector<int>{0});
    EXPECT_TRUE(m_toolkit.m_viewers.empty());
    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
    EXPECT_EQ(m_toolkit.m_boxes[0].strText, "Download cancelled");
    EXPECT_EQ(m_toolkit.m_boxes[0].strTitle, "Kestrel Update");
    EXPECT_TRUE(m_toolkit.m_fileList.m_rows.empty());
    // The first document was read in full before the Cancel, so its record of the serial stays.
    // The licence comes after the documents, so no licence file has been written.
    EXPECT_EQ(MapSerials(), std::vector<std::string>{"ABC12345"});
    EXPECT_FALSE(fs::exists(DestPath() + "/license.txt"));
    EXPECT_EQ(m_toolkit.m_nEndResult, 0) << "the window stays open";
}

// The lookup's fetch drains the queue as the documents' do: Cancel ends it at
// once, also when the service has stopped answering (and the licence's fetch
// the same way, without asking about a text cut short).
TEST_F(UpdateRunTest, CancelDuringTheLookupOrTheLicenceEndsTheRunAtOnce) {
    for (const char* pszPath : {"/updatemanager/checkproduct.php", "/licence/"}) {
        SCOPED_TRACE(pszPath);
        // Both passes share one service and one toolkit. The old fault would stop the second pass
        // at the lookup, and old requests or boxes would spoil its counts.
        Service().ClearFaults();
        Service().ClearRequestLog();
        m_toolkit.m_boxes.clear();
        m_toolkit.m_viewers.clear();
        CServiceFault stall;
        stall.m_eKind = CServiceFault::Stall;
        Service().SetFault(pszPath, stall);
        // Cancel once the stalled request has been made.
        m_toolkit.m_onPump = [&](int) {
            // Waiting for the request to arrive makes sure that Cancel lands inside the stalled
            // fetch and not before it. In the second pass the lookup and the documents go through
            // normally first.
            if (Service().RequestCount(pszPath) > 0) m_toolkit.PressCancel();
        };
        m_toolkit.m_nViewerAnswer = IDOK;
        Run(Catalogue().m_strSerial, DestPath());

        EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::Cancelled);
        // Exactly one request: the stalled fetch is given up and not tried again.
        EXPECT_EQ(Service().RequestCount(pszPath), 1);
        EXPECT_TRUE(m_toolkit.m_viewers.empty());
        ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
        EXPECT_EQ(m_toolkit.m_boxes[0].strText, "Download cancelled");
        EXPECT_TRUE(m_toolkit.m_fileList.m_rows.empty());
        EXPECT_EQ(Service().RequestCount("/files/"), 0);
    }
}

// A database of another program (or a newer one of ours) would have to take
// the run's records: the run refuses before it asks or writes anything.
TEST_F(UpdateRunTest, ForeignDatabaseStopsTheRunBeforeAnyRequest) {
    const std::string strDb = m_pDlg->UserFolder() + "KestrelUpdate.db";
    // The window is taken down before its database file is removed and replaced, and the new
    // window below then meets the foreign file when it starts up.
    m_pDlg.reset();
    fs::remove(strDb);
    {
        sqlite3* pDb = nullptr;
        ASSERT_EQ(sqlite3_open(strDb.c_str(), &pDb), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(pDb,
                               "CREATE TABLE maps (serial TEXT PRIMARY KEY, region TEXT);"
                               "INSERT INTO maps VALUES('ABC12345', 'Alpen');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(pDb);
    }
    // Read after sqlite3_close, so the test's own writing is finished and any later difference
    // comes from the program.
    const std::string strBefore = ReadBytes(strDb);
    m_pDlg = std::make_unique<CKestrelUpdateDlg>(m_toolkit, Settings());
    m_pDlg->OnInitDialog();
    m_toolkit.m_nViewerAnswer = IDOK;
    Run(Catalogue().m_strSerial, DestPath());

    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::DatabaseNotOurs);
    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
    EXPECT_EQ(m_toolkit.m_boxes[0].strText,
              "The map database holds table maps (serial,region), not the tables of this "
              "program.\nIt is left as it is; nothing was updated.");
    EXPECT_EQ(Service().RequestCount("/"), 0);
    EXPECT_TRUE(m_toolkit.m_mapList.m_rows.empty());
    // Closing the window before comparing includes whatever it might write while shutting down.
    m_pDlg.reset();
    EXPECT_EQ(ReadBytes(strDb), strBefore);
    // The distance between a directory iterator and the end iterator is the number of entries, so
    // 0 means the maps folder is still empty.
    EXPECT_EQ(std::distance(fs::directory_iterator(DestPath() + "/maps"), fs::directory_iterator()),
              0);
}

TEST_F(UpdateRunTest, MapAndAipDocumentsRecordTheSerialEach) {
    // The row is deleted between the two records; the second record brings it back.
    m_toolkit.m_onPump = [this](int nPump) {
        // The second pump falls between the two records of the serial. This depends on how often
        // the run drains the queue, so an extra drain earlier in the run would move the deletion.
        if (nPump != 2) return;
        CMapDatabase other;  // a second connection, as another program would hold
        std::vector<CMapRecord> maps;
        double dMinScale = 0.6;
        other.OpenMapDatabase(m_pDlg->UserFolder() + "KestrelUpdate.db", maps, dMinScale);
        other.DeleteMap("ABC12345");
    };
    Run(Catalogue().m_strSerial, DestPath());
    EXPECT_EQ(MapSerials(), std::vector<std::string>{"ABC12345"});
}

TEST_F(UpdateRunTest, OtherClassesRecordNothing) {
    // The first URL carries class=fpk and the second no class at all; neither records the serial.
    // Each document lists one item, and with the two elevation records that makes the 4 items
    // expected below.
    ServeCustom({{"updatemanager/checkproduct/TST00001.in",
                  Reply({"info/a.xml?map=TST00001&#38;class=fpk", "info/b.xml?map=TST00001"})},
                 {"updatemanager/info/a.xml", Document({"a.pts"})},
                 {"updatemanager/info/b.xml", Document({"b.pts"})}});
    Run("TST00001", DestPath());

    EXPECT_TRUE(MapSerials().empty());
    EXPECT_EQ(m_pDlg->Run().Items().size(), 4u);
    EXPECT_EQ(m_toolkit.m_viewers.size(), 1u);
}

TEST_F(UpdateRunTest, BrokenDocumentIsLoggedAndItsEarlierRecordsKept) {
    const std::string broken = Document({"one.pts", "two.pts"}) + "<updateinfo id=\"three";
    ServeCustom({{"updatemanager/checkproduct/TST00002.in",
                  Reply({"info/broken.xml?map=TST00002&#38;class=dat"})},
                 {"updatemanager/info/broken.xml", broken}});
    Run("TST00002", DestPath());

    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u) << "only the refusal's";
    EXPECT_EQ(m_toolkit.m_boxes[0].strText, kRefusedText);
    // The two records read before the break, followed by the two elevation records.
    ASSERT_EQ(m_pDlg->Run().Items().size(), 4u);
    EXPECT_EQ(m_pDlg->Run().Items()[0].strName, "one.pts");
    EXPECT_EQ(m_pDlg->Run().Items()[1].strName, "two.pts");
    const std::string log = LogText();
    // The log shows the URL as fetched, with the &#38; of the reply already turned into a plain
    // ampersand.
    const std::string url = "http://127.0.0.1:" + std::to_string(m_pCustom->HttpPort()) +
                            "/updatemanager/info/broken.xml?map=TST00002&class=dat";
    EXPECT_NE(log.find("CKestrelUpdateDlg::OnStart: Error loading " + url + ":"), std::string::npos)
        << log;
    // A document this short is logged whole between the markers, with its @HTTP_BASE@ still as
    // written.
    EXPECT_NE(log.find(" at line 5\n\n<START>" + broken + "<END>\n"), std::string::npos) << log;
    EXPECT_EQ(m_toolkit.m_viewers.size(), 1u);
}

TEST_F(UpdateRunTest, LookupFailuresEndTheRunWithTheirMessage) {
    // The reply also selects the set-up: empty points to a dead port, "x" keeps the sample service
    // and asks it for a serial it doesn't know, and anything else is served as the answer from a
    // custom catalogue.
    struct CCase {
        std::string strReply;  // empty: the service is unreachable
        std::string strSerial;
        std::string strText;
        std::string strTitle;
        std::string strDetail;  // the start of the cause below the text
    };
    const std::string page = "<html><body>Service unavailable</body></html>";
    const std::vector<CCase> cases = {
        {"", "ABC12345", "Connection failed", "Map Download", "No answer from 127.0.0.1 port 1: "},
        {page, "TST00003", "Bad response\n" + page, "Map Download", ""},
        {"x", Catalogue().m_strUnknownSerial, "Download Error: " + Catalogue().m_strUnknownReason,
         "Map Download", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strText);
        m_toolkit.m_boxes.clear();
        // A copy, not a reference, as both the dead port and ServeCustom overwrite the live
        // settings. Putting it back after the run returns the next case to the sample service.
        const CServiceSettings saved = Settings();
        if (c.strReply.empty()) {
            Settings().m_nHttpsPort = 1;  // nothing listens there
        } else if (c.strReply != "x") {
            ServeCustom({{"updatemanager/checkproduct/" + c.strSerial, c.strReply}});
        }
        Run(c.strSerial, DestPath());
        Settings() = saved;

        ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
        EXPECT_EQ(m_toolkit.m_boxes[0].strText, c.strText);
        EXPECT_EQ(m_toolkit.m_boxes[0].strTitle, c.strTitle);
        EXPECT_EQ(m_toolkit.m_boxes[0].strDetail.rfind(c.strDetail, 0), 0u)
            << m_toolkit.m_boxes[0].strDetail;
        // An empty expected detail is a prefix of any string, so the check above would pass
        // whatever was shown. This one demands that no detail appears where none is expected.
        EXPECT_EQ(m_toolkit.m_boxes[0].strDetail.empty(), c.strDetail.empty());
        EXPECT_TRUE(m_toolkit.m_viewers.empty());
        EXPECT_TRUE(MapSerials().empty());
        EXPECT_EQ(m_toolkit.m_controlTexts[IDCANCEL], "Exit");
    }
}

TEST_F(UpdateRunTest, StartDuringARunIsIgnored) {
    m_toolkit.m_onPump = [this](int nPump) {
        // Presses Start from inside the running OnStart, as a click handled while the queue is
        // drained would.
        if (nPump == 2) m_pDlg->OnStart();
    };
    Run(Catalogue().m_strSerial, DestPath());
    EXPECT_EQ(Service().RequestCount("/updatemanager/checkproduct.php"), 1);
    // Empty texts only clear the bar and are skipped. A second run started inside the first would
    // raise this count above 3.
    EXPECT_EQ(std::count_if(m_toolkit.m_fileBar.m_texts.begin(), m_toolkit.m_fileBar.m_texts.end(),
                            [](const std::string& strText) { return !strText.empty(); }),
              3)
        << "three documents, once each";
    EXPECT_EQ(m_toolkit.m_viewers.size(), 1u);
}

// The same button has two meanings: during a run it ends the run and leaves the window open, and
// when idle it closes the window. Both are tried on one window, in that order.
TEST_F(UpdateRunTest, CancelWhileIdleClosesAndDuringRunOnlyStopsIt) {
    m_toolkit.CancelAtPump(1);  // pressed before the running flag is set
    Run(Catalogue().m_strSerial, DestPath());
    EXPECT_EQ(m_toolkit.m_nEndResult, 0) << "a Cancel during the run never closes the window";
    EXPECT_TRUE(m_toolkit.m_viewers.empty()) << "the run stopped at its first check";
    EXPECT_TRUE(m_toolkit.m_fileBar.m_texts.empty()) << "no document was begun";
    EXPECT_EQ(m_toolkit.m_totalBar.m_positions, std::vector<int>{0});
    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::Cancelled);

    m_toolkit.PressCancel();
    EXPECT_EQ(m_toolkit.m_nEndResult, IDCANCEL);
    EXPECT_TRUE(m_pDlg->IsClosed());
}

TEST_F(UpdateRunTest, LargeBrokenDocumentIsStillLoggedShortened) {
    std::string strDocument = Document({"a.pts"});
    // The long comment is complete and the unfinished tag follows it, so the error comes only
    // after more than 20000 bytes.
    strDocument += "<!-- " + std::string(20000, 'x') + " -->\n<broken";
    ServeCustom({{"updatemanager/checkproduct/TST00001.in",
                  Reply({"info/a.xml?map=TST00001&#38;class=dat"})},
                 {"updatemanager/info/a.xml", strDocument}});
    Run("TST00001", DestPath());
    EXPECT_EQ(m_pDlg->Result().failedDocuments.size(), 1u);
    const std::string log = LogText();
    const std::size_t nAt = log.find("CKestrelUpdateDlg::OnStart: Error loading ");
    ASSERT_NE(nAt, std::string::npos) << "the failure must be in the log";
    // Both searches start at the failure's own entry, so the markers can't come from an earlier
    // one. The log keeps the beginning of the document and ends with a note of its full size.
    EXPECT_NE(log.find("<START><?xml", nAt), std::string::npos);
    EXPECT_NE(log.find("bytes in all)<END>", nAt), std::string::npos);
}

// Over a metered connection the window asks, with the size, before the
// first transfer: No stops the run with nothing fetched, Yes fetches.
TEST_F(UpdateRunTest, MeteredConnectionIsAskedAboutInTheWindow) {
    const std::string strMissing = PrivateBusesMissing();
    if (!strMissing.empty()) GTEST_SKIP() << "no private buses: " << strMissing;
    CPrivateBuses buses(TempDir() + "/buses");
    ASSERT_TRUE(buses.IsRunning());
    const std::string strManager = "org.freedesktop.NetworkManager";
    const std::string strManagerPath = "/org/freedesktop/NetworkManager";
    ASSERT_TRUE(buses.StartMock(true, strManager, strManagerPath, {"-t", "networkmanager"}));
    ASSERT_TRUE(buses.AddProperties(true, strManager, strManagerPath, strManager,
                                    {{"Metered", CBusValue::U32(1)}}));
    m_toolkit.m_nViewerAnswer = IDOK;
    // The licence is accepted in both runs, so the answer to this question alone decides whether
    // files are fetched.
    m_toolkit.m_nQuestionAnswer = IDNO;
    Run(Catalogue().m_strSerial, DestPath());
    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::MeteredStopped);
    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
    EXPECT_EQ(m_toolkit.m_boxes[0].buttons, EMessageButtons::YesNo);
    // Only the beginning is compared, because the size of the update follows.
    EXPECT_EQ(m_toolkit.m_boxes[0].strText.rfind(
                  "The network connection is metered (a mobile link or a phone's hotspot).\n"
                  "This update fetches ",
                  0),
              0u)
        << m_toolkit.m_boxes[0].strText;
    EXPECT_EQ(Service().RequestCount("/iPhone/"), 0);

    m_toolkit.m_boxes.clear();
    m_toolkit.m_nQuestionAnswer = IDYES;
    Run(Catalogue().m_strSerial, DestPath());
    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::Finished);
    // The request log isn't cleared between the runs, but the count was 0 after the first, so
    // these requests all belong to the second.
    EXPECT_GT(Service().RequestCount("/iPhone/"), 0);
}

// The closing box of a run that flushed the card offers Eject: it takes the
// card out once the run has let it go, and says so. A run that wrote
// nothing offers plain OK.
TEST_F(UpdateRunTest, ClosingBoxEjectsTheFlushedCard) {
    const std::string strMissing = PrivateBusesMissing();
    if (!strMissing.empty()) GTEST_SKIP() << "no private buses: " << strMissing;
    CPrivateBuses buses(TempDir() + "/buses");
    ASSERT_TRUE(buses.IsRunning());
    ASSERT_TRUE(StartUDisksMock(buses));
    // The mock card is mounted at the temporary folder, so the run's destination counts as lying
    // on it. canonical resolves symbolic links, without which the mount point might not match the
    // real path.
    const CMockCard card("sdc1", fs::canonical(TempDir()).string(), "KESTREL", "KESTREL-UUID",
                         31'914'983'424);
    ASSERT_TRUE(AddMockCard(buses, card));
    m_toolkit.m_nViewerAnswer = IDOK;
    m_toolkit.m_nEjectAnswer = IDEJECT;
    Run(Catalogue().m_strSerial, DestPath());
    ASSERT_EQ(m_toolkit.m_boxes.size(), 2u);
    EXPECT_EQ(m_toolkit.m_boxes[0].buttons, EMessageButtons::OkEject);
    EXPECT_EQ(m_toolkit.m_boxes[0].strText.rfind("Download finished\n", 0), 0u);
    EXPECT_EQ(m_toolkit.m_boxes[1].strText,
              "The card at " + card.strMountPoint + " can be taken out now");
    // Comparing the whole lists proves that each call was made exactly once: the unmount on the
    // block device and the power-off on the drive.
    EXPECT_EQ(buses.CalledMethods(true, kMockUDisksName, card.BlockPath()),
              std::vector<std::string>{"Unmount"});
    EXPECT_EQ(buses.CalledMethods(true, kMockUDisksName, card.DrivePath()),
              std::vector<std::string>{"PowerOff"});

    m_toolkit.m_boxes.clear();
    Run(Catalogue().m_strSerial, DestPath());  // all up to date: nothing written
    // The toolkit would still answer Eject, but a run that wrote nothing doesn't offer it, so no
    // second box about the card follows.
    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
    EXPECT_EQ(m_toolkit.m_boxes[0].buttons, EMessageButtons::Ok);
}

}  // namespace
