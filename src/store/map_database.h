#pragma once
// The map database: the serials updated before, with product name and date,
// and the stored minimum scale of chart reduction. Every problem is written to
// the log, and every operation tells its caller whether it worked, so that a
// record that could not be written or read is never lost in silence.

#include <string>

#include "store/map_display_name.h"
#include "support/controls.h"

struct sqlite3;

// How long an operation waits for a lock that another connection (another
// program beside this one) holds on the file before it fails.
inline constexpr int kDefaultBusyTimeoutMs = 5000;

class CMapDatabase {
public:
    CMapDatabase() = default;
    ~CMapDatabase();
    CMapDatabase(const CMapDatabase&) = delete;
    CMapDatabase& operator=(const CMapDatabase&) = delete;

    // The wait for another connection's lock, for the open connection and
    // later opens (kDefaultBusyTimeoutMs until set).
    void SetBusyTimeout(int nMilliseconds);

    // Opens (or creates) the file, creates the tables, loads the minimum scale
    // into dMinScale (or stores dMinScale when none is stored) and fills the
    // list. When the file cannot be opened, the list stays empty and dMinScale
    // unchanged, silently. A stored scale that cannot be read is not replaced
    // by dMinScale. True when all of it worked.
    bool OpenMapDatabase(const std::string& strPath, CListView& listMaps, double& dMinScale);
    // Refills the list (serial, name, date of the last update) ordered by the
    // stored class, then stores dMinScale. True when the whole list was read
    // and the scale stored; on a failure the rows read before it stay listed.
    bool LoadInstalledMaps(CListView& listMaps, double dMinScale);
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
    bool ReadMapList(CListView& listMaps);

    sqlite3* m_pDb = nullptr;
    int m_nBusyTimeoutMs = kDefaultBusyTimeoutMs;
    std::string m_strOpenError = "no database open";
};
