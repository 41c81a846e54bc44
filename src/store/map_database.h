#pragma once
// The map database: the serials updated before, with product name and date,
// and the stored minimum scale of chart reduction. Problems are written to the
// log; no operation reports an error to its caller.

#include <string>

#include "store/map_display_name.h"
#include "support/controls.h"

struct sqlite3;

class CMapDatabase {
public:
    CMapDatabase() = default;
    ~CMapDatabase();
    CMapDatabase(const CMapDatabase&) = delete;
    CMapDatabase& operator=(const CMapDatabase&) = delete;

    // Opens (or creates) the file, creates the tables, loads the minimum scale
    // into dMinScale (or stores dMinScale when none is stored) and fills the
    // list. When the file cannot be opened, the list stays empty and dMinScale
    // unchanged.
    void OpenMapDatabase(const std::string& strPath, CListView& listMaps, double& dMinScale);
    // Refills the list (serial, name, date of the last update) ordered by the
    // stored class, then stores dMinScale.
    void LoadInstalledMaps(CListView& listMaps, double dMinScale);
    void SaveMinScale(double dMinScale);
    // Gives the serial's row the product name and the current time, inserting
    // the row when the serial has none.
    void RecordMapUpdate(const std::string& strSerial, const std::string& strProductName);
    // Deletes the serial's rows; failures are ignored.
    void DeleteMap(const std::string& strSerial);

    void Close();
    bool IsOpen() const { return m_pDb != nullptr; }

private:
    // The connection's last message, or why there is no connection.
    std::string ErrorMessage() const;
    void ReadMinScaleRow(double& dMinScale);

    sqlite3* m_pDb = nullptr;
    std::string m_strOpenError = "no database open";
};
