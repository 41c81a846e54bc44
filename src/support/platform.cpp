/*
 * Answers questions about the Linux system the program runs on: renaming without overwriting,
 * calendar times, the user's folders, mounted media, the file system on a device and the user's
 * language. The media searches parse the mount table, judge each entry by its device or mount
 * point, and hand out paths. System files are read afresh at each call, so nothing is cached. The
 * only shared state is a root folder put before system paths and a replacement for the
 * environment, both meant for tests and both unguarded, so they have to be set before other
 * threads call in.
 */
#include "support/platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "support/disk_space.h"

namespace platform {

namespace {

// Empty in normal use. It goes before the system paths read here (/proc, /sys, /run/udev) and the
// device folders found, but not before paths that callers pass in.
std::string g_strRoot;
std::function<const char*(const char*)> g_envLookup;

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// Follows symbolic links, unlike PathExists. The entries of /sys/block are themselves links, so
// lstat would not see folders there.
bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Without hard links (FAT, exFAT media) the best left is to look first.
bool RenameIfAbsent(const std::string& from, const std::string& to) {
    if (PathExists(to)) return false;
    return rename(from.c_str(), to.c_str()) == 0;
}

// For file systems that do not know RENAME_NOREPLACE: link() never replaces.
bool RenameByLink(const std::string& from, const std::string& to) {
    // The file has both names for a moment. An existing target makes link() fail with EEXIST,
    // which is not among the codes below and so ends in false.
    if (link(from.c_str(), to.c_str()) != 0) {
        if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS) {
            return RenameIfAbsent(from, to);
        }
        return false;
    }
    if (unlink(from.c_str()) == 0) return true;
    // The old name could not be removed, so the new one is taken back: false then means the file
    // is still under its old name alone.
    unlink(to.c_str());
    return false;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Mount points in /proc/mounts write blanks, tabs, newlines and backslashes
// as three-digit octal escapes.
std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The bound asks for three characters after the backslash; a shorter or non-octal sequence
        // is copied as it stands. "\040" is read in base 8 as 32, a blank, and i moves past its
        // digits.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
            IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool ReadsOne(const std::string& path) {
    // A file that cannot be opened fails the extraction and counts as not "1". The extraction also
    // drops the newline that ends the value.
    std::ifstream file(path);
    std::string value;
    return file >> value && value == "1";
}

// The whole disk of a partition name: sdb1 -> sdb, mmcblk0p1 -> mmcblk0.
std::string DiskOfPartition(const std::string& name) {
    size_t nEnd = name.size();
    while (nEnd > 0 && std::isdigit(static_cast<unsigned char>(name[nEnd - 1]))) --nEnd;
    // A 'p' is dropped only when a digit stands before it: "mmcblk0p1" is cut to "mmcblk0p" and
    // then "mmcblk0", while "sdp1" becomes "sdp" and keeps its letter.
    if (nEnd >= 2 && name[nEnd - 1] == 'p' &&
        std::isdigit(static_cast<unsigned char>(name[nEnd - 2]))) {
        --nEnd;
    }
    return name.substr(0, nEnd);
}

bool IsRemovableDevice(const std::string& device) {
    const std::string prefix = "/dev/";
    if (device.compare(0, prefix.size(), prefix) != 0) return false;
    std::string name = device.substr(prefix.size());
    // Only names directly below /dev are looked up; "/dev/mapper/x" is turned down by its second
    // slash.
    if (name.empty() || name.find('/') != std::string::npos) return false;
    const std::string blocks = g_strRoot + "/sys/block/";
    // A disk mounted without partitions has its own entry here. A partition has none at this
    // level, so its disk is asked instead.
    if (IsDirectory(blocks + name)) return ReadsOne(blocks + name + "/removable");
    std::string disk = DiskOfPartition(name);
    return !disk.empty() && disk != name && ReadsOne(blocks + disk + "/removable");
}

// Narrower than IsMediaFolderMount: /mnt is left out, because FindRemovableMedium accepts such a
// mount even when its device is not marked removable.
bool IsDesktopMediaMount(const std::string& mountPoint) {
    return mountPoint.rfind("/media/", 0) == 0 || mountPoint.rfind("/run/media/", 0) == 0;
}

// Where media are mounted by desktops, by udisks and by hand.
bool IsMediaFolderMount(const std::string& mountPoint) {
    for (const char* pszFolder : {"/media", "/run/media", "/mnt"}) {
        const std::string folder = pszFolder;
        // The added slash keeps a folder such as "/mnt2" from passing for one below "/mnt".
        if (mountPoint == folder || mountPoint.rfind(folder + "/", 0) == 0) return true;
    }
    return false;
}

struct CMountEntry {
    std::string strDevice;
    std::string strMountPoint;  // unescaped, as the table names it
};

// Entries keep the table's order, which decides what FindRemovableMedium returns. A table that
// cannot be opened gives an empty list.
std::vector<CMountEntry> ReadMountTable() {
    std::vector<CMountEntry> entries;
    std::ifstream mounts(MountTablePath());
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        CMountEntry entry;
        if (!(fields >> entry.strDevice >> entry.strMountPoint)) continue;
        // Unescaping has to follow the split into fields: a blank inside a mount point is still
        // "\040" while the line is being split at blanks.
        entry.strMountPoint = UnescapeMountField(entry.strMountPoint);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A mount point as this process reaches it: below the test root when one is set.
std::string UnderRoot(const std::string& mountPoint) {
    // The mount point must begin with "/", so slashes at the root's end are dropped: "/tmp/r/" and
    // "/proc/mounts" give "/tmp/r/proc/mounts". An empty root changes nothing.
    std::string root = g_strRoot;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root + mountPoint;
}

struct CLanguageCode {
    const char* pszCode;
    int nPrimary;
};

// Primary language numbers as the program's language tables know them, plus
// a few common others so that they stay distinct from one another.
constexpr CLanguageCode kLanguages[] = {
    {"de", 7},  {"en", 9},  {"fr", 12}, {"es", 10}, {"it", 16}, {"nl", 19}, {"pt", 22},
    {"pl", 21}, {"cs", 5},  {"da", 6},  {"el", 8},  {"fi", 11}, {"hu", 14}, {"ja", 17},
    {"ko", 18}, {"nb", 20}, {"nn", 20}, {"no", 20}, {"ru", 25}, {"sv", 29}, {"tr", 31},
    {"zh", 4},  {"sl", 36}, {"sk", 27}, {"hr", 26}, {"ro", 24},
};
// Not zero, because UserInterfaceLanguage uses 0 for "no language seen yet", and not a number in
// the table.
constexpr int kOtherLanguage = 0x7F;

int PrimaryLanguageOf(const std::string& value) {
    // "de_DE.UTF-8@euro", "fr-CA" or "en": only the language counts.
    std::string code;
    for (char c : value) {
        if (c == '_' || c == '.' || c == '@' || c == ':' || c == '-') break;
        code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The plain locales count as English; "C.UTF-8" also ends here, being cut at the dot to "c".
    if (code.empty() || code == "c" || code == "posix") return 9;
    for (const auto& language : kLanguages) {
        if (code == language.pszCode) return language.nPrimary;
    }
    return kOtherLanguage;
}

}  // namespace

// Looks at the name itself: a symbolic link whose target is gone still exists, so RenameIfAbsent
// does not replace it.
bool PathExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // These codes say that the kernel or file system does not know the flag. Others, EEXIST above
    // all, are real refusals and must not reach the fallbacks.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP) {
        return RenameByLink(from, to);
    }
    return false;
}

bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

// Leaves tLastWrite untouched when it returns false. A symbolic link gives the time of its target.
bool GetLastWriteTime(const std::string& path, std::time_t& tLastWrite) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    tLastWrite = info.st_mtime;
    return true;
}

bool MakeCalendarTime(const std::tm& local, int nIsDst, std::time_t& tResult) {
    std::tm fields = local;
    // Positive reads the fields as summer time, 0 as standard time, and negative lets mktime
    // decide. That settles which of the two is meant in the hour that occurs twice when summer
    // time ends.
    fields.tm_isdst = nIsDst;
    std::time_t t = std::mktime(&fields);
    // -1 is also the honest answer for 1969-12-31 23:59:59 in UTC.
    if (t == static_cast<std::time_t>(-1) &&
        !(fields.tm_year == 69 && fields.tm_mon == 11 && fields.tm_mday == 31 &&
          fields.tm_hour == 23 && fields.tm_min == 59 && fields.tm_sec == 59)) {
        return false;
    }
    tResult = t;
    return true;
}

bool ToLocalTime(std::time_t t, std::tm& local) { return localtime_r(&t, &local) != nullptr; }

std::time_t UtcFieldsToCalendarTime(const std::tm& fields) {
    // timegm normalises the structure it is given, so it works on a copy.
    std::tm copy = fields;
    return timegm(&copy);
}

long PresentUtcOffsetSeconds() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // Seconds east of UTC at this moment, summer time included: 7200 where local time is two hours
    // ahead. It need not hold for other dates.
    return local.tm_gmtoff;
}

std::string HomeFolder() {
    const char* pszHome = GetEnv("HOME");
    if (pszHome != nullptr && *pszHome == '/') return WithSlash(pszHome);
    passwd entry{};
    passwd* pResult = nullptr;
    char buffer[4096];
    // A user without an entry gives 0 with a null pResult, so both are checked. pw_dir points into
    // buffer and is copied before the function returns.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &pResult) == 0 && pResult &&
        pResult->pw_dir && *pResult->pw_dir == '/') {
        return WithSlash(pResult->pw_dir);
    }
    return "/";
}

std::string UserDataFolder() {
    // A relative XDG_DATA_HOME is invalid and ignored, as the convention says.
    const char* pszData = GetEnv("XDG_DATA_HOME");
    if (pszData != nullptr && *pszData == '/') return WithSlash(pszData) + "KestrelUpdater/";
    return HomeFolder() + ".local/share/KestrelUpdater/";
}

std::string UserStateFolder() {
    const char* pszState = GetEnv("XDG_STATE_HOME");
    if (pszState != nullptr && *pszState == '/') return WithSlash(pszState) + "KestrelUpdater/";
    return HomeFolder() + ".local/state/KestrelUpdater/";
}

std::string UserCacheFolder() {
    const char* pszCache = GetEnv("XDG_CACHE_HOME");
    if (pszCache != nullptr && *pszCache == '/') return WithSlash(pszCache) + "KestrelUpdater/";
    return HomeFolder() + ".cache/KestrelUpdater/";
}

// The first match in table order, ending in a slash and named as the table names it, without the
// test root. Empty when nothing matches.
std::string FindRemovableMedium() {
    for (const CMountEntry& entry : ReadMountTable()) {
        if (IsRemovableDevice(entry.strDevice) || IsDesktopMediaMount(entry.strMountPoint)) {
            return WithSlash(entry.strMountPoint);
        }
    }
    return {};
}

std::vector<CDeviceFolder> FindDeviceFolders() {
    std::vector<CDeviceFolder> folders;
    for (const CMountEntry& entry : ReadMountTable()) {
        const bool bRemovable = IsRemovableDevice(entry.strDevice);
        // A fixed disk mounted below /mnt or /media is still considered; bRemovable in the result
        // tells the two apart.
        if (!bRemovable && !IsMediaFolderMount(entry.strMountPoint)) continue;
        const std::string path = WithSlash(UnderRoot(entry.strMountPoint)) + "Brenntal Kestrel";
        if (!IsDirectory(path) || !PathExists(path + "/maps")) continue;
        // A medium mounted twice (a bind mount) is still one device.
        bool bSeen = false;
        for (const CDeviceFolder& folder : folders) bSeen = bSeen || folder.strPath == path;
        // strPath includes the test root and can be opened directly, while the mount point beside
        // it is the table's own.
        if (!bSeen) folders.push_back({path, WithSlash(entry.strMountPoint), bRemovable});
    }
    return folders;
}

std::int64_t AvailableBytes(const std::string& path) { return QueryDiskSpace(path).nFreeBytes; }

// CMountWatcher opens this same path, so the change it reports and the entries ReadMountTable
// finds come from one table.
std::string MountTablePath() { return UnderRoot("/proc/mounts"); }

namespace {

// A field of the mount table as written there: space, tab, newline and
// backslash as octal escapes.
std::string UnescapedField(const std::string& strField) {
    std::string strOut;
    for (std::size_t i = 0; i < strField.size(); ++i) {
        if (strField[i] == '\\' && i + 3 < strField.size() &&
            std::isdigit(static_cast<unsigned char>(strField[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(strField[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(strField[i + 3]))) {
            strOut += static_cast<char>(std::stoi(strField.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            strOut += strField[i];
        }
    }
    return strOut;
}

// What udev's blkid found on the block device, readable by every user.
std::string UdevFileSystemOf(unsigned nMajor, unsigned nMinor) {
    std::ifstream entry(
        UnderRoot("/run/udev/data/b" + std::to_string(nMajor) + ":" + std::to_string(nMinor)));
    // The first line with this key answers: "E:ID_FS_TYPE=exfat" gives "exfat". A missing entry
    // gives an empty text, and MountOfDevice then reads the device itself.
    const std::string kKey = "E:ID_FS_TYPE=";
    for (std::string strLine; std::getline(entry, strLine);) {
        if (strLine.compare(0, kKey.size(), kKey) == 0) return strLine.substr(kKey.size());
    }
    return {};
}

}  // namespace

CMountOfDevice MountOfDevice(unsigned nMajor, unsigned nMinor) {
    // "36 35 98:0 /root /mount/point options optional... - type source options"
    std::ifstream table(UnderRoot("/proc/self/mountinfo"));
    const std::string strDevice = std::to_string(nMajor) + ":" + std::to_string(nMinor);
    CMountOfDevice mount;
    std::string strLine;
    while (std::getline(table, strLine)) {
        std::istringstream fields(strLine);
        std::string strId, strParent, strNumbers;
        if (!(fields >> strId >> strParent >> strNumbers) || strNumbers != strDevice) continue;
        // The number of optional fields varies, so type and source are found from the lone dash.
        // Blanks within a mount point are escaped, so a folder named "a - b" cannot be taken for
        // it.
        const std::size_t nDash = strLine.find(" - ");
        if (nDash == std::string::npos) continue;
        std::istringstream rest(strLine.substr(nDash + 3));
        std::string strType, strSource;
        if (!(rest >> strType)) continue;
        rest >> strSource;
        // The loop goes on after a match, so the last mount listed for the device is the one
        // returned; with no match all fields stay empty.
        mount = {strType, UnescapedField(strSource), {}};
    }
    // Such a mount's device number is the block device's own.
    if (mount.strType == "fuseblk") {
        mount.strSourceType = UdevFileSystemOf(nMajor, nMinor);
        if (mount.strSourceType.empty() && mount.strSource.compare(0, 1, "/") == 0) {
            mount.strSourceType = FileSystemOnDevice(UnderRoot(mount.strSource));
        }
    }
    return mount;
}

std::string FileSystemOnDevice(const std::string& strPath) {
    const int nFd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (nFd < 0) return {};
    // Large enough to reach the ext magic at byte 1080. A shorter read is given up, so every
    // offset tested below holds data from the device.
    unsigned char sector[2048] = {};
    const ssize_t nRead = ::pread(nFd, sector, sizeof sector, 0);
    ::close(nFd);
    if (nRead < static_cast<ssize_t>(sizeof sector)) return {};
    // Compares as many bytes as the text has, padding blanks included, and does not check the
    // range: nOffset plus the length must stay within the sector buffer.
    const auto At = [&](std::size_t nOffset, std::string_view text) {
        return std::string_view(reinterpret_cast<const char*>(sector) + nOffset, text.size()) ==
               text;
    };
    if (At(3, "EXFAT   ")) return "exfat";
    // ext2 and ext3 carry the same magic, so they are reported as "ext4" too.
    if (At(3, "NTFS    ")) return "ntfs";
    // The ext superblock's magic, 0xEF53 little-endian, 1080 bytes in.
    if (sector[1080] == 0x53 && sector[1081] == 0xEF) return "ext4";
    const bool bBootSignature = sector[510] == 0x55 && sector[511] == 0xAA;
    // FAT12 and FAT16 keep their type text at byte 54, FAT32 at 82 behind its longer header. The
    // text counts only together with the boot signature.
    if (bBootSignature &&
        (At(54, "FAT12   ") || At(54, "FAT16   ") || At(54, "FAT     ") || At(82, "FAT32   "))) {
        return "vfat";
    }
    return {};
}

int UserInterfaceLanguage() {
    if (const char* pszList = GetEnv("LANGUAGE"); pszList != nullptr && *pszList != '\0') {
        // A language without texts of ours is passed over for the next one;
        // when none has any, the first one counts (spoken as English).
        int nFirst = 0;
        std::string_view list = pszList;
        while (!list.empty()) {
            const std::size_t nColon = list.find(':');
            const std::string entry(list.substr(0, nColon));
            list = nColon == std::string_view::npos ? std::string_view() : list.substr(nColon + 1);
            if (entry.empty()) continue;
            const int nLanguage = PrimaryLanguageOf(entry);
            // "es:fr:de" remembers 10 for Spanish and then returns 12 for French; "es:it" finds no
            // supported language and returns 10 after the loop.
            if (nLanguage == 7 || nLanguage == 9 || nLanguage == 12) return nLanguage;
            if (nFirst == 0) nFirst = nLanguage;
        }
        if (nFirst != 0) return nFirst;
    }
    // The usual locale precedence: the first variable that is set and not empty decides alone,
    // even if its language has no texts.
    for (const char* pszName : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* pszValue = GetEnv(pszName);
        if (pszValue != nullptr && *pszValue != '\0') return PrimaryLanguageOf(pszValue);
    }
    return 9;
}

std::string ExecutablePath() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.string();
}

bool RunsFromBuildTree() {
    std::error_code error;
    const std::filesystem::path program = ExecutablePath();
    // The link in /proc names the program by its resolved path, so links in the build folder's
    // path must be resolved before the two are compared.
    const std::filesystem::path build = std::filesystem::weakly_canonical(KESTREL_BUILD_DIR, error);
    if (error || program.empty()) return false;
    // Compares whole path components, so "/a/build" does not match "/a/build2/program". Reaching
    // the build path's end means that all of it leads the program's path.
    const auto [itBuild, itProgram] =
        std::mismatch(build.begin(), build.end(), program.begin(), program.end());
    return itBuild == build.end();
}

void SetRootForTesting(const std::string& root) { g_strRoot = root; }

void SetEnvironmentForTesting(std::function<const char*(const char*)> lookup) {
    g_envLookup = std::move(lookup);
}

// Once a lookup is set it answers alone: a null from it means "not set", and the real environment
// is not asked.
const char* GetEnv(const char* name) { return g_envLookup ? g_envLookup(name) : std::getenv(name); }

}  // namespace platform
