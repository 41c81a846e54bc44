/*
 * Measures, cuts, pads and escapes UTF-8 text for a terminal. Characters are read in two separate
 * ways. DisplayWidth, CutToWidth and PadToWidth rely on the C library through CharWidth, so their
 * columns are right for UTF-8 only after SetUpTerminalLocale has run. AppendEscaped decodes by
 * hand through DecodeUtf8 and gives the same result in every locale. Both ways step over a
 * malformed byte singly, so broken input still moves the loops on to the end of the text.
 */
#include "app/cli/terminal_strings.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// Length of the UTF-8 sequence at strText[i] and its code point; 0 when the
// bytes there are no well-formed character.
std::size_t DecodeUtf8(const std::string& strText, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(strText[k]); };
    const unsigned char c = byte(i);
    std::size_t nLength = 0;
    char32_t cpMin = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        nLength = 2, cp = c & 0x1F, cpMin = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        nLength = 3, cp = c & 0x0F, cpMin = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        nLength = 4, cp = c & 0x07, cpMin = 0x10000;
    } else {
        return 0;
    }
    // Checked before the following bytes are read: a text cut off in mid-character, such as a lone
    // C3 at its end, counts as malformed instead of being read past its end.
    if (i + nLength > strText.size()) return 0;
    for (std::size_t k = 1; k < nLength; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong spellings of a shorter character: C0 8A would decode to 0x0A, a line break,
    // but that is below cpMin 0x80. Surrogates and values above 0x10FFFF are no characters either.
    if (cp < cpMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return nLength;
}

bool IsControl(char32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

std::string HexByte(const char* pszFormat, unsigned int nValue) {
    char szText[8];
    std::snprintf(szText, sizeof szText, pszFormat, nValue);
    return szText;
}

bool IsUtf8Codeset() {
    const char* pszCodeset = nl_langinfo(CODESET);
    return pszCodeset != nullptr &&
           (std::strcmp(pszCodeset, "UTF-8") == 0 || std::strcmp(pszCodeset, "utf8") == 0);
}

// Columns of the character that starts at strText[i]; its byte length in nLength.
int CharWidth(const std::string& strText, std::size_t i, std::size_t& nLength) {
    std::mbstate_t state{};
    wchar_t wc = 0;
    const std::size_t nResult = std::mbrtowc(&wc, strText.data() + i, strText.size() - i, &state);
    if (nResult == static_cast<std::size_t>(-1) || nResult == static_cast<std::size_t>(-2)) {
        nLength = 1;
        return 1;
    }
    // mbrtowc returns 0 for a NUL byte; taken as the length, that would keep the callers' loops on
    // the same byte for ever.
    nLength = nResult == 0 ? 1 : nResult;
    const int nWidth = ::wcwidth(wc);
    return nWidth < 0 ? 1 : nWidth;
}

}  // namespace

void SetUpTerminalLocale() {
    std::setlocale(LC_MESSAGES, "");
    if (std::setlocale(LC_CTYPE, "") == nullptr || !IsUtf8Codeset()) {
        // The program's texts are UTF-8 whatever the locale says.
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C");
    }
}

int DisplayWidth(const std::string& strText) {
    int nWidth = 0;
    for (std::size_t i = 0, nLength = 0; i < strText.size(); i += nLength) {
        nWidth += CharWidth(strText, i, nLength);
    }
    return nWidth;
}

std::string CutToWidth(const std::string& strText, int nColumns) {
    int nWidth = 0;
    std::size_t nLength = 0;
    for (std::size_t i = 0; i < strText.size(); i += nLength) {
        const int nChar = CharWidth(strText, i, nLength);
        // A character is kept whole or dropped: with 3 columns and two wide letters, 2 + 2 exceeds
        // 3 and only the first stays. Marks of width 0 after the last letter that fits stay with
        // it.
        if (nWidth + nChar > nColumns) return strText.substr(0, i);
        nWidth += nChar;
    }
    return strText;
}

std::string PadToWidth(const std::string& strText, int nColumns) {
    const int nWidth = DisplayWidth(strText);
    return nWidth >= nColumns
               ? strText
               : strText + std::string(static_cast<std::size_t>(nColumns - nWidth), ' ');
}

std::string EscapeControls(const std::string& strText, bool bKeepLayout) {
    std::string strOut;
    AppendEscaped(strOut, strText, bKeepLayout);
    return strOut;
}

void AppendEscaped(std::string& strOut, const std::string& strText, bool bKeepLayout) {
    // Most texts are printable ASCII, which needs no decoding.
    const bool bPlain =
        std::all_of(strText.begin(), strText.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (bPlain) {
        strOut += strText;
        return;
    }
    strOut.reserve(strOut.size() + strText.size());
    for (std::size_t i = 0; i < strText.size();) {
        char32_t cp = 0;
        const std::size_t nLength = DecodeUtf8(strText, i, cp);
        // A control character spelt in two bytes is caught too: C2 9B decodes to U+009B and comes
        // out as \xc2\x9b.
        if (nLength == 0 || IsControl(cp)) {
            if (nLength != 0 && bKeepLayout && (cp == '\n' || cp == '\t')) {
                strOut += static_cast<char>(cp);
            } else {
                // Every byte of it, so that the escaped text still says what came.
                for (std::size_t k = 0; k < (nLength == 0 ? 1 : nLength); ++k) {
                    strOut += HexByte("\\x%02x", static_cast<unsigned char>(strText[i + k]));
                }
            }
            i += nLength == 0 ? 1 : nLength;
            continue;
        }
        strOut.append(strText, i, nLength);
        i += nLength;
    }
}
