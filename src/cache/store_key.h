#pragma once
// The names the item store gives its files. An entry is keyed by the digest
// the service gave for it and its size, and named "<digest>-<size>" in the
// folder named after the digest's first two digits; a file being written is
// "<16 random hex digits>.tmp" in the store's temporary folder. Anything else
// found in the store was not made by it and is left alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct CItemKey {
    std::string strDigest;  // 32 lower-case hexadecimal digits
    std::int64_t nSize = 0;

    bool operator==(const CItemKey& other) const {
        return nSize == other.nSize && strDigest == other.strDigest;
    }
};

// The key of a digest as the service spells it (letter case and white space
// around it do not matter) and a size; none for anything that is not 32
// hexadecimal digits or for a negative size.
std::optional<CItemKey> MakeItemKey(std::string_view digest, std::int64_t nSize);

// "ab" for a digest "ab...": the folder below items/ that holds the entry.
std::string EntryFolderName(const CItemKey& key);
// "<digest>-<size>".
std::string EntryFileName(const CItemKey& key);
// The key an entry's name stands for, when it is one of ours in the folder
// strFolder (its first two digits); none otherwise.
std::optional<CItemKey> ParseEntryFileName(std::string_view name, std::string_view folder);
// True for a name that could be an entry folder: two lower-case hex digits.
bool IsEntryFolderName(std::string_view name);

// A fresh name for a file being written; empty when no randomness was had.
std::string NewTempFileName();
// True for a name that NewTempFileName could have made.
bool IsTempFileName(std::string_view name);
