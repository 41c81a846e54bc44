#pragma once
// The texts both programs show, in German, English or French. Every
// translatable text is written in English in the code and looked up, where it
// is shown, in the gettext catalogues built from po/ (the domain
// "kestrel-updater"). A text without a translation stays English.

#include <string>

// Primary language of the user interface: 7 German, 9 English, 12 French, any
// other number another language (spoken as English); 0 until chosen.
extern int g_UiLanguage;
// "DE", "EN" or "FR"; empty until the language is chosen.
extern std::string g_LangCode;

// Sets g_UiLanguage and g_LangCode from a primary language number (or a
// language identifier, of which only the low eight bits count), and points
// the catalogue lookups at that language.
void SetUiLanguage(int nLanguage);

// The text for the current language, or the key itself when there is none.
// Never allocates: the result is a catalogue text or `key`.
const char* LocalizeText(const char* key);

// The singular or plural form for `nCount` in the current language; the
// English forms when there is no translation.
const char* LocalizePlural(const char* singular, const char* plural, unsigned long nCount);

// Marks a text for the catalogue where it is written, for lookups made
// later with the same text (a table of status words, an option's help).
constexpr const char* MarkText(const char* text) { return text; }

// The folder the catalogues are read from: the build tree's for a program
// run from there, otherwise the one installed beside the program.
std::string CatalogueFolder();
