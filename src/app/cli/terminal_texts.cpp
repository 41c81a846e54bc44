/*
 * Looks a text up first and fills its placeholders afterwards, so arguments go into the translated
 * wording and are not looked up themselves.
 */
#include "app/cli/terminal_texts.h"

#include "support/localize.h"
#include "support/text_utils.h"

const char* TerminalText(const char* key) { return LocalizeText(key); }

std::string FormatTerminalText(const char* key, std::initializer_list<std::string> args) {
    return FillPlaceholders(TerminalText(key), args);
}

std::string FormatTerminalPlural(const char* singular, const char* plural, unsigned long nCount,
                                 std::initializer_list<std::string> args) {
    return FillPlaceholders(LocalizePlural(singular, plural, nCount), args);
}
