/*
 * Keeps the chosen language as number and code; texts come back untranslated.
 */
#include "app/localize.h"

int g_UiLanguage = 0;
std::string g_LangCode;

void SetUiLanguage(int nLanguage) {
    g_UiLanguage = nLanguage;
    g_LangCode = nLanguage == 7 ? "DE" : nLanguage == 12 ? "FR" : "EN";
}

const char* LocalizeText(const char* key) { return key; }
