#pragma once
// The window's toolkit on a terminal. Message boxes become lines on standard
// error, the file list prints one line per finished item on standard output,
// the bars are drawn on standard error when it is a terminal, the licence is
// paged and asked for, and Ctrl-C is the Cancel button.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/cli/progress_display.h"
#include "app/cli/terminal_lists.h"
#include "ui/toolkit.h"
#include "update/update_run.h"

// A bar that keeps its position; the bytes come from the run's record.
class CTerminalBar : public CProgressBar {
public:
    void SetRange(int nLower, int nUpper) override;
    void SetPos(int nPos) override { m_nPos = nPos; }
    // Position as a percentage of the range.
    int Percent() const;

private:
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
};

class CTerminalToolkit : public CToolkit {
public:
    explicit CTerminalToolkit(EVerbosity eVerbosity = EVerbosity::Normal);

    // --- what the user gave on the command line ------------------------------
    void SetAcceptLicence(bool bAccept) { m_bAcceptLicence = bAccept; }
    // The answer to OK/Cancel questions (the delete prompt); IDCANCEL by default.
    void SetOkCancelAnswer(int nAnswer) { m_nOkCancelAnswer = nAnswer; }
    // The controls a take reads: the serial, destination, check box and the
    // minimum-scale text as the user typed them.
    void TypeSerial(const std::string& strSerial) { m_fieldTexts.m_strSerial = strSerial; }
    void TypeDestPath(const std::string& strDestPath) { m_fieldTexts.m_strDestPath = strDestPath; }
    void CheckForceUpdate(bool bChecked) { m_fieldTexts.m_bForceUpdate = bChecked; }
    void TypeMinScale(const std::string& strMinScale) { m_fieldTexts.m_strMinScale = strMinScale; }
    // The run whose totals, transfer and item statuses the output shows.
    void SetRun(const CUpdateRun* pRun) { m_pRun = pRun; }

    // --- CToolkit ------------------------------------------------------------
    void SetEventSink(CWindowEvents* pEvents) override { m_pEvents = pEvents; }
    CListView& MapList() override { return m_mapList; }
    CListView& FileList() override { return m_fileList; }
    CProgressBar& FileBar() override { return m_fileBar; }
    CProgressBar& TotalBar() override { return m_totalBar; }
    void SetWindowTitle(const std::string&) override {}
    void SetControlText(int, const std::string&) override {}
    void ShowFields(const CWindowFields& fields) override;
    bool ReplaceDestPathText(const std::string& strOld, const std::string& strNew) override {
        return m_fieldTexts.ReplaceDestPath(strOld, strNew);
    }
    bool TakeFields(CWindowFields& fields) override;
    int MessageBox(const std::string& strText, const std::string& strTitle,
                   EMessageButtons buttons) override;
    bool BrowseForFolder(const std::string&, std::string&) override { return false; }
    int ShowTextViewer(const std::string& strTitle, const std::string& strText) override;
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void EndDialog(int) override { m_bDialogEnded = true; }
    void PumpMessages() override;

    // --- output ----------------------------------------------------------------
    // A line for the user on standard error, above the bars.
    void PrintMessage(const std::string& strText);
    // The same, unless --quiet.
    void PrintInfo(const std::string& strText);
    // After a run: prints the rows not printed yet and removes the bars.
    void FinishOutput();
    // Seconds from the first item to FinishOutput; 0 when no item began.
    double ItemsSeconds() const;

    const CMemoryListView& MapRows() const { return m_mapList; }

private:
    void Print(std::FILE* stream, const std::string& strText);
    CProgressState CurrentProgress() const;
    // What the run is fetching while the file list is still empty.
    std::string PreparationLabel() const;
    EItemStatus RowStatus(int nRow) const;

    EVerbosity m_eVerbosity;
    CWindowEvents* m_pEvents = nullptr;
    CMemoryListView m_mapList;
    CFileRowList m_fileList;
    CTerminalBar m_fileBar;
    CTerminalBar m_totalBar;
    CProgressDisplay m_display;
    const CUpdateRun* m_pRun = nullptr;
    int m_nDrawnRows = 0;
    std::chrono::steady_clock::time_point m_lastFlush;
    bool m_bItemsStarted = false;
    std::chrono::steady_clock::time_point m_tItemsStart;
    std::chrono::steady_clock::time_point m_tItemsEnd;

    CFieldTexts m_fieldTexts;

    bool m_bAcceptLicence = false;
    int m_nOkCancelAnswer = IDCANCEL;
    bool m_bDialogEnded = false;
};
