#pragma once
// Private message buses for the tests of the desktop's services: a
// dbus-daemon of their own as the system bus and another as the session bus
// (the environment points sd-bus and the mocks at them), and peers on them
// mocked by python3-dbusmock, which the tests drive through its control
// interface (org.freedesktop.DBus.Mock) and whose call log they read.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Empty when dbus-daemon and python3-dbusmock are there; else what is missing.
std::string PrivateBusesMissing();

// One dbus-daemon with a configuration of its own, stopped when it goes.
class CPrivateBus {
public:
    explicit CPrivateBus(const std::string& strFolder);
    ~CPrivateBus();
    CPrivateBus(const CPrivateBus&) = delete;
    CPrivateBus& operator=(const CPrivateBus&) = delete;

    // The address it printed; empty when it did not start.
    const std::string& Address() const { return m_strAddress; }

private:
    pid_t m_nPid = -1;
    std::string m_strAddress;
};

// A value of a property or an argument as the mock's control calls take it.
struct CBusValue {
    std::string strType;  // "s", "o", "b", "t", "u", "aay", "as"
    std::string strText;
    std::uint64_t nNumber = 0;
    std::vector<std::string> strings;

    static CBusValue Text(std::string strText) { return {"s", std::move(strText), 0, {}}; }
    static CBusValue Path(std::string strPath) { return {"o", std::move(strPath), 0, {}}; }
    static CBusValue Flag(bool bValue) { return {"b", {}, bValue ? 1U : 0U, {}}; }
    static CBusValue U64(std::uint64_t nValue) { return {"t", {}, nValue, {}}; }
    static CBusValue U32(std::uint32_t nValue) { return {"u", {}, nValue, {}}; }
    // NUL-terminated byte strings, as UDisks2 gives mount points.
    static CBusValue ByteStrings(std::vector<std::string> strings) {
        return {"aay", {}, 0, std::move(strings)};
    }
    static CBusValue Texts(std::vector<std::string> strings) {
        return {"as", {}, 0, std::move(strings)};
    }
};
using CBusProperties = std::vector<std::pair<std::string, CBusValue>>;

// A method of a mocked object: name, argument and result signatures, and
// the Python that runs when it is called (dbusmock's AddMethod).
struct CMockMethod {
    std::string strName, strIn, strOut, strCode;
};

// The system and the session bus, and the mocks started on them.
class CPrivateBuses {
public:
    // Starts both daemons in strFolder and points DBUS_SYSTEM_BUS_ADDRESS and
    // DBUS_SESSION_BUS_ADDRESS at them until it goes.
    explicit CPrivateBuses(const std::string& strFolder);
    ~CPrivateBuses();
    CPrivateBuses(const CPrivateBuses&) = delete;
    CPrivateBuses& operator=(const CPrivateBuses&) = delete;

    bool IsRunning() const;

    // Starts `python3 -m dbusmock` with these arguments (a template with -t,
    // or a name, path and interface) on the system or session bus, logging
    // its calls to a file, and waits until it owns strName. strMainPath is
    // its main object's (the one that adds objects). False when it did not
    // come up.
    bool StartMock(bool bSystem, const std::string& strName, const std::string& strMainPath,
                   const std::vector<std::string>& arguments);
    // The call log of the mock that owns strName, one line a call.
    std::vector<std::string> MockLog(const std::string& strName) const;

    // A call on a bus as a test makes it; the error's name, or empty when
    // it went through. The reply is handed to readReply when given.
    std::string Call(bool bSystem, const std::string& strDestination, const std::string& strPath,
                     const std::string& strInterface, const std::string& strMember,
                     const std::function<int(sd_bus_message*)>& writeArguments,
                     const std::function<void(sd_bus_message*)>& readReply = nullptr);

    // dbusmock's control calls on the object strPath of the mock strName.
    bool AddObject(bool bSystem, const std::string& strName, const std::string& strPath,
                   const std::string& strInterface, const CBusProperties& properties,
                   const std::vector<CMockMethod>& methods);
    bool AddProperties(bool bSystem, const std::string& strName, const std::string& strPath,
                       const std::string& strInterface, const CBusProperties& properties);
    bool AddMethod(bool bSystem, const std::string& strName, const std::string& strPath,
                   const std::string& strInterface, const CMockMethod& method);
    // Changes properties and emits PropertiesChanged for them.
    bool UpdateProperties(bool bSystem, const std::string& strName, const std::string& strPath,
                          const std::string& strInterface, const CBusProperties& properties);
    bool RemoveObject(bool bSystem, const std::string& strName, const std::string& strPath);
    // Emits a signal from strPath; writeArguments appends its arguments as
    // the array of variants dbusmock takes ("av").
    bool EmitSignal(bool bSystem, const std::string& strName, const std::string& strPath,
                    const std::string& strInterface, const std::string& strSignal,
                    const std::string& strSignature,
                    const std::function<int(sd_bus_message*)>& writeArguments);
    // The names of the methods called on strPath, in order (GetCalls).
    std::vector<std::string> CalledMethods(bool bSystem, const std::string& strName,
                                           const std::string& strPath);

    // Appends one value, in a variant when bVariant.
    static int AppendValue(sd_bus_message* pMessage, const CBusValue& value, bool bVariant);
    static int AppendProperties(sd_bus_message* pMessage, const CBusProperties& properties);

private:
    struct CMock {
        std::string strName;
        std::string strMainPath;
        std::string strLog;
        pid_t nPid = -1;
    };
    sd_bus* Connection(bool bSystem);
    bool WaitForOwner(bool bSystem, const std::string& strName, pid_t nPid);
    std::string MainPath(const std::string& strName) const;

    std::string m_strFolder;
    std::unique_ptr<CPrivateBus> m_pSystem;
    std::unique_ptr<CPrivateBus> m_pSession;
    std::string m_strOldSystem, m_strOldSession;
    bool m_bHadSystem = false, m_bHadSession = false;
    sd_bus* m_pSystemConnection = nullptr;
    sd_bus* m_pSessionConnection = nullptr;
    std::vector<CMock> m_mocks;
};
