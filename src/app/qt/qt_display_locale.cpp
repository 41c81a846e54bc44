#include "app/qt/qt_display_locale.h"

#include "support/text_utils.h"

namespace {

// The strftime field of a run of one Qt format letter; empty for one that
// names something (a day's or month's name, the zone).
std::string Field(QChar letter, int nCount) {
    switch (letter.unicode()) {
        case 'd':
            return nCount == 1 ? "%-d" : nCount == 2 ? "%d" : "";
        case 'M':
            return nCount == 1 ? "%-m" : nCount == 2 ? "%m" : "";
        case 'y':
            // A list of dates over decades reads better with the whole year.
            return "%Y";
        case 'H':
            return nCount == 1 ? "%-H" : "%H";
        case 'h':
            return nCount == 1 ? "%-I" : "%I";
        case 'm':
            return nCount == 1 ? "%-M" : "%M";
        case 's':
            return nCount == 1 ? "%-S" : "%S";
        case 'A':
            return "%p";
        case 'a':
            return "%P";
        default:
            return "";
    }
}

bool IsFieldLetter(QChar c) { return QStringLiteral("dMyHhmsAatPpz").contains(c); }

}  // namespace

std::string StrftimePattern(const QString& qtFormat) {
    std::string strPattern;
    for (int i = 0; i < qtFormat.size();) {
        const QChar c = qtFormat[i];
        if (c == '\'') {
            // Quoted text stands as it is; '' is a quote.
            int nEnd = qtFormat.indexOf('\'', i + 1);
            if (nEnd < 0) nEnd = static_cast<int>(qtFormat.size());
            const QString literal =
                nEnd == i + 1 ? QStringLiteral("'") : qtFormat.mid(i + 1, nEnd - i - 1);
            strPattern += ReplaceAll(literal.toStdString(), "%", "%%");
            i = nEnd + 1;
            continue;
        }
        int nCount = 1;
        while (i + nCount < qtFormat.size() && qtFormat[i + nCount] == c) ++nCount;
        if (IsFieldLetter(c)) {
            // "AP" and "ap" are one field.
            const bool bAmPm = (c == 'A' || c == 'a') && i + 1 < qtFormat.size() &&
                               (qtFormat[i + 1] == 'P' || qtFormat[i + 1] == 'p');
            strPattern += Field(c, nCount);
            i += bAmPm ? 2 : nCount;
            continue;
        }
        strPattern += ReplaceAll(QString(nCount, c).toStdString(), "%", "%%");
        i += nCount;
    }
    return Trim(strPattern);
}

CDisplayLocale DisplayLocaleOf(const QLocale& locale) {
    CDisplayLocale display;
    display.strDecimalPoint = locale.decimalPoint().toStdString();
    // The C locale has no order of its own: ISO 8601, as on the terminal.
    if (locale.language() == QLocale::C) return display;
    display.strDatePattern = StrftimePattern(locale.dateFormat(QLocale::ShortFormat));
    display.strTimePattern = StrftimePattern(locale.timeFormat(QLocale::LongFormat));
    return display;
}
