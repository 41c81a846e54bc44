#pragma once
// The main window's widgets and layout: the serial and destination fields,
// the map and file lists, the two bars, the options and the three buttons.
// The user's actions go to the window logic through CWindowEvents.

#include <QDialog>

#include "app/qt/qt_list_view.h"
#include "app/qt/qt_progress_bar.h"
#include "ui/toolkit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CMainWindow : public QDialog {
public:
    CMainWindow();

    void SetEventSink(CWindowEvents* pEvents) { m_pEvents = pEvents; }

    // Sets the caption of a button or the text of a label by the window's
    // control id; false for an id that has no text.
    bool SetControlText(int nId, const QString& text);
    // Enables or disables a control; its tooltip says why (empty: none).
    void EnableControl(int nId, bool bEnable, const QString& why);
    // The widget of a control id, nullptr when there is none.
    QWidget* Control(int nId) const;

    QPushButton* StartButton() const { return m_pStart; }
    QPushButton* CancelButton() const { return m_pCancel; }
    QPushButton* ChangeButton() const { return m_pChange; }
    QLineEdit* SerialField() const { return m_pSerial; }
    QLineEdit* DestField() const { return m_pDest; }
    QLineEdit* MinScaleField() const { return m_pMinScale; }
    QCheckBox* ForceBox() const { return m_pForce; }
    CQtListView& MapList() const { return *m_pMapList; }
    CQtListView& FileList() const { return *m_pFileList; }
    CQtProgressBar& FileBar() const { return *m_pFileBar; }
    CQtProgressBar& TotalBar() const { return *m_pTotalBar; }

    // Escape, and the close box (through closeEvent): a request to close,
    // which during a run asks first.
    void reject() override;

private:
    void BuildLayout();
    void SetTabOrder();
    // The three buttons share one width: the widest caption's.
    void EqualiseButtons();

    CWindowEvents* m_pEvents = nullptr;

    QPushButton* m_pStart;
    QPushButton* m_pCancel;
    QLabel* m_pSelectLabel;
    QLineEdit* m_pSerial;
    QLabel* m_pSerialLabel;
    QLineEdit* m_pDest;
    QLabel* m_pDestLabel;
    QPushButton* m_pChange;
    CQtProgressBar* m_pFileBar;
    CQtProgressBar* m_pTotalBar;
    QLabel* m_pFileLabel;
    QLabel* m_pTotalLabel;
    CQtListView* m_pFileList;
    CQtListView* m_pMapList;
    QLineEdit* m_pMinScale;
    QLabel* m_pMinScaleLabel;
    QCheckBox* m_pForce;
};
