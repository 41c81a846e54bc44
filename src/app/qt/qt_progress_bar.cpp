#include "app/qt/qt_progress_bar.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kRateWindowMs = 3000;   // the rate is the average of this span
constexpr qint64 kMinRateSpanMs = 500;   // shorter spans give jumpy rates
constexpr qint64 kTextIntervalMs = 200;  // the text changes at most this often
constexpr qint64 kSampleIntervalMs = 50;

struct CUnit {
    double dBytes;
    const char* pszName;
};

CUnit UnitFor(double dBytes) {
    constexpr double kKiB = 1024.0;
    if (dBytes >= kKiB * kKiB * kKiB) return {kKiB * kKiB * kKiB, "GiB"};
    if (dBytes >= kKiB * kKiB) return {kKiB * kKiB, "MiB"};
    if (dBytes >= kKiB) return {kKiB, "KiB"};
    return {1.0, "bytes"};
}

QString Amount(double dBytes, const CUnit& unit) {
    if (unit.dBytes == 1.0) return QString::number(static_cast<qint64>(dBytes));
    return QString::number(dBytes / unit.dBytes, 'f', 1);
}

}  // namespace

QString FormatTransferText(std::int64_t nDone, std::int64_t nExpected, double dBytesPerSecond) {
    const double dDone = static_cast<double>(std::max<std::int64_t>(nDone, 0));
    QString text;
    if (nExpected >= 0) {
        const double dExpected = static_cast<double>(nExpected);
        const CUnit unit = UnitFor(std::max(dDone, dExpected));
        text = Amount(dDone, unit) + " of " + Amount(dExpected, unit) + ' ' + unit.pszName;
    } else {
        const CUnit unit = UnitFor(dDone);
        text = Amount(dDone, unit) + ' ' + unit.pszName;
    }
    if (dBytesPerSecond >= 0 && std::isfinite(dBytesPerSecond)) {
        const CUnit unit = UnitFor(dBytesPerSecond);
        text += ", " + Amount(dBytesPerSecond, unit) + ' ' + unit.pszName + "/s";
    }
    return text;
}

CQtProgressBar::CQtProgressBar(QWidget* pParent) : QProgressBar(pParent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setFormat("%p%");
    m_clock.start();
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
    // Fewer bytes than before, or another size: the next file (or a retry).
    if (nDone < m_nLastDone || nExpected != m_nLastExpected) ResetTransfer();
    m_nLastDone = nDone;
    m_nLastExpected = nExpected;

    const qint64 nNow = m_clock.elapsed();
    // The newest sample moves along until it is far enough from the one before.
    const std::size_t nCount = m_samples.size();
    if (nCount >= 2 && m_samples.back().nMs - m_samples[nCount - 2].nMs < kSampleIntervalMs) {
        m_samples.back() = {nNow, nDone};
    } else {
        m_samples.push_back({nNow, nDone});
    }
    while (m_samples.size() > 2 && nNow - m_samples.front().nMs > kRateWindowMs) {
        m_samples.pop_front();
    }
    const bool bComplete = nExpected >= 0 && nDone >= nExpected;
    if (!bComplete && m_nLastTextMs >= 0 && nNow - m_nLastTextMs < kTextIntervalMs) return;
    m_nLastTextMs = nNow;
    setFormat(FormatTransferText(nDone, nExpected, Rate()));
}

void CQtProgressBar::ResetTransfer() {
    m_samples.clear();
    m_nLastDone = -1;
    m_nLastExpected = -1;
    m_nLastTextMs = -1;
}

double CQtProgressBar::Rate() const {
    if (m_samples.size() < 2) return -1;
    const CSample& first = m_samples.front();
    const CSample& last = m_samples.back();
    const qint64 nSpan = last.nMs - first.nMs;
    if (nSpan < kMinRateSpanMs) return -1;
    return static_cast<double>(last.nBytes - first.nBytes) * 1000.0 / static_cast<double>(nSpan);
}
