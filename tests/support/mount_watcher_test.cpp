/*
 * Checks that a change of the mount table is noticed and reported once. One test swaps in a plain
 * file under a test root, where the watcher compares contents; the other makes real mounts and
 * expects the kernel's events.
 */
#include "support/mount_watcher.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/platform.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A mount table that is a plain file gives no events: it is compared.
TEST(MountWatcherTest, PlainTableIsComparedUntilItChanges) {
    CTempFolder root;
    fs::create_directories(root.Path("proc"));
    root.Write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
    platform::SetRootForTesting(root.Path());
    {
        // The block ends the watcher before the root is set back, so it sees one table throughout.
        CMountWatcher watcher;
        EXPECT_FALSE(watcher.HasChangeEvents());
        EXPECT_FALSE(watcher.WaitForChange(10ms));
        root.Write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /mnt/stick vfat rw 0 0\n");
        EXPECT_TRUE(watcher.WaitForChange(10s));
        EXPECT_FALSE(watcher.WaitForChange(10ms)) << "a change is reported once";
        // A table that disappears counts as a change too.
        fs::remove(root.Path("proc/mounts"));
        EXPECT_TRUE(watcher.WaitForChange(10s));
    }
    platform::SetRootForTesting("");
}

// The real table: a mount in a mount namespace of its own (so that nothing
// outside sees it) raises the kernel's event. Needs the right to make one.
TEST(MountWatcherTest, KernelReportsAMountInThisNamespace) {
    CTempFolder temp;
    const std::string strTarget = temp.Path("target");
    fs::create_directories(strTarget);
    // unshare changes the whole process, so it runs in a child, which reports by exit code because
    // its checks would not reach the parent's test.
    const pid_t nPid = ::fork();
    ASSERT_GE(nPid, 0);
    if (nPid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(77);
        }
        // Created only after the unshare, so that it watches the new namespace's table; 77 means
        // that the rights were missing.
        CMountWatcher watcher;
        if (!watcher.HasChangeEvents()) ::_exit(1);
        if (watcher.WaitForChange(10ms)) ::_exit(2);
        if (::mount("none", strTarget.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(77);
        if (!watcher.WaitForChange(10s)) ::_exit(3);
        if (watcher.WaitForChange(10ms)) ::_exit(4);
        ::umount(strTarget.c_str());
        ::_exit(watcher.WaitForChange(10s) ? 0 : 5);
    }
    int nStatus = 0;
    ASSERT_EQ(::waitpid(nPid, &nStatus, 0), nPid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    if (WEXITSTATUS(nStatus) == 77) GTEST_SKIP() << "no right to make a mount namespace";
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "1 no events, 2 spurious, 3 mount unseen, 4 seen twice, "
                                          "5 unmount unseen";
}

}  // namespace
