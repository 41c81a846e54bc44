#pragma once
// The window's texts in German, English or French. Every translatable text is
// written in English in the code and looked up here where it is shown.

#include <string>

// Primary language of the user interface: 7 German, 9 English, 12 French;
// 0 until the window has chosen it.
extern int g_UiLanguage;
// "DE", "EN" or "FR"; empty until the window has chosen the language.
extern std::string g_LangCode;

// Sets g_UiLanguage and g_LangCode from a primary language number (or a
// language identifier, of which only the low eight bits count).
void SetUiLanguage(int nLanguage);

// The text for the current language, or the key itself when there is none.
// Never allocates: the result is a table text or `key`.
const char* LocalizeText(const char* key);
