/*
 * Turns one GetManagedObjects reply of UDisks2 into a list of mounted file systems, and finds
 * which of them holds a given folder. The reply is first read whole into a map by object path, and
 * only then are file systems joined with their drives, since a drive may come later in the reply
 * than the block device that names it. The readers share one message whose read pointer only moves
 * forward, so each has to consume or skip its value before the next one starts. The folder search
 * needs no bus: it works on a finished list and the local file system.
 */
#include "support/desktop/udisks.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace desktop {

namespace {

// What one object of the object manager holds of interest here.
struct CUDisksObject {
    // Both flags stay false for an object with neither interface, such as a block device without a
    // file system.
    bool bFilesystem = false;
    bool bDrive = false;
    CUDisksFileSystem values;  // the block's and file system's, or the drive's
};

// A variant of the type "aay" (NUL-terminated byte strings) into strings;
// a variant of another type is skipped.
void ReadByteStrings(sd_bus_message* pMessage, std::vector<std::string>& strings) {
    if (sd_bus_message_enter_container(pMessage, 'v', "aay") <= 0) {
        // The variant must still be stepped over, or the caller could not leave the dictionary
        // entry around it.
        sd_bus_message_skip(pMessage, "v");
        return;
    }
    if (sd_bus_message_enter_container(pMessage, 'a', "ay") > 0) {
        const void* pBytes = nullptr;
        size_t nBytes = 0;
        while (sd_bus_message_read_array(pMessage, 'y', &pBytes, &nBytes) > 0) {
            std::string strValue(static_cast<const char*>(pBytes), nBytes);
            // Cuts at the first NUL: the five bytes "/mnt\0" become "/mnt". Without a NUL, find
            // gives npos, and min turns that into the size, where erase does nothing; erase(npos)
            // itself would throw.
            strValue.erase(std::min(strValue.find('\0'), strValue.size()));
            if (!strValue.empty()) strings.push_back(std::move(strValue));
        }
        sd_bus_message_exit_container(pMessage);
    }
    sd_bus_message_exit_container(pMessage);
}

// Copies the text, because sd-bus hands out a pointer into the message that dies with it. When the
// variant has another type, strValue keeps its value.
bool ReadText(sd_bus_message* pMessage, char cType, std::string& strValue) {
    const char* pszValue = nullptr;
    if (!ReadVariant(pMessage, cType, &pszValue)) return false;
    strValue = pszValue != nullptr ? pszValue : "";
    return true;
}

// The detour over an int matters: given the address of a bool, sd-bus would write past its end.
// bValue keeps its value when nothing was read.
void ReadFlag(sd_bus_message* pMessage, bool& bValue) {
    int nValue = 0;  // sd-bus reads a boolean as an int
    if (ReadVariant(pMessage, 'b', &nValue)) bValue = nValue != 0;
}

// One property (name and variant) of the interface pszInterface.
void ReadProperty(sd_bus_message* pMessage, const std::string& strInterface,
                  CUDisksFileSystem& values) {
    const char* pszName = nullptr;
    if (sd_bus_message_read_basic(pMessage, 's', &pszName) <= 0) return;
    const std::string strName = pszName;
    // The interface is compared along with the name, as a property name is unique only within its
    // interface. Each branch uses up the variant, the last one by skipping it.
    if (strInterface == kUDisksFilesystem && strName == "MountPoints") {
        ReadByteStrings(pMessage, values.mountPoints);
    } else if (strInterface == kUDisksBlock && strName == "IdLabel") {
        ReadText(pMessage, 's', values.strLabel);
    } else if (strInterface == kUDisksBlock && strName == "IdUUID") {
        ReadText(pMessage, 's', values.strUuid);
    } else if (strInterface == kUDisksBlock && strName == "Size") {
        ReadVariant(pMessage, 't', &values.nSize);
    } else if (strInterface == kUDisksBlock && strName == "Drive") {
        ReadText(pMessage, 'o', values.strDrive);
    } else if (strInterface == kUDisksDrive && strName == "Removable") {
        ReadFlag(pMessage, values.bRemovable);
    } else if (strInterface == kUDisksDrive && strName == "MediaRemovable") {
        ReadFlag(pMessage, values.bMediaRemovable);
    } else if (strInterface == kUDisksDrive && strName == "Ejectable") {
        ReadFlag(pMessage, values.bEjectable);
    } else if (strInterface == kUDisksDrive && strName == "CanPowerOff") {
        ReadFlag(pMessage, values.bCanPowerOff);
    } else if (strInterface == kUDisksDrive && strName == "ConnectionBus") {
        ReadText(pMessage, 's', values.strConnectionBus);
    } else {
        sd_bus_message_skip(pMessage, "v");
    }
}

// The interfaces of one object: a{sa{sv}}.
void ReadInterfaces(sd_bus_message* pMessage, CUDisksObject& object) {
    if (sd_bus_message_enter_container(pMessage, 'a', "{sa{sv}}") <= 0) return;
    while (sd_bus_message_enter_container(pMessage, 'e', "sa{sv}") > 0) {
        const char* pszInterface = nullptr;
        if (sd_bus_message_read_basic(pMessage, 's', &pszInterface) > 0) {
            const std::string strInterface = pszInterface;
            // An object lists several interfaces, so a flag once set must survive the later ones.
            // Their properties all land in the same values, which is how a label from the block
            // interface and mount points from the file system interface come together.
            object.bFilesystem = object.bFilesystem || strInterface == kUDisksFilesystem;
            object.bDrive = object.bDrive || strInterface == kUDisksDrive;
            if (sd_bus_message_enter_container(pMessage, 'a', "{sv}") > 0) {
                while (sd_bus_message_enter_container(pMessage, 'e', "sv") > 0) {
                    ReadProperty(pMessage, strInterface, object.values);
                    sd_bus_message_exit_container(pMessage);
                }
                sd_bus_message_exit_container(pMessage);
            }
        }
        sd_bus_message_exit_container(pMessage);
    }
    sd_bus_message_exit_container(pMessage);
}

// GetManagedObjects' reply, a{oa{sa{sv}}}, by object path; false when it has
// another shape.
bool ReadObjects(sd_bus_message* pMessage, std::map<std::string, CUDisksObject>& objects) {
    if (sd_bus_message_enter_container(pMessage, 'a', "{oa{sa{sv}}}") <= 0) return false;
    while (sd_bus_message_enter_container(pMessage, 'e', "oa{sa{sv}}") > 0) {
        const char* pszPath = nullptr;
        if (sd_bus_message_read_basic(pMessage, 'o', &pszPath) > 0) {
            CUDisksObject& object = objects[pszPath];
            ReadInterfaces(pMessage, object);
            object.values.strObjectPath = pszPath;
        }
        sd_bus_message_exit_container(pMessage);
    }
    sd_bus_message_exit_container(pMessage);
    return true;
}

// Copies only what describes the drive; the label, size, mount points and object path remain the
// file system's own.
void TakeDrive(const CUDisksFileSystem& drive, CUDisksFileSystem& fileSystem) {
    fileSystem.bRemovable = drive.bRemovable;
    fileSystem.bMediaRemovable = drive.bMediaRemovable;
    fileSystem.bEjectable = drive.bEjectable;
    fileSystem.bCanPowerOff = drive.bCanPowerOff;
    fileSystem.strConnectionBus = drive.strConnectionBus;
}

std::vector<CUDisksFileSystem> MountedFileSystems(
    const std::map<std::string, CUDisksObject>& objects) {
    std::vector<CUDisksFileSystem> fileSystems;
    for (const auto& [strPath, object] : objects) {
        if (!object.bFilesystem || object.values.mountPoints.empty()) continue;
        CUDisksFileSystem fileSystem = object.values;
        const auto drive = objects.find(fileSystem.strDrive);
        // The path must lead to an object in this reply that really is a drive. Otherwise it is
        // replaced by "/", so that a caller never gets a drive path that was not found.
        if (fileSystem.HasDrive() && drive != objects.end() && drive->second.bDrive) {
            TakeDrive(drive->second.values, fileSystem);
        } else {
            fileSystem.strDrive = "/";
        }
        fileSystems.push_back(std::move(fileSystem));
    }
    return fileSystems;
}

// With a null buffer realpath allocates the result itself, hence the free. The result is empty
// when the path cannot be resolved, for example because it does not exist.
std::string RealPath(const std::string& strPath) {
    std::unique_ptr<char, decltype(&std::free)> pResolved(::realpath(strPath.c_str(), nullptr),
                                                          &std::free);
    return pResolved ? std::string(pResolved.get()) : std::string();
}

// Compares device numbers; a path that cannot be read counts as being elsewhere.
bool SameFileSystem(const std::string& strA, const std::string& strB) {
    struct stat a {};
    struct stat b {};
    return ::stat(strA.c_str(), &a) == 0 && ::stat(strB.c_str(), &b) == 0 && a.st_dev == b.st_dev;
}

}  // namespace

CUDisksListing ListUDisksFileSystems() {
    CBus bus(CBus::EKind::System);
    return ListUDisksFileSystems(bus);
}

CUDisksListing ListUDisksFileSystems(CBus& bus) {
    CUDisksListing listing;
    CBusMessage reply = bus.Call(kUDisksName, kUDisksPath, "org.freedesktop.DBus.ObjectManager",
                                 "GetManagedObjects", nullptr, listing.error);
    if (!reply) return listing;
    std::map<std::string, CUDisksObject> objects;
    if (!ReadObjects(reply.Get(), objects)) {
        listing.error = {"org.freedesktop.DBus.Error.InvalidSignature",
                         "GetManagedObjects answered with another type"};
        return listing;
    }
    // Set only after the reply was read, so an empty list with bReached means nothing is mounted,
    // and without it that there was no usable answer.
    listing.bReached = true;
    listing.fileSystems = MountedFileSystems(objects);
    return listing;
}

// Compares whole path components: "/media/card" is a prefix of "/media/card/maps" but not of
// "/media/card2". Trailing slashes of the prefix do not count, and an empty prefix matches
// nothing. The root needs its own test, since in "/usr" no slash follows the first one.
bool IsPathPrefix(const std::string& strPrefix, const std::string& strPath) {
    std::string strBase = strPrefix;
    while (strBase.size() > 1 && strBase.back() == '/') strBase.pop_back();
    if (strBase.empty() || strPath.compare(0, strBase.size(), strBase) != 0) return false;
    return strPath.size() == strBase.size() || strBase == "/" || strPath[strBase.size()] == '/';
}

// The result points into fileSystems, so it is valid only as long as that vector lives unchanged.
// It is null when the folder does not resolve or lies on a file system outside the list.
const CUDisksFileSystem* FileSystemOfFolder(const std::string& strFolder,
                                            const std::vector<CUDisksFileSystem>& fileSystems,
                                            std::string* pstrMountPoint) {
    const std::string strReal = RealPath(strFolder);
    if (strReal.empty()) return nullptr;
    const CUDisksFileSystem* pBest = nullptr;
    std::string strBest;
    for (const CUDisksFileSystem& fileSystem : fileSystems) {
        for (const std::string& strMountPoint : fileSystem.mountPoints) {
            // The longest mount point wins: for "/media/card/maps" both "/" and "/media/card"
            // match, and 11 characters beat 1.
            if (IsPathPrefix(strMountPoint, strReal) && strMountPoint.size() > strBest.size()) {
                pBest = &fileSystem;
                strBest = strMountPoint;
            }
        }
    }
    // A path match alone is not enough: a network share mounted at "/media/card/net" and absent
    // from the list would pass for the card, but its device number differs.
    if (pBest == nullptr || !SameFileSystem(strBest, strReal)) return nullptr;
    if (pstrMountPoint != nullptr) *pstrMountPoint = strBest;
    return pBest;
}

}  // namespace desktop
