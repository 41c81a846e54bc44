#include "support/device_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A device folder with a "maps" folder, and a folder outside it that links
// below the device folder lead to. Run once resolving with openat2 and once
// walking component by component.
class DeviceRootTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        CDeviceRoot::SetWalkOnlyForTesting(GetParam());
        fs::create_directories(Dest() + "/maps");
        fs::create_directories(Outside());
        ASSERT_TRUE(m_root.Open(Dest()));
    }
    void TearDown() override { CDeviceRoot::SetWalkOnlyForTesting(false); }

    std::string Dest() const { return m_temp.Path("Brenntal Kestrel"); }
    std::string Outside() const { return m_temp.Path("outside"); }
    std::string Write(const std::string& strPath, const std::string& strContent) const {
        fs::create_directories(fs::path(strPath).parent_path());
        std::ofstream(strPath, std::ios::binary) << strContent;
        return strPath;
    }

    CTempFolder m_temp;
    CDeviceRoot m_root;
};

TEST_P(DeviceRootTest, NothingIsDoneThroughALinkedFolderOrOutsideTheFolder) {
    fs::create_directory_symlink(Outside(), Dest() + "/maps/Alps");
    const std::string strVictim = Write(Outside() + "/victim.map", "not ours");
    const std::string strVia = Dest() + "/maps/Alps/victim.map";
    const struct {
        const char* pszPath;
        int nErrno;
    } cases[] = {
        {"/maps/Alps/victim.map", ELOOP},
        {"/maps/Alps/new/deeper.map", ELOOP},
        {"/maps/../../outside/victim.map", EXDEV},
        {"/..", EXDEV},
        {"", EXDEV},
        {"/", EXDEV},
        {"/.", EXDEV},
    };
    // Folders kept open for a plan change none of it.
    std::optional<CDeviceRoot::CFolderCache> folders;
    for (const bool bCached : {false, true}) {
        if (bCached) folders.emplace(m_root);
        for (const auto& c : cases) {
            const std::string strPath = Dest() + c.pszPath;
            SCOPED_TRACE(strPath + (bCached ? " (folders kept open)" : ""));
            struct stat info {};
            errno = 0;
            EXPECT_FALSE(m_root.Stat(strPath, info));
            EXPECT_EQ(errno, c.nErrno);
            errno = 0;
            EXPECT_EQ(m_root.OpenPartFile(strPath), -1);
            EXPECT_EQ(errno, c.nErrno);
            EXPECT_EQ(m_root.OpenForReading(strPath), -1);
            EXPECT_FALSE(m_root.RemoveFile(strPath));
            EXPECT_FALSE(m_root.RenameNoReplace(strPath, strPath + ".revoked"));
            EXPECT_FALSE(m_root.RenameReplacing(Write(Dest() + "/maps/x.part", "x"), strPath));
            EXPECT_FALSE(m_root.SetFileTimes(strPath, 0));
        }
    }
    EXPECT_EQ(CTempFolder::Read(strVictim), "not ours");
    EXPECT_EQ(std::distance(fs::directory_iterator(Outside()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(m_temp.Path("victim.map.part")));
    // A path beside the folder that merely begins with its name is not in it.
    EXPECT_EQ(m_root.OpenPartFile(Dest() + "2/x.part"), -1);
    EXPECT_FALSE(fs::exists(Dest() + "2"));
}

int OpenDescriptors() {
    return static_cast<int>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// While a plan looks at many files, each folder is opened once and kept; a
// folder not there yet is not remembered as missing; all of them are let go
// with the cache.
TEST_P(DeviceRootTest, FolderCacheOpensEachFolderOnceAndLetsGo) {
    Write(Dest() + "/maps/Alps/a.map", "a");
    Write(Dest() + "/maps/Alps/b.map", "b");
    Write(Dest() + "/maps/Jura/c.map", "c");
    const int nBefore = OpenDescriptors();
    {
        const CDeviceRoot::CFolderCache folders(m_root);
        struct stat info {};
        for (const char* pszFile : {"/maps/Alps/a.map", "/maps/Alps/b.map", "/maps/Jura/c.map",
                                    "/maps/Alps/a.map", "/top.txt"}) {
            m_root.Stat(Dest() + pszFile, info);
        }
        EXPECT_EQ(OpenDescriptors(), nBefore + 2) << "Alps and Jura";
        EXPECT_FALSE(m_root.Stat(Dest() + "/maps/Later/d.map", info));
        Write(Dest() + "/maps/Later/d.map", "d");
        EXPECT_TRUE(m_root.Stat(Dest() + "/maps/Later/d.map", info));
        const int nFd = m_root.OpenForReading(Dest() + "/maps/Jura/c.map");
        ASSERT_GE(nFd, 0);
        char c = 0;
        EXPECT_EQ(::read(nFd, &c, 1), 1);
        EXPECT_EQ(c, 'c');
        ::close(nFd);
        EXPECT_EQ(OpenDescriptors(), nBefore + 3);
    }
    EXPECT_EQ(OpenDescriptors(), nBefore);
}

// A folder a plan looks at often is listed once: a name it does not hold
// (a partial file, mostly) is absent without a look of its own, as it was
// when listed; a name it holds is still looked at, on a medium that ignores
// case in any spelling, and so is every name whose folding is not ASCII's.
TEST_P(DeviceRootTest, FolderLookedAtOftenIsListedOnce) {
    for (const bool bFolds : {false, true}) {
        SCOPED_TRACE(bFolds ? "ignoring case" : "case-sensitive");
        const std::string strFolder = Dest() + (bFolds ? "/maps/Folds/" : "/maps/Many/");
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i)
            names.push_back(Write(strFolder + "F" + std::to_string(i), "x"));
        CDeviceRoot::SetCaseInsensitiveForTesting(bFolds);
        CDeviceRoot root;
        ASSERT_TRUE(root.Open(Dest()));
        CDeviceRoot::SetCaseInsensitiveForTesting(false);
        const CDeviceRoot::CFolderCache folders(root);
        struct stat info {};
        for (const std::string& strName : names) EXPECT_TRUE(root.Stat(strName, info));
        const unsigned long nLooks = CDeviceRoot::EntriesStatted();
        for (const std::string& strName : names) {
            errno = 0;
            EXPECT_FALSE(root.Stat(strName + ".part", info));
            EXPECT_EQ(errno, ENOENT);
        }
        EXPECT_EQ(CDeviceRoot::EntriesStatted(), nLooks) << "no partial file was looked up";
        // Made after the listing: not seen while the folders are kept.
        Write(strFolder + "late.part", "x");
        EXPECT_FALSE(root.Stat(strFolder + "late.part", info));
        EXPECT_EQ(CDeviceRoot::EntriesStatted(), nLooks);
        // Held under another spelling, or compared by a folding of its own.
        const char* const looked[] = {"f1", "F1", "f1~1", "f\xc3\xa9"};
        for (const char* pszName : looked) {
            const unsigned long nBefore = CDeviceRoot::EntriesStatted();
            root.Stat(strFolder + pszName, info);
            const bool bLooked = CDeviceRoot::EntriesStatted() == nBefore + 1;
            EXPECT_EQ(bLooked, bFolds || std::string(pszName) == "F1") << pszName;
        }
    }
    const CDeviceRoot::CFolderCache again(m_root);
    struct stat info {};
    EXPECT_TRUE(m_root.Stat(Dest() + "/maps/Many/late.part", info)) << "a new cache looks afresh";
}

TEST_P(DeviceRootTest, OnlyRegularFilesAreReadRemovedOrRenamed) {
    const std::string strFile = Write(Dest() + "/maps/a.map", "map");
    const std::string strFifo = Dest() + "/maps/fifo.map";
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", Dest() + "/maps/zero.map");
    fs::create_symlink(strFile, Dest() + "/maps/link.map");
    fs::create_directories(Dest() + "/maps/folder.map");

    const int nFd = m_root.OpenForReading(strFile);
    EXPECT_GE(nFd, 0);
    if (nFd >= 0) ::close(nFd);
    for (const char* pszName : {"fifo.map", "zero.map", "link.map", "folder.map"}) {
        const std::string strPath = Dest() + "/maps/" + pszName;
        SCOPED_TRACE(strPath);
        // A FIFO would block a plain open for ever.
        EXPECT_EQ(m_root.OpenForReading(strPath), -1);
        EXPECT_FALSE(m_root.RemoveFile(strPath));
        EXPECT_FALSE(m_root.RenameNoReplace(strPath, strPath + ".revoked"));
        EXPECT_TRUE(fs::exists(fs::symlink_status(strPath)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(strPath + ".revoked")));
    }
    EXPECT_FALSE(m_root.RemoveFile(Dest() + "/maps"));
    EXPECT_TRUE(fs::is_directory(Dest() + "/maps"));
    EXPECT_EQ(CTempFolder::Read(strFile), "map");

    // A download replaces a pipe or a link in its place, never what it leads to.
    for (const char* pszName : {"fifo.map", "zero.map", "link.map"}) {
        const std::string strPath = Dest() + "/maps/" + pszName;
        ASSERT_TRUE(m_root.RenameReplacing(Write(strPath + ".part", "new"), strPath)) << strPath;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(strPath)));
        EXPECT_EQ(CTempFolder::Read(strPath), "new");
    }
    EXPECT_EQ(CTempFolder::Read(strFile), "map");
    EXPECT_FALSE(
        m_root.RenameReplacing(Write(Dest() + "/maps/f.part", "new"), Dest() + "/maps/folder.map"));
    EXPECT_TRUE(m_root.RemoveFile(strFile));
    EXPECT_FALSE(fs::exists(strFile));
}

TEST_P(DeviceRootTest, PartialFileMakesFoldersBelowButNeverTheFolderItself) {
    const int nFd = m_root.OpenPartFile(Dest() + "/data/dem/w020n90.dem.part");
    ASSERT_GE(nFd, 0);
    ::close(nFd);
    EXPECT_TRUE(fs::is_regular_file(Dest() + "/data/dem/w020n90.dem.part"));

    // A link in the partial file's place is replaced, not written through.
    fs::create_symlink(Outside() + "/target", Dest() + "/maps/x.map.part");
    const int nLinked = m_root.OpenPartFile(Dest() + "/maps/x.map.part");
    ASSERT_GE(nLinked, 0);
    EXPECT_EQ(::write(nLinked, "abc", 3), 3);
    ::close(nLinked);
    EXPECT_FALSE(fs::exists(Outside() + "/target"));
    EXPECT_EQ(CTempFolder::Read(Dest() + "/maps/x.map.part"), "abc");

    // The medium gone: the folder's path leads nowhere, or to another folder.
    EXPECT_TRUE(m_root.IsPresent());
    fs::rename(Dest(), m_temp.Path("pulled"));
    EXPECT_FALSE(m_root.IsPresent());
    fs::create_directories(Dest());
    EXPECT_FALSE(m_root.IsPresent());
    fs::remove(Dest());
    // Everything stays relative to the folder opened: nothing is made again
    // where it stood (the run asks IsPresent before it reports anything).
    const int nAfter = m_root.OpenPartFile(Dest() + "/data/y.map.part");
    if (nAfter >= 0) ::close(nAfter);
    EXPECT_FALSE(fs::exists(Dest()));
    EXPECT_TRUE(fs::exists(m_temp.Path("pulled/data/y.map.part")));
}

INSTANTIATE_TEST_SUITE_P(Resolution, DeviceRootTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

TEST(DeviceRootFileSystemTest, CaseFoldingFileSystemsByTypeAndFuseDriver) {
    constexpr long kFuse = 0x65735546;
    const struct {
        long nType;
        const char* pszMount;
        const char* pszSource;  // what is on a fuseblk mount's device
        bool bFolds;
    } cases[] = {
        {0x4d44, "vfat", "", true},
        {0x4d44, "msdos", "", true},
        {0x2011BAB0, "exfat", "", true},
        {0x5346544e, "ntfs", "", true},
        {0x7366746e, "ntfs3", "", true},
        {kFuse, "fuse.fusefat", "", true},
        {kFuse, "fuse.exfat", "", true},
        {kFuse, "fuse.exfat-fuse", "", true},
        {kFuse, "fuse.ntfs-3g", "", true},
        {kFuse, "fuse.vfat", "", true},
        {kFuse, "fuseblk.exfat", "", true},
        {kFuse, "fuseblk", "exfat", true},
        {kFuse, "fuseblk", "vfat", true},
        {kFuse, "fuseblk", "ntfs", true},
        {kFuse, "fuseblk", "", true},  // the device unread: taken to fold
        {kFuse, "fuseblk", "ext4", false},
        {kFuse, "fuse.fuse2fs", "", false},
        {kFuse, "fuse.sshfs", "", false},
        {kFuse, "fuse", "", false},
        {kFuse, "fusectl", "", false},
        {0xEF53, "ext4", "", false},
        {0x01021994, "tmpfs", "", false},
        {0, "vfat", "", true},  // statfs unavailable: the mount table still tells
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCaseFoldingFileSystem(c.nType, c.pszMount, c.pszSource), c.bFolds)
            << std::hex << c.nType << " " << c.pszMount << " " << c.pszSource;
    }
}

TEST(DeviceRootFileSystemTest, FoldedNamesCompareAsACaseFoldingMediumDoes) {
    const struct {
        const char* pszA;
        const char* pszB;
        bool bSame;
    } cases[] = {
        {"Case.dat", "CASE.DAT", true},
        {"maps/Alps/X.map", "MAPS/alps/x.MAP", true},
        {"\xC3\x84rzte.pts", "\xC3\xA4rzte.pts", true},                  // Ä, ä
        {"\xC5\x81odz.map", "\xC5\x82odz.map", true},                    // Ł, ł
        {"\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\xBC\xD0\xB8\xD1\x80", true},  // Мир, мир
        {"a.map", "a.map.part", false},
        {"\xC3\x97", "\xC3\xB7", false},  // × and ÷ are no letter pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FoldedName(c.pszA) == FoldedName(c.pszB), c.bSame) << c.pszA << " " << c.pszB;
    }
}

TEST(DeviceRootFileSystemTest, CaseInsensitivityCanBeForcedForTests) {
    CTempFolder temp;
    CDeviceRoot root;
    ASSERT_TRUE(root.Open(temp.Path()));
    struct statfs info {};
    ASSERT_EQ(::statfs(temp.Path().c_str(), &info), 0);
    if (!IsCaseFoldingFileSystem(static_cast<long>(info.f_type), "")) {
        EXPECT_FALSE(root.IsCaseInsensitive());
    }
    CDeviceRoot::SetCaseInsensitiveForTesting(true);
    ASSERT_TRUE(root.Open(temp.Path()));
    CDeviceRoot::SetCaseInsensitiveForTesting(false);
    EXPECT_TRUE(root.IsCaseInsensitive());
}

}  // namespace
