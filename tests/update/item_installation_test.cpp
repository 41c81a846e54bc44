// Whole runs through the item installation: the window logic driven by the
// scripted toolkit against the local update service, on real folders, in a
// zone of UTC+1 with summer time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/kestrel_update_dlg.h"
#include "cache/document_set.h"
#include "chart/chart_image_header.h"
#include "common/scripted_toolkit.h"
#include "common/service_fixture.h"
#include "common/test_time.h"
#include "net/service_settings.h"
#include "support/device_root.h"
#include "support/file_utils.h"
#include "support/folder_lock.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "support/text_utils.h"
#include "update/update_run.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDemSize = 57600000;
constexpr std::int64_t kHdrSize = 341;

std::string ReadBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces the file rather than writing into it: some files are hard links
// into the shared catalogue.
void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << content;
}

std::time_t ModificationTime(const std::string& strPath) {
    struct stat info {};
    return ::stat(strPath.c_str(), &info) == 0 ? info.st_mtime : -1;
}

void SetModificationTime(const std::string& strPath, std::time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, strPath.c_str(), times, 0);
}

// The stamp a file gets in this zone: the timestamp's wall-clock time as UTC
// for a summer date, an hour earlier for a winter date.
std::time_t ExpectedFileTime(const std::string& strTimestamp) {
    int d = 0, m = 0, y = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(strTimestamp.c_str(), "%d.%d.%d %d:%d:%d", &d, &m, &y, &h, &mi, &s) != 6) {
        return -1;
    }
    std::tm local = DateFields(y, m, d, h, mi, s);
    local.tm_isdst = -1;
    std::mktime(&local);
    return UtcTime(y, m, d, h, mi, s) - (local.tm_isdst > 0 ? 0 : 3600);
}

std::vector<std::string> PartFiles(const std::string& strDir) {
    std::vector<std::string> parts;
    for (const auto& entry : fs::recursive_directory_iterator(strDir)) {
        if (entry.path().extension() == ".part") parts.push_back(entry.path().string());
    }
    return parts;
}

std::string WriteFileAt(const std::string& strPath, const std::string& content) {
    WriteFile(strPath, content);
    return strPath;
}

std::string Md5Of(const std::string& content) {
    char szName[] = "/tmp/kestrel-md5-XXXXXX";
    const int nFd = ::mkstemp(szName);
    if (nFd < 0) return {};
    ::close(nFd);
    WriteFile(szName, content);
    std::string strMd5 = FileMd5Hex(szName);
    fs::remove(szName);
    return strMd5;
}

int CountOf(const std::string& text, const std::string& strNeedle) {
    int nCount = 0;
    for (std::size_t pos = text.find(strNeedle); pos != std::string::npos;
         pos = text.find(strNeedle, pos + 1)) {
        ++nCount;
    }
    return nCount;
}

bool IsRemoval(const CSampleItem& item) { return item.m_eKind != CSampleItem::File; }

class ItemInstallationTest : public CServiceTest {
protected:
    // The product's chart that is too large for the device (the last one).
    const CSampleItem* OversizedChart() const {
        const CSampleItem* pChart = nullptr;
        for (const auto& listed : m_pProduct->m_items) {
            if (listed.m_bOversized) pChart = &listed;
        }
        return pChart;
    }

    // The next answer for the elevation tile sends half of it, then nothing.
    void StallDemHalfway() {
        CServiceFault stall;
        stall.m_eKind = CServiceFault::Stall;
        stall.m_nBytes = kDemSize / 2;
        stall.m_nTimes = 1;
        Service().SetFault("/iPhone/W020N90.DEM", stall);
    }

    void SetUp() override {
        setenv("LANGUAGE", "en", 1);
        CServiceTest::SetUp();
        if (HasFatalFailure()) return;
        m_pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
        ASSERT_NE(m_pProduct, nullptr);
        m_pDlg = std::make_unique<CKestrelUpdateDlg>(m_toolkit, Settings());
        m_pDlg->OnInitDialog();
    }
    void TearDown() override {
        m_pDlg.reset();
        m_pCustom.reset();
        CServiceTest::TearDown();
        unsetenv("LANGUAGE");
    }

    // One run of the main product (or another serial) into strDest.
    void Run(bool bForce = false, const std::string& strSerial = {}, std::string strDest = {}) {
        if (strDest.empty()) strDest = DestPath();
        m_toolkit.m_boxes.clear();
        m_toolkit.m_totalBar.m_positions.clear();
        m_toolkit.Type(strSerial.empty() ? Catalogue().m_strSerial : strSerial, strDest, bForce);
        m_pDlg->OnStart();
    }

    std::string Installed(const CSampleItem& item, const std::string& strDest = {}) const {
        return (strDest.empty() ? DestPath() : strDest) + "/" + item.m_strInstallPath;
    }
    std::string Served(const CSampleItem& item) const {
        return Catalogue().WwwPath("files/" + m_pProduct->m_strSerial + "/" + item.m_strId);
    }
    const CSampleItem& Item(const std::string& strId) const {
        const CSampleItem* pItem = m_pProduct->FindItem(strId);
        EXPECT_NE(pItem, nullptr) << strId;
        return *pItem;
    }
    std::string Dem(const std::string& strDest = {}) const {
        return (strDest.empty() ? DestPath() : strDest) + "/data/dem/w020n90.dem";
    }
    std::string Hdr(const std::string& strDest = {}) const {
        return (strDest.empty() ? DestPath() : strDest) + "/data/dem/w020n90.hdr";
    }

    // Puts current elevation files in place without fetching the large tile,
    // so that a run only checks them. Copies, not links: the catalogue is
    // shared by tests running side by side, and every link made to a file
    // changes its change time, which would make the copies look changed.
    void PlaceElevationFiles(const std::string& strDest = {}) {
        const std::pair<std::string, std::string> files[] = {
            {Catalogue().WwwPath("iPhone/W020N90.DEM"), Dem(strDest)},
            {Catalogue().WwwPath("iPhone/W020N90.HDR"), Hdr(strDest)}};
        for (const auto& [strFrom, strTo] : files) {
            fs::create_directories(fs::path(strTo).parent_path());
            fs::copy_file(strFrom, strTo, fs::copy_options::overwrite_existing);
        }
    }

    int FileRequests() {
        return Service().RequestCount("/files/") + Service().RequestCount("/iPhone/");
    }

    // A run of the main product from a front end of its own, for what the
    // window does not ask: a check that reads every copy (as verify does), or
    // an update that does (as update --rehash does).
    CRunResult RunReadingEveryCopy(CRunRequest::EMode eMode, CUpdatePlan* pPlan = nullptr) {
        struct CAccepting : CRunObserver, CRunQuestions {
            bool AcceptLicence(const std::string&, const std::string&) override { return true; }
            bool GoOnWhenMetered(std::int64_t, std::int64_t) override { return true; }
            bool GoOnWhenShort(const CUpdatePlan&, const std::string&,
                               const std::string&) override {
                return true;
            }
        } frontEnd;
        CRunRequest request;
        request.strSerial = Catalogue().m_strSerial;
        request.strDestPath = DestPath();
        request.eMode = eMode;
        request.bRehash = true;
        request.settings = Settings();
        request.strDatabasePath = platform::UserDataFolder() + "KestrelUpdate.db";
        CUpdateRun run;
        const std::atomic<bool> bCancel{false};
        CRunResult result = run.Execute(request, frontEnd, frontEnd, bCancel);
        if (pPlan != nullptr) *pPlan = run.Plan();
        return result;
    }

    // Runs SQL on the map database beside the program's own connection.
    void ExecOnDatabase(const std::string& strSql) {
        sqlite3* pDb = nullptr;
        ASSERT_EQ(sqlite3_open((platform::UserDataFolder() + "KestrelUpdate.db").c_str(), &pDb),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(pDb, strSql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(pDb);
        sqlite3_close(pDb);
    }

    std::vector<std::string> RowNames() const {
        std::vector<std::string> names;
        for (const auto& row : m_toolkit.m_fileList.m_rows) names.push_back(row.at(0));
        return names;
    }

    bool FinishShown() const { return ClosingBox() == "Download finished"; }
    // How the box that closed the last run tells the run's end (its first
    // line); empty when none did.
    std::string ClosingBox() const {
        const std::string strText = ClosingText();
        return strText.substr(0, strText.find('\n'));
    }
    // The whole text of that box.
    std::string ClosingText() const {
        std::string strText;
        for (const auto& box : m_toolkit.m_boxes) {
            if (box.strTitle == "Kestrel Update") strText = box.strText;
        }
        return strText;
    }
    // The map list's date of the main product's serial.
    std::string LastUpdate() const {
        for (const auto& row : m_toolkit.m_mapList.m_rows) {
            if (row.at(0) == m_pProduct->m_strSerial) return row.at(2);
        }
        return "(not listed)";
    }

    // The statuses of a completed run of the main product: ordinary items
    // carry strOrdinary, revocations and deletions nothing.
    void ExpectStatuses(const std::string& strOrdinary, std::string strElevation = {}) const {
        if (strElevation.empty()) strElevation = strOrdinary;
        const auto statuses = m_toolkit.Statuses();
        ASSERT_EQ(m_toolkit.m_fileList.m_rows.size(), m_pProduct->m_items.size() + 2);
        for (const auto& item : m_pProduct->m_items) {
            EXPECT_EQ(statuses.at(item.m_strLogicalName), IsRemoval(item) ? "" : strOrdinary)
                << item.m_strId;
        }
        EXPECT_EQ(statuses.at("W020N90.DEM"), strElevation);
        EXPECT_EQ(statuses.at("W020N90.HDR"), strElevation);
    }

    CScriptedToolkit m_toolkit;
    std::unique_ptr<CKestrelUpdateDlg> m_pDlg;
    std::unique_ptr<CUpdateService> m_pCustom;
    const CSampleProduct* m_pProduct = nullptr;

private:
    CScopedTimeZone m_zone{kBerlinTimeZone};
};

// Watches the total bar through a run of the main product: it counts the
// run's bytes and nothing else. Each position is checked when it is set,
// against what the rows show at that moment.
class CTotalWatch {
public:
    CTotalWatch(CScriptedToolkit& toolkit, const CSampleProduct& product) : m_toolkit(toolkit) {
        for (const auto& item : product.m_items) {
            m_sizes[item.m_strLogicalName] = item.m_nSize;
            m_removals.insert(item.m_strLogicalName);
            if (!IsRemoval(item)) m_removals.erase(item.m_strLogicalName);
            m_nTotal += item.m_nSize;
        }
        m_sizes["W020N90.DEM"] = kDemSize;
        m_sizes["W020N90.HDR"] = kHdrSize;
        m_nTotal += kDemSize + kHdrSize;
        m_nRows = product.m_items.size() + 2;
        toolkit.m_totalBar.m_onPos = [this](int nPos) { Check(nPos); };
    }
    ~CTotalWatch() { m_toolkit.m_totalBar.m_onPos = nullptr; }

    std::vector<int> m_positions;  // since the watch began
    int m_nFull = 0;               // how often it stood at 100

private:
    void Check(int nPos) {
        const CRecordingProgressBar& bar = m_toolkit.m_totalBar;
        SCOPED_TRACE(::testing::PrintToString(m_positions) + " then " + std::to_string(nPos));
        if (!m_positions.empty()) {
            EXPECT_GE(nPos, m_positions.back()) << "never backwards";
        }
        m_positions.push_back(nPos);
        if (nPos == 0) return;
        // The bytes it shows belong to the rows reached, and it shows no
        // more than them.
        std::int64_t nReached = 0;
        bool bAllEnded = m_toolkit.m_fileList.m_rows.size() == m_nRows;
        for (const auto& row : m_toolkit.m_fileList.m_rows) {
            nReached += m_sizes.at(row.at(0));
            const std::string& strStatus = row.at(1);
            const bool bEnded =
                m_removals.count(row.at(0)) != 0 ||
                (!strStatus.empty() && strStatus != "Loading.." && strStatus != "Checksum..");
            bAllEnded = bAllEnded && bEnded;
        }
        EXPECT_EQ(bar.m_nBytesExpected, m_nTotal);
        EXPECT_LE(bar.m_nBytes, nReached);
        EXPECT_LE(static_cast<std::int64_t>(nPos) * m_nTotal, bar.m_nBytes * 100);
        if (nPos == 100) {
            ++m_nFull;
            EXPECT_TRUE(bAllEnded) << "full only once every record has ended";
        }
    }

    CScriptedToolkit& m_toolkit;
    std::map<std::string, std::int64_t> m_sizes;
    std::set<std::string> m_removals;
    std::int64_t m_nTotal = 0;
    std::size_t m_nRows = 0;
};

TEST_F(ItemInstallationTest, FreshInstallThenUpToDateThenForced) {
    // One transfer at a time: the total bar stops at each record's position
    // in list order.
    Settings().m_nParallelTransfers = 1;
    // --- a fresh medium ------------------------------------------------------
    {
        // The total counts the run's bytes: 0 through the documents and the
        // licence, then up with the bytes, full only at the end.
        CTotalWatch total(m_toolkit, *m_pProduct);
        Run();
        ExpectStatuses("OK");
        ASSERT_EQ(m_toolkit.m_viewers.size(), 1u);
        EXPECT_EQ(m_toolkit.m_viewers[0].nTotalPos, 0) << "nothing fetched at the licence";
        EXPECT_EQ(total.m_positions.front(), 0);
        EXPECT_EQ(total.m_positions.back(), 100);
        EXPECT_EQ(total.m_nFull, 1);
        EXPECT_GT(total.m_positions.size(), 3u) << "the bytes move the bar";
        EXPECT_EQ(m_toolkit.m_totalBar.m_nBytes, m_toolkit.m_totalBar.m_nBytesExpected);
    }
    // Everything written is on the medium before the box says so; then what
    // the run did: a fresh medium had nothing to remove.
    EXPECT_EQ(ClosingText(),
              "Download finished\nThe medium may now be removed.\n\n14 fetched, 0 up to date, "
              "0 removed, 0 failed");
    EXPECT_EQ(m_toolkit.m_fileBar.m_nPos, 100);
    EXPECT_TRUE(PartFiles(DestPath()).empty());

    std::string strLastTimestamp;
    for (std::size_t i = 0; i < m_pProduct->m_items.size(); ++i) {
        const CSampleItem& item = m_pProduct->m_items[i];
        SCOPED_TRACE(item.m_strId);
        const auto& row = m_toolkit.m_fileList.m_rows[i];
        EXPECT_EQ(row.at(0), item.m_strLogicalName);
        // The record's date in the order of the locale: the C locale's is ISO 8601.
        const std::string& strStamp = item.m_strTimestamp;
        EXPECT_EQ(row.at(2), strStamp.substr(6, 4) + "-" + strStamp.substr(3, 2) + "-" +
                                 strStamp.substr(0, 2));
        EXPECT_EQ(row.at(3), Installed(item));
        if (IsRemoval(item)) continue;
        strLastTimestamp = item.m_strTimestamp;
        EXPECT_EQ(ModificationTime(Installed(item)), ExpectedFileTime(item.m_strTimestamp));
        const std::string installed = ReadBytes(Installed(item));
        if (!item.m_bOversized) {
            EXPECT_TRUE(installed == ReadBytes(Served(item)));
            continue;
        }
        // Reduced in place: a smaller image behind the same header layout.
        ChartImageHeader header;
        std::FILE* pFile = std::fopen(Installed(item).c_str(), "rb");
        ASSERT_NE(pFile, nullptr);
        ASSERT_TRUE(header.Read(pFile));
        std::fclose(pFile);
        EXPECT_LT(header.GetImageWidth(), item.m_nWidth);
        EXPECT_LT(header.GetImageHeight(), item.m_nHeight);
    }
    // The worked examples of this zone.
    EXPECT_EQ(ModificationTime(Installed(Item("alps_south.map"))), UtcTime(2024, 6, 15, 12, 0, 0));
    EXPECT_EQ(ModificationTime(Installed(Item("LOWI_ad.aip"))), UtcTime(2024, 1, 15, 11, 0, 0));
    // The elevation files carry no timestamp: they take the last one read.
    EXPECT_EQ(FileMd5Hex(Dem()), Catalogue().m_strDemMd5);
    EXPECT_EQ(FileMd5Hex(Hdr()), Catalogue().m_strHdrMd5);
    EXPECT_EQ(m_toolkit.m_fileList.m_rows.at(m_pProduct->m_items.size()).at(2), "");
    EXPECT_EQ(ModificationTime(Dem()), ExpectedFileTime(strLastTimestamp));
    EXPECT_EQ(ModificationTime(Hdr()), ExpectedFileTime(strLastTimestamp));

    // --- a second run: nothing to fetch; the records act on what they name ---
    const std::string strOld = Installed(Item("alps_old.map.revoked"));
    const std::string strOldBase = strOld.substr(0, strOld.rfind('.'));
    const std::string strDeleted = DestPath() + "/data/airspaces/old_airspace.txt";
    WriteFile(strOldBase, "old map");
    WriteFile(strDeleted, "old airspace");
    const std::time_t tSouth = ModificationTime(Installed(Item("alps_south.map")));
    const int nBefore = FileRequests();
    {
        CTotalWatch total(m_toolkit, *m_pProduct);
        Run();
        EXPECT_EQ(total.m_positions.back(), 100);
        EXPECT_EQ(total.m_nFull, 1);
    }
    ExpectStatuses("Up to date");
    EXPECT_EQ(FileRequests(), nBefore);
    EXPECT_TRUE(FinishShown());
    EXPECT_NE(ClosingText().find("0 fetched, 14 up to date, 2 removed, 0 failed"),
              std::string::npos)
        << ClosingText();
    EXPECT_FALSE(fs::exists(strOldBase));
    EXPECT_EQ(ReadBytes(strOld), "old map");
    EXPECT_FALSE(fs::exists(strDeleted));
    EXPECT_EQ(ModificationTime(Installed(Item("alps_south.map"))), tSouth);

    // --- forced: every file again; a revocation never replaces ----------------
    WriteFile(strOldBase, "older map");
    const int nForcedBefore = FileRequests();
    Run(true);
    ExpectStatuses("OK");
    int nOrdinary = 2;
    for (const auto& item : m_pProduct->m_items) nOrdinary += IsRemoval(item) ? 0 : 1;
    EXPECT_EQ(FileRequests() - nForcedBefore, nOrdinary);
    EXPECT_EQ(ReadBytes(strOldBase), "older map");
    EXPECT_EQ(ReadBytes(strOld), "old map");
    EXPECT_TRUE(PartFiles(DestPath()).empty());
    EXPECT_TRUE(FinishShown());
}

TEST_F(ItemInstallationTest, FailedDownloadsKeepTheOlderCopy) {
    PlaceElevationFiles();
    Run();
    ExpectStatuses("OK", "Up to date");

    // A corrupted local copy, a served file that does not match its digest, a
    // transfer that keeps failing, a connection that drops halfway, and a
    // chart whose content changed but whose time did not (the record of the
    // bytes written finds it).
    const CSampleItem& corrupt = Item("alps_north.map");
    const CSampleItem& mismatch = Item("alps_south.map");
    const CSampleItem& failing = Item("alps_relief.map");
    const CSampleItem& dropped = Item("LOWW_vac.aip");
    const CSampleItem& chart = Item("LOWI_ad.aip");
    WriteFile(Installed(corrupt), "damaged");
    WriteFile(Installed(mismatch), "older south");
    WriteFile(Installed(failing), "older relief");
    WriteFile(Installed(dropped), "older vac");
    const std::time_t tChart = ModificationTime(Installed(chart));
    const std::string strChart = ReadBytes(Installed(chart));
    WriteFile(Installed(chart), "changed chart");
    SetModificationTime(Installed(chart), tChart);

    CServiceFault errorPage;
    errorPage.m_eKind = CServiceFault::ErrorPage;
    Service().SetFault("/files/ABC12345/" + mismatch.m_strId, errorPage);
    CServiceFault refuse;
    refuse.m_eKind = CServiceFault::Refuse;
    Service().SetFault("/files/ABC12345/" + failing.m_strId, refuse);
    CServiceFault drop;
    drop.m_eKind = CServiceFault::CloseAfter;
    drop.m_nBytes = dropped.m_nSize / 2;
    drop.m_nTimes = 1;
    Service().SetFault("/files/ABC12345/" + dropped.m_strId, drop);
    Service().ClearRequestLog();

    {
        // Several transfers at once, a retry and failures: the total still
        // only goes up, and is full at the end.
        CTotalWatch total(m_toolkit, *m_pProduct);
        Run();
        EXPECT_EQ(total.m_positions.back(), 100);
        EXPECT_EQ(total.m_nFull, 1);
    }
    const auto statuses = m_toolkit.Statuses();
    EXPECT_EQ(statuses.at(corrupt.m_strLogicalName), "OK");
    EXPECT_TRUE(ReadBytes(Installed(corrupt)) == ReadBytes(Served(corrupt)));

    EXPECT_EQ(statuses.at(mismatch.m_strLogicalName), "MD5 Error");
    EXPECT_EQ(ReadBytes(Installed(mismatch)), "older south");
    EXPECT_NE(ModificationTime(Installed(mismatch)), ExpectedFileTime(mismatch.m_strTimestamp))
        << "an older copy is not stamped as the new one";
    EXPECT_FALSE(fs::exists(Installed(mismatch) + ".part"));
    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, "CKestrelUpdateDlg::OnStart: MD5 Error loading "), 1) << log;
    EXPECT_NE(log.find("CKestrelUpdateDlg::OnStart: MD5 Error loading " + Installed(mismatch) +
                       " Local "),
              std::string::npos);
    EXPECT_NE(log.find(", Remote " + mismatch.m_strMd5), std::string::npos);

    EXPECT_EQ(statuses.at(failing.m_strLogicalName), "Error");
    EXPECT_EQ(ReadBytes(Installed(failing)), "older relief");
    EXPECT_TRUE(fs::exists(Installed(failing) + ".part")) << "kept for a later run to resume";

    EXPECT_EQ(statuses.at(dropped.m_strLogicalName), "OK");
    EXPECT_EQ(ModificationTime(Installed(dropped)), ExpectedFileTime(dropped.m_strTimestamp));
    int nResumed = 0;
    for (const auto& request : Service().RequestLog()) {
        if (request.find(dropped.m_strId) == std::string::npos) continue;
        if (request.find("range=bytes=" + std::to_string(drop.m_nBytes) + "-") !=
            std::string::npos) {
            ++nResumed;
        }
    }
    EXPECT_EQ(nResumed, 1) << "the second attempt asks for the rest only";

    EXPECT_EQ(statuses.at(chart.m_strLogicalName), "OK");
    EXPECT_TRUE(ReadBytes(Installed(chart)) == strChart);
    EXPECT_EQ(ClosingBox(), "Download finished with errors");
    // The counts, the first failure's cause in words, and where the log is.
    EXPECT_EQ(ClosingText(),
              "Download finished with errors\nThe medium may now be removed.\n\n"
              "3 fetched, 9 up to date, 0 removed, 2 failed\n" +
                  mismatch.m_strLogicalName +
                  ": the answer (HTTP status 500) is not the listed file\n"
                  "The log is " +
                  CSTLogFile::GetInstance()->WrittenPath());
}

// Redirects are not followed, and the page of one is not the file: the item
// is an error of the transfer, not of its digest, and is not asked again.
TEST_F(ItemInstallationTest, RedirectAnswerIsAnErrorNotADigestError) {
    PlaceElevationFiles();
    const CSampleItem& moved = Item("alps_south.map");
    WriteFile(Installed(moved), "older south");
    CServiceFault redirect;
    redirect.m_eKind = CServiceFault::ErrorPage;
    redirect.m_nStatus = 302;
    Service().SetFault("/files/ABC12345/" + moved.m_strId, redirect);
    Run();
    EXPECT_EQ(m_toolkit.Statuses().at(moved.m_strLogicalName), "Error");
    EXPECT_EQ(ReadBytes(Installed(moved)), "older south");
    EXPECT_EQ(Service().RequestCount("/files/ABC12345/" + moved.m_strId), 1);
    EXPECT_EQ(ClosingBox(), "Download finished with errors");
}

// The date of the last update is that of a run that installed every item: a
// refused licence, a run with a failed item and a cancelled one leave it.
TEST_F(ItemInstallationTest, LastUpdateDateOnlyAfterACompleteRun) {
    PlaceElevationFiles();
    m_toolkit.m_nViewerAnswer = IDCANCEL;
    Run();
    EXPECT_EQ(LastUpdate(), "never") << "listed, but never updated whole";

    m_toolkit.m_nViewerAnswer = IDOK;
    CServiceFault refuse;
    refuse.m_eKind = CServiceFault::Refuse;
    Service().SetFault("/files/ABC12345/" + Item("alps_relief.map").m_strId, refuse);
    Run();
    EXPECT_EQ(ClosingBox(), "Download finished with errors");
    EXPECT_EQ(LastUpdate(), "never");
    EXPECT_FALSE(m_pDlg->Result().bCompleteRecorded);

    Service().ClearFaults();
    Run();
    EXPECT_EQ(ClosingBox(), "Download finished");
    EXPECT_TRUE(m_pDlg->Result().bCompleteRecorded);
    EXPECT_NE(LastUpdate(), "never");
    EXPECT_EQ(LastUpdate().size(), std::string("01.02.2025 10:20:30").size()) << LastUpdate();
    const std::string strComplete = LastUpdate();

    m_toolkit.CancelAfterStatus("OK");  // forced, and cancelled after its first item
    Run(true);
    EXPECT_EQ(ClosingBox(), "Download cancelled");
    EXPECT_EQ(LastUpdate(), strComplete);
}

TEST_F(ItemInstallationTest, CancelDuringTransferKeepsOlderCopyAndPartialFile) {
    // One transfer at a time: the test follows the last row's transfer.
    Settings().m_nParallelTransfers = 1;
    PlaceElevationFiles();
    WriteFile(Dem(), "older tile");
    // The tile's first answer stops halfway: the bar is seen past 5 % with
    // the transfer still on, however fast the machine.
    StallDemHalfway();
    m_toolkit.CancelAtFileProgress(5, "W020N90.DEM");
    Run();

    const auto& rows = m_toolkit.m_fileList.m_rows;
    ASSERT_EQ(rows.size(), m_pProduct->m_items.size() + 1) << "no row after the cancelled one";
    EXPECT_EQ(rows.back().at(0), "W020N90.DEM");
    EXPECT_EQ(rows.back().at(1), "Canceled");
    EXPECT_EQ(ReadBytes(Dem()), "older tile");
    const std::string strPart = Dem() + ".part";
    ASSERT_TRUE(fs::exists(strPart));
    EXPECT_GT(fs::file_size(strPart), 0u);
    EXPECT_LT(fs::file_size(strPart), static_cast<std::uintmax_t>(kDemSize));
    // The cancelled item still counts as dealt with; the run finishes.
    std::int64_t nDone = kDemSize;
    for (const auto& item : m_pProduct->m_items) nDone += item.m_nSize;
    EXPECT_EQ(m_pDlg->Run().DoneBytes(), nDone);
    // Said as it is, with the bars where the run stopped.
    EXPECT_EQ(ClosingBox(), "Download cancelled");
    EXPECT_LT(m_toolkit.m_totalBar.m_nPos, 100);
    EXPECT_LT(m_toolkit.m_fileBar.m_nPos, 100);
}

TEST_F(ItemInstallationTest, CancelBetweenItemsStopsAfterTheCurrentItem) {
    // One transfer at a time: no later row is reached before the first is done.
    Settings().m_nParallelTransfers = 1;
    m_toolkit.CancelAfterStatus("OK");
    Run();

    const CSampleItem& first = m_pProduct->m_items.front();
    ASSERT_EQ(RowNames(), std::vector<std::string>{first.m_strLogicalName});
    EXPECT_EQ(m_toolkit.m_fileList.m_rows[0].at(1), "OK");
    EXPECT_TRUE(ReadBytes(Installed(first)) == ReadBytes(Served(first)));
    EXPECT_EQ(ModificationTime(Installed(first)), ExpectedFileTime(first.m_strTimestamp));
    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
    EXPECT_EQ(ClosingBox(), "Download cancelled");
    EXPECT_NE(m_toolkit.m_totalBar.m_nPos, 100);
}

TEST_F(ItemInstallationTest, ChartsAreNotReducedBesideTheDeviceTool) {
    // Once as typed, once with a trailing separator on the destination.
    const std::string strOther = TempDir() + "/other/Brenntal Kestrel";
    fs::create_directories(strOther + "/maps");
    for (const std::string& strDest : {DestPath(), strOther + "/"}) {
        SCOPED_TRACE(strDest);
        const std::string strBase = strDest.back() == '/' ? strOther : DestPath();
        WriteFile(fs::path(strBase).parent_path() / "OrnexUpdate.exe", "tool");
        PlaceElevationFiles(strBase);
        Run(false, {}, strDest);
        ExpectStatuses("OK", "Up to date");
        for (const auto& item : m_pProduct->m_items) {
            if (!item.m_bOversized) continue;
            EXPECT_TRUE(ReadBytes(Installed(item, strBase)) == ReadBytes(Served(item)))
                << item.m_strId << " left as served";
        }
    }
}

// A product of our own for records the sample does not have.
class CustomProductTest : public ItemInstallationTest {
protected:
    std::string m_strAgreement = "@HTTP_BASE@/licence/agreement_$lang$.txt";

    struct CEntry {
        std::string strId;
        std::string strClass;
        std::string strContent;
        std::string strHash;       // as the document writes it
        std::string strTimestamp;  // empty: no ActualFileTimestamp element
        std::string strSize = {};  // as the document writes it; empty: the content's
    };

    void Serve(const std::vector<CEntry>& entries) {
        const fs::path dir = fs::path(TempDir()) / "custom";
        std::string xml =
            "<?xml version=\"1.0\"?>\n<updateinfos rootURL=\"@HTTP_BASE@/files/$item$\">\n";
        for (const auto& e : entries) {
            WriteFile(dir / "www/files" / e.strId, e.strContent);
            xml += "<updateinfo id=\"" + e.strId + "\" class=\"" + e.strClass + "\"><ActualHash>" +
                   e.strHash + "</ActualHash><UpdateSize>" +
                   (e.strSize.empty() ? std::to_string(e.strContent.size()) : e.strSize) +
                   "</UpdateSize><LogicalName>" + e.strId + "</LogicalName>";
            if (!e.strTimestamp.empty()) {
                xml += "<ActualFileTimestamp>" + e.strTimestamp + "</ActualFileTimestamp>";
            }
            xml += "</updateinfo>\n";
        }
        WriteFile(dir / "www/updatemanager/info/custom.xml.in", xml + "</updateinfos>\n");
        WriteFile(dir / "www/updatemanager/checkproduct/TST00010.in",
                  "<productinfo status=\"200\" code=\"0\" reason=\"ok\" "
                  "agreement=\"" +
                      m_strAgreement +
                      "\" edition=\"1\" "
                      "name1=\"Test\" name2=\"Product\"><productURL>info/"
                      "custom.xml?map=TST00010&#38;class=dat</productURL></productinfo>\n");
        WriteFile(dir / "www/licence/agreement_EN.txt", "Terms\n");
        m_pCustom = std::make_unique<CUpdateService>(dir.string());
        ASSERT_TRUE(m_pCustom->Start());
        Settings().m_nHttpsPort = m_pCustom->HttpsPort();
        Settings().m_nHttpPort = m_pCustom->HttpPort();
        Settings().m_strCaFile = m_pCustom->CaFile();
    }
};

TEST_F(CustomProductTest, OddRecordsAndDigests) {
    const std::string strChart = ReadBytes(Served(Item("LOWW_vac.aip")));
    const std::string strPlain = "plain waypoints\n";
    const std::string strPlainMd5 = "4bf5459f2fadab352e4b5930b2bbe069";  // checked below
    std::string strUpper = strPlainMd5;
    for (char& c : strUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string strWay = DestPath() + "/waypoints/";
    // Files the case variants must not touch, an older copy for the record
    // without a digest, and a folder where a file belongs.
    WriteFile(strWay + "notes", "notes");
    WriteFile(strWay + "plan", "plan");
    WriteFile(strWay + "nohash.pts", "older nohash");
    fs::create_directories(strWay + "folder.pts");
    PlaceElevationFiles();
    WriteFile(TempDir() + "/plain", strPlain);
    ASSERT_EQ(FileMd5Hex(TempDir() + "/plain"), strPlainMd5);

    Serve({{"first.pts", "data", strPlain, strPlainMd5, ""},
           {"notes.Revoked", "data", strPlain, strPlainMd5, "15.06.2024 12:00:00"},
           {"plan.DELETE", "data", strPlain, strPlainMd5, "15.06.2024 12:00:00"},
           {"big_chart.PDF", "aip", strChart, FileMd5Hex(Served(Item("LOWW_vac.aip"))),
            "15.06.2024 12:00:00"},
           {"shouting.pts", "data", strPlain, "  " + strUpper + "\n ", "15.06.2024 12:00:00"},
           {"nohash.pts", "data", strPlain, "", "15.06.2024 12:00:00"},
           {"folder.pts", "data", strPlain, strPlainMd5, "15.06.2024 12:00:00"},
           {"badtime.pts", "data", strPlain, strPlainMd5, "15.13.2024 12:00:00"}});
    const std::time_t tStart = std::time(nullptr);
    Run(false, "TST00010");
    const std::time_t tEnd = std::time(nullptr);

    const std::map<std::string, std::string> expected = {
        {"first.pts", "OK"},          {"notes.Revoked", "OK"}, {"plan.DELETE", "OK"},
        {"big_chart.PDF", "OK"},      {"shouting.pts", "OK"},  {"nohash.pts", "MD5 Error"},
        {"folder.pts", "Error"},      {"badtime.pts", "OK"},   {"W020N90.DEM", "Up to date"},
        {"W020N90.HDR", "Up to date"}};
    EXPECT_EQ(m_toolkit.Statuses(), expected);
    EXPECT_EQ(ClosingBox(), "Download finished with errors");

    // Suffixes in another letter case are ordinary names.
    EXPECT_EQ(ReadBytes(strWay + "notes.Revoked"), strPlain);
    EXPECT_EQ(ReadBytes(strWay + "plan.DELETE"), strPlain);
    EXPECT_EQ(ReadBytes(strWay + "notes"), "notes");
    EXPECT_EQ(ReadBytes(strWay + "plan"), "plan");
    // A pdf is never reduced, whatever it holds.
    EXPECT_TRUE(ReadBytes(DestPath() + "/maps/aip/big_chart.PDF") == strChart);
    // No digest: logged, fetched, refused; the older copy stays.
    EXPECT_EQ(ReadBytes(strWay + "nohash.pts"), "older nohash");
    const std::string log = LogText();
    EXPECT_NE(
        log.find("CKestrelUpdateDlg::OnStart: Remote MD5 Error loading " + strWay + "nohash.pts"),
        std::string::npos)
        << log;
    EXPECT_NE(
        log.find("CKestrelUpdateDlg::OnStart: Local MD5 Error loading " + strWay + "folder.pts"),
        std::string::npos);
    EXPECT_TRUE(fs::is_directory(strWay + "folder.pts"));
    // Times no timestamp gave, or that make no date: the current time, stamped
    // the way every file time is.
    EXPECT_NE(log.find("Bad timestamp '15.13.2024 12:00:00'"), std::string::npos);
    for (const char* pszName : {"first.pts", "badtime.pts"}) {
        std::tm local{};
        localtime_r(&tStart, &local);
        const std::time_t tStamp = ModificationTime(strWay + pszName);
        EXPECT_GE(tStamp, tStart + local.tm_gmtoff - 1) << pszName;
        EXPECT_LE(tStamp, tEnd + local.tm_gmtoff + 1) << pszName;
    }
}

// Every entry under strDir with its size and time: what "nothing changed" means.
std::map<std::string, std::pair<std::uintmax_t, std::time_t>> Listing(const std::string& strDir) {
    std::map<std::string, std::pair<std::uintmax_t, std::time_t>> listing;
    for (const auto& entry : fs::recursive_directory_iterator(strDir)) {
        const std::string path = entry.path().string();
        listing[path] = {entry.is_regular_file() ? entry.file_size() : 0, ModificationTime(path)};
    }
    return listing;
}

TEST_F(ItemInstallationTest, ResultAndPlanTellWhatTheRunsDid) {
    PlaceElevationFiles();
    Run();
    const CRunResult& first = m_pDlg->Result();
    EXPECT_EQ(first.eEnd, ERunEnd::Finished);
    EXPECT_FALSE(first.HasFailures());
    ASSERT_EQ(first.items.size(), m_pProduct->m_items.size() + 2);
    int nRemovals = 0;
    for (const auto& item : m_pProduct->m_items) nRemovals += IsRemoval(item) ? 1 : 0;
    EXPECT_EQ(first.Count(EItemStatus::Ok),
              static_cast<int>(m_pProduct->m_items.size()) - nRemovals);
    EXPECT_EQ(first.Count(EItemStatus::Revoked) + first.Count(EItemStatus::Deleted), nRemovals);
    EXPECT_EQ(first.Count(EItemStatus::UpToDate), 2) << "the elevation files";

    Run();
    const CUpdatePlan& plan = m_pDlg->Run().Plan();
    EXPECT_EQ(plan.nToFetch, 0);
    EXPECT_EQ(plan.nUpToDate, static_cast<int>(m_pProduct->m_items.size()) - nRemovals + 2);
    EXPECT_EQ(plan.nSpaceNeeded, 0);
    EXPECT_EQ(m_pDlg->Result().Count(EItemStatus::UpToDate), plan.nUpToDate);
}

// The list's statuses are the same words in every language.
TEST_F(ItemInstallationTest, StatusesAreNotTranslated) {
    setenv("LANGUAGE", "de", 1);
    m_pDlg = std::make_unique<CKestrelUpdateDlg>(m_toolkit, Settings());
    m_pDlg->OnInitDialog();
    PlaceElevationFiles();
    Run();
    ExpectStatuses("OK", "Up to date");
    Run();
    ExpectStatuses("Up to date");
}

// Once installed, a copy whose size, time and id still match what the run
// recorded is current without being read; charts and the elevation files
// too.
TEST_F(ItemInstallationTest, UnchangedCopiesAreCurrentWithoutBeingRead) {
    PlaceElevationFiles();
    Run();
    ExpectStatuses("OK", "Up to date");
    const unsigned long nReadsBefore = CDeviceRoot::FilesOpenedForReading();
    Run();
    ExpectStatuses("Up to date");
    EXPECT_EQ(CDeviceRoot::FilesOpenedForReading(), nReadsBefore) << "no copy was read";
    const CUpdatePlan& plan = m_pDlg->Run().Plan();
    for (std::size_t i = 0; i < plan.decisions.size(); ++i) {
        if (plan.decisions[i].eAction != EItemAction::UpToDate) continue;
        EXPECT_TRUE(plan.decisions[i].bCurrentByRecord) << m_pDlg->Run().Items()[i].strName;
    }
}

// The licence the medium holds already is left as it is, so that a run that
// finds everything current writes nothing at all; another text is replaced,
// and the run then flushes the medium as after any write.
TEST_F(ItemInstallationTest, LicenceIsWrittenOnlyWhenItsTextChanged) {
    PlaceElevationFiles();
    Run();
    const std::string strLicence = DestPath() + "/license.txt";
    const std::string strText = ReadBytes(strLicence);
    ASSERT_FALSE(strText.empty());
    const auto changed = [&strLicence] {
        struct stat info {};
        EXPECT_EQ(::stat(strLicence.c_str(), &info), 0);
        return std::to_string(info.st_ino) + "@" + std::to_string(info.st_ctim.tv_sec) + "." +
               std::to_string(info.st_ctim.tv_nsec);
    };
    const std::string strBefore = changed();
    Run();
    ExpectStatuses("Up to date");
    EXPECT_EQ(changed(), strBefore);
    EXPECT_FALSE(m_pDlg->Result().bMediumFlushed) << "nothing was written";
    ASSERT_EQ(m_toolkit.m_viewers.size(), 2u);
    EXPECT_EQ(m_toolkit.m_viewers[1].strText, m_toolkit.m_viewers[0].strText);

    WriteFile(strLicence, "an earlier product's licence");
    Run();
    EXPECT_EQ(ReadBytes(strLicence), strText);
    EXPECT_TRUE(m_pDlg->Result().bMediumFlushed);
    EXPECT_EQ(m_toolkit.m_viewers.back().strText, m_toolkit.m_viewers[0].strText);
}

// A copy whose size, time, change time or id changed, or whose record was
// taken within the file system's time step of its last change, is read again;
// so is every copy when the run is asked to (update --rehash).
TEST_F(ItemInstallationTest, ChangedOrRacyCopiesAndRehashesAreRead) {
    PlaceElevationFiles();
    Run();
    const CSampleItem& item = Item("alps_south.map");
    const std::string strPath = Installed(item);
    const std::string strServed = ReadBytes(Served(item));
    const std::time_t tStamp = ModificationTime(strPath);
    int nOrdinary = 2;
    for (const auto& listed : m_pProduct->m_items) nOrdinary += IsRemoval(listed) ? 0 : 1;
    struct CCase {
        const char* pszName;
        std::function<void()> change;
        bool bRehash;
        const char* pszStatus;
        int nReads;  // copies read by the run
    };
    const CCase cases[] = {
        {"size changed",
         [&] {
             std::ofstream(strPath, std::ios::binary | std::ios::app) << "x";
             SetModificationTime(strPath, tStamp);
         },
         false, "OK", 1},
        {"rewritten in place with its old size and time put back (cp -p of a backup)",
         [&] {
             std::fstream file(strPath, std::ios::binary | std::ios::in | std::ios::out);
             file << std::string(strServed.size(), 'x');
             file.close();
             SetModificationTime(strPath, tStamp);
         },
         false, "OK", 1},
        {"time changed", [&] { SetModificationTime(strPath, tStamp + 1); }, false, "Up to date", 1},
        {"id changed (the same bytes in a new file)",
         [&] {
             // Made beside it before it goes, so that it cannot reuse its inode.
             WriteFile(strPath + ".new", strServed);
             SetModificationTime(strPath + ".new", tStamp + 1);
             fs::rename(strPath + ".new", strPath);
         },
         false, "Up to date", 1},
        {"racy record",
         [&] {
             ExecOnDatabase("UPDATE installed SET RecordedNs = ModifiedNs WHERE Path = '" +
                            item.m_strInstallPath + "'");
         },
         false, "Up to date", 1},
        {"rehash", [] {}, true, "Up to date", nOrdinary},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        c.change();
        const unsigned long nReadsBefore = CDeviceRoot::FilesOpenedForReading();
        std::string strStatus;
        if (c.bRehash) {
            const CRunResult result = RunReadingEveryCopy(CRunRequest::EMode::Install);
            for (const CItemOutcome& outcome : result.items) {
                if (outcome.strName == item.m_strLogicalName)
                    strStatus = ItemStatusText(outcome.eStatus);
            }
        } else {
            Run();
            strStatus = m_toolkit.Statuses().at(item.m_strLogicalName);
        }
        EXPECT_EQ(strStatus, c.pszStatus);
        EXPECT_EQ(CDeviceRoot::FilesOpenedForReading() - nReadsBefore,
                  static_cast<unsigned long>(c.nReads));
        EXPECT_TRUE(ReadBytes(strPath) == strServed);
        // What was read and found current is recorded again: the next run
        // reads nothing.
        const unsigned long nReadsAfter = CDeviceRoot::FilesOpenedForReading();
        Run();
        ExpectStatuses("Up to date");
        EXPECT_EQ(CDeviceRoot::FilesOpenedForReading(), nReadsAfter);
    }
}

// A chart is reduced on the medium, so the service's digest cannot judge it;
// the digest of the bytes written can. A chart overwritten with two bytes is
// found by check and verify whether its time moved or not, and fetched again.
TEST_F(ItemInstallationTest, DamagedReducedChartIsFoundAndFetchedAgain) {
    PlaceElevationFiles();
    Run();
    const CSampleItem* pChart = OversizedChart();
    ASSERT_NE(pChart, nullptr);
    const std::string strPath = Installed(*pChart);
    const std::string strReduced = ReadBytes(strPath);
    ASSERT_LT(strReduced.size(), static_cast<std::size_t>(pChart->m_nSize)) << "reduced";
    const std::time_t tStamp = ModificationTime(strPath);
    std::size_t nRow = 0;
    while (m_pProduct->m_items[nRow].m_strId != pChart->m_strId) ++nRow;
    for (const bool bKeepTime : {false, true}) {
        SCOPED_TRACE(bKeepTime ? "time kept" : "time moved");
        WriteFile(strPath, "xx");
        if (bKeepTime) SetModificationTime(strPath, tStamp);

        m_toolkit.Type(Catalogue().m_strSerial, DestPath());
        m_pDlg->OnCheck();
        const CItemDecision& checked = m_pDlg->Run().Plan().decisions.at(nRow);
        EXPECT_EQ(checked.eAction, EItemAction::Fetch);
        EXPECT_EQ(checked.eReason, EFetchReason::DigestDiffers);
        CUpdatePlan verified;
        EXPECT_EQ(RunReadingEveryCopy(CRunRequest::EMode::Check, &verified).eEnd, ERunEnd::Checked);
        EXPECT_EQ(verified.decisions.at(nRow).eReason, EFetchReason::DigestDiffers);
        EXPECT_EQ(ReadBytes(strPath), "xx") << "a check writes nothing";

        Run();
        EXPECT_EQ(m_toolkit.Statuses().at(pChart->m_strLogicalName), "OK");
        EXPECT_TRUE(ReadBytes(strPath) == strReduced);
        EXPECT_EQ(RunReadingEveryCopy(CRunRequest::EMode::Check, &verified).eEnd, ERunEnd::Checked);
        EXPECT_EQ(verified.nToFetch, 0);
    }
}

TEST_F(ItemInstallationTest, CheckDecidesEveryRecordAndWritesNothing) {
    PlaceElevationFiles();
    WriteFile(Dem(), "older tile");
    const auto before = Listing(DestPath());
    const int nFilesBefore = FileRequests();
    m_toolkit.Type(Catalogue().m_strSerial, DestPath());
    m_pDlg->OnCheck();

    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::Checked);
    const CUpdatePlan& plan = m_pDlg->Run().Plan();
    ASSERT_EQ(plan.decisions.size(), m_pProduct->m_items.size() + 2);
    EXPECT_EQ(plan.decisions.back().eAction, EItemAction::UpToDate) << "the header";
    EXPECT_EQ(plan.decisions[m_pProduct->m_items.size()].eReason, EFetchReason::DigestDiffers);
    EXPECT_EQ(plan.decisions.front().eReason, EFetchReason::Missing);
    EXPECT_GT(plan.nFetchBytes, kDemSize);
    EXPECT_GT(plan.nSpaceNeeded, 0);
    EXPECT_EQ(Listing(DestPath()), before);
    EXPECT_EQ(FileRequests(), nFilesBefore);
    EXPECT_TRUE(m_toolkit.m_viewers.empty()) << "no licence for a check";
    EXPECT_TRUE(m_toolkit.m_mapList.m_rows.empty()) << "nothing recorded";
}

TEST_F(ItemInstallationTest, PartsLeftByEarlierRunsAreResumedOrCleanedUp) {
    // One transfer at a time: the test follows the last row's transfer.
    Settings().m_nParallelTransfers = 1;
    PlaceElevationFiles();
    WriteFile(Dem(), "older tile");
    // The tile's first answer stops halfway: the bar is seen past 30 % with
    // the transfer still on, however fast the machine.
    StallDemHalfway();
    m_toolkit.CancelAtFileProgress(30, "W020N90.DEM");
    Run();
    const std::string strPart = Dem() + ".part";
    ASSERT_TRUE(fs::exists(strPart));
    const std::uintmax_t nCut = fs::file_size(strPart);
    ASSERT_GT(nCut, 0u);

    // Leftovers of the product's own records that none will resume: a stale
    // part beside a current copy, a reduction's temporary. A part that no
    // record explains may be another product's, and stays.
    const std::string strUnlisted = DestPath() + "/maps/withdrawn.map.part";
    const std::string strStale = Hdr() + ".part";
    const std::string strTemp = Installed(Item("LOWW_vac.aip")) + ".reduce-Ab12Cd";
    for (const auto& path : {strUnlisted, strStale, strTemp}) WriteFile(path, "leftover");

    m_toolkit = CScriptedToolkit();
    Service().ClearRequestLog();
    Run();
    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::Finished);
    EXPECT_EQ(FileMd5Hex(Dem()), Catalogue().m_strDemMd5);
    const std::string log = LogText();
    EXPECT_NE(log.find("resuming " + strPart + " from byte " + std::to_string(nCut)),
              std::string::npos)
        << log;
    bool bRangeAsked = false;
    for (const auto& request : Service().RequestLog()) {
        if (request.find("W020N90.DEM") == std::string::npos) continue;
        EXPECT_NE(request.find("range=bytes=" + std::to_string(nCut) + "-"), std::string::npos)
            << request;
        bRangeAsked = true;
    }
    EXPECT_TRUE(bRangeAsked) << "only the rest is fetched";
    EXPECT_EQ(PartFiles(DestPath()), std::vector<std::string>{strUnlisted});
    EXPECT_FALSE(fs::exists(strTemp));
}

TEST_F(ItemInstallationTest, PartOfAnotherVersionIsFetchedAgainFromZero) {
    PlaceElevationFiles();
    WriteFile(Dem() + ".part", std::string(1000, 'x'));
    fs::remove(Dem());
    Run();
    EXPECT_EQ(m_toolkit.Statuses().at("W020N90.DEM"), "OK");
    EXPECT_EQ(FileMd5Hex(Dem()), Catalogue().m_strDemMd5);
    EXPECT_NE(LogText().find("does not match, fetching it from byte 0"), std::string::npos);
}

TEST_F(ItemInstallationTest, SecondRunOnTheSameFolderIsToldItIsBusy) {
    CFolderLock other;  // as another program's run holds it
    ASSERT_EQ(other.TryLock(DestPath()), CFolderLock::EResult::Locked);
    Run();
    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::FolderBusy);
    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
    EXPECT_EQ(m_toolkit.m_boxes[0].strText.rfind("Another update of this device folder", 0), 0u);
    EXPECT_EQ(Service().RequestCount("/"), 0);

    other.Release();
    Run();
    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::Finished);
}

// A chart this program installed is known by the time stamp it was listed
// with, so a flight to another time zone fetches nothing; a copy with no
// record is judged by its file time in the zone in force, as always; a later
// edition is fetched in every zone.
TEST_F(CustomProductTest, RecordedChartsAreCurrentInEveryTimeZone) {
    const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
    const char* kKolkata = "IST-5:30";
    const std::string strContent = "chart of the approach";
    const auto serve = [&](const std::string& strTimestamp) {
        Serve({{"approach.pdf", "aip", strContent, Md5Of(strContent), strTimestamp}});
    };
    serve("15.06.2024 12:00:00");
    PlaceElevationFiles();
    Run(false, "TST00010");
    ASSERT_EQ(m_toolkit.Statuses().at("approach.pdf"), "OK");

    struct CCase {
        const char* pszName;
        const char* pszZone;
        bool bForgetRecord;
        const char* pszTimestamp;  // served from this case on
        const char* pszStatus;
    };
    const CCase cases[] = {
        {"west, with a record", kNewYork, false, "15.06.2024 12:00:00", "Up to date"},
        {"east, with a record", kKolkata, false, "15.06.2024 12:00:00", "Up to date"},
        {"a later edition, west", kNewYork, false, "16.06.2024 12:00:00", "OK"},
        {"a later edition, east", kKolkata, false, "17.06.2024 12:00:00", "OK"},
        {"east, without a record", kKolkata, true, "17.06.2024 12:00:00", "Up to date"},
        {"west, without a record", kNewYork, true, "17.06.2024 12:00:00", "OK"},
        {"back home, with the record that fetch left", kBerlinTimeZone, false,
         "17.06.2024 12:00:00", "Up to date"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        serve(c.pszTimestamp);
        if (c.bForgetRecord) ExecOnDatabase("DELETE FROM installed");
        const CScopedTimeZone zone(c.pszZone);
        Run(false, "TST00010");
        EXPECT_EQ(m_toolkit.Statuses().at("approach.pdf"), c.pszStatus);
    }
}

TEST_F(CustomProductTest, ShortOfSpaceAsksBeforeWritingAnything) {
    PlaceElevationFiles();
    WriteFile(DestPath() + "/license.txt", "an earlier product's licence");
    Serve({{"small.pts", "data", "small\n", "", "15.06.2024 12:00:00"},
           {"huge.pts", "data", "huge\n", "", "15.06.2024 12:00:00", "9223372036854775807"}});
    const auto before = Listing(DestPath());
    m_toolkit.m_nBoxAnswer = IDCANCEL;
    Run(false, "TST00010");

    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::NoSpace);
    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
    EXPECT_EQ(m_toolkit.m_boxes[0].buttons, EMessageButtons::OkCancel);
    EXPECT_NE(m_toolkit.m_boxes[0].strText.find("Not enough free space"), std::string::npos);
    EXPECT_TRUE(m_toolkit.m_viewers.empty());
    EXPECT_EQ(Listing(DestPath()), before);
}

TEST_F(CustomProductTest, StaleLicenceIsNeverShownAndUnreducibleChartStaysOut) {
    PlaceElevationFiles();
    WriteFile(DestPath() + "/license.txt", "an earlier product's licence");
    // An oversized chart whose stream breaks off half-way: it verifies, but
    // cannot be reduced, so the older copy stays.
    std::string strBroken = ReadBytes(Served(Item("LOWW_vac.aip")));
    strBroken.resize(strBroken.size() / 2);
    WriteFile(TempDir() + "/broken", strBroken);
    const std::string strChart = DestPath() + "/maps/aip/broken.aip";
    WriteFile(strChart, "older chart");
    SetModificationTime(strChart, 0);
    // No agreement URL at all: nothing is fetched, and the earlier product's
    // licence must not be shown in its place.
    m_strAgreement = " ";
    Serve({{"broken.aip", "aip", strBroken, FileMd5Hex(TempDir() + "/broken"),
            "15.06.2024 12:00:00"}});
    Run(false, "TST00010");

    ASSERT_EQ(m_toolkit.m_viewers.size(), 1u);
    EXPECT_EQ(m_toolkit.m_viewers[0].strText, "");
    EXPECT_EQ(m_toolkit.Statuses().at("broken.aip"), "Error");
    EXPECT_EQ(ReadBytes(strChart), "older chart");
    EXPECT_TRUE(PartFiles(DestPath()).empty());
    EXPECT_TRUE(m_pDlg->Result().HasFailures());

    // Nor is a link where the licence goes ever read.
    fs::remove(DestPath() + "/license.txt");
    fs::create_symlink("/dev/zero", DestPath() + "/license.txt");
    m_toolkit.m_viewers.clear();
    Run(false, "TST00010");
    ASSERT_EQ(m_toolkit.m_viewers.size(), 1u);
    EXPECT_EQ(m_toolkit.m_viewers[0].strText, "");
    EXPECT_TRUE(fs::is_symlink(DestPath() + "/license.txt"));
}

// Nothing named ".part" that the product's own records do not explain is ever
// removed: a user's file, another product's download, a listed file of that
// name, nor a listed file whose name is another listed file's partial file.
TEST_F(CustomProductTest, PartialFilesNotOursAreNeverRemoved) {
    PlaceElevationFiles();
    const std::string strUser = WriteFileAt(DestPath() + "/userstuff/flight-2024.part", "mine");
    const std::string strOther = WriteFileAt(DestPath() + "/maps/other_product.map.part", "other");
    // The product's own part of a file it now deletes is of no further use.
    const std::string strOwn = WriteFileAt(DestPath() + "/waypoints/old.pts.part", "cut short");
    Serve({{"route.part", "data", "route\n", Md5Of("route\n"), "15.06.2024 12:00:00"},
           {"a.map", "map", "map a\n", Md5Of("map a\n"), "15.06.2024 12:00:00"},
           {"a.map.part", "map", "listed part\n", Md5Of("listed part\n"), "15.06.2024 12:00:00"},
           {"old.pts.delete", "data", "", "", "15.06.2024 12:00:00"}});
    for (const char* pszStatus : {"OK", "Up to date"}) {
        SCOPED_TRACE(pszStatus);
        Run(false, "TST00010");
        const auto statuses = m_toolkit.Statuses();
        for (const char* pszName : {"route.part", "a.map", "a.map.part"}) {
            EXPECT_EQ(statuses.at(pszName), pszStatus) << pszName;
        }
        EXPECT_FALSE(m_pDlg->Result().HasFailures());
        EXPECT_EQ(ReadBytes(DestPath() + "/waypoints/route.part"), "route\n");
        EXPECT_EQ(ReadBytes(DestPath() + "/maps/a.map"), "map a\n");
        EXPECT_EQ(ReadBytes(DestPath() + "/maps/a.map.part"), "listed part\n");
        EXPECT_EQ(ReadBytes(strUser), "mine");
        EXPECT_EQ(ReadBytes(strOther), "other");
        EXPECT_FALSE(fs::exists(strOwn));
    }
}

// Records that would act outside the device folder, through a link below it,
// or on a folder: refused, each an "Error" row with a log line, and the run
// reports a failure; what they named is untouched.
TEST_F(CustomProductTest, RecordsLeadingOutOrAtFoldersAreRefused) {
    PlaceElevationFiles();
    const std::string strOutside = TempDir() + "/outside";
    const std::string strVictim = WriteFileAt(strOutside + "/old.map", "not ours");
    const std::string strLinked = WriteFileAt(strOutside + "/linked.pts", "not ours either");
    fs::create_directory_symlink(strOutside, DestPath() + "/maps/Alps");
    fs::create_directories(DestPath() + "/waypoints");
    fs::create_symlink(strLinked, DestPath() + "/waypoints/link.pts");
    fs::create_directories(DestPath() + "/maps/aip");
    WriteFileAt(DestPath() + "/maps/aip/LOWW.aip", "chart");
    Serve({{"Alps/alps_north.map", "map", "north\n", Md5Of("north\n"), "15.06.2024 12:00:00"},
           {"Alps/old.map.delete", "map", "", "", "15.06.2024 12:00:00"},
           {"link.pts.delete", "data", "", "", "15.06.2024 12:00:00"},
           {"maps.revoked", "other", "", "", "15.06.2024 12:00:00"},
           {"aip.revoked", "map", "", "", "15.06.2024 12:00:00"},
           {"good.pts", "data", "good\n", Md5Of("good\n"), "15.06.2024 12:00:00"}});
    Run(false, "TST00010");

    const auto statuses = m_toolkit.Statuses();
    for (const char* pszName : {"Alps/alps_north.map", "Alps/old.map.delete", "link.pts.delete",
                                "maps.revoked", "aip.revoked"}) {
        EXPECT_EQ(statuses.at(pszName), "Error") << pszName;
        EXPECT_NE(LogText().find("Refused "), std::string::npos);
    }
    EXPECT_EQ(statuses.at("good.pts"), "OK");
    EXPECT_EQ(m_pDlg->Result().FailedItemCount(), 5);
    EXPECT_TRUE(m_pDlg->Result().HasFailures());
    EXPECT_EQ(ReadBytes(strVictim), "not ours");
    EXPECT_EQ(ReadBytes(strLinked), "not ours either");
    EXPECT_EQ(std::distance(fs::directory_iterator(strOutside), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_symlink(DestPath() + "/waypoints/link.pts"));
    EXPECT_TRUE(fs::is_directory(DestPath() + "/maps/aip"));
    EXPECT_EQ(ReadBytes(DestPath() + "/maps/aip/LOWW.aip"), "chart");
    EXPECT_FALSE(fs::exists(DestPath() + "/maps.revoked"));

    // The device folder is still one: the next run gets past its check.
    Run(false, "TST00010");
    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::Finished);
}

// A pipe, or a link to a device, where a file goes: never read (which would
// hang), reported by a check as not a regular file, replaced by an update.
TEST_F(CustomProductTest, PipesAndDeviceLinksAtTargetsAreReplacedNotRead) {
    PlaceElevationFiles();
    fs::create_directories(DestPath() + "/waypoints");
    fs::create_directories(DestPath() + "/maps/aip");
    ASSERT_EQ(::mkfifo((DestPath() + "/waypoints/fifo.pts").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((DestPath() + "/maps/aip/pipe.pdf").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", DestPath() + "/waypoints/zero.pts");
    Serve({{"fifo.pts", "data", "fifo\n", Md5Of("fifo\n"), "15.06.2024 12:00:00"},
           {"zero.pts", "data", "zero\n", Md5Of("zero\n"), "15.06.2024 12:00:00"},
           {"pipe.pdf", "aip", "pdf\n", Md5Of("pdf\n"), "15.06.2024 12:00:00"}});
    m_toolkit.Type("TST00010", DestPath());
    m_pDlg->OnCheck();
    const CUpdatePlan& plan = m_pDlg->Run().Plan();
    ASSERT_EQ(plan.decisions.size(), 5u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(plan.decisions[i].eAction, EItemAction::Fetch) << i;
        EXPECT_EQ(plan.decisions[i].eReason, EFetchReason::NotAFile) << i;
    }

    Run(false, "TST00010");
    for (const char* pszName : {"fifo.pts", "zero.pts", "pipe.pdf"}) {
        EXPECT_EQ(m_toolkit.Statuses().at(pszName), "OK") << pszName;
    }
    EXPECT_EQ(ReadBytes(DestPath() + "/waypoints/fifo.pts"), "fifo\n");
    EXPECT_EQ(ReadBytes(DestPath() + "/waypoints/zero.pts"), "zero\n");
    EXPECT_EQ(ReadBytes(DestPath() + "/maps/aip/pipe.pdf"), "pdf\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(DestPath() + "/waypoints/zero.pts")));
}

// Names differing only in letter case are one file on FAT, exFAT and NTFS:
// the later record is refused there, naming the earlier one.
TEST_F(CustomProductTest, NamesThatFoldTogetherConflictOnACaseInsensitiveMedium) {
    PlaceElevationFiles();
    Serve({{"Case.dat", "data", "one\n", Md5Of("one\n"), "15.06.2024 12:00:00"},
           {"CASE.DAT", "data", "two\n", Md5Of("two\n"), "15.06.2024 12:00:00"}});
    for (const bool bFolds : {false, true}) {
        SCOPED_TRACE(bFolds ? "case-insensitive" : "case-sensitive");
        fs::remove_all(DestPath() + "/waypoints");
        CDeviceRoot::SetCaseInsensitiveForTesting(bFolds);
        m_toolkit.Type("TST00010", DestPath());
        m_pDlg->OnCheck();
        const CUpdatePlan& plan = m_pDlg->Run().Plan();
        ASSERT_EQ(plan.decisions.size(), 4u);
        EXPECT_EQ(plan.nRefused, bFolds ? 1 : 0);
        EXPECT_EQ(plan.decisions[1].eAction, bFolds ? EItemAction::Refuse : EItemAction::Fetch);

        Run(false, "TST00010");
        CDeviceRoot::SetCaseInsensitiveForTesting(false);
        EXPECT_EQ(m_toolkit.Statuses().at("Case.dat"), "OK");
        EXPECT_EQ(m_toolkit.Statuses().at("CASE.DAT"), bFolds ? "Error" : "OK");
        EXPECT_EQ(m_pDlg->Result().HasFailures(), bFolds);
        EXPECT_EQ(ReadBytes(DestPath() + "/waypoints/Case.dat"), "one\n");
    }
    EXPECT_NE(LogText().find("Refused " + DestPath() +
                             "/waypoints/CASE.DAT (CASE.DAT): the same "
                             "file as " +
                             DestPath() + "/waypoints/Case.dat"),
              std::string::npos)
        << LogText();
}

// The medium pulled out during a transfer: the run stops there and says so;
// no further row is attempted, nothing is reported installed, and nothing is
// made again where the device folder was. The medium goes away as a lazy
// unmount of a real file system where this process may mount one (in a mount
// namespace of its own), and always as the folder renamed away; during a
// transfer that flows and during one that has stalled, which the run must
// not wait out attempt after attempt.
class MediumRemovalTest : public ItemInstallationTest {
protected:
    // Before any thread starts: a process with threads cannot leave its
    // mount namespace.
    static void SetUpTestSuite() {
        s_bMountable = ::unshare(CLONE_NEWNS) == 0 &&
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    static bool s_bMountable;
};
bool MediumRemovalTest::s_bMountable = false;

TEST_F(MediumRemovalTest, MediumRemovedDuringARunStopsIt) {
    // One transfer at a time: the medium goes while the first record's is
    // the only one.
    Settings().m_nParallelTransfers = 1;
    const std::string strCard = TempDir() + "/card";
    fs::create_directories(strCard);
    int nPulled = 0;
    struct CCase {
        const char* pszHow;
        std::string strDest;
        std::function<bool()> insert;  // false when this medium cannot be had here
        std::function<void()> pull;
    };
    const std::vector<CCase> cases = {
        {"renamed away", DestPath(),
         [&] { return fs::create_directories(DestPath() + "/maps"), true; },
         [&] { fs::rename(DestPath(), TempDir() + "/pulled" + std::to_string(nPulled)); }},
        {"lazily unmounted", strCard + "/Brenntal Kestrel",
         [&] {
             if (!s_bMountable || ::mount("none", strCard.c_str(), "tmpfs", 0, "size=64m") != 0) {
                 return false;
             }
             return fs::create_directories(strCard + "/Brenntal Kestrel/maps");
         },
         [&] { ::umount2(strCard.c_str(), MNT_DETACH); }},
    };
    struct CMoment {
        const char* pszName;
        ERunPhase ePhase;
        std::vector<std::string> stalled;  // what sends its first byte, then nothing
    };
    const CMoment moments[] = {
        {"during a transfer", ERunPhase::Items, {}},
        {"during a stalled transfer", ERunPhase::Items, {"/files/", "/iPhone/"}},
        {"during the licence's stalled transfer", ERunPhase::Licence, {"/licence/"}},
    };
    for (const CMoment& moment : moments) {
        for (const CCase& c : cases) {
            SCOPED_TRACE(std::string(c.pszHow) + " " + moment.pszName);
            if (!c.insert()) {
                std::printf(
                    "no file system can be mounted here: the medium is only renamed "
                    "away\n");
                continue;
            }
            Service().ClearFaults();
            Service().ClearRequestLog();
            CServiceFault stall;
            stall.m_eKind = CServiceFault::Stall;
            stall.m_nBytes = 1;
            for (const std::string& strPrefix : moment.stalled)
                Service().SetFault(strPrefix, stall);
            bool bPulled = false;
            m_toolkit = CScriptedToolkit();
            m_toolkit.m_onPump = [&](int) {
                // Bytes of the licence (no row yet) or of the first record
                // have arrived.
                const bool bItems = m_toolkit.m_fileList.GetItemCount() > 0;
                if (!bPulled && bItems == (moment.ePhase == ERunPhase::Items) &&
                    m_toolkit.m_fileBar.m_nBytes > 0) {
                    c.pull();
                    bPulled = true;
                    ++nPulled;
                }
            };
            const auto tStart = std::chrono::steady_clock::now();
            Run(false, {}, c.strDest);
            const auto elapsed = std::chrono::steady_clock::now() - tStart;
            ASSERT_TRUE(bPulled);
            const CRunResult& result = m_pDlg->Result();
            EXPECT_EQ(result.eEnd, ERunEnd::MediumRemoved);
            const std::size_t nRows = moment.ePhase == ERunPhase::Items ? 1 : 0;
            ASSERT_EQ(result.items.size(), nRows);
            if (nRows > 0) {
                EXPECT_EQ(result.items[0].eStatus, EItemStatus::Error);
            }
            EXPECT_EQ(m_toolkit.m_fileList.m_rows.size(), nRows);
            EXPECT_TRUE(m_toolkit.m_viewers.empty() || nRows > 0) << "no licence cut short";
            EXPECT_FALSE(FinishShown());
            ASSERT_FALSE(m_toolkit.m_boxes.empty());
            EXPECT_NE(m_toolkit.m_boxes.back().strText.find("The medium was removed"),
                      std::string::npos);
            EXPECT_FALSE(fs::exists(c.strDest));
            EXPECT_TRUE(result.HasFailures());
            if (!moment.stalled.empty()) {
                // Noticed within the first attempt: none is tried again, and
                // the run ends long before the stall bound would end it.
                int nRequests = 0;
                for (const std::string& strPrefix : moment.stalled) {
                    nRequests += Service().RequestCount(strPrefix);
                }
                EXPECT_EQ(nRequests, 1);
                EXPECT_LT(elapsed, std::chrono::seconds(CTransferOptions{}.m_nLowSpeedSeconds));
            }
        }
    }
}

}  // namespace

// The medium pulled out while the last rows are found up to date: those rows
// write nothing, but the run still ends as removed and records nothing as
// done, however few looks it takes at the folder.
TEST_F(MediumRemovalTest, MediumRemovedAfterTheLastCurrentRowStopsTheRun) {
    PlaceElevationFiles();
    Run();
    ASSERT_TRUE(FinishShown());
    const std::string strComplete = LastUpdate();
    const std::size_t nRows = m_toolkit.m_fileList.m_rows.size();
    bool bPulled = false;
    m_toolkit = CScriptedToolkit();
    m_toolkit.m_onPump = [&](int) {
        if (bPulled || m_toolkit.m_fileList.m_rows.size() != nRows ||
            m_toolkit.Statuses().at("W020N90.HDR") != "Up to date") {
            return;
        }
        fs::rename(DestPath(), TempDir() + "/pulled");
        bPulled = true;
    };
    Run();
    ASSERT_TRUE(bPulled);
    const CRunResult& result = m_pDlg->Result();
    EXPECT_EQ(result.eEnd, ERunEnd::MediumRemoved);
    EXPECT_FALSE(result.bCompleteRecorded);
    EXPECT_FALSE(FinishShown());
    ASSERT_FALSE(m_toolkit.m_boxes.empty());
    EXPECT_NE(m_toolkit.m_boxes.back().strText.find("The medium was removed"), std::string::npos);
    EXPECT_EQ(LastUpdate(), strComplete);
    EXPECT_FALSE(fs::exists(DestPath()));
}

// During a run Start is disabled and says why; Escape (or the close box) asks
// before it cancels, and the run goes on meanwhile: No lets it finish, Yes
// cancels it.
TEST_F(ItemInstallationTest, EscapeDuringARunAsksAndStartWaitsForTheEnd) {
    PlaceElevationFiles();
    struct CCase {
        int nAnswer;
        const char* pszClosing;
    };
    for (const CCase& test :
         {CCase{IDNO, "Download finished"}, CCase{IDYES, "Download cancelled"}}) {
        SCOPED_TRACE(test.pszClosing);
        m_toolkit.m_nQuestionAnswer = test.nAnswer;
        bool bPressed = false;
        bool bStartDisabled = false;
        std::string strWhy;
        m_toolkit.m_onPump = [&](int) {
            if (bPressed) return;
            for (const auto& row : m_toolkit.m_fileList.m_rows) {
                if (row.at(1) != "Loading..") continue;
                bPressed = true;
                bStartDisabled = m_toolkit.m_disabled[IDOK];
                strWhy = m_toolkit.m_tooltips[IDOK];
                m_toolkit.PressEscape();
                return;
            }
        };
        Run(true);
        m_toolkit.m_onPump = nullptr;
        ASSERT_TRUE(bPressed);
        EXPECT_TRUE(bStartDisabled);
        EXPECT_EQ(strWhy, "An update is running. Wait for it to end, or cancel it.");
        ASSERT_FALSE(m_toolkit.m_boxes.empty());
        EXPECT_EQ(m_toolkit.m_boxes[0].strText, "Cancel the update?");
        EXPECT_EQ(m_toolkit.m_boxes[0].buttons, EMessageButtons::YesNo);
        EXPECT_EQ(ClosingBox(), test.pszClosing);
        EXPECT_EQ(m_toolkit.m_nEndResult, 0) << "the window stays open";
        EXPECT_FALSE(m_toolkit.m_disabled[IDOK]) << "Start again once the run has ended";
        if (test.nAnswer == IDNO) ExpectStatuses("OK");
    }
    EXPECT_TRUE(m_pDlg->Result().WasCancelled());
}

// The store of verified item files in the user's cache (the test's own
// folder): a second card is filled from what the first one fetched.
class ItemStoreUseTest : public ItemInstallationTest {
protected:
    void SetUp() override {
        ItemInstallationTest::SetUp();
        if (HasFatalFailure()) return;
        Settings().m_nCacheLimitBytes = std::int64_t{1} << 30;
        m_strSecond = TempDir() + "/second/Brenntal Kestrel";
        fs::create_directories(m_strSecond + "/maps");
    }

    // The entry of the served file in the store.
    static std::string EntryPath(const std::string& strMd5, std::int64_t nSize) {
        return platform::UserCacheFolder() + "items/" + strMd5.substr(0, 2) + "/" + strMd5 + "-" +
               std::to_string(nSize);
    }
    std::string EntryOf(const CSampleItem& item) const {
        return EntryPath(item.m_strMd5, item.m_nSize);
    }
    // The item files of the product, the elevation files too.
    int FileCount() const {
        int nFiles = 2;
        for (const auto& item : m_pProduct->m_items) nFiles += IsRemoval(item) ? 0 : 1;
        return nFiles;
    }
    // Every file on the second card as on the first (a reduced chart too).
    void ExpectSecondLikeFirst() const {
        for (const auto& item : m_pProduct->m_items) {
            if (IsRemoval(item)) continue;
            SCOPED_TRACE(item.m_strId);
            EXPECT_TRUE(ReadBytes(Installed(item, m_strSecond)) == ReadBytes(Installed(item)));
            if (!item.m_bOversized) {
                EXPECT_TRUE(ReadBytes(Installed(item, m_strSecond)) == ReadBytes(Served(item)));
            }
        }
        EXPECT_EQ(FileMd5Hex(Dem(m_strSecond)), Catalogue().m_strDemMd5);
        EXPECT_EQ(FileMd5Hex(Hdr(m_strSecond)), Catalogue().m_strHdrMd5);
    }

    std::string m_strSecond;
};

TEST_F(ItemStoreUseTest, SecondCardIsFilledFromTheStoreWithoutFetchingAnItem) {
    Run();
    ExpectStatuses("OK");
    EXPECT_EQ(m_pDlg->Result().Counts().nFromStore, 0);
    const int nFilesBefore = FileRequests();
    const int nLookupsBefore = Service().RequestCount("/updatemanager/");
    Run(false, {}, m_strSecond);
    ExpectStatuses("OK");
    EXPECT_EQ(FileRequests(), nFilesBefore) << "no item file was fetched";
    EXPECT_GT(Service().RequestCount("/updatemanager/"), nLookupsBefore)
        << "the lookup and the documents still are";
    ExpectSecondLikeFirst();
    EXPECT_TRUE(PartFiles(m_strSecond).empty());
    std::int64_t nBytes = kDemSize + kHdrSize;
    for (const auto& item : m_pProduct->m_items) nBytes += IsRemoval(item) ? 0 : item.m_nSize;
    const CRunCounts counts = m_pDlg->Result().Counts();
    EXPECT_EQ(counts.nFetched, FileCount());
    EXPECT_EQ(counts.nFromStore, FileCount());
    EXPECT_EQ(counts.nBytesFromStore, nBytes);
    EXPECT_EQ(CountOf(LogText(), " from the store\n"), FileCount());
    // The record of installed files vouches for the copies: nothing is read
    // or fetched again.
    Run(false, {}, m_strSecond);
    ExpectStatuses("Up to date");
    EXPECT_EQ(FileRequests(), nFilesBefore);
}

TEST_F(ItemStoreUseTest, ChartFromTheStoreIsReducedForItsCard) {
    PlaceElevationFiles();
    Run();
    const CSampleItem* pChart = OversizedChart();
    ASSERT_NE(pChart, nullptr);
    // The store keeps the chart as served; the card holds it reduced.
    EXPECT_TRUE(ReadBytes(EntryOf(*pChart)) == ReadBytes(Served(*pChart)));
    const std::string strReduced = ReadBytes(Installed(*pChart));
    ASSERT_LT(strReduced.size(), static_cast<std::size_t>(pChart->m_nSize)) << "reduced";
    const int nFilesBefore = FileRequests();
    PlaceElevationFiles(m_strSecond);
    Run(false, {}, m_strSecond);
    EXPECT_EQ(m_toolkit.Statuses().at(pChart->m_strLogicalName), "OK");
    EXPECT_EQ(FileRequests(), nFilesBefore);
    EXPECT_TRUE(ReadBytes(Installed(*pChart, m_strSecond)) == strReduced);
    ChartImageHeader header;
    std::FILE* pFile = std::fopen(Installed(*pChart, m_strSecond).c_str(), "rb");
    ASSERT_NE(pFile, nullptr);
    ASSERT_TRUE(header.Read(pFile));
    std::fclose(pFile);
    EXPECT_LT(header.GetImageWidth(), pChart->m_nWidth);
    EXPECT_LT(header.GetImageHeight(), pChart->m_nHeight);
    EXPECT_EQ(ModificationTime(Installed(*pChart, m_strSecond)),
              ExpectedFileTime(pChart->m_strTimestamp));
}

TEST_F(ItemStoreUseTest, DamagedEntryIsDroppedAndTheFileFetched) {
    Run();
    const CSampleItem* pDamaged = nullptr;
    for (const auto& listed : m_pProduct->m_items) {
        if (!IsRemoval(listed) && !listed.m_bChartImage && listed.m_nSize > 0) pDamaged = &listed;
    }
    ASSERT_NE(pDamaged, nullptr);
    const std::string strEntry = EntryOf(*pDamaged);
    {
        std::fstream entry(strEntry, std::ios::binary | std::ios::in | std::ios::out);
        ASSERT_TRUE(entry.is_open()) << strEntry;
        char byte = 0;
        entry.read(&byte, 1);
        entry.seekp(0);
        entry.put(static_cast<char>(byte ^ 0x5a));
    }
    const std::string strUrlPath = "/files/" + m_pProduct->m_strSerial + "/" + pDamaged->m_strId;
    const int nItemBefore = Service().RequestCount(strUrlPath);
    const int nFilesBefore = FileRequests();
    Run(false, {}, m_strSecond);
    ExpectStatuses("OK");
    EXPECT_EQ(Service().RequestCount(strUrlPath), nItemBefore + 1);
    EXPECT_EQ(FileRequests(), nFilesBefore + 1) << "only the damaged one is fetched";
    ExpectSecondLikeFirst();
    EXPECT_EQ(m_pDlg->Result().Counts().nFromStore, FileCount() - 1);
    EXPECT_EQ(CountOf(LogText(), "is damaged, fetching it"), 1);
    // Fetched and verified, it is kept again, whole.
    EXPECT_TRUE(ReadBytes(strEntry) == ReadBytes(Served(*pDamaged)));
}

// A complete run keeps the lookup's reply, every document and the licence
// as the service sent them; a run that missed any of it keeps nothing, and
// leaves the set an earlier complete run kept as it was.
TEST_F(ItemStoreUseTest, OnlyACompleteRunKeepsTheDocumentsItRead) {
    PlaceElevationFiles();
    const CKeptDocuments kept(platform::UserCacheFolder());
    const std::string strSerial = m_pProduct->m_strSerial;
    // What the service sends for a file of its catalogue.
    const auto served = [this](const std::string& strRelative) {
        std::string strText = ReadBytes(Catalogue().WwwPath(strRelative));
        if (strText.empty()) strText = ReadBytes(Catalogue().WwwPath(strRelative + ".in"));
        strText = ReplaceAll(strText, "@HTTP_BASE@", HttpBase());
        strText = ReplaceAll(strText, "@HTTPS_BASE@", HttpsBase());
        return ReplaceAll(strText, "@DATA_HOST@", HttpBase().substr(7));
    };
    CServiceFault errorPage;
    errorPage.m_eKind = CServiceFault::ErrorPage;
    const CSampleItem& item = Item("alps_south.map");
    struct CCase {
        const char* pszName;
        std::string strFaultPrefix;  // empty: the licence is refused
    };
    const CCase incomplete[] = {
        {"a document not read", m_pProduct->DocumentPath(1)},
        {"an item not installed", "/files/" + strSerial + "/" + item.m_strId},
        {"the licence refused", ""},
    };
    const auto runIncomplete = [&](const CCase& c) {
        SCOPED_TRACE(c.pszName);
        if (c.strFaultPrefix.empty()) m_toolkit.m_nViewerAnswer = IDCANCEL;
        if (!c.strFaultPrefix.empty()) Service().SetFault(c.strFaultPrefix, errorPage);
        // The item is fetched, not copied from the store.
        fs::remove(Installed(item));
        fs::remove(EntryOf(item));
        Run();
        Service().ClearFaults();
        m_toolkit.m_nViewerAnswer = IDOK;
        EXPECT_TRUE(m_pDlg->Result().HasFailures());
    };
    for (const CCase& c : incomplete) {
        runIncomplete(c);
        EXPECT_FALSE(kept.Has(strSerial)) << c.pszName;
    }

    Run();
    ASSERT_FALSE(m_pDlg->Result().HasFailures());
    CDocumentSet set;
    ASSERT_EQ(kept.Read(strSerial, set), CKeptDocuments::ERead::Read);
    EXPECT_EQ(set.strLookupReply, served("updatemanager/checkproduct/" + strSerial));
    ASSERT_EQ(set.documents.size(), m_pProduct->m_documents.size());
    for (std::size_t i = 0; i < set.documents.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(set.documents[i].strUrl,
                  HttpBase() + "/updatemanager/" + m_pProduct->m_documents[i]);
        EXPECT_EQ(set.documents[i].strBytes, served(m_pProduct->DocumentPath(i).substr(1)));
    }
    EXPECT_EQ(set.documents[0].strClass, "map");
    EXPECT_EQ(set.strLicenceUrl, HttpBase() + "/licence/agreement_EN.txt");
    EXPECT_EQ(set.strLicenceText, served("licence/agreement_EN.txt"));

    for (const CCase& c : incomplete) runIncomplete(c);
    CDocumentSet after;
    ASSERT_EQ(kept.Read(strSerial, after), CKeptDocuments::ERead::Read);
    EXPECT_EQ(after.strLookupReply, set.strLookupReply);
    EXPECT_EQ(after.documents.size(), set.documents.size());
}

// The tile is large enough for the store to follow it as it arrives; when
// its partial file is emptied on the way (another version's start, a server
// that ignores the range asked for) the store still keeps the tile whole.
TEST_F(ItemStoreUseTest, AFileFetchedAgainFromZeroIsKeptWhole) {
    const std::string strServed = ReadBytes(Catalogue().WwwPath("iPhone/W020N90.DEM"));
    ASSERT_GT(strServed.size(), static_cast<std::size_t>(CRunStore::kFollowFromBytes));
    for (const bool bIgnoreRanges : {false, true}) {
        SCOPED_TRACE(bIgnoreRanges ? "ranges ignored" : "another version's part");
        fs::remove_all(platform::UserCacheFolder());
        fs::remove(Dem());
        if (bIgnoreRanges) {
            WriteFile(Dem() + ".part", strServed.substr(0, 1 << 20));
            CServiceFault ignore;
            ignore.m_eKind = CServiceFault::IgnoreRanges;
            Service().SetFault("/iPhone/W020N90.DEM", ignore);
        } else {
            WriteFile(Dem() + ".part", std::string(1 << 20, 'x'));
        }
        Run();
        Service().ClearFaults();
        EXPECT_EQ(m_toolkit.Statuses().at("W020N90.DEM"), "OK");
        EXPECT_EQ(FileMd5Hex(Dem()), Catalogue().m_strDemMd5);
        EXPECT_TRUE(ReadBytes(EntryPath(Catalogue().m_strDemMd5,
                                        static_cast<std::int64_t>(strServed.size()))) == strServed);
    }
}

TEST_F(ItemStoreUseTest, NoLimitKeepsNoStore) {
    Settings().m_nCacheLimitBytes = 0;
    PlaceElevationFiles();
    Run();
    ExpectStatuses("OK", "Up to date");
    EXPECT_FALSE(fs::exists(platform::UserCacheFolder())) << "no store was made";
    const int nFilesBefore = FileRequests();
    PlaceElevationFiles(m_strSecond);
    Run(false, {}, m_strSecond);
    ExpectStatuses("OK", "Up to date");
    EXPECT_EQ(FileRequests(), nFilesBefore + FileCount() - 2);
    EXPECT_EQ(m_pDlg->Result().Counts().nFromStore, 0);
}
