#pragma once
// The update run: everything the Start button asks for, from the product
// lookup to the last installed file, as sequential code. It takes a request,
// tells an observer what happens, asks the user through a questions
// interface, stops at its next check once the cancel flag is set, and
// returns what happened as a CRunResult. It knows no window and no terminal.
//
// One run object serves the runs of one window in turn: the update-info
// reader keeps its parse state from one run to the next, as the service's
// documents expect.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cache/document_set.h"
#include "net/connection_share.h"
#include "net/service_settings.h"
#include "net/text_transfer.h"
#include "net/transfer_set.h"
#include "net/url_transfer.h"
#include "store/map_database.h"
#include "support/desktop/sleep_inhibitor.h"
#include "support/device_root.h"
#include "support/folder_lock.h"
#include "support/medium_id.h"
#include "support/min_scale.h"
#include "update/copy_lookahead.h"
#include "update/dlitem.h"
#include "update/run_observer.h"
#include "update/run_progress.h"
#include "update/run_result.h"
#include "update/run_store.h"
#include "update/update_info_reader.h"
#include "update/update_plan.h"

struct CLookupResult;

// The serial as a run uses it: a to z upper-cased, white space around it
// removed.
std::string NormaliseSerial(std::string serial);

// The two records of the elevation data that every run installs after the
// documents' records, in this order: the tile, then its header.
std::vector<DLITEM> ElevationRecords(const CServiceSettings& settings,
                                     const std::string& strDestPath);

// What a run is asked to do.
struct CRunRequest {
    // Install; or only decide every record: no licence, nothing written to
    // the medium or the database; or install from the documents a complete
    // update kept and the store of verified item files alone, with no request
    // at all (a card to repair where there is no network).
    enum class EMode { Install, Check, Offline };

    std::string strSerial;  // as typed; the run normalises it
    std::string strDestPath;
    bool bForceUpdate = false;
    // Read every copy on the medium, trusting no record of what earlier runs
    // installed (charts are still judged by the bytes written).
    bool bRehash = false;
    double dMinScale = kDefaultMinScale;
    EMode eMode = EMode::Install;
    CServiceSettings settings;
    // Time bounds of every transfer; the CA file and the text time limit come
    // from the settings.
    CTransferOptions transfer;
    // The map database the serial is recorded in; empty: not recorded.
    std::string strDatabasePath;
    // The store of verified item files an installing run fills and copies
    // from, and the most bytes it may hold; an empty folder or a limit of 0
    // keeps no store.
    std::string strCacheFolder;
    std::int64_t nCacheLimitBytes = 0;

    // The run writes to the medium: an update or a repair.
    bool Installs() const { return eMode != EMode::Check; }
};

class CUpdateRun {
public:
    CUpdateRun();
    CUpdateRun(const CUpdateRun&) = delete;
    CUpdateRun& operator=(const CUpdateRun&) = delete;

    // Runs the request to its end on the calling thread, always through the
    // end-of-run steps. The run stops at its next check once bCancel is set
    // (from any thread); a flag set before the call stops it right after the
    // product lookup. Ignored (an Aborted result) while a run is active.
    CRunResult Execute(const CRunRequest& request, CRunObserver& observer, CRunQuestions& questions,
                       const std::atomic<bool>& bCancel);

    // True from the start of Execute until it returns; any thread may ask.
    bool IsActive() const { return m_bActive.load(); }

    // --- what the last run left (read them once Execute has returned) -------
    const CRunResult& Result() const { return m_result; }
    const std::vector<DLITEM>& Items() const { return m_items; }
    // What the last run decided for each record, and the space it needed.
    const CUpdatePlan& Plan() const { return m_plan; }
    // Bytes of all records, and of those dealt with.
    std::int64_t TotalBytes() const { return m_nTotalSize; }
    std::int64_t DoneBytes() const { return m_nDoneSize; }

private:
    // How the item installation ended.
    enum class EInstallEnd { AllDone, TransferCancelled, RunningCleared, MediumRemoved };

    void RunSteps();
    // The run moves on to ePhase: the snapshots and the observer hear of it.
    void EnterPhase(ERunPhase ePhase);
    // Ends the run with a message (OK only) and records why.
    // Ends the run with a message box; the message's code and parameters
    // are filled in by the caller, its text and title here.
    void EndWithMessage(ERunEnd eEnd, CRunMessage message, const std::string& strText);
    // The lookup has begun, and the run is not cancelled.
    bool IsRunning() const { return m_bRunning && !m_pCancel->load(); }
    // What every transfer of the run reports to: the observer hears of the
    // bytes (when bBytes) and polls; a cancelled run stops the transfer.
    CTransferProgress TransferProgress(bool bBytes);
    // False when the run was cancelled after a document.
    bool ReadDocuments(const CLookupResult& lookup);
    void ParseDocument(const std::string& strUrl, const std::string& document);
    // Says that a document did not arrive, and why, and keeps it for the result.
    void NoteDocumentNotRead(const std::string& strUrl, const CTransferError& error);
    void AppendElevationRecords();
    // Decides every record before anything is written. False when the run
    // must end: cancelled, or the user stopped it for lack of space.
    bool PlanItems();
    // Asks whether to go on although the medium looks too small.
    bool ConfirmSpace();
    // On a metered connection, a plan that fetches more than the setting
    // allows goes on only when the user says so.
    bool ConfirmMeteredLink();
    // Keeps the computer from sleeping while the run writes to the medium,
    // from the first write until what it wrote is flushed.
    void HoldSleep();
    void ReleaseSleep();
    // Removes what earlier runs of this product left behind and no record
    // will resume (see leftover_sweep.h).
    void SweepLeftovers();
    // Ends the run because the medium has gone.
    void EndMediumRemoved();
    // False when the run must end (the file cannot be written, or refused).
    bool AcceptLicence(const std::string& strAgreementField);
    // Writes the licence text in hand (its fetch ended with nResult) into the
    // device folder, as WriteLicence does; false, after saying so, when the
    // medium takes no file.
    bool PutLicence(int nResult, std::string& strShown);
    // Puts the licence's fetch in flight beside the documents.
    void StartLicence(const std::string& strAgreementField);
    // Lets the fetches in flight run a while; notes the licence's end and
    // the documents' results (by index). False once the run is cancelled:
    // every fetch in flight has then stopped.
    bool StepFetches(std::vector<int>& documentResults);
    // Notes the fetches that ended: the licence's, and the documents' results.
    void NoteEndedFetches(const std::vector<CTransferSet::CEnded>& ended,
                          std::vector<int>& documentResults);
    // Lets the licence's fetch take what has arrived, without waiting.
    void KeepLicenceGoing();
    // The licence's fetch run to its end: its result.
    int FinishLicence();
    // The licence's text into strPath (when its fetch ended with nResult 0),
    // in place of an earlier one, and into strShown as the viewer shows it
    // (empty when nothing was written). False (the reason in the result) when
    // the medium takes no file.
    bool WriteLicence(const std::string& strPath, int nResult, std::string& strShown);
    // False (after saying so) when another run holds the destination folder.
    bool LockDestination();
    // False (after saying so) when the map database is another program's:
    // the run would have to write its records into it.
    bool CheckDatabase();
    // The product lookup, which Cancel stops at once. False when the run ends.
    bool LookUp(CLookupResult& lookup);
    // --- a repair from what a complete update kept (no request at all) ------
    // The kept set of the serial, its reply read as the lookup reads one.
    // False (after saying so) when there is none that reads.
    bool ReadKeptSet(CLookupResult& lookup);
    // The kept documents through the reader, as ReadDocuments reads those
    // that arrive. False when the run was cancelled.
    bool ReadKeptDocuments();
    // Writes the licence kept with the documents, as an update writes the one
    // it fetched; it was accepted then and is not asked about again.
    bool WriteKeptLicence();
    // After a complete update: its reply, documents and licence kept beside
    // the store, for a repair without the service.
    void KeepDocuments(const CLookupResult& lookup);
    bool IsOffline() const { return m_request.eMode == CRunRequest::EMode::Offline; }
    // Reads the record of what earlier runs installed on this medium.
    void LoadInstalledRecord();
    // Notes a file the installation has just put in place and stamped, for
    // the record; strWritten is the digest of the bytes written, empty when
    // they must be read (a reduced chart).
    void NoteInstalled(const DLITEM& item, std::string strWritten, std::time_t tFile);
    // The end of an installing run in the database, in one transaction: the
    // serial's date of the last update when the run installed every item and
    // read every document, and the record of installed files when what the
    // run wrote has reached the medium.
    void RecordRunEnd(bool bAllDone);
    // The message that closes a run that got through the items, or was
    // cancelled.
    void ShowClosingMessage();
    // What the run keeps of every file fetch's result.
    void NoteFetchResult(const std::string& strPath, int nResult, const CFileFetch& fetch);
    // Works through m_items (defined with the installation).
    EInstallEnd InstallItems();
    void EndRun();

    // --- the request and the front end of the run in progress ---------------
    CRunRequest m_request;
    CRunObserver* m_pObserver = nullptr;
    CRunQuestions* m_pQuestions = nullptr;
    const std::atomic<bool>* m_pCancel = nullptr;

    // --- run state -------------------------------------------------------------
    // The run's connections, TLS sessions and name lookups, shared by its
    // text handle and every fetch of its transfer set; it outlives them all.
    std::unique_ptr<CConnectionShare> m_pShare;
    CURL* m_hCurl = nullptr;
    // The documents and the licence, fetched side by side until the licence
    // is in (the items have their own set).
    std::unique_ptr<CTransferSet> m_pFetches;
    bool m_bLicenceStarted = false;
    bool m_bLicenceEnded = false;
    // The licence's bytes are shown once the run waits for it alone.
    bool m_bLicenceShown = false;
    int m_nLicenceResult = 0;
    std::string m_strLicenceUrl;  // as fetched, in the interface's language
    CTextFetch m_licenceFetch;
    std::unique_ptr<desktop::CSleepInhibitor> m_pSleepInhibitor;
    std::vector<DLITEM> m_items;
    std::int64_t m_nTotalSize = 0;
    std::int64_t m_nDoneSize = 0;
    // The destination as the update-info reader reads it at every record.
    std::string m_strDestPath;
    // Parse state of the update-info reader, kept from run to run.
    CUpdateInfoReader m_reader;
    CRunResult m_result;
    CUpdatePlan m_plan;
    // Something was written to or removed from the medium by this run.
    bool m_bWroteToMedium = false;
    // The lookup has begun: from here on Cancel stops the run.
    bool m_bRunning = false;
    // The run's own connection to the map database (a front end may use its
    // own meanwhile), open from the start of an installing run.
    CMapDatabase m_db;
    // When the run started, and whether it recorded its serial in the list.
    std::int64_t m_nStartTime = 0;
    bool m_bSerialRecorded = false;
    CFolderLock m_folderLock;
    // The device folder, opened once: everything the run does on the medium
    // goes through it.
    CDeviceRoot m_root;
    // The medium of the device folder, what earlier runs installed on it and
    // what this run installed.
    CMediumId m_medium;
    CInstalledFiles m_installedBefore;
    CCopyLookahead m_lookahead;  // looks at the copies of m_installedBefore
    std::vector<CInstalledFile> m_installedNow;
    // Where the run stands, as the observer is told.
    CRunProgressMeter m_progress;
    // Verified item files kept for other cards, open while an installing
    // run works through its items.
    CRunStore m_store;
    // The documents of this update as they arrived, held for KeepDocuments
    // while the store is on; and the set a repair works from.
    std::vector<CKeptDocument> m_arrivedDocuments;
    CDocumentSet m_keptSet;
    std::atomic<bool> m_bActive{false};
};
