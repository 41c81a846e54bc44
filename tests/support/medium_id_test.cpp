#include "support/medium_id.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The block device in /dev that holds strPath's file system; empty when
// there is none (an overlay, a tmpfs).
std::string BlockDeviceOf(const std::string& strPath) {
    struct stat held {};
    if (::stat(strPath.c_str(), &held) != 0) return {};
    for (const auto& entry : fs::directory_iterator("/dev")) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && S_ISBLK(info.st_mode) &&
            info.st_rdev == held.st_dev) {
            return entry.path().string();
        }
    }
    return {};
}

class MediumIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Folder());
        fs::create_directories(m_temp.Path("by-uuid"));
        SetDiskByUuidFolderForTesting(m_temp.Path("by-uuid"));
        char szReal[PATH_MAX];
        ASSERT_NE(::realpath(Folder().c_str(), szReal), nullptr);
        m_strReal = szReal;
    }
    void TearDown() override { SetDiskByUuidFolderForTesting(""); }

    std::string Folder() const { return m_temp.Path("Brenntal Kestrel"); }
    CMediumId IdOfFolder() const {
        const int nFd = ::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(nFd, 0);
        const CMediumId medium = MediumIdOf(nFd, Folder());
        ::close(nFd);
        return medium;
    }

    CTempFolder m_temp;
    std::string m_strReal;
};

// The file system's UUID names the medium wherever it is mounted, with the
// folder's place on it; the device number then proves nothing.
TEST_F(MediumIdTest, UuidOfTheFileSystemNamesTheMedium) {
    const std::string strDevice = BlockDeviceOf(Folder());
    if (strDevice.empty()) GTEST_SKIP() << "the test folder is on no block device";
    fs::create_symlink("/dev/null", m_temp.Path("by-uuid/0000-NULL"));
    fs::create_symlink(strDevice, m_temp.Path("by-uuid/CAFE-1234"));
    const CMediumId medium = IdOfFolder();
    ASSERT_EQ(medium.strKey.rfind("uuid:CAFE-1234:", 0), 0u) << medium.strKey;
    EXPECT_TRUE(medium.bNamesFileSystem);
    // The folder's path below its mount point ends the key.
    const std::string strBelow = medium.strKey.substr(std::string("uuid:CAFE-1234:").size());
    EXPECT_EQ(m_strReal.compare(m_strReal.size() - strBelow.size(), strBelow.size(), strBelow), 0)
        << medium.strKey;
    EXPECT_GE(medium.nTimeGranularityNs, 1);
}

// Without a UUID link, a file-system id made from the UUID (ext4, btrfs,
// xfs) stands in; failing that, the folder's real path, with which the
// device number counts.
TEST_F(MediumIdTest, WithoutAUuidTheFileSystemIdOrThePathStandsIn) {
    const CMediumId medium = IdOfFolder();
    if (medium.strKey.rfind("fsid:", 0) == 0) {
        EXPECT_TRUE(medium.bNamesFileSystem);
    } else {
        EXPECT_EQ(medium.strKey, "path:" + m_strReal);
        EXPECT_FALSE(medium.bNamesFileSystem);
    }
    EXPECT_EQ(IdOfFolder().strKey, medium.strKey) << "the same folder, the same key";
}

TEST(FileTimeStepTest, IsTheFileSystemsStep) {
    const struct {
        long nType;
        std::int64_t nStepNs;
    } cases[] = {
        {0x4d44, 2'000'000'000},      // FAT
        {0x2011BAB0, 10'000'000},     // exFAT
        {0x5346544e, 1'000'000'000},  // NTFS through ntfs-3g's promise
        {0x65735546, 1'000'000'000},  // any FUSE driver
        {0xEF53, 1},                  // ext4: nanoseconds
    };
    for (const auto& c : cases) EXPECT_EQ(FileTimeStepNs(c.nType), c.nStepNs) << c.nType;
}

}  // namespace
