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
        {9, 1, "Nothing to fetch: the 1 file is up to date."},
        {9, 3, "Nothing to fetch: all 3 files are up to date."},
        {9, 0, "Nothing to fetch: all 0 files are up to date."},
        {7, 1, "Nichts zu laden: 1 Datei ist aktuell."},
        {7, 3, "Nichts zu laden: alle 3 Dateien sind aktuell."},
        {7, 0, "Nichts zu laden: alle 0 Dateien sind aktuell."},
        {12, 1, "Rien à télécharger : 1 fichier est à jour."},
        {12, 3, "Rien à télécharger : les 3 fichiers sont à jour."},
        {12, 0, "Rien à télécharger : 0 fichier est à jour."},
    };
    for (const auto& c : cases) {
        SetUiLanguage(c.nLanguage);
        EXPECT_EQ(FormatTerminalPlural("Nothing to fetch: the %1 file is up to date.",
                                       "Nothing to fetch: all %1 files are up to date.", c.nCount,
                                       {std::to_string(c.nCount)}),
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
