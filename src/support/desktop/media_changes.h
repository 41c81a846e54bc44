#pragma once
// Tells when cards come and go, from the one source that says so best:
// UDisks2's signals where UDisks2 is on the system bus, so that nothing is
// read until something changes; the mount table where it is not (a server, a
// container) or once it has gone, and UDisks2 again when it comes back.
// devices --watch, watch and the window all ask here, so that the rule is
// written once.

#include <chrono>
#include <memory>

#include "support/desktop/udisks_watcher.h"
#include "support/mount_watcher.h"

namespace desktop {

class CMediaChanges {
public:
    CMediaChanges();
    ~CMediaChanges();
    CMediaChanges(const CMediaChanges&) = delete;
    CMediaChanges& operator=(const CMediaChanges&) = delete;

    // Waits at most `timeout` for a change. True when something changed since
    // the last true (UDisks2 coming or going counts); false when the time ran
    // out or a signal arrived (so that a caller sees Ctrl-C at once).
    bool WaitForChange(std::chrono::milliseconds timeout);

    // True while the changes come from UDisks2: the mount table is not read
    // then. From the mount table a caller also looks now and then without a
    // change, for a device folder made on a medium that was mounted already.
    bool FollowsUDisks() const { return m_pMounts == nullptr; }

private:
    bool IsUDisksThere() const { return m_udisks.IsUDisksOnBus(); }

    CUDisksWatcher m_udisks;
    // Only while UDisks2 is not there.
    std::unique_ptr<CMountWatcher> m_pMounts;
};

}  // namespace desktop
