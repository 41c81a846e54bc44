#pragma once
// The device folder of a run, opened once, and the few file operations a run
// does on it. Every operation takes a path as the run knows it (the folder's
// path, a separator, then the path below it) and works relative to the open
// folder, so that
// - nothing is created, written, renamed or removed outside the folder, nor
//   through a symbolic link in any component below it (a link there fails
//   with ELOOP, a path that would leave the folder with EXDEV);
// - only regular files are read, replaced by a rename or removed;
// - a medium pulled out during a run cannot make the run write onto the disk
//   under the empty mount point: the folder itself and what is above it are
//   never created, and IsPresent tells that the folder has gone.
// Failures return false or -1 with errno set, as the system calls do.

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class CDeviceRoot {
public:
    CDeviceRoot() = default;
    ~CDeviceRoot();
    CDeviceRoot(const CDeviceRoot&) = delete;
    CDeviceRoot& operator=(const CDeviceRoot&) = delete;

    // Opens the existing folder strPath (which is never created). The path
    // itself may pass through links; what lies below it may not.
    bool Open(const std::string& strPath);
    void Close();
    bool IsOpen() const { return m_nFd >= 0; }
    const std::string& Path() const { return m_strPath; }
    // The open folder itself (for looking at its file system); -1 when closed.
    int FolderFd() const { return m_nFd; }

    // While one lives, the folders that Stat and OpenForReading reach are
    // kept open, so that looking at many files in few folders (a run's plan)
    // opens each folder once instead of once a file. Each is still reached
    // beneath the root and never through a link; only those two reading
    // operations use them, and whatever writes reaches its folder afresh.
    // A folder looked at many times is also listed once, and Stat answers
    // for a name the listing does not hold (a partial file that is not
    // there, mostly) without asking the file system: as if it had looked
    // when the folder was listed.
    class CFolderCache {
    public:
        explicit CFolderCache(const CDeviceRoot& root);
        ~CFolderCache();
        CFolderCache(const CFolderCache&) = delete;
        CFolderCache& operator=(const CFolderCache&) = delete;

    private:
        const CDeviceRoot& m_root;
    };

    // True while the folder at Path() is still the one opened: false when it
    // or its medium has gone (no such path, another file system or folder
    // there now, an I/O error or no device).
    bool IsPresent() const;
    // True when the folder's file system folds letter case (FAT, exFAT, NTFS,
    // and FUSE mounts of them), so that names differing only in case are one
    // file.
    bool IsCaseInsensitive() const { return m_bCaseInsensitive; }

    // The path below the folder, without leading separators or "." parts.
    // False (EXDEV) when strPath does not lie strictly below the folder.
    bool Relative(const std::string& strPath, std::string& strRelative) const;

    // lstat of the entry at strPath, with no link followed on the way.
    bool Stat(const std::string& strPath, struct stat& info) const;
    // A regular file opened for reading (O_NONBLOCK and O_NOFOLLOW, then
    // checked), so that a FIFO or a device never blocks or feeds a read;
    // -1 with EINVAL for anything but a regular file.
    int OpenForReading(const std::string& strPath) const;
    // True when strPath is a regular file that holds exactly `bytes`.
    bool HoldsExactly(const std::string& strPath, std::string_view bytes) const;
    // The partial file of a download, opened for reading and writing; made
    // with its missing folders when absent. A link, a pipe or a file with
    // other names (hard links) in its place is removed and a new file made.
    int OpenPartFile(const std::string& strPath) const;
    // Renames the regular file strFrom to strTo: without replacing anything
    // (false with EEXIST when strTo exists), or replacing what is at strTo
    // (a link or a pipe is replaced, never followed; a folder is not).
    bool RenameNoReplace(const std::string& strFrom, const std::string& strTo) const;
    bool RenameReplacing(const std::string& strFrom, const std::string& strTo) const;
    // Removes strPath when it is a regular file; EISDIR or EINVAL otherwise.
    bool RemoveFile(const std::string& strPath) const;
    // Sets the access and write times of a writable regular file.
    bool SetFileTimes(const std::string& strPath, std::time_t tFile) const;
    // Names of the regular files in the folder strFolder.
    std::vector<std::string> RegularFilesIn(const std::string& strFolder) const;

    // A descriptor of the folder that holds strPath (reached as above) and
    // the last component's name. The caller closes the descriptor.
    int OpenParent(const std::string& strPath, bool bCreate, std::string& strLeaf) const;
    // Renames a regular file between folders below the root.
    bool RenameFile(const std::string& strFrom, const std::string& strTo, bool bReplace) const;

    // Test hooks: resolve by walking component by component, as on a kernel
    // without openat2; and treat every folder as case-insensitive.
    static void SetWalkOnlyForTesting(bool bWalkOnly);
    static void SetCaseInsensitiveForTesting(bool bCaseInsensitive);

    // Test hook: how many files OpenForReading has opened in this process.
    static unsigned long FilesOpenedForReading();
    // Test hook: how many entries Stat has asked the file system about.
    static unsigned long EntriesStatted();

private:
    // The folder that holds strPath, for reading: a cached descriptor while a
    // CFolderCache lives, else one opened for the call and handed over in
    // nOwned (-1 otherwise) for the caller to close.
    // With pbAbsent, also whether the folder's listing shows that strLeaf is
    // not there.
    int ReadingParent(const std::string& strPath, std::string& strLeaf, int& nOwned,
                      bool* pbAbsent = nullptr) const;
    // OpenForReading, not counted.
    int OpenRegularFile(const std::string& strPath) const;
    void DropFolderCache() const;
    int OpenFolder(const std::string& strRelative, bool bCreate) const;
    int WalkFolder(const std::string& strRelative, bool bCreate) const;

    std::string m_strPath;
    int m_nFd = -1;
    dev_t m_nDevice = 0;
    ino_t m_nInode = 0;
    bool m_bCaseInsensitive = false;
    // A folder kept open by a CFolderCache and, once looked at often, its
    // names (folded to lower case on a medium that ignores case).
    struct CHeldFolder {
        int nFd = -1;
        int nLooks = 0;
        bool bListed = false;
        std::string names;                            // one after the other
        std::unordered_set<std::string_view> listed;  // views into names
    };
    // Lists the folder into held; false when it cannot be listed or its names
    // cannot be compared as the medium does.
    bool ListFolder(CHeldFolder& held) const;
    // The folders kept open by a CFolderCache, by their path below the root.
    mutable std::mutex m_cacheMutex;
    mutable int m_nCacheUsers = 0;
    mutable std::map<std::string, CHeldFolder, std::less<>> m_folders;
};

// Whether a file system of the statfs type nType, mounted as strMountType (the
// type field of /proc/self/mountinfo: "vfat", "fuseblk", "fuse.fusefat"...)
// folds letter case. strSourceType is the file system found on the device of a
// "fuseblk" mount ("exfat", "ntfs", "ext4"...; empty when not known).
bool IsCaseFoldingFileSystem(long nType, const std::string& strMountType,
                             const std::string& strSourceType = {});

// The name as a case-folding file system compares it: letters of ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic folded to lower case.
std::string FoldedName(const std::string& strName);
