#include "update/item_times.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/test_time.h"
#include "support/file_utils.h"

namespace {

constexpr long kWinterOffset = 3600;
constexpr long kSummerOffset = 7200;

// Every case runs in a zone of UTC+1 with summer time at UTC+2.
class ItemTimesTest : public ::testing::Test {
private:
    CScopedTimeZone m_zone{kBerlinTimeZone};
};

TEST_F(ItemTimesTest, SummerAndWinterTimestampsGiveTheDocumentedTimes) {
    struct {
        const char* pszTimestamp;
        std::time_t tItem;
        std::time_t tFile;
    } const cases[] = {
        {"15.06.2024 12:00:00", UtcTime(2024, 6, 15, 10, 0, 0), UtcTime(2024, 6, 15, 12, 0, 0)},
        {"15.01.2024 12:00:00", UtcTime(2024, 1, 15, 10, 0, 0), UtcTime(2024, 1, 15, 11, 0, 0)},
        // Around the spring change (31.03.2024 02:00 -> 03:00) the summer
        // reading still holds: two hours before the wall-clock time.
        {"31.03.2024 02:30:00", UtcTime(2024, 3, 31, 0, 30, 0), UtcTime(2024, 3, 31, 1, 30, 0)},
        {"1.7.2023 0:5:9", UtcTime(2023, 6, 30, 22, 5, 9), UtcTime(2023, 7, 1, 0, 5, 9)},
    };
    for (const auto& c : cases) {
        CItemTimeReader reader;
        const CItemTimes times = reader.Read(c.pszTimestamp);
        EXPECT_EQ(times.eSource, EItemTimeSource::Timestamp) << c.pszTimestamp;
        EXPECT_EQ(times.tItem, c.tItem) << c.pszTimestamp;
        EXPECT_EQ(times.tFile, c.tFile) << c.pszTimestamp;
    }
}

TEST_F(ItemTimesTest, MissingNumbersKeepThoseOfEarlierTimestamps) {
    CItemTimeReader reader;
    reader.Read("15.06.2024 12:34:56");
    // Only day and month: the year and the time stay.
    EXPECT_EQ(reader.Read("16.07").tItem, UtcTime(2024, 7, 16, 10, 34, 56));
    // Nothing at all (an elevation record): the last timestamp's time.
    EXPECT_EQ(reader.Read("").tItem, UtcTime(2024, 7, 16, 10, 34, 56));
    // The pattern stops at the first mismatch; what came before it counts.
    EXPECT_EQ(reader.Read("03.08.2025T01:02:03").tItem, UtcTime(2025, 8, 3, 10, 34, 56));
    EXPECT_EQ(reader.Read("not a date").eSource, EItemTimeSource::Timestamp);
}

// Every spelling reads as the C library's pattern "%d.%d.%d %d:%d:%d" reads
// it, the usual one too (which is read without the library): each case
// follows "01.02.2020 03:04:05", so what a text does not supply stays.
TEST_F(ItemTimesTest, EverySpellingReadsAsTheLibrarysPattern) {
    const char* const texts[] = {
        "15.06.2024 12:00:00",         "1.7.2023 0:5:9",
        "15.06.2024 12:00:00 UTC",     "15.06.2024 12:00:0099",
        "15.06.2024  12:00:00",        "15.06.2024\t12:00:00",
        "+15.06.2024 12:00:00",        " 15.06.2024 12:00:00",
        "15.06.2024 -1:00:00",         "15.06.2024 12:00",
        "15.06.2024T12:00:00",         "15.06.2024 12:00:000000000007",
        "15.06.2024 12:00: 7",         "15.06.2024 12:00:1000000000",
        "0000000015.06.2024 12:00:00", "",
    };
    for (const char* pszText : texts) {
        SCOPED_TRACE(pszText);
        int n[6] = {1, 2, 2020, 3, 4, 5};
        std::sscanf(pszText, "%d.%d.%d %d:%d:%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
        std::time_t tExpected = 0;
        const bool bConvertible = MakeItemTime(n[0], n[1], n[2], n[3], n[4], n[5], tExpected);
        CItemTimeReader reader;
        reader.Read("01.02.2020 03:04:05");
        const CItemTimes times = reader.Read(pszText);
        EXPECT_EQ(times.eSource,
                  bConvertible ? EItemTimeSource::Timestamp : EItemTimeSource::Unconvertible);
        if (bConvertible) {
            EXPECT_EQ(times.tItem, tExpected);
        }
    }
}

TEST_F(ItemTimesTest, NumbersNeverSuppliedGiveTheCurrentTime) {
    CItemTimeReader reader;
    for (const char* pszTimestamp : {"", "15.06.2024", "15.06.2024 12:00"}) {
        const std::time_t tBefore = std::time(nullptr);
        const CItemTimes times = reader.Read(pszTimestamp);
        EXPECT_EQ(times.eSource, EItemTimeSource::NoTimestamp) << pszTimestamp;
        EXPECT_GE(times.tItem, tBefore);
        EXPECT_LE(times.tItem, std::time(nullptr));
        EXPECT_EQ(times.tFile, MakeFileTime(times.tItem));
    }
    // The seconds arrive: the numbers read before now complete a date.
    const CItemTimes times = reader.Read("15.06.2024 12:00:30");
    EXPECT_EQ(times.eSource, EItemTimeSource::Timestamp);
    EXPECT_EQ(times.tItem, UtcTime(2024, 6, 15, 10, 0, 30));
}

TEST_F(ItemTimesTest, NumbersOutOfRangeGiveTheCurrentTimeAndAreStillRemembered) {
    CItemTimeReader reader;
    for (const char* pszTimestamp :
         {"15.13.2024 12:00:00", "0.06.2024 12:00:00", "15.06.1899 12:00:00", "15.06.2024 24:00:00",
          "15.06.2024 12:60:00", "15.06.2024 12:00:-1"}) {
        const std::time_t tBefore = std::time(nullptr);
        const CItemTimes times = reader.Read(pszTimestamp);
        EXPECT_EQ(times.eSource, EItemTimeSource::Unconvertible) << pszTimestamp;
        EXPECT_GE(times.tItem, tBefore) << pszTimestamp;
    }
    // The last one read left a second of -1; the next text supplies only the
    // first five numbers, so the -1 stays and the date is still refused.
    EXPECT_EQ(reader.Read("15.06.2024 12:00").eSource, EItemTimeSource::Unconvertible);
    EXPECT_EQ(reader.Read("15.06.2024 12:00:07").tItem, UtcTime(2024, 6, 15, 10, 0, 7));
}

TEST_F(ItemTimesTest, StampedChartsCompareUpToDateInSummerAndWinter) {
    struct {
        const char* pszTimestamp;
        long nPresentOffset;
    } const cases[] = {
        {"15.06.2024 12:00:00", kSummerOffset},
        {"15.06.2024 12:00:00", kWinterOffset},
        {"15.01.2024 12:00:00", kSummerOffset},
        {"15.01.2024 12:00:00", kWinterOffset},
    };
    for (const auto& c : cases) {
        CItemTimeReader reader;
        const CItemTimes times = reader.Read(c.pszTimestamp);
        EXPECT_LE(times.tItem, LastWriteForComparison(times.tFile, c.nPresentOffset))
            << c.pszTimestamp << " offset " << c.nPresentOffset;
    }
}

TEST_F(ItemTimesTest, ComparisonMovesTheLastWriteByThePresentOffset) {
    // In summer a last-write time comes back unchanged for a summer date...
    EXPECT_EQ(LastWriteForComparison(UtcTime(2024, 6, 15, 9, 59, 59), kSummerOffset),
              UtcTime(2024, 6, 15, 9, 59, 59));
    // ...and an hour later in winter; a winter date moves the other way.
    EXPECT_EQ(LastWriteForComparison(UtcTime(2024, 6, 15, 9, 59, 59), kWinterOffset),
              UtcTime(2024, 6, 15, 8, 59, 59));
    EXPECT_EQ(LastWriteForComparison(UtcTime(2024, 1, 15, 9, 0, 0), kSummerOffset),
              UtcTime(2024, 1, 15, 10, 0, 0));
    // A last-write year before 1900 compares as 0.
    EXPECT_EQ(LastWriteForComparison(UtcTime(1850, 1, 1, 0, 0, 0), kWinterOffset), 0);
}

TEST_F(ItemTimesTest, ChartOnDiskIsOlderOnlyWhenItsTimeLiesBeforeTheItem) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("item_times_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string strPath = (dir / "LOWI.aip").string();
    std::ofstream(strPath) << "chart";

    CItemTimeReader reader;
    const CItemTimes times = reader.Read("15.06.2024 12:00:00");
    SetFileTimes(strPath, times.tFile);
    EXPECT_FALSE(IsChartOlderThan(strPath, times.tItem));
    // A newer timestamp on the service makes the same file old.
    EXPECT_TRUE(IsChartOlderThan(strPath, reader.Read("15.06.2024 15:00:00").tItem));
    // A file stamped well before the item is older whatever the season now.
    SetFileTimes(strPath, times.tFile - 3 * 3600);
    EXPECT_TRUE(IsChartOlderThan(strPath, times.tItem));
    // No entry: counts as up to date.
    EXPECT_FALSE(IsChartOlderThan((dir / "missing.aip").string(), times.tItem));
    std::filesystem::remove_all(dir);
}

}  // namespace
