#include "app/qt/qt_progress_bar.h"

#include <algorithm>
#include <cmath>

#include "support/localize.h"

namespace {

// The text changes at most this often, so that it can be read.
constexpr std::chrono::milliseconds kTextInterval{200};

struct CUnit {
    double dBytes;
    const char* pszName;
};

CUnit UnitFor(double dBytes) {
    constexpr double kKiB = 1024.0;
    if (dBytes >= kKiB * kKiB * kKiB) return {kKiB * kKiB * kKiB, MarkText("GiB")};
    if (dBytes >= kKiB * kKiB) return {kKiB * kKiB, MarkText("MiB")};
    if (dBytes >= kKiB) return {kKiB, MarkText("KiB")};
    return {1.0, MarkText("bytes")};
}

QString Amount(double dBytes, const CUnit& unit) {
    if (unit.dBytes == 1.0) return QString::number(static_cast<qint64>(dBytes));
    return QString::number(dBytes / unit.dBytes, 'f', 1);
}

QString UnitName(const CUnit& unit) { return QString::fromUtf8(LocalizeText(unit.pszName)); }

QString Localized(const char* pszKey) { return QString::fromUtf8(LocalizeText(pszKey)); }

}  // namespace

QString FormatTransferText(std::int64_t nDone, std::int64_t nExpected, double dBytesPerSecond,
                           bool bStalled, double dSecondsLeft) {
    const double dDone = static_cast<double>(std::max<std::int64_t>(nDone, 0));
    QString text;
    if (nExpected >= 0) {
        const double dExpected = static_cast<double>(nExpected);
        const CUnit unit = UnitFor(std::max(dDone, dExpected));
        text = Localized("%1 of %2")
                   .arg(Amount(dDone, unit), Amount(dExpected, unit) + ' ' + UnitName(unit));
    } else {
        const CUnit unit = UnitFor(dDone);
        text = Amount(dDone, unit) + ' ' + UnitName(unit);
    }
    if (bStalled) {
        text += ", " + Localized("stalled");
    } else if (dBytesPerSecond >= 0 && std::isfinite(dBytesPerSecond)) {
        const CUnit unit = UnitFor(dBytesPerSecond);
        text += ", " + Amount(dBytesPerSecond, unit) + ' ' + UnitName(unit) + "/s";
    }
    if (!bStalled && dSecondsLeft >= 0 && std::isfinite(dSecondsLeft)) {
        text += ", " + Localized("%1 left").arg(QString::fromStdString(ClockText(dSecondsLeft)));
    }
    return text;
}

CQtProgressBar::CQtProgressBar(QWidget* pParent)
    : QProgressBar(pParent), m_clock([] { return std::chrono::steady_clock::now(); }) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setFormat("%p%");
}

void CQtProgressBar::SetRange(int nLower, int nUpper) {
    setRange(nLower, std::max(nLower, nUpper));
    setValue(nLower);
    ResetTransfer();
    setFormat("%p%");
}

void CQtProgressBar::SetPos(int nPos) {
    nPos = std::clamp(nPos, minimum(), maximum());
    // Sent to the end while its file is incomplete (the run ended or was
    // cancelled): the bytes would contradict the full bar.
    if (nPos == maximum() && m_nLastExpected >= 0 && m_nLastDone < m_nLastExpected) {
        ResetTransfer();
        setFormat("%p%");
    }
    setValue(nPos);
}

void CQtProgressBar::SetBytes(std::int64_t nDone, std::int64_t nExpected) {
    const CSteadyTime tNow = m_clock();
    // Another size is the next file; fewer bytes than before, a retry from
    // byte 0 (the rate sees that itself).
    const bool bNew = m_nLastDone < 0 || nExpected != m_nLastExpected;
    if (bNew || nDone < m_nLastDone) m_bTextShown = false;
    m_rate.Sample(nDone, tNow, bNew);
    m_nLastDone = nDone;
    m_nLastExpected = nExpected;

    const bool bComplete = nExpected >= 0 && nDone >= nExpected;
    if (!bComplete && m_bTextShown && tNow - m_tLastText < kTextInterval) return;
    m_bTextShown = true;
    m_tLastText = tNow;
    const double dRate = m_rate.BytesPerSecond();
    const double dLeft = nExpected >= 0 ? m_rate.SecondsLeft(nExpected - nDone) : -1.0;
    setFormat(FormatTransferText(nDone, nExpected, dRate > 0 ? dRate : -1.0,
                                 !bComplete && m_rate.IsStalled(), bComplete ? -1.0 : dLeft));
}

void CQtProgressBar::EndBytes() {
    if (m_nLastDone < 0) return;
    setFormat(FormatTransferText(m_nLastDone, m_nLastExpected, -1.0));
    m_rate.SampleIdle(m_clock());
}

void CQtProgressBar::SetText(const std::string& strText) {
    ResetTransfer();
    // The format reads % as the start of a placeholder.
    setFormat(strText.empty() ? QString("%p%")
                              : QString::fromStdString(strText).replace('%', QStringLiteral("%%")));
}

void CQtProgressBar::ResetTransfer() {
    m_rate.SampleIdle(m_clock());
    m_nLastDone = -1;
    m_nLastExpected = -1;
    m_bTextShown = false;
}
