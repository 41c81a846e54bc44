#pragma once
// An advisory lock on a folder, held for as long as the object lives, so that
// two updates of the same device folder never run at once. It needs no file
// of its own on the medium: the folder itself is locked (flock).

#include <string>

class CFolderLock {
public:
    CFolderLock() = default;
    ~CFolderLock() { Release(); }
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    enum class EResult { Locked, Busy, Failed };
    // Tries once, without waiting. Failed: the folder cannot be opened or the
    // file system does not lock (the caller may go on without the lock).
    EResult TryLock(const std::string& strFolder);
    void Release();

private:
    int m_fd = -1;
};
