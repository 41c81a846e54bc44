#include "app/cli/terminal_texts.h"

#include <vector>

#include "support/localize.h"

const char* TerminalText(const char* key) { return LocalizeText(key); }

namespace {

std::string ReplacePlaceholders(const std::string& strText,
                                std::initializer_list<std::string> args) {
    const std::vector<std::string> values(args);
    std::string strOut;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        const char c = i + 1 < strText.size() ? strText[i + 1] : '\0';
        if (strText[i] == '%' && c >= '1' && c <= '9' &&
            static_cast<std::size_t>(c - '1') < values.size()) {
            strOut += values[static_cast<std::size_t>(c - '1')];
            ++i;
        } else {
            strOut += strText[i];
        }
    }
    return strOut;
}

}  // namespace

std::string FormatTerminalText(const char* key, std::initializer_list<std::string> args) {
    return ReplacePlaceholders(TerminalText(key), args);
}

std::string FormatTerminalPlural(const char* singular, const char* plural, unsigned long nCount,
                                 std::initializer_list<std::string> args) {
    return ReplacePlaceholders(LocalizePlural(singular, plural, nCount), args);
}
