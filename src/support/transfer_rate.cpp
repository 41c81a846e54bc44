#include "support/transfer_rate.h"

void CTransferRate::Sample(std::int64_t nBytes, CSteadyTime tNow, bool bNew) {
    if (nBytes < 0) {
        SampleIdle(tNow);
        return;
    }
    // Sets a base without counting it: a part resumed at 500 bytes adds nothing, and 700 next adds
    // 200.
    if (!m_bTransfer || bNew || nBytes < m_nLastBytes) {
        m_bTransfer = true;
        m_nLastBytes = nBytes;
        m_tLastArrival = tNow;
    } else if (nBytes > m_nLastBytes) {
        m_nReceived += nBytes - m_nLastBytes;
        m_nLastBytes = nBytes;
        m_tLastArrival = tNow;
    }
    Keep(tNow);
}

void CTransferRate::SampleIdle(CSteadyTime tNow) {
    m_bTransfer = false;
    Keep(tNow);
}

void CTransferRate::Keep(CSteadyTime tNow) {
    m_tNow = tNow;
    m_samples.push_back({tNow, m_nReceived});
    // The oldest sample kept is the last one at least kRateWindow old, so
    // that the span measured covers the whole window once it can.
    while (m_samples.size() > 2 && tNow - m_samples[1].t >= kRateWindow) m_samples.pop_front();
}

double CTransferRate::BytesPerSecond() const {
    if (m_samples.size() < 2) return 0.0;
    const double dSeconds =
        std::chrono::duration<double>(m_samples.back().t - m_samples.front().t).count();
    // Also keeps a span of zero out of the division.
    if (dSeconds < 1.0) return 0.0;
    return static_cast<double>(m_samples.back().nReceived - m_samples.front().nReceived) / dSeconds;
}

bool CTransferRate::IsStalled() const {
    return m_bTransfer && m_tNow - m_tLastArrival >= kStallAfter;
}

double CTransferRate::SecondsLeft(std::int64_t nBytesLeft) const {
    const double dRate = BytesPerSecond();
    if (dRate <= 0 || nBytesLeft <= 0 || IsStalled()) return -1.0;
    const double dSeconds = static_cast<double>(nBytesLeft) / dRate;
    return dSeconds > kLongestWait ? -1.0 : dSeconds;
}
