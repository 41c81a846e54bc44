#pragma once
// The main window's logic: its fields, the two lists, the bars, the map
// database and the update run, written against the toolkit interface only.
// It is the run's observer and answers its questions: every event becomes
// the window's texts, rows, captions and boxes. The toolkit decides where
// the run goes: on the calling thread (the run then polls the toolkit's
// messages at its checks) or on a worker thread (events then arrive on the
// toolkit's thread as posted calls, and questions as calls the run waits for).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/service_settings.h"
#include "store/map_database.h"
#include "support/platform.h"
#include "ui/toolkit.h"
#include "update/update_run.h"

class CKestrelUpdateDlg : public CWindowEvents, private CRunObserver, private CRunQuestions {
public:
    // Every run of the window reaches the service through `settings`, made
    // at start-up; they must outlive the window.
    CKestrelUpdateDlg(CToolkit& toolkit, const CServiceSettings& settings);
    // Cancels a run still going and waits for it.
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
    // Escape or the close box: while a run is active the window asks whether
    // to cancel it (the run goes on meanwhile); otherwise as Cancel.
    void OnCloseRequest() override;
    void OnChangePath() override;
    void OnMapListClick(int nRow) override;
    void OnMapListRightClick(int nRow) override;

    // Moves values between the members and the controls: true takes, false shows.
    bool UpdateData(bool bSaveAndValidate);
    // The device folder found on a mounted medium when it is the only one;
    // with several none is chosen, and the destination field says which
    // were found, so that the user picks one with Change.. .
    void FindDefaultDestPath();
    // Media were mounted or removed: while idle, a device folder that
    // appears replaces the default destination (several leave it empty), as
    // long as neither the destination member nor its field has been changed
    // from it. During a run the destination must not change under it: the
    // change is taken once the window has shown the run's end.
    void OnMediaChanged();

    // The program is told to end from outside (the session ends, SIGTERM,
    // SIGHUP): a run going is cancelled, as Cancel does, and its closing box
    // is not shown; while idle the window closes as Exit closes it.
    void OnSessionEnd();
    // The program ends: a run still going is cancelled and waited for (it
    // flushes and records what it did), then the window closes as Exit
    // closes it. What the run still had to show is dropped.
    void CloseAfterRun();

    // True once the window has been closed with Cancel/Exit while idle.
    bool IsClosed() const { return m_bClosed; }
    // True from the press of Start until the window has shown the run's end.
    bool IsRunActive() const { return m_bRunActive; }
    // The per-user folder chosen at initialisation (ends in a separator).
    const std::string& UserFolder() const { return m_strUserFolder; }
    // m_strSerial, m_strDestPath, m_bForceUpdate, m_dMinScale as last taken or set.
    const CWindowFields& Fields() const { return m_fields; }
    // The run: its records, plan and totals once it has ended.
    const CUpdateRun& Run() const { return m_run; }
    // What the last run did, the map list's reload at its end included.
    const CRunResult& Result() const { return m_result; }
    bool IsDatabaseOpen() const { return m_db.IsOpen(); }
    // False when the map list could not be read whole at the last (re)load.
    bool IsMapListRead() const { return m_bMapListRead; }
    // Refills the map list from the database (and stores the minimum scale).
    bool ReloadMapList();

private:
    // pFixed: the serial and device folder the run is for, whatever the
    // fields hold now (the repair offered after a failed lookup).
    void StartRun(CRunRequest::EMode eMode, const CWindowFields* pFixed = nullptr);
    // The failed lookup of m_runRequest found no network, and a complete
    // update kept the serial's documents: the card may be repaired from the
    // files on this computer. On the run's thread (it reads the store).
    bool CanRepairAfter(const CRunMessage& message) const;
    // Takes the card of strFolder out through UDisks2 and says how it went
    // (on the run's thread, once the run has let the folder go).
    void EjectCard(const std::string& strFolder);
    // The end-of-run steps of the window, on its thread.
    void EndRun();
    void ShowMapRecords();
    // The destination field's note on the device folders found.
    void NoteDeviceFolders(const std::vector<platform::CDeviceFolder>& folders);

    // --- CRunObserver (on the run's thread) -----------------------------------
    void OnPhase(ERunPhase ePhase) override;
    void OnDocument(int nDocument, int nDocuments) override;
    void OnItemAdded(int nIndex, const DLITEM& item) override;
    void OnItem(int nIndex, EItemStatus eStatus) override;
    void OnProgress(const CRunProgress& progress) override;
    void OnComplete() override;
    void OnMessage(const CRunMessage& message) override;
    void OnClosingMessage(const CRunMessage& message, const CRunResult& result) override;
    void OnPoll() override;
    // --- CRunQuestions (on the run's thread) ----------------------------------
    bool AcceptLicence(const std::string& strTitle, const std::string& strText) override;
    bool GoOnWhenMetered(std::int64_t nFetchBytes, std::int64_t nLimit) override;
    bool GoOnWhenShort(const CUpdatePlan& plan, const std::string& strText,
                       const std::string& strTitle) override;

    // The latest snapshot of the run, shown on the window's thread; posts
    // are merged so that a fast transfer cannot flood the window.
    void ShowProgress();
    // The file bar: the record's bytes, and while it arrives its pace.
    void ShowFileRecord(const CRecordProgress& record);
    // The total bar by the run's bytes; it never goes back and stays below
    // its end until the run has completed.
    void ShowTotal(const CRunProgress& progress);

    CWindowFields m_fields;
    CMapDatabase m_db;
    std::vector<CMapRecord> m_maps;
    CUpdateRun m_run;
    CRunResult m_result;

    CToolkit& m_toolkit;
    const CServiceSettings& m_settings;
    std::string m_strUserFolder;
    bool m_bClosed = false;
    std::string m_strDefaultDest;        // what FindDefaultDestPath chose last
    bool m_bMediaChangePending = false;  // media changed during the run
    bool m_bMapListRead = false;

    // --- the run as the window shows it (window's thread) ---------------------
    bool m_bRunActive = false;
    // The closing box's Eject was pressed: the card goes once the run ends.
    bool m_bEjectAsked = false;
    // The request of the run going or last run, unchanged while it runs.
    CRunRequest m_runRequest;
    // The failure box's repair was chosen: it starts once the run has ended.
    bool m_bRepairAsked = false;
    std::atomic<bool> m_bCancel{false};
    // The program is ending from outside: no box is put before the user.
    std::atomic<bool> m_bSessionEnding{false};
    ERunPhase m_ePhase = ERunPhase::Idle;
    // The status each row shows, by row.
    std::vector<EItemStatus> m_rowStatuses;
    int m_nTotalPos = 0;
    // The record the file bar shows, to take its pace away at the run's end.
    CRecordProgress m_fileShown;
    bool m_bFileShown = false;
    bool m_bAskingToCancel = false;

    // --- the run's snapshot on its way to the window ----------------------------
    std::mutex m_progressMutex;
    CRunProgress m_latestProgress;
    bool m_bProgressPosted = false;
};
