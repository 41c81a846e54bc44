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

std::string FillPlaceholders(const std::string& text, std::initializer_list<std::string> values) {
    const std::string* const pValues = values.begin();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '%' && c >= '1' && c <= '9' &&
            static_cast<std::size_t>(c - '1') < values.size()) {
            out += pValues[c - '1'];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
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

std::string WithCapitalFirst(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}
