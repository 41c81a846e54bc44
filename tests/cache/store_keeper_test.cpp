#include "cache/store_keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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
