#pragma once
// How values of the map database become text and back: the byte limit of a
// stored text, the minimum scale's "%lf" form and the list's date text.

#include <cstdint>
#include <string>

// Longest text written into a column, in bytes.
inline constexpr std::size_t kMaxStoredTextBytes = 299;

// `strText` cut to at most kMaxStoredTextBytes bytes, never in the middle of a
// UTF-8 character.
std::string LimitStoredText(const std::string& strText);

// The number with six digits after a "." whatever the locale ("0.600000").
std::string FormatStoredMinScale(double dValue);

// Reads a number the way atof does (leading white space skipped, trailing text
// ignored, no number gives 0), but always with "." as the decimal point.
double ReadStoredMinScale(const std::string& strText);

// "dd.mm.yyyy hh:mm:ss" in local time; 00.00.0000 -1:-1:-1 for a time that
// cannot be converted (any negative time).
std::string FormatMapDate(std::int64_t nSeconds);
