#pragma once
// The terminal's own texts in German, English or French, chosen by the same
// language as the window's (g_UiLanguage, see support/localize.h) and looked up
// the same way: by their English text in a fixed table of pairs; a text
// without a pair stays English. The window's texts stay in their own table.

#include <initializer_list>
#include <span>
#include <string>

// The text for the current language, or the key itself when there is none.
const char* TerminalText(const char* key);

// The text for the current language with %1, %2 ... replaced by the
// arguments in that order (a translation may place them differently).
std::string FormatTerminalText(const char* key, std::initializer_list<std::string> args);

// One row of the table: the English text and its German and French forms.
struct CTerminalTextPair {
    const char* pszKey;
    const char* pszGerman;
    const char* pszFrench;
};
// The whole table, so that its translations can be checked.
std::span<const CTerminalTextPair> TerminalTextPairs();
