/*
 * Checks how a digest and a size become a key, how the key gives an entry its folder and file
 * name, and how such names are read back. Tables of accepted and refused spellings drive the first
 * two tests, and each name that parses must come out of EntryFileName unchanged. Temporary names
 * are tested apart from entries: what the generator makes is put to the recogniser.
 */
#include "cache/store_key.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Thirty-two lowercase hex digits, the form to which the accepted spellings below must be reduced.
constexpr const char* kDigest = "0cc175b9c0f1b6a831c399e269772661";

TEST(StoreKeyTest, KeysFromTheServicesDigests) {
    struct {
        const char* pszDigest;
        std::int64_t nSize;
        bool bValid;
    } const cases[] = {
        {kDigest, 1, true},
        {"0CC175B9C0F1B6A831C399E269772661", 1, true},
        {" \t0cc175b9c0f1b6a831c399e269772661\r\n", 0, true},
        {"0cc175b9c0f1b6a831c399e26977266", 1, false},
        {"0cc175b9c0f1b6a831c399e2697726611", 1, false},
        {"0cc175b9c0f1b6a831c399e26977266g", 1, false},
        {"0cc175b9c0f1b6a8 1c399e269772661", 1, false},
        {"", 1, false},
        {kDigest, -1, false},
    };
    for (const auto& c : cases) {
        const std::optional<CItemKey> key = MakeItemKey(c.pszDigest, c.nSize);
        EXPECT_EQ(key.has_value(), c.bValid) << c.pszDigest;
        if (key) {
            // Upper case and surrounding white space are accepted but must not survive into the
            // key, so one digest cannot lead to two entries.
            EXPECT_EQ(key->strDigest, kDigest);
        }
    }
    const CItemKey key = *MakeItemKey(kDigest, 4096);
    EXPECT_EQ(EntryFolderName(key), "0c");
    EXPECT_EQ(EntryFileName(key), std::string(kDigest) + "-4096");
}

TEST(StoreKeyTest, OnlyTheStoresOwnNamesAreEntries) {
    const std::string digest = kDigest;
    struct {
        std::string name;
        const char* pszFolder;
        bool bEntry;
    } const cases[] = {
        {digest + "-4096", "0c", true},
        {digest + "-0", "0c", true},
        {digest + "-4096", "0d", false},
        {digest + "-04096", "0c", false},
        {digest + "-+4096", "0c", false},
        {digest + "--1", "0c", false},
        {digest + "-", "0c", false},
        {digest + "-4096.tmp", "0c", false},
        {digest + "_4096", "0c", false},
        {"0CC175B9C0F1B6A831C399E269772661-4096", "0c", false},
        {digest + "-99999999999999999999", "0c", false},
        {"notes", "0c", false},
    };
    // The size made of nines is past the largest std::int64_t, 9223372036854775807, and has to be
    // refused rather than wrapped.
    for (const auto& c : cases) {
        const std::optional<CItemKey> key = ParseEntryFileName(c.name, c.pszFolder);
        EXPECT_EQ(key.has_value(), c.bEntry) << c.name;
        if (key) {
            // This round trip is why "-04096" and "-+4096" are refused: both could be read as
            // 4096, but would come back as "-4096".
            EXPECT_EQ(EntryFileName(*key), c.name);
        }
    }
    EXPECT_TRUE(IsEntryFolderName("0c"));
    for (const char* pszName : {"0C", "0", "0cc", "zz", ".."}) {
        EXPECT_FALSE(IsEntryFolderName(pszName)) << pszName;
    }
}

TEST(StoreKeyTest, TemporaryNamesAreFreshAndRecognised) {
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) {
        const std::string name = NewTempFileName();
        EXPECT_TRUE(IsTempFileName(name)) << name;
        names.insert(name);
    }
    // The set drops repeats, so a full hundred means that no two names were equal.
    EXPECT_EQ(names.size(), 100u);
    for (const char* pszName : {"0123456789abcdef.TMP", "0123456789abcde.tmp", "notes.txt",
                                "0123456789abcdeg.tmp", "0123456789abcdef.tmp.x"}) {
        EXPECT_FALSE(IsTempFileName(pszName)) << pszName;
    }
}

}  // namespace
