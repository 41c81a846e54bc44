#pragma once
// The toolkit double for whole runs: records what the user would see (boxes,
// rows, bar positions, captions) and acts at chosen points (answers boxes,
// accepts or refuses the licence, presses Cancel, clicks a map-list row).

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/recording_controls.h"
#include "ui/toolkit.h"

class CScriptedToolkit : public CToolkit {
public:
    struct CBox {
        std::string strText;
        std::string strTitle;
        EMessageButtons buttons = EMessageButtons::Ok;
        std::string strDetail;
    };
    struct CViewer {
        std::string strTitle;
        std::string strText;
        int nTotalPos = 0;  // where the total bar stood while it was open
    };

    // --- CToolkit ----------------------------------------------------------
    void SetEventSink(CWindowEvents* pEvents) override { m_pEvents = pEvents; }
    CListView& MapList() override { return m_mapList; }
    CListView& FileList() override { return m_fileList; }
    CProgressBar& FileBar() override { return m_fileBar; }
    CProgressBar& TotalBar() override { return m_totalBar; }
    void SetWindowTitle(const std::string& strTitle) override { m_strTitle = strTitle; }
    void SetControlText(int nId, const std::string& strText) override;
    void EnableControl(int nId, bool bEnable, const std::string& strWhy) override {
        m_disabled[nId] = !bEnable;
        m_tooltips[nId] = strWhy;
    }
    void ShowFields(const CWindowFields& fields) override;
    bool ReplaceDestPathText(const std::string& strOld, const std::string& strNew) override {
        return m_fieldTexts.ReplaceDestPath(strOld, strNew);
    }
    void SetDestPathNote(const std::string& strNote) override { m_strDestPathNote = strNote; }
    bool TakeFields(CWindowFields& fields) override;
    int MessageBox(const std::string& strText, const std::string& strTitle, EMessageButtons buttons,
                   const std::string& strDetail = {}) override;
    bool BrowseForFolder(const std::string& strTitle, std::string& strPath) override;
    int ShowTextViewer(const std::string& strTitle, const std::string& strText) override;
    void BeginWaitCursor() override { ++m_nWaitCursor; }
    void EndWaitCursor() override { --m_nWaitCursor; }
    void EndDialog(int nResult) override { m_nEndResult = nResult; }
    void PumpMessages() override;

    // --- what the user typed (read by the next take) -------------------------
    void Type(const std::string& strSerial, const std::string& strDestPath,
              bool bForceUpdate = false, const std::string& strMinScale = "0.6");

    // --- scripted actions ----------------------------------------------------
    // Presses Cancel while the n-th drain of the message queue runs (1-based).
    void CancelAtPump(int nPump);
    // Presses Cancel at the first drain after the file bar reached nPos while
    // the row of the item named strName reads "Loading..". Empty name: any.
    void CancelAtFileProgress(int nPos, const std::string& strName = {});
    // Presses Cancel at the first drain after the file list got a row whose
    // status reads strStatus.
    void CancelAfterStatus(const std::string& strStatus);
    // Clicks a row of the map list at the n-th drain.
    void ClickMapRowAtPump(int nPump, int nRow);
    // Presses Escape at the n-th drain (the window's close box does the same).
    void EscapeAtPump(int nPump);
    void PressCancel();
    void PressEscape();

    // --- what the user saw -----------------------------------------------------
    CRecordingListView m_mapList;
    CRecordingListView m_fileList;
    CRecordingProgressBar m_fileBar;
    CRecordingProgressBar m_totalBar;
    std::string m_strTitle;
    std::map<int, std::string> m_controlTexts;  // captions and labels by id
    std::map<int, bool> m_disabled;             // buttons disabled, by id
    std::map<int, std::string> m_tooltips;      // why, by id
    std::string m_strDestPathNote;
    std::vector<CBox> m_boxes;
    std::vector<CViewer> m_viewers;
    CWindowFields m_shown;  // the last show
    int m_nShows = 0;
    int m_nPumps = 0;
    int m_nWaitCursor = 0;
    int m_nEndResult = 0;  // 0 while the window is open

    // Controls' contents, as the user left them.
    CFieldTexts m_fieldTexts;

    // Answers.
    int m_nBoxAnswer = IDOK;
    int m_nViewerAnswer = IDOK;
    int m_nQuestionAnswer = IDYES;  // a Yes/No box
    int m_nEjectAnswer = IDOK;      // a box with OK and Eject
    int m_nRepairAnswer = IDOK;     // a box with OK and the repair's button
    std::string m_strBrowseResult;  // empty: the user cancels the browser
    // Called at every drain with its 1-based number, after the scripted actions.
    std::function<void(int)> m_onPump;

    // The status column of every row of the file list: name -> status.
    std::map<std::string, std::string> Statuses() const;

private:
    CWindowEvents* m_pEvents = nullptr;
    int m_nCancelAtPump = 0;
    int m_nEscapeAtPump = 0;
    int m_nClickAtPump = 0;
    int m_nClickRow = -1;
    int m_nCancelAtFilePos = -1;
    std::string m_strCancelAtFileName;
    std::string m_strCancelAfterStatus;
    bool m_bCancelArmed = false;
};
