#pragma once
// The toolkit interface on Qt Widgets: the main window and its controls,
// message boxes without an icon, the folder browser, the text viewer, the wait
// cursor, and the worker thread the update runs on. The run's events come to
// the window's thread as queued calls; its questions as queued calls the
// worker waits for, so that the window's thread never waits on the network
// or the disk.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "app/qt/main_window.h"
#include "ui/toolkit.h"

class QDialog;
class QObject;
class QThread;

class CQtToolkit : public CToolkit {
public:
    CQtToolkit();
    ~CQtToolkit() override;

    CMainWindow& Window() { return *m_pWindow; }

    // Called with every modal dialog (message box, folder browser, text
    // viewer) once it is built, right before it runs. Tests answer the dialog
    // through it, for example by queueing a click on one of its buttons.
    using CModalHook = std::function<void(QDialog&)>;
    void SetModalHook(CModalHook hook) { m_modalHook = std::move(hook); }

    // Puts text into a field as if the user typed it (the next take reads it).
    void TypeSerial(const std::string& strSerial);
    void TypeDestPath(const std::string& strDestPath);

    // --- CToolkit ------------------------------------------------------------
    void SetEventSink(CWindowEvents* pEvents) override { m_pWindow->SetEventSink(pEvents); }
    CListView& MapList() override { return m_pWindow->MapList(); }
    CListView& FileList() override { return m_pWindow->FileList(); }
    CProgressBar& FileBar() override { return m_pWindow->FileBar(); }
    CProgressBar& TotalBar() override { return m_pWindow->TotalBar(); }
    void SetWindowTitle(const std::string& strTitle) override;
    void SetControlText(int nId, const std::string& strText) override;
    void EnableControl(int nId, bool bEnable, const std::string& strWhy) override;
    void ShowFields(const CWindowFields& fields) override;
    bool TakeFields(CWindowFields& fields) override;
    bool ReplaceDestPathText(const std::string& strOld, const std::string& strNew) override;
    // Shown in the empty field and as its tooltip.
    void SetDestPathNote(const std::string& strNote) override;
    int MessageBox(const std::string& strText, const std::string& strTitle, EMessageButtons buttons,
                   const std::string& strDetail = {}) override;
    bool BrowseForFolder(const std::string& strTitle, std::string& strPath) override;
    int ShowTextViewer(const std::string& strTitle, const std::string& strText) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void EndDialog(int nResult) override;
    void PumpMessages() override;
    void RunInBackground(std::function<void()> work, std::function<void()> done) override;
    bool RunsInBackground() const override { return true; }
    void PostToUi(std::function<void()> fn) override;
    bool CallOnUi(const std::function<void()>& fn) override;
    void WaitForBackground() override;

    // True while a worker thread runs.
    bool IsWorking() const { return m_pWorker != nullptr; }

private:
    // Runs a modal dialog (after the hook); returns what exec returns.
    int RunModal(QDialog& dialog);

    std::unique_ptr<CMainWindow> m_pWindow;
    CModalHook m_modalHook;
    int m_nWaitCursors = 0;

    // Receives the worker's calls on the window's thread; replaced to drop
    // the calls still queued when the window goes away.
    std::unique_ptr<QObject> m_pCallSink;
    QThread* m_pWorker = nullptr;
    // Calls the worker waits for: each is done, or all are abandoned.
    std::mutex m_callMutex;
    std::condition_variable m_callDone;
    bool m_bAbandonCalls = false;
};
