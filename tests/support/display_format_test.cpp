// Figures as the user reads them: the separator and the date's order from
// the user's locale, the unit names and the words around the figures from
// the catalogue of the interface's language.

#include "support/display_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/test_time.h"
#include "support/localize.h"

namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

// The fields are the decimal separator, the date pattern and the time pattern. In the C locale %r
// is the twelve-hour clock with AM or PM, %T the 24-hour one.
const CDisplayLocale kEnglishUs{".", "%m/%d/%Y", "%r"};
const CDisplayLocale kGerman{",", "%d.%m.%Y", "%T"};
const CDisplayLocale kFrench{",", "%d/%m/%Y", "%T"};

struct CLanguageCase {
    const char* pszWhat;
    int nLanguage;
    CDisplayLocale locale;
};

const CLanguageCase kLanguages[] = {
    {"en", 9, kEnglishUs},
    {"de", 7, kGerman},
    {"fr", 12, kFrench},
};

class DisplayFormatTest : public ::testing::Test {
protected:
    // The language picks the words and unit names, the locale the separator. Both settings outlive
    // the call, so TearDown must reset the two of them or the next test would inherit them.
    void Use(const CLanguageCase& c) {
        SetUiLanguage(c.nLanguage);
        SetDisplayLocale(c.locale);
    }
    void TearDown() override {
        SetUiLanguage(0);
        SetDisplayLocale(CDisplayLocale());
    }
};

TEST_F(DisplayFormatTest, SizesRatesAndPercentagesInEachLanguage) {
    struct CCase {
        // A lambda without captures converts to this plain function pointer. The figure is
        // formatted only when the loop calls it, after Use has switched the language.
        std::string (*format)();
        const char* pszEn;
        const char* pszDe;
        const char* pszFr;
    };
    // Sizes take the largest binary unit that fits: 57600000 / 1048576 is 54.93, hence 54.9 MiB.
    // In a pair the total sets the unit for both figures, so 600 KiB of 2 MiB reads 0.6 of 2.0
    // MiB. Negative sizes and rates show as 0, and 511.6 B/s rounds to 512.
    const CCase cases[] = {
        {[] { return FormatSize(40 * kKiB); }, "40.0 KiB", "40,0 KiB", "40,0 Kio"},
        {[] { return FormatSize(512); }, "512 B", "512 B", "512 o"},
        {[] { return FormatSize(-3); }, "0 B", "0 B", "0 o"},
        {[] { return FormatSize(57600000); }, "54.9 MiB", "54,9 MiB", "54,9 Mio"},
        {[] { return FormatSize(5 * kMiB * 1024 / 2); }, "2.5 GiB", "2,5 GiB", "2,5 Gio"},
        {[] { return FormatSize(3 * kMiB * kMiB); }, "3.0 TiB", "3,0 TiB", "3,0 Tio"},
        {[] { return FormatSizeOf(12 * kMiB + 307 * kKiB, 57600000); }, "12.3 of 54.9 MiB",
         "12,3 von 54,9 MiB", "12,3 sur 54,9 Mio"},
        {[] { return FormatSizeOf(40, 341); }, "40 of 341 B", "40 von 341 B", "40 sur 341 o"},
        {[] { return FormatSizeOf(600 * kKiB, 2 * kMiB); }, "0.6 of 2.0 MiB", "0,6 von 2,0 MiB",
         "0,6 sur 2,0 Mio"},
        {[] { return FormatRate(650.0 * kKiB); }, "650 KiB/s", "650 KiB/s", "650 Kio/s"},
        {[] { return FormatRate(8.1 * kMiB); }, "8.1 MiB/s", "8,1 MiB/s", "8,1 Mio/s"},
        {[] { return FormatRate(1.0 * kKiB); }, "1.0 KiB/s", "1,0 KiB/s", "1,0 Kio/s"},
        {[] { return FormatRate(511.6); }, "512 B/s", "512 B/s", "512 o/s"},
        {[] { return FormatRate(-1.0); }, "0 B/s", "0 B/s", "0 o/s"},
        {[] { return FormatPercent(42); }, "42%", "42\u00a0%", "42\u00a0%"},
        {[] { return FormatClock(3723); }, "1:02:03", "1:02:03", "1:02:03"},
    };
    for (const CLanguageCase& language : kLanguages) {
        Use(language);
        for (const CCase& c : cases) {
            // Any number other than 9 and 7 falls to the French column, so a language added to
            // kLanguages needs its own column and branch here.
            const char* pszExpected = language.nLanguage == 9   ? c.pszEn
                                      : language.nLanguage == 7 ? c.pszDe
                                                                : c.pszFr;
            EXPECT_EQ(c.format(), pszExpected) << language.pszWhat;
        }
    }
}

TEST_F(DisplayFormatTest, ClockRoundsToSeconds) {
    // Rounding comes before the split into fields: 59.5 becomes 60 seconds and reads 1:00, not
    // 0:60, and 3599.5 gains an hour field. Negative times read 0:00.
    const struct {
        double dSeconds;
        const char* pszText;
    } cases[] = {
        {0, "0:00"},       {-5, "0:00"},        {0.4, "0:00"},     {41.6, "0:42"},
        {59.5, "1:00"},    {723, "12:03"},      {3599.4, "59:59"}, {3599.5, "1:00:00"},
        {3723, "1:02:03"}, {36000, "10:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatClock(c.dSeconds), c.pszText) << c.dSeconds;
}

TEST_F(DisplayFormatTest, DatesFollowTheLocalesOrder) {
    // 1720000000 is 09:46:40 UTC, two hours behind Berlin's summer time. Without a fixed zone the
    // expected texts would depend on the machine.
    CScopedTimeZone zone(kBerlinTimeZone);
    struct CCase {
        const CDisplayLocale* pLocale;
        const char* pszDate;
        const char* pszDateTime;  // 1720000000: 3 July 2024, 11:46:40 in Berlin
    };
    // A default CDisplayLocale gives year, month, day and the 24-hour clock, the state TearDown
    // returns to.
    const CDisplayLocale plain;
    const CCase cases[] = {
        {&plain, "2027-01-03", "2024-07-03 11:46:40"},
        {&kEnglishUs, "01/03/2027", "07/03/2024 11:46:40 AM"},
        {&kGerman, "03.01.2027", "03.07.2024 11:46:40"},
        {&kFrench, "03/01/2027", "03/07/2024 11:46:40"},
    };
    for (const CCase& c : cases) {
        SetDisplayLocale(*c.pLocale);
        EXPECT_EQ(FormatDate(2027, 1, 3), c.pszDate) << c.pLocale->strDatePattern;
        EXPECT_EQ(FormatDateTime(1720000000), c.pszDateTime) << c.pLocale->strDatePattern;
        EXPECT_EQ(FormatDateTime(-1), "") << "no date for a time before 1970";
    }
}

// The conventions of the environment's locale are read without installing
// them: the C library's numbers stay "C", as stored values need.
TEST_F(DisplayFormatTest, EnvironmentGivesTheUsersSeparatorAndDateOrder) {
    struct CCase {
        const char* pszLocale;
        const char* pszPoint;
        const char* pszDate;  // 3 January 2027
    };
    const CCase cases[] = {
        {"C", ".", "2027-01-03"},
        {"en_US.UTF-8", ".", "01/03/2027"},
        {"de_DE.UTF-8", ",", "03.01.2027"},
        {"fr_FR.UTF-8", ",", "03/01/2027"},
    };
    // LC_ALL overrides the other locale variables. Its value is copied because setenv may
    // invalidate the pointer from getenv, and null is told from empty so that an unset variable
    // ends up unset again.
    const char* pszPrevious = std::getenv("LC_ALL");
    const std::string strPrevious = pszPrevious != nullptr ? pszPrevious : "";
    int nTried = 0;
    for (const CCase& c : cases) {
        // A locale the system lacks cannot be read; the others still are.
        if (std::setlocale(LC_NUMERIC, c.pszLocale) == nullptr) continue;
        // The call above was only a probe, but it did install the locale. Unless "C" is put back,
        // the snprintf check below would see this test's own change, 0,5 in German.
        std::setlocale(LC_NUMERIC, "C");
        ++nTried;
        setenv("LC_ALL", c.pszLocale, 1);
        const CDisplayLocale locale = DisplayLocaleFromEnvironment();
        SetDisplayLocale(locale);
        EXPECT_EQ(locale.strDecimalPoint, c.pszPoint) << c.pszLocale;
        EXPECT_EQ(FormatDate(2027, 1, 3), c.pszDate) << c.pszLocale;
        char szNumber[16];
        std::snprintf(szNumber, sizeof szNumber, "%.1f", 0.5);
        EXPECT_STREQ(szNumber, "0.5") << "the process's numbers stay C";
    }
    // This must precede the skip below, which returns from the test.
    if (pszPrevious != nullptr) {
        setenv("LC_ALL", strPrevious.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    // Four is the number of rows in cases. The skip comes last, so the locales that were found
    // have been checked by then.
    if (nTried < 4) GTEST_SKIP() << "en_US, de_DE or fr_FR.UTF-8 is not installed";
}

}  // namespace
