/*
 * Checks EjectDeviceFolder against mocked UDisks2 cards: which card a folder belongs to, which
 * methods are called on its block and drive objects, and what outcome is reported. Each test
 * compares the result with the calls the mock recorded, so a wrong call shows even when the
 * outcome is right. Unmounting comes first, and the drive is left alone if it fails.
 */
#include "support/desktop/udisks_eject.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/bus_test_fixture.h"

namespace {

using namespace desktop;

// Given to a card as its strUnmountCode, these make the mock's Unmount fail with the named error.
const std::string kBusy = FailingWith("org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy");
const std::string kRefused =
    FailingWith("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "not authorized");

class UDisksEjectTest : public CDesktopBusTest {
protected:
    void SetUp() override {
        CDesktopBusTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Without this
        // check StartUDisks would run with no buses, as the pointer is still null after a skip.
        if (IsSkipped() || HasFatalFailure()) return;
        StartUDisks();
    }

    std::vector<std::string> CallsOn(const std::string& strPath) {
        return Buses().CalledMethods(true, kUDisksName, strPath);
    }
    // The methods called on the cards' objects, in the order the mock logged them.
    std::vector<std::string> LoggedCalls() {
        std::vector<std::string> calls;
        for (const std::string& strLine : Buses().MockLog(kUDisksName)) {
            for (const char* pszName : {"Unmount", "PowerOff", "Eject"}) {
                // CallsOn lists the calls of a single object, so it cannot show that Unmount on
                // the block came before PowerOff on the drive; the log can. The space before the
                // name and the "(" or space after it keep longer words from matching.
                if (strLine.find(std::string(" ") + pszName + "(") != std::string::npos ||
                    strLine.find(std::string(" ") + pszName + " ") != std::string::npos) {
                    calls.push_back(pszName);
                }
            }
        }
        return calls;
    }
};

using CNames = std::vector<std::string>;

TEST_F(UDisksEjectTest, UnmountsThenPowersOffTheCardOfTheFolderOnly) {
    CMockCard card{"sdb1", MakeFolder("media/KESTREL"), "KESTREL", "4A1F-09C2", 1'000'000};
    CMockCard other{"sdc1", MakeFolder("media/KESTREL2"), "KESTREL2", "77AA-1234", 1'000'000};
    AddCard(card);
    AddCard(other);
    const std::string strFolder = MakeFolder("media/KESTREL/Brenntal Kestrel");

    const CEjectResult result = EjectDeviceFolder(strFolder);

    EXPECT_EQ(result.eOutcome, EEjectOutcome::Done) << result.error.Text();
    EXPECT_TRUE(result.bUnmounted);
    EXPECT_EQ(result.strMountPoint, card.strMountPoint);
    EXPECT_EQ(CallsOn(card.BlockPath()), CNames{"Unmount"});
    EXPECT_EQ(CallsOn(card.DrivePath()), CNames{"PowerOff"});
    EXPECT_EQ(LoggedCalls(), (CNames{"Unmount", "PowerOff"}));
    EXPECT_TRUE(CallsOn(other.BlockPath()).empty());
    EXPECT_TRUE(CallsOn(other.DrivePath()).empty());
}

TEST_F(UDisksEjectTest, TheOutcomeAndTheCallsFollowTheDriveAndTheAnswers) {
    struct CCase {
        const char* pszName;
        bool bRemovable, bMediaRemovable, bEjectable, bCanPowerOff;
        std::string strUnmountCode;
        EEjectOutcome eOutcome;
        CNames onBlock, onDrive;
        const char* pszErrorName;
    };
    // The drive call follows the flags: removable media gives Eject, a removable drive that can
    // power off gives PowerOff (in the test above), and one that cannot gets none and is still
    // Done. Busy and refused can power off, yet the failed Unmount stops them before it. The fixed
    // disk can too, but is refused before any call.
    const CCase cases[] = {
        {"card reader slot",
         false,
         true,
         false,
         false,
         "",
         EEjectOutcome::Done,
         {"Unmount"},
         {"Eject"},
         ""},
        {"removable drive without power switch",
         true,
         false,
         false,
         false,
         "",
         EEjectOutcome::Done,
         {"Unmount"},
         {},
         ""},
        {"busy",
         true,
         false,
         false,
         true,
         kBusy,
         EEjectOutcome::Busy,
         {"Unmount"},
         {},
         "org.freedesktop.UDisks2.Error.DeviceBusy"},
        {"refused",
         true,
         false,
         false,
         true,
         kRefused,
         EEjectOutcome::NotAuthorised,
         {"Unmount"},
         {},
         "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"},
        {"fixed disk", false, false, false, true, "", EEjectOutcome::NotRemovable, {}, {}, ""},
    };
    int nCard = 0;
    for (const CCase& testCase : cases) {
        // Cards stay on the bus from case to case, so each gets its own name, sdb to sdf, and its
        // calls are not mixed with those of earlier cases.
        const std::string strDevice = "sd" + std::string(1, static_cast<char>('b' + nCard++));
        CMockCard card{strDevice + "1", MakeFolder("media/" + strDevice), strDevice, strDevice,
                       1'000'000};
        card.bRemovable = testCase.bRemovable;
        card.bMediaRemovable = testCase.bMediaRemovable;
        card.bEjectable = testCase.bEjectable;
        card.bCanPowerOff = testCase.bCanPowerOff;
        card.strUnmountCode = testCase.strUnmountCode;
        AddCard(card);

        const CEjectResult result =
            EjectDeviceFolder(MakeFolder("media/" + strDevice + "/Brenntal Kestrel"));

        EXPECT_EQ(result.eOutcome, testCase.eOutcome) << testCase.pszName;
        // Unmount is also called in the busy and refused cases, where it fails, so the call alone
        // does not mean unmounted; the outcome must be Done too.
        EXPECT_EQ(result.bUnmounted,
                  testCase.onBlock == CNames{"Unmount"} && testCase.eOutcome == EEjectOutcome::Done)
            << testCase.pszName;
        EXPECT_EQ(result.error.strName, testCase.pszErrorName) << testCase.pszName;
        EXPECT_EQ(CallsOn(card.BlockPath()), testCase.onBlock) << testCase.pszName;
        EXPECT_EQ(CallsOn(card.DrivePath()), testCase.onDrive) << testCase.pszName;
    }
}

TEST_F(UDisksEjectTest, AFolderOnNoCardOfUDisksIsRefusedWithoutACall) {
    CMockCard card{"sdb1", MakeFolder("media/a"), "A", "AAAA-0001", 1'000'000};
    AddCard(card);
    MakeFolder("media/ab/Brenntal Kestrel");

    // The card's mount point "media/a" is a text prefix of "media/ab/...", but not a parent folder
    // of it. Comparing without regard to the separator would eject the wrong card.
    const CEjectResult result = EjectDeviceFolder(PathOf("media/ab/Brenntal Kestrel"));

    EXPECT_EQ(result.eOutcome, EEjectOutcome::NotRemovable);
    EXPECT_FALSE(result.bUnmounted);
    EXPECT_TRUE(CallsOn(card.BlockPath()).empty());
    EXPECT_TRUE(CallsOn(card.DrivePath()).empty());
}

TEST(UDisksEjectWithoutUDisksTest, SaysSoAndDoesNothing) {
    const std::string strMissing = PrivateBusesMissing();
    if (!strMissing.empty()) GTEST_SKIP() << "no private buses: " << strMissing;
    CTempFolder folder;
    // Declared after the folder, so the buses are destroyed first, while the folder they were
    // given still exists. The fixture is not used because its SetUp starts UDisks2.
    CPrivateBuses buses(folder.Path("buses"));
    ASSERT_TRUE(buses.IsRunning());

    const CEjectResult result = EjectDeviceFolder(folder.Path());

    EXPECT_EQ(result.eOutcome, EEjectOutcome::NoUDisks);
    EXPECT_TRUE(result.error.IsNoPeer()) << result.error.Text();
}

}  // namespace
