#include "update/item_times.h"

#include <chrono>
#include <cstdio>

#include "support/platform.h"

namespace {

// The usual spelling, "15.06.2024 12:00:00": six runs of digits (at most
// nine, so none overflows) with '.', '.', ' ', ':', ':' between them, and
// anything after the last. From such a text sscanf reads all six numbers,
// exactly these; it is read here without sscanf's cost, which a run pays for
// every record. False for any other text, which sscanf reads.
bool ReadPlainTimestamp(const std::string& strText, std::array<int, 6>& result) {
    static constexpr char kSeparators[] = {'.', '.', ' ', ':', ':'};
    std::array<int, 6> numbers{};
    std::size_t i = 0;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        if (k > 0) {
            if (i >= strText.size() || strText[i] != kSeparators[k - 1]) return false;
            ++i;
        }
        const std::size_t nStart = i;
        int nValue = 0;
        while (i < strText.size() && strText[i] >= '0' && strText[i] <= '9' && i - nStart < 9) {
            nValue = nValue * 10 + (strText[i] - '0');
            ++i;
        }
        const bool bMoreDigits = i < strText.size() && strText[i] >= '0' && strText[i] <= '9';
        if (i == nStart || bMoreDigits) return false;
        numbers[k] = nValue;
    }
    result = numbers;
    return true;
}

}  // namespace

void CItemTimeReader::Take(const std::string& strTimestamp) {
    if (ReadPlainTimestamp(strTimestamp, m_nNumbers)) {
        m_nKnown = 6;
        return;
    }
    // sscanf stores each number it reads and stops at the first that does not
    // fit the pattern; the rest keep what earlier timestamps gave them.
    int* n = m_nNumbers.data();
    const int nRead = std::sscanf(strTimestamp.c_str(), "%d.%d.%d %d:%d:%d", &n[0], &n[1], &n[2],
                                  &n[3], &n[4], &n[5]);
    if (nRead > m_nKnown) m_nKnown = nRead;
}

CItemTimes CItemTimeReader::Times() {
    CItemTimes times;
    if (m_nKnown < 6) {
        times.eSource = EItemTimeSource::NoTimestamp;
        times.tItem = std::time(nullptr);
        times.tFile = MakeFileTime(times.tItem);
        return times;
    }
    if (const auto it = m_converted.find(m_nNumbers); it != m_converted.end()) return it->second;
    const CNumbers& n = m_nNumbers;
    if (!MakeItemTime(n[0], n[1], n[2], n[3], n[4], n[5], times.tItem)) {
        // The current time: not remembered, it moves on.
        times.eSource = EItemTimeSource::Unconvertible;
        times.tItem = std::time(nullptr);
        times.tFile = MakeFileTime(times.tItem);
        return times;
    }
    times.tFile = MakeFileTime(times.tItem);
    m_converted.emplace(m_nNumbers, times);
    return times;
}

CItemTimes CItemTimeReader::Read(const std::string& strTimestamp) {
    Take(strTimestamp);
    return Times();
}

bool MakeItemTime(int nDay, int nMonth, int nYear, int nHour, int nMinute, int nSecond,
                  std::time_t& tItem) {
    const bool bInRange = nYear >= 1900 && nMonth >= 1 && nMonth <= 12 && nDay >= 1 && nDay <= 31 &&
                          nHour >= 0 && nHour <= 23 && nMinute >= 0 && nMinute <= 59 &&
                          nSecond >= 0 && nSecond <= 59;
    if (!bInRange) return false;
    std::tm local{};
    local.tm_mday = nDay;
    local.tm_mon = nMonth - 1;
    local.tm_year = nYear - 1900;
    local.tm_hour = nHour;
    local.tm_min = nMinute;
    local.tm_sec = nSecond;
    local.tm_isdst = 1;
    return platform::MakeCalendarTime(local, 1, tItem);
}

std::time_t MakeFileTime(std::time_t tItem) {
    std::tm local{};
    if (!platform::ToLocalTime(tItem, local)) return tItem;
    local.tm_isdst = 0;
    return platform::UtcFieldsToCalendarTime(local);
}

namespace {

// UTC broken-down fields of a calendar time, without gmtime's static buffer.
std::tm UtcFields(std::time_t t) {
    using namespace std::chrono;
    const sys_seconds tp{seconds{t}};
    const sys_days day = floor<days>(tp);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{tp - day};
    std::tm fields{};
    fields.tm_year = static_cast<int>(ymd.year()) - 1900;
    fields.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    fields.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    fields.tm_hour = static_cast<int>(hms.hours().count());
    fields.tm_min = static_cast<int>(hms.minutes().count());
    fields.tm_sec = static_cast<int>(hms.seconds().count());
    return fields;
}

}  // namespace

std::time_t LastWriteForComparison(std::time_t tLastWrite, long nPresentUtcOffset) {
    std::tm local = UtcFields(tLastWrite + nPresentUtcOffset);
    if (local.tm_year < 0) return 0;
    local.tm_isdst = -1;
    std::time_t tResult = 0;
    if (!platform::MakeCalendarTime(local, -1, tResult)) return 0;
    return tResult;
}

bool IsChartOlderThan(const std::string& strPath, std::time_t tItem) {
    std::time_t tLastWrite = 0;
    if (!platform::GetLastWriteTime(strPath, tLastWrite)) return false;
    return tItem > LastWriteForComparison(tLastWrite, platform::PresentUtcOffsetSeconds());
}
