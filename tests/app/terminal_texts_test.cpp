#include "app/cli/terminal_texts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "net/service_settings.h"
#include "support/localize.h"
#include "support/platform.h"

namespace {

using Environment = std::map<std::string, std::string>;

class TerminalTextsTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::SetEnvironmentForTesting(nullptr);
        SetUiLanguage(0);
    }
    // The language chosen at start-up from these variables, as both programs do.
    static void StartWith(const Environment& env) {
        platform::SetEnvironmentForTesting([env](const char* pszName) -> const char* {
            const auto it = env.find(pszName);
            return it == env.end() ? nullptr : it->second.c_str();
        });
        SetUiLanguage(platform::UserInterfaceLanguage());
    }
};

// The window's and the terminal's texts come from the built catalogues in the
// language gettext would choose from the environment.
TEST_F(TerminalTextsTest, TextsFollowTheLanguageOfTheEnvironment) {
    struct {
        Environment env;
        const char* pszCode;
        const char* pszWindow;    // LocalizeText("Cancel")
        const char* pszTerminal;  // TerminalText("Deleted")
        const char* pszUsage;     // FormatTerminalText("unknown command '%1'", {"x"})
    } const cases[] = {
        {{{"LANG", "en_GB.UTF-8"}}, "EN", "Cancel", "Deleted", "unknown command 'x'"},
        {{{"LANG", "de_DE.UTF-8"}}, "DE", "Abbruch", "Gelöscht", "unbekannter Befehl 'x'"},
        {{{"LANGUAGE", "fr"}}, "FR", "Annuler", "Supprimé", "commande inconnue 'x'"},
        {{{"LANGUAGE", "es:fr"}, {"LANG", "de_DE.UTF-8"}},
         "FR",
         "Annuler",
         "Supprimé",
         "commande inconnue 'x'"},
        {{{"LC_MESSAGES", "de_AT"}, {"LANG", "fr_FR"}},
         "DE",
         "Abbruch",
         "Gelöscht",
         "unbekannter Befehl 'x'"},
        // Spanish has no catalogue: English, also where the locale says French.
        {{{"LANGUAGE", "es"}, {"LANG", "fr_FR.UTF-8"}},
         "EN",
         "Cancel",
         "Deleted",
         "unknown command 'x'"},
        {{{"LANG", "C"}}, "EN", "Cancel", "Deleted", "unknown command 'x'"},
    };
    for (const auto& c : cases) {
        StartWith(c.env);
        const std::string strCase = c.env.begin()->first + "=" + c.env.begin()->second;
        EXPECT_EQ(g_LangCode, c.pszCode) << strCase;
        EXPECT_STREQ(LocalizeText("Cancel"), c.pszWindow) << strCase;
        EXPECT_STREQ(TerminalText("Deleted"), c.pszTerminal) << strCase;
        EXPECT_EQ(FormatTerminalText("unknown command '%1'", {"x"}), c.pszUsage) << strCase;
    }
}

// Counts shown in a text take the language's own singular and plural:
// French counts 0 as singular, German and English as plural.
TEST_F(TerminalTextsTest, CountsTakeThePluralFormsOfTheLanguage) {
    struct {
        int nLanguage;
        unsigned long nCount;
        const char* pszExpected;
    } const cases[] = {
        {9, 1, "Fetched 1 file, 2 KiB in 0:02 (1 KiB/s); 0 failed."},
        {9, 3, "Fetched 3 files, 2 KiB in 0:02 (1 KiB/s); 0 failed."},
        {9, 0, "Fetched 0 files, 2 KiB in 0:02 (1 KiB/s); 0 failed."},
        {7, 1, "1 Datei geladen, 2 KiB in 0:02 (1 KiB/s); 0 fehlgeschlagen."},
        {7, 3, "3 Dateien geladen, 2 KiB in 0:02 (1 KiB/s); 0 fehlgeschlagen."},
        {7, 0, "0 Dateien geladen, 2 KiB in 0:02 (1 KiB/s); 0 fehlgeschlagen."},
        {12, 1, "1 fichier téléchargé, 2 KiB en 0:02 (1 KiB/s) ; 0 en échec."},
        {12, 3, "3 fichiers téléchargés, 2 KiB en 0:02 (1 KiB/s) ; 0 en échec."},
        {12, 0, "0 fichier téléchargé, 2 KiB en 0:02 (1 KiB/s) ; 0 en échec."},
    };
    for (const auto& c : cases) {
        SetUiLanguage(c.nLanguage);
        EXPECT_EQ(FormatTerminalPlural("Fetched %1 file, %2 in %3 (%4); %5 failed.",
                                       "Fetched %1 files, %2 in %3 (%4); %5 failed.", c.nCount,
                                       {std::to_string(c.nCount), "2 KiB", "0:02", "1 KiB/s", "0"}),
                  c.pszExpected)
            << c.nLanguage << " " << c.nCount;
    }
    SetUiLanguage(7);
    EXPECT_EQ(FormatTerminalPlural("%1 file could not be installed",
                                   "%1 files could not be installed", 1, {"1"}),
              "1 Datei konnte nicht installiert werden");
    SetUiLanguage(12);
    EXPECT_EQ(FormatTerminalPlural("%1 file could not be installed",
                                   "%1 files could not be installed", 2, {"2"}),
              "2 fichiers n'ont pas pu être installés");
}

// The settings' help is the net layer's, looked up by the help of both
// programs; a setting added there needs its translations.
TEST_F(TerminalTextsTest, EverySettingsHelpIsTranslated) {
    for (const int nLanguage : {7, 12}) {
        SetUiLanguage(nLanguage);
        for (const CSettingsOption& option : SettingsOptions()) {
            const std::string strEnglish = option.strHelp.substr(0, option.strHelp.rfind(" ("));
            EXPECT_NE(TerminalText(strEnglish.c_str()), strEnglish)
                << nLanguage << " " << option.strName;
        }
    }
}

}  // namespace
