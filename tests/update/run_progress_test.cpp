// The run's snapshot on a clock of the test's: the pace counts only bytes
// that arrive, never a record found up to date; the time left is for what
// is still to fetch; the run's bytes never go back; the counts follow the
// outcomes, a removal only when it changed the medium.

#include "update/run_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using std::chrono::milliseconds;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

class RunProgressTest : public ::testing::Test {
protected:
    RunProgressTest() : m_meter([this] { return m_tNow; }) {
        m_meter.Reset();
        m_meter.SetPhase(ERunPhase::Items);
    }

    static CRecordProgress Record(int nIndex, std::int64_t nBytes, std::int64_t nSize,
                                  bool bWaiting = false) {
        CRecordProgress record;
        record.nIndex = nIndex;
        record.strName = "record " + std::to_string(nIndex);
        record.nBytes = nBytes;
        record.nSize = nSize;
        record.bWaiting = bWaiting;
        return record;
    }

    CSteadyTime m_tNow{};
    CRunProgressMeter m_meter;
};

// 100 MiB of records: one of 1 MiB arrives at 100 KiB/s while the other
// 99 are found up to date, 4 MiB every quarter of a second. The pace is that
// record's alone, and the time left is its rest at that pace.
TEST_F(RunProgressTest, PaceCountsOnlyBytesThatArrive) {
    m_meter.SetTotals(100 * kMiB, kMiB);
    const CRunProgress& start = m_meter.Take(0, 0, {});
    EXPECT_EQ(start.nDone, 0);
    EXPECT_EQ(start.nTotal, 100 * kMiB);
    EXPECT_LT(start.dSecondsLeft, 0.0) << "no pace yet";
    m_meter.TransferStarted(kMiB);
    struct CExpected {
        int nMs;  // since the record began
        double dRate;
        double dLeft;
    };
    const std::vector<CExpected> expected = {
        {500, 0.0, -1.0},  // less than a second measured: no pace yet
        {1000, 100.0 * kKiB, 9.24},
        {5000, 100.0 * kKiB, 5.24},
        {9000, 100.0 * kKiB, 1.24},
    };
    std::size_t nNext = 0;
    for (int nMs = 0; nMs <= 9000; nMs += 250) {
        m_tNow = CSteadyTime{} + milliseconds(nMs);
        const std::int64_t nBytes = nMs * 100 * kKiB / 1000;
        const std::int64_t nCurrent = std::min(nMs / 250 * 4, 99) * kMiB;
        const CRunProgress& progress = m_meter.Take(nCurrent, nBytes, {Record(0, nBytes, kMiB)});
        EXPECT_EQ(progress.nDone, nCurrent + nBytes);
        ASSERT_EQ(progress.inFlight.size(), 1u);
        const CRecordProgress& record = progress.inFlight[0];
        if (nNext < expected.size() && expected[nNext].nMs == nMs) {
            const CExpected& e = expected[nNext++];
            SCOPED_TRACE(nMs);
            EXPECT_DOUBLE_EQ(progress.dBytesPerSecond, e.dRate);
            EXPECT_DOUBLE_EQ(record.dBytesPerSecond, e.dRate);
            EXPECT_NEAR(progress.dSecondsLeft, e.dLeft, 0.01);
            EXPECT_NEAR(record.dSecondsLeft, e.dLeft, 0.01);
        }
        EXPECT_FALSE(progress.bStalled);
    }
    EXPECT_EQ(nNext, expected.size());
}

// A part resumed from an earlier run is on disk when the record is first
// seen: it did not arrive now, so it neither speeds up the pace nor counts
// as fetched; what is left of it is the time left.
TEST_F(RunProgressTest, ResumedPartIsNoPaceAndStallStopsTheClock) {
    m_meter.SetTotals(10 * kMiB, 10 * kMiB);
    m_meter.TransferStarted(10 * kMiB);
    const std::int64_t nResumed = 8 * kMiB;
    // Named as soon as it starts, before its transfer has read the part.
    CRecordProgress starting = Record(0, 0, 10 * kMiB);
    starting.bBegun = false;
    m_meter.Take(0, 0, {starting});
    for (int nMs = 0; nMs <= 2000; nMs += 250) {
        m_tNow = CSteadyTime{} + milliseconds(nMs);
        const std::int64_t nArrived = nMs * kKiB / 1000;  // 1 KiB/s
        const CRunProgress& progress =
            m_meter.Take(0, nArrived, {Record(0, nResumed + nArrived, 10 * kMiB)});
        if (nMs == 2000) {
            EXPECT_DOUBLE_EQ(progress.dBytesPerSecond, 1.0 * kKiB);
            EXPECT_DOUBLE_EQ(progress.inFlight[0].dBytesPerSecond, 1.0 * kKiB);
            EXPECT_NEAR(progress.dSecondsLeft, (2.0 * kMiB - 2 * kKiB) / kKiB, 0.01);
        }
    }
    // Nothing more arrives: stalled after a few seconds, and no time left.
    for (int nMs = 2250; nMs <= 7000; nMs += 250) {
        m_tNow = CSteadyTime{} + milliseconds(nMs);
        const CRunProgress& progress =
            m_meter.Take(0, 2 * kKiB, {Record(0, nResumed + 2 * kKiB, 10 * kMiB)});
        const bool bStalled = nMs >= 2000 + 4000;
        EXPECT_EQ(progress.bStalled, bStalled) << nMs;
        EXPECT_EQ(progress.inFlight[0].bStalled, bStalled) << nMs;
        if (bStalled) {
            EXPECT_LT(progress.dSecondsLeft, 0.0) << nMs;
        }
    }
}

// Records in flight side by side: the run's bytes are all of theirs and
// never go back, not even when one starts again from byte 0; the file bar
// follows the first that still arrives; the whole is below 100 until the
// run is complete.
TEST_F(RunProgressTest, RunBytesNeverGoBackAndTheFileBarFollowsAnArrivingRecord) {
    m_meter.SetTotals(1000, 1000);
    const CRunProgress& both =
        m_meter.Take(100, 300, {Record(1, 100, 100, true), Record(2, 200, 400)});
    EXPECT_EQ(both.nDone, 400);
    ASSERT_NE(both.FileRecord(), nullptr);
    EXPECT_EQ(both.FileRecord()->nIndex, 2) << "the one still arriving";
    EXPECT_EQ(both.FileRecord()->strName, "record 2");
    m_tNow += milliseconds(100);
    // Record 2 starts again from byte 0 (its resumed part did not match).
    const CRunProgress& again = m_meter.Take(200, 300, {Record(2, 0, 400)});
    EXPECT_EQ(again.nDone, 400);
    m_tNow += milliseconds(100);
    const CRunProgress& waiting = m_meter.Take(200, 700, {Record(2, 400, 400, true)});
    EXPECT_EQ(waiting.nDone, 600);
    ASSERT_NE(waiting.FileRecord(), nullptr);
    EXPECT_EQ(waiting.FileRecord()->nIndex, 2) << "else the first waiting for its flush";
    const CRunProgress& all = m_meter.Take(1000, 700, {});
    EXPECT_EQ(all.nDone, 1000);
    EXPECT_EQ(all.FileRecord(), nullptr);
    EXPECT_EQ(all.TotalPercent(), 99) << "full only once the run is complete";
    m_meter.SetComplete();
    EXPECT_EQ(m_meter.Take(1000, 700, {}).TotalPercent(), 100);
    // Before the items the run has no bytes: the licence's do not count.
    m_meter.Reset();
    m_meter.SetPhase(ERunPhase::Licence);
    const CRunProgress& licence = m_meter.Take(0, 0, {Record(-1, 500, 800)});
    EXPECT_EQ(licence.nDone, 0);
    EXPECT_EQ(licence.TotalPercent(), 0);
    EXPECT_EQ(licence.FileRecord()->nIndex, -1);
}

TEST_F(RunProgressTest, CountsFollowTheOutcomesAndOnlyRemovalsDoneNow) {
    struct CChange {
        EItemStatus eBefore;
        EItemStatus eAfter;
        bool bRemovedNow;
    };
    using S = EItemStatus;
    const CChange changes[] = {
        {S::None, S::Loading, false},   {S::Loading, S::Checksum, false},
        {S::Checksum, S::Ok, false},    {S::None, S::UpToDate, false},
        {S::None, S::Revoked, true},    {S::None, S::Deleted, false},  // an earlier run's
        {S::None, S::Loading, false},   {S::Loading, S::Error, false},
        {S::Error, S::Canceled, false}, {S::None, S::Md5Error, false},
    };
    CRunResult result;
    for (const CChange& change : changes) {
        CItemOutcome after;
        after.eStatus = change.eAfter;
        after.bRemovedNow = change.bRemovedNow;
        m_meter.OutcomeChanged(change.eBefore, after);
        if (change.eBefore == S::None) result.items.emplace_back();
        result.items.back() = after;
    }
    const CRunCounts expected{1, 1, 1, 1};
    EXPECT_EQ(m_meter.Counts(), expected);
    EXPECT_EQ(result.Counts(), expected) << "the result counts them the same way";
}

}  // namespace
