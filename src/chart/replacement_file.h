#pragma once
// Rewrites a file without ever leaving it half-written: the new content goes
// to a temporary file beside it, which replaces the file in one rename only
// once it has been written, flushed and closed without error.

#include <cstdio>
#include <string>

// A file system that fixes the permissions for the whole mount refuses a
// change of them: FAT with EPERM, FUSE drivers with ENOSYS or EOPNOTSUPP. The
// replacement then keeps the permissions it was made with.
bool IsHarmlessChmodRefusal(int nErrno);

class CReplacementFile {
public:
    CReplacementFile() = default;
    // Removes the temporary file unless Commit succeeded.
    ~CReplacementFile();
    CReplacementFile(const CReplacementFile&) = delete;
    CReplacementFile& operator=(const CReplacementFile&) = delete;

    // Prepares to replace the existing regular file `strTarget` (not a link
    // to one). False when
    // it is read-only (no write permission bit, honoured even for the super
    // user, as a read-only flag on the medium's own file system would be),
    // not writable by this process, or no temporary file can be made beside
    // it. The temporary file gets the target's permissions and, where
    // allowed, its owner.
    bool Open(const std::string& strTarget);
    // The temporary file, open for writing; null before Open.
    std::FILE* File() const { return m_pFile; }
    // Flushes the content to the medium, closes it and renames it over the
    // target. False, with the target untouched, when any of that fails.
    bool Commit();

private:
    void Discard();

    std::string m_strTarget;
    std::string m_strTemp;
    std::FILE* m_pFile = nullptr;
};
