/*
 * Runs CMapDatabase against real SQLite files in a temporary folder and checks the file, the log
 * and the returned values. The fixture owns the store, the record list and the scale that the
 * store fills, and it points the program's log into the same folder. A test usually prepares the
 * file through a CPeerConnection, opens the store, calls its operations, then reads the tables
 * back through a second peer, so the store's own reading code isn't the judge of its writes. Peers
 * that prepare a file are closed before the store opens it, while peers that hold a lock stay open
 * on purpose.
 */
#include "store/map_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_time.h"
#include "support/log_file.h"

namespace fs = std::filesystem;

namespace {

using CRows = std::vector<std::vector<std::string>>;

// The prefix stands twice because the log writes it twice. Tests compare the text as logged, so
// both copies must stay.
const char kLockedLine[] =
    "CKestrelUpdateDlg::OnStart: CKestrelUpdateDlg::OnStart: 'database is locked'";

// Makes a folder of its own for one test and returns its path, or an empty string on failure.
// mkdtemp replaces the six X characters in place, which is why it gets the string's writable
// buffer.
std::string MakeTempFolder() {
    std::string strTemplate = (fs::temp_directory_path() / "kestrel-store-XXXXXX").string();
    if (mkdtemp(strTemplate.data()) == nullptr) return {};
    return strTemplate;
}

// Reads in binary mode, so two results can be compared byte for byte. A file that doesn't exist
// gives an empty string, which is why a log that was never written equals "".
std::string ReadFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A connection of the test's own to the same file: to look at what the store
// wrote, to prepare files, and to hold locks. No busy timeout either.
class CPeerConnection {
public:
    // The result of opening isn't checked here; a failure shows up in the first Exec or Rows
    // instead.
    explicit CPeerConnection(const std::string& strPath) { sqlite3_open(strPath.c_str(), &m_pDb); }
    // Closing also rolls back a transaction still open, so a lock can't outlive the peer's scope.
    // SQLite refuses to close while a statement is unfinished, hence the finalize in Rows.
    ~CPeerConnection() { sqlite3_close(m_pDb); }
    // The object owns the handle, and a copy would close it a second time.
    CPeerConnection(const CPeerConnection&) = delete;
    CPeerConnection& operator=(const CPeerConnection&) = delete;

    // Returns SQLite's result code and leaves the judgement to the caller, since some callers
    // expect a failure. Several statements separated by semicolons run in order up to the first
    // error, which the prepared schemas rely on.
    int Exec(const std::string& strSql) {
        return sqlite3_exec(m_pDb, strSql.c_str(), nullptr, nullptr, nullptr);
    }
    // Every row, each column as text ("NULL" for NULL).
    CRows Rows(const std::string& strSql) {
        CRows rows;
        sqlite3_stmt* pStatement = nullptr;
        // Only the first statement of the text is compiled, so pass one query at a time.
        // ADD_FAILURE is used because the ASSERT macros need a function that returns void.
        if (sqlite3_prepare_v2(m_pDb, strSql.c_str(), -1, &pStatement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(m_pDb) << " in " << strSql;
            return rows;
        }
        while (sqlite3_step(pStatement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(pStatement); ++i) {
                // SQLite converts numbers to text here, so 1 and '1' look alike in the result;
                // tests that care about the stored type ask for typeof() as well. The pointer
                // lasts only until the next step, so the text is copied at once.
                const unsigned char* pText = sqlite3_column_text(pStatement, i);
                row.push_back(pText ? reinterpret_cast<const char*>(pText) : "NULL");
            }
            rows.push_back(row);
        }
        // Ends the read and its shared lock. Without it a peer kept open through a test would
        // block the store's writes.
        sqlite3_finalize(pStatement);
        return rows;
    }

private:
    sqlite3* m_pDb = nullptr;
};

// The two tables as a new file gets them, but without the table of installed files and with
// user_version left at 0. A file made from this alone therefore counts as one of the program's
// older files, and Open migrates it.
const char kCreateTables[] =
    "CREATE TABLE maps (Id INTEGER PRIMARY KEY,Serial VARCHAR(32),Class VARCHAR(80),Date "
    "INTEGER);"
    "CREATE TABLE param (Id INTEGER PRIMARY KEY,Key VARCHAR(32),Value VARCHAR(32));";

// GoogleTest builds a new object for each test, so the store, the records, the scale and the log
// position start fresh every time.
class MapDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_strFolder = MakeTempFolder();
        // A failure here skips the test body. With an empty folder name the database path would
        // otherwise lie in the root directory.
        ASSERT_FALSE(m_strFolder.empty());
        // The log path is global to the program, so it has to be set again for each test before
        // the store can write a line.
        g_LogFilePath = m_strFolder + "/KestrelUpdate_log.txt";
    }
    void TearDown() override {
        // The store lets go of the file before its folder is deleted. The error_code overload
        // keeps a failed removal from throwing out of TearDown.
        m_db.Close();
        std::error_code error;
        fs::remove_all(m_strFolder, error);
    }

    std::string DbPath() const { return m_strFolder + "/KestrelUpdate.db"; }
    // The scale goes in as the default and comes back as the stored value if there is one. The
    // records are replaced by what the file holds.
    bool Open() { return m_db.OpenMapDatabase(DbPath(), m_records, m_dMinScale); }

    // The log from m_nLogStart on (the whole file with bWhole).
    std::string LogText(bool bWhole = false) const {
        const std::string strText = ReadFile(g_LogFilePath);
        if (bWhole) return strText;
        // The size check matters because substr throws when the start lies beyond the end of the
        // text.
        return strText.size() >= m_nLogStart ? strText.substr(m_nLogStart) : strText;
    }

    // True when another connection can take the file at once: no statement of
    // the store is left unfinished holding a lock.
    bool NoLockHeld() {
        // BEGIN EXCLUSIVE fails at once if another connection holds even a read lock, since the
        // peer has no busy timeout. If it failed, the ROLLBACK has nothing to undo and its error
        // is ignored.
        CPeerConnection peer(DbPath());
        const bool bTaken = peer.Exec("BEGIN EXCLUSIVE") == SQLITE_OK;
        peer.Exec("ROLLBACK");
        return bTaken;
    }

    std::string m_strFolder;
    // Tests with several cases move this to the end of the log after or before each case, so that
    // a line from an earlier case can't satisfy a later one.
    std::size_t m_nLogStart = 0;
    // Dates are formatted in local time, so the zone must be fixed for the expected texts to hold:
    // 1700000000 is 22:13:20 UTC and shows as 23:13:20 in Berlin.
    CScopedTimeZone m_zone{kBerlinTimeZone};
    CMapDatabase m_db;
    std::vector<CMapRecord> m_records;
    double m_dMinScale = 0.6;

    // The list as a user would see it. The date text comes from the store, so it follows whatever
    // SetNoDateText was given.
    CRows Rows() const {
        CRows rows;
        for (const CMapRecord& record : m_records) {
            rows.push_back({record.strSerial, record.strName, m_db.DateText(record)});
        }
        return rows;
    }
    // The cast to int lets tests compare with plain literals without mixing signed and unsigned.
    int Count() const { return static_cast<int>(m_records.size()); }
};

TEST_F(MapDatabaseTest, NewFileGetsBothTablesAndTheDefaultScale) {
    EXPECT_TRUE(Open());

    EXPECT_TRUE(m_db.IsOpen());
    EXPECT_EQ(Count(), 0);
    EXPECT_DOUBLE_EQ(m_dMinScale, 0.6);
    CPeerConnection peer(DbPath());
    // The SQL is compared letter by letter, so a change of spacing or column order in the store's
    // CREATE statements fails here. The primary key of installed adds no index row to
    // sqlite_master because the table is WITHOUT ROWID.
    EXPECT_EQ(peer.Rows("SELECT name, sql FROM sqlite_master ORDER BY name"),
              (CRows{{"installed",
                      "CREATE TABLE installed (Medium TEXT NOT NULL,Path TEXT NOT NULL,Size "
                      "INTEGER,ModifiedNs INTEGER,Device INTEGER,Inode INTEGER,WrittenMd5 "
                      "TEXT,ServiceMd5 TEXT,RecordedNs INTEGER,ChangedNs INTEGER,Timestamp "
                      "TEXT,PRIMARY KEY(Medium,Path)) WITHOUT ROWID"},
                     {"maps",
                      "CREATE TABLE maps (Id INTEGER PRIMARY KEY,Serial VARCHAR(32),Class "
                      "VARCHAR(80),Date INTEGER)"},
                     {"param",
                      "CREATE TABLE param (Id INTEGER PRIMARY KEY,Key VARCHAR(32),Value "
                      "VARCHAR(32))"}}));
    // The scale is kept as text with six decimals, so 0.6 becomes "0.600000".
    EXPECT_EQ(peer.Rows("SELECT Id, Key, Value, typeof(Value) FROM param"),
              (CRows{{"1", "minScale", "0.600000", "text"}}));
    EXPECT_EQ(peer.Rows("PRAGMA user_version"), (CRows{{"3"}}));
    EXPECT_TRUE(NoLockHeld());
}

TEST_F(MapDatabaseTest, StoredScaleIsLoadedAndWrittenBack) {
    // The stored value is pasted into the INSERT as it stands, quotes included, so that NULL can
    // be a case beside the strings. Opening also rewrites the value in its normal form: '0.35'
    // loads as 0.35 and is left in the file as "0.350000".
    struct {
        const char* pszStored;  // SQL literal
        double dLoaded;
        const char* pszAfter;
    } const cases[] = {
        {"'0.350000'", 0.35, "0.350000"},
        {"'0.35'", 0.35, "0.350000"},
        {"'1.0 and more'", 1.0, "1.000000"},
        {"'nonsense'", 0.0, "0.000000"},  // read the way atof reads it
        {"NULL", 0.6, "0.600000"},        // no stored value: the default stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszStored);
        // Each case starts from a new file. The store was closed at the end of the previous round,
        // so nothing still holds the old one.
        fs::remove(DbPath());
        {
            CPeerConnection peer(DbPath());
            ASSERT_EQ(peer.Exec(kCreateTables), SQLITE_OK);
            ASSERT_EQ(peer.Exec(std::string("INSERT INTO param VALUES(1,'minScale',") +
                                c.pszStored + ")"),
                      SQLITE_OK);
        }
        // Open overwrites the field, so the default must be put back, or the NULL case would keep
        // the scale of the case before it.
        m_dMinScale = 0.6;
        Open();
        EXPECT_DOUBLE_EQ(m_dMinScale, c.dLoaded);
        m_db.Close();
        CPeerConnection peer(DbPath());
        EXPECT_EQ(peer.Rows("SELECT Id, Key, Value FROM param"),
                  (CRows{{"1", "minScale", c.pszAfter}}));
    }
}

TEST_F(MapDatabaseTest, ListReloadSavesTheWindowsScale) {
    Open();
    // Reloading the list stores the scale it is given, and SaveMinScale then replaces it. The
    // single row expected below shows that saving updates the row instead of adding one.
    m_db.LoadInstalledMaps(m_records, 0.25);
    m_db.SaveMinScale(0.45);  // on its own too
    CPeerConnection peer(DbPath());
    EXPECT_EQ(peer.Rows("SELECT Value FROM param"), (CRows{{"0.450000"}}));
}

TEST_F(MapDatabaseTest, ReloadWithTheStoredScaleWritesNothing) {
    Open();
    // This one peer must be used for both readings, because data_version values can be compared
    // only within the same connection.
    CPeerConnection peer(DbPath());
    // data_version moves when another connection commits a change.
    const CRows before = peer.Rows("PRAGMA data_version");
    // A new file already holds "0.600000", so neither call has anything to change and neither may
    // commit.
    EXPECT_TRUE(m_db.LoadInstalledMaps(m_records, 0.6));
    EXPECT_TRUE(m_db.SaveMinScale(0.6));
    EXPECT_EQ(peer.Rows("PRAGMA data_version"), before);
    // The counter-check: a different scale must move data_version, or the equality above would
    // prove nothing.
    EXPECT_TRUE(m_db.SaveMinScale(0.45));
    EXPECT_NE(peer.Rows("PRAGMA data_version"), before);
    EXPECT_EQ(peer.Rows("SELECT Id, Key, Value FROM param"),
              (CRows{{"1", "minScale", "0.450000"}}));
}

// The list's date is the last update that installed everything: recording a
// serial at the start of a run leaves it as it was, and a new serial has none.
TEST_F(MapDatabaseTest, OnlyACompleteRunSetsTheDateOfTheLastUpdate) {
    Open();
    // Replaces the default text "never" for maps without a complete run, so the NULL date must be
    // listed as "nie".
    m_db.SetNoDateText("nie");
    EXPECT_TRUE(m_db.RecordMapUpdate("ADE123", "Unknown"));
    CPeerConnection peer(DbPath());
    EXPECT_EQ(peer.Rows("SELECT Serial, Class, Date FROM maps"),
              (CRows{{"ADE123", "Unknown", "NULL"}}));
    EXPECT_TRUE(m_db.LoadInstalledMaps(m_records, m_dMinScale));
    EXPECT_EQ(Rows(), (CRows{{"ADE123", "Unknown", "nie"}}));

    EXPECT_TRUE(m_db.RecordCompleteUpdate("ADE123", 1700000000));
    // A later run that is recorded but does not complete keeps that date.
    EXPECT_TRUE(m_db.RecordMapUpdate("ADE123", "Österreich Süd"));
    EXPECT_TRUE(m_db.RecordCompleteUpdate("OTHER1", 1800000000));  // no row: nothing to date
    EXPECT_EQ(peer.Rows("SELECT Serial, Class, Date, typeof(Date) FROM maps"),
              (CRows{{"ADE123", "Österreich Süd", "1700000000", "integer"}}));
    EXPECT_TRUE(m_db.LoadInstalledMaps(m_records, m_dMinScale));
    EXPECT_EQ(Rows(), (CRows{{"ADE123", "Österreich Süd", "14.11.2023 23:13:20"}}));
    EXPECT_TRUE(NoLockHeld());
    EXPECT_EQ(LogText(), "");
}

// A file with a schema this program does not know is another program's, or
// a newer one of ours: it is read for nothing and written never.
TEST_F(MapDatabaseTest, ForeignSchemaIsNeverWritten) {
    struct CCase {
        const char* pszName;
        std::string strSql;
        const char* pszFound;  // as the log names it
    };
    // Each case spoils one thing. The first has the right tables and only a version one above the
    // current 3; the second has a maps table with other columns; the last two add an object the
    // program doesn't know.
    const CCase cases[] = {
        {"newer version", std::string(kCreateTables) + "PRAGMA user_version=4;",
         "schema version 4"},
        {"foreign maps table",
         "CREATE TABLE maps (serial TEXT PRIMARY KEY, region TEXT, bytes INTEGER);"
         "INSERT INTO maps VALUES('ADE1', 'Alpen', 12);",
         "table maps (serial,region,bytes)"},
        {"a table of another program", std::string(kCreateTables) + "CREATE TABLE tracks (x);",
         "table tracks"},
        {"a view", std::string(kCreateTables) + "CREATE VIEW v AS SELECT 1;", "view v"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove(DbPath());
        {
            CPeerConnection peer(DbPath());
            ASSERT_EQ(peer.Exec(c.strSql), SQLITE_OK);
        }
        // Taken after the peer has closed, so the bytes are final and can be compared with the
        // file after the store's attempts.
        const std::string strBefore = ReadFile(DbPath());
        m_nLogStart = LogText(true).size();
        // Differs from the default 0.6, so a refused open that still touched the scale would be
        // noticed.
        m_dMinScale = 0.45;

        EXPECT_FALSE(Open());
        EXPECT_TRUE(m_db.IsForeign());
        EXPECT_EQ(m_db.ForeignSchema(), c.pszFound);
        EXPECT_FALSE(m_db.RecordMapUpdate("ADE1", "Karte"));
        EXPECT_FALSE(m_db.RecordCompleteUpdate("ADE1", 1700000000));
        EXPECT_FALSE(m_db.DeleteMap("ADE1"));
        EXPECT_FALSE(m_db.SaveMinScale(0.3));
        EXPECT_FALSE(m_db.LoadInstalledMaps(m_records, m_dMinScale));
        m_db.Close();

        EXPECT_EQ(Count(), 0);
        EXPECT_DOUBLE_EQ(m_dMinScale, 0.45);
        EXPECT_EQ(ReadFile(DbPath()), strBefore);
        EXPECT_NE(
            LogText().find(std::string("holds ") + c.pszFound + ", not this program's tables"),
            std::string::npos)
            << LogText();
    }
}

// Our own files from before (without a version, or version 1 without the
// record of installed files, or version 2 without its change times and time
// stamps) are given the table or its columns and the version together, and
// keep every row.
TEST_F(MapDatabaseTest, OurOlderFilesAreMigratedKeepingTheirRows) {
    // The installed table as version 2 had it, which lacks ChangedNs and Timestamp. Its one row
    // must survive the migration that adds them.
    const std::string strVersion2Table =
        "CREATE TABLE installed (Medium TEXT NOT NULL,Path TEXT NOT NULL,Size INTEGER,ModifiedNs "
        "INTEGER,Device INTEGER,Inode INTEGER,WrittenMd5 TEXT,ServiceMd5 TEXT,RecordedNs "
        "INTEGER,PRIMARY KEY(Medium,Path)) WITHOUT ROWID;"
        "INSERT INTO installed VALUES('path:/media/card/Brenntal Kestrel','maps/old.map',1,2,3,4,"
        "'cc','dd',5);";
    // "0" is what SQLite reports for a file whose version was never set. Only version 2 brings an
    // installed table of its own; for the other two the migration has to create it.
    for (const char* pszVersion : {"0", "1", "2"}) {
        SCOPED_TRACE(pszVersion);
        const bool bVersion2 = std::string(pszVersion) == "2";
        m_db.Close();
        fs::remove(DbPath());
        {
            CPeerConnection peer(DbPath());
            ASSERT_EQ(peer.Exec(kCreateTables), SQLITE_OK);
            ASSERT_EQ(peer.Exec("INSERT INTO maps (Serial,Class,Date) VALUES('MDE1','map',1);"
                                "INSERT INTO param VALUES(1,'minScale','0.350000');" +
                                (bVersion2 ? strVersion2Table : std::string()) +
                                "PRAGMA user_version=" + std::string(pszVersion)),
                      SQLITE_OK);
        }
        EXPECT_TRUE(Open());
        EXPECT_FALSE(m_db.IsForeign());
        EXPECT_EQ(Count(), 1);
        EXPECT_DOUBLE_EQ(m_dMinScale, 0.35);
        EXPECT_TRUE(m_db.RecordMapUpdate("ADE1", "Karte"));
        // Without a serial or a complete flag, this record only adds installed files. Writing one
        // proves that the migrated table takes the current columns.
        CRunRecord record;
        record.strMedium = "path:/media/card/Brenntal Kestrel";
        record.installed.push_back({"maps/a.map", 3, 5, 7, 9, "aa", "bb", 11, 0, ""});
        EXPECT_TRUE(m_db.RecordRunEnd(record).bInstalledWritten);
        // An older row knows no change time: it matches no copy's.
        CInstalledFiles files;
        ASSERT_TRUE(m_db.LoadInstalledFiles(record.strMedium, files));
        if (bVersion2) {
            EXPECT_EQ(files.at("maps/old.map").nChangedNs, 0);
        }
        m_db.Close();
        CPeerConnection peer(DbPath());
        EXPECT_EQ(peer.Rows("PRAGMA user_version"), (CRows{{"3"}}));
        EXPECT_EQ(peer.Rows("SELECT Serial FROM maps ORDER BY Serial"),
                  (CRows{{"ADE1"}, {"MDE1"}}));
        // The new row is there for each version; the older one can be expected only where the file
        // had the table before.
        CRows installed = {{"maps/a.map", "aa"}};
        if (bVersion2) installed.push_back({"maps/old.map", "cc"});
        EXPECT_EQ(peer.Rows("SELECT Path, WrittenMd5 FROM installed ORDER BY Path"), installed);
    }
}

// A reader that may write nothing (a watch of the cards) gets the serials and
// the stored scale of a file of an older version, which stays byte for byte.
TEST_F(MapDatabaseTest, ReadingForAWatchWritesNothingNotEvenAMigration) {
    {
        CPeerConnection peer(DbPath());
        ASSERT_EQ(peer.Exec(kCreateTables), SQLITE_OK);
        ASSERT_EQ(peer.Exec("INSERT INTO maps (Serial,Class,Date) VALUES('MDE1','map',1);"
                            "INSERT INTO param VALUES(1,'minScale','0.350000');"
                            "PRAGMA user_version=1"),
                  SQLITE_OK);
    }
    const std::string strBefore = ReadFile(DbPath());
    // OpenForReading skips the migration that Open would do for version 1, so ReadMapRecords has
    // to cope with the older schema as it is.
    ASSERT_TRUE(m_db.OpenForReading(DbPath()));
    double dMinScale = 0.6;
    ASSERT_TRUE(m_db.ReadMapRecords(m_records, dMinScale));
    m_db.Close();
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(m_records[0].strSerial, "MDE1");
    EXPECT_DOUBLE_EQ(dMinScale, 0.35);
    EXPECT_EQ(ReadFile(DbPath()), strBefore);
    EXPECT_FALSE(fs::exists(DbPath() + "-journal"));
}

// The end of a run: the serial's date and the files installed go in together,
// each medium keeps its own record, and a record that no longer holds is
// dropped.
TEST_F(MapDatabaseTest, InstalledFilesAreRecordedPerMediumWithTheRunsDate) {
    Open();
    ASSERT_TRUE(m_db.RecordMapUpdate("ADE1", "Karte"));
    const std::string strCard = "uuid:1234-ABCD:/Brenntal Kestrel";
    const std::string strOther = "path:/mnt/other/Brenntal Kestrel";
    // Device and inode use all 64 bits.
    const CInstalledFile big{"maps/big.map",
                             1LL << 40,
                             1700000000123456789LL,
                             0xFFFFFFFFFFFFFFF0ULL,
                             0x8000000000000001ULL,
                             "0123456789abcdef0123456789abcdef",
                             "fedcba9876543210fedcba9876543210",
                             1700000009000000000LL,
                             1700000000987654321LL,
                             "15.06.2024 12:00:00"};
    CRunRecord first;
    first.strSerial = "ADE1";
    first.bComplete = true;
    first.nCompleteSeconds = 1700000000;
    first.strMedium = strCard;
    first.installed = {big, {"maps/x.aip", 10, 1, 2, 3, "11", "22", 4, 0, ""}};
    // The two parts of the result are reported apart, because the date may be written while the
    // record of files fails.
    const CRunRecordResult written = m_db.RecordRunEnd(first);
    EXPECT_TRUE(written.bCompleteWritten);
    EXPECT_TRUE(written.bInstalledWritten);
    // Uses a path that the card has too, with size 99 instead of 10. The table's key is medium and
    // path together, so neither row may replace the other.
    CRunRecord other;
    other.strMedium = strOther;
    other.installed = {{"maps/x.aip", 99, 1, 2, 3, "33", "44", 4, 0, ""}};
    EXPECT_TRUE(m_db.RecordRunEnd(other).bInstalledWritten);

    CInstalledFiles files;
    ASSERT_TRUE(m_db.LoadInstalledFiles(strCard, files));
    ASSERT_EQ(files.size(), 2u);
    // Refers into the map, so it may be used only until the next LoadInstalledFiles replaces the
    // contents.
    const CInstalledFile& read = files.at("maps/big.map");
    EXPECT_EQ(read.nSize, big.nSize);
    EXPECT_EQ(read.nModifiedNs, big.nModifiedNs);
    EXPECT_EQ(read.nDevice, big.nDevice);
    EXPECT_EQ(read.nInode, big.nInode);
    EXPECT_EQ(read.strWrittenMd5, big.strWrittenMd5);
    EXPECT_EQ(read.strServiceMd5, big.strServiceMd5);
    EXPECT_EQ(read.nRecordedNs, big.nRecordedNs);
    EXPECT_EQ(read.nChangedNs, big.nChangedNs);
    EXPECT_EQ(read.strTimestamp, big.strTimestamp);
    EXPECT_EQ(files.at("maps/x.aip").nSize, 10);

    CRunRecord later;
    later.strMedium = strCard;
    later.forgotten = {"maps/x.aip"};
    EXPECT_TRUE(m_db.RecordRunEnd(later).bInstalledWritten);
    // The same map is loaded again while it still holds maps/x.aip from the first load. The count
    // of 0 below therefore also shows that loading clears what was there.
    ASSERT_TRUE(m_db.LoadInstalledFiles(strCard, files));
    EXPECT_EQ(files.count("maps/x.aip"), 0u);
    ASSERT_TRUE(m_db.LoadInstalledFiles(strOther, files));
    EXPECT_EQ(files.at("maps/x.aip").nSize, 99);
    CPeerConnection peer(DbPath());
    // The two later records weren't complete, so the date of the first one stays.
    EXPECT_EQ(peer.Rows("SELECT Date FROM maps"), (CRows{{"1700000000"}}));
    EXPECT_TRUE(NoLockHeld());
}

// A record of files that cannot be written costs only speed: the run's date
// goes in all the same, and the failure is logged.
TEST_F(MapDatabaseTest, UnwritableRecordOfFilesKeepsTheRunsDate) {
    Open();
    ASSERT_TRUE(m_db.RecordMapUpdate("ADE1", "Karte"));
    {
        CPeerConnection peer(DbPath());
        // Removes the table behind the store's back, while its connection is open, so only the
        // part that records files can fail.
        ASSERT_EQ(peer.Exec("DROP TABLE installed"), SQLITE_OK);
    }
    CRunRecord record;
    record.strSerial = "ADE1";
    record.bComplete = true;
    record.nCompleteSeconds = 1700000000;
    record.strMedium = "path:/media/card/Brenntal Kestrel";
    record.installed = {{"maps/a.map", 3, 5, 7, 9, "aa", "bb", 11, 0, ""}};
    const CRunRecordResult written = m_db.RecordRunEnd(record);
    EXPECT_TRUE(written.bCompleteWritten);
    EXPECT_FALSE(written.bInstalledWritten);
    CPeerConnection peer(DbPath());
    EXPECT_EQ(peer.Rows("SELECT Date FROM maps"), (CRows{{"1700000000"}}));
    EXPECT_NE(LogText().find("installed files not recorded"), std::string::npos) << LogText();
    EXPECT_TRUE(NoLockHeld());
}

TEST_F(MapDatabaseTest, TextsReachTheFileVerbatimAndWithinTheLimit) {
    Open();
    // Must be stored as plain text: if it were pasted into the SQL, the quote would end the string
    // and the rest would run as a statement.
    const std::string strQuoted = "X'); DROP TABLE maps; --";
    std::string strLong;
    for (int i = 0; i < 200; ++i) strLong += "ü";  // 400 bytes
    m_db.RecordMapUpdate(strQuoted, "O'Brien \"Karte\"");
    m_db.RecordMapUpdate("LONG1", strLong);

    CPeerConnection peer(DbPath());
    // The class is cut to 298 bytes, which is 149 whole two-byte letters, so the cut doesn't split
    // a character. SQLite itself doesn't enforce the length in VARCHAR(80), so the limit is the
    // store's own.
    EXPECT_EQ(peer.Rows("SELECT Serial, Class FROM maps ORDER BY Serial"),
              (CRows{{"LONG1", strLong.substr(0, 298)}, {strQuoted, "O'Brien \"Karte\""}}));
    // The same quoted serial finds its row again and deletes it.
    m_db.DeleteMap(strQuoted);
    EXPECT_EQ(peer.Rows("SELECT Serial FROM maps"), (CRows{{"LONG1"}}));
}

TEST_F(MapDatabaseTest, DeleteRemovesEveryRowOfTheSerialOnly) {
    {
        CPeerConnection peer(DbPath());
        ASSERT_EQ(peer.Exec(kCreateTables), SQLITE_OK);
        // Two rows share ADE1 and both must go. The serial ade1 stays, because the match
        // distinguishes upper and lower case.
        ASSERT_EQ(peer.Exec("INSERT INTO maps (Serial,Class,Date) VALUES"
                            "('ADE1','a',1),('ADE1','b',2),('MDE2','c',3),('ade1','d',4)"),
                  SQLITE_OK);
    }
    Open();
    EXPECT_TRUE(m_db.DeleteMap("ADE1"));
    EXPECT_TRUE(m_db.DeleteMap("NOPE"));  // nothing to delete is no failure
    CPeerConnection peer(DbPath());
    EXPECT_EQ(peer.Rows("SELECT Serial FROM maps ORDER BY Serial"), (CRows{{"MDE2"}, {"ade1"}}));
    EXPECT_TRUE(NoLockHeld());
}

TEST_F(MapDatabaseTest, ListIsOrderedByStoredClassWithNameAndDate) {
    {
        CPeerConnection peer(DbPath());
        ASSERT_EQ(peer.Exec(kCreateTables), SQLITE_OK);
        // The dates cover the edges: a summer date, -1, 0, NULL, and a text with a fraction that
        // is read as 1700000000.
        ASSERT_EQ(peer.Exec("INSERT INTO maps (Serial,Class,Date) VALUES"
                            "('MDE1','map',1700000000),"
                            "('S2','Österreich Süd',1720000000),"
                            "('S3','Alpen',-1),"
                            "('aat7','aip',0),"
                            "('S5',NULL,NULL),"
                            "('S6','Zulu','1700000000.9')"),
                  SQLITE_OK);
    }
    Open();

    // Sorted by the bytes of the stored class, not by the name shown: NULL, Alpen, Zulu, aip, map,
    // Österreich Süd. So "AIP - Austria", stored as aip, follows Zulu. 1720000000 is 09:46:40 UTC
    // and gains two hours of summer time, while -1 gives a placeholder instead of a date in 1969.
    EXPECT_EQ(Rows(), (CRows{
                          {"S5", "", "never"},  // no complete run yet
                          {"S3", "Alpen", "00.00.0000 -1:-1:-1"},
                          {"S6", "Zulu", "14.11.2023 23:13:20"},
                          {"aat7", "AIP - Austria", "01.01.1970 01:00:00"},
                          {"MDE1", "Deutschland", "14.11.2023 23:13:20"},
                          {"S2", "Österreich Süd", "03.07.2024 11:46:40"},
                      }));
    // A reload replaces the rows instead of adding to them.
    m_db.LoadInstalledMaps(m_records, m_dMinScale);
    EXPECT_EQ(Count(), 6);
    EXPECT_TRUE(NoLockHeld());
}

TEST_F(MapDatabaseTest, UnopenableFileLeavesAnEmptyListAndTheDefaultScale) {
    const std::string paths[] = {
        m_strFolder + "/missing/folder/KestrelUpdate.db",
        m_strFolder,  // a folder, not a file
    };
    for (const std::string& strPath : paths) {
        SCOPED_TRACE(strPath);
        // Left in the list on purpose: a failed open must still empty it, so an old list isn't
        // shown for a file that can't be read.
        m_records.push_back({"stale", "", false, -1});
        m_dMinScale = 0.6;
        EXPECT_FALSE(m_db.OpenMapDatabase(strPath, m_records, m_dMinScale));
        EXPECT_FALSE(m_db.IsOpen());
        EXPECT_EQ(Count(), 0);
        EXPECT_DOUBLE_EQ(m_dMinScale, 0.6);
        EXPECT_EQ(LogText(), "");  // a failed open is silent

        // Later operations find no connection: they log and say so.
        EXPECT_FALSE(m_db.RecordMapUpdate("ADE1", "Karte"));
        EXPECT_FALSE(m_db.DeleteMap("ADE1"));
        EXPECT_FALSE(m_db.LoadInstalledMaps(m_records, m_dMinScale));
        EXPECT_FALSE(m_db.SaveMinScale(m_dMinScale));
        EXPECT_EQ(Count(), 0);
        const std::string strLog = LogText();
        EXPECT_NE(strLog.find("CKestrelUpdateDlg::OnStart: CKestrelUpdateDlg::OnStart: 'unable "
                              "to open database file'"),
                  std::string::npos)
            << strLog;
        EXPECT_NE(strLog.find("LoadInstalledMaps 'unable to open database file'"),
                  std::string::npos)
            << strLog;
        EXPECT_NE(strLog.find("DeleteMap 'unable to open database file'"), std::string::npos)
            << strLog;
        // The next path expects a silent open again, so the lines logged for this one are skipped.
        m_nLogStart = LogText(true).size();
    }
    EXPECT_FALSE(fs::exists(m_strFolder + "/missing"));
}

TEST_F(MapDatabaseTest, LockHeldPastTheTimeoutFailsEveryOperationVisibly) {
    m_db.SetBusyTimeout(50);  // the test need not wait the seconds a user would
    Open();
    m_db.RecordMapUpdate("MDE1", "Alpen");
    {
        // Holds the lock for the whole block. The calls below each give up after 50 ms, and the
        // explicit ROLLBACK frees the file for the checks that follow.
        CPeerConnection locker(DbPath());
        ASSERT_EQ(locker.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);

        // Both ways of recording are tried, since a new serial adds a row and a known one changes
        // its row.
        EXPECT_FALSE(m_db.RecordMapUpdate("ADE1", "Karte"));  // new serial
        EXPECT_FALSE(m_db.RecordMapUpdate("MDE1", "Neu"));    // known serial
        EXPECT_FALSE(m_db.DeleteMap("MDE1"));
        EXPECT_FALSE(m_db.SaveMinScale(0.3));
        EXPECT_FALSE(m_db.LoadInstalledMaps(m_records, 0.3));

        locker.Exec("ROLLBACK");
    }
    const std::string strLog = LogText();
    const std::size_t nFirst = strLog.find(kLockedLine);
    ASSERT_NE(nFirst, std::string::npos) << strLog;
    // The line must stand in the log at least twice, so one failure can't stand in for another.
    EXPECT_NE(strLog.find(kLockedLine, nFirst + 1), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("LoadInstalledMaps 'database is locked'"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("DeleteMap 'database is locked'"), std::string::npos) << strLog;
    EXPECT_EQ(Count(), 0);

    // Nothing was half-recorded, and the store works again once the lock is gone.
    CPeerConnection peer(DbPath());
    EXPECT_EQ(peer.Rows("SELECT Serial, Class FROM maps"), (CRows{{"MDE1", "Alpen"}}));
    EXPECT_EQ(peer.Rows("SELECT Value FROM param"), (CRows{{"0.600000"}}));
    EXPECT_TRUE(m_db.RecordMapUpdate("ADE1", "Karte"));
    EXPECT_EQ(peer.Rows("SELECT Serial FROM maps ORDER BY Serial"), (CRows{{"ADE1"}, {"MDE1"}}));
}

// Another program (a list beside an update) holds the file for a moment:
// every operation waits for it instead of losing its record.
TEST_F(MapDatabaseTest, LockHeldForAMomentIsWaitedFor) {
    Open();
    ASSERT_TRUE(m_db.RecordMapUpdate("MDE1", "Alpen"));
    // The operations build on each other, so their order matters. The list is loaded while ADE1
    // and MDE1 both exist, which gives the count of 2 below, and the delete then leaves only MDE1
    // with its new class.
    struct {
        const char* pszWhat;
        std::function<bool()> operation;
    } const cases[] = {
        {"record new", [&] { return m_db.RecordMapUpdate("ADE1", "Karte"); }},
        {"record known", [&] { return m_db.RecordMapUpdate("MDE1", "Neu"); }},
        {"list", [&] { return m_db.LoadInstalledMaps(m_records, 0.45); }},
        {"delete", [&] { return m_db.DeleteMap("ADE1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CPeerConnection locker(DbPath());
        ASSERT_EQ(locker.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        // Let go well within the store's timeout; when the store asks first,
        // it waits, and either way the operation must succeed.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            locker.Exec("COMMIT");
        });
        // EXPECT, not ASSERT: leaving the test here would destroy a thread that hasn't been
        // joined, and that ends the whole program.
        EXPECT_TRUE(c.operation());
        // Must come before the locker goes out of scope, because the thread still uses its
        // connection.
        release.join();
    }
    CPeerConnection peer(DbPath());
    EXPECT_EQ(peer.Rows("SELECT Serial, Class FROM maps"), (CRows{{"MDE1", "Neu"}}));
    EXPECT_EQ(peer.Rows("SELECT Value FROM param"), (CRows{{"0.450000"}}));
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(LogText(), "");
}

TEST_F(MapDatabaseTest, StoredScaleSurvivesAnOpenThatCannotReadIt) {
    {
        CPeerConnection peer(DbPath());
        ASSERT_EQ(peer.Exec(kCreateTables), SQLITE_OK);
        ASSERT_EQ(peer.Exec("INSERT INTO param VALUES(1,'minScale','0.350000');"
                            "INSERT INTO maps (Serial,Class,Date) VALUES('MDE1','map',1)"),
                  SQLITE_OK);
    }
    m_db.SetBusyTimeout(50);
    {
        CPeerConnection locker(DbPath());
        ASSERT_EQ(locker.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        EXPECT_FALSE(Open());
        locker.Exec("ROLLBACK");
    }
    // The connection is kept although Open returned false, so false means that something failed
    // and not that the store is closed.
    EXPECT_TRUE(m_db.IsOpen());
    EXPECT_DOUBLE_EQ(m_dMinScale, 0.6);  // the window's default stays in the field
    EXPECT_EQ(Count(), 0);
    EXPECT_NE(LogText().find("LoadInstalledMaps 'database is locked'"), std::string::npos)
        << LogText();
    CPeerConnection peer(DbPath());
    // The default 0.6 must not be saved over a scale that couldn't be read, or one short lock
    // would lose the user's setting.
    EXPECT_EQ(peer.Rows("SELECT Value FROM param"), (CRows{{"0.350000"}}));

    // Once the lock is gone, the next open finds everything as it was.
    EXPECT_TRUE(Open());
    EXPECT_DOUBLE_EQ(m_dMinScale, 0.35);
    EXPECT_EQ(Count(), 1);
}

// The rollback journal cannot be made beside the file (a link to nowhere
// stands in its place, as a read-only folder would refuse it): the file
// reads, but no write can start, whoever runs the test (root ignores a
// read-only file mode).
TEST_F(MapDatabaseTest, UnwritableFileIsListedButEveryWriteFailsVisibly) {
    {
        CPeerConnection peer(DbPath());
        ASSERT_EQ(peer.Exec(kCreateTables), SQLITE_OK);
        ASSERT_EQ(peer.Exec("INSERT INTO param VALUES(1,'minScale','0.350000');"
                            "INSERT INTO maps (Serial,Class,Date) VALUES('MDE1','map',1)"),
                  SQLITE_OK);
    }
    fs::create_symlink(m_strFolder + "/missing/journal", DbPath() + "-journal");

    // False although the list and the scale were both read. The file still has version 0, and
    // bringing it up to date needs a write.
    EXPECT_FALSE(Open());
    EXPECT_DOUBLE_EQ(m_dMinScale, 0.35);
    EXPECT_EQ(Count(), 1);
    EXPECT_FALSE(m_db.RecordMapUpdate("ADE1", "Karte"));
    EXPECT_FALSE(m_db.RecordMapUpdate("MDE1", "Neu"));
    EXPECT_FALSE(m_db.DeleteMap("MDE1"));
    EXPECT_FALSE(m_db.SaveMinScale(0.5));
    EXPECT_FALSE(m_db.LoadInstalledMaps(m_records, 0.5));
    EXPECT_EQ(Count(), 1);  // the list itself was read
    m_db.Close();

    const std::string strLog = LogText();
    // Only the start of each line is compared, up to the quote, which leaves SQLite's own message
    // open.
    for (const char* pszLine : {"CKestrelUpdateDlg::OnStart: CKestrelUpdateDlg::OnStart: '",
                                "LoadInstalledMaps '", "DeleteMap '"}) {
        EXPECT_NE(strLog.find(pszLine), std::string::npos) << pszLine << " in\n" << strLog;
    }
    // Removes the link itself, which never had a target. The peer then reads the file without a
    // journal name beside it.
    fs::remove(DbPath() + "-journal");
    CPeerConnection peer(DbPath());
    EXPECT_EQ(peer.Rows("SELECT Serial, Class FROM maps"), (CRows{{"MDE1", "map"}}));
    EXPECT_EQ(peer.Rows("SELECT Value FROM param"), (CRows{{"0.350000"}}));
}

TEST_F(MapDatabaseTest, CorruptFileIsSurvivedWithLogLinesAndLeftAlone) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated. They don't
    // begin with the header SQLite expects, which leads to "file is not a database".
    std::mt19937 random(4711);
    std::string strGarbage(16384, '\0');
    for (char& c : strGarbage) c = static_cast<char>(random());
    {
        std::ofstream file(DbPath(), std::ios::binary);
        file << strGarbage;
    }

    EXPECT_FALSE(Open());
    EXPECT_FALSE(m_db.RecordMapUpdate("ADE1", "Karte"));
    EXPECT_FALSE(m_db.DeleteMap("ADE1"));
    EXPECT_FALSE(m_db.LoadInstalledMaps(m_records, m_dMinScale));
    m_db.Close();

    EXPECT_EQ(Count(), 0);
    EXPECT_DOUBLE_EQ(m_dMinScale, 0.6);
    const std::string strLog = LogText();
    for (const char* pszLine :
         {"CKestrelUpdateDlg::Init Database Error\n", "LoadInstalledMaps 'file is not a database'",
          "CKestrelUpdateDlg::OnStart: CKestrelUpdateDlg::OnStart: 'file is not a database'",
          "DeleteMap 'file is not a database'"}) {
        EXPECT_NE(strLog.find(pszLine), std::string::npos) << pszLine << " in\n" << strLog;
    }
    // The file must keep its bytes: the store may neither repair it nor replace it with a new
    // database.
    EXPECT_EQ(ReadFile(DbPath()), strGarbage);
}

}  // namespace
