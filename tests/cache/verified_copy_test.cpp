/*
 * Checks that copying a store entry through CopyVerified also judges it against the digest and
 * size it should have. The first two tests work on plain files and separate a damaged entry from a
 * destination that cannot be written. The last one goes through a real CItemStore: add, damage on
 * disk, find, copy, remove.
 */
#include "cache/verified_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "cache/item_store.h"
#include "cache/store_test_files.h"
#include "support/temp_folder.h"

namespace {

TEST(VerifiedCopyTest, TellsAnIntactEntryFromADamagedOne) {
    const std::string content = TestContent(2 << 20, 7);
    const std::string digest = Md5Of(content);
    const std::int64_t nSize = 2 << 20;
    struct {
        const char* pszCase;
        std::function<std::string()> entry;  // what the entry holds
        ECopyCheck eExpected;
    } const cases[] = {
        {"intact", [&] { return content; }, ECopyCheck::Verified},
        {"one byte changed",
         [&] {
             std::string damaged = content;
             // Flips one bit and keeps the length, so the size alone cannot give the damage away.
             damaged[123456] ^= 1;
             return damaged;
         },
         ECopyCheck::Damaged},
        {"cut short", [&] { return content.substr(0, content.size() - 1); }, ECopyCheck::Damaged},
        {"a byte too many", [&] { return content + "x"; }, ECopyCheck::Damaged},
        {"empty", [] { return std::string(); }, ECopyCheck::Damaged},
    };
    for (const auto& c : cases) {
        CTempFolder folder;
        const int nEntry = ::open(folder.Write("entry", c.entry()).c_str(), O_RDONLY);
        const int nTo = ::open(folder.Path("copy.part").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_TRUE(nEntry >= 0 && nTo >= 0) << c.pszCase;
        EXPECT_EQ(CopyVerified(nEntry, nTo, digest, nSize), c.eExpected) << c.pszCase;
        ::close(nEntry);
        ::close(nTo);
        // Only a verified copy has its bytes compared; what a refused one leaves in the
        // destination is not laid down here.
        if (c.eExpected == ECopyCheck::Verified) {
            EXPECT_EQ(CTempFolder::Read(folder.Path("copy.part")), content);
        }
    }
}

TEST(VerifiedCopyTest, ADestinationThatRefusesIsNotTheEntrysFault) {
    CTempFolder folder;
    const std::string content = TestContent(5000, 8);
    const int nEntry = ::open(folder.Write("entry", content).c_str(), O_RDONLY);
    // Opened for reading only, so each write to it fails although the entry itself is intact.
    const int nTo = ::open(folder.Write("copy.part", "").c_str(), O_RDONLY);
    EXPECT_EQ(CopyVerified(nEntry, nTo, Md5Of(content), 5000), ECopyCheck::WriteFailed);
    ::close(nEntry);
    ::close(nTo);
}

// The way a caller uses the two: an entry damaged after it was stored is
// caught while it is copied, then dropped.
TEST(VerifiedCopyTest, ADamagedStoreEntryIsCaughtAndRemoved) {
    CTempFolder folder;
    const std::string strStore = folder.Path("store/");
    CItemStore store(0);
    ASSERT_TRUE(store.Open(strStore, 1 << 30));
    const std::string content = TestContent(100000, 9);
    const std::string digest = Md5Of(content);
    ASSERT_TRUE(store.AddCopy(folder.Write("item.map", content), digest, 100000));
    {
        std::string damaged = content;
        // Index 99999 is the last of the 100000 bytes, so a check that stopped early would miss
        // it.
        damaged[99999] ^= 0x40;
        std::ofstream(EntryPathIn(strStore, digest, 100000), std::ios::binary) << damaged;
    }
    const int nEntry = store.Find(digest, 100000);
    // Find still hands out the damaged entry; it is the copy that has to notice.
    ASSERT_GE(nEntry, 0);
    const int nTo = ::open(folder.Path("item.map.part").c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(CopyVerified(nEntry, nTo, digest, 100000), ECopyCheck::Damaged);
    ::close(nEntry);
    ::close(nTo);
    EXPECT_TRUE(store.Remove(digest, 100000));
    EXPECT_LT(store.Find(digest, 100000), 0);
    EXPECT_FALSE(store.Remove(digest, 100000));
    // The store keeps a copy of its own, so neither the damage nor the removal may reach the file
    // it was added from.
    EXPECT_EQ(CTempFolder::Read(folder.Path("item.map")), content);
}

}  // namespace
