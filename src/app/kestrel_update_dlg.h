#pragma once
// The main window's logic: its fields, the two lists, the bars, the map
// database and the update run, written against the toolkit interface only.

#include <string>
#include <vector>

#include "store/map_database.h"
#include "ui/toolkit.h"
#include "update/update_run.h"

class CKestrelUpdateDlg : public CWindowEvents {
public:
    explicit CKestrelUpdateDlg(CToolkit& toolkit);
    ~CKestrelUpdateDlg() override;
    CKestrelUpdateDlg(const CKestrelUpdateDlg&) = delete;
    CKestrelUpdateDlg& operator=(const CKestrelUpdateDlg&) = delete;

    // Language, title, columns, texts, default destination, per-user folder,
    // log file and map database; then shows the fields.
    void OnInitDialog();

    // Handlers of the window's events.
    void OnStart() override;
    // Like Start, but stops once every record is decided: what an update
    // would do, with nothing written (Run().Plan() has it).
    void OnCheck();
    void OnCancelButton() override;
    void OnChangePath() override;
    void OnMapListClick(int nRow) override;
    void OnMapListRightClick(int nRow) override;

    // Moves values between the members and the controls: true takes, false shows.
    bool UpdateData(bool bSaveAndValidate);
    void FindDefaultDestPath();
    // Media were mounted or removed: while idle, a device folder that
    // appears replaces the default destination, as long as neither the
    // destination member nor its field has been changed from it.
    void OnMediaChanged();

    // True once the window has been closed with Cancel/Exit while idle.
    bool IsClosed() const { return m_bClosed; }
    // The per-user folder chosen at initialisation (ends in a separator).
    const std::string& UserFolder() const { return m_strUserFolder; }
    // m_strSerial, m_strDestPath, m_bForceUpdate, m_dMinScale as last taken or set.
    const CWindowFields& Fields() const { return m_fields; }
    // The run: whether one is active, its result, its records and totals.
    const CUpdateRun& Run() const { return m_run; }
    bool IsDatabaseOpen() const { return m_db.IsOpen(); }
    // False when the map list could not be read whole at the last (re)load.
    bool IsMapListRead() const { return m_bMapListRead; }
    // Refills the map list from the database (and stores the minimum scale).
    bool ReloadMapList();
    // The map list's rows as stored (dates as times, not as shown).
    bool ReadMapRecords(std::vector<CMapRecord>& records) { return m_db.ReadMapRecords(records); }

private:
    CWindowFields m_fields;
    CMapDatabase m_db;
    CUpdateRun m_run;

    CToolkit& m_toolkit;
    std::string m_strUserFolder;
    bool m_bClosed = false;
    std::string m_strDefaultDest;  // what FindDefaultDestPath chose last
    bool m_bMapListRead = false;
};
