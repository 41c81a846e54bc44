#include "store/map_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "store/store_text.h"
#include "support/log_file.h"

namespace {

const char kCreateMaps[] =
    "CREATE TABLE IF NOT EXISTS maps (Id INTEGER PRIMARY KEY,Serial VARCHAR(32),Class "
    "VARCHAR(80),Date INTEGER);";
const char kCreateParam[] =
    "CREATE TABLE IF NOT EXISTS param (Id INTEGER PRIMARY KEY,Key VARCHAR(32),Value "
    "VARCHAR(32));";
// What the program installed on each medium (see installed_file.h), kept in
// the order of its key, so that a medium's rows are read in one sweep. Device
// and inode are stored as the signed 64-bit integers their bits make.
const char kCreateInstalled[] =
    "CREATE TABLE IF NOT EXISTS installed (Medium TEXT NOT NULL,Path TEXT NOT NULL,Size "
    "INTEGER,ModifiedNs INTEGER,Device INTEGER,Inode INTEGER,WrittenMd5 TEXT,ServiceMd5 "
    "TEXT,RecordedNs INTEGER,ChangedNs INTEGER,Timestamp TEXT,PRIMARY KEY(Medium,Path)) WITHOUT "
    "ROWID;";
// Version 2 kept neither the change time nor the time stamp: its rows match
// no copy's change time and are read once more, then recorded anew.
const char kAddInstalledColumns[] =
    "ALTER TABLE installed ADD COLUMN ChangedNs INTEGER;"
    "ALTER TABLE installed ADD COLUMN Timestamp TEXT;";
const char kSelectInstalled[] =
    "SELECT Path,Size,ModifiedNs,Device,Inode,WrittenMd5,ServiceMd5,RecordedNs,ChangedNs,"
    "Timestamp FROM installed WHERE Medium=?1";
const char kWriteInstalled[] =
    "INSERT OR REPLACE INTO installed VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";
const char kForgetInstalled[] = "DELETE FROM installed WHERE Medium=?1 AND Path=?2";
const char kSelectMinScale[] = "SELECT value FROM param WHERE key='minScale'";
// The value is bound as its "%lf" text, so the column holds e.g. "0.600000".
const char kSaveMinScale[] = "INSERT OR REPLACE INTO param VALUES(1,'minScale',?1)";
// The same, but nothing is written when that text is stored already.
const char kSaveChangedMinScale[] =
    "INSERT OR REPLACE INTO param SELECT 1,'minScale',?1 WHERE NOT EXISTS "
    "(SELECT 1 FROM param WHERE Id=1 AND Key='minScale' AND Value=?1 AND typeof(Value)='text')";
const char kSelectMaps[] = "SELECT Serial,Class,Date FROM maps ORDER BY Class";
const char kSelectSerial[] = "SELECT Serial FROM maps WHERE Serial=?";
// Both take ?1 serial, ?2 product name. A new row has no date until the
// serial's first complete run.
// A row that holds the name already is not written again: a write costs the
// journal's flushes at every run.
const char kUpdateMap[] = "UPDATE maps SET Class=?2 WHERE Serial=?1 AND Class IS NOT ?2";
const char kInsertMap[] = "INSERT INTO maps (Serial,Class,Date) VALUES(?1,?2,NULL)";
const char kCompleteMap[] = "UPDATE maps SET Date=?2 WHERE Serial=?1";
const char kSelectVersion[] = "PRAGMA user_version";
const char kSetVersion[] = "PRAGMA user_version = 3";
const char kSelectObjects[] =
    "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
const char kDeleteMap[] = "DELETE FROM maps WHERE Serial=?";

struct CStatementFinalizer {
    void operator()(sqlite3_stmt* pStatement) const { sqlite3_finalize(pStatement); }
};
// Finalized on every path out of the operation that prepared it.
using CStatement = std::unique_ptr<sqlite3_stmt, CStatementFinalizer>;

CStatement Prepare(sqlite3* pDb, const char* pszSql) {
    if (pDb == nullptr) return {};
    sqlite3_stmt* pStatement = nullptr;
    if (sqlite3_prepare_v2(pDb, pszSql, -1, &pStatement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(pStatement);
        return {};
    }
    return CStatement(pStatement);
}

// Every outside text reaches SQL this way, cut to the column limit.
void BindText(const CStatement& statement, int nIndex, const std::string& strText) {
    const std::string strStored = LimitStoredText(strText);
    sqlite3_bind_text(statement.get(), nIndex, strStored.data(), static_cast<int>(strStored.size()),
                      SQLITE_TRANSIENT);
}

// NULL reads as an empty text.
std::string ColumnText(const CStatement& statement, int nColumn) {
    const unsigned char* pText = sqlite3_column_text(statement.get(), nColumn);
    if (pText == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(pText),
                       sqlite3_column_bytes(statement.get(), nColumn));
}

// The same into an existing string.
void AssignColumnText(sqlite3_stmt* pStatement, int nColumn, std::string& strText) {
    const unsigned char* pText = sqlite3_column_text(pStatement, nColumn);
    if (pText == nullptr) {
        strText.clear();
        return;
    }
    strText.assign(reinterpret_cast<const char*>(pText),
                   static_cast<std::size_t>(sqlite3_column_bytes(pStatement, nColumn)));
}

// The stored date as whole seconds (truncated toward zero); -1, which shows
// as no date, when the value does not fit a 64-bit count.
std::int64_t ColumnSeconds(const CStatement& statement, int nColumn) {
    const double dSeconds = sqlite3_column_double(statement.get(), nColumn);
    if (!std::isfinite(dSeconds) || std::fabs(dSeconds) >= 9.2e18) return -1;
    return static_cast<std::int64_t>(dSeconds);
}

void LogDeleteError(const std::string& strMessage) {
    Log(CSTLogFile::GetInstance(), "DeleteMap '%s'", strMessage.c_str());
}

void LogLoadError(const std::string& strMessage) {
    Log(CSTLogFile::GetInstance(), "LoadInstalledMaps '%s'", strMessage.c_str());
}

// Recording failures are logged in two layers: the quoted message gets the
// prefix once, and the line gets it again.
void LogRecordError(const std::string& strMessage) {
    const std::string strInner = "CKestrelUpdateDlg::OnStart: '" + strMessage + "'";
    Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::OnStart: %s", strInner.c_str());
}

const char kNotOpen[] = "no database open";

std::string Lower(std::string str) {
    std::transform(str.begin(), str.end(), str.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return str;
}

// The columns of our tables in a file of schema version nVersion, as
// table_info names them (lower case).
const std::vector<std::string>* ExpectedColumns(const std::string& strTable, int nVersion) {
    static const std::vector<std::string> kMaps = {"id", "serial", "class", "date"};
    static const std::vector<std::string> kParam = {"id", "key", "value"};
    static const std::vector<std::string> kInstalled2 = {"medium",     "path",       "size",
                                                         "modifiedns", "device",     "inode",
                                                         "writtenmd5", "servicemd5", "recordedns"};
    static const std::vector<std::string> kInstalled = [] {
        std::vector<std::string> columns = kInstalled2;
        columns.insert(columns.end(), {"changedns", "timestamp"});
        return columns;
    }();
    if (strTable == "maps") return &kMaps;
    if (strTable == "param") return &kParam;
    if (strTable == "installed") return nVersion == 2 ? &kInstalled2 : &kInstalled;
    return nullptr;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string str;
    for (const std::string& part : parts) str += (str.empty() ? "" : ",") + part;
    return str;
}

}  // namespace

CMapDatabase::~CMapDatabase() { Close(); }

void CMapDatabase::Close() {
    if (m_pDb != nullptr) sqlite3_close(m_pDb);
    m_pDb = nullptr;
    m_bForeign = false;
    m_strForeign.clear();
    m_strOpenError = kNotOpen;
}

void CMapDatabase::SetBusyTimeout(int nMilliseconds) {
    m_nBusyTimeoutMs = nMilliseconds;
    if (m_pDb != nullptr) sqlite3_busy_timeout(m_pDb, m_nBusyTimeoutMs);
}

std::string CMapDatabase::ErrorMessage() const {
    return m_pDb != nullptr ? sqlite3_errmsg(m_pDb) : m_strOpenError;
}

bool CMapDatabase::OpenConnection(const std::string& strPath, int nFlags) {
    Close();
    sqlite3* pDb = nullptr;
    // A connection is used by one thread at a time (a run opens its own), so
    // SQLite's lock around every call is not needed.
    const int nResult =
        sqlite3_open_v2(strPath.c_str(), &pDb, nFlags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (nResult != SQLITE_OK) {
        // sqlite3_open hands out a handle even when it fails; keep only its
        // message, for the operations that will find no connection.
        m_strOpenError = pDb != nullptr ? sqlite3_errmsg(pDb) : sqlite3_errstr(nResult);
        sqlite3_close(pDb);
        return false;
    }
    m_pDb = pDb;
    // A program beside this one (a list while an update runs) holds the file
    // only for a moment: wait for it rather than lose a record.
    sqlite3_busy_timeout(m_pDb, m_nBusyTimeoutMs);
    return true;
}

bool CMapDatabase::Open(const std::string& strPath) {
    if (!OpenConnection(strPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return false;
    int nVersion = 0;
    const ESchema eSchema = InspectSchema(nVersion);
    if (eSchema == ESchema::Foreign) {
        // Another program's file, or a newer one of ours: writing our tables
        // into it could break it for its owner.
        m_bForeign = true;
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::Init Database %s holds %s, not this program's tables; it is "
            "left as it is\n",
            strPath.c_str(), m_strForeign.c_str());
        return false;
    }
    bool bOk = true;
    if (sqlite3_exec(m_pDb, kCreateMaps, nullptr, nullptr, nullptr) != SQLITE_OK) {
        Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::Init Database Error\n");
        bOk = false;
    }
    sqlite3_exec(m_pDb, kCreateParam, nullptr, nullptr, nullptr);
    // Our own file from before: version 0 is version 1's schema, which lacks
    // only the installed files. The table and the version go in together; a
    // file that cannot be written keeps its version and is given it another
    // time (the record of installed files only saves reading).
    if (eSchema == ESchema::Ours && nVersion < kMapDatabaseVersion) {
        if (Exec("BEGIN IMMEDIATE")) {
            const bool bTable = nVersion == 2 ? Exec(kAddInstalledColumns) : Exec(kCreateInstalled);
            if (bTable && Exec(kSetVersion) && Exec("COMMIT")) return bOk;
            Exec("ROLLBACK");
        }
        Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::Init Database %s not migrated: %s\n",
            strPath.c_str(), ErrorMessage().c_str());
    }
    return bOk;
}

bool CMapDatabase::Exec(const char* pszSql) {
    return m_pDb != nullptr && sqlite3_exec(m_pDb, pszSql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CMapDatabase::OpenForReading(const std::string& strPath) {
    if (!OpenConnection(strPath, SQLITE_OPEN_READONLY)) return false;
    int nVersion = 0;
    if (InspectSchema(nVersion) != ESchema::Ours) {
        m_bForeign = !m_strForeign.empty();
        return false;
    }
    return true;
}

bool CMapDatabase::LoadInstalledFiles(const std::string& strMedium, CInstalledFiles& files) {
    files.clear();
    if (m_bForeign || strMedium.empty()) return false;
    CStatement query = Prepare(m_pDb, kSelectInstalled);
    if (!query) {
        // A file of an older version opened for reading has no such table.
        LogLoadError(ErrorMessage());
        return false;
    }
    sqlite3_bind_text(query.get(), 1, strMedium.data(), static_cast<int>(strMedium.size()),
                      SQLITE_TRANSIENT);
    int nResult;
    // A medium holds thousands of rows: each is read in place, into the
    // entry it becomes.
    sqlite3_stmt* pRow = query.get();
    while ((nResult = sqlite3_step(pRow)) == SQLITE_ROW) {
        // The rows come in the order of their key: each goes in at the end.
        const auto it = files.emplace_hint(files.end(), ColumnText(query, 0), CInstalledFile{});
        CInstalledFile& file = it->second;
        file.strPath = it->first;
        file.nSize = sqlite3_column_int64(pRow, 1);
        file.nModifiedNs = sqlite3_column_int64(pRow, 2);
        file.nDevice = static_cast<std::uint64_t>(sqlite3_column_int64(pRow, 3));
        file.nInode = static_cast<std::uint64_t>(sqlite3_column_int64(pRow, 4));
        AssignColumnText(pRow, 5, file.strWrittenMd5);
        AssignColumnText(pRow, 6, file.strServiceMd5);
        file.nRecordedNs = sqlite3_column_int64(pRow, 7);
        file.nChangedNs = sqlite3_column_int64(pRow, 8);
        AssignColumnText(pRow, 9, file.strTimestamp);
    }
    if (nResult != SQLITE_DONE) {
        LogLoadError(ErrorMessage());
        files.clear();
        return false;
    }
    return true;
}

CRunRecordResult CMapDatabase::RecordRunEnd(const CRunRecord& record) {
    CRunRecordResult result;
    const bool bFiles =
        !record.strMedium.empty() && !(record.installed.empty() && record.forgotten.empty());
    if (RefuseForeignWrite("RecordRunEnd")) return result;
    if (!bFiles) {
        if (record.bComplete)
            result.bCompleteWritten =
                RecordCompleteUpdate(record.strSerial, record.nCompleteSeconds);
        return result;
    }
    if (!Exec("BEGIN IMMEDIATE")) {
        // Without a transaction the date still counts; the files are left out.
        Log(CSTLogFile::GetInstance(), "RecordRunEnd '%s'", ErrorMessage().c_str());
        if (record.bComplete)
            result.bCompleteWritten =
                RecordCompleteUpdate(record.strSerial, record.nCompleteSeconds);
        return result;
    }
    if (record.bComplete && !RecordCompleteUpdate(record.strSerial, record.nCompleteSeconds)) {
        Exec("ROLLBACK");
        return result;
    }
    // The files in a savepoint of their own: when they cannot be written,
    // the date still goes in.
    Exec("SAVEPOINT installed_files");
    result.bInstalledWritten = WriteInstalledFiles(record);
    if (!result.bInstalledWritten) {
        Log(CSTLogFile::GetInstance(), "RecordRunEnd: installed files not recorded: '%s'",
            ErrorMessage().c_str());
        Exec("ROLLBACK TO installed_files");
    }
    Exec("RELEASE installed_files");
    if (!Exec("COMMIT")) {
        Log(CSTLogFile::GetInstance(), "RecordRunEnd '%s'", ErrorMessage().c_str());
        Exec("ROLLBACK");
        return CRunRecordResult();
    }
    result.bCompleteWritten = record.bComplete;
    return result;
}

bool CMapDatabase::WriteInstalledFiles(const CRunRecord& record) {
    CStatement forget = Prepare(m_pDb, kForgetInstalled);
    CStatement write = Prepare(m_pDb, kWriteInstalled);
    if (!forget || !write) return false;
    const std::string& strMedium = record.strMedium;
    auto bindText = [](const CStatement& statement, int nIndex, const std::string& strText) {
        sqlite3_bind_text(statement.get(), nIndex, strText.data(), static_cast<int>(strText.size()),
                          SQLITE_TRANSIENT);
    };
    for (const std::string& strPath : record.forgotten) {
        sqlite3_reset(forget.get());
        bindText(forget, 1, strMedium);
        bindText(forget, 2, strPath);
        if (sqlite3_step(forget.get()) != SQLITE_DONE) return false;
    }
    for (const CInstalledFile& file : record.installed) {
        sqlite3_reset(write.get());
        bindText(write, 1, strMedium);
        bindText(write, 2, file.strPath);
        sqlite3_bind_int64(write.get(), 3, file.nSize);
        sqlite3_bind_int64(write.get(), 4, file.nModifiedNs);
        sqlite3_bind_int64(write.get(), 5, static_cast<sqlite3_int64>(file.nDevice));
        sqlite3_bind_int64(write.get(), 6, static_cast<sqlite3_int64>(file.nInode));
        bindText(write, 7, file.strWrittenMd5);
        bindText(write, 8, file.strServiceMd5);
        sqlite3_bind_int64(write.get(), 9, file.nRecordedNs);
        sqlite3_bind_int64(write.get(), 10, file.nChangedNs);
        bindText(write, 11, file.strTimestamp);
        if (sqlite3_step(write.get()) != SQLITE_DONE) return false;
    }
    return true;
}

bool CMapDatabase::OpenMapDatabase(const std::string& strPath, std::vector<CMapRecord>& records,
                                   double& dMinScale) {
    records.clear();
    // Tables that could not be made were logged; the rest goes on.
    bool bOk = Open(strPath);
    if (!IsOpen() || m_bForeign) return false;
    const EScaleRow eScale = ReadMinScaleRow(dMinScale);
    if (eScale == EScaleRow::Absent && !StoreMinScale(dMinScale, true)) bOk = false;
    if (!ReadMapList(records)) bOk = false;
    // A stored scale that could not be read stays as it is.
    if (eScale == EScaleRow::Failed) return false;
    // The scale in its stored form, written only when that text differs;
    // then whether the file can be written at all, found out by a write that
    // is rolled back: it costs none of a commit's flushes.
    return StoreMinScale(dMinScale, false) && ProbeWrite(dMinScale) && bOk;
}

bool CMapDatabase::ReadMapRecords(std::vector<CMapRecord>& records, double& dMinScale) {
    records.clear();
    if (!IsOpen() || m_bForeign) return false;
    const bool bScale = ReadMinScaleRow(dMinScale) != EScaleRow::Failed;
    return ReadMapList(records) && bScale;
}

bool CMapDatabase::ProbeWrite(double dMinScale) {
    if (RefuseForeignWrite("SaveMinScale")) return false;
    if (!Exec("BEGIN IMMEDIATE")) {
        LogLoadError(ErrorMessage());
        return false;
    }
    bool bWritten = false;
    {
        CStatement statement = Prepare(m_pDb, kSaveMinScale);
        if (statement) {
            BindText(statement, 1, FormatStoredMinScale(dMinScale));
            bWritten = sqlite3_step(statement.get()) == SQLITE_DONE;
        }
        if (!bWritten) LogLoadError(ErrorMessage());
    }
    Exec("ROLLBACK");
    return bWritten;
}

CMapDatabase::ESchema CMapDatabase::InspectSchema(int& nVersion) {
    {
        CStatement version = Prepare(m_pDb, kSelectVersion);
        if (!version || sqlite3_step(version.get()) != SQLITE_ROW) return ESchema::Unreadable;
        nVersion = sqlite3_column_int(version.get(), 0);
    }
    if (nVersion < 0 || nVersion > kMapDatabaseVersion) {
        m_strForeign = "schema version " + std::to_string(nVersion);
        return ESchema::Foreign;
    }
    std::vector<std::string> tables;
    {
        CStatement objects = Prepare(m_pDb, kSelectObjects);
        if (!objects) return ESchema::Unreadable;
        int nResult;
        while ((nResult = sqlite3_step(objects.get())) == SQLITE_ROW) {
            const std::string strType = ColumnText(objects, 0);
            const std::string strName = Lower(ColumnText(objects, 1));
            if (strType != "table" || ExpectedColumns(strName, nVersion) == nullptr) {
                m_strForeign = strType + " " + ColumnText(objects, 1);
                return ESchema::Foreign;
            }
            tables.push_back(strName);
        }
        if (nResult != SQLITE_DONE) return ESchema::Unreadable;
    }
    for (const std::string& strTable : tables) {
        CStatement info = Prepare(m_pDb, ("PRAGMA table_info(" + strTable + ")").c_str());
        if (!info) return ESchema::Unreadable;
        std::vector<std::string> columns;
        while (sqlite3_step(info.get()) == SQLITE_ROW)
            columns.push_back(Lower(ColumnText(info, 1)));
        if (columns != *ExpectedColumns(strTable, nVersion)) {
            m_strForeign = "table " + strTable + " (" + Joined(columns) + ")";
            return ESchema::Foreign;
        }
    }
    return ESchema::Ours;
}

bool CMapDatabase::RefuseForeignWrite(const char* szOperation) const {
    if (!m_bForeign) return false;
    Log(CSTLogFile::GetInstance(), "%s: the map database holds %s; nothing written\n", szOperation,
        m_strForeign.c_str());
    return true;
}

CMapDatabase::EScaleRow CMapDatabase::ReadMinScaleRow(double& dMinScale) {
    CStatement query = Prepare(m_pDb, kSelectMinScale);
    if (!query) {
        LogLoadError(ErrorMessage());
        return EScaleRow::Failed;
    }
    const int nResult = sqlite3_step(query.get());
    if (nResult == SQLITE_ROW) {
        // A NULL value counts as no stored value: the default stays and is stored.
        if (sqlite3_column_type(query.get(), 0) == SQLITE_NULL) return EScaleRow::Absent;
        dMinScale = ReadStoredMinScale(ColumnText(query, 0));
        return EScaleRow::Read;
    }
    if (nResult == SQLITE_DONE) return EScaleRow::Absent;
    LogLoadError(ErrorMessage());
    return EScaleRow::Failed;
}

bool CMapDatabase::LoadInstalledMaps(std::vector<CMapRecord>& records, double dMinScale) {
    const bool bRead = ReadMapList(records);
    return SaveMinScale(dMinScale) && bRead;
}

bool CMapDatabase::ReadMapList(std::vector<CMapRecord>& records) {
    records.clear();
    // Another program's table of that name means something else.
    if (m_bForeign) return false;
    CStatement query = Prepare(m_pDb, kSelectMaps);
    if (!query) {
        LogLoadError(ErrorMessage());
        return false;
    }
    int nResult;
    while ((nResult = sqlite3_step(query.get())) == SQLITE_ROW) {
        const std::string strSerial = ColumnText(query, 0);
        const std::string strClass = ColumnText(query, 1);
        CMapRecord record;
        record.strSerial = strSerial;
        record.strName = MapDisplayName(strClass, strSerial);
        record.bHasDate = sqlite3_column_type(query.get(), 2) != SQLITE_NULL;
        if (record.bHasDate) record.nDate = ColumnSeconds(query, 2);
        records.push_back(std::move(record));
    }
    if (nResult != SQLITE_DONE) {
        LogLoadError(ErrorMessage());
        return false;
    }
    return true;
}

std::string CMapDatabase::DateText(const CMapRecord& record) const {
    return record.bHasDate ? FormatMapDate(record.nDate) : m_strNoDate;
}

bool CMapDatabase::SaveMinScale(double dMinScale) { return StoreMinScale(dMinScale, false); }

bool CMapDatabase::StoreMinScale(double dMinScale, bool bAlways) {
    if (RefuseForeignWrite("SaveMinScale")) return false;
    CStatement statement = Prepare(m_pDb, bAlways ? kSaveMinScale : kSaveChangedMinScale);
    if (!statement) {
        LogLoadError(ErrorMessage());
        return false;
    }
    BindText(statement, 1, FormatStoredMinScale(dMinScale));
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        LogLoadError(ErrorMessage());
        return false;
    }
    return true;
}

bool CMapDatabase::RecordMapUpdate(const std::string& strSerial,
                                   const std::string& strProductName) {
    if (RefuseForeignWrite("RecordMapUpdate")) return false;
    bool bKnown = false;
    {
        CStatement query = Prepare(m_pDb, kSelectSerial);
        if (!query) {
            LogRecordError(ErrorMessage());
            return false;
        }
        BindText(query, 1, strSerial);
        const int nResult = sqlite3_step(query.get());
        // Inserting after a failed look-up could add a second row for the
        // serial, so a failed look-up records nothing.
        if (nResult != SQLITE_ROW && nResult != SQLITE_DONE) {
            LogRecordError(ErrorMessage());
            return false;
        }
        bKnown = nResult == SQLITE_ROW;
    }  // finalized before the write, so the write commits at once
    CStatement write = Prepare(m_pDb, bKnown ? kUpdateMap : kInsertMap);
    if (!write) {
        LogRecordError(ErrorMessage());
        return false;
    }
    BindText(write, 1, strSerial);
    BindText(write, 2, strProductName);
    if (sqlite3_step(write.get()) != SQLITE_DONE) {
        LogRecordError(ErrorMessage());
        return false;
    }
    return true;
}

bool CMapDatabase::RecordCompleteUpdate(const std::string& strSerial, std::int64_t nSeconds) {
    if (RefuseForeignWrite("RecordCompleteUpdate")) return false;
    CStatement write = Prepare(m_pDb, kCompleteMap);
    if (!write) {
        LogRecordError(ErrorMessage());
        return false;
    }
    BindText(write, 1, strSerial);
    sqlite3_bind_int64(write.get(), 2, static_cast<sqlite3_int64>(nSeconds));
    if (sqlite3_step(write.get()) != SQLITE_DONE) {
        LogRecordError(ErrorMessage());
        return false;
    }
    return true;
}

bool CMapDatabase::DeleteMap(const std::string& strSerial) {
    if (RefuseForeignWrite("DeleteMap")) return false;
    CStatement statement = Prepare(m_pDb, kDeleteMap);
    if (!statement) {
        LogDeleteError(ErrorMessage());
        return false;
    }
    BindText(statement, 1, strSerial);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        LogDeleteError(ErrorMessage());
        return false;
    }
    return true;
}
