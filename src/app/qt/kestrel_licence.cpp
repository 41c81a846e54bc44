/*
 * Builds a resizable dialog around a read-only text field and shows a long text in it. The
 * constructor makes the controls, layout, tab order and button connections; OnInitDialog then
 * copies the text and title members into them, so a later change of either shows only after
 * another call. The user's answer is the dialog's accepted or rejected result.
 */
#include "app/qt/kestrel_licence.h"

#include <QBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/qt/dialog_units.h"
#include "support/localize.h"

CKestrelLicence::CKestrelLicence(QWidget* pParent)
    : QDialog(pParent),
      m_pText(new QPlainTextEdit(this)),
      m_pOk(new QPushButton("OK", this)),
      m_pCancel(new QPushButton(LocalizeText("Cancel"), this)) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    m_pText->setReadOnly(true);
    m_pText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_pText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Read-only, yet the keyboard scrolls and selects as the mouse does.
    m_pText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab moves the focus on instead of staying with the text.
    m_pText->setTabChangesFocus(true);
    m_pOk->setDefault(true);
    m_pOk->setAccessibleName("OK");
    m_pCancel->setAccessibleName(LocalizeText("Cancel"));

    // Cancel on the left, OK on the right, the text above both.
    auto* pButtons = new QHBoxLayout;
    pButtons->addWidget(m_pCancel);
    pButtons->addStretch(1);
    pButtons->addWidget(m_pOk);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pText, 1);
    pLayout->addLayout(pButtons);

    const CDialogUnits units(fontMetrics());
    // With an average character width of 8 pixels, 80 units make 160 pixels.
    const int nButtonWidth = units.X(80);
    m_pOk->setMinimumWidth(nButtonWidth);
    m_pCancel->setMinimumWidth(nButtonWidth);
    // A larger minimum size, as long button labels may need, wins over these units.
    resize(units.Size(421, 290).expandedTo(minimumSizeHint()));

    // Tab goes from OK to Cancel to the text, against their order on screen.
    setTabOrder(m_pOk, m_pCancel);
    setTabOrder(m_pCancel, m_pText);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CKestrelLicence::OnInitDialog() {
    // Lines end in CR LF; the field wants plain line feeds.
    QString text = QString::fromStdString(m_strText);
    text.replace("\r\n", "\n");
    m_pText->setPlainText(text);
    m_pText->moveCursor(QTextCursor::Start);
    setWindowTitle(QString::fromStdString(m_strTitle));
    m_pText->setAccessibleName(QString::fromStdString(m_strTitle));
    m_pOk->setFocus();
}
