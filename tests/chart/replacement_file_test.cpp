/*
 * Checks that a replacement is written to a temporary file beside the target and takes its place
 * only on Commit. Each test starts with a known target in a fresh folder, and the folder's entry
 * count reveals temporary files. The order is Open, write through File(), then Commit; destroying
 * the object without Commit drops the new content.
 */
#include "chart/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "chart_test_files.h"

namespace {

using namespace charttest;

class ReplacementFileTest : public ::testing::Test {
protected:
    void SetUp() override { WriteFileBytes(m_strTarget, m_old); }

    // Counts every entry, so a leftover temporary file shows whatever its name.
    std::size_t FolderSize() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(m_temp.Root()),
                          std::filesystem::directory_iterator()));
    }

    CTempFolder m_temp;
    std::string m_strTarget = m_temp.Path("chart.jpg");
    // Much longer than the replacements, so old bytes left behind a three-byte file would show.
    const Bytes m_old = Bytes(5000, 0x11);
};

TEST_F(ReplacementFileTest, CommitReplacesTheWholeFileKeepingItsPermissions) {
    ASSERT_EQ(::chmod(m_strTarget.c_str(), 0640), 0);
    CReplacementFile file;
    ASSERT_TRUE(file.Open(m_strTarget));
    ASSERT_EQ(std::fwrite("new", 1, 3, file.File()), 3u);
    EXPECT_EQ(ReadFileBytes(m_strTarget), m_old) << "untouched until the commit";
    // The target and the temporary file.
    EXPECT_EQ(FolderSize(), 2u);

    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFileBytes(m_strTarget), (Bytes{'n', 'e', 'w'}));
    struct stat st {};
    ASSERT_EQ(::stat(m_strTarget.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FolderSize(), 1u);
}

TEST_F(ReplacementFileTest, AnAbandonedReplacementLeavesTheTargetAndNoTemporaryFile) {
    {
        // The inner scope runs the destructor before the checks.
        CReplacementFile file;
        ASSERT_TRUE(file.Open(m_strTarget));
        std::fwrite("partial", 1, 7, file.File());
    }
    EXPECT_EQ(ReadFileBytes(m_strTarget), m_old);
    EXPECT_EQ(FolderSize(), 1u);
}

TEST_F(ReplacementFileTest, RefusesReadOnlyAndMissingTargets) {
    ASSERT_EQ(::chmod(m_strTarget.c_str(), 0444), 0);
    CReplacementFile file;
    EXPECT_FALSE(file.Open(m_strTarget));
    EXPECT_FALSE(file.Open(m_temp.Path("missing.jpg")));
    // A folder is no valid target either.
    EXPECT_FALSE(file.Open(m_temp.Root()));
    // With no successful Open before it, Commit has nothing to install and returns false.
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(ReadFileBytes(m_strTarget), m_old);
    EXPECT_EQ(FolderSize(), 1u);
}

TEST_F(ReplacementFileTest, RefusesALinkToAChart) {
    const std::string strLink = m_temp.Path("link.jpg");
    // The link leads to a writable chart, so the refusal is due to the link itself.
    std::filesystem::create_symlink(m_strTarget, strLink);
    CReplacementFile file;
    EXPECT_FALSE(file.Open(strLink));
    EXPECT_EQ(FolderSize(), 2u);
}

// File systems whose permissions are fixed for the whole mount answer a
// change of them in different ways; none of them stops a chart's reduction.
TEST(ChmodRefusalTest, FixedPermissionsAreNoFailure) {
    // Refused or unsupported mode changes are harmless; I/O errors, a read-only file system and a
    // full disk still count as failures.
    const struct {
        int nErrno;
        bool bHarmless;
    } cases[] = {{EPERM, true}, {ENOSYS, true}, {EOPNOTSUPP, true},
                 {EIO, false},  {EROFS, false}, {ENOSPC, false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsHarmlessChmodRefusal(c.nErrno), c.bHarmless) << c.nErrno;
}

}  // namespace
