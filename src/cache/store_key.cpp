/*
 * Turns a digest and size into the names an entry is stored under and back into a key, and makes
 * and recognises names for files still being written. Loose spelling is accepted only where a key
 * is made; from there on the digest is compared and written in lower case without further
 * conversion. The functions share no state and only work on names.
 */
#include "cache/store_key.h"

#include <sys/random.h>

#include <charconv>

namespace {

constexpr size_t kDigestDigits = 32;
constexpr size_t kTempDigits = 16;
constexpr std::string_view kTempSuffix = ".tmp";

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool AllLowerHex(std::string_view text) {
    for (char c : text) {
        if (!IsLowerHex(c)) return false;
    }
    return true;
}

char LowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// A size as the entry's name writes it: decimal digits without a sign or
// leading zeros.
std::optional<std::int64_t> ParseSize(std::string_view text) {
    // A lone "0" passes, as the size of an empty entry, while "007" is turned away.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::int64_t nSize = 0;
    const char* pEnd = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), pEnd, nSize);
    // from_chars reports a number too large for 64 bits through ec, but stops without error at the
    // first character that is no digit: "12x" yields 12 with p short of pEnd.
    if (ec != std::errc() || p != pEnd || nSize < 0) return std::nullopt;
    return nSize;
}

}  // namespace

std::optional<CItemKey> MakeItemKey(std::string_view digest, std::int64_t nSize) {
    digest = Trimmed(digest);
    if (digest.size() != kDigestDigits || nSize < 0) return std::nullopt;
    CItemKey key;
    key.nSize = nSize;
    key.strDigest.reserve(kDigestDigits);
    for (char c : digest) key.strDigest += LowerCase(c);
    // Tested after lowering, so "AB" is accepted as "ab" but "g" still fails.
    if (!AllLowerHex(key.strDigest)) return std::nullopt;
    return key;
}

std::string EntryFolderName(const CItemKey& key) { return key.strDigest.substr(0, 2); }

std::string EntryFileName(const CItemKey& key) {
    return key.strDigest + "-" + std::to_string(key.nSize);
}

std::optional<CItemKey> ParseEntryFileName(std::string_view name, std::string_view folder) {
    // The 2 stands for the dash and at least one size digit. Testing the length first keeps the
    // index in range.
    if (name.size() < kDigestDigits + 2 || name[kDigestDigits] != '-') return std::nullopt;
    const std::string_view digest = name.substr(0, kDigestDigits);
    // An entry "ab..." found in folder "cd" is refused, since a lookup by its key would go to
    // "ab".
    if (!AllLowerHex(digest) || digest.substr(0, 2) != folder) return std::nullopt;
    const std::optional<std::int64_t> nSize = ParseSize(name.substr(kDigestDigits + 1));
    if (!nSize) return std::nullopt;
    return CItemKey{std::string(digest), *nSize};
}

bool IsEntryFolderName(std::string_view name) { return name.size() == 2 && AllLowerHex(name); }

std::string NewTempFileName() {
    unsigned char random[kTempDigits / 2];
    // Fewer bytes than asked count as failure too, so a name never rests on unfilled bytes.
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (unsigned char b : random) {
        // High half first: the byte 0x3f becomes "3f", and 8 bytes give the 16 digits.
        name += kHex[b >> 4];
        name += kHex[b & 0xF];
    }
    return name + std::string(kTempSuffix);
}

bool IsTempFileName(std::string_view name) {
    // The length test must come first: substr throws when its start lies past the end.
    return name.size() == kTempDigits + kTempSuffix.size() &&
           name.substr(kTempDigits) == kTempSuffix && AllLowerHex(name.substr(0, kTempDigits));
}
