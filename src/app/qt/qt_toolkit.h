#pragma once
// The toolkit interface on Qt Widgets: the main window and its controls,
// message boxes without an icon, the folder browser, the text viewer, the wait
// cursor and the message pump (QCoreApplication::processEvents).

#include <functional>
#include <memory>

#include "app/qt/main_window.h"
#include "ui/toolkit.h"

class QDialog;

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
    void ShowFields(const CWindowFields& fields) override;
    bool TakeFields(CWindowFields& fields) override;
    bool ReplaceDestPathText(const std::string& strOld, const std::string& strNew) override;
    int MessageBox(const std::string& strText, const std::string& strTitle,
                   EMessageButtons buttons) override;
    bool BrowseForFolder(const std::string& strTitle, std::string& strPath) override;
    int ShowTextViewer(const std::string& strTitle, const std::string& strText) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void EndDialog(int nResult) override;
    void PumpMessages() override;

private:
    // Runs a modal dialog (after the hook); returns what exec returns.
    int RunModal(QDialog& dialog);

    std::unique_ptr<CMainWindow> m_pWindow;
    CModalHook m_modalHook;
    int m_nWaitCursors = 0;
};
