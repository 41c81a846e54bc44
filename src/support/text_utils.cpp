/*
 * Trims, replaces and compares text byte by byte, without the locale. The suffix tests compare
 * sizes first, so that their start position cannot wrap below zero.
 */
#include "support/text_utils.h"

std::string Trim(const std::string& text, const char* trimmed) {
    const std::size_t first = text.find_first_not_of(trimmed);
    // Nothing but trimmed characters, or no text at all. Past this line a kept character exists,
    // so the search from the end finds one too: " ab " gives 1 and 2, a length of 2.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(trimmed) - first + 1);
}

std::string_view TrimView(std::string_view text, const char* trimmed) {
    const std::size_t first = text.find_first_not_of(trimmed);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(trimmed) - first + 1);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty `from` is found at every position, and the loop would never end.
    if (from.empty()) return text;
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

std::string ToLowerAscii(std::string text) {
    for (char& c : text) c = ToLowerAscii(c);
    return text;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           EqualsNoCase(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}
