#pragma once
// UDisks2 mocked on a private system bus: its object manager, and cards as
// block objects with a file system on drive objects, whose mount points are
// real folders of the test.

#include <cstdint>
#include <string>

#include "common/private_bus.h"

inline constexpr const char* kMockUDisksName = "org.freedesktop.UDisks2";
inline constexpr const char* kMockUDisksPath = "/org/freedesktop/UDisks2";

// A card as the mocked UDisks2 shows it: a block object with a file system
// (block_devices/<strDevice>) on a drive object (drives/<strDevice>_drive).
struct CMockCard {
    CMockCard(std::string strDeviceName, std::string strMountedAt, std::string strIdLabel,
              std::string strIdUuid, std::uint64_t nBytes)
        : strDevice(std::move(strDeviceName)),
          strMountPoint(std::move(strMountedAt)),
          strLabel(std::move(strIdLabel)),
          strUuid(std::move(strIdUuid)),
          nSize(nBytes) {}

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

    std::string BlockPath() const {
        return std::string(kMockUDisksPath) + "/block_devices/" + strDevice;
    }
    std::string DrivePath() const {
        return std::string(kMockUDisksPath) + "/drives/" + strDevice + "_drive";
    }
};

// UDisks2 on the system bus, with its object manager and no objects yet.
bool StartUDisksMock(CPrivateBuses& buses);
// Adds the card's drive and block objects.
bool AddMockCard(CPrivateBuses& buses, const CMockCard& card);

// The Python of a mocked method that fails with the D-Bus error strName.
std::string FailingWith(const std::string& strName, const std::string& strMessage);
