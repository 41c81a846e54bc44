#pragma once
// What the tests of the item store share: contents with their digests, and
// where the store keeps an entry.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "net/threaded_md5.h"

// nBytes of content that differs with nSeed.
inline std::string TestContent(std::int64_t nBytes, unsigned nSeed) {
    std::string content(static_cast<size_t>(nBytes), '\0');
    std::uint32_t x = nSeed * 2654435761u + 1;
    for (char& c : content) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return content;
}

inline std::string Md5Of(const std::string& content) {
    CThreadedMd5 md5;
    md5.Update(content.data(), content.size());
    return md5.Hex();
}

// The entry's file below the store's folder (which ends in a separator).
inline std::string EntryPathIn(const std::string& strStore, const std::string& strDigest,
                               std::int64_t nSize) {
    return strStore + "items/" + strDigest.substr(0, 2) + "/" + strDigest + "-" +
           std::to_string(nSize);
}

// The names in the folder (none when it cannot be read).
inline std::set<std::string> NamesIn(const std::string& strFolder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(strFolder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// What the open file holds from its start; the descriptor is closed.
inline std::string ReadAndClose(int nFd) {
    std::string content;
    char buffer[65536];
    off_t nOffset = 0;
    for (;;) {
        const ssize_t n = ::pread(nFd, buffer, sizeof buffer, nOffset);
        if (n <= 0) break;
        content.append(buffer, static_cast<size_t>(n));
        nOffset += n;
    }
    ::close(nFd);
    return content;
}
