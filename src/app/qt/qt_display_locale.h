#pragma once
// The window shows figures as Qt's locale for the user writes them: its
// decimal separator and its short date and long time formats, turned into
// the patterns support/display_format reads.

#include <QLocale>
#include <QString>
#include <string>

#include "support/display_format.h"

// A Qt date or time format ("dd.MM.yy", "h:mm:ss AP t") as a strftime
// pattern of numbers ("%d.%m.%Y", "%-I:%M:%S %p"): years always in full; the
// time zone and the names of days and months are left out.
std::string StrftimePattern(const QString& qtFormat);

CDisplayLocale DisplayLocaleOf(const QLocale& locale);
