#include "support/desktop/media_changes.h"

namespace desktop {

CMediaChanges::CMediaChanges() {
    if (!IsUDisksThere()) m_pMounts = std::make_unique<CMountWatcher>();
}

CMediaChanges::~CMediaChanges() = default;

bool CMediaChanges::WaitForChange(std::chrono::milliseconds timeout) {
    if (m_pMounts == nullptr) {
        const bool bChanged = m_udisks.WaitForChange(timeout);
        // UDisks2 has gone (or the bus with it): from now on the mount table
        // tells, and this change has the caller look once more.
        if (!IsUDisksThere()) m_pMounts = std::make_unique<CMountWatcher>();
        return bChanged;
    }
    // UDisks2 may have come on the bus meanwhile: its word is taken without
    // waiting, and the wait goes on the mount table.
    if (m_udisks.IsListening() && m_udisks.WaitForChange(std::chrono::milliseconds(0)) &&
        IsUDisksThere()) {
        m_pMounts.reset();
        return true;
    }
    return m_pMounts->WaitForChange(timeout);
}

}  // namespace desktop
