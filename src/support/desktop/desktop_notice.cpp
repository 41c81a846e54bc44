#include "support/desktop/desktop_notice.h"

#include <cstring>

namespace desktop {

namespace {

constexpr const char* kNoticesName = "org.freedesktop.Notifications";
constexpr const char* kNoticesPath = "/org/freedesktop/Notifications";
constexpr const char* kActionKey = "default";
// Ties the notice to the program's menu entry (its icon and name there).
constexpr const char* kDesktopEntry = "kestrel-update";

int AppendNotice(sd_bus_message* pCall, const std::string& strSummary, const std::string& strBody,
                 const std::string& strActionLabel) {
    // app_name, replaces_id, app_icon, summary, body, actions (none without a
    // label), hints, and expire_timeout -1: as long as the service keeps notices.
    int nResult = sd_bus_message_append(pCall, "susss", "Kestrel Updater", 0U, "kestrel-update",
                                        strSummary.c_str(), strBody.c_str());
    if (nResult >= 0) {
        nResult = strActionLabel.empty()
                      ? sd_bus_message_append(pCall, "as", 0)
                      : sd_bus_message_append(pCall, "as", 2, kActionKey, strActionLabel.c_str());
    }
    if (nResult >= 0) {
        nResult =
            sd_bus_message_append(pCall, "a{sv}i", 1, "desktop-entry", "s", kDesktopEntry, -1);
    }
    return nResult;
}

// The body as a service that reads markup in it must be given it: the
// service's and the product's words shown as they are, never as markup.
std::string EscapedForMarkup(const std::string& strText) {
    std::string strOut;
    strOut.reserve(strText.size());
    for (char c : strText) {
        switch (c) {
            case '&':
                strOut += "&amp;";
                break;
            case '<':
                strOut += "&lt;";
                break;
            case '>':
                strOut += "&gt;";
                break;
            default:
                strOut += c;
        }
    }
    return strOut;
}

// Whether the service reads markup in a notice's body (GetCapabilities).
bool ReadsBodyMarkup(CBus& bus) {
    CBusError error;
    const CBusMessage reply =
        bus.Call(kNoticesName, kNoticesPath, kNoticesName, "GetCapabilities", nullptr, error);
    if (!reply || sd_bus_message_enter_container(reply.Get(), 'a', "s") <= 0) return false;
    const char* pszCapability = nullptr;
    while (sd_bus_message_read_basic(reply.Get(), 's', &pszCapability) > 0) {
        if (std::strcmp(pszCapability, "body-markup") == 0) return true;
    }
    return false;
}

}  // namespace

CDesktopNotice::CDesktopNotice() : m_bus(CBus::EKind::Session) {
    // Listening starts before the notice is shown, so that an answer that
    // comes at once is not missed.
    if (!m_bus.IsOpen()) return;
    sd_bus_match_signal(m_bus.Get(), &m_pActionSlot, kNoticesName, kNoticesPath, kNoticesName,
                        "ActionInvoked", &OnActionInvoked, this);
    sd_bus_match_signal(m_bus.Get(), &m_pClosedSlot, kNoticesName, kNoticesPath, kNoticesName,
                        "NotificationClosed", &OnClosed, this);
}

CDesktopNotice::~CDesktopNotice() {
    sd_bus_slot_unref(m_pActionSlot);
    sd_bus_slot_unref(m_pClosedSlot);
}

bool CDesktopNotice::Show(const std::string& strSummary, const std::string& strBody,
                          const std::string& strActionLabel) {
    m_bAnswered = false;
    const std::string strShownBody = ReadsBodyMarkup(m_bus) ? EscapedForMarkup(strBody) : strBody;
    const CBusMessage reply = m_bus.Call(
        kNoticesName, kNoticesPath, kNoticesName, "Notify",
        [&](sd_bus_message* pCall) {
            return AppendNotice(pCall, strSummary, strShownBody, strActionLabel);
        },
        m_error);
    if (!reply || sd_bus_message_read_basic(reply.Get(), 'u', &m_nId) <= 0) {
        if (reply) m_error = {"org.freedesktop.DBus.Error.InvalidSignature", "Notify gave no id"};
        m_nId = 0;
        return false;
    }
    return true;
}

bool CDesktopNotice::IsAboutThis(sd_bus_message* pMessage) const {
    std::uint32_t nId = 0;
    return m_nId != 0 && sd_bus_message_read_basic(pMessage, 'u', &nId) > 0 && nId == m_nId;
}

int CDesktopNotice::OnActionInvoked(sd_bus_message* pMessage, void* pUserData, sd_bus_error*) {
    auto* pNotice = static_cast<CDesktopNotice*>(pUserData);
    const char* pszKey = nullptr;
    if (pNotice->IsAboutThis(pMessage) && sd_bus_message_read_basic(pMessage, 's', &pszKey) > 0 &&
        std::strcmp(pszKey, kActionKey) == 0) {
        pNotice->m_bAnswered = true;
        pNotice->m_eAnswer = ENoticeAnswer::Action;
    }
    return 0;
}

int CDesktopNotice::OnClosed(sd_bus_message* pMessage, void* pUserData, sd_bus_error*) {
    auto* pNotice = static_cast<CDesktopNotice*>(pUserData);
    // A service may close the notice right after the action: the action counts.
    if (pNotice->IsAboutThis(pMessage) && !pNotice->m_bAnswered) {
        pNotice->m_bAnswered = true;
        pNotice->m_eAnswer = ENoticeAnswer::Closed;
    }
    return 0;
}

ENoticeAnswer CDesktopNotice::WaitForAnswer(std::chrono::milliseconds timeout) {
    if (m_bAnswered) return m_eAnswer;
    if (m_nId == 0) return ENoticeAnswer::Gone;
    switch (m_bus.Dispatch(timeout, m_bAnswered)) {
        case CBus::EWait::Stopped:
            return m_eAnswer;
        case CBus::EWait::TimedOut:
            return ENoticeAnswer::TimedOut;
        case CBus::EWait::Interrupted:
            return ENoticeAnswer::Interrupted;
        case CBus::EWait::Disconnected:
            break;
    }
    return ENoticeAnswer::Gone;
}

}  // namespace desktop
