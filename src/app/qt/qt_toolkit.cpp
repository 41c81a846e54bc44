#include "app/qt/qt_toolkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "app/qt/kestrel_licence.h"
#include "support/localize.h"

namespace {

QString ToQString(const std::string& str) { return QString::fromStdString(str); }

// A box as narrow as a short text would cut its own title ("Kestrel Update")
// short; a spacer across its layout keeps the box wide enough for it.
void KeepTitleReadable(QMessageBox& box) {
    auto* pGrid = qobject_cast<QGridLayout*>(box.layout());
    if (pGrid == nullptr) return;
    // The title bar's font is the window manager's; the system font's width
    // plus room for the title bar's icon and buttons is a fair guess.
    const int nWidth = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 160;
    pGrid->addItem(new QSpacerItem(nWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                   pGrid->rowCount(), 0, 1, pGrid->columnCount());
}

}  // namespace

CQtToolkit::CQtToolkit()
    : m_pWindow(std::make_unique<CMainWindow>()), m_pCallSink(std::make_unique<QObject>()) {}

CQtToolkit::~CQtToolkit() {
    WaitForBackground();
    while (m_nWaitCursors > 0) EndWaitCursor();
}

void CQtToolkit::TypeSerial(const std::string& strSerial) {
    m_pWindow->SerialField()->setText(ToQString(strSerial));
}

void CQtToolkit::TypeDestPath(const std::string& strDestPath) {
    m_pWindow->DestField()->setText(ToQString(strDestPath));
}

void CQtToolkit::SetWindowTitle(const std::string& strTitle) {
    m_pWindow->setWindowTitle(ToQString(strTitle));
}

void CQtToolkit::SetControlText(int nId, const std::string& strText) {
    m_pWindow->SetControlText(nId, ToQString(strText));
}

void CQtToolkit::ShowFields(const CWindowFields& fields) {
    m_pWindow->SerialField()->setText(ToQString(fields.m_strSerial));
    m_pWindow->DestField()->setText(ToQString(fields.m_strDestPath));
    m_pWindow->ForceBox()->setChecked(fields.m_bForceUpdate);
    m_pWindow->MinScaleField()->setText(ToQString(FormatMinScale(fields.m_dMinScale)));
}

bool CQtToolkit::ReplaceDestPathText(const std::string& strOld, const std::string& strNew) {
    QLineEdit* pField = m_pWindow->DestField();
    if (pField->text().toStdString() != strOld) return false;
    pField->setText(ToQString(strNew));
    return true;
}

void CQtToolkit::SetDestPathNote(const std::string& strNote) {
    QLineEdit* pField = m_pWindow->DestField();
    // The empty field shows it; once a folder is in it, the tooltip still
    // does, and a screen reader reads it with the field.
    pField->setPlaceholderText(ToQString(strNote));
    pField->setToolTip(ToQString(strNote));
    pField->setAccessibleDescription(ToQString(strNote));
}

bool CQtToolkit::TakeFields(CWindowFields& fields) {
    // In binding order, the minimum scale last: the fields before it keep
    // what they took when it fails.
    fields.m_strSerial = m_pWindow->SerialField()->text().toStdString();
    fields.m_strDestPath = m_pWindow->DestField()->text().toStdString();
    fields.m_bForceUpdate = m_pWindow->ForceBox()->isChecked();
    QLineEdit* pMinScale = m_pWindow->MinScaleField();
    const EMinScaleTake eTake = TakeMinScale(pMinScale->text().toStdString(), fields.m_dMinScale);
    if (eTake == EMinScaleTake::Ok) return true;
    MessageBox(MinScaleMessage(eTake), m_pWindow->windowTitle().toStdString(), EMessageButtons::Ok);
    pMinScale->setFocus();
    pMinScale->selectAll();
    return false;
}

void CQtToolkit::EnableControl(int nId, bool bEnable, const std::string& strWhy) {
    m_pWindow->EnableControl(nId, bEnable, ToQString(strWhy));
}

int CQtToolkit::MessageBox(const std::string& strText, const std::string& strTitle,
                           EMessageButtons buttons, const std::string& strDetail) {
    QMessageBox box(m_pWindow.get());
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(ToQString(strTitle));
    // A reply from the service may hold markup; it is shown as it is.
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQString(strText));
    if (!strDetail.empty()) {
        box.setInformativeText(ToQString(strDetail));
        // The cause may quote a URL or the service's words: plain text too.
        if (auto* pLabel = box.findChild<QLabel*>("qt_msgbox_informativelabel")) {
            pLabel->setTextFormat(Qt::PlainText);
        }
    }
    // Plain buttons as the system's boxes have, without the style's pictures.
    if (buttons == EMessageButtons::YesNo) {
        QPushButton* pYes = box.addButton(QMessageBox::Yes);
        QPushButton* pNo = box.addButton(QMessageBox::No);
        pYes->setText(LocalizeText("Yes"));
        pNo->setText(LocalizeText("No"));
        pYes->setIcon(QIcon());
        pNo->setIcon(QIcon());
        KeepTitleReadable(box);
        // A question that stops something: the safe answer is the default,
        // and Escape or the close box answer it too.
        box.setDefaultButton(pNo);
        box.setEscapeButton(pNo);
        RunModal(box);
        return box.clickedButton() == pYes ? IDYES : IDNO;
    }
    QPushButton* pOk = box.addButton(QMessageBox::Ok);
    pOk->setIcon(QIcon());
    QPushButton* pEject = nullptr;
    if (buttons == EMessageButtons::OkEject) {
        pEject = box.addButton(ToQString(LocalizeText("Eject")), QMessageBox::ActionRole);
    }
    QPushButton* pRepair = nullptr;
    if (buttons == EMessageButtons::OkRepair) {
        pRepair = box.addButton(ToQString(LocalizeText("Repair from the files on this computer")),
                                QMessageBox::ActionRole);
    }
    QPushButton* pCancel = nullptr;
    if (buttons == EMessageButtons::OkCancel) {
        pCancel = box.addButton(QMessageBox::Cancel);
        pCancel->setText(LocalizeText("Cancel"));
        pCancel->setIcon(QIcon());
    }
    KeepTitleReadable(box);
    box.setDefaultButton(pOk);
    // Escape and the close box answer Cancel, or OK when that is the only button.
    box.setEscapeButton(pCancel != nullptr ? pCancel : pOk);
    RunModal(box);
    if (pEject != nullptr && box.clickedButton() == pEject) return IDEJECT;
    if (pRepair != nullptr && box.clickedButton() == pRepair) return IDREPAIR;
    if (buttons == EMessageButtons::OkEject || buttons == EMessageButtons::OkRepair) return IDOK;
    return box.clickedButton() == pOk ? IDOK : IDCANCEL;
}

bool CQtToolkit::BrowseForFolder(const std::string& strTitle, std::string& strPath) {
    QFileDialog dialog(m_pWindow.get(), ToQString(strTitle));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDirectory(QDir::homePath());
    if (RunModal(dialog) != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return false;
    strPath = QDir::toNativeSeparators(chosen.front()).toStdString();
    return true;
}

int CQtToolkit::ShowTextViewer(const std::string& strTitle, const std::string& strText) {
    CKestrelLicence viewer(m_pWindow.get());
    viewer.m_strTitle = strTitle;
    viewer.m_strText = strText;
    viewer.OnInitDialog();
    return RunModal(viewer) == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CQtToolkit::BeginWaitCursor() {
    // The window answers during a run (Cancel above all): the busy arrow,
    // not the hourglass that says nothing can be clicked.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    ++m_nWaitCursors;
}

void CQtToolkit::EndWaitCursor() {
    if (m_nWaitCursors == 0) return;
    --m_nWaitCursors;
    QApplication::restoreOverrideCursor();
}

void CQtToolkit::EndDialog(int nResult) { m_pWindow->done(nResult); }

void CQtToolkit::PumpMessages() { QCoreApplication::processEvents(); }

void CQtToolkit::RunInBackground(std::function<void()> work, std::function<void()> done) {
    {
        std::lock_guard<std::mutex> lock(m_callMutex);
        m_bAbandonCalls = false;
    }
    m_pWorker = QThread::create(std::move(work));
    // Queued behind everything the work posted before it ended.
    QObject::connect(m_pWorker, &QThread::finished, m_pCallSink.get(),
                     [this, done = std::move(done)] {
                         m_pWorker->wait();
                         delete m_pWorker;
                         m_pWorker = nullptr;
                         done();
                     });
    m_pWorker->start();
}

void CQtToolkit::PostToUi(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (m_bAbandonCalls) return;
    QMetaObject::invokeMethod(m_pCallSink.get(), std::move(fn), Qt::QueuedConnection);
}

bool CQtToolkit::CallOnUi(const std::function<void()>& fn) {
    if (QThread::currentThread() == m_pWindow->thread()) {
        fn();
        return true;
    }
    auto pDone = std::make_shared<bool>(false);
    {
        std::lock_guard<std::mutex> lock(m_callMutex);
        if (m_bAbandonCalls) return false;
        // Posted under the lock: WaitForBackground cannot drop the sink in between.
        QMetaObject::invokeMethod(
            m_pCallSink.get(),
            [this, pDone, &fn] {
                fn();
                std::lock_guard<std::mutex> lock(m_callMutex);
                *pDone = true;
                m_callDone.notify_all();
            },
            Qt::QueuedConnection);
    }
    std::unique_lock<std::mutex> lock(m_callMutex);
    m_callDone.wait(lock, [&] { return *pDone || m_bAbandonCalls; });
    return *pDone;
}

void CQtToolkit::WaitForBackground() {
    if (m_pWorker == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(m_callMutex);
        m_bAbandonCalls = true;
        // Calls still queued would reach a window that is going away.
        m_pCallSink = std::make_unique<QObject>();
    }
    m_callDone.notify_all();
    m_pWorker->wait();
    delete m_pWorker;
    m_pWorker = nullptr;
}

int CQtToolkit::RunModal(QDialog& dialog) {
    if (m_modalHook) m_modalHook(dialog);
    return dialog.exec();
}
