#pragma once
// Tells when the mount table changes, so that a front end can follow media
// being mounted and unmounted without reading the table over and over. The
// kernel marks a change on the open table (POLLPRI); a table that gives no
// such event (a plain file under the test root) is compared with its last
// text every few hundred milliseconds instead.

#include <chrono>
#include <string>

class CMountWatcher {
public:
    // Opens the mount table of platform::MountTablePath().
    CMountWatcher();
    ~CMountWatcher();
    CMountWatcher(const CMountWatcher&) = delete;
    CMountWatcher& operator=(const CMountWatcher&) = delete;

    // Waits at most `timeout` for the table to change. True when it changed
    // since the watcher was made or since the last true; false when the time
    // ran out or a signal arrived (so that a caller sees Ctrl-C at once).
    bool WaitForChange(std::chrono::milliseconds timeout);
    // True when the table gives change events; false when it is compared.
    bool HasChangeEvents() const { return m_bEvents; }

private:
    bool WaitForEvent(std::chrono::milliseconds timeout);
    bool WaitByComparing(std::chrono::milliseconds timeout);

    std::string m_strPath;
    int m_nFd = -1;
    bool m_bEvents = false;
    std::string m_strLastText;
};
