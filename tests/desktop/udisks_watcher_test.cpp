/*
 * Checks what ends a CUDisksWatcher's wait, using a mocked UDisks2 on the test bus. The tests
 * create the watcher before they cause a change, since a signal sent before it listens would be
 * lost. An expected wake gets up to kChangeBound, and expected silence is observed for kQuiet. The
 * starting test uses the bare fixture, so that the service can appear while the watcher already
 * listens.
 */
#include "support/desktop/udisks_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "desktop/bus_test_fixture.h"

namespace {

using namespace desktop;
using namespace std::chrono_literals;

class UDisksWatcherTest : public CDesktopBusTest {
protected:
    void SetUp() override {
        CDesktopBusTest::SetUp();
        // A skip or fatal failure in the base SetUp leaves that function alone, so it has to be
        // asked for here before the mock is started.
        if (IsSkipped() || HasFatalFailure()) return;
        StartUDisks();
        AddCard(m_card);
    }

    bool EmitObjectSignal(const char* pszSignal, const char* pszSignature) {
        const std::string strPath = m_card.BlockPath();
        return Buses().EmitSignal(
            true, kUDisksName, kUDisksPath, "org.freedesktop.DBus.ObjectManager", pszSignal,
            pszSignature, [&](sd_bus_message* pCall) {
                // The arguments travel as an array of two variants, the object path and the
                // interfaces, while pszSignature names the signal's real signature. The two must
                // agree: "oa{sa{sv}}" goes with a map of one interface without properties, "oas"
                // with a list of one name.
                return std::string(pszSignal) == "InterfacesAdded"
                           ? sd_bus_message_append(pCall, "av", 2, "o", strPath.c_str(),
                                                   "a{sa{sv}}", 1, kUDisksFilesystem, 0)
                           : sd_bus_message_append(pCall, "av", 2, "o", strPath.c_str(), "as", 1,
                                                   kUDisksFilesystem);
            });
    }

    // Starts unmounted, so setting MountPoints later is a real change.
    CMockCard m_card{"sdb1", "", "KESTREL", "4A1F-09C2", 1'000'000};
};

TEST_F(UDisksWatcherTest, WakesWhenACardComesOrGoes) {
    CUDisksWatcher watcher;
    ASSERT_TRUE(watcher.IsListening());
    EXPECT_FALSE(watcher.WaitForChange(kQuiet));

    ASSERT_TRUE(EmitObjectSignal("InterfacesAdded", "oa{sa{sv}}"));
    EXPECT_TRUE(watcher.WaitForChange(kChangeBound));
    EXPECT_FALSE(watcher.WaitForChange(kQuiet));

    ASSERT_TRUE(EmitObjectSignal("InterfacesRemoved", "oas"));
    EXPECT_TRUE(watcher.WaitForChange(kChangeBound));
}

TEST_F(UDisksWatcherTest, WakesWhenTheMountPointsChangeAndOnlyThen) {
    CUDisksWatcher watcher;
    ASSERT_TRUE(watcher.IsListening());
    // The file system's size and the block's label are not its mount points.
    ASSERT_TRUE(Buses().UpdateProperties(true, kUDisksName, m_card.BlockPath(), kUDisksFilesystem,
                                         {{"Size", CBusValue::U64(2'000'000)}}));
    ASSERT_TRUE(Buses().UpdateProperties(true, kUDisksName, m_card.BlockPath(), kUDisksBlock,
                                         {{"IdLabel", CBusValue::Text("OTHER")}}));
    // One quiet wait covers both updates, as a wake from either would make it return true.
    EXPECT_FALSE(watcher.WaitForChange(kQuiet));

    ASSERT_TRUE(Buses().UpdateProperties(
        true, kUDisksName, m_card.BlockPath(), kUDisksFilesystem,
        {{"MountPoints", CBusValue::ByteStrings({MakeFolder("media/KESTREL")})}}));
    EXPECT_TRUE(watcher.WaitForChange(kChangeBound));
    EXPECT_FALSE(watcher.WaitForChange(kQuiet));
}

using UDisksStartingTest = CDesktopBusTest;

TEST_F(UDisksStartingTest, WakesWhenUDisksComesOnTheBus) {
    CUDisksWatcher watcher;
    // Listening must not depend on the service, which is not on the bus yet.
    ASSERT_TRUE(watcher.IsListening());
    EXPECT_FALSE(watcher.WaitForChange(kQuiet));

    StartUDisks();
    EXPECT_TRUE(watcher.WaitForChange(kChangeBound));
}

TEST_F(UDisksWatcherTest, ASignalEndsTheWait) {
    CUDisksWatcher watcher;
    ASSERT_TRUE(watcher.IsListening());
    struct sigaction action {};
    struct sigaction previous {};
    // An empty handler is needed: by default SIGALRM ends the process, and an ignored signal
    // interrupts no call. sa_flags stays zero, so SA_RESTART is not set. Afterwards the alarm is
    // cancelled before the previous action returns, so that no late alarm meets that action.
    action.sa_handler = [](int) {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    ::alarm(1);
    EXPECT_FALSE(watcher.WaitForChange(kChangeBound * 10));
    ::alarm(0);
    ::sigaction(SIGALRM, &previous, nullptr);
}

}  // namespace
