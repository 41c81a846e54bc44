#pragma once
// Where a run stands, as one value the run publishes a few times a second,
// at every record's end and at its phases: the bytes of the run, each record
// in flight with its own bytes and pace, the pace of the whole, the time
// left and what the run did so far. Front ends format it; none of them
// counts, measures or pairs anything of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/transfer_rate.h"
#include "update/run_result.h"

// Where an active run is.
enum class ERunPhase { Idle, Lookup, Documents, Planning, Licence, Items };

// A file being fetched, or a verified one waiting for its flush.
struct CRecordProgress {
    // Its row in the run's list (0-based); -1 for the licence.
    int nIndex = -1;
    // Its name as the list shows it; empty for the licence.
    std::string strName;
    // Bytes on disk (a part resumed from an earlier run included), and the
    // whole file (-1 while unknown).
    std::int64_t nBytes = 0;
    std::int64_t nSize = -1;
    // Verified and waiting to go into place: nothing more arrives for it.
    bool bWaiting = false;
    // Its transfer has begun. Just before, the bytes of a part resumed from
    // an earlier run are not counted yet, so its pace begins later.
    bool bBegun = true;
    // Its pace: bytes that arrived per second over the last few seconds (0
    // while not known), nothing for a while, and the time left (negative
    // when not known).
    double dBytesPerSecond = 0.0;
    bool bStalled = false;
    double dSecondsLeft = -1.0;

    // nBytes of nSize, truncated to a whole percentage within 0 to 100.
    int Percent() const;
};

struct CRunProgress {
    ERunPhase ePhase = ERunPhase::Idle;
    // The run's bytes: those of the records dealt with (up to date ones
    // too) and those of the records in flight. nDone never decreases within
    // a run and stays within nTotal; nTotal is fixed once the plan is made.
    // Both are 0 before the items.
    std::int64_t nDone = 0;
    std::int64_t nTotal = 0;
    // The licence's transfer, or the records in flight, in list order.
    std::vector<CRecordProgress> inFlight;
    // The pace of the run: only bytes that arrived count, never a record
    // found up to date. The time left is until every record still to fetch
    // has arrived at that pace (negative when not known).
    double dBytesPerSecond = 0.0;
    bool bStalled = false;
    double dSecondsLeft = -1.0;
    // What the run did so far, as its result will count it.
    CRunCounts counts;
    // Every record was dealt with: the run is about to say it has finished.
    bool bComplete = false;

    // The record the file bar follows: the first in flight that is still
    // arriving, else the first waiting for its flush; null when none.
    const CRecordProgress* FileRecord() const;
    // nDone of nTotal, truncated, and below 100 until bComplete.
    int TotalPercent() const;
};

// Makes the snapshots of one run from what the run tells it. Pure logic:
// the caller's clock says what time it is, so that the figures can be
// checked without waiting.
class CRunProgressMeter {
public:
    using CClock = std::function<CSteadyTime()>;
    // Snapshots between the events that are always told come this far apart.
    static constexpr std::chrono::milliseconds kInterval{250};

    explicit CRunProgressMeter(CClock clock = {});

    // A new run begins.
    void Reset();
    void SetPhase(ERunPhase ePhase) { m_progress.ePhase = ePhase; }
    // The plan is made: the bytes of all records, and of those to fetch.
    void SetTotals(std::int64_t nTotal, std::int64_t nToFetch);
    // A record's transfer begins: its bytes are no longer still to start.
    void TransferStarted(std::int64_t nSize);
    // A record's outcome had eBefore as its status and is now `after`.
    void OutcomeChanged(EItemStatus eBefore, const CItemOutcome& after);
    void SetComplete() { m_progress.bComplete = true; }
    const CRunCounts& Counts() const { return m_progress.counts; }

    // A snapshot is due: the last one is kInterval old.
    bool IsDue() const;
    // The snapshot of now: nDealtWith bytes of records dealt with, nArrived
    // bytes that arrived in the whole run so far (never fewer than before),
    // and the records in flight (their pace is filled in here).
    const CRunProgress& Take(std::int64_t nDealtWith, std::int64_t nArrived,
                             std::vector<CRecordProgress> inFlight);

private:
    // The paces are sampled at most this often: records may end by the
    // thousand a second, each with a snapshot.
    static constexpr std::chrono::milliseconds kSampleStep{50};

    CSteadyTime Now() const { return m_clock ? m_clock() : std::chrono::steady_clock::now(); }
    // Samples the pace of each record and of the run.
    void Measure(const std::vector<CRecordProgress>& inFlight, std::int64_t nArrived,
                 CSteadyTime tNow);

    CClock m_clock;
    CRunProgress m_progress;
    bool m_bTaken = false;
    CSteadyTime m_tLastTaken{};
    bool m_bMeasured = false;
    CSteadyTime m_tLastMeasured{};
    // Bytes of records to fetch whose transfer has not begun.
    std::int64_t m_nNotStarted = 0;
    // Fed with the bytes that arrived in the whole run.
    CTransferRate m_runRate;
    // By row (-1 the licence), for the records in flight at the last sample.
    std::map<int, CTransferRate> m_paces;
};
