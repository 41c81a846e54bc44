#pragma once
// A connection to a message bus of the desktop, and the few things the peers
// of this folder do on it: call a method, read a property, wait for signals.
// The buses are found as sd-bus finds them (DBUS_SYSTEM_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS, else the usual sockets), so that the tests can
// point them at private daemons. Every call is bounded in time (a few
// seconds; an ejection's calls longer, see udisks_eject.cpp): a peer that
// hangs never holds a run. Nothing here throws.

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <string>

namespace desktop {

// How long a call waits for its answer unless it says otherwise.
inline constexpr std::chrono::milliseconds kCallTimeout{3000};

// Why a call failed, as the bus or the peer said it: for the log, and to
// tell a peer that is not there from one that refused.
struct CBusError {
    std::string strName;     // the D-Bus error name, or one of the names below
    std::string strMessage;  // its text
    bool IsSet() const { return !strName.empty(); }
    // No bus to connect to, or nobody owns the name called.
    bool IsNoPeer() const;
    std::string Text() const;  // "name: message"
};

// The error name given when no bus could be reached at all.
inline constexpr const char* kNoBusError = "org.freedesktop.DBus.Error.NoServer";
// The error name given when a call ran out of time.
inline constexpr const char* kTimedOutError = "org.freedesktop.DBus.Error.Timeout";

// One message, released when it goes.
class CBusMessage {
public:
    CBusMessage() = default;
    explicit CBusMessage(sd_bus_message* pMessage) : m_pMessage(pMessage) {}
    ~CBusMessage() { sd_bus_message_unref(m_pMessage); }
    CBusMessage(CBusMessage&& other) noexcept : m_pMessage(other.m_pMessage) {
        other.m_pMessage = nullptr;
    }
    CBusMessage& operator=(CBusMessage&& other) noexcept;
    CBusMessage(const CBusMessage&) = delete;
    CBusMessage& operator=(const CBusMessage&) = delete;

    sd_bus_message* Get() const { return m_pMessage; }
    sd_bus_message** Out() { return &m_pMessage; }
    explicit operator bool() const { return m_pMessage != nullptr; }

private:
    sd_bus_message* m_pMessage = nullptr;
};

// Fills in a method call's arguments; returns what sd-bus returned
// (negative, an errno-style code, when an argument could not be appended).
using CArgumentWriter = std::function<int(sd_bus_message*)>;

class CBus {
public:
    enum class EKind { System, Session };

    // Connects to the bus; IsOpen() tells whether that worked, OpenError() why not.
    explicit CBus(EKind eKind);
    ~CBus();
    CBus(const CBus&) = delete;
    CBus& operator=(const CBus&) = delete;

    bool IsOpen() const { return m_pBus != nullptr; }
    const CBusError& OpenError() const { return m_openError; }
    sd_bus* Get() const { return m_pBus; }

    // Calls a method and returns its reply (empty, with error set, on failure).
    CBusMessage Call(const char* pszDestination, const char* pszPath, const char* pszInterface,
                     const char* pszMember, const CArgumentWriter& writeArguments, CBusError& error,
                     std::chrono::milliseconds timeout = kCallTimeout);
    // org.freedesktop.DBus.Properties.Get: the reply, its read pointer at the
    // variant.
    CBusMessage GetProperty(const char* pszDestination, const char* pszPath,
                            const char* pszInterface, const char* pszProperty, CBusError& error);

    enum class EWait { Stopped, TimedOut, Interrupted, Disconnected };
    // Hands every message already received to its handlers, then waits at
    // most `timeout` for more (handing those over as well) until a handler
    // sets bStop (Stopped), the time runs out, a signal arrives (EINTR:
    // Interrupted) or the connection breaks.
    EWait Dispatch(std::chrono::milliseconds timeout, const bool& bStop);
    // False once the connection has broken.
    bool IsConnected() const;

private:
    sd_bus* m_pBus = nullptr;
    CBusError m_openError;
};

// The error of a failed call with errno-style code nResult (negative).
CBusError ErrorOf(const sd_bus_error& error, int nResult);

// Reads a variant holding a value of the basic type cType ('s', 'o', 'b',
// 't', 'u'...) into pValue; a variant of another type is skipped. Returns
// true when the value was read.
bool ReadVariant(sd_bus_message* pMessage, char cType, void* pValue);

}  // namespace desktop
