#include "cache/store_keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cache/entry_checks.h"
#include "cache/store_test_files.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kRoomy = std::int64_t{1} << 30;

class StoreKeeperTest : public ::testing::Test {
protected:
    std::string StorePath() const { return m_folder.Path("cache/KestrelUpdater/"); }
    // The content as a finished file of the caller's, opened for reading.
    CStoreFd Source(const std::string& strName, const std::string& content) {
        fs::create_directories(m_folder.Path("card"));
        m_folder.Write("card/" + strName, content);
        return CStoreFd(::open(m_folder.Path("card/" + strName).c_str(), O_RDONLY | O_CLOEXEC));
    }
    // Every entry has the bytes its key names; how many there are.
    std::size_t WholeEntries() const {
        CItemStore store(0);
        EXPECT_TRUE(store.Open(StorePath(), kRoomy));
        const std::vector<CStoreEntry> entries = store.Entries();
        for (const CStoreEntry& entry : entries) {
            const std::string strPath =
                EntryPathIn(StorePath(), entry.key.strDigest, entry.key.nSize);
            EXPECT_EQ(Md5Of(CTempFolder::Read(strPath)), entry.key.strDigest) << strPath;
        }
        EXPECT_TRUE(fs::is_empty(StorePath() + "tmp"));
        return entries.size();
    }

    CTempFolder m_folder;
};

// Many small files and a large one, handed over faster than they are
// flushed: each is in the store once the keeper has finished, and a file
// that is not what it is said to be is dropped and counted.
TEST_F(StoreKeeperTest, EveryFileHandedOverIsPlacedOrCounted) {
    CStoreKeeper keeper;
    ASSERT_TRUE(keeper.Open(StorePath(), kRoomy));
    std::vector<std::string> contents;
    for (int i = 0; i < 300; ++i) contents.push_back(TestContent(4096, i));
    contents.push_back(TestContent(12 << 20, 1000));
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const std::string& content = contents[i];
        keeper.Add(Source(std::to_string(i), content), Md5Of(content),
                   static_cast<std::int64_t>(content.size()));
    }
    const std::string shorter = TestContent(100, 2000);
    keeper.Add(Source("short", shorter), Md5Of(shorter), 200);
    keeper.Add(CStoreFd(), Md5Of(shorter), 100);
    const CStoreKeeper::CTotals totals = keeper.Finish();
    EXPECT_EQ(totals.nKept, contents.size());
    EXPECT_EQ(totals.nDropped, 2u);
    EXPECT_EQ(WholeEntries(), contents.size());
    // After Finish nothing more is kept.
    keeper.Add(Source("late", shorter), Md5Of(shorter), 100);
    EXPECT_EQ(keeper.Finish().nKept, contents.size());
}

// A program that ends without a word while its keeper copies and flushes
// leaves whole entries of the batches it placed and nothing else.
TEST_F(StoreKeeperTest, AProgramThatDiesLeavesOnlyWholeEntries) {
    std::vector<std::string> contents;
    for (int i = 0; i < 600; ++i) contents.push_back(TestContent(8192 + i, 3000 + i));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CStoreKeeper keeper;
        if (!keeper.Open(StorePath(), kRoomy)) ::_exit(1);
        for (std::size_t i = 0; i < contents.size(); ++i) {
            keeper.Add(Source(std::to_string(i), contents[i]), Md5Of(contents[i]),
                       static_cast<std::int64_t>(contents[i].size()));
        }
        ::_exit(0);  // with files still waiting, copied, and in a flush
    }
    int nStatus = 0;
    ASSERT_EQ(::waitpid(child, &nStatus, 0), child);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    EXPECT_LT(WholeEntries(), contents.size());
}

}  // namespace

namespace {

// Entries checked ahead come in the order asked for: one asked for twice
// comes twice, those passed over are given up, a damaged one and a missing
// one say so, and a key never queued is left to the caller.
TEST_F(StoreKeeperTest, EntriesCheckedAheadComeAsTheyWere) {
    CItemStore store(0);
    ASSERT_TRUE(store.Open(StorePath(), kRoomy));
    std::vector<std::string> contents;
    for (int i = 0; i < 40; ++i) contents.push_back(TestContent(i == 7 ? (9 << 20) : 5000 + i, i));
    std::vector<CItemKey> keys;
    for (const std::string& content : contents) {
        ASSERT_TRUE(store.AddCopy(Source("c", content).Get(), Md5Of(content),
                                  static_cast<std::int64_t>(content.size())));
        keys.push_back({Md5Of(content), static_cast<std::int64_t>(content.size())});
    }
    keys.push_back(keys[3]);  // the same file for a later record
    const std::string missing = TestContent(77, 900);
    keys.push_back({Md5Of(missing), 77});
    // Damaged after it was stored: a byte of its bytes flipped.
    const std::string strDamaged = EntryPathIn(StorePath(), keys[20].strDigest, keys[20].nSize);
    std::string damaged = CTempFolder::Read(strDamaged);
    damaged[10] = static_cast<char>(damaged[10] ^ 1);
    std::ofstream(strDamaged, std::ios::binary | std::ios::trunc) << damaged;

    CEntryChecks checks;
    checks.Start(store, keys);
    using EState = CEntryChecks::CChecked::EState;
    const auto expectWhole = [&](std::size_t i) {
        SCOPED_TRACE(i);
        CEntryChecks::CChecked checked = checks.Take(keys[i].strDigest, keys[i].nSize);
        ASSERT_EQ(checked.eState, EState::Verified);
        EXPECT_EQ(ReadAndClose(checked.file.Release()), contents[i]);
    };
    expectWhole(0);
    expectWhole(3);  // 1 and 2 are passed over
    for (std::size_t i = 4; i < 20; ++i) expectWhole(i);
    EXPECT_EQ(checks.Take(keys[20].strDigest, keys[20].nSize).eState, EState::Damaged);
    EXPECT_EQ(checks.Take(keys[1].strDigest, keys[1].nSize).eState, EState::NotQueued)
        << "given up when 3 was taken";
    expectWhole(39);
    CEntryChecks::CChecked again = checks.Take(keys[3].strDigest, keys[3].nSize);
    ASSERT_EQ(again.eState, EState::Verified);
    EXPECT_EQ(ReadAndClose(again.file.Release()), contents[3]);
    EXPECT_EQ(checks.Take(Md5Of(missing), 77).eState, EState::Missing);
    EXPECT_EQ(checks.Take(Md5Of(missing), 78).eState, EState::NotQueued);
    checks.Stop();
}

}  // namespace

namespace {

// A large file followed while it is written: its copy stands when the same
// file is kept, is made afresh when another file is kept or the file was
// emptied (the caller then gives the copy up) and written again, and goes
// when it is given up; whenever the keeper gets to each step.
TEST_F(StoreKeeperTest, AFollowedFileIsKeptAsItEnds) {
    const std::string content = TestContent(3 << 20, 40);
    const std::string other = TestContent(3 << 20, 41);
    const std::int64_t nSize = static_cast<std::int64_t>(content.size());
    const std::string strPath = m_folder.Path("card/part");
    fs::create_directories(m_folder.Path("card"));
    // Writes content[0, nUpTo) into the file, after emptying it with bEmpty.
    const auto writeUpTo = [&](const std::string& bytes, std::size_t nUpTo, bool bEmpty) {
        std::ofstream file(strPath, bEmpty ? std::ios::binary | std::ios::trunc
                                           : std::ios::binary | std::ios::in | std::ios::out);
        file.write(bytes.data(), static_cast<std::streamsize>(nUpTo));
    };
    const auto openPart = [&] { return CStoreFd(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC)); };
    struct CCase {
        const char* pszName;
        bool bEmptiedAndRewritten;  // another version first, then the right one
        bool bOtherFileKept;        // the file kept is not the one followed
        bool bGivenUp;
    };
    for (const CCase& c :
         {CCase{"same file", false, false, false},
          CCase{"emptied and written again", true, false, false},
          CCase{"another file kept", false, true, false}, CCase{"given up", false, false, true}}) {
        SCOPED_TRACE(c.pszName);
        fs::remove_all(StorePath());
        CStoreKeeper keeper;
        ASSERT_TRUE(keeper.Open(StorePath(), kRoomy));
        writeUpTo(c.bEmptiedAndRewritten ? other : content, 1 << 20, true);
        keeper.Follow(7, openPart(), Md5Of(content), nSize);
        writeUpTo(c.bEmptiedAndRewritten ? other : content, 2 << 20, false);
        keeper.Follow(7, CStoreFd(), Md5Of(content), nSize);
        if (c.bEmptiedAndRewritten) {
            writeUpTo(content, 1 << 20, true);
            keeper.Unfollow(7);
        }
        if (c.bOtherFileKept) {
            fs::remove(strPath);
            writeUpTo(content, 1 << 20, true);
        }
        writeUpTo(content, content.size(), false);
        if (c.bGivenUp) {
            keeper.Unfollow(7);
        } else {
            keeper.Add(openPart(), Md5Of(content), nSize, 7);
        }
        const CStoreKeeper::CTotals totals = keeper.Finish();
        EXPECT_EQ(totals.nKept, c.bGivenUp ? 0u : 1u);
        EXPECT_EQ(WholeEntries(), c.bGivenUp ? 0u : 1u);
        if (!c.bGivenUp) {
            EXPECT_TRUE(CTempFolder::Read(EntryPathIn(StorePath(), Md5Of(content), nSize)) ==
                        content);
        }
    }
}

}  // namespace
