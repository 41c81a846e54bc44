/*
 * Checks how English keys become the texts of the chosen language. SetUiLanguage selects the
 * catalogue and LocalizeText looks a key up in it, handing the key back where there is no entry.
 * Both work on the globals g_UiLanguage and g_LangCode, which the fixture clears after each test.
 * Some tests pin exact texts and the fallback, while a sweep over a long key list checks only that
 * a translation exists and keeps its line breaks and placeholders.
 */
#include "support/localize.h"

#include <gtest/gtest.h>

namespace {

// This is a lookup key, so it has to match the catalogue's key character for character, line break
// included.
const char kBadDest[] =
    "Bad destination directory\nChoose the Kestrel Directory (normally 'Brenntal Kestrel')";

class LocalizeTest : public ::testing::Test {
protected:
    // The globals are written directly, which leaves g_LangCode empty. The language code test
    // starts by expecting just that.
    void TearDown() override {
        g_UiLanguage = 0;
        g_LangCode.clear();
    }
};

TEST_F(LocalizeTest, LooksUpTheCatalogueOfTheLanguage) {
    // Texts are compared verbatim, so a change of wording in the catalogue has to be made here
    // too. The rows for language 9 expect the key back, since English is the language of the keys.
    struct {
        int nLanguage;
        const char* pszKey;
        const char* pszExpected;
    } const cases[] = {
        {7, "Cancel", "Abbruch"},
        {7, "Delete Item", "Eintrag löschen ?"},
        {7, "Change..", "Ändern.."},
        {7, "Kestrel Map Update", "Kestrel Vidozedodezi V1.11"},
        {7, kBadDest,
         "Falsches Zielverzeichnis. Bitte Kestrel Verzeichnis auswählen.\n"
         "(normal 'Brenntal Kestrel' auf dem Kestrel Datenträger)"},
        {12, "Date", "Date"},
        {12, "Serial", "Numéro de série"},
        {12, "Last Update Download", "Dernière mise à jour"},
        {12, "Start Download", "Démarrer"},
        {12, kBadDest,
         "Bad directoire de destination\nChoisissez l'directoire Kestrel (normalement "
         "'Brenntal Kestrel')"},
        {9, "Cancel", "Cancel"},
        {9, kBadDest, kBadDest},
    };
    for (const auto& c : cases) {
        SetUiLanguage(c.nLanguage);
        EXPECT_STREQ(LocalizeText(c.pszKey), c.pszExpected) << c.nLanguage << " " << c.pszKey;
    }
}

// Every text the window shows, in German and in French: none stays English,
// except where the French word is the English one in the original's table.
TEST_F(LocalizeTest, EveryWindowTextIsTranslated) {
    // A text added to the window is checked only once its key stands in this list. Keys are
    // written exactly as they are looked up: "Bad response\n" has a translation, while the same
    // words without the line break are an unknown key in the next test.
    const char* const keys[] = {
        // the original's table
        "Date", "Path", "Serial", "Last Update Download", "Licence contract", "Download finished",
        "Exit", "Select Path to Kestrel Folder:", "Delete Item", "Map Download",
        "Add new map serial:", "Select map for update:", "Dest Path:", "Start Download", "Cancel",
        "Change..", "Kestrel Map Update", kBadDest,
        // the labels, columns and the file list's status words
        "Name", "Status", "File:", "Total:", "Files", "AIP Min. Scale :", "Force Update All",
        "Up to date", "Loading..", "Checksum..", "OK", "Error", "MD5 Error", "Canceled",
        "Local MD5 Error", "Remote MD5 Error",
        // the messages
        "Connection failed", "Bad response\n", "Error: Cannot write to destination Path !",
        "Download Error: ", "Unknown map serial", "The medium may now be removed.",
        "AIP Min. Scale : please enter a number.",
        "AIP Min. Scale : please enter a number between 0.1 and 1.0.",
        "Not enough free space on the medium for this update.\nNeeded: %1, free: %2.\n",
        "Too large for the medium's file system: %1\n", "Go on anyway?",
        "Another update of this device folder is running:\n%1",
        "The map database holds %1, not the tables of this program.\nIt is left as it is; "
        "nothing was updated.",
        "The medium was removed during the update; the update stopped:\n%1",
        // the help of kestrel-update
        "Usage: kestrel-update [OPTIONS]",
        "Opens the window that brings the data folder of a Kestrel device up to date from the "
        "update service.",
        "Options:", "put SERIAL into the serial field",
        "put DIR into the destination field (the device folder that holds \"maps\"; default: the "
        "\"Brenntal Kestrel\" folder with \"maps\" on a mounted medium when only one is found, "
        "none when several are, else \"Brenntal Kestrel\" on the first removable medium)",
        "%1 device folders found: %2; choose one with Change..",
        "Settings (each also read from the environment variable named):", "Other options:",
        "show this text", "show the version",
        "Qt takes its own settings from the environment (QT_QPA_PLATFORM, QT_SCALE_FACTOR and the "
        "like), not from the command line.",
        "update service host name", "update service HTTPS port", "update service HTTP port",
        "data server host", "CA bundle trusted for TLS (empty: the system's)",
        "expected MD5 of W020N90.DEM", "expected MD5 of W020N90.HDR",
        "longest fetch of the product lookup, a document or the licence, all its attempts together "
        "(default 60)",
        // the file bar's text during a transfer
        "%1 of %2", "stalled", "%1 left"};
    for (const int nLanguage : {7, 12}) {
        SetUiLanguage(nLanguage);
        for (const char* pszKey : keys) {
            // Held as std::string so that the comparison with the key below is by content and not
            // by address.
            const std::string strText = LocalizeText(pszKey);
            // The comparison works both ways: another text equal to its key fails, and so does a
            // French "Date" that no longer equals its key.
            const bool bSameInTheOriginal = nLanguage == 12 && std::string(pszKey) == "Date";
            EXPECT_EQ(strText == pszKey, bSameInTheOriginal) << nLanguage << " " << pszKey;
            EXPECT_FALSE(strText.empty()) << nLanguage << " " << pszKey;
            // A line break in the key is one in the text too.
            EXPECT_EQ(strText.find('\n') != std::string::npos,
                      std::string(pszKey).find('\n') != std::string::npos)
                << nLanguage << " " << pszKey;
            // A value put into the text has its place there too.
            for (const char* pszPlaceholder : {"%1", "%2"}) {
                // Only presence is compared, in both directions. A translation that lost %2 would
                // drop a value, and one with a %2 of its own would have nothing to fill it.
                EXPECT_EQ(strText.find(pszPlaceholder) != std::string::npos,
                          std::string(pszKey).find(pszPlaceholder) != std::string::npos)
                    << nLanguage << " " << pszKey;
            }
        }
    }
}

TEST_F(LocalizeTest, UnknownKeysAndOtherLanguagesGiveTheKeyItself) {
    // The near misses show that the match is exact: a missing line break, a lower-case letter and
    // a trailing space each make a key unknown. The empty key comes back as well.
    const char* const keys[] = {"Bad response", "Unknown map", "cancel", "Cancel ",
                                "Cancel",       "Exit",        ""};
    struct {
        int nLanguage;
        bool bTranslatesCancel;
    } const languages[] = {{0, false}, {7, true}, {9, false}, {10, false}, {12, true}};
    for (const auto& language : languages) {
        // Setting the global alone is enough to switch the lookup, even to 0 or to 10, which have
        // no catalogue.
        g_UiLanguage = language.nLanguage;
        for (const char* pszKey : keys) {
            bool bTranslated = language.bTranslatesCancel &&
                               (std::string(pszKey) == "Cancel" || std::string(pszKey) == "Exit");
            if (!bTranslated) {
                // Both sides are char pointers, so this compares addresses: the caller's own
                // pointer must come back, not an equal copy.
                EXPECT_EQ(LocalizeText(pszKey), pszKey) << pszKey;
            }
        }
    }
}

TEST_F(LocalizeTest, LanguageCodeFollowsTheLanguage) {
    // Holds only while no earlier test leaves a code behind, which TearDown sees to.
    EXPECT_EQ(g_LangCode, "");
    struct {
        int nLanguage;
        int nStored;
        // 0x040C is the full Windows identifier of French in France. Its low ten bits are the
        // primary language 12, and that is what gets stored. Language 10 keeps its number but
        // takes the code EN.
        const char* pszCode;
    } const cases[] = {
        {7, 7, "DE"}, {9, 9, "EN"}, {12, 12, "FR"}, {10, 10, "EN"}, {0x040C, 12, "FR"}};
    for (const auto& c : cases) {
        SetUiLanguage(c.nLanguage);
        EXPECT_EQ(g_UiLanguage, c.nStored);
        EXPECT_EQ(g_LangCode, c.pszCode) << c.nLanguage;
    }
}

}  // namespace
