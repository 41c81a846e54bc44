#pragma once
// The map database: the serials updated before, with product name and date,
// and the stored minimum scale of chart reduction. Every problem is written to
// the log, and every operation tells its caller whether it worked, so that a
// record that could not be written or read is never lost in silence.

#include <cstdint>
#include <string>
#include <vector>

#include "store/map_display_name.h"

struct sqlite3;

// How long an operation waits for a lock that another connection (another
// program beside this one) holds on the file before it fails.
inline constexpr int kDefaultBusyTimeoutMs = 5000;

// One serial updated before, as the map list shows it.
struct CMapRecord {
    std::string strSerial;
    std::string strName;  // the product's display name (MapDisplayName)
    std::string strDate;  // the last update, as FormatMapDate writes it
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
    // True when the connection is open and the tables are there.
    bool Open(const std::string& strPath);
    // Opens as Open does, loads the minimum scale into dMinScale (or stores
    // dMinScale when none is stored) and reads the records. When the file
    // cannot be opened, the records stay empty and dMinScale unchanged,
    // silently. A stored scale that cannot be read is not replaced by
    // dMinScale. True when all of it worked.
    bool OpenMapDatabase(const std::string& strPath, std::vector<CMapRecord>& records,
                         double& dMinScale);
    // Reads the records (serial, name, date of the last update) ordered by
    // the stored class, then stores dMinScale. True when every record was
    // read and the scale stored; on a failure the records read before it stay.
    bool LoadInstalledMaps(std::vector<CMapRecord>& records, double dMinScale);
    // True when the scale was stored.
    bool SaveMinScale(double dMinScale);
    // Gives the serial's row the product name and the current time, inserting
    // the row when the serial has none. True when the row was written.
    bool RecordMapUpdate(const std::string& strSerial, const std::string& strProductName);
    // Deletes the serial's rows. True when the delete ran (also when there
    // was no such row); a failure is logged as "DeleteMap '<message>'".
    bool DeleteMap(const std::string& strSerial);

    void Close();
    bool IsOpen() const { return m_pDb != nullptr; }

private:
    // The connection's last message, or why there is no connection.
    std::string ErrorMessage() const;
    enum class EScaleRow { Read, Absent, Failed };
    EScaleRow ReadMinScaleRow(double& dMinScale);
    bool ReadMapList(std::vector<CMapRecord>& records);

    sqlite3* m_pDb = nullptr;
    int m_nBusyTimeoutMs = kDefaultBusyTimeoutMs;
    std::string m_strOpenError = "no database open";
};
