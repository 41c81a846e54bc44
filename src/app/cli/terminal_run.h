#pragma once
// An update run on a terminal: the run's observer and the answers to its
// questions. One line per finished item on standard output; messages on
// standard error; the two bars drawn on standard error when it is a
// terminal; the licence paged and asked for; Ctrl-C as Cancel.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/cli/message_sink.h"
#include "app/cli/progress_display.h"
#include "app/list_dates.h"
#include "store/map_database.h"
#include "update/update_run.h"

class CTerminalRun : public CRunObserver, public CRunQuestions, public CMessageSink {
public:
    // bAcceptLicence: --accept-licence; bIgnoreSpace: --ignore-space.
    CTerminalRun(EVerbosity eVerbosity, bool bAcceptLicence, bool bIgnoreSpace);

    // The run's cancel flag: Ctrl-C sets it at the run's next check.
    const std::atomic<bool>& CancelFlag() const { return m_bCancel; }

    // --- output ----------------------------------------------------------------
    // A line for the user on standard error, above the bars.
    void PrintMessage(const std::string& strText) override;
    // The same, unless --quiet.
    void PrintInfo(const std::string& strText) override;
    // After a run: prints the items not printed yet and removes the bars.
    void FinishOutput();
    // Seconds from the first item to FinishOutput; 0 when no item began.
    double ItemsSeconds() const;
    // The sizes of the records the run reached, in the order of the result's
    // items.

    // --- CRunObserver ------------------------------------------------------------
    void OnPhase(ERunPhase ePhase) override;
    void OnPlanned(const CUpdatePlan& plan) override;
    void OnDocument(int nDocument, int nDocuments) override;
    void OnDocumentRead(int nDocument, int nDocuments) override;
    void OnItemAdded(int nIndex, const DLITEM& item) override;
    void OnItem(int nIndex, EItemStatus eStatus) override;
    void OnItemCause(int nIndex, const CItemCause& cause) override;
    void OnProgress(const CRunProgress& progress) override;
    void OnComplete() override;
    void OnMessage(const CRunMessage& message) override;
    void OnPoll() override;

    // --- CRunQuestions -----------------------------------------------------------
    bool AcceptLicence(const std::string& strTitle, const std::string& strText) override;
    bool GoOnWhenMetered(std::int64_t nFetchBytes, std::int64_t nLimit) override;
    // --allow-metered: fetch over a metered connection without asking.
    void AllowMetered(bool bAllow) { m_bAllowMetered = bAllow; }
    bool GoOnWhenShort(const CUpdatePlan& plan, const std::string& strText,
                       const std::string& strTitle) override;

private:
    void Print(std::FILE* stream, const std::string& strText);
    // Prints the items whose status is final: all but the one being worked
    // on, or all of them.
    void PrintRows(bool bAll);
    // The status column of a finished row, padded to the widest word.
    const std::string& StatusCell(EItemStatus eStatus);
    CProgressState CurrentProgress() const;
    // What the run is fetching while no item is reached yet.
    std::string PreparationLabel() const;

    EVerbosity m_eVerbosity;
    bool m_bAcceptLicence;
    bool m_bIgnoreSpace;
    std::atomic<bool> m_bCancel{false};
    CProgressDisplay m_display;
    std::chrono::steady_clock::time_point m_lastFlush;

    ERunPhase m_ePhase = ERunPhase::Idle;
    int m_nDocument = 0;
    int m_nDocuments = 0;
    // One row per item reached: what the terminal shows of its record (the
    // path only with --verbose), its size for the summary, and its status.
    // Not the whole record: a run reaches thousands.
    std::vector<std::string> m_names;
    std::vector<std::string> m_paths;
    std::vector<EItemStatus> m_statuses;
    // Why a row failed, worded; only failed rows have one, and few do.
    std::map<std::size_t, std::string> m_causes;
    // Messages from before the lookup answered: whether the command says
    // them its own way depends on how the run ended.
    bool m_bAllowMetered = false;
    bool m_bComplete = false;  // the run has dealt with every record
    bool m_bItemsStarted = false;
    std::chrono::steady_clock::time_point m_tItemsStart;
    std::chrono::steady_clock::time_point m_tItemsEnd;
    std::size_t m_nPrinted = 0;
    std::size_t m_nDrawnRows = 0;
    // The status cells, made at the first row printed (the language is set
    // by then) and reused for every row after it.
    std::array<std::string, kItemStatusCount> m_statusCells;
    bool m_bStatusCellsMade = false;
    std::string m_strLine;  // the row being printed, its room reused
    // Where the run stood when it last said, and the file bar's position
    // then (it stays while no file is in flight).
    CRunProgress m_progress;
    int m_nFilePos = 0;
};

// What the window's initialisation gives a run, for a command: the map
// database in the per-user folder, the stored minimum scale, the default
// destination.
class CTerminalSession {
public:
    // Opens the database; false when it cannot be read whole.
    bool Open();
    // The request of update, update --json, check and verify, whole: the
    // serial and --force as given, strDestPath as ChooseDestination chose it,
    // the minimum scale given or else stored (one that fails its validation
    // is said on `messages` and the run goes on, as the window's take does),
    // bRehash to read every copy, and the settings made at start-up.
    CRunRequest Request(const CCliOptions& options, const std::string& strDestPath,
                        CRunRequest::EMode eMode, bool bRehash, const CServiceSettings& settings,
                        CMessageSink& messages) const;
    // Reads the map list again and stores the minimum scale; false when
    // either failed.
    bool Reload(double dMinScale);
    // The same with the scale as stored.
    bool Reload() { return Reload(m_dMinScale); }
    // Deletes the serial's records; false when the database refused.
    bool Delete(const std::string& strSerial) { return m_db.DeleteMap(strSerial); }

    const std::vector<CMapRecord>& Maps() const { return m_maps; }
    // The list's date of a record, in the user's language and order.
    std::string DateText(const CMapRecord& record) const { return MapDateText(record); }
    const std::string& UserFolder() const { return m_strUserFolder; }

private:
    std::string m_strUserFolder;
    CMapDatabase m_db;
    std::vector<CMapRecord> m_maps;
    double m_dMinScale = kDefaultMinScale;
};
