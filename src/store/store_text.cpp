#include "store/store_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "support/platform.h"

namespace {

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string LimitStoredText(const std::string& strText) {
    if (strText.size() <= kMaxStoredTextBytes) return strText;
    std::size_t nCut = kMaxStoredTextBytes;
    // Step back to the lead byte of the character that would be split; a
    // UTF-8 character has at most three continuation bytes.
    for (int i = 0; i < 3 && nCut > 0 && IsUtf8Continuation(strText[nCut]); ++i) --nCut;
    return strText.substr(0, nCut);
}

std::string FormatStoredMinScale(double dValue) {
    // to_chars never consults the locale, unlike printf's "%lf".
    char buffer[400];  // enough for the largest double in fixed form
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, dValue, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) return "0.000000";
    return std::string(buffer, result.ptr);
}

double ReadStoredMinScale(const std::string& strText) {
    const char* p = strText.c_str();
    const char* pEnd = p + strText.size();
    while (p < pEnd && IsCSpace(*p)) ++p;
    // from_chars accepts a leading "-" but not "+".
    if (p < pEnd && *p == '+' && p + 1 < pEnd && *(p + 1) != '-' && *(p + 1) != '+') ++p;
    double dValue = 0;
    auto result = std::from_chars(p, pEnd, dValue, std::chars_format::general);
    return result.ec == std::errc() ? dValue : 0.0;
}

std::string FormatMapDate(std::int64_t nSeconds) {
    int nDay = 0, nMonth = 0, nYear = 0, nHour = -1, nMinute = -1, nSecond = -1;
    std::tm local{};
    if (nSeconds >= 0 && platform::ToLocalTime(static_cast<std::time_t>(nSeconds), local)) {
        nDay = local.tm_mday;
        nMonth = local.tm_mon + 1;
        nYear = local.tm_year + 1900;
        nHour = local.tm_hour;
        nMinute = local.tm_min;
        nSecond = local.tm_sec;
    }
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %02d:%02d:%02d", nDay, nMonth, nYear,
                  nHour, nMinute, nSecond);
    return buffer;
}
