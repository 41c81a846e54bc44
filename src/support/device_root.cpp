/*
 * Opens, checks, lists, renames and deletes files below one root folder that is held open by
 * descriptor, without following symbolic links below it. A caller's path is first cut, by text
 * alone, to its part below the root; its parent folder is then opened beneath the root's
 * descriptor, and the last name is handled with the *at calls relative to that parent. Reads may
 * borrow parent descriptors, and after repeated looks a listing of names, from a mutex-guarded
 * cache that is kept while a CFolderCache object exists. Open has to succeed before a path can be
 * resolved.
 */
#include "support/device_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "support/file_system_magic.h"
#include "support/file_utils.h"
#include "support/platform.h"

namespace {

// Both switches are process-wide and set by the setters at the end: this one makes OpenFolder skip
// openat2, the next is read only while a root is being opened.
std::atomic<bool> g_bWalkOnly{false};
std::atomic<bool> g_bForceCaseInsensitive{false};
// Set once the kernel has said it has no openat2.
std::atomic<bool> g_bNoOpenat2{false};
// Counts successful OpenForReading calls over all roots. HoldsExactly opens its file through
// OpenRegularFile directly and is not counted.
std::atomic<unsigned long> g_nFilesOpenedForReading{0};
// Counts the lookups Stat really makes; an absence answered from a folder's listing leaves it
// unchanged.
std::atomic<unsigned long> g_nEntriesStatted{0};
// A folder is listed once it has been looked at this often: a few looks
// cost less than listing a large folder.
constexpr int kLooksBeforeListing = 32;

// The name as a listing compares it on a medium that ignores letter case:
// ASCII folded. False for a name whose folding is not ASCII's alone (other
// letters, a short-name alias with '~'): such names are always looked up.
bool ListingKey(std::string_view name, std::string& strKey) {
    strKey.assign(name);
    for (char& c : strKey) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // negative and pass the test. On false, strKey is only partly folded and must not be used.
        if (static_cast<unsigned char>(c) >= 0x80 || c == '~') return false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return true;
}

// Owns a descriptor so that every path out closes it.
class CFd {
public:
    explicit CFd(int nFd) : m_nFd(nFd) {}
    ~CFd() {
        if (m_nFd >= 0) {
            // close may set errno itself; keeping the old value lets a function return early and
            // still report why its own call failed.
            const int nSaved = errno;
            ::close(m_nFd);
            errno = nSaved;
        }
    }
    // A copy would close the same number twice, the second time perhaps after it had been given to
    // another file.
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_nFd; }
    bool IsValid() const { return m_nFd >= 0; }
    // Takes nFd in place of the one held, which is closed.
    void Reset(int nFd) {
        if (m_nFd >= 0) ::close(m_nFd);
        m_nFd = nFd;
    }
    // After this the destructor does nothing, so the caller has to close the returned descriptor.
    int Release() {
        const int nFd = m_nFd;
        m_nFd = -1;
        return nFd;
    }

private:
    int m_nFd;
};

int Fail(int nErrno) {
    errno = nErrno;
    return -1;
}

bool FailFalse(int nErrno) {
    errno = nErrno;
    return false;
}

// Called through syscall with the raw openat2 number. The struct is zeroed because the kernel
// refuses a mode when the flags do not create a file.
int OpenBeneath(int nDirFd, const std::string& strRelative, int nFlags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(nFlags);
    // The kernel checks the whole path in one call: a step that leaves nDirFd gives EXDEV, a link
    // anywhere in it, the last part included, gives ELOOP.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, nDirFd, strRelative.c_str(), &how, sizeof how));
}

// One folder below nDirFd, never through a link. A link in the way is ELOOP
// whatever the kernel's order of checks.
int OpenChildFolder(int nDirFd, const std::string& strName) {
    const int nFd =
        ::openat(nDirFd, strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFd < 0 && errno == ENOTDIR) {
        // Linux answers ENOTDIR for a link opened with both O_DIRECTORY and O_NOFOLLOW, so a
        // second look is needed to tell a link from an ordinary file. The look changes errno,
        // hence both branches set it again.
        struct stat info {};
        if (::fstatat(nDirFd, strName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
            errno = ELOOP;
        } else {
            errno = ENOTDIR;
        }
    }
    return nFd;
}

// A plain file: regular, with no other name (a hard link elsewhere would let a
// write change a file that is not ours).
bool IsPlainFile(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }

bool IsAscii(char32_t c) { return c < 0x80; }

// One code point to one code point, for Latin, Greek and Cyrillic capitals. 0xD7 (the
// multiplication sign) and 0x3A2 (unassigned) lie inside the ranges but have no small letter.
char32_t FoldCodePoint(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    // In these ranges capitals are even and their small letters the next odd number: 0x100 becomes
    // 0x101, and 0x101 stays.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    // Here the parity is the other way round, capitals being odd: 0x139 becomes 0x13A, and 0x13A
    // stays.
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c & 1) != 0) return c + 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// 0xE9, for example, becomes the two bytes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Decides from the mount table's type name first, then from the statfs magic number; only FUSE,
// whose number says nothing about the driver, needs the further look at the names below.
bool IsCaseFoldingFileSystem(long nType, const std::string& strMountType,
                             const std::string& strSourceType) {
    const auto IsFoldingName = [](const std::string& strName) {
        for (const char* pszName : {"vfat", "msdos", "fat", "exfat", "ntfs", "ntfs3"}) {
            if (strName == pszName) return true;
        }
        return false;
    };
    if (IsFoldingName(strMountType)) return true;
    switch (nType) {
        case fs_magic::kMsdos:
        case fs_magic::kExfat:
        case fs_magic::kNtfs:
        case fs_magic::kNtfs3:
            return true;
        case fs_magic::kFuse:
            break;
        default:
            return false;
    }
    // A block-device FUSE mount names no driver; what is on the device tells.
    // Unknown, it is taken to fold: the drivers that mount block devices
    // through FUSE are those of Windows' file systems (ntfs-3g, exfat-fuse).
    if (strMountType == "fuseblk") return strSourceType.empty() || IsFoldingName(strSourceType);
    // Others name their driver after the dot ("fuse.fusefat", "fuseblk.exfat").
    const std::size_t nDot = strMountType.find('.');
    // A plain "fuse" names no driver and is taken to keep letter case apart.
    if (nDot == std::string::npos) return false;
    const std::string strKind = strMountType.substr(0, nDot);
    if (strKind != "fuse" && strKind != "fuseblk") return false;
    const std::string strDriver = strMountType.substr(nDot + 1);
    for (const char* pszDriver : {"fusefat", "exfat-fuse", "fuse-exfat", "ntfs-3g"}) {
        if (strDriver == pszDriver) return true;
    }
    return IsFoldingName(strDriver);
}

// Folds ASCII and two-byte UTF-8 letters so that names differing only in case compare equal. The
// bytes C3 89 decode to 0xC9, fold to 0xE9 and come out as C3 A9; longer sequences are copied byte
// by byte.
std::string FoldedName(const std::string& strName) {
    std::string out;
    out.reserve(strName.size());
    for (std::size_t i = 0; i < strName.size();) {
        const auto b0 = static_cast<unsigned char>(strName[i]);
        char32_t c = b0;
        std::size_t nLength = 1;
        // Two-byte sequences start at 0xC2, since 0xC0 and 0xC1 could only encode ASCII in an
        // overlong form.
        if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < strName.size()) {
            c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(strName[i + 1]) & 0x3F);
            // Without a proper continuation byte the length stays 1. The value in c is then at
            // least 0x80 all the same, so the test below copies the lead byte unchanged.
            nLength = (static_cast<unsigned char>(strName[i + 1]) & 0xC0) == 0x80 ? 2 : 1;
        }
        if (nLength == 1 && !IsAscii(c)) {
            out += strName[i];  // anything else passes through as it is
            ++i;
            continue;
        }
        AppendUtf8(out, FoldCodePoint(c));
        i += nLength;
    }
    return out;
}

CDeviceRoot::~CDeviceRoot() { Close(); }

void CDeviceRoot::Close() {
    // The cached descriptors belong to folders of the old root and must not answer for the next
    // one opened.
    DropFolderCache();
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = -1;
    m_strPath.clear();
    m_bCaseInsensitive = false;
}

bool CDeviceRoot::Open(const std::string& strPath) {
    // The old root is given up before the new one is tried, so a failed Open leaves the object
    // closed.
    Close();
    CFd folder(::open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!folder.IsValid() || ::fstat(folder.Get(), &info) != 0) return false;
    struct statfs fsInfo {};
    // If fstatfs fails, the type 0 leaves the decision to the mount table's names.
    const long nType = ::fstatfs(folder.Get(), &fsInfo) == 0 ? static_cast<long>(fsInfo.f_type) : 0;
    const platform::CMountOfDevice mount =
        platform::MountOfDevice(major(info.st_dev), minor(info.st_dev));
    m_bCaseInsensitive = g_bForceCaseInsensitive ||
                         IsCaseFoldingFileSystem(nType, mount.strType, mount.strSourceType);
    // Device and inode identify the folder that was opened; IsPresent compares them with whatever
    // the path names later.
    m_nDevice = info.st_dev;
    m_nInode = info.st_ino;
    m_strPath = strPath;
    m_nFd = folder.Release();
    return true;
}

// True while the path still leads to the very folder held open. If the card is unmounted, the path
// may still exist as the empty mount point, but with another device or inode.
bool CDeviceRoot::IsPresent() const {
    if (m_nFd < 0) return false;
    struct stat now {};
    if (::stat(m_strPath.c_str(), &now) != 0) return false;
    if (now.st_dev != m_nDevice || now.st_ino != m_nInode) return false;
    struct stat held {};
    return ::fstat(m_nFd, &held) == 0;
}

// Compares text only, so strPath must spell the root as it was given to Open. With root "/card/",
// "/card/DCIM/./a.jpg" gives "DCIM/a.jpg": empty and "." parts are dropped.
bool CDeviceRoot::Relative(const std::string& strPath, std::string& strRelative) const {
    strRelative.clear();
    if (m_nFd < 0) return FailFalse(EBADF);
    // Trailing slashes of the root do not count, but one character is kept so that "/" remains a
    // valid root.
    std::size_t nBase = m_strPath.size();
    while (nBase > 1 && m_strPath[nBase - 1] == '/') --nBase;
    const bool bRootFolder = nBase == 1 && m_strPath[0] == '/';
    if (strPath.compare(0, nBase, m_strPath, 0, nBase) != 0) return FailFalse(EXDEV);
    if (strPath.size() > nBase && strPath[nBase] != '/' && !bRootFolder) {
        return FailFalse(EXDEV);  // "/card2" is not below "/card"
    }
    // Called for every file of a plan: the parts are appended in place.
    strRelative.reserve(strPath.size() - nBase);
    std::size_t nStart = nBase;
    while (nStart <= strPath.size()) {
        std::size_t nEnd = strPath.find('/', nStart);
        if (nEnd == std::string::npos) nEnd = strPath.size();
        const std::size_t nLength = nEnd - nStart;
        const char* pPart = strPath.data() + nStart;
        // ".." is refused even where it would stay below the root, because resolving it by text
        // can differ from what the kernel would do.
        if (nLength == 2 && pPart[0] == '.' && pPart[1] == '.') return FailFalse(EXDEV);
        if (nLength != 0 && !(nLength == 1 && pPart[0] == '.')) {
            if (!strRelative.empty()) strRelative += '/';
            strRelative.append(pPart, nLength);
        }
        nStart = nEnd + 1;
    }
    // The root itself is an error here, as no name is left to act on; RegularFilesIn handles that
    // case on its own.
    return strRelative.empty() ? FailFalse(EXDEV) : true;
}

int CDeviceRoot::OpenFolder(const std::string& strRelative, bool bCreate) const {
    // A duplicate, so that the caller owns the result, and closes it, in this case as in the
    // others.
    if (strRelative.empty()) return ::fcntl(m_nFd, F_DUPFD_CLOEXEC, 0);
    if (!g_bWalkOnly && !g_bNoOpenat2) {
        const int nFd = OpenBeneath(m_nFd, strRelative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (nFd >= 0) return nFd;
        // The missing call is remembered for the whole process, so later opens go straight to the
        // walk. With bCreate, ENOENT leads there too, because openat2 does not make folders; other
        // errors are final.
        if (errno == ENOSYS) {
            g_bNoOpenat2 = true;
        } else if (errno != ENOENT || !bCreate) {
            return -1;
        }
    }
    return WalkFolder(strRelative, bCreate);
}

// Opens one folder at a time, each relative to the one before and none through a link. With
// bCreate missing folders are made on the way, and those already made stay if a later step fails.
int CDeviceRoot::WalkFolder(const std::string& strRelative, bool bCreate) const {
    CFd current(::fcntl(m_nFd, F_DUPFD_CLOEXEC, 0));
    if (!current.IsValid()) return -1;
    std::size_t nStart = 0;
    while (nStart <= strRelative.size()) {
        std::size_t nEnd = strRelative.find('/', nStart);
        if (nEnd == std::string::npos) nEnd = strRelative.size();
        const std::string strName = strRelative.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (strName.empty() || strName == ".") continue;
        if (strName == "..") return Fail(EXDEV);
        int nNext = OpenChildFolder(current.Get(), strName);
        if (nNext < 0 && errno == ENOENT && bCreate) {
            // EEXIST means someone else made the name in between. Opening it again decides whether
            // it is a folder that may be entered.
            if (::mkdirat(current.Get(), strName.c_str(), 0777) != 0 && errno != EEXIST) return -1;
            nNext = OpenChildFolder(current.Get(), strName);
        }
        if (nNext < 0) return -1;
        current.Reset(nNext);
    }
    return current.Release();
}

// Only the parent is opened; the last name comes back in strLeaf unchecked. For a file directly
// below the root the folder part is empty, and OpenFolder duplicates the root's descriptor.
int CDeviceRoot::OpenParent(const std::string& strPath, bool bCreate, std::string& strLeaf) const {
    std::string strRelative;
    if (!Relative(strPath, strRelative)) return -1;
    const std::size_t nSep = strRelative.rfind('/');
    strLeaf = nSep == std::string::npos ? strRelative : strRelative.substr(nSep + 1);
    return OpenFolder(nSep == std::string::npos ? std::string() : strRelative.substr(0, nSep),
                      bCreate);
}

// Users are counted, so several of these objects may overlap; the held folders are dropped when
// the last one goes.
CDeviceRoot::CFolderCache::CFolderCache(const CDeviceRoot& root) : m_root(root) {
    const std::lock_guard<std::mutex> lock(m_root.m_cacheMutex);
    ++m_root.m_nCacheUsers;
}

CDeviceRoot::CFolderCache::~CFolderCache() {
    bool bLast = false;
    {
        // The lock must end with this block: DropFolderCache takes the same mutex, which is not
        // recursive.
        const std::lock_guard<std::mutex> lock(m_root.m_cacheMutex);
        bLast = --m_root.m_nCacheUsers == 0;
    }
    if (bLast) m_root.DropFolderCache();
}

void CDeviceRoot::DropFolderCache() const {
    const std::lock_guard<std::mutex> lock(m_cacheMutex);
    for (const auto& [strFolder, held] : m_folders) ::close(held.nFd);
    m_folders.clear();
}

bool CDeviceRoot::ListFolder(CHeldFolder& held) const {
    // A descriptor of its own: the held one stays at its place for openat.
    CFd listed(::openat(held.nFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed.IsValid()) return false;
    DIR* pDir = ::fdopendir(listed.Get());
    if (pDir == nullptr) return false;
    // The DIR owns the descriptor from here on and closedir closes it; without the release it
    // would be closed twice.
    listed.Release();
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(pDir, ::closedir);
    std::vector<std::size_t> ends;
    std::string strKey;
    // readdir returns null both at the end and on an error, and only errno tells them apart. A
    // listing cut short would report existing files as absent.
    errno = 0;
    while (const dirent* pEntry = ::readdir(dir.get())) {
        std::string_view name(pEntry->d_name);
        if (m_bCaseInsensitive) {
            // A name whose folding is not ASCII's may match names that the
            // key would not: the listing cannot answer for this folder.
            if (!ListingKey(name, strKey)) return false;
            name = strKey;
        }
        held.names.append(name);
        ends.push_back(held.names.size());
    }
    if (errno != 0) return false;
    // The views are made only after the last append, since growing held.names may move its buffer.
    // The string must not change while held.listed is in use.
    held.listed.reserve(ends.size());
    std::size_t nStart = 0;
    for (const std::size_t nEnd : ends) {
        held.listed.emplace(held.names.data() + nStart, nEnd - nStart);
        nStart = nEnd;
    }
    return true;
}

// Returns the parent's descriptor for the read paths. The caller closes nOwned, which is -1 when
// the result is borrowed from the root or the cache, and must never close the returned value
// itself.
int CDeviceRoot::ReadingParent(const std::string& strPath, std::string& strLeaf, int& nOwned,
                               bool* pbAbsent) const {
    nOwned = -1;
    if (pbAbsent != nullptr) *pbAbsent = false;
    std::string strRelative;
    if (!Relative(strPath, strRelative)) return -1;
    const std::size_t nSep = strRelative.rfind('/');
    if (nSep == std::string::npos) {
        strLeaf = std::move(strRelative);
        return m_nFd;  // the root itself is held open already
    }
    strLeaf.assign(strRelative, nSep + 1);
    const std::string_view folder(strRelative.data(), nSep);
    std::unique_lock<std::mutex> lock(m_cacheMutex);
    // Nothing is cached without a user, since nobody would drop it; the caller then gets a
    // descriptor of its own.
    if (m_nCacheUsers == 0) {
        lock.unlock();
        nOwned = OpenFolder(std::string(folder), false);
        return nOwned;
    }
    auto it = m_folders.find(folder);
    if (it == m_folders.end()) {
        // A folder that is not there is not kept: it may be made meanwhile.
        const int nFd = OpenFolder(std::string(folder), false);
        if (nFd < 0) return nFd;
        it = m_folders.emplace(std::string(folder), CHeldFolder()).first;
        it->second.nFd = nFd;
    }
    CHeldFolder& held = it->second;
    if (pbAbsent != nullptr) {
        // Only callers that ask for absence count as looks. The listing is tried exactly once, on
        // the 32nd look; after a failure the count has passed that value and later names are
        // looked up singly.
        if (!held.bListed && ++held.nLooks == kLooksBeforeListing) {
            held.bListed = ListFolder(held);
            if (!held.bListed) {
                held.names.clear();
                held.listed.clear();
            }
        }
        std::string strKey;
        // The listing is a snapshot that lasts until the cache is dropped. A name that ListingKey
        // cannot fold is left as not absent, so the caller asks the file system.
        if (held.bListed && (!m_bCaseInsensitive || ListingKey(strLeaf, strKey))) {
            const std::string_view key = m_bCaseInsensitive ? strKey : strLeaf;
            *pbAbsent = held.listed.count(key) == 0;
        }
    }
    // Used after the lock is released, so the descriptor stays valid only as long as a
    // CFolderCache user keeps the cache from being dropped.
    return held.nFd;
}

// Describes the entry itself, so a link is reported as a link. A name known to be absent gets
// ENOENT without a system call.
bool CDeviceRoot::Stat(const std::string& strPath, struct stat& info) const {
    std::string strLeaf;
    int nOwned = -1;
    bool bAbsent = false;
    const int nParent = ReadingParent(strPath, strLeaf, nOwned, &bAbsent);
    CFd owned(nOwned);
    if (nParent < 0) return false;
    if (bAbsent) return FailFalse(ENOENT);
    ++g_nEntriesStatted;
    return ::fstatat(nParent, strLeaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

int CDeviceRoot::OpenForReading(const std::string& strPath) const {
    const int nFd = OpenRegularFile(strPath);
    if (nFd >= 0) ++g_nFilesOpenedForReading;
    return nFd;
}

// Compares sizes first, so a file of another length is never read. Any failure to open or read
// also counts as not the same.
bool CDeviceRoot::HoldsExactly(const std::string& strPath, std::string_view bytes) const {
    CFd file(OpenRegularFile(strPath));
    struct stat info {};
    if (!file.IsValid() || ::fstat(file.Get(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) != bytes.size()) {
        return false;
    }
    char buffer[64 * 1024];
    std::size_t nSame = 0;
    for (;;) {
        const ssize_t nRead = ::read(file.Get(), buffer, sizeof buffer);
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) return nRead == 0 && nSame == bytes.size();
        const auto nCount = static_cast<std::size_t>(nRead);
        // The file may have grown since fstat. The first test keeps the comparison within bytes,
        // and the end of the file counts as a match only when all of them were seen.
        if (nCount > bytes.size() - nSame || bytes.compare(nSame, nCount, buffer, nCount) != 0) {
            return false;
        }
        nSame += nCount;
    }
}

int CDeviceRoot::OpenRegularFile(const std::string& strPath) const {
    std::string strLeaf;
    int nOwned = -1;
    const int nParent = ReadingParent(strPath, strLeaf, nOwned);
    CFd owned(nOwned);
    if (nParent < 0) return -1;
    // Looked at before it is opened: opening a device may already act on it.
    struct stat info {};
    if (::fstatat(nParent, strLeaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(info.st_mode)) return Fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    // O_NONBLOCK keeps a pipe swapped in after the look from blocking the open, and O_NOFOLLOW
    // refuses a link; the fstat below then checks what was really opened.
    CFd file(::openat(nParent, strLeaf.c_str(),
                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.IsValid() || ::fstat(file.Get(), &info) != 0) return -1;
    if (!S_ISREG(info.st_mode)) return Fail(EINVAL);  // swapped in meanwhile
    // Of the flags F_SETFL changes, only O_NONBLOCK was set.
    ::fcntl(file.Get(), F_SETFL, 0);
    return file.Release();
}

unsigned long CDeviceRoot::FilesOpenedForReading() { return g_nFilesOpenedForReading.load(); }
unsigned long CDeviceRoot::EntriesStatted() { return g_nEntriesStatted.load(); }

// Opens the file for reading and writing, creating it and its missing folders as needed. An
// existing plain file keeps its contents, as nothing truncates it here.
int CDeviceRoot::OpenPartFile(const std::string& strPath) const {
    std::string strLeaf;
    CFd parent(OpenParent(strPath, true, strLeaf));
    if (!parent.IsValid()) return -1;
    const char* pszLeaf = strLeaf.c_str();
    for (int nTry = 0; nTry < 3; ++nTry) {
        struct stat info {};
        if (::fstatat(parent.Get(), pszLeaf, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(info.st_mode)) return Fail(EISDIR);
            if (!IsPlainFile(info)) {
                // Removes just this name: the target of a link, or the other name of a hard-linked
                // file, stays untouched. The code then goes on to create a new file.
                if (::unlinkat(parent.Get(), pszLeaf, 0) != 0 && errno != ENOENT) return -1;
            } else {
                // O_NONBLOCK: a pipe swapped in meanwhile must not block the open.
                CFd file(::openat(parent.Get(), pszLeaf,
                                  O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
                if (file.IsValid()) {
                    if (::fstat(file.Get(), &info) == 0 && IsPlainFile(info)) {
                        ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
                        return file.Release();
                    }
                    continue;  // swapped meanwhile: look again
                }
                // The entry vanished, or became a link or something like a socket, after the look;
                // the next of the three rounds judges it anew.
                if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;
                return -1;
            }
        } else if (errno != ENOENT) {
            return -1;
        }
        // O_EXCL makes sure that the file is new and no link is followed. EEXIST means that
        // another entry appeared first, which starts the next round.
        const int nFd = ::openat(parent.Get(), pszLeaf,
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (nFd >= 0 || errno != EEXIST) return nFd;
    }
    return Fail(EEXIST);
}

bool CDeviceRoot::RenameNoReplace(const std::string& strFrom, const std::string& strTo) const {
    return RenameFile(strFrom, strTo, false);
}

bool CDeviceRoot::RenameReplacing(const std::string& strFrom, const std::string& strTo) const {
    return RenameFile(strFrom, strTo, true);
}

// Both parents must exist already, and only a regular file is moved. With bReplace, renameat puts
// it over an existing target in one step.
bool CDeviceRoot::RenameFile(const std::string& strFrom, const std::string& strTo,
                             bool bReplace) const {
    std::string strFromLeaf, strToLeaf;
    CFd from(OpenParent(strFrom, false, strFromLeaf));
    if (!from.IsValid()) return false;
    CFd to(OpenParent(strTo, false, strToLeaf));
    if (!to.IsValid()) return false;
    struct stat info {};
    if (::fstatat(from.Get(), strFromLeaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(info.st_mode)) return FailFalse(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    const char* pszFrom = strFromLeaf.c_str();
    const char* pszTo = strToLeaf.c_str();
    if (bReplace) return ::renameat(from.Get(), pszFrom, to.Get(), pszTo) == 0;
    if (::renameat2(from.Get(), pszFrom, to.Get(), pszTo, RENAME_NOREPLACE) == 0) return true;
    // These errors say that the flag is not supported here; anything else, such as EEXIST for a
    // taken name, is the real answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
    // A file system without RENAME_NOREPLACE: a link never replaces; without
    // hard links (FAT, exFAT) the best left is to look first.
    if (::linkat(from.Get(), pszFrom, to.Get(), pszTo, 0) == 0) {
        // For a moment the file has both names. If the old one cannot be removed, the new one is
        // taken back, so that the rename has not half happened.
        if (::unlinkat(from.Get(), pszFrom, 0) == 0) return true;
        ::unlinkat(to.Get(), pszTo, 0);
        return false;
    }
    // Only errors meaning that hard links are not possible lead on to the look and plain rename;
    // EEXIST ends here and protects the existing target.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    if (::fstatat(to.Get(), pszTo, &info, AT_SYMLINK_NOFOLLOW) == 0) return FailFalse(EEXIST);
    return ::renameat(from.Get(), pszFrom, to.Get(), pszTo) == 0;
}

bool CDeviceRoot::RemoveFile(const std::string& strPath) const {
    std::string strLeaf;
    CFd parent(OpenParent(strPath, false, strLeaf));
    if (!parent.IsValid()) return false;
    struct stat info {};
    if (::fstatat(parent.Get(), strLeaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Folders, links and devices are left alone: a link is refused with EINVAL, neither followed
    // nor removed.
    if (!S_ISREG(info.st_mode)) return FailFalse(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    return ::unlinkat(parent.Get(), strLeaf.c_str(), 0) == 0;
}

bool CDeviceRoot::SetFileTimes(const std::string& strPath, std::time_t tFile) const {
    std::string strLeaf;
    CFd parent(OpenParent(strPath, false, strLeaf));
    if (!parent.IsValid()) return false;
    struct stat info {};
    if (::fstatat(parent.Get(), strLeaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(info.st_mode)) return FailFalse(EINVAL);
    // The times are set through the descriptor, so they go to the file that was opened even if its
    // name is given to another afterwards.
    CFd file(::openat(parent.Get(), strLeaf.c_str(),
                      O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    return file.IsValid() && SetFileTimesOfFd(file.Get(), tFile);
}

// Names only, without their folder and in the order readdir gives them. A folder that cannot be
// opened yields an empty list, just as an empty one does.
std::vector<std::string> CDeviceRoot::RegularFilesIn(const std::string& strFolder) const {
    std::vector<std::string> names;
    std::string strRelative;
    // EXDEV is let through because Relative reports it for the root itself, which may be listed.
    // The comparison below tells the root from a path outside it, ignoring trailing slashes.
    if (!Relative(strFolder, strRelative) && errno != EXDEV) return names;
    if (strRelative.empty()) {
        // Only the folder itself may have no path below it.
        std::string strBase = m_strPath, strAsked = strFolder;
        while (strBase.size() > 1 && strBase.back() == '/') strBase.pop_back();
        while (strAsked.size() > 1 && strAsked.back() == '/') strAsked.pop_back();
        if (strAsked != strBase) return names;
    }
    const int nFd = OpenFolder(strRelative, false);
    if (nFd < 0) return names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(nFd), &::closedir);
    if (!dir) {
        ::close(nFd);
        return names;
    }
    while (const dirent* pEntry = ::readdir(dir.get())) {
        const std::string strName = pEntry->d_name;
        if (strName == "." || strName == "..") continue;
        // Some file systems do not fill in d_type, so DT_UNKNOWN goes on to fstatat, which has the
        // last word.
        if (pEntry->d_type != DT_REG && pEntry->d_type != DT_UNKNOWN) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), pEntry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            names.push_back(strName);
        }
    }
    return names;
}

void CDeviceRoot::SetWalkOnlyForTesting(bool bWalkOnly) { g_bWalkOnly = bWalkOnly; }

// Takes effect at the next Open; a root that is already open keeps the setting it worked out then.
void CDeviceRoot::SetCaseInsensitiveForTesting(bool bCaseInsensitive) {
    g_bForceCaseInsensitive = bCaseInsensitive;
}
