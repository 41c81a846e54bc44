#pragma once
// Tells when UDisks2 sees a file system come, go, or be mounted or unmounted,
// from its signals on the system bus: the same shape as CMountWatcher, so
// that a caller can follow cards with either (CMediaChanges chooses).

#include <chrono>

#include "support/desktop/bus.h"

namespace desktop {

class CUDisksWatcher {
public:
    // Connects to the system bus and subscribes to UDisks2's signals (also
    // to UDisks2 itself starting or stopping).
    CUDisksWatcher();
    ~CUDisksWatcher();
    CUDisksWatcher(const CUDisksWatcher&) = delete;
    CUDisksWatcher& operator=(const CUDisksWatcher&) = delete;

    // False when there is no system bus to listen on (or the subscription
    // was refused): then WaitForChange only waits.
    bool IsListening() const { return m_bListening; }
    // True while UDisks2 owns its name on the bus: asked when the watcher is
    // made, then followed from the bus's word that the owner changed.
    bool IsUDisksOnBus() const { return m_bListening && m_bUDisksOnBus; }

    // Waits at most `timeout` for a change. True when something changed
    // since the watcher was made or since the last true; false when the time
    // ran out or a signal arrived (so that a caller sees Ctrl-C at once).
    bool WaitForChange(std::chrono::milliseconds timeout);

private:
    static int OnObjectsChanged(sd_bus_message* pMessage, void* pUserData, sd_bus_error*);
    static int OnPropertiesChanged(sd_bus_message* pMessage, void* pUserData, sd_bus_error*);
    static int OnOwnerChanged(sd_bus_message* pMessage, void* pUserData, sd_bus_error*);
    bool Subscribe();
    bool AskWhetherUDisksIsOnBus();
    static void Sleep(std::chrono::milliseconds timeout);

    CBus m_bus;
    sd_bus_slot* m_pObjectSlots[3] = {nullptr, nullptr, nullptr};
    sd_bus_slot* m_pPropertySlot = nullptr;
    bool m_bListening = false;
    bool m_bChanged = false;
    bool m_bUDisksOnBus = false;
};

}  // namespace desktop
