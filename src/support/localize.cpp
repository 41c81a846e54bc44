#include "support/localize.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/platform.h"

// glibc's count of catalogue changes: raising it drops what gettext has
// cached for the language before.
extern "C" int _nl_msg_cat_cntr;

// The number TableFor switches on. The starting 0 matches no case there, so LocalizeText hands
// keys back as they came. It can also hold a number without a table, such as 16 after
// SetUiLanguage(16).
int g_UiLanguage = 0;
// Set together with g_UiLanguage but not read by the lookup: changing this alone leaves the shown
// language as it was.
std::string g_LangCode;

namespace {

constexpr const char* kDomain = "kestrel-updater";

// English is the texts' own language: only German and French have catalogues.
bool HasCatalogue() { return g_UiLanguage == 7 || g_UiLanguage == 12; }

bool IsPlainCLocale(const char* pszLocale) {
    return pszLocale == nullptr || std::strcmp(pszLocale, "C") == 0 ||
           std::strcmp(pszLocale, "POSIX") == 0;
}

}  // namespace

std::string CatalogueFolder() {
    if (platform::RunsFromBuildTree()) return KESTREL_BUILD_CATALOGUES;
    const std::filesystem::path program = platform::ExecutablePath();
    return (program.parent_path() / KESTREL_CATALOGUES_FROM_PROGRAM).lexically_normal().string();
}

void SetUiLanguage(int nLanguage) {
    // Only the primary language matters: the low eight bits of an identifier.
    g_UiLanguage = nLanguage & 0xFF;
    g_LangCode = g_UiLanguage == 7 ? "DE" : g_UiLanguage == 12 ? "FR" : "EN";
    // gettext takes the language from LANGUAGE first: naming the one chosen
    // here keeps the texts and g_LangCode in agreement, whichever locales the
    // system has installed. English has no catalogue, so its texts are the keys.
    const char* pszCatalogue = g_UiLanguage == 7 ? "de" : g_UiLanguage == 12 ? "fr" : "en";
    ::setenv("LANGUAGE", pszCatalogue, 1);
    // Under the plain C locale (what a missing locale of the user's falls back
    // to) gettext ignores LANGUAGE; C.UTF-8 is always there and does not.
    if (IsPlainCLocale(std::setlocale(LC_MESSAGES, nullptr)))
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    ::bindtextdomain(kDomain, CatalogueFolder().c_str());
    // The texts are UTF-8 whatever the locale's character set.
    ::bind_textdomain_codeset(kDomain, "UTF-8");
    ++_nl_msg_cat_cntr;
}

const char* LocalizeText(const char* key) {
    // An empty key would answer with the catalogue's header.
    if (!HasCatalogue() || key == nullptr || *key == '\0') return key;
    return ::dgettext(kDomain, key);
}

const char* LocalizePlural(const char* singular, const char* plural, unsigned long nCount) {
    if (!HasCatalogue()) return nCount == 1 ? singular : plural;
    return ::dngettext(kDomain, singular, plural, nCount);
}
