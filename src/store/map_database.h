#pragma once
// The map database: the serials updated before, with product name and date,
// and the stored minimum scale of chart reduction. Every problem is written to
// the log, and every operation tells its caller whether it worked, so that a
// record that could not be written or read is never lost in silence.

#include <cstdint>
#include <string>
#include <vector>

#include "store/installed_file.h"
#include "store/map_display_name.h"

struct sqlite3;

// The schema version this program writes into its database (user_version).
// Files of ours from before it carry 0 or 1 and are given it when opened:
// version 2 added the table of installed files, version 3 its change times
// and time stamps.
inline constexpr int kMapDatabaseVersion = 3;

// How long an operation waits for a lock that another connection (another
// program beside this one) holds on the file before it fails.
inline constexpr int kDefaultBusyTimeoutMs = 5000;

// A row of the map list as stored, for a front end that shows the date in a
// form of its own.
// What the end of an installing run writes, in one transaction.
struct CRunRecord {
    std::string strSerial;
    // The run installed every item: the serial's date is set to this.
    bool bComplete = false;
    std::int64_t nCompleteSeconds = 0;
    // The medium the files below are on; empty: none are recorded.
    std::string strMedium;
    std::vector<CInstalledFile> installed;  // added or replaced
    std::vector<std::string> forgotten;     // paths whose record no longer holds
};

struct CRunRecordResult {
    bool bCompleteWritten = false;   // (false also when there was none to write)
    bool bInstalledWritten = false;  // the installed files and the forgotten ones
};

struct CMapRecord {
    std::string strSerial;
    std::string strName;      // as the list shows it (MapDisplayName)
    bool bHasDate = false;    // false until the serial's first complete run
    std::int64_t nDate = -1;  // seconds since 1970 UTC; -1 when unreadable
};

class CMapDatabase {
public:
    CMapDatabase() = default;
    ~CMapDatabase();
    CMapDatabase(const CMapDatabase&) = delete;
    CMapDatabase& operator=(const CMapDatabase&) = delete;

    // The wait for another connection's lock, for the open connection and
    // later opens (kDefaultBusyTimeoutMs until set).
    void SetBusyTimeout(int nMilliseconds);

    // Opens (or creates) the file and creates the tables; nothing is read.
    // A file whose schema is not ours (IsForeign) is left as it is: nothing
    // is created or written. True when the connection is open and the tables
    // are ours.
    bool Open(const std::string& strPath);
    // Opens an existing file for reading only: nothing is created, migrated
    // or written. False when there is no such file or it is not ours.
    bool OpenForReading(const std::string& strPath);
    // Opens as Open does, loads the minimum scale into dMinScale (or stores
    // dMinScale when none is stored) and reads the records. When the file
    // cannot be opened, the records stay empty and dMinScale unchanged,
    // silently. A stored scale that cannot be read is not replaced by
    // dMinScale. True when all of it worked.
    bool OpenMapDatabase(const std::string& strPath, std::vector<CMapRecord>& records,
                         double& dMinScale);
    // Reads the records and the stored minimum scale into dMinScale (left as
    // it is when none is stored) and writes nothing, for a connection opened
    // for reading. True when both were read.
    bool ReadMapRecords(std::vector<CMapRecord>& records, double& dMinScale);
    // Reads the records (serial, name, date of the last complete update)
    // ordered by the stored class, then stores dMinScale. True when every
    // record was read and the scale stored; on a failure the records read
    // before it stay.
    bool LoadInstalledMaps(std::vector<CMapRecord>& records, double dMinScale);
    // True when the scale was stored. A scale stored already is not written
    // again (a write costs the journal's flushes at every reload).
    bool SaveMinScale(double dMinScale);
    // Gives the serial's row the product name, inserting the row (with no
    // date yet) when the serial has none. The date of the last update is not
    // touched: only a complete run sets it (RecordCompleteUpdate). True when
    // the row was written.
    bool RecordMapUpdate(const std::string& strSerial, const std::string& strProductName);
    // Sets the date of the serial's row (seconds since 1970 UTC) after a run
    // that installed every item. True when the row was written (also when
    // the serial has no row).
    bool RecordCompleteUpdate(const std::string& strSerial, std::int64_t nSeconds);
    // The record of files installed on the medium strMedium, by path. False
    // (files empty) when it cannot be read; that only costs reading the copies.
    bool LoadInstalledFiles(const std::string& strMedium, CInstalledFiles& files);
    // Writes the end of a run in one transaction: the serial's date when the
    // run was complete, and the record of installed files. A record of files
    // that cannot be written is logged and left out; the date is written all
    // the same.
    CRunRecordResult RecordRunEnd(const CRunRecord& record);
    // Deletes the serial's rows. True when the delete ran (also when there
    // was no such row); a failure is logged as "DeleteMap '<message>'".
    bool DeleteMap(const std::string& strSerial);

    void Close();
    bool IsOpen() const { return m_pDb != nullptr; }
    // The open file holds a schema this program does not know (a newer
    // version, tables of another program): it is never written.
    bool IsForeign() const { return m_bForeign; }
    // What was found instead of our schema (empty unless IsForeign).
    const std::string& ForeignSchema() const { return m_strForeign; }
    // The list's date of a record: FormatMapDate's, or the no-date text.
    std::string DateText(const CMapRecord& record) const;
    // The date text of a serial that has had no complete run yet
    // (the front end's word for "never", in the user's language).
    void SetNoDateText(std::string strText) { m_strNoDate = std::move(strText); }

private:
    // Closes what is open and opens strPath with the SQLite flags given;
    // false (with m_strOpenError set) when it cannot be opened.
    bool OpenConnection(const std::string& strPath, int nFlags);
    // The connection's last message, or why there is no connection.
    std::string ErrorMessage() const;
    enum class EScaleRow { Read, Absent, Failed };
    EScaleRow ReadMinScaleRow(double& dMinScale);
    bool ReadMapList(std::vector<CMapRecord>& records);
    // Looks at the open file's schema: true when it is ours (or empty), with
    // nVersion its user_version; false with m_strForeign set when it is not,
    // or when it cannot be read (then the operations report their errors).
    enum class ESchema { Ours, Foreign, Unreadable };
    ESchema InspectSchema(int& nVersion);
    // Refuses a write to a foreign file, with a log line; true when refused.
    bool RefuseForeignWrite(const char* szOperation) const;
    // bAlways writes even an unchanged scale.
    bool StoreMinScale(double dMinScale, bool bAlways);
    // Whether the file can be written: the scale's write, rolled back.
    bool ProbeWrite(double dMinScale);
    bool WriteInstalledFiles(const CRunRecord& record);
    bool Exec(const char* pszSql);

    sqlite3* m_pDb = nullptr;
    int m_nBusyTimeoutMs = kDefaultBusyTimeoutMs;
    std::string m_strOpenError = "no database open";
    bool m_bForeign = false;
    std::string m_strForeign;
    std::string m_strNoDate = "never";
};
