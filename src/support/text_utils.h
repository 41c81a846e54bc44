#pragma once
// Small text helpers shared across the layers. Letter case is ASCII only, on
// purpose: names, classes, suffixes and digests are ASCII words, and their
// comparison must not depend on the process locale.

#include <initializer_list>
#include <string>
#include <string_view>

inline constexpr const char* kWhiteSpace = " \t\r\n\v\f";

// `text` without the characters of `trimmed` at either end.
std::string Trim(const std::string& text, const char* trimmed = kWhiteSpace);
// The same as a view into `text`, for a comparison that needs no copy.
std::string_view TrimView(std::string_view text, const char* trimmed = kWhiteSpace);

// Replaces every occurrence from left to right; inserted text is not searched
// again, so a replacement that holds `from` cannot loop.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// The text with %1 ... %9 replaced by the values in that order (a
// translation may place them differently); a value is never searched for
// placeholders itself, and a placeholder without a value stays as it is.
std::string FillPlaceholders(const std::string& text, std::initializer_list<std::string> values);

// Inline and on views: names are compared for every element of a document
// and every file of a plan, mostly against literals.
inline char ToLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ToLowerAscii(std::string text);
// `text` with its first letter in upper case when it is an ASCII letter: a
// clause of a line ("the card at ...") as a box's sentence.
std::string WithCapitalFirst(std::string text);
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
    }
    return true;
}

bool EndsWith(const std::string& text, const std::string& suffix);
bool EndsWithNoCase(const std::string& text, const std::string& suffix);
