// The window's bars show the words the window logic gives them, or their
// percentage in the window's language; the figures follow Qt's locale.

#include "app/qt/qt_progress_bar.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <string>

#include "app/qt/qt_display_locale.h"
#include "support/display_format.h"
#include "support/localize.h"

namespace {

class QtProgressBarTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetUiLanguage(0);
        SetDisplayLocale(CDisplayLocale());
    }
};

TEST_F(QtProgressBarTest, WordsReplaceThePercentageUntilANewRange) {
    CQtProgressBar bar;
    bar.SetRange(0, 100);
    bar.SetPos(40);
    EXPECT_EQ(bar.text().toStdString(), "40%");
    bar.SetBytes(400, 1000, "400 of 1000 B");
    EXPECT_EQ(bar.value(), 40);
    EXPECT_EQ(bar.text().toStdString(), "400 of 1000 B");
    bar.SetPos(250);  // kept within the range
    EXPECT_EQ(bar.value(), 100);
    EXPECT_EQ(bar.text().toStdString(), "400 of 1000 B");
    bar.SetText("100% of the documents, 5%p");  // a % is shown as it is
    EXPECT_EQ(bar.text().toStdString(), "100% of the documents, 5%\u2060p");
    bar.SetText({});
    EXPECT_EQ(bar.text().toStdString(), "100%");
    bar.SetBytes(1, 2, "x");
    bar.SetRange(0, 100);
    EXPECT_EQ(bar.text().toStdString(), "0%");

    SetUiLanguage(12);
    bar.SetPos(7);
    EXPECT_EQ(bar.text().toStdString(), "7\u00a0%");
}

TEST_F(QtProgressBarTest, QtFormatsBecomeNumericPatterns) {
    struct CCase {
        const char* pszQt;
        const char* pszPattern;
    };
    const CCase cases[] = {
        {"dd.MM.yy", "%d.%m.%Y"},   {"M/d/yy", "%-m/%-d/%Y"},
        {"dd/MM/yyyy", "%d/%m/%Y"}, {"yyyy-MM-dd", "%Y-%m-%d"},
        {"HH:mm:ss t", "%H:%M:%S"}, {"h:mm:ss AP t", "%-I:%M:%S %p"},
        {"H 'h' mm", "%-H h %M"},   {"dddd d MMMM yyyy", "%-d  %Y"},
        {"d'%'M", "%-d%%%-m"},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(StrftimePattern(QString::fromUtf8(c.pszQt)), c.pszPattern) << c.pszQt;
    }
}

TEST_F(QtProgressBarTest, FiguresFollowQtsLocale) {
    struct CCase {
        QLocale locale;
        const char* pszSize;
        const char* pszDate;
    };
    const CCase cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), "40,0 KiB", "03.01.2027"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "40.0 KiB", "1/3/2027"},
        {QLocale(QLocale::French, QLocale::France), "40,0 KiB", "03/01/2027"},
        {QLocale::c(), "40.0 KiB", "2027-01-03"},
    };
    for (const CCase& c : cases) {
        SetDisplayLocale(DisplayLocaleOf(c.locale));
        EXPECT_EQ(FormatSize(40 * 1024), c.pszSize) << c.locale.name().toStdString();
        EXPECT_EQ(FormatDate(2027, 1, 3), c.pszDate) << c.locale.name().toStdString();
    }
}

}  // namespace
