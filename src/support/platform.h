#pragma once
// The few services of the operating system the program needs, behind one narrow
// interface. Tests point them at a fake file-system root and a fake environment.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// --- files -------------------------------------------------------------------
// True when a file, folder or anything else exists at `path`.
bool PathExists(const std::string& path);
// Renames `from` to `to`, failing (false) when `to` exists already.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Deletes a file; false when there was nothing to delete or it failed.
bool DeleteFile(const std::string& path);
// Last-write time (seconds since 1970 UTC) of exactly that entry; false when
// the entry cannot be looked up.
bool GetLastWriteTime(const std::string& path, std::time_t& tLastWrite);

// --- local time (the C library's rules of the machine's zone) ---------------
// mktime of a local date and time with the given daylight-saving flag
// (1, 0, or -1 to let the library decide); false when it cannot be converted.
bool MakeCalendarTime(const std::tm& local, int nIsDst, std::time_t& tResult);
// localtime of a calendar time; false when it cannot be converted.
bool ToLocalTime(std::time_t t, std::tm& local);
// The broken-down fields read as a UTC date and time (timegm).
std::time_t UtcFieldsToCalendarTime(const std::tm& fields);
// The zone's offset from UTC in seconds at the present moment, daylight
// saving included when it is in force now.
long PresentUtcOffsetSeconds();

// --- the user's machine ------------------------------------------------------
// The per-user folder, ending in a separator: $XDG_DATA_HOME/KestrelUpdater/
// (default ~/.local/share/KestrelUpdater/). Not created here.
std::string UserDataFolder();
// The per-user folder of the logs, ending in a separator:
// $XDG_STATE_HOME/KestrelUpdater/ (default ~/.local/state/KestrelUpdater/).
// Not created here.
std::string UserStateFolder();
// The per-user folder of what can be fetched again, ending in a separator:
// $XDG_CACHE_HOME/KestrelUpdater/ (default ~/.cache/KestrelUpdater/). Not
// created here.
std::string UserCacheFolder();
// Mount point of the first removable medium, ending in a separator, or empty
// when none is mounted.
std::string FindRemovableMedium();

// A device's data folder: "Brenntal Kestrel" with an entry "maps", at the root
// of a mounted file system.
struct CDeviceFolder {
    std::string strPath;        // the folder itself, without a trailing separator
    std::string strMountPoint;  // its file system's mount point, ending in a separator
    bool bRemovable = false;    // on a removable block device
};
// The device folders on mounted removable media and on file systems mounted at
// or below /media, /run/media and /mnt, in the mount table's order, each once.
std::vector<CDeviceFolder> FindDeviceFolders();
// Bytes this user may still write on the file system that holds `path`; -1
// when it cannot be asked.
std::int64_t AvailableBytes(const std::string& path);
// The mount table of this process (/proc/mounts, the link to
// /proc/self/mounts; under the test root when one is set).
std::string MountTablePath();
// The mount with the device number nMajor:nMinor, as /proc/self/mountinfo
// (under the test root when one is set) gives it. The last such mount wins
// (one mounted over another); all empty when none is listed.
struct CMountOfDevice {
    // The type field: "vfat", "fuseblk", "fuse.fusefat"...
    std::string strType;
    // The source field: "/dev/sdb1", "fusefat" (a FUSE driver names itself)...
    std::string strSource;
    // For a block-device FUSE mount ("fuseblk", whose type names no driver):
    // the file system on the device, as udev's database or the device's first
    // sectors tell ("vfat", "exfat", "ntfs", "ext4"...); empty when neither
    // can be read, and for other mounts.
    std::string strSourceType;
};
CMountOfDevice MountOfDevice(unsigned nMajor, unsigned nMinor);
// The file system that the first sectors of strPath (a block device or an
// image) begin: "vfat", "exfat", "ntfs" or "ext4" (for the whole ext family);
// empty when it cannot be read or is none of these.
std::string FileSystemOnDevice(const std::string& strPath);
// The user's home folder, ending in a separator. Never a destination: a run
// there would treat the user's own files as the device's.
std::string HomeFolder();
// User-interface language as a primary language number: 7 German, 9 English
// (also for C, POSIX and nothing set), 12 French, another value for any other
// language. Chosen as gettext chooses: the first language of the LANGUAGE
// list that the program speaks ("es:fr" is French), else LC_ALL, LC_MESSAGES
// or LANG, the first one set.
int UserInterfaceLanguage();
// The running program's own file, symbolic links resolved; empty when unknown.
std::string ExecutablePath();
// The running program lies in the build tree it was built in: it reads the
// build's catalogues and starts the build's programs, not installed ones.
bool RunsFromBuildTree();

// --- test hooks --------------------------------------------------------------
// Prefix for the system files consulted (/proc/mounts, /sys/block) and for
// the mount points it names; empty for the real root. Device folders found
// under it are reported with the prefix, where they really are.
void SetRootForTesting(const std::string& root);
// Replaces getenv; pass nullptr to restore it.
void SetEnvironmentForTesting(std::function<const char*(const char*)> lookup);
// getenv through the hook above.
const char* GetEnv(const char* name);

}  // namespace platform
