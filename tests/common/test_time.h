#pragma once

// Time helpers for tests: a time zone set for one test, and dates from six numbers.

#include <cstdlib>
#include <ctime>
#include <string>

// Central European time given by its rule (the rule Europe/Berlin follows), so
// the tests need no zone database on the machine.
inline constexpr const char* kBerlinTimeZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ for as long as it lives and restores the previous TZ (or its absence)
// afterwards.
class CScopedTimeZone {
public:
    explicit CScopedTimeZone(const char* pszZone) {
        if (const char* pszOld = std::getenv("TZ")) {
            m_strOld = pszOld;
            m_bHadOld = true;
        }
        setenv("TZ", pszZone, 1);
        tzset();
    }
    ~CScopedTimeZone() {
        if (m_bHadOld) {
            setenv("TZ", m_strOld.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    CScopedTimeZone(const CScopedTimeZone&) = delete;
    CScopedTimeZone& operator=(const CScopedTimeZone&) = delete;

private:
    std::string m_strOld;
    bool m_bHadOld = false;
};

// The calendar fields of a date and time; the rest of std::tm stays zero.
inline std::tm DateFields(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    std::tm fields{};
    fields.tm_year = nYear - 1900;
    fields.tm_mon = nMonth - 1;
    fields.tm_mday = nDay;
    fields.tm_hour = nHour;
    fields.tm_min = nMinute;
    fields.tm_sec = nSecond;
    return fields;
}

// The moment a date and time stand for when read as UTC.
inline std::time_t UtcTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    std::tm fields = DateFields(nYear, nMonth, nDay, nHour, nMinute, nSecond);
    return timegm(&fields);
}
