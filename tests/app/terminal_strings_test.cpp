#include "app/cli/terminal_strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Text from the service or the medium as the terminal prints it: printable
// text as it came, everything that could steer the terminal as \xNN, added
// after what the line holds already.
TEST(TerminalStringsTest, TextFromOutsideIsShownHarmlessly) {
    const struct {
        const char* pszWhat;
        std::string strText;
        bool bKeepLayout;
        std::string strShown;
    } cases[] = {
        {"plain ASCII", "Bench item000001.map", false, "Bench item000001.map"},
        {"empty", "", false, ""},
        {"escape sequence", "Evil\x1b]0;owned\x07Name", false, "Evil\\x1b]0;owned\\x07Name"},
        {"DEL",
         "a\x7f"
         "b",
         false, "a\\x7fb"},
        {"C1 control",
         "C1\xc2\x9b"
         "6n",
         false, "C1\\xc2\\x9b6n"},
        {"UTF-8 kept",
         "\xC3\x96sterreich S\xC3\xBC"
         "d",
         false,
         "\xC3\x96sterreich S\xC3\xBC"
         "d"},
        {"byte that is no UTF-8",
         "x\xff"
         "y",
         false, "x\\xffy"},
        {"cut sequence at the end", "x\xC3", false, "x\\xc3"},
        {"NUL", std::string("a\0b", 3), false, "a\\x00b"},
        {"line break and tab", "a\nb\tc", false, "a\\x0ab\\x09c"},
        {"line break and tab kept", "a\nb\tc\r", true, "a\nb\tc\\x0d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(EscapeControls(c.strText, c.bKeepLayout), c.strShown);
        std::string strLine = "OK  ";
        AppendEscaped(strLine, c.strText, c.bKeepLayout);
        EXPECT_EQ(strLine, "OK  " + c.strShown);
    }
}

}  // namespace
