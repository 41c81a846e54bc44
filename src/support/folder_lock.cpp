/*
 * Takes a non-blocking exclusive flock on the folder's own descriptor and keeps that descriptor in
 * m_fd.
 */
#include "support/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

CFolderLock::EResult CFolderLock::TryLock(const std::string& strFolder) {
    // An earlier lock goes first, even if this try then fails.
    Release();
    const int fd = ::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return EResult::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may change errno.
        const bool bBusy = errno == EWOULDBLOCK;
        ::close(fd);
        return bBusy ? EResult::Busy : EResult::Failed;
    }
    m_fd = fd;
    return EResult::Locked;
}

void CFolderLock::Release() {
    if (m_fd < 0) return;
    ::close(m_fd);  // closing the last descriptor lets go of the lock
    m_fd = -1;
}
