#pragma once
// The text viewer: a long text shown read-only, accepted with OK or refused
// with Cancel. The run shows the product's licence agreement in it.

#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;

class CKestrelLicence : public QDialog {
public:
    explicit CKestrelLicence(QWidget* pParent);

    // Set both before OnInitDialog.
    std::string m_strText;
    std::string m_strTitle;

    // Shows the text and the title; the focus goes to OK.
    void OnInitDialog();

    QPlainTextEdit* TextField() const { return m_pText; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }

private:
    QPlainTextEdit* m_pText;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};
