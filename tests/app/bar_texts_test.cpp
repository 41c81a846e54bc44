// The words of the window's bars, from the run's snapshot, in the window's
// language and the user's figures.

#include "app/bar_texts.h"

#include <gtest/gtest.h>

#include "support/display_format.h"
#include "support/localize.h"

namespace {

// Sizes are built from binary units because the texts count in KiB and MiB: 57600000 bytes divided
// by 1048576 is 54.93, shown as 54.9 MiB.
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

class BarTextsTest : public ::testing::Test {
protected:
    // Language and display locale outlive a test, so both go back to their defaults here;
    // otherwise the next test would start with the last case's comma or language.
    void TearDown() override {
        SetUiLanguage(0);
        SetDisplayLocale(CDisplayLocale());
    }
};

// A size of -1 stands for an unknown total and a dLeft of -1 for an unknown time; the expected
// texts then leave out that part. The fixed index and name appear in no expected text.
CRecordProgress Record(std::int64_t nBytes, std::int64_t nSize, double dRate, bool bStalled,
                       double dLeft, bool bWaiting = false) {
    CRecordProgress record;
    record.nIndex = 3;
    record.strName = "W020N90.DEM";
    record.nBytes = nBytes;
    record.nSize = nSize;
    record.dBytesPerSecond = dRate;
    record.bStalled = bStalled;
    record.dSecondsLeft = dLeft;
    record.bWaiting = bWaiting;
    return record;
}

TEST_F(BarTextsTest, FileBarNamesBytesAndPaceInTheWindowsLanguage) {
    struct CCase {
        int nLanguage;
        CRecordProgress record;
        bool bPace;
        const char* pszText;
    };
    // In the first row 12 MiB + 307 KiB is 12.2998 MiB, shown as 12.3, and 5.3 seconds become
    // 0:05. The last row's -5 bytes must show as 0.
    const CCase cases[] = {
        {9, Record(12 * kMiB + 307 * kKiB, 57600000, 8.1 * kMiB, false, 5.3), true,
         "12.3 of 54.9 MiB, 8.1 MiB/s, 0:05 left"},
        {7, Record(10 * kKiB, 50 * kKiB, 1.0 * kKiB, false, 40), true,
         "10,0 von 50,0 KiB, 1,0 KiB/s, noch 0:40"},
        {12, Record(10 * kKiB, 50 * kKiB, 1.0 * kKiB, false, 40), true,
         "10,0 sur 50,0 Kio, 1,0 Kio/s, reste 0:40"},
        // No pace known yet, or none any more (the run has ended).
        {9, Record(0, 57600000, 0.0, false, -1), true, "0.0 of 54.9 MiB"},
        {9, Record(10 * kKiB, 50 * kKiB, 1.0 * kKiB, false, 40), false, "10.0 of 50.0 KiB"},
        {9, Record(10 * kKiB, 50 * kKiB, 0.0, true, -1), true, "10.0 of 50.0 KiB, stalled"},
        {7, Record(10 * kKiB, 50 * kKiB, 0.0, true, -1), true, "10,0 von 50,0 KiB, stockt"},
        // Whole: no time left; waiting for its flush: nothing arrives.
        {9, Record(341, 341, 300.0, false, -1), true, "341 of 341 B, 300 B/s"},
        {9, Record(341, 341, 300.0, false, -1, true), true, "341 of 341 B"},
        {9, Record(3 * kMiB / 2, -1, 0.0, false, -1), true, "1.5 MiB"},
        {9, Record(-5, 10, 0.0, false, -1), true, "0 of 10 B"},
    };
    for (const CCase& c : cases) {
        SetUiLanguage(c.nLanguage);
        // The separator is set apart from the language, so each case needs both calls. The date
        // and time patterns affect none of these texts.
        SetDisplayLocale({c.nLanguage == 9 ? "." : ",", "%Y-%m-%d", "%H:%M:%S"});
        EXPECT_EQ(FileBarText(c.record, c.bPace), c.pszText) << c.nLanguage;
    }
}

TEST_F(BarTextsTest, TotalBarNamesTheRunsBytesAndItsTimeLeft) {
    CRunProgress progress;
    progress.ePhase = ERunPhase::Items;
    progress.nDone = 40 * kMiB;
    progress.nTotal = 61 * kMiB;
    progress.dSecondsLeft = 12;
    // No locale is set yet, so the point in 40.0 comes from the default one.
    SetUiLanguage(9);
    EXPECT_EQ(TotalBarText(progress), "40.0 of 61.0 MiB, 0:12 left");
    SetUiLanguage(7);
    SetDisplayLocale({",", "%d.%m.%Y", "%T"});
    EXPECT_EQ(TotalBarText(progress), "40,0 von 61,0 MiB, noch 0:12");
    progress.dSecondsLeft = -1;
    EXPECT_EQ(TotalBarText(progress), "40,0 von 61,0 MiB");
    progress.nDone = progress.nTotal;
    // An estimate of 3 seconds is left in place on purpose: a complete run must show no time even
    // so.
    progress.dSecondsLeft = 3;
    progress.bComplete = true;
    EXPECT_EQ(TotalBarText(progress), "61,0 von 61,0 MiB");
}

}  // namespace
