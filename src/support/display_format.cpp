/*
 * Turns byte counts, rates, percentages, durations and dates into display text. Sizes and rates
 * are clamped to zero or above, given a unit by UnitFor, turned into digits by Number and joined
 * to a localized unit name. Dates go through Strftime with the patterns held in g_displayLocale,
 * the state the formatters share. DisplayLocaleFromEnvironment only returns what it finds; it
 * takes effect once passed to SetDisplayLocale.
 */
#include "support/display_format.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "support/localize.h"
#include "support/platform.h"
#include "support/text_utils.h"

namespace {

// Read and written without a lock, so it must be set before other threads start formatting.
CDisplayLocale g_displayLocale;

constexpr double kKiB = 1024.0;

struct CUnit {
    double dBytes;
    const char* pszName;
};

// The largest unit that the value reaches; bytes below a KiB.
CUnit UnitFor(double dBytes) {
    // Must stay ordered from largest to smallest, because the loop returns the first unit the
    // value reaches.
    static const CUnit kUnits[] = {
        {kKiB * kKiB * kKiB * kKiB, MarkText("TiB")},
        {kKiB * kKiB * kKiB, MarkText("GiB")},
        {kKiB * kKiB, MarkText("MiB")},
        {kKiB, MarkText("KiB")},
    };
    for (const CUnit& unit : kUnits) {
        if (dBytes >= unit.dBytes) return unit;
    }
    return {1.0, MarkText("B")};
}

// The number with nDecimals digits after the user's decimal separator.
// to_chars never consults the process's locale.
std::string Number(double dValue, int nDecimals) {
    char szText[64];
    const auto result =
        std::to_chars(szText, szText + sizeof szText, dValue, std::chars_format::fixed, nDecimals);
    // A value whose digits do not fit in szText shows as "?" instead of being cut short.
    if (result.ec != std::errc()) return "?";
    std::string strText(szText, result.ptr);
    const std::size_t nPoint = strText.find('.');
    // The separator is a string, not a char, since a locale's decimal point may take several bytes
    // in UTF-8.
    if (nPoint != std::string::npos) strText.replace(nPoint, 1, g_displayLocale.strDecimalPoint);
    return strText;
}

// An amount in a unit: whole bytes, else one decimal.
std::string Amount(double dBytes, const CUnit& unit) {
    // The exact comparison works because 1.0 is the literal UnitFor returns for bytes, not a
    // computed value.
    if (unit.dBytes == 1.0) return Number(std::floor(dBytes), 0);
    return Number(dBytes / unit.dBytes, 1);
}

std::string WithUnit(const std::string& strAmount, const CUnit& unit) {
    return strAmount + " " + LocalizeText(unit.pszName);
}

// NaN and both infinities become 0 as well, so the unit choice and the division get a finite
// number.
double NonNegative(double dValue) { return std::isfinite(dValue) && dValue > 0 ? dValue : 0.0; }

std::string Strftime(const char* pszPattern, const std::tm& fields) {
    char szText[128];
    // strftime returns 0 when the text does not fit, which yields an empty string here.
    const std::size_t nLength = std::strftime(szText, sizeof szText, pszPattern, &fields);
    return std::string(szText, nLength);
}

}  // namespace

CDisplayLocale DisplayLocaleFromEnvironment() {
    CDisplayLocale locale;
    const locale_t user = ::newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", nullptr);
    // newlocale fails when the environment names a locale that is not installed; the defaults are
    // then kept.
    if (user == nullptr) return locale;
    const locale_t plain = ::newlocale(LC_TIME_MASK, "C", nullptr);
    const char* pszPoint = ::nl_langinfo_l(RADIXCHAR, user);
    if (pszPoint != nullptr && *pszPoint != '\0') locale.strDecimalPoint = pszPoint;
    const char* pszDate = ::nl_langinfo_l(D_FMT, user);
    const char* pszTime = ::nl_langinfo_l(T_FMT, user);
    // The date pattern alone decides for both: if it equals the C locale's, the time pattern keeps
    // its default too.
    const bool bPlain = plain != nullptr && pszDate != nullptr &&
                        std::strcmp(pszDate, ::nl_langinfo_l(D_FMT, plain)) == 0;
    if (!bPlain && pszDate != nullptr && *pszDate != '\0') locale.strDatePattern = pszDate;
    if (!bPlain && pszTime != nullptr && *pszTime != '\0') locale.strTimePattern = pszTime;
    // The langinfo strings belong to the locale objects, so they are copied into locale before
    // these are freed.
    if (plain != nullptr) ::freelocale(plain);
    ::freelocale(user);
    return locale;
}

void SetDisplayLocale(const CDisplayLocale& locale) { g_displayLocale = locale; }

const CDisplayLocale& DisplayLocale() { return g_displayLocale; }

std::string FormatSize(std::int64_t nBytes) {
    const double dBytes = static_cast<double>(std::max<std::int64_t>(nBytes, 0));
    // The unit is chosen before rounding, so 1048575 bytes stays in KiB and reads 1024.0 KiB.
    const CUnit unit = UnitFor(dBytes);
    return WithUnit(Amount(dBytes, unit), unit);
}

std::string FormatSizeOf(std::int64_t nPart, std::int64_t nWhole) {
    const double dPart = static_cast<double>(std::max<std::int64_t>(nPart, 0));
    const double dWhole = static_cast<double>(std::max<std::int64_t>(nWhole, 0));
    // The larger value picks the unit for both, so 512 of 2048 bytes reads "0.5 of 2.0 KiB".
    const CUnit unit = UnitFor(std::max(dPart, dWhole));
    return FillPlaceholders(LocalizeText("%1 of %2"),
                            {Amount(dPart, unit), WithUnit(Amount(dWhole, unit), unit)});
}

std::string FormatRate(double dBytesPerSecond) {
    const double dRate = NonNegative(dBytesPerSecond);
    const CUnit unit = UnitFor(dRate);
    // For example, 665600 bytes per second is 650 in KiB and loses its decimal, while 10240 gives
    // "10.0".
    const double dInUnit = dRate / unit.dBytes;
    // Three figures say all a rate can: its last digits change at every redraw.
    const std::string strAmount = unit.dBytes == 1.0 || dInUnit >= 100.0
                                      ? Number(std::round(dInUnit), 0)
                                      : Number(dInUnit, 1);
    return FillPlaceholders(LocalizeText("%1/s"), {WithUnit(strAmount, unit)});
}

std::string FormatPercent(int nPercent) {
    return FillPlaceholders(LocalizeText("%1%"), {std::to_string(nPercent)});
}

std::string FormatClock(double dSeconds) {
    // Rounding comes before the split into fields, so 59.6 becomes 60 and shows "1:00", never
    // "0:60". The isfinite test keeps infinity from lround, which has no defined result for it.
    const long nSeconds = dSeconds > 0 && std::isfinite(dSeconds) ? std::lround(dSeconds) : 0;
    char szText[32];
    if (nSeconds >= 3600) {
        std::snprintf(szText, sizeof szText, "%ld:%02ld:%02ld", nSeconds / 3600, nSeconds / 60 % 60,
                      nSeconds % 60);
    } else {
        std::snprintf(szText, sizeof szText, "%ld:%02ld", nSeconds / 60, nSeconds % 60);
    }
    return szText;
}

std::string FormatDate(int nYear, int nMonth, int nDay) {
    std::tm fields{};
    // struct tm counts years from 1900 and months from 0.
    fields.tm_year = nYear - 1900;
    fields.tm_mon = nMonth - 1;
    fields.tm_mday = nDay;
    fields.tm_hour = 12;
    // The weekday and the day of the year, for a pattern that names them.
    std::tm normalised = fields;
    const std::time_t t = platform::UtcFieldsToCalendarTime(fields);
    // If either conversion fails, the date is still formatted from fields rather than dropped.
    if (t != static_cast<std::time_t>(-1) && gmtime_r(&t, &normalised) != nullptr) {
        fields = normalised;
    }
    return Strftime(g_displayLocale.strDatePattern.c_str(), fields);
}

std::string FormatDateTime(std::int64_t nSeconds) {
    std::tm local{};
    // Zero is a valid moment, the epoch, and is formatted; only negative times are refused before
    // the conversion.
    if (nSeconds < 0 || !platform::ToLocalTime(static_cast<std::time_t>(nSeconds), local)) {
        return {};
    }
    return Strftime(g_displayLocale.strDatePattern.c_str(), local) + " " +
           Strftime(g_displayLocale.strTimePattern.c_str(), local);
}
