#include "app/cli/json_output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Text from the service or the medium reaches a script unchanged where it is
// UTF-8, and never carries a byte that drives a terminal: controls, DEL and
// the C1 controls are escaped, a byte that is not UTF-8 becomes U+FFFD.
TEST(JsonOutputTest, TextIsEscapedForTerminalsAndReadsBack) {
    struct {
        std::string strIn;
        std::string strReadBack;
    } const cases[] = {
        {"Alps 2024", "Alps 2024"},
        {"Österreich Süd 日本", "Österreich Süd 日本"},
        {"quote \" backslash \\ tab\t", "quote \" backslash \\ tab\t"},
        {"Evil\x1b]0;owned\x07Name", "Evil\x1b]0;owned\x07Name"},
        {"DEL\x7f C1\xc2\x9b"
         "6n \xc2\x85",
         "DEL\x7f C1\xc2\x9b"
         "6n \xc2\x85"},
        {"bad \xff\xfe byte", "bad \xef\xbf\xbd\xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) {
        const std::string strLine = JsonText(CJson{{"name", c.strIn}});
        for (std::size_t i = 0; i < strLine.size(); ++i) {
            const auto b = static_cast<unsigned char>(strLine[i]);
            EXPECT_TRUE(b >= 0x20 && b != 0x7F) << strLine;
            if (b == 0xC2 && i + 1 < strLine.size()) {
                EXPECT_GE(static_cast<unsigned char>(strLine[i + 1]), 0xA0) << strLine;
            }
        }
        EXPECT_EQ(CJson::parse(strLine).at("name"), c.strReadBack) << strLine;
    }
    EXPECT_EQ(JsonArrayLines({}), "[]\n");
    EXPECT_EQ(JsonArrayLines({CJson{{"a", 1}}, CJson{{"b", nullptr}}}),
              "[\n  {\"a\":1},\n  {\"b\":null}\n]\n");
}

}  // namespace
