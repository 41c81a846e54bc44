/*
 * Talks to a D-Bus system or user bus through sd-bus. A CBus opens its connection once, in the
 * constructor; if that fails, the object stays usable and Call hands back the stored open error
 * while Dispatch reports Disconnected. Call builds a message, lets the caller append arguments and
 * blocks for the reply, and GetProperty goes through it. Dispatch runs incoming messages through
 * sd-bus until a stop, a lost connection, a signal or the deadline. Failures become a CBusError
 * with a D-Bus error name, so that IsNoPeer can tell an absent peer from a refusal.
 */
#include "support/desktop/bus.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace desktop {

namespace {

using Clock = std::chrono::steady_clock;

// The names that say the peer is not there rather than that it refused.
constexpr const char* kNoPeerErrors[] = {
    kNoBusError,
    "org.freedesktop.DBus.Error.ServiceUnknown",
    "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.Disconnected",
};

// At least 1 ms, because sd-bus takes 0 as "use the default timeout": 250 ms gives 250000, 0 or a
// negative time gives 1000.
std::uint64_t Microseconds(std::chrono::milliseconds timeout) {
    return static_cast<std::uint64_t>(std::max<long long>(timeout.count(), 1)) * 1000U;
}

// The milliseconds to poll for: until tEnd, or sooner when sd-bus wants to
// be called back earlier (a call of its own timing out).
int PollTimeout(sd_bus* pBus, Clock::time_point tEnd) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now());
    std::uint64_t nWakeUs = 0;
    // The wake time is an absolute CLOCK_MONOTONIC time in microseconds, hence the clock read
    // below; UINT64_MAX means that sd-bus waits for nothing.
    if (sd_bus_get_timeout(pBus, &nWakeUs) > 0 && nWakeUs != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nNowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000U +
                                     static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
        // A wake time already past counts as 0; the unsigned subtraction would otherwise wrap to a
        // huge wait.
        const auto nBusMs =
            static_cast<long long>(nWakeUs > nNowUs ? (nWakeUs - nNowUs) / 1000U : 0);
        // One more millisecond makes up for the division's truncation: with 2500 us left, nBusMs
        // is 2 and the poll waits 3 ms, not waking before sd-bus has something to do.
        wait = std::min(wait, std::chrono::milliseconds(nBusMs + 1));
    }
    // Never negative, since poll would then wait without limit.
    return static_cast<int>(std::max<long long>(wait.count(), 0));
}

}  // namespace

bool CBusError::IsNoPeer() const {
    return std::any_of(std::begin(kNoPeerErrors), std::end(kNoPeerErrors),
                       [&](const char* pszName) { return strName == pszName; });
}

std::string CBusError::Text() const {
    return strMessage.empty() ? strName : strName + ": " + strMessage;
}

CBusError ErrorOf(const sd_bus_error& error, int nResult) {
    // An error set in the sd_bus_error goes before the errno value, as it carries the more exact
    // name.
    if (sd_bus_error_is_set(&error)) {
        return {error.name, error.message != nullptr ? error.message : ""};
    }
    if (nResult == -ETIMEDOUT) return {kTimedOutError, std::strerror(ETIMEDOUT)};
    // A connection lost during the call gets a name from kNoPeerErrors, so IsNoPeer holds for it
    // too.
    if (nResult == -ENOTCONN || nResult == -ECONNRESET) {
        return {"org.freedesktop.DBus.Error.Disconnected", std::strerror(-nResult)};
    }
    return {"org.freedesktop.DBus.Error.Failed", std::strerror(-nResult)};
}

CBusMessage& CBusMessage::operator=(CBusMessage&& other) noexcept {
    // Without this test a self-assignment would drop the reference and leave the message null.
    if (this != &other) {
        sd_bus_message_unref(m_pMessage);
        m_pMessage = other.m_pMessage;
        other.m_pMessage = nullptr;
    }
    return *this;
}

CBus::CBus(EKind eKind) {
    const int nResult =
        eKind == EKind::System ? sd_bus_open_system(&m_pBus) : sd_bus_open_user(&m_pBus);
    if (nResult < 0) {
        // Null marks the failed open for the other methods.
        m_pBus = nullptr;
        m_openError = {kNoBusError, std::strerror(-nResult)};
        return;
    }
    // Also the calls sd-bus makes by itself (subscribing to signals) wait
    // no longer than ours.
    sd_bus_set_method_call_timeout(m_pBus, Microseconds(kCallTimeout));
}

CBus::~CBus() { sd_bus_flush_close_unref(m_pBus); }

CBusMessage CBus::Call(const char* pszDestination, const char* pszPath, const char* pszInterface,
                       const char* pszMember, const CArgumentWriter& writeArguments,
                       CBusError& error, std::chrono::milliseconds timeout) {
    if (m_pBus == nullptr) {
        error = m_openError;
        return {};
    }
    CBusMessage call;
    int nResult = sd_bus_message_new_method_call(m_pBus, call.Out(), pszDestination, pszPath,
                                                 pszInterface, pszMember);
    // An empty writer means a call without arguments; a negative result from the writer ends the
    // call before anything is sent.
    if (nResult >= 0 && writeArguments) nResult = writeArguments(call.Get());
    if (nResult < 0) {
        error = {"org.freedesktop.DBus.Error.InvalidArgs", std::strerror(-nResult)};
        return {};
    }
    sd_bus_error busError = SD_BUS_ERROR_NULL;
    CBusMessage reply;
    nResult = sd_bus_call(m_pBus, call.Get(), Microseconds(timeout), &busError, reply.Out());
    if (nResult < 0) {
        error = ErrorOf(busError, nResult);
        // Freed only after ErrorOf has copied the name and message out of it.
        sd_bus_error_free(&busError);
        return {};
    }
    error = {};
    return reply;
}

CBusMessage CBus::GetProperty(const char* pszDestination, const char* pszPath,
                              const char* pszInterface, const char* pszProperty, CBusError& error) {
    // The reply holds the value wrapped in a variant, which ReadVariant can unpack.
    return Call(
        pszDestination, pszPath, "org.freedesktop.DBus.Properties", "Get",
        [&](sd_bus_message* pCall) {
            return sd_bus_message_append(pCall, "ss", pszInterface, pszProperty);
        },
        error);
}

// bStop is a reference because a handler run by sd_bus_process may set it during the loop. A stop
// is reported ahead of a disconnect, and both ahead of the timeout. With a timeout of 0, messages
// already waiting are still processed before TimedOut is returned.
CBus::EWait CBus::Dispatch(std::chrono::milliseconds timeout, const bool& bStop) {
    if (m_pBus == nullptr) return EWait::Disconnected;
    const Clock::time_point tEnd = Clock::now() + timeout;
    for (;;) {
        int nResult = 0;
        // One message a turn, so that a handler's stop is seen before the next.
        while (!bStop && (nResult = sd_bus_process(m_pBus, nullptr)) > 0) {
        }
        if (bStop) return EWait::Stopped;
        if (nResult < 0 || !IsConnected()) return EWait::Disconnected;
        if (Clock::now() >= tEnd) return EWait::TimedOut;
        const int nFd = sd_bus_get_fd(m_pBus);
        const int nEvents = sd_bus_get_events(m_pBus);
        if (nFd < 0 || nEvents < 0) return EWait::Disconnected;
        pollfd pfd{nFd, static_cast<short>(nEvents), 0};
        // A signal ends the wait early, so that the caller can react to it before dispatching
        // again.
        if (::poll(&pfd, 1, PollTimeout(m_pBus, tEnd)) < 0 && errno == EINTR) {
            return EWait::Interrupted;
        }
    }
}

bool CBus::IsConnected() const { return m_pBus != nullptr && sd_bus_is_open(m_pBus) > 0; }

bool ReadVariant(sd_bus_message* pMessage, char cType, void* pValue) {
    const char szContents[2] = {cType, '\0'};
    if (sd_bus_message_enter_container(pMessage, 'v', szContents) <= 0) {
        // On another content type the whole variant is skipped, so that the next read starts at
        // the value after it; pValue is left untouched.
        sd_bus_message_skip(pMessage, "v");
        return false;
    }
    const bool bRead = sd_bus_message_read_basic(pMessage, cType, pValue) > 0;
    sd_bus_message_exit_container(pMessage);
    return bRead;
}

}  // namespace desktop
