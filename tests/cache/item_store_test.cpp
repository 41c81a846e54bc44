/*
 * Tests a size-limited store of files on disk, each keyed by its MD5 digest and size. Content goes
 * in through a writer (Begin, Write, Commit) or through AddCopy, and comes out as a descriptor
 * from Find; the tests then look at the folder itself to see that no partial file stayed in tmp/
 * and no foreign file was touched. State is shared through the disk, so several stores, and forked
 * processes, work on one folder. UseNamedFilesForTesting switches the whole process, which is why
 * the tests that set it put it back at their end.
 */
#include "cache/item_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>

#include "cache/store_test_files.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Passed to the constructor as the free space to leave on the disk; zero keeps the outcome
// independent of how full the test machine is.
constexpr std::int64_t kNoMargin = 0;
// 1 GiB, far above what a test here writes, so nothing is evicted unless a test sets a lower
// limit.
constexpr std::int64_t kRoomy = std::int64_t{1} << 30;

// Streams content into the store in three pieces and commits it.
bool Put(CItemStore& store, const std::string& content, std::string digest = {}) {
    // A caller may pass a digest of its own; left out, the content's true one is used.
    if (digest.empty()) digest = Md5Of(content);
    CStoreWriter writer = store.Begin(digest, static_cast<std::int64_t>(content.size()));
    // The last piece takes what the division leaves over: 100 bytes go as 33, 33 and 34. A failed
    // Write ends the chain before Commit, and the writer is then destroyed uncommitted.
    const size_t nThird = content.size() / 3;
    return writer.Write(content.data(), nThird) && writer.Write(content.data() + nThird, nThird) &&
           writer.Write(content.data() + 2 * nThird, content.size() - 2 * nThird) &&
           writer.Commit();
}

std::string Found(CItemStore& store, const std::string& content) {
    // Not a mere look: Find also renews the entry's last use, which the eviction order depends on.
    // Don't call this on an entry whose age a test has just set, unless that is the point.
    const int nFd = store.Find(Md5Of(content), static_cast<std::int64_t>(content.size()));
    return nFd < 0 ? "<none>" : ReadAndClose(nFd);
}

void SetLastUse(const std::string& strPath, std::time_t t) {
    // Sets access and modification time alike, to whole seconds, so that the order of use is fixed
    // without sleeping between writes. A link would be changed itself, not its target.
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, strPath.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << strPath;
}

class ItemStoreTest : public ::testing::Test {
protected:
    // Below a folder that does not exist yet, as a first run finds the cache.
    std::string StorePath() const { return m_folder.Path("cache/KestrelUpdater/"); }
    std::string EntryPath(const std::string& content) const {
        // Computes the path without asking the store, so tests can reach an entry's file directly,
        // or put something there before an entry exists.
        return EntryPathIn(StorePath(), Md5Of(content), static_cast<std::int64_t>(content.size()));
    }

    CTempFolder m_folder;
};

TEST_F(ItemStoreTest, StreamedEntryIsFoundWhole) {
    CItemStore store(kNoMargin);
    ASSERT_TRUE(store.Open(StorePath(), kRoomy));
    const std::string content = TestContent(300000, 1);
    ASSERT_TRUE(Put(store, content));

    EXPECT_EQ(Found(store, content), content);
    // The service's spelling of a digest does not matter.
    std::string upper = Md5Of(content);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Upper case, a leading blank and a trailing line break must all lead to the entry stored
    // under the plain lower-case digest.
    const int nFd = store.Find(" " + upper + "\n", 300000);
    ASSERT_GE(nFd, 0);
    EXPECT_EQ(ReadAndClose(nFd), content);
    // Another size is another key.
    EXPECT_LT(store.Find(Md5Of(content), 299999), 0);

    const std::vector<CStoreEntry> entries = store.Entries();
    ASSERT_EQ(entries.size(), 1u);
    // The listed key carries the digest in lower case with nothing around it, whatever spelling
    // was searched for.
    EXPECT_EQ(entries[0].key, (CItemKey{Md5Of(content), 300000}));
    EXPECT_EQ(store.Size(), 300000);
    // A committed entry has left tmp/, so nothing of it is there to be swept later.
    EXPECT_TRUE(NamesIn(StorePath() + "tmp").empty());

    struct stat info {};
    ASSERT_EQ(::stat(StorePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(EntryPath(content).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ItemStoreTest, AWriteThatDoesNotMatchItsKeyCommitsNothing) {
    const std::string content = TestContent(5000, 2);
    const std::string digest = Md5Of(content);
    struct {
        const char* pszCase;
        std::string digest;
        std::int64_t nSize;
        size_t nWritten;
    } const cases[] = {
        {"another digest", Md5Of(content + "x"), 5000, 5000},
        {"short write", digest, 5000, 4999},
        {"nothing written", digest, 5000, 0},
        {"more than the size", digest, 4999, 5000},
        {"not a digest", "d41d8cd98f00b204e9800998ecf8427", 5000, 5000},
        {"not hexadecimal", "z41d8cd98f00b204e9800998ecf8427e", 5000, 5000},
        {"a negative size", digest, -1, 5000},
    };
    CItemStore store(kNoMargin);
    ASSERT_TRUE(store.Open(StorePath(), kRoomy));
    for (const auto& c : cases) {
        CStoreWriter writer = store.Begin(c.digest, c.nSize);
        // The result is ignored because the rows fail at different steps, some perhaps already in
        // Begin. What counts is that Commit refuses in the end, even after a failed Write.
        writer.Write(content.data(), c.nWritten);
        EXPECT_FALSE(writer.Commit()) << c.pszCase;
        EXPECT_FALSE(writer.IsActive()) << c.pszCase;
        EXPECT_TRUE(store.Entries().empty()) << c.pszCase;
        EXPECT_TRUE(NamesIn(StorePath() + "tmp").empty()) << c.pszCase;
    }
    // The content is not to be found under its true key either, though the rows wrote all or part
    // of it.
    EXPECT_EQ(Found(store, content), "<none>");
}

TEST_F(ItemStoreTest, CopiesAFinishedFileWithTheSameChecks) {
    CItemStore store(kNoMargin);
    ASSERT_TRUE(store.Open(StorePath(), kRoomy));
    const std::string first = TestContent(3 << 20, 3);
    const std::string second = TestContent(70000, 4);
    const std::string strFirst = m_folder.Write("first.map", first);
    const std::string strSecond = m_folder.Write("second.map", second);

    // Right size with the wrong digest, then the right digest with a size one byte too large: each
    // check has to refuse by itself.
    EXPECT_FALSE(store.AddCopy(strFirst, Md5Of(second), 3 << 20));
    EXPECT_FALSE(store.AddCopy(strFirst, Md5Of(first), (3 << 20) + 1));
    EXPECT_TRUE(store.Entries().empty());

    EXPECT_TRUE(store.AddCopy(strFirst, Md5Of(first), 3 << 20));
    // From the file's start, wherever the descriptor stands.
    const int nFd = ::open(strSecond.c_str(), O_RDONLY);
    // Moves the offset to the end and proves it is there. A copy that read on from the current
    // offset would get no bytes and fail.
    ASSERT_GE(::lseek(nFd, 0, SEEK_END), 1);
    EXPECT_TRUE(store.AddCopy(nFd, Md5Of(second), 70000));
    ::close(nFd);

    EXPECT_EQ(Found(store, first), first);
    EXPECT_EQ(Found(store, second), second);
    // 3145728 + 70000 bytes: the refused copies above added nothing.
    EXPECT_EQ(store.Size(), (3 << 20) + 70000);
    EXPECT_TRUE(NamesIn(StorePath() + "tmp").empty());
}

TEST_F(ItemStoreTest, AnAbandonedWriterLeavesNothing) {
    // As written where the file system has unnamed files, and where it has not.
    for (const bool bNamed : {false, true}) {
        SCOPED_TRACE(bNamed ? "named files" : "unnamed files");
        // Has to be set before the writer is begun, since that is when its temporary file is made.
        CItemStore::UseNamedFilesForTesting(bNamed);
        CItemStore store(kNoMargin);
        ASSERT_TRUE(store.Open(StorePath(), kRoomy));
        const std::string content = TestContent(4000, 5);
        {
            CStoreWriter writer = store.Begin(Md5Of(content), 4000);
            ASSERT_TRUE(writer.Write(content.data(), content.size()));
            // Moving hands the temporary file on and leaves the source inactive. Both writers are
            // destroyed at the closing brace, yet there is one file to give up.
            CStoreWriter moved = std::move(writer);
            EXPECT_FALSE(writer.IsActive());
            // Looked at while the writer is alive: a named file shows in tmp/, an unnamed one has
            // no directory entry to list.
            EXPECT_EQ(NamesIn(StorePath() + "tmp").size(), bNamed ? 1u : 0u);
        }
        EXPECT_TRUE(NamesIn(StorePath() + "tmp").empty());
        EXPECT_EQ(Found(store, content), "<none>");
    }
    CItemStore::UseNamedFilesForTesting(false);
}

TEST_F(ItemStoreTest, WhatACrashedWriterLeftIsSweptAtOpen) {
    const std::string content = TestContent(8000, 6);
    // A writer in a process that dies without a word, halfway through: an
    // unnamed file goes with it; a named one stays until a store is opened.
    for (const bool bNamed : {false, true}) {
        // The child leaves through _exit, which runs no destructors, so the writer cannot tidy up
        // as an abandoned one would. Exit status 0 tells the parent that the store opened and the
        // first 4000 of 8000 bytes were written.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CItemStore::UseNamedFilesForTesting(bNamed);
            CItemStore store(kNoMargin);
            if (!store.Open(StorePath(), kRoomy)) ::_exit(1);
            CStoreWriter writer = store.Begin(Md5Of(content), 8000);
            ::_exit(writer.Write(content.data(), 4000) ? 0 : 1);
        }
        int nStatus = 0;
        ASSERT_EQ(::waitpid(child, &nStatus, 0), child);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
        // The unnamed round must come first: it leaves 0 names. After the named round there is 1,
        // which stays for the next Open to sweep.
        EXPECT_EQ(NamesIn(StorePath() + "tmp").size(), bNamed ? 1u : 0u);
    }
    // Named files again, in this process now, so that the live writer below has a file in tmp/
    // that a sweep could wrongly take.
    CItemStore::UseNamedFilesForTesting(true);

    // A writer still at work, and a file in tmp/ that is not one of ours.
    CItemStore working(kNoMargin);
    ASSERT_TRUE(working.Open(StorePath(), kRoomy));
    EXPECT_TRUE(NamesIn(StorePath() + "tmp").empty());
    CStoreWriter writer = working.Begin(Md5Of(content), 8000);
    ASSERT_TRUE(writer.Write(content.data(), 4000));
    m_folder.Write("cache/KestrelUpdater/tmp/notes.txt", "mine");
    m_folder.Write("cache/KestrelUpdater/tmp/0123456789abcdef.tmp", "left by a crash");

    CItemStore other(kNoMargin);
    ASSERT_TRUE(other.Open(StorePath(), kRoomy));
    // Of three names two remain: the live writer's file and notes.txt. The file called
    // 0123456789abcdef.tmp has a temporary's name but no writer behind it, and opening the second
    // store removed it.
    EXPECT_EQ(NamesIn(StorePath() + "tmp").size(), 2u);
    EXPECT_EQ(CTempFolder::Read(StorePath() + "tmp/notes.txt"), "mine");
    // Finishing the entry after the sweep shows that the file was left whole, not just that a name
    // was still listed.
    ASSERT_TRUE(writer.Write(content.data() + 4000, 4000));
    EXPECT_TRUE(writer.Commit());
    // Committed through one store and found through the other, which was opened before the commit:
    // entries are looked up on disk.
    EXPECT_EQ(Found(other, content), content);
    EXPECT_EQ(NamesIn(StorePath() + "tmp"), std::set<std::string>{"notes.txt"});
    EXPECT_EQ(other.Entries().size(), 1u);
    CItemStore::UseNamedFilesForTesting(false);
}

TEST_F(ItemStoreTest, TheLimitDropsTheLeastRecentlyUsed) {
    CItemStore store(kNoMargin);
    // Room for exactly three entries of 100 bytes, so the fourth forces out one and no more.
    ASSERT_TRUE(store.Open(StorePath(), 300));
    const std::string a = TestContent(100, 10), b = TestContent(100, 11), c = TestContent(100, 12),
                      d = TestContent(100, 13);
    ASSERT_TRUE(Put(store, a));
    ASSERT_TRUE(Put(store, b));
    ASSERT_TRUE(Put(store, c));
    // Ages far in the past, so that the use of a and the writing of d, both stamped with the
    // present, come out newer than b and c.
    SetLastUse(EntryPath(a), 1000);
    SetLastUse(EntryPath(b), 2000);
    SetLastUse(EntryPath(c), 3000);
    EXPECT_EQ(Found(store, a), a);  // a is used again: b is now the oldest

    ASSERT_TRUE(Put(store, d));
    EXPECT_EQ(Found(store, b), "<none>");
    EXPECT_EQ(store.Size(), 300);
    std::set<std::string> kept;
    for (const CStoreEntry& entry : store.Entries()) kept.insert(entry.key.strDigest);
    EXPECT_EQ(kept, (std::set<std::string>{Md5Of(a), Md5Of(c), Md5Of(d)}));
    // Entries() lists the latest use first. Of a, c and d, c still has its old time of 3000 and so
    // stands at the end.
    EXPECT_EQ(store.Entries().back().key.strDigest, Md5Of(c));  // the least recent last

    // An entry bigger than the whole store is not even begun.
    EXPECT_FALSE(store.Begin(Md5Of(TestContent(301, 14)), 301).IsActive());
    EXPECT_EQ(store.Size(), 300);
}

TEST_F(ItemStoreTest, AStoreWithoutALimitIsOff) {
    CItemStore store(kNoMargin);
    // Opening succeeds with a limit of 0. A caller learns from IsOn, not from Open, that nothing
    // will be kept.
    ASSERT_TRUE(store.Open(StorePath(), 0));
    EXPECT_FALSE(store.IsOn());
    const std::string content = TestContent(100, 20);
    EXPECT_FALSE(store.Begin(Md5Of(content), 100).IsActive());
    EXPECT_FALSE(Put(store, content));
    EXPECT_FALSE(store.AddCopy(m_folder.Write("file", content), Md5Of(content), 100));
    EXPECT_LT(store.Find(Md5Of(content), 100), 0);
    EXPECT_EQ(store.Size(), 0);
    EXPECT_TRUE(store.Entries().empty());
    // A store that is off does not even make its folder.
    EXPECT_FALSE(fs::exists(StorePath()));
}

TEST_F(ItemStoreTest, NoEntryIsWrittenIntoTheFreeMargin) {
    // A margin beyond any disk's free space.
    CItemStore store(std::numeric_limits<std::int64_t>::max() / 2);
    // Too little free space does not fail Open; it is Begin and AddCopy that refuse.
    ASSERT_TRUE(store.Open(StorePath(), kRoomy));
    const std::string content = TestContent(100, 21);
    EXPECT_FALSE(store.Begin(Md5Of(content), 100).IsActive());
    EXPECT_FALSE(Put(store, content));
    EXPECT_FALSE(store.AddCopy(m_folder.Write("file", content), Md5Of(content), 100));
    EXPECT_TRUE(store.Entries().empty());
    EXPECT_TRUE(NamesIn(StorePath() + "tmp").empty());
}

TEST_F(ItemStoreTest, AStoreFolderThatIsALinkOrNotOursIsRefused) {
    struct {
        const char* pszLink;  // below the store; empty for the store itself
    } const cases[] = {{""}, {"items"}, {"tmp"}, {"lock"}};
    for (const auto& c : cases) {
        CTempFolder folder;
        fs::create_directory(folder.Path("outside"));
        const std::string strStore = folder.Path("store");
        std::string strLink = strStore;
        if (*c.pszLink != '\0') {
            fs::create_directory(strStore);
            strLink = strStore + "/" + c.pszLink;
        }
        // The target is a real, writable folder, so a store that followed the link would succeed
        // and leave its files there. For lock the link even leads to a folder where a plain file
        // would be expected.
        fs::create_directory_symlink(folder.Path("outside"), strLink);
        CItemStore store(kNoMargin);
        EXPECT_FALSE(store.Open(strStore, kRoomy)) << c.pszLink;
        EXPECT_FALSE(store.IsOn()) << c.pszLink;
        EXPECT_TRUE(NamesIn(folder.Path("outside")).empty()) << c.pszLink;
    }
    // The link cases have run by now; only the case of the foreign owner needs root, because chown
    // to another user does.
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to be made";
    CTempFolder folder;
    fs::create_directory(folder.Path("store"));
    ASSERT_EQ(::chown(folder.Path("store").c_str(), 65534, 65534), 0);
    CItemStore store(kNoMargin);
    EXPECT_FALSE(store.Open(folder.Path("store"), kRoomy));
    EXPECT_TRUE(NamesIn(folder.Path("store")).empty());
}

TEST_F(ItemStoreTest, WhatTheStoreDidNotMakeIsLeftAlone) {
    const std::string content = TestContent(1000, 30);
    const std::string digest = Md5Of(content);
    const std::string strEntry = EntryPath(content);
    // Entries lie in folders named after the first two digits of their digest.
    const std::string strFolder = StorePath() + "items/" + digest.substr(0, 2);
    const std::string strOutside = m_folder.Write("outside.map", TestContent(1000, 31));
    struct {
        const char* pszCase;
        // Run later, inside the loop, when the store and the entry's folder exist; until then the
        // paths it uses need not.
        std::function<void()> place;
        std::string strLeft;  // what must still be there afterwards
    } const cases[] = {
        {"a link in place of the entry", [&] { fs::create_symlink(strOutside, strEntry); },
         strEntry},
        {"a link in place of the entry's folder",
         [&] {
             // The folder was just made and is empty, which plain remove requires, and its name
             // must be free before the link can take it.
             fs::remove(strFolder);
             fs::create_directory_symlink(m_folder.Path("elsewhere"), strFolder);
         },
         strFolder},
        {"a folder in place of the entry", [&] { fs::create_directory(strEntry); }, strEntry},
    };
    fs::create_directory(m_folder.Path("elsewhere"));
    for (const auto& c : cases) {
        CItemStore store(kNoMargin);
        ASSERT_TRUE(store.Open(StorePath(), kRoomy));
        // Made after Open, so that the foreign object is put into a store already open and the
        // calls below meet it without a check at opening to help them.
        fs::create_directories(strFolder);
        c.place();
        EXPECT_LT(store.Find(digest, 1000), 0) << c.pszCase;
        EXPECT_TRUE(store.Entries().empty()) << c.pszCase;
        EXPECT_EQ(store.Size(), 0) << c.pszCase;
        EXPECT_FALSE(Put(store, content)) << c.pszCase;
        EXPECT_FALSE(store.AddCopy(m_folder.Write("copy", content), digest, 1000)) << c.pszCase;
        EXPECT_FALSE(store.Remove(digest, 1000)) << c.pszCase;
        // Clear reports success although something stays behind: what is not an entry is passed
        // over and does not count as a failure.
        EXPECT_TRUE(store.Clear()) << c.pszCase;
        // symlink_status looks at the link itself. Plain exists would follow it and say something
        // about the target instead.
        EXPECT_TRUE(fs::symlink_status(c.strLeft).type() != fs::file_type::not_found) << c.pszCase;
        EXPECT_EQ(CTempFolder::Read(strOutside), TestContent(1000, 31)) << c.pszCase;
        EXPECT_TRUE(NamesIn(m_folder.Path("elsewhere")).empty()) << c.pszCase;
        EXPECT_TRUE(NamesIn(StorePath() + "tmp").empty()) << c.pszCase;
        // Each case starts with no store at all. remove_all deletes a link but not what it leads
        // to, so the folder outside is there for the next round.
        fs::remove_all(StorePath());
    }

    // Names that are not entries of ours are neither counted nor evicted.
    CItemStore store(kNoMargin);
    // The limit equals one entry. If the six foreign files of 1000 bytes were counted, the store
    // would be over it before the first Put.
    ASSERT_TRUE(store.Open(StorePath(), 1000));
    fs::create_directories(strFolder);
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const std::string strOther =
        StorePath() + "items/" + (digest[0] == '0' ? "1" : "0") + digest.substr(1, 1) + "/";
    fs::create_directories(strOther);
    // Near misses of a real name: a size with a leading zero, an upper-case digest, a size of 999
    // on a file of 1000 bytes, a name with no key in it, the right name in the wrong folder, and a
    // file directly in items/.
    const std::vector<std::string> foreign = {
        strFolder + "/" + digest + "-01000", strFolder + "/" + upper + "-1000",
        strFolder + "/" + digest + "-999",   strFolder + "/notes",
        strOther + digest + "-1000",         StorePath() + "items/README"};
    for (const std::string& strPath : foreign) {
        std::ofstream(strPath, std::ios::binary) << content;
    }
    ASSERT_TRUE(Put(store, content));
    EXPECT_EQ(store.Size(), 1000);
    EXPECT_EQ(store.Entries().size(), 1u);
    // Makes the entry old. 1000 and 600 bytes exceed the limit of 1000 together, so it has to go
    // and Size() falls to 600.
    SetLastUse(strEntry, 1000);
    const std::string other = TestContent(600, 32);
    ASSERT_TRUE(Put(store, other));  // evicts the first entry, and only that
    EXPECT_EQ(store.Size(), 600);
    EXPECT_TRUE(store.Clear());
    for (const std::string& strPath : foreign) {
        EXPECT_EQ(CTempFolder::Read(strPath), content) << strPath;
    }
}

TEST_F(ItemStoreTest, ClearKeepsTheDocuments) {
    CItemStore store(kNoMargin);
    ASSERT_TRUE(store.Open(StorePath(), kRoomy));
    fs::create_directories(StorePath() + "documents");
    m_folder.Write("cache/KestrelUpdater/documents/licence.txt", "text");
    // Lengths 1000 to 1004 with seeds 40 to 44 give five different keys; equal content would share
    // one entry.
    for (unsigned n = 0; n < 5; ++n) ASSERT_TRUE(Put(store, TestContent(1000 + n, 40 + n)));
    EXPECT_EQ(store.Entries().size(), 5u);
    EXPECT_TRUE(store.Clear());
    EXPECT_TRUE(store.Entries().empty());
    EXPECT_EQ(store.Size(), 0);
    EXPECT_EQ(CTempFolder::Read(StorePath() + "documents/licence.txt"), "text");
    // The same content as the first entry goes in again: clearing leaves the store open and
    // usable.
    ASSERT_TRUE(Put(store, TestContent(1000, 40)));
    EXPECT_EQ(store.Entries().size(), 1u);
}

// Several programs committing at once, each its own entries and one they all
// share, within a limit that holds all of them or only a few.
TEST_F(ItemStoreTest, ProgramsCommittingAtOnceLeaveWholeEntriesOnly) {
    constexpr int kPrograms = 4;
    constexpr int kOwnEntries = 3;
    constexpr std::int64_t kEntryBytes = 600 * 1024;
    // There are 1 + 4 * 3 = 13 different entries of 614400 bytes. The first limit holds them all;
    // the second holds four, so the programs evict while others are still committing.
    for (const std::int64_t nLimit : {kRoomy, 4 * kEntryBytes}) {
        CTempFolder folder;
        const std::string strStore = folder.Path("store/");
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (int nProgram = 0; nProgram < kPrograms; ++nProgram) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                char c;
                // The read returns 0 only once every copy of the write end is closed, so each
                // child closes its own first and the parent closes the last one after all the
                // forks. All children then start together. Status 2 means this wait went wrong, 1
                // that the store did.
                if (::read(go[0], &c, 1) != 0) ::_exit(2);  // released when the pipe closes
                CItemStore store(kNoMargin);
                if (!store.Open(strStore, nLimit)) ::_exit(1);
                // Seed 99 is the same in each program, so they race for one key. Put must report
                // success to each of them, whoever placed the entry.
                bool bAll = Put(store, TestContent(kEntryBytes, 99));
                for (int n = 0; n < kOwnEntries; ++n) {
                    // Program 2 uses seeds 120 to 122, so no two programs overlap. The &= does not
                    // short-circuit: the remaining entries are still written after a failure.
                    bAll &= Put(store, TestContent(kEntryBytes, 100 + nProgram * 10 + n));
                }
                ::_exit(bAll ? 0 : 1);
            }
            children.push_back(child);
        }
        ::close(go[0]);
        ::close(go[1]);
        for (const pid_t child : children) {
            int nStatus = 0;
            ASSERT_EQ(::waitpid(child, &nStatus, 0), child);
            ASSERT_TRUE(WIFEXITED(nStatus)) << nLimit;
            EXPECT_EQ(WEXITSTATUS(nStatus), 0) << nLimit;
        }

        // Opened only after all children have ended, so the checks below see a folder that no
        // longer changes.
        CItemStore store(kNoMargin);
        ASSERT_TRUE(store.Open(strStore, nLimit));
        const std::vector<CStoreEntry> entries = store.Entries();
        for (const CStoreEntry& entry : entries) {
            const std::string strPath = EntryPathIn(strStore, entry.key.strDigest, entry.key.nSize);
            // Hashes the file's bytes afresh instead of relying on the listing, which would show a
            // torn entry under its proper name.
            EXPECT_EQ(Md5Of(CTempFolder::Read(strPath)), entry.key.strDigest) << strPath;
        }
        EXPECT_LE(store.Size(), nLimit);
        if (nLimit == kRoomy) {
            EXPECT_EQ(entries.size(), size_t{1 + kPrograms * kOwnEntries});
        } else {
            // How many survive under the tight limit depends on the timing, so no exact number can
            // be asked for, just that the store was not emptied.
            EXPECT_GE(entries.size(), 1u);
        }
        EXPECT_TRUE(NamesIn(strStore + "tmp").empty());
    }
}

}  // namespace
