// The file bar's text: bytes done, of the bytes expected, the rate and the
// time left, or "stalled", in the window's language.

#include "app/qt/qt_progress_bar.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/localize.h"

namespace {

TEST(QtProgressBarTest, TransferTextNamesBytesAndRate) {
    constexpr std::int64_t kKiB = 1024;
    constexpr std::int64_t kMiB = 1024 * kKiB;
    struct CCase {
        std::int64_t nDone;
        std::int64_t nExpected;
        double dRate;
        const char* pszText;
    };
    const std::vector<CCase> cases = {
        {12 * kMiB + 307 * kKiB, 57600000, 8.1 * kMiB, "12.3 of 54.9 MiB, 8.1 MiB/s"},
        {0, 57600000, -1, "0.0 of 54.9 MiB"},
        {341, 341, -1, "341 of 341 bytes"},
        {120, 341, 50, "120 of 341 bytes, 50 bytes/s"},
        {600 * kKiB, 2 * kMiB, 300 * kKiB, "0.6 of 2.0 MiB, 300.0 KiB/s"},
        {3 * kMiB / 2, -1, -1, "1.5 MiB"},
        {5 * kMiB * 1024 / 2, 4 * kMiB * 1024, 1.0 * kMiB * 1024, "2.5 of 4.0 GiB, 1.0 GiB/s"},
        {-5, 10, -1, "0 of 10 bytes"},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(FormatTransferText(c.nDone, c.nExpected, c.dRate).toStdString(), c.pszText);
    }
}

TEST(QtProgressBarTest, BytesBecomeTheTextAndANewRangeForgetsThem) {
    CQtProgressBar bar;
    bar.SetRange(0, 100);
    bar.SetPos(40);
    bar.SetBytes(400, 1000);
    EXPECT_EQ(bar.value(), 40);
    EXPECT_EQ(bar.text().toStdString(), "400 of 1000 bytes");
    bar.SetBytes(1000, 1000);  // the end of a file is always shown
    EXPECT_EQ(bar.text().toStdString(), "1000 of 1000 bytes");
    bar.SetPos(250);  // kept within the range
    EXPECT_EQ(bar.value(), 100);
    bar.SetRange(0, 100);
    EXPECT_EQ(bar.text().toStdString(), "0%");

    // A full bar over an incomplete file (the run ended, or was cancelled)
    // shows no bytes that contradict it.
    bar.SetPos(35);
    bar.SetBytes(350, 1000);
    bar.SetPos(100);
    EXPECT_EQ(bar.text().toStdString(), "100%");
}

// A transfer as the run reports it, on a clock of the test's: 1 KiB/s for
// ten seconds, then (stalled) the library's reports go on with no new byte.
TEST(QtProgressBarTest, FileBarSaysStalledOrTimeLeftInTheWindowsLanguage) {
    constexpr std::int64_t kKiB = 1024;
    struct CCase {
        int nLanguage;
        bool bStall;
        const char* pszText;
        // The next file, at once: the link's pace carries over, a stall does not.
        const char* pszNextText;
    };
    const std::vector<CCase> cases = {
        {9, false, "10.0 of 50.0 KiB, 1.0 KiB/s, 0:40 left",
         "0.0 of 20.0 KiB, 1.0 KiB/s, 0:20 left"},
        {7, false, "10.0 von 50.0 KiB, 1.0 KiB/s, noch 0:40",
         "0.0 von 20.0 KiB, 1.0 KiB/s, noch 0:20"},
        {12, false, "10.0 sur 50.0 Kio, 1.0 Kio/s, reste 0:40",
         "0.0 sur 20.0 Kio, 1.0 Kio/s, reste 0:20"},
        {9, true, "10.0 of 50.0 KiB, stalled", "0.0 of 20.0 KiB"},
        {7, true, "10.0 von 50.0 KiB, stockt", "0.0 von 20.0 KiB"},
        {12, true, "10.0 sur 50.0 Kio, bloqué", "0.0 sur 20.0 Kio"},
    };
    for (const CCase& c : cases) {
        SetUiLanguage(c.nLanguage);
        CSteadyTime tNow{};
        CQtProgressBar bar;
        bar.SetClock([&tNow] { return tNow; });
        bar.SetRange(0, 100);
        for (int nMs = 0; nMs <= 10000; nMs += 500) {
            tNow = CSteadyTime{} + std::chrono::milliseconds(nMs);
            bar.SetBytes(nMs * kKiB / 1000, 50 * kKiB);
        }
        for (int nMs = 10500; c.bStall && nMs <= 15000; nMs += 500) {
            tNow = CSteadyTime{} + std::chrono::milliseconds(nMs);
            bar.SetBytes(10 * kKiB, 50 * kKiB);
        }
        EXPECT_EQ(bar.text().toStdString(), c.pszText) << c.nLanguage;
        // The run ended with the file incomplete: its bytes stay, its pace goes.
        bar.EndBytes();
        const std::string strBytes(c.pszText);
        EXPECT_EQ(bar.text().toStdString(), strBytes.substr(0, strBytes.find(", "))) << c.nLanguage;
        bar.SetBytes(0, 20 * kKiB);
        EXPECT_EQ(bar.text().toStdString(), c.pszNextText) << c.nLanguage;
    }
    SetUiLanguage(0);
}

}  // namespace
