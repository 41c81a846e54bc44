#pragma once
// The update run: everything the Start button does, from the product lookup
// to the last installed file. The window owns one run object; its state
// (the item list, the byte totals, the running flag) lives here between runs.

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chart/chart_reduction.h"
#include "net/url_transfer.h"
#include "store/map_database.h"
#include "support/device_root.h"
#include "support/folder_lock.h"
#include "ui/toolkit.h"
#include "update/dlitem.h"
#include "update/run_result.h"
#include "update/update_info_reader.h"
#include "update/update_plan.h"

struct CLookupResult;

class CItemInstaller;

class CUpdateRun {
public:
    // The run works on the window's fields, its controls (through the toolkit)
    // and its open map database.
    CUpdateRun(CToolkit& toolkit, CWindowFields& fields, CMapDatabase& db);
    CUpdateRun(const CUpdateRun&) = delete;
    CUpdateRun& operator=(const CUpdateRun&) = delete;

    // What Start does: installs. A check does everything up to the plan and
    // then stops: no licence, nothing written to the medium or the database.
    enum class EMode { Install, Check };

    // The Start handler. Returns when the run has ended, always through the
    // end-of-run steps; Result() then says what happened. Ignored while a run
    // is active.
    void OnStart(EMode eMode = EMode::Install);

    // The Cancel button while a run is active: asks the run to stop. Returns
    // false when no run is active (the window then closes).
    bool RequestCancel();
    // True from the press of Start until the run has ended.
    bool IsActive() const { return m_bActive; }

    // Where an active run is, for a front end that labels its progress.
    enum class EPhase { Idle, Lookup, Documents, Planning, Licence, Items };
    EPhase Phase() const { return m_ePhase; }
    // In the documents phase: the document being read (1-based) of how many.
    int DocumentNumber() const { return m_nDocument; }
    int DocumentCount() const { return m_nDocuments; }

    // --- what the run reports ------------------------------------------------
    // The last run's result; it is kept until the next run starts.
    const CRunResult& Result() const { return m_result; }
    // The last run's records, kept until the next run starts.
    const std::vector<DLITEM>& Items() const { return m_items; }
    // What the last run decided for each record, and the space it needed.
    const CUpdatePlan& Plan() const { return m_plan; }
    // Bytes of all records, and of those dealt with so far.
    std::int64_t TotalBytes() const { return m_nTotalSize; }
    std::int64_t DoneBytes() const { return m_nDoneSize; }
    // The transfer of the current file: bytes on disk and expected.
    const PROGRESSINFO& Progress() const { return m_progressInfo; }

private:
    friend class CItemInstaller;

    // How the item installation ended.
    enum class EInstallEnd { AllDone, TransferCancelled, RunningCleared, MediumRemoved };
    // Works through m_items (defined with the installation).
    EInstallEnd InstallItems();
    // The transfer and the chart reduction as the run uses them.
    int FileFromUrl(const std::string& strUrl, const std::string& strPath, CFileFetch& fetch);
    EChartReduction ReduceChartImage(const std::string& strPath);

    void RunSteps();
    void Prepare();
    // Ends the run with a message box (OK only) and records why.
    void EndWithMessage(ERunEnd eEnd, const std::string& strText, const std::string& strTitle);
    // False when the running flag was found cleared after a document.
    bool ReadDocuments(const CLookupResult& lookup);
    void ParseDocument(const std::string& strUrl, const std::string& document);
    void AppendElevationRecords();
    // Decides every record before anything is written. False when the run
    // must end: cancelled, or the user stopped it for lack of space.
    bool PlanItems();
    // Asks whether to go on although the medium looks too small.
    bool ConfirmSpace();
    // Removes what earlier runs of this product left behind and no record
    // will resume (see leftover_sweep.h).
    void SweepLeftovers();
    // Ends the run because the medium has gone.
    void EndMediumRemoved();
    // False when the run must end (the file cannot be written, or refused).
    bool AcceptLicence(const std::string& strAgreementField);
    // False (after saying so) when another run holds the destination folder.
    bool LockDestination();
    // False (after saying so) when the map database is another program's:
    // the run would have to write its records into it.
    bool CheckDatabase();
    // The product lookup, which Cancel stops at once. False when the run ends.
    bool LookUp(CLookupResult& lookup);
    // Gives the serial its date of the last update when the run installed
    // every item and read every document.
    void RecordCompleteRun();
    // The box that closes a run that got through the items, or was cancelled.
    void ShowClosingBox();
    void EndRun();

    // --- run state ---------------------------------------------------------
    CURL* m_hCurl = nullptr;
    std::vector<DLITEM> m_items;
    std::int64_t m_nTotalSize = 0;
    std::int64_t m_nDoneSize = 0;
    // The progress record of the transfers; its flag is the running flag.
    PROGRESSINFO m_progressInfo;
    bool& m_bRunning = m_progressInfo.m_bRunning;
    // Parse state of the update-info reader.
    CUpdateInfoReader m_reader;
    CRunResult m_result;
    CUpdatePlan m_plan;
    // Something was written to or removed from the medium by this run.
    bool m_bWroteToMedium = false;
    // When the run started, and whether it recorded its serial in the list.
    std::int64_t m_nStartTime = 0;
    bool m_bSerialRecorded = false;
    EMode m_eMode = EMode::Install;
    EPhase m_ePhase = EPhase::Idle;
    int m_nDocument = 0;
    int m_nDocuments = 0;
    CFolderLock m_folderLock;
    // The device folder, opened once: everything the run does on the medium
    // goes through it.
    CDeviceRoot m_root;

    CToolkit& m_toolkit;
    CWindowFields& m_fields;
    CMapDatabase& m_db;
    bool m_bActive = false;
    // Cancel pressed after Start but before the running flag was set.
    bool m_bCancelPending = false;
};
