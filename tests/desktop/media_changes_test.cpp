#include "support/desktop/media_changes.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>

#include "desktop/bus_test_fixture.h"
#include "support/platform.h"

namespace {

using namespace desktop;
using namespace std::chrono_literals;

// A fake root whose mount table is a plain file: the mount table's watcher
// compares it, and every read of it shows as an inotify event.
class MediaChangesTest : public CDesktopBusTest {
protected:
    void SetUp() override {
        CDesktopBusTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        MakeFolder("root/proc");
        WriteMountTable("/dev/sda1 / ext4 rw 0 0\n");
        platform::SetRootForTesting(PathOf("root"));
        m_nInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(m_nInotify, 0);
        ASSERT_GE(::inotify_add_watch(m_nInotify, MountTable().c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    void TearDown() override {
        platform::SetRootForTesting("");
        if (m_nInotify >= 0) ::close(m_nInotify);
    }

    std::string MountTable() const { return PathOf("root/proc/mounts"); }
    void WriteMountTable(const std::string& strText) {
        std::ofstream(PathOf("root/proc/mounts"), std::ios::binary | std::ios::trunc) << strText;
    }
    // Whether the mount table was opened or read since the last call.
    bool MountTableRead() {
        char buffer[4096];
        bool bRead = false;
        while (::read(m_nInotify, buffer, sizeof buffer) > 0) bRead = true;
        return bRead;
    }

    bool EmitRemoved(const CMockCard& card) {
        return Buses().EmitSignal(
            true, kUDisksName, kUDisksPath, "org.freedesktop.DBus.ObjectManager",
            "InterfacesRemoved", "oas", [&](sd_bus_message* pCall) {
                return sd_bus_message_append(pCall, "av", 2, "o", card.BlockPath().c_str(), "as", 1,
                                             kUDisksFilesystem);
            });
    }

    int m_nInotify = -1;
};

TEST_F(MediaChangesTest, FollowsUDisksSignalsWithoutReadingTheMountTable) {
    StartUDisks();
    CMediaChanges changes;
    ASSERT_TRUE(changes.FollowsUDisks());
    EXPECT_FALSE(changes.WaitForChange(kQuiet));

    // A card is mounted: UDisks2 says so, the fake table does not change.
    CMockCard card("sdb1", "", "KESTREL", "4A1F-09C2", 1'000'000);
    AddCard(card);
    ASSERT_TRUE(Buses().UpdateProperties(
        true, kUDisksName, card.BlockPath(), kUDisksFilesystem,
        {{"MountPoints", CBusValue::ByteStrings({MakeFolder("media/KESTREL")})}}));
    EXPECT_TRUE(changes.WaitForChange(kChangeBound));
    EXPECT_FALSE(changes.WaitForChange(kQuiet));

    // And taken out.
    ASSERT_TRUE(Buses().RemoveObject(true, kUDisksName, card.BlockPath()));
    ASSERT_TRUE(EmitRemoved(card));
    EXPECT_TRUE(changes.WaitForChange(kChangeBound));
    EXPECT_TRUE(changes.FollowsUDisks());

    EXPECT_FALSE(MountTableRead()) << "the mount table was read while UDisks2 told";
}

// Without UDisks2 the mount table tells; once UDisks2 comes on the bus, its
// signals do.
TEST_F(MediaChangesTest, TakesTheMountTableUntilUDisksComes) {
    CMediaChanges changes;
    ASSERT_FALSE(changes.FollowsUDisks());
    EXPECT_FALSE(changes.WaitForChange(kQuiet));
    WriteMountTable("/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/KESTREL vfat rw 0 0\n");
    EXPECT_TRUE(changes.WaitForChange(kChangeBound));

    StartUDisks();
    EXPECT_TRUE(changes.WaitForChange(kChangeBound));
    EXPECT_TRUE(changes.FollowsUDisks());
    WriteMountTable("/dev/sda1 / ext4 rw 0 0\n");
    MountTableRead();  // the test's own write
    EXPECT_FALSE(changes.WaitForChange(kQuiet)) << "the mount table is no longer followed";
    EXPECT_FALSE(MountTableRead());
}

}  // namespace
