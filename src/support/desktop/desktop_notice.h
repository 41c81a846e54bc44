#pragma once
// A notice on the desktop (org.freedesktop.Notifications on the session bus)
// with one action, and the wait for the user's answer to it, so that a caller
// can start a program when the action is taken. Without a notification
// service nothing is shown, and the notice says so.

#include <chrono>
#include <cstdint>
#include <string>

#include "support/desktop/bus.h"

namespace desktop {

enum class ENoticeAnswer {
    Action,       // the user took the action
    Closed,       // the notice was closed (dismissed, expired, or closed by the service)
    TimedOut,     // no answer in the time given
    Interrupted,  // a signal arrived (EINTR)
    Gone,         // no notice shown, or the session bus went away
};

class CDesktopNotice {
public:
    // Connects to the session bus and listens for the answers to notices.
    CDesktopNotice();
    ~CDesktopNotice();
    CDesktopNotice(const CDesktopNotice&) = delete;
    CDesktopNotice& operator=(const CDesktopNotice&) = delete;

    // Shows the notice (texts in the user's language) with strActionLabel as
    // its default action; an empty label offers none (nobody stays to take
    // it). False when no notification service took it; Error() says why.
    bool Show(const std::string& strSummary, const std::string& strBody,
              const std::string& strActionLabel);
    // The service's id of the notice shown; 0 before.
    std::uint32_t Id() const { return m_nId; }
    const CBusError& Error() const { return m_error; }

    // Waits at most `timeout` for the user's answer to the notice shown.
    ENoticeAnswer WaitForAnswer(std::chrono::milliseconds timeout);

private:
    static int OnActionInvoked(sd_bus_message* pMessage, void* pUserData, sd_bus_error*);
    static int OnClosed(sd_bus_message* pMessage, void* pUserData, sd_bus_error*);
    // The id a signal is about, when it is this notice's.
    bool IsAboutThis(sd_bus_message* pMessage) const;

    CBus m_bus;
    sd_bus_slot* m_pActionSlot = nullptr;
    sd_bus_slot* m_pClosedSlot = nullptr;
    std::uint32_t m_nId = 0;
    CBusError m_error;
    bool m_bAnswered = false;
    ENoticeAnswer m_eAnswer = ENoticeAnswer::TimedOut;
};

}  // namespace desktop
