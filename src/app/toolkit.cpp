/*
 * Converts the minimum scale between its text field and a double, telling text that is no number
 * from a number outside 0.1 to 1.0.
 */
#include "app/toolkit.h"

#include <cstdio>
#include <cstdlib>

EMinScaleTake TakeMinScale(const std::string& strText, double& dMinScale) {
    // Like a dialog's double field: optional white space around one number.
    const char* begin = strText.c_str();
    char* end = nullptr;
    const double dValue = std::strtod(begin, &end);
    if (end == begin) return EMinScaleTake::NotANumber;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return EMinScaleTake::NotANumber;
    // Stored before the range test, so an out-of-range number still reaches the caller.
    dMinScale = dValue;
    return (dValue >= 0.1 && dValue <= 1.0) ? EMinScaleTake::Ok : EMinScaleTake::OutOfRange;
}

std::string FormatMinScale(double dMinScale) {
    char buffer[64];
    // Fifteen digits hide binary noise: 0.8999999999999999 prints as 0.9.
    std::snprintf(buffer, sizeof buffer, "%.15g", dMinScale);
    return buffer;
}
