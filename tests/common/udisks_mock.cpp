/*
 * Builds a fake UDisks2 out of calls on the test's private buses, with each card spread over a
 * drive object and a block object that points to it. StartUDisksMock has to succeed first, since
 * AddMockCard adds its objects to that mock by bus name.
 */
#include "common/udisks_mock.h"

namespace {

constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";

}  // namespace

bool StartUDisksMock(CPrivateBuses& buses) {
    return buses.StartMock(
        true, kMockUDisksName, kMockUDisksPath,
        {"-m", kMockUDisksName, kMockUDisksPath, "org.freedesktop.UDisks2.Manager"});
}

// The steps are chained with &&, so the first failure returns false and leaves the objects already
// added in place. The block object must exist before the file system's properties and Unmount are
// attached to its path. For "sdb1", Drive holds ".../drives/sdb1_drive", the path of the first
// object.
bool AddMockCard(CPrivateBuses& buses, const CMockCard& card) {
    using V = CBusValue;
    std::vector<std::string> mountPoints;
    // An unmounted card gives an empty list, not a list holding one empty path.
    if (!card.strMountPoint.empty()) mountPoints.push_back(card.strMountPoint);
    return buses.AddObject(true, kMockUDisksName, card.DrivePath(), kDrive,
                           {{"Removable", V::Flag(card.bRemovable)},
                            {"MediaRemovable", V::Flag(card.bMediaRemovable)},
                            {"Ejectable", V::Flag(card.bEjectable)},
                            {"CanPowerOff", V::Flag(card.bCanPowerOff)},
                            {"ConnectionBus", V::Text(card.strConnectionBus)}},
                           {{"PowerOff", "a{sv}", "", ""}, {"Eject", "a{sv}", "", ""}}) &&
           buses.AddObject(true, kMockUDisksName, card.BlockPath(), kBlock,
                           {{"IdLabel", V::Text(card.strLabel)},
                            {"IdUUID", V::Text(card.strUuid)},
                            {"Size", V::U64(card.nSize)},
                            {"Drive", V::Path(card.DrivePath())}},
                           {}) &&
           buses.AddProperties(
               true, kMockUDisksName, card.BlockPath(), kFilesystem,
               {{"MountPoints", V::ByteStrings(mountPoints)}, {"Size", V::U64(card.nSize)}}) &&
           buses.AddMethod(true, kMockUDisksName, card.BlockPath(), kFilesystem,
                           {"Unmount", "a{sv}", "", card.strUnmountCode});
}

// Both strings land unescaped in single-quoted Python literals, so neither may contain a single
// quote or a backslash.
std::string FailingWith(const std::string& strName, const std::string& strMessage) {
    return "raise dbus.exceptions.DBusException('" + strMessage + "', name='" + strName + "')";
}
