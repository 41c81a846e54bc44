#pragma once
// The mounted file systems as UDisks2 knows them: what a card is called,
// how large it is, and whether its drive can be ejected. Where UDisks2 is not
// on the system bus, the listing says so and the caller reads the mount
// table instead.

#include <cstdint>
#include <string>
#include <vector>

#include "support/desktop/bus.h"

namespace desktop {

inline constexpr const char* kUDisksName = "org.freedesktop.UDisks2";
inline constexpr const char* kUDisksPath = "/org/freedesktop/UDisks2";
inline constexpr const char* kUDisksBlock = "org.freedesktop.UDisks2.Block";
inline constexpr const char* kUDisksFilesystem = "org.freedesktop.UDisks2.Filesystem";
inline constexpr const char* kUDisksDrive = "org.freedesktop.UDisks2.Drive";

// One mounted file system (a block object with a Filesystem interface) and
// the drive it is on.
struct CUDisksFileSystem {
    std::string strObjectPath;             // the block object
    std::vector<std::string> mountPoints;  // where it is mounted, in UDisks2's order
    std::string strLabel;                  // Block.IdLabel
    std::string strUuid;                   // Block.IdUUID
    std::uint64_t nSize = 0;               // Block.Size in bytes
    std::string strDrive;                  // Block.Drive; "/" for none
    // The drive's, all false and empty without one.
    bool bRemovable = false;       // Drive.Removable: the drive can be unplugged
    bool bMediaRemovable = false;  // Drive.MediaRemovable: a card reader's slot
    bool bEjectable = false;       // Drive.Ejectable
    bool bCanPowerOff = false;     // Drive.CanPowerOff
    std::string strConnectionBus;  // Drive.ConnectionBus: "usb", "sdio", ...

    bool HasDrive() const { return !strDrive.empty() && strDrive != "/"; }
    // The card can be taken out: the drive unplugged or its medium removed.
    bool IsRemovable() const { return HasDrive() && (bRemovable || bMediaRemovable || bEjectable); }
};

struct CUDisksListing {
    // False when UDisks2 could not be asked (no system bus, nobody owns
    // its name, or its answer was not readable); error says why.
    bool bReached = false;
    CBusError error;
    std::vector<CUDisksFileSystem> fileSystems;  // mounted ones only
};

// The mounted file systems, from UDisks2's object manager on the system bus.
CUDisksListing ListUDisksFileSystems();
CUDisksListing ListUDisksFileSystems(CBus& bus);

// The file system that holds strFolder: the one with the mount point that is
// the longest leading part, component by component, of the folder's real path
// (symbolic links resolved), and on the same file system as the folder (so a
// folder on a file system that UDisks2 does not list is not taken for one on
// the file system mounted above it). With it, the matching mount point in
// pstrMountPoint. Null when none matches or the folder cannot be resolved.
const CUDisksFileSystem* FileSystemOfFolder(const std::string& strFolder,
                                            const std::vector<CUDisksFileSystem>& fileSystems,
                                            std::string* pstrMountPoint = nullptr);

// True when strPrefix is strPath or a leading part of it that ends at a
// component's end ("/media/a" holds "/media/a/b", not "/media/ab").
bool IsPathPrefix(const std::string& strPrefix, const std::string& strPath);

}  // namespace desktop
