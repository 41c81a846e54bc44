#include "app/qt/qt_progress_bar.h"

#include <QRegularExpression>
#include <algorithm>

#include "support/display_format.h"

CQtProgressBar::CQtProgressBar(QWidget* pParent) : QProgressBar(pParent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    ShowText();
}

void CQtProgressBar::SetRange(int nLower, int nUpper) {
    setRange(nLower, std::max(nLower, nUpper));
    setValue(nLower);
    m_text.clear();
    ShowText();
}

void CQtProgressBar::SetPos(int nPos) {
    setValue(std::clamp(nPos, minimum(), maximum()));
    if (m_text.isEmpty()) ShowText();
}

void CQtProgressBar::SetBytes(std::int64_t /*nDone*/, std::int64_t /*nExpected*/,
                              const std::string& strText) {
    m_text = QString::fromStdString(strText);
    ShowText();
}

void CQtProgressBar::SetText(const std::string& strText) {
    m_text = QString::fromStdString(strText);
    ShowText();
}

void CQtProgressBar::ShowText() {
    const QString text =
        m_text.isEmpty()
            ? QString::fromStdString(FormatPercent(
                  maximum() > minimum() ? (value() - minimum()) * 100 / (maximum() - minimum())
                                        : 0))
            : m_text;
    // The format reads %p, %v and %m as placeholders, and has no escape for
    // them: an invisible word joiner keeps such letters after a % as text.
    setFormat(QString(text).replace(QRegularExpression(QStringLiteral("%(?=[pvm])")),
                                    QStringLiteral("%\u2060")));
}
