#pragma once
// Small text helpers shared across the layers. Letter case is ASCII only, on
// purpose: names, classes, suffixes and digests are ASCII words, and their
// comparison must not depend on the process locale.

#include <string>

inline constexpr const char* kWhiteSpace = " \t\r\n\v\f";

// `text` without the characters of `trimmed` at either end.
std::string Trim(const std::string& text, const char* trimmed = kWhiteSpace);

// Replaces every occurrence from left to right; inserted text is not searched
// again, so a replacement that holds `from` cannot loop.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

char ToLowerAscii(char c);
std::string ToLowerAscii(std::string text);
bool EqualsNoCase(const std::string& a, const std::string& b);

bool EndsWith(const std::string& text, const std::string& suffix);
bool EndsWithNoCase(const std::string& text, const std::string& suffix);
