#include "support/desktop/sleep_inhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/localize.h"

namespace desktop {

CSleepInhibitor::CSleepInhibitor(const std::string& strWhy) {
    CBus bus(CBus::EKind::System);
    const CBusMessage reply = bus.Call(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit",
        [&](sd_bus_message* pCall) {
            return sd_bus_message_append(pCall, "ssss", "sleep:shutdown", "Kestrel Updater",
                                         strWhy.c_str(), "block");
        },
        m_error);
    if (!reply) return;
    int nFd = -1;
    if (sd_bus_message_read_basic(reply.Get(), 'h', &nFd) <= 0 || nFd < 0) {
        m_error = {"org.freedesktop.DBus.Error.InvalidSignature",
                   "Inhibit answered without a file descriptor"};
        return;
    }
    // The message owns the descriptor it carries; the lock lasts as long as
    // a copy of it stays open, past the message and the connection.
    m_nFd = ::fcntl(nFd, F_DUPFD_CLOEXEC, 3);
    if (m_nFd < 0) m_error = {"org.freedesktop.DBus.Error.Failed", std::strerror(errno)};
}

CSleepInhibitor::CSleepInhibitor()
    : CSleepInhibitor(LocalizeText("Writing map data to the card")) {}

void CSleepInhibitor::Release() {
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = -1;
}

}  // namespace desktop
