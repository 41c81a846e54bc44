#include "app/qt/main_window.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "app/qt/dialog_units.h"
#include "support/localize.h"

namespace {

// A text shown as it is: an "&" is no keyboard accelerator.
QString Literal(QString text) { return text.replace('&', "&&"); }

// A label's text as the name of the control it labels: "Dest Path:" -> "Dest Path".
QString NameFromLabel(QString text) {
    text = text.trimmed();
    while (text.endsWith(':')) text.chop(1);
    return text.trimmed();
}

QLabel* MakeLabel(const QString& text, QWidget* pBuddy, QWidget* pParent) {
    auto* pLabel = new QLabel(Literal(text), pParent);
    pLabel->setTextFormat(Qt::PlainText);
    pLabel->setBuddy(pBuddy);
    pBuddy->setAccessibleName(NameFromLabel(text));
    return pLabel;
}

}  // namespace

CMainWindow::CMainWindow()
    : m_pStart(new QPushButton(this)),
      m_pCancel(new QPushButton(this)),
      m_pSerial(new QLineEdit(this)),
      m_pDest(new QLineEdit(this)),
      m_pChange(new QPushButton(this)),
      m_pFileBar(new CQtProgressBar(this)),
      m_pTotalBar(new CQtProgressBar(this)),
      m_pFileList(new CQtListView(this)),
      m_pMapList(new CQtListView(this)),
      m_pMinScale(new QLineEdit(this)),
      m_pForce(new QCheckBox(Literal(LocalizeText("Force Update All")), this)) {
    // A sizing frame, a title bar and a close box; no minimise or maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setWindowIcon(QIcon(":/kestrel-update.svg"));

    m_pSelectLabel = MakeLabel("Select map for update:", m_pMapList, this);
    m_pSerialLabel = MakeLabel("Add new map serial:", m_pSerial, this);
    m_pDestLabel = MakeLabel("Dest Path:", m_pDest, this);
    // These have no control id for the window logic to set; they speak the
    // language chosen before the window is made.
    m_pFileLabel = MakeLabel(LocalizeText("File:"), m_pFileBar, this);
    m_pTotalLabel = MakeLabel(LocalizeText("Total:"), m_pTotalBar, this);
    m_pMinScaleLabel = MakeLabel(LocalizeText("AIP Min. Scale :"), m_pMinScale, this);
    m_pFileList->setAccessibleName(LocalizeText("Files"));
    m_pForce->setAccessibleName(LocalizeText("Force Update All"));
    SetControlText(IDOK, "Start Download");
    SetControlText(IDCANCEL, "Cancel");
    SetControlText(IDC_BUTTON_CHANGE, "Change..");

    m_pStart->setDefault(true);
    m_pMapList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pFileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pFileList->setTextElideMode(Qt::ElideMiddle);  // keeps a path's file name in view
    m_pFileList->SetFollowInserts(true);

    BuildLayout();
    SetTabOrder();

    connect(m_pStart, &QPushButton::clicked, this, [this] {
        if (m_pEvents) m_pEvents->OnStart();
    });
    connect(m_pCancel, &QPushButton::clicked, this, [this] {
        if (m_pEvents == nullptr) {
            QDialog::reject();
            return;
        }
        m_pEvents->OnCancelButton();
    });
    connect(m_pChange, &QPushButton::clicked, this, [this] {
        if (m_pEvents) m_pEvents->OnChangePath();
    });
    m_pMapList->m_onClick = [this](int nRow) {
        if (m_pEvents) m_pEvents->OnMapListClick(nRow);
    };
    m_pMapList->m_onRightClick = [this](int nRow) {
        if (m_pEvents) m_pEvents->OnMapListRightClick(nRow);
    };
    m_pStart->setFocus();
}

void CMainWindow::BuildLayout() {
    const CDialogUnits units(fontMetrics());

    // The serial keeps the width of a serial; the destination takes the rest.
    m_pSerial->setMinimumWidth(units.X(94));
    m_pSerial->setMaximumWidth(units.X(160));
    m_pDest->setMinimumWidth(units.X(120));
    m_pMinScale->setFixedWidth(
        std::max(units.X(22), m_pMinScale->fontMetrics().horizontalAdvance("0.000") + units.X(8)));
    m_pMapList->setMinimumHeight(units.Y(57));
    m_pFileList->setMinimumHeight(units.Y(80));

    auto* pBars = new QGridLayout;
    pBars->setColumnStretch(1, 1);
    pBars->addWidget(m_pFileLabel, 0, 0);
    pBars->addWidget(m_pFileBar, 0, 1);
    pBars->addWidget(m_pTotalLabel, 1, 0);
    pBars->addWidget(m_pTotalBar, 1, 1);

    auto* pOptions = new QHBoxLayout;
    pOptions->addWidget(m_pMinScaleLabel);
    pOptions->addWidget(m_pMinScale);
    pOptions->addSpacing(units.X(16));
    pOptions->addWidget(m_pForce);
    pOptions->addStretch(1);

    auto* pSerialRow = new QHBoxLayout;
    pSerialRow->addWidget(m_pSerial, 1);
    pSerialRow->addStretch(0);

    // Top to bottom as the original: serial and buttons, the map list, the
    // destination, the file list, the bars and the options. The two fields
    // start at one edge, Cancel and "Change.." stand one above the other.
    auto* pGrid = new QGridLayout(this);
    pGrid->setColumnStretch(1, 1);
    pGrid->addWidget(m_pSerialLabel, 0, 0);
    pGrid->addLayout(pSerialRow, 0, 1);
    pGrid->addWidget(m_pStart, 0, 2);
    pGrid->addWidget(m_pCancel, 0, 3);
    pGrid->addWidget(m_pSelectLabel, 1, 0, 1, 4);
    pGrid->addWidget(m_pMapList, 2, 0, 1, 4);
    pGrid->addWidget(m_pDestLabel, 3, 0);
    pGrid->addWidget(m_pDest, 3, 1, 1, 2);
    pGrid->addWidget(m_pChange, 3, 3);
    pGrid->addWidget(m_pFileList, 4, 0, 1, 4);
    pGrid->addLayout(pBars, 5, 0, 1, 4);
    pGrid->addLayout(pOptions, 6, 0, 1, 4);
    // The file list grows most; the map list holds a few serials.
    pGrid->setRowStretch(2, 1);
    pGrid->setRowStretch(4, 3);

    // The original's size in the font in use, within the screen.
    QSize size = units.Size(427, 317).expandedTo(minimumSizeHint());
    if (const QScreen* pScreen = screen()) size = size.boundedTo(pScreen->availableSize());
    resize(size);
}

void CMainWindow::SetTabOrder() {
    QWidget* const order[] = {m_pStart,    m_pCancel,  m_pSerial,   m_pDest, m_pChange,
                              m_pFileList, m_pMapList, m_pMinScale, m_pForce};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void CMainWindow::EqualiseButtons() {
    const CDialogUnits units(fontMetrics());
    int nWidth = units.X(77);
    for (QPushButton* pButton : {m_pStart, m_pCancel, m_pChange}) {
        pButton->setMinimumWidth(0);
        nWidth = std::max(nWidth, pButton->sizeHint().width());
    }
    for (QPushButton* pButton : {m_pStart, m_pCancel, m_pChange}) pButton->setMinimumWidth(nWidth);
}

QWidget* CMainWindow::Control(int nId) const {
    switch (nId) {
        case IDOK:
            return m_pStart;
        case IDCANCEL:
            return m_pCancel;
        case IDC_LIST_MAPS:
            return m_pMapList;
        case IDC_EDIT_SERIAL:
            return m_pSerial;
        case IDC_EDIT_DEST:
            return m_pDest;
        case IDC_BUTTON_CHANGE:
            return m_pChange;
        case IDC_PROGRESS_FILE:
            return m_pFileBar;
        case IDC_PROGRESS_TOTAL:
            return m_pTotalBar;
        case IDC_LIST_FILES:
            return m_pFileList;
        case IDC_STATIC_SERIAL:
            return m_pSerialLabel;
        case IDC_STATIC_SELECT:
            return m_pSelectLabel;
        case IDC_STATIC_DEST:
            return m_pDestLabel;
        case IDC_EDIT_MINSCALE:
            return m_pMinScale;
        case IDC_CHECK_FORCE:
            return m_pForce;
    }
    return nullptr;
}

void CMainWindow::EnableControl(int nId, bool bEnable, const QString& why) {
    QWidget* pControl = Control(nId);
    if (pControl == nullptr) return;
    // Qt would hand the focus to the next button, Cancel, which Enter would
    // then press: the file list, where the run shows, takes it instead.
    if (!bEnable && pControl->hasFocus()) m_pFileList->setFocus();
    pControl->setEnabled(bEnable);
    pControl->setToolTip(why);
}

bool CMainWindow::SetControlText(int nId, const QString& text) {
    QWidget* pControl = Control(nId);
    if (auto* pButton = qobject_cast<QPushButton*>(pControl)) {
        pButton->setText(Literal(text));
        pButton->setAccessibleName(text);
        EqualiseButtons();
        return true;
    }
    if (auto* pLabel = qobject_cast<QLabel*>(pControl)) {
        pLabel->setText(Literal(text));
        if (pLabel->buddy() != nullptr) pLabel->buddy()->setAccessibleName(NameFromLabel(text));
        return true;
    }
    return false;
}

void CMainWindow::reject() {
    if (m_pEvents == nullptr) {
        QDialog::reject();
        return;
    }
    // While a run is active the window asks whether to stop it, and stays.
    m_pEvents->OnCloseRequest();
}
