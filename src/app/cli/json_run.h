#pragma once
// An update run for a script (update --json): every event of the run as one
// JSON object a line on standard output, each with an "event" key, values
// as stable keys rather than sentences, and a summary object last. Lines for
// a person go to standard error. The questions are answered as on the
// terminal: the licence by --accept-licence or at a prompt on a terminal,
// the space question by --ignore-space.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/cli/json_output.h"
#include "app/cli/message_sink.h"
#include "app/cli/terminal_report.h"
#include "update/update_run.h"

class CJsonRun : public CRunObserver, public CRunQuestions, public CMessageSink {
public:
    // --quiet keeps only what failed, the messages and the summary.
    CJsonRun(EVerbosity eVerbosity, bool bAcceptLicence, bool bIgnoreSpace);

    const std::atomic<bool>& CancelFlag() const { return m_bCancel; }
    // The run whose plan names each item's action and reason.
    void Follow(const CUpdateRun& run) { m_pRun = &run; }

    // The first line: what is updated, and when the run began.
    void EmitStart(const CRunRequest& request);
    // After the run: the end of the items not ended yet.
    void FinishOutput();
    // The last line: what the run did and the exit status it ends with.
    void EmitSummary(const CRunResult& result, const CRunSummary& summary, int nExit);
    double ItemsSeconds() const;

    // --- CMessageSink: lines for a person, on standard error ---------------------
    void PrintMessage(const std::string& strText) override;
    void PrintInfo(const std::string& strText) override;

    // --- CRunObserver -------------------------------------------------------------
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

    // --- CRunQuestions ------------------------------------------------------------
    bool AcceptLicence(const std::string& strTitle, const std::string& strText) override;
    bool GoOnWhenMetered(std::int64_t nFetchBytes, std::int64_t nLimit) override;
    // --allow-metered: the answer to the metered question.
    void AllowMetered(bool bAllow) { m_bAllowMetered = bAllow; }
    bool GoOnWhenShort(const CUpdatePlan& plan, const std::string& strText,
                       const std::string& strTitle) override;

private:
    // bAlways: shown under --quiet too.
    void Emit(const CJson& event, bool bAlways);
    // The item_end lines of the items whose status is final.
    void EndItems(bool bAll);

    bool m_bQuiet;
    bool m_bAcceptLicence;
    bool m_bIgnoreSpace;
    std::atomic<bool> m_bCancel{false};
    const CUpdateRun* m_pRun = nullptr;

    ERunPhase m_ePhase = ERunPhase::Idle;
    std::vector<DLITEM> m_items;
    std::vector<EItemStatus> m_statuses;
    std::vector<CItemCause> m_causes;
    std::size_t m_nEnded = 0;
    bool m_bAllowMetered = false;
    bool m_bComplete = false;
    std::string m_strStarted;
    bool m_bItemsStarted = false;
    std::chrono::steady_clock::time_point m_tItemsStart;
    std::chrono::steady_clock::time_point m_tItemsEnd;
    std::chrono::steady_clock::time_point m_tLastProgress;
    bool m_bProgressShown = false;
};
