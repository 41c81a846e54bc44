#pragma once
// The times of an installed item: the item time read from the document's
// timestamp, the file time stamped on the installed file, and the comparison
// that decides whether a chart on the medium is older than the item.
//
// All of it follows the C library's local-time rules of the machine's zone,
// because the device and the files already on the media were made that way.

#include <array>
#include <ctime>
#include <map>
#include <string>

// Where an item's times came from.
enum class EItemTimeSource {
    Timestamp,      // the timestamp, with numbers remembered from earlier items
    NoTimestamp,    // no timestamp of the run has supplied all six numbers yet
    Unconvertible,  // the numbers are out of range or the library cannot convert them
};

struct CItemTimes {
    std::time_t tItem = 0;  // calendar time of the timestamp, read as summer time
    std::time_t tFile = 0;  // what the installed file is stamped with
    EItemTimeSource eSource = EItemTimeSource::Timestamp;
};

// Reads the timestamps of one run in order. A timestamp that leaves numbers
// out keeps the ones the previous timestamps gave, as the service relies on.
// Numbers that no timestamp of the run has given yet, and numbers that make no
// date, give the current time instead, so that every item gets a defined time.
//
// Taking a timestamp only reads its numbers; the conversion, which costs a
// search through the zone's rules, happens when an item's times are asked
// for, and once per distinct date and time of the run.
class CItemTimeReader {
public:
    // Takes the next timestamp of the run.
    void Take(const std::string& strTimestamp);
    // The times of the timestamp taken last.
    CItemTimes Times();
    // Take, then Times.
    CItemTimes Read(const std::string& strTimestamp);

private:
    using CNumbers = std::array<int, 6>;
    // day, month, year, hour, minute, second
    CNumbers m_nNumbers = {};
    int m_nKnown = 0;  // leading numbers supplied at least once in this run
    std::map<CNumbers, CItemTimes> m_converted;
};

// The item time: the six numbers as a local date and time during daylight
// saving time (mktime with tm_isdst = 1). False when a number lies outside
// its range or the library cannot convert the date.
bool MakeItemTime(int nDay, int nMonth, int nYear, int nHour, int nMinute, int nSecond,
                  std::time_t& tItem);

// The file time: the item time as local broken-down time, read as UTC.
std::time_t MakeFileTime(std::time_t tItem);

// A file's last-write time (UTC) moved by the zone's offset now and made into
// a calendar time with the daylight-saving flag left to the library; 0 for a
// year before 1900.
std::time_t LastWriteForComparison(std::time_t tLastWrite, long nPresentUtcOffset);

// True when the chart at strPath must be fetched: its last-write time, as
// compared above with the offset in force now, lies before tItem. A file
// whose entry cannot be looked up counts as up to date.
bool IsChartOlderThan(const std::string& strPath, std::time_t tItem);
