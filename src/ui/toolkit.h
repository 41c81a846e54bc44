#pragma once
// What the window needs of a dialog toolkit. The Qt window, the terminal front
// end and the scripted test double each implement it once; the window logic
// and the update run speak only to this interface.

#include <functional>
#include <string>

#include "support/min_scale.h"
#include "ui/controls.h"

// Button results and control ids of the main window.
enum { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7, IDEJECT = 100, IDREPAIR = 101 };
enum EControlId {
    IDC_LIST_MAPS = 1000,
    IDC_EDIT_SERIAL = 1001,
    IDC_EDIT_DEST = 1002,
    IDC_BUTTON_CHANGE = 1003,
    IDC_PROGRESS_FILE = 1005,
    IDC_PROGRESS_TOTAL = 1006,
    IDC_LIST_FILES = 1007,
    IDC_STATIC_SERIAL = 1008,
    IDC_STATIC_SELECT = 1009,
    IDC_STATIC_DEST = 1010,
    IDC_EDIT_MINSCALE = 1011,
    IDC_CHECK_FORCE = 1012,
};

// OkEject: OK, and Eject beside it for a box after the card was flushed.
// OkRepair: OK, and beside it the repair of the card from the files on this
// computer, for a lookup that found no network.
enum class EMessageButtons { Ok, OkCancel, YesNo, OkEject, OkRepair };

// The members the window's fields show; the exchange moves values between them
// and the controls.
struct CWindowFields {
    std::string m_strSerial;
    std::string m_strDestPath;
    bool m_bForceUpdate = false;
    double m_dMinScale = 0.0;
};

// What the toolkit reports of the user's actions; the window logic implements it.
class CWindowEvents {
public:
    virtual ~CWindowEvents() = default;
    virtual void OnStart() = 0;
    virtual void OnCancelButton() = 0;
    // Escape or the window's close box: Cancel, unless the window asks first.
    virtual void OnCloseRequest() { OnCancelButton(); }
    virtual void OnChangePath() = 0;
    virtual void OnMapListClick(int nRow) = 0;
    virtual void OnMapListRightClick(int nRow) = 0;
};

class CToolkit {
public:
    virtual ~CToolkit() = default;

    virtual void SetEventSink(CWindowEvents* pEvents) = 0;

    virtual CListView& MapList() = 0;
    virtual CListView& FileList() = 0;
    virtual CProgressBar& FileBar() = 0;
    virtual CProgressBar& TotalBar() = 0;

    virtual void SetWindowTitle(const std::string& strTitle) = 0;
    // Caption of a button or text of a label (IDOK, IDCANCEL, 1003, 1008...).
    virtual void SetControlText(int nId, const std::string& strText) = 0;
    // Enables or disables a button; a disabled one tells why in its tooltip
    // (strWhy; empty: no tooltip).
    virtual void EnableControl(int nId, bool bEnable, const std::string& strWhy) = 0;

    // show: writes the members into the controls.
    virtual void ShowFields(const CWindowFields& fields) = 0;
    // take: reads the controls into the members in binding order; false when
    // the minimum scale fails its validation (see TakeMinScale).
    virtual bool TakeFields(CWindowFields& fields) = 0;
    // Puts strNew into the destination field only while it still reads
    // strOld (nothing typed over it); true when it did.
    virtual bool ReplaceDestPathText(const std::string& strOld, const std::string& strNew) = 0;
    // A note on the destination field about the device folders found (empty:
    // none), such as several found and none chosen.
    virtual void SetDestPathNote(const std::string& strNote) = 0;

    // Modal message box owned by the window; returns IDOK or IDCANCEL, or
    // IDYES or IDNO for a question, IDEJECT for the Eject button or IDREPAIR
    // for the repair's. strDetail, when given, goes below the text in a
    // smaller line: the cause of what the text says.
    virtual int MessageBox(const std::string& strText, const std::string& strTitle,
                           EMessageButtons buttons, const std::string& strDetail = {}) = 0;
    // Folder browser; false when the user cancels.
    virtual bool BrowseForFolder(const std::string& strTitle, std::string& strPath) = 0;
    // Modal read-only text viewer with OK and Cancel; returns IDOK or IDCANCEL.
    virtual int ShowTextViewer(const std::string& strTitle, const std::string& strText) = 0;

    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;

    // Ends the modal window with a result (IDCANCEL when the user closes it).
    virtual void EndDialog(int nResult) = 0;

    // Handles every pending message of the window's thread and returns.
    virtual void PumpMessages() = 0;

    // --- where the run goes ----------------------------------------------------
    // Runs `work`, then `done` on the window's thread. A toolkit with a worker
    // thread starts `work` there and returns at once; by default both run now.
    virtual void RunInBackground(std::function<void()> work, std::function<void()> done) {
        work();
        done();
    }
    // True when RunInBackground uses a thread of its own.
    virtual bool RunsInBackground() const { return false; }
    // From the work: runs fn on the window's thread after everything posted
    // before it, without waiting; by default now.
    virtual void PostToUi(std::function<void()> fn) { fn(); }
    // From the work: runs fn on the window's thread and waits until it has
    // run. False when it did not run because the window is going away.
    virtual bool CallOnUi(const std::function<void()>& fn) {
        fn();
        return true;
    }
    // Waits for the work to end (it has been asked to stop); what it posted
    // and has not run yet is dropped, and calls it waits on return false.
    virtual void WaitForBackground() {}
};

// The minimum-scale field's validation, shared by every toolkit's take.
enum class EMinScaleTake { Ok, NotANumber, OutOfRange };
// Reads the field's text: NotANumber leaves dMinScale unchanged; OutOfRange
// stores the number and reports that it lies outside 0.1 to 1.0.
EMinScaleTake TakeMinScale(const std::string& strText, double& dMinScale);
// The minimum scale as the field shows it: 15 significant digits, shortest form.
std::string FormatMinScale(double dMinScale);
// What the user is told when a take fails the validation (empty for Ok);
// every toolkit shows these words.
std::string MinScaleMessage(EMinScaleTake eResult);

// The fields' contents as a toolkit without edit controls of its own keeps
// them (the terminal, the tests): what the user typed, and what a show wrote.
struct CFieldTexts {
    std::string m_strSerial;
    std::string m_strDestPath;
    bool m_bForceUpdate = false;
    std::string m_strMinScale = FormatMinScale(kDefaultMinScale);

    void Show(const CWindowFields& fields);
    bool ReplaceDestPath(const std::string& strOld, const std::string& strNew) {
        if (m_strDestPath != strOld) return false;
        m_strDestPath = strNew;
        return true;
    }
    // Reads the texts into the members in binding order, the minimum scale last.
    EMinScaleTake Take(CWindowFields& fields) const;
};
