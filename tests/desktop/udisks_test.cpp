/*
 * Checks the listing of mounted file systems and the matching of folders to them against mocked
 * UDisks2 cards. The listing tests start the mock and add cards before they ask, then compare the
 * entries with the cards' own values or hand them to FileSystemOfFolder. One test builds its entry
 * by hand because it needs the real / and /proc. The last one starts no mock and expects an error
 * that says no peer.
 */
#include "support/desktop/udisks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/bus_test_fixture.h"

namespace {

using namespace desktop;

class UDisksTest : public CDesktopBusTest {};

TEST_F(UDisksTest, ListsTheMountedCardsWithTheirDrives) {
    StartUDisks();
    // The size does not fit in 32 bits (31,914,983,424 against 4,294,967,295), so narrowing it on
    // the way through the bus would show below.
    CMockCard card{"sdb1", MakeFolder("media/KESTREL"), "KESTREL", "4A1F-09C2", 31'914'983'424};
    card.bMediaRemovable = true;
    card.strConnectionBus = "sdio";
    card.bCanPowerOff = false;
    AddCard(card);
    AddCard({"sdc1", "", "SPARE", "77AA-1234", 1'000'000});  // not mounted

    const CUDisksListing listing = ListUDisksFileSystems();

    ASSERT_TRUE(listing.bReached) << listing.error.Text();
    ASSERT_EQ(listing.fileSystems.size(), 1U);
    const CUDisksFileSystem& found = listing.fileSystems[0];
    EXPECT_EQ(found.strObjectPath, card.BlockPath());
    EXPECT_EQ(found.mountPoints, std::vector<std::string>{card.strMountPoint});
    EXPECT_EQ(found.strLabel, "KESTREL");
    EXPECT_EQ(found.strUuid, "4A1F-09C2");
    EXPECT_EQ(found.nSize, 31'914'983'424U);
    EXPECT_EQ(found.strDrive, card.DrivePath());
    EXPECT_TRUE(found.bRemovable);
    EXPECT_TRUE(found.bMediaRemovable);
    EXPECT_FALSE(found.bEjectable);
    EXPECT_FALSE(found.bCanPowerOff);
    EXPECT_EQ(found.strConnectionBus, "sdio");
    EXPECT_TRUE(found.IsRemovable());
}

TEST_F(UDisksTest, MatchesAFolderToTheLongestMountPointAboveIt) {
    StartUDisks();
    // media/a and media/ab share leading characters without one lying in the other, while
    // media/a/inner really is nested. A plain comparison of prefixes would give folders of ab to
    // a.
    const std::string strA = MakeFolder("media/a");
    const std::string strAb = MakeFolder("media/ab");
    const std::string strInner = MakeFolder("media/a/inner");
    AddCard({"sdb1", strA, "A", "AAAA-0001", 1000});
    AddCard({"sdc1", strAb, "AB", "AAAA-0002", 2000});
    AddCard({"sdd1", strInner, "INNER", "AAAA-0003", 3000});
    MakeFolder("media/a/Brenntal Kestrel/maps");
    MakeFolder("media/ab/Brenntal Kestrel");
    MakeFolder("media/a/inner/Brenntal Kestrel");
    MakeFolder("media/abc/Brenntal Kestrel");
    ASSERT_EQ(::symlink(strA.c_str(), PathOf("link-to-a").c_str()), 0);

    const CUDisksListing listing = ListUDisksFileSystems();
    ASSERT_TRUE(listing.bReached) << listing.error.Text();
    ASSERT_EQ(listing.fileSystems.size(), 3U);

    const struct {
        std::string strFolder;
        std::string strLabel;  // empty: no file system matches
        std::string strMountPoint;
    } cases[] = {
        {strA + "/Brenntal Kestrel", "A", strA},
        {strA + "/Brenntal Kestrel/maps/", "A", strA},
        {strA, "A", strA},
        {strAb + "/Brenntal Kestrel", "AB", strAb},
        {strInner + "/Brenntal Kestrel", "INNER", strInner},
        {PathOf("link-to-a/Brenntal Kestrel"), "A", strA},
        {strA + "/../abc/Brenntal Kestrel", "", ""},
        {PathOf("media/abc/Brenntal Kestrel"), "", ""},
        {PathOf("media/a/no such folder"), "", ""},
    };
    // Paths are matched by where they lead: strA + "/../abc" starts with strA but ends in
    // media/abc, where no card is mounted, and the link yields the real mount point. A folder that
    // does not exist matches nothing, although media/a lies above it.
    for (const auto& testCase : cases) {
        std::string strMountPoint;
        const CUDisksFileSystem* pFound =
            FileSystemOfFolder(testCase.strFolder, listing.fileSystems, &strMountPoint);
        // A null result becomes an empty label, so one comparison covers both kinds of case.
        EXPECT_EQ(pFound != nullptr ? pFound->strLabel : "", testCase.strLabel)
            << testCase.strFolder;
        EXPECT_EQ(strMountPoint, testCase.strMountPoint) << testCase.strFolder;
    }
}

TEST(UDisksMatchTest, AFolderOnAnotherFileSystemThanTheMountPointAboveItHasNone) {
    // /proc lies below "/", but is not the root's file system.
    CUDisksFileSystem root;
    root.mountPoints = {"/"};
    const std::vector<CUDisksFileSystem> fileSystems{root};
    // Shows that the hand-built entry can match, so the null for /proc/self comes from the
    // differing file system.
    EXPECT_NE(FileSystemOfFolder("/", fileSystems), nullptr);
    EXPECT_EQ(FileSystemOfFolder("/proc/self", fileSystems), nullptr);
}

TEST_F(UDisksTest, TellsWhenUDisksIsNotThere) {
    // A bus without UDisks2, then no bus at all.
    CUDisksListing listing = ListUDisksFileSystems();
    EXPECT_FALSE(listing.bReached);
    EXPECT_TRUE(listing.error.IsNoPeer()) << listing.error.Text();

    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + PathOf("no-bus")).c_str(), 1);
    listing = ListUDisksFileSystems();
    EXPECT_FALSE(listing.bReached);
    EXPECT_TRUE(listing.error.IsNoPeer()) << listing.error.Text();
}

}  // namespace
