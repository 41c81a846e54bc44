/*
 * Moves the window's fields to and from the texts a toolkit keeps, with the minimum scale as the
 * one value that is formatted on show, then parsed and checked on take.
 */
#include "ui/toolkit.h"

#include <cstdio>
#include <cstdlib>

#include "support/localize.h"

EMinScaleTake TakeMinScale(const std::string& strText, double& dMinScale) {
    // Like a dialog's double field: optional white space around one number.
    const char* begin = strText.c_str();
    char* end = nullptr;
    const double dValue = std::strtod(begin, &end);
    // strtod leaves end at begin when it finds no number, as for "" or "abc".
    if (end == begin) return EMinScaleTake::NotANumber;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return EMinScaleTake::NotANumber;
    // Stored before the range check, so "1.5" sets 1.5 and still returns OutOfRange.
    dMinScale = dValue;
    // Both comparisons are false for "nan", which strtod accepts, so it ends as OutOfRange.
    return (dValue >= 0.1 && dValue <= 1.0) ? EMinScaleTake::Ok : EMinScaleTake::OutOfRange;
}

std::string FormatMinScale(double dMinScale) {
    char buffer[64];
    // 15 digits show 0.6 as "0.6"; 17 would give 0.59999999999999998.
    std::snprintf(buffer, sizeof buffer, "%.15g", dMinScale);
    return buffer;
}

std::string MinScaleMessage(EMinScaleTake eResult) {
    switch (eResult) {
        case EMinScaleTake::Ok:
            break;
        case EMinScaleTake::NotANumber:
            return LocalizeText("AIP Min. Scale : please enter a number.");
        case EMinScaleTake::OutOfRange:
            return LocalizeText("AIP Min. Scale : please enter a number between 0.1 and 1.0.");
    }
    return {};
}

void CFieldTexts::Show(const CWindowFields& fields) {
    m_strSerial = fields.m_strSerial;
    m_strDestPath = fields.m_strDestPath;
    m_bForceUpdate = fields.m_bForceUpdate;
    m_strMinScale = FormatMinScale(fields.m_dMinScale);
}

EMinScaleTake CFieldTexts::Take(CWindowFields& fields) const {
    fields.m_strSerial = m_strSerial;
    fields.m_strDestPath = m_strDestPath;
    fields.m_bForceUpdate = m_bForceUpdate;
    // The other members are already overwritten when this fails.
    return TakeMinScale(m_strMinScale, fields.m_dMinScale);
}
