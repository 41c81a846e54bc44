/*
 * Waits for a change of the mount table in one of two ways, chosen once in the constructor. A
 * table on procfs stays open and is polled for the kernel's mark; for one that is not, the text
 * last seen is kept and compared. WaitForChange passes every call on to the way chosen, and a
 * change made between two calls is still there for the next one to report.
 */
#include "support/mount_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/platform.h"

namespace {

constexpr long kProcSuperMagic = 0x9fa0;
// How often a table without events is read again.
constexpr std::chrono::milliseconds kCompareInterval{250};

std::string ReadText(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

CMountWatcher::CMountWatcher() : m_strPath(platform::MountTablePath()) {
    m_nFd = ::open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct statfs info {};
    // A plain file opens just as well, so the type of the file system decides, not the success of
    // open().
    m_bEvents = m_nFd >= 0 && ::fstatfs(m_nFd, &info) == 0 &&
                static_cast<long>(info.f_type) == kProcSuperMagic;
    if (!m_bEvents) {
        if (m_nFd >= 0) ::close(m_nFd);
        m_nFd = -1;
        m_strLastText = ReadText(m_strPath);
    }
}

CMountWatcher::~CMountWatcher() {
    if (m_nFd >= 0) ::close(m_nFd);
}

bool CMountWatcher::WaitForChange(std::chrono::milliseconds timeout) {
    return m_bEvents ? WaitForEvent(timeout) : WaitByComparing(timeout);
}

bool CMountWatcher::WaitForEvent(std::chrono::milliseconds timeout) {
    pollfd pfd{m_nFd, POLLPRI | POLLERR, 0};
    const int nReady = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(timeout.count(), 0)));
    // The kernel clears the mark as it reports it: nothing to read here.
    return nReady > 0 && (pfd.revents & (POLLPRI | POLLERR)) != 0;
}

bool CMountWatcher::WaitByComparing(std::chrono::milliseconds timeout) {
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Read before the clock is looked at, so that a timeout of 0 still compares once.
        std::string strText = ReadText(m_strPath);
        if (strText != m_strLastText) {
            m_strLastText = std::move(strText);
            return true;
        }
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tEnd) return false;
        const auto wait =
            std::min<std::chrono::steady_clock::duration>(kCompareInterval, tEnd - tNow);
        const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
        // At least 1 ms: a rest of 0.4 ms is cut to 0 by the cast, and the loop would spin until
        // tEnd.
        if (::poll(nullptr, 0, static_cast<int>(std::max<long long>(nMs, 1))) < 0 &&
            errno == EINTR) {
            return false;
        }
    }
}
