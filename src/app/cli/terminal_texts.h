#pragma once
// The terminal's own texts, looked up in the same catalogues and the same
// language as the window's (see support/localize.h): by their English text;
// a text without a translation stays English.

#include <initializer_list>
#include <string>

// The text for the current language, or the key itself when there is none.
const char* TerminalText(const char* key);

// The text for the current language with %1, %2 ... replaced by the
// arguments in that order (a translation may place them differently).
std::string FormatTerminalText(const char* key, std::initializer_list<std::string> args);

// As FormatTerminalText, with the singular or plural form for nCount (which
// the texts show as one of the arguments).
std::string FormatTerminalPlural(const char* singular, const char* plural, unsigned long nCount,
                                 std::initializer_list<std::string> args);
