#include "support/desktop/udisks_watcher.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/desktop/udisks.h"

namespace desktop {

namespace {

constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";

// Only the file systems' mount points tell of a card being mounted or
// unmounted; UDisks2 changes other properties all the time.
constexpr const char* kMountPointsRule =
    "type='signal',sender='org.freedesktop.UDisks2',"
    "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "path_namespace='/org/freedesktop/UDisks2',arg0='org.freedesktop.UDisks2.Filesystem'";

// UDisks2 starting or stopping: every file system may have come or gone.
constexpr const char* kOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.freedesktop.UDisks2'";

// Whether the names of changed or invalidated properties (a{sv}, then as)
// hold MountPoints.
bool NamesMountPoints(sd_bus_message* pMessage) {
    bool bFound = false;
    if (sd_bus_message_enter_container(pMessage, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(pMessage, 'e', "sv") > 0) {
            const char* pszName = nullptr;
            if (sd_bus_message_read_basic(pMessage, 's', &pszName) > 0) {
                bFound = bFound || std::strcmp(pszName, "MountPoints") == 0;
                sd_bus_message_skip(pMessage, "v");
            }
            sd_bus_message_exit_container(pMessage);
        }
        sd_bus_message_exit_container(pMessage);
    }
    if (sd_bus_message_enter_container(pMessage, 'a', "s") > 0) {
        const char* pszName = nullptr;
        while (sd_bus_message_read_basic(pMessage, 's', &pszName) > 0) {
            bFound = bFound || std::strcmp(pszName, "MountPoints") == 0;
        }
        sd_bus_message_exit_container(pMessage);
    }
    return bFound;
}

}  // namespace

CUDisksWatcher::CUDisksWatcher() : m_bus(CBus::EKind::System) {
    // Subscribed first, so that UDisks2 starting after the question is
    // still heard of.
    m_bListening = m_bus.IsOpen() && Subscribe();
    m_bUDisksOnBus = m_bListening && AskWhetherUDisksIsOnBus();
}

CUDisksWatcher::~CUDisksWatcher() {
    for (sd_bus_slot* pSlot : m_pObjectSlots) sd_bus_slot_unref(pSlot);
    sd_bus_slot_unref(m_pPropertySlot);
}

bool CUDisksWatcher::Subscribe() {
    sd_bus* pBus = m_bus.Get();
    return sd_bus_match_signal(pBus, &m_pObjectSlots[0], kUDisksName, kUDisksPath, kObjectManager,
                               "InterfacesAdded", &OnObjectsChanged, this) >= 0 &&
           sd_bus_match_signal(pBus, &m_pObjectSlots[1], kUDisksName, kUDisksPath, kObjectManager,
                               "InterfacesRemoved", &OnObjectsChanged, this) >= 0 &&
           sd_bus_add_match(pBus, &m_pObjectSlots[2], kOwnerRule, &OnOwnerChanged, this) >= 0 &&
           sd_bus_add_match(pBus, &m_pPropertySlot, kMountPointsRule, &OnPropertiesChanged, this) >=
               0;
}

int CUDisksWatcher::OnObjectsChanged(sd_bus_message*, void* pUserData, sd_bus_error*) {
    static_cast<CUDisksWatcher*>(pUserData)->m_bChanged = true;
    return 0;
}

bool CUDisksWatcher::AskWhetherUDisksIsOnBus() {
    CBusError error;
    const CBusMessage reply = m_bus.Call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        [](sd_bus_message* pCall) { return sd_bus_message_append(pCall, "s", kUDisksName); },
        error);
    int bOwned = 0;
    return reply && sd_bus_message_read_basic(reply.Get(), 'b', &bOwned) > 0 && bOwned != 0;
}

int CUDisksWatcher::OnOwnerChanged(sd_bus_message* pMessage, void* pUserData, sd_bus_error*) {
    auto* pWatcher = static_cast<CUDisksWatcher*>(pUserData);
    // NameOwnerChanged(name, old owner, new owner): no new owner, UDisks2 has gone.
    const char* pszName = nullptr;
    const char* pszOld = nullptr;
    const char* pszNew = nullptr;
    if (sd_bus_message_read(pMessage, "sss", &pszName, &pszOld, &pszNew) > 0) {
        pWatcher->m_bUDisksOnBus = pszNew != nullptr && *pszNew != '\0';
    }
    pWatcher->m_bChanged = true;
    return 0;
}

int CUDisksWatcher::OnPropertiesChanged(sd_bus_message* pMessage, void* pUserData, sd_bus_error*) {
    // The match has checked the interface name, the first argument.
    if (sd_bus_message_skip(pMessage, "s") >= 0 && NamesMountPoints(pMessage)) {
        static_cast<CUDisksWatcher*>(pUserData)->m_bChanged = true;
    }
    return 0;
}

bool CUDisksWatcher::WaitForChange(std::chrono::milliseconds timeout) {
    if (m_bListening) {
        if (m_bus.Dispatch(timeout, m_bChanged) == CBus::EWait::Disconnected) {
            // The bus went away (the daemon restarted): what it told is
            // unknown, so that counts as a change, and from now on only wait.
            m_bListening = false;
            m_bChanged = true;
        }
    } else if (!m_bChanged) {
        Sleep(timeout);
    }
    const bool bChanged = m_bChanged;
    m_bChanged = false;
    return bChanged;
}

void CUDisksWatcher::Sleep(std::chrono::milliseconds timeout) {
    // Returns early on a signal (EINTR), as the wait on the bus does.
    ::poll(nullptr, 0, static_cast<int>(std::max<long long>(timeout.count(), 0)));
}

}  // namespace desktop
