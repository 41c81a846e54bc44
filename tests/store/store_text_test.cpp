/*
 * Checks how values become stored or displayed text: strings cut to a byte limit, scales written
 * and read back, and map times as dates. Cases sit in tables that pair an input with its expected
 * result, so a new case is usually just a new row. Two tests depend on process-wide state: one
 * switches the C locale and puts it back itself, the other gets its time zone from a fixture
 * member.
 */
#include "store/store_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/test_time.h"

namespace {

// Takes each character's length from its lead byte, then requires that many bytes, the later ones
// of the form 10xxxxxx. A string cut inside "ü" ends in a lone 0xC3, which asks for two bytes and
// fails the length check.
bool IsValidUtf8(const std::string& strText) {
    for (std::size_t i = 0; i < strText.size();) {
        const unsigned char c = static_cast<unsigned char>(strText[i]);
        const std::size_t nLength = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        if (i + nLength > strText.size()) return false;
        for (std::size_t k = 1; k < nLength; ++k) {
            if ((static_cast<unsigned char>(strText[i + k]) & 0xC0) != 0x80) return false;
        }
        i += nLength;
    }
    return true;
}

std::string Repeat(const std::string& strPiece, std::size_t nCount) {
    std::string strText;
    for (std::size_t i = 0; i < nCount; ++i) strText += strPiece;
    return strText;
}

TEST(LimitStoredText, CutsAt299BytesOnACharacterBoundary) {
    struct {
        std::string strInput;
        std::size_t nExpectedBytes;
    } const cases[] = {
        {"", 0},
        {"Österreich Süd", 16},
        {std::string(299, 'a'), 299},
        {std::string(400, 'a'), 299},
        {Repeat("ü", 200), 298},                         // 2-byte letters: 299 would split one
        {"a" + Repeat("ü", 200), 299},                   // ends exactly on a boundary
        {Repeat("€", 150), 297},                         // 3-byte characters
        {"a" + Repeat("€", 150), 298},                   // boundary one byte before the limit
        {"aaa" + Repeat("\xF0\x9F\x98\x80", 100), 299},  // 4-byte characters, ends on one
        {"aa" + Repeat("\xF0\x9F\x98\x80", 100), 298},
    };
    for (const auto& c : cases) {
        const std::string strStored = LimitStoredText(c.strInput);
        EXPECT_EQ(strStored.size(), c.nExpectedBytes) << c.strInput.size() << " bytes in";
        EXPECT_TRUE(IsValidUtf8(strStored));
        // The result must be the leading bytes of the input, not just a valid text of the right
        // size. For "aa" and 4-byte characters that is 2 + 74 * 4 = 298, as one more would make
        // 302.
        EXPECT_EQ(c.strInput.compare(0, strStored.size(), strStored), 0);
    }
}

TEST(MinScaleText, WritesSixDecimalsAndReadsLikeAtof) {
    EXPECT_EQ(FormatStoredMinScale(0.6), "0.600000");
    EXPECT_EQ(FormatStoredMinScale(0.35), "0.350000");
    EXPECT_EQ(FormatStoredMinScale(1.0), "1.000000");
    EXPECT_EQ(FormatStoredMinScale(0.1234567), "0.123457");
    EXPECT_EQ(FormatStoredMinScale(-2.5), "-2.500000");
    // Large values stay in fixed notation without an exponent, 28 characters here.
    EXPECT_EQ(FormatStoredMinScale(1e20), "100000000000000000000.000000");

    struct {
        const char* pszText;
        double dExpected;
    } const cases[] = {
        {"0.600000", 0.6}, {"0.35", 0.35}, {"  0.5", 0.5},   {"0.7abc", 0.7}, {"+0.25", 0.25},
        {"-1.5", -1.5},    {"1e-1", 0.1},  {"abc", 0.0},     {"", 0.0},       {"0,35", 0.0},
        {".5", 0.5},       {"+-1", 0.0},   {"\t\n0.9", 0.9},
    };
    // Reading skips leading white space and stops at the first character that cannot continue the
    // number, so "0,35" gives 0. Text with no number also gives 0.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ReadStoredMinScale(c.pszText), c.dExpected) << "'" << c.pszText << "'";
    }
}

TEST(MinScaleText, IgnoresADecimalCommaLocale) {
    const char* const locales[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"};
    // A null locale only queries. The name is copied because later setlocale calls may overwrite
    // the returned string.
    const std::string strPrevious = std::setlocale(LC_ALL, nullptr);
    bool bSet = false;
    for (const char* pszLocale : locales) {
        if (std::setlocale(LC_ALL, pszLocale) != nullptr) {
            bSet = true;
            break;
        }
    }
    if (!bSet) GTEST_SKIP() << "no locale with a decimal comma is installed";
    // Both results are taken under the comma locale and checked after it is restored, so a failure
    // cannot leave it set for later tests.
    const std::string strFormatted = FormatStoredMinScale(0.35);
    const double dRead = ReadStoredMinScale("0.350000");
    std::setlocale(LC_ALL, strPrevious.c_str());
    EXPECT_EQ(strFormatted, "0.350000");
    EXPECT_DOUBLE_EQ(dRead, 0.35);
}

// The expected texts are Berlin local times, so the zone must be in place before the test body
// runs; as a member it is built with each fixture.
class MapDateText : public ::testing::Test {
private:
    CScopedTimeZone m_zone{kBerlinTimeZone};
};

TEST_F(MapDateText, IsLocalTimeOrNoDateForNegativeTimes) {
    struct {
        std::int64_t nSeconds;
        const char* pszExpected;
    } const cases[] = {
        {1700000000, "14.11.2023 23:13:20"},  // winter time, UTC+1
        {1720000000, "03.07.2024 11:46:40"},  // summer time, UTC+2
        {0, "01.01.1970 01:00:00"},
        {-1, "00.00.0000 -1:-1:-1"},
        {-86400 * 365, "00.00.0000 -1:-1:-1"},
    };
    // 1700000000 is 22:13:20 UTC, shown one hour later. Zero is an ordinary time; negative ones
    // give zero date fields and -1 time fields.
    for (const auto& c : cases) EXPECT_EQ(FormatMapDate(c.nSeconds), c.pszExpected) << c.nSeconds;
}

}  // namespace
