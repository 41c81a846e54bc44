#include "app/list_dates.h"

#include <cstdio>

#include "support/display_format.h"
#include "support/localize.h"

std::string ListDate(const std::string& strTimestamp) {
    int nDay = 0, nMonth = 0, nYear = 0;
    if (std::sscanf(strTimestamp.c_str(), "%d.%d.%d", &nDay, &nMonth, &nYear) == 3 && nDay >= 1 &&
        nDay <= 31 && nMonth >= 1 && nMonth <= 12 && nYear >= 1900 && nYear <= 9999) {
        return FormatDate(nYear, nMonth, nDay);
    }
    return strTimestamp.substr(0, 10);
}

std::string MapDateText(const CMapRecord& record) {
    if (!record.bHasDate) return LocalizeText("never");
    // A date the database holds but that reads as no time at all.
    const std::string strDate = FormatDateTime(record.nDate);
    return strDate.empty() ? "?" : strDate;
}
