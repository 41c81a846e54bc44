/*
 * Checks the table of terminal texts, in which the English text is the key and German and French
 * are the columns. One test walks the table itself, one looks up the help of each settings option
 * through it, and one follows the chosen language to the text and its filled-in values. The
 * language is global state, so it is set before a lookup and reset after each test.
 */
#include "app/cli/terminal_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "net/service_settings.h"
#include "support/localize.h"

namespace {

// The placeholders a text carries: "%1", "%2" ...
std::multiset<std::string> Placeholders(const std::string& strText) {
    // A multiset ignores the order, which a translation may change, but still counts a value used
    // twice. Only one digit is read, so "%12" counts as "%1".
    std::multiset<std::string> found;
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty text.
    for (std::size_t i = 0; i + 1 < strText.size(); ++i) {
        if (strText[i] == '%' && strText[i + 1] >= '1' && strText[i + 1] <= '9') {
            found.insert(strText.substr(i, 2));
        }
    }
    return found;
}

class TerminalTextsTest : public ::testing::Test {
protected:
    void TearDown() override { SetUiLanguage(0); }
};

// Every text of the terminal in German and in French: none stays English,
// and each keeps every value the English text shows.
TEST_F(TerminalTextsTest, EveryTextIsTranslatedWithItsValues) {
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(TerminalTextPairs().empty());
    std::set<std::string> keys;
    for (const CTerminalTextPair& pair : TerminalTextPairs()) {
        const std::string strKey = pair.pszKey;
        EXPECT_TRUE(keys.insert(strKey).second) << "twice in the table: " << strKey;
        for (const char* pszText : {pair.pszGerman, pair.pszFrench}) {
            // ASSERT, because the checks after it build a std::string from the pointer, which must
            // not be null.
            ASSERT_NE(pszText, nullptr) << strKey;
            EXPECT_NE(pszText, strKey) << "not translated: " << strKey;
            EXPECT_FALSE(std::string(pszText).empty()) << strKey;
            EXPECT_EQ(Placeholders(pszText), Placeholders(strKey)) << pszText;
        }
    }
}

// The settings' help is the net layer's; a setting added there needs its row.
TEST_F(TerminalTextsTest, EverySettingsHelpIsInTheTable) {
    for (const int nLanguage : {7, 12}) {
        SetUiLanguage(nLanguage);
        for (const CSettingsOption& option : SettingsOptions()) {
            // The table holds the help without its closing bracketed part, so the text is cut at
            // the last " (". Where there is none, rfind gives npos and substr keeps the whole
            // text.
            const std::string strEnglish = option.strHelp.substr(0, option.strHelp.rfind(" ("));
            EXPECT_NE(TerminalText(strEnglish.c_str()), strEnglish)
                << nLanguage << " " << option.strName;
        }
    }
}

// 7 is German, 12 French and 9 English. 10 has no column and falls back to the English key.
TEST_F(TerminalTextsTest, TheLanguageChoosesTheColumn) {
    struct {
        int nLanguage;
        const char* pszExpected;
    } const cases[] = {{7, "Gelöscht"}, {12, "Supprimé"}, {9, "Deleted"}, {10, "Deleted"}};
    for (const auto& c : cases) {
        SetUiLanguage(c.nLanguage);
        EXPECT_STREQ(TerminalText("Deleted"), c.pszExpected) << c.nLanguage;
    }
    SetUiLanguage(7);
    EXPECT_EQ(FormatTerminalText("Fetched %1 file(s), %2 in %3 (%4); %5 failed.",
                                 {"3", "1.5 MiB", "0:02", "768.0 KiB/s", "1"}),
              "3 Datei(en) geladen, 1.5 MiB in 0:02 (768.0 KiB/s); 1 fehlgeschlagen.");
}

}  // namespace
