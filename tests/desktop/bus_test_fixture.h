#pragma once
// The fixture of the tests of the desktop's services: a folder of the test's
// own, a private system and session bus in it, and helpers to put a mocked
// UDisks2 with cards on the system bus.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/private_bus.h"
#include "support/desktop/udisks.h"
#include "support/temp_folder.h"

// A card as the mocked UDisks2 shows it: a block object with a file system
// (block_devices/<strDevice>) on a drive object (drives/<strDevice>_drive).
struct CMockCard {
    std::string strDevice;      // "sdb1"
    std::string strMountPoint;  // empty: not mounted
    std::string strLabel;
    std::string strUuid;
    std::uint64_t nSize = 0;
    bool bRemovable = true;
    bool bMediaRemovable = false;
    bool bEjectable = false;
    bool bCanPowerOff = true;
    std::string strConnectionBus = "usb";
    // Python run by the mocked Filesystem.Unmount (empty: it succeeds).
    std::string strUnmountCode;

    CMockCard(std::string strDeviceName, std::string strMountedAt, std::string strIdLabel,
              std::string strIdUuid, std::uint64_t nBytes)
        : strDevice(std::move(strDeviceName)),
          strMountPoint(std::move(strMountedAt)),
          strLabel(std::move(strIdLabel)),
          strUuid(std::move(strIdUuid)),
          nSize(nBytes) {}

    std::string BlockPath() const {
        return std::string(desktop::kUDisksPath) + "/block_devices/" + strDevice;
    }
    std::string DrivePath() const {
        return std::string(desktop::kUDisksPath) + "/drives/" + strDevice + "_drive";
    }
};

class CDesktopBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string strMissing = PrivateBusesMissing();
        if (!strMissing.empty()) GTEST_SKIP() << "no private buses: " << strMissing;
        ASSERT_FALSE(m_folder.Path().empty());
        m_pBuses = std::make_unique<CPrivateBuses>(m_folder.Path("buses"));
        m_strRoot = std::filesystem::canonical(m_folder.Path()).string();
        ASSERT_TRUE(m_pBuses->IsRunning()) << "dbus-daemon did not start";
    }

    CPrivateBuses& Buses() { return *m_pBuses; }
    const CTempFolder& Folder() const { return m_folder; }

    // A real folder of the test (made with its parents), its path resolved.
    std::string MakeFolder(const std::string& strName) {
        std::filesystem::create_directories(m_folder.Path(strName));
        return std::filesystem::canonical(m_folder.Path(strName)).string();
    }
    // The test's folder, its path resolved, followed by "/" and strName.
    std::string PathOf(const std::string& strName) const { return m_strRoot + "/" + strName; }

    // UDisks2 on the system bus, with its object manager and no objects yet.
    void StartUDisks() {
        ASSERT_TRUE(Buses().StartMock(
            true, desktop::kUDisksName, desktop::kUDisksPath,
            {"-m", desktop::kUDisksName, desktop::kUDisksPath, "org.freedesktop.UDisks2.Manager"}))
            << "the UDisks2 mock did not start";
    }

    void AddCard(const CMockCard& card) {
        using V = CBusValue;
        const char* pszName = desktop::kUDisksName;
        ASSERT_TRUE(Buses().AddObject(true, pszName, card.DrivePath(), desktop::kUDisksDrive,
                                      {{"Removable", V::Flag(card.bRemovable)},
                                       {"MediaRemovable", V::Flag(card.bMediaRemovable)},
                                       {"Ejectable", V::Flag(card.bEjectable)},
                                       {"CanPowerOff", V::Flag(card.bCanPowerOff)},
                                       {"ConnectionBus", V::Text(card.strConnectionBus)}},
                                      {{"PowerOff", "a{sv}", "", ""}, {"Eject", "a{sv}", "", ""}}));
        ASSERT_TRUE(Buses().AddObject(true, pszName, card.BlockPath(), desktop::kUDisksBlock,
                                      {{"IdLabel", V::Text(card.strLabel)},
                                       {"IdUUID", V::Text(card.strUuid)},
                                       {"Size", V::U64(card.nSize)},
                                       {"Drive", V::Path(card.DrivePath())}},
                                      {}));
        std::vector<std::string> mountPoints;
        if (!card.strMountPoint.empty()) mountPoints.push_back(card.strMountPoint);
        ASSERT_TRUE(Buses().AddProperties(
            true, pszName, card.BlockPath(), desktop::kUDisksFilesystem,
            {{"MountPoints", V::ByteStrings(mountPoints)}, {"Size", V::U64(card.nSize)}}));
        ASSERT_TRUE(Buses().AddMethod(true, pszName, card.BlockPath(), desktop::kUDisksFilesystem,
                                      {"Unmount", "a{sv}", "", card.strUnmountCode}));
    }

private:
    CTempFolder m_folder;
    std::string m_strRoot;
    std::unique_ptr<CPrivateBuses> m_pBuses;
};
