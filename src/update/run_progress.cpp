#include "update/run_progress.h"

#include <algorithm>

#include "support/size_math.h"

int CRecordProgress::Percent() const {
    if (nSize <= 0) return 0;
    const std::int64_t nClamped = std::clamp<std::int64_t>(nBytes, 0, nSize);
    return static_cast<int>(static_cast<__int128>(nClamped) * 100 / nSize);
}

const CRecordProgress* CRunProgress::FileRecord() const {
    for (const CRecordProgress& record : inFlight) {
        if (!record.bWaiting) return &record;
    }
    return inFlight.empty() ? nullptr : &inFlight.front();
}

int CRunProgress::TotalPercent() const {
    if (bComplete) return 100;
    if (nTotal <= 0) return 0;
    const std::int64_t nClamped = std::clamp<std::int64_t>(nDone, 0, nTotal);
    // Full only once the run has completed: bytes all counted may still wait
    // for their flush, or a record of no size may follow.
    return std::min(static_cast<int>(static_cast<__int128>(nClamped) * 100 / nTotal), 99);
}

CRunProgressMeter::CRunProgressMeter(CClock clock) : m_clock(std::move(clock)) {}

void CRunProgressMeter::Reset() {
    m_progress = CRunProgress();
    m_bTaken = false;
    m_bMeasured = false;
    m_nNotStarted = 0;
    m_runRate = CTransferRate();
    m_paces.clear();
}

void CRunProgressMeter::SetTotals(std::int64_t nTotal, std::int64_t nToFetch) {
    m_progress.nTotal = NonNegativeSize(nTotal);
    m_nNotStarted = NonNegativeSize(nToFetch);
}

void CRunProgressMeter::TransferStarted(std::int64_t nSize) {
    m_nNotStarted = std::max<std::int64_t>(0, m_nNotStarted - NonNegativeSize(nSize));
}

void CRunProgressMeter::OutcomeChanged(EItemStatus eBefore, const CItemOutcome& after) {
    m_progress.counts.Count(eBefore, after, -1);
    m_progress.counts.Count(after, 1);
}

bool CRunProgressMeter::IsDue() const { return !m_bTaken || Now() - m_tLastTaken >= kInterval; }

const CRunProgress& CRunProgressMeter::Take(std::int64_t nDealtWith, std::int64_t nArrived,
                                            std::vector<CRecordProgress> inFlight) {
    const CSteadyTime tNow = Now();
    m_bTaken = true;
    m_tLastTaken = tNow;
    // A record's first bytes are sampled at once: what it has on disk then
    // (a part resumed from an earlier run) did not arrive in this transfer.
    const bool bNewRecord = std::any_of(inFlight.begin(), inFlight.end(), [this](const auto& r) {
        return !r.bWaiting && r.bBegun && m_paces.count(r.nIndex) == 0;
    });
    if (!m_bMeasured || bNewRecord || tNow - m_tLastMeasured >= kSampleStep) {
        m_bMeasured = true;
        m_tLastMeasured = tNow;
        Measure(inFlight, nArrived, tNow);
    }
    std::int64_t nInFlight = 0;
    // Still to arrive: the rest of every transfer in flight, and the records
    // to fetch that have not begun. Up to date records are never among them.
    std::int64_t nLeft = m_nNotStarted;
    for (CRecordProgress& record : inFlight) {
        nInFlight = SaturatingAddSize(nInFlight, record.bWaiting ? record.nSize : record.nBytes);
        if (record.bWaiting) continue;
        if (record.nSize > record.nBytes)
            nLeft = SaturatingAddSize(nLeft, record.nSize - record.nBytes);
        const auto it = m_paces.find(record.nIndex);
        if (it == m_paces.end()) continue;
        record.dBytesPerSecond = it->second.BytesPerSecond();
        record.bStalled = it->second.IsStalled();
        if (record.nSize >= 0)
            record.dSecondsLeft = it->second.SecondsLeft(record.nSize - record.nBytes);
    }
    if (m_progress.ePhase == ERunPhase::Items) {
        const std::int64_t nDone =
            std::min(SaturatingAddSize(nDealtWith, nInFlight), m_progress.nTotal);
        m_progress.nDone = std::max(m_progress.nDone, nDone);
        m_progress.dSecondsLeft = m_runRate.SecondsLeft(nLeft);
    } else {
        m_progress.dSecondsLeft = -1.0;
    }
    m_progress.dBytesPerSecond = m_runRate.BytesPerSecond();
    m_progress.bStalled = m_runRate.IsStalled();
    m_progress.inFlight = std::move(inFlight);
    return m_progress;
}

void CRunProgressMeter::Measure(const std::vector<CRecordProgress>& inFlight, std::int64_t nArrived,
                                CSteadyTime tNow) {
    std::map<int, CTransferRate> paces;
    bool bArriving = false;
    for (const CRecordProgress& record : inFlight) {
        if (record.bWaiting) continue;
        bArriving = true;
        auto it = m_paces.find(record.nIndex);
        // A record whose transfer has not begun yet: its part, if any, is
        // not read until it does.
        const bool bNew = it == m_paces.end();
        if (bNew && !record.bBegun) continue;
        CTransferRate& rate = paces[record.nIndex];
        if (!bNew) rate = std::move(it->second);
        rate.Sample(record.nBytes, tNow, bNew);
    }
    m_paces = std::move(paces);
    if (bArriving) {
        m_runRate.Sample(nArrived, tNow);
    } else {
        m_runRate.SampleIdle(tNow);
    }
}
