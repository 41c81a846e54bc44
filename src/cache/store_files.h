#pragma once
// The file operations of the item store, each relative to an open folder of
// the store: regular files only, no symbolic link followed, no folder made
// outside the store. Failures return false or -1 with errno set.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "cache/store_key.h"

// Owns a file descriptor so that every path closes it.
class CStoreFd {
public:
    CStoreFd() = default;
    explicit CStoreFd(int nFd) : m_nFd(nFd) {}
    ~CStoreFd() { Reset(); }
    CStoreFd(CStoreFd&& other) noexcept : m_nFd(other.Release()) {}
    CStoreFd& operator=(CStoreFd&& other) noexcept;
    CStoreFd(const CStoreFd&) = delete;
    CStoreFd& operator=(const CStoreFd&) = delete;

    int Get() const { return m_nFd; }
    bool IsValid() const { return m_nFd >= 0; }
    int Release();
    void Reset(int nFd = -1);

private:
    int m_nFd = -1;
};

// Holds a flock of a descriptor (LOCK_EX or LOCK_SH) for as long as it lives.
class CStoreFlock {
public:
    CStoreFlock(int nFd, int nOperation);
    ~CStoreFlock();
    CStoreFlock(const CStoreFlock&) = delete;
    CStoreFlock& operator=(const CStoreFlock&) = delete;
    bool IsHeld() const { return m_bHeld; }

private:
    int m_nFd;
    bool m_bHeld = false;
};

// The store's own folder strFolder (trailing slashes ignored): a real folder
// of this user, never a link to one; made 0700 with its missing parents when
// bCreate. -1 when it cannot be had (an empty path: ENOENT; another user's
// folder: EPERM).
int OpenStoreRoot(const std::string& strFolder, bool bCreate);
// The folder strName in nParent, made 0700 first with bCreate; -1 when it
// cannot be made or opened, or is not a folder (a link there: ELOOP or
// ENOTDIR).
int OpenStoreFolder(int nParent, const std::string& strName, bool bCreate);
// The regular file strName in nParent opened for reading; -1 (EINVAL) for
// anything but a regular file.
int OpenRegularFileAt(int nParent, const std::string& strName);
// lstat of strName in nParent: true only for a regular file.
bool StatRegularFileAt(int nParent, const std::string& strName, struct stat& info);
// Calls f with the name of every entry of the folder nFolder but "." and "..".
bool ForEachName(int nFolder, const std::function<void(const std::string&)>& f);

// Bytes this user may still write on the file system of nFd; -1 unknown.
std::int64_t FreeBytesOf(int nFd);
// How a copy of a file's bytes ended.
enum class EFileCopy { Done, SourceEnded, WriteFailed };
// Copies the bytes of nFrom from nOffset up to nEnd to nTo at its file
// position: by the kernel where the two files allow it (nOffset moves on, and
// nKernelBytes counts those bytes), else read into a buffer and handed to
// write, which writes them to nTo (false: it failed). SourceEnded: nFrom
// could not be read up to nEnd.
EFileCopy CopyFileBytes(int nFrom, std::int64_t& nOffset, std::int64_t nEnd, int nTo,
                        const std::function<bool(const char*, size_t)>& write,
                        std::int64_t& nKernelBytes);
// Writes all nBytes, retrying short writes and interruptions.
bool WriteAll(int nFd, const void* pData, size_t nBytes);

// One entry found in the store, with its last use (its modification time).
struct CFoundEntry {
    CItemKey key;
    struct timespec tUsed {};
};
// The entries beneath the folder items/ (nItems): only names that are ours,
// in folders that are ours, that are regular files of the size their name
// gives.
std::vector<CFoundEntry> ScanEntries(int nItems);
