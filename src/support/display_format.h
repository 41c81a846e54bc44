#pragma once
// Figures as a person reads them, the same in every front end: sizes
// ("40.0 KiB", "40,0 KiB"), rates ("650 KiB/s"), percentages, clock times
// and dates. The unit names and the words around the figures come from the
// catalogue in the interface's language; the decimal separator and the
// date's order from the user's locale, as each front end finds it. Stored
// values, log lines, files and JSON never go through here: they stay
// locale-free.

#include <cstdint>
#include <string>

// How the user writes numbers and dates.
struct CDisplayLocale {
    std::string strDecimalPoint = ".";
    // strftime patterns of a calendar date and of a time of day, with
    // numbers only (glibc's "%-d" for a day without a leading zero).
    std::string strDatePattern = "%Y-%m-%d";
    std::string strTimePattern = "%H:%M:%S";
};

// The conventions of the user's locale (LC_NUMERIC and LC_TIME from the
// environment), read without installing them: the process keeps the C
// library's "C" numbers, which stored values and parsed options rely on.
// The plain C locale names no order of its own: its dates are ISO 8601.
CDisplayLocale DisplayLocaleFromEnvironment();

// The conventions figures are shown with. Set once at start-up, before any
// run, by each program (tests set their own); until then the C locale's.
void SetDisplayLocale(const CDisplayLocale& locale);
const CDisplayLocale& DisplayLocale();

// "512 B", "40.0 KiB", "54.9 MiB", "1.2 GiB"; a negative size counts as 0.
std::string FormatSize(std::int64_t nBytes);
// A part of a whole in the whole's unit: "12.3 of 54.9 MiB", "40 of 341 B".
std::string FormatSizeOf(std::int64_t nPart, std::int64_t nWhole);
// Bytes per second, whole numbers from 100 of a unit on: "650 KiB/s",
// "8.1 MiB/s", "512 B/s".
std::string FormatRate(double dBytesPerSecond);
// "42%" in English, "42 %" where the language puts a space before the sign.
std::string FormatPercent(int nPercent);
// Seconds as a clock, rounded: "0:42", "12:03", "1:02:03"; 0:00 below zero.
std::string FormatClock(double dSeconds);
// A calendar date (month 1 to 12) in the user's order: "03.01.2027",
// "01/03/2027", "2027-01-03".
std::string FormatDate(int nYear, int nMonth, int nDay);
// A moment in local time, its date and its time of day; empty when it
// cannot be converted (a negative time).
std::string FormatDateTime(std::int64_t nSeconds);
