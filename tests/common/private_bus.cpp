/*
 * Runs private system and session buses for tests, with python-dbusmock processes on them playing
 * the services. CPrivateBuses starts two daemons, points the environment at them, and puts
 * everything back when it is destroyed. Mocks are child processes started after that, so they
 * inherit the new addresses. Requests to a mock or a daemon go through Call, which uses one
 * connection per bus, opened on first use; the Append helpers write the arguments and their errors
 * stop the call from being sent.
 */
#include "common/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Handed to each child as it stands at that moment, which is how a mock learns the private
// addresses.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Debian's, never a python of another installation found first on PATH.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
// The interface through which a mock is controlled, as opposed to the interfaces it pretends to
// have.
constexpr const char* kMock = "org.freedesktop.DBus.Mock";
// Bounds of waiting for a daemon or a mock to come up; they come up in far
// less, but a loaded machine may be slow.
constexpr auto kStartBound = 20s;

// Anyone may own any name and talk to anyone: these buses hold only the test
// and its mocks.
std::string DaemonConfig(const std::string& strSocket) {
    // No service folders are listed, so the daemon starts nothing on demand: a name has an owner
    // only once some process has connected and claimed it.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           strSocket +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// Starts arguments[0], which must be a path because PATH is not searched, and returns its pid or
// -1. A non-negative nStdout becomes the child's stdout; otherwise stdout is appended to
// strOutput, which must then name a file. Stderr goes to strOutput whenever it is not empty.
pid_t Spawn(const std::vector<std::string>& arguments, int nStdout, const std::string& strOutput) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (nStdout >= 0) {
        // The duplicate does not inherit close-on-exec, so stdout stays open in the child while
        // the original pipe ends, made with O_CLOEXEC, close by themselves.
        posix_spawn_file_actions_adddup2(&actions, nStdout, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, strOutput.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    if (!strOutput.empty()) {
        // Stdout and stderr may open the same file separately; O_APPEND keeps them from writing
        // over each other.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, strOutput.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    // The pointers borrow from the strings in arguments, which outlive the spawn.
    std::vector<char*> argv;
    for (const std::string& strArgument : arguments)
        argv.push_back(const_cast<char*>(strArgument.c_str()));
    argv.push_back(nullptr);
    pid_t nPid = -1;
    // The pid is unspecified after a failed spawn, so it is set back to -1 for the callers'
    // checks.
    if (posix_spawn(&nPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) nPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return nPid;
}

void Stop(pid_t nPid) {
    // The guard matters: kill with 0 would signal the test's own process group, and with -1 every
    // process it may signal.
    if (nPid <= 0) return;
    ::kill(nPid, SIGTERM);
    // Waiting leaves no zombie behind and makes sure the process is gone before the caller goes on
    // to tear down what it used.
    int nStatus = 0;
    ::waitpid(nPid, &nStatus, 0);
}

// The first line the daemon prints, within the bound.
std::string ReadLine(int nFd) {
    std::string strLine;
    const auto tEnd = std::chrono::steady_clock::now() + kStartBound;
    while (strLine.find('\n') == std::string::npos && std::chrono::steady_clock::now() < tEnd) {
        pollfd pfd{nFd, POLLIN, 0};
        // Waits in slices of 100 ms so that the deadline is looked at even while the daemon stays
        // silent.
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t nRead = ::read(nFd, buffer, sizeof buffer);
        // End of stream without a newline means the daemon gave up; the result is then empty, as
        // it is after a timeout.
        if (nRead <= 0) break;
        strLine.append(buffer, static_cast<size_t>(nRead));
    }
    const size_t nEnd = strLine.find('\n');
    return nEnd == std::string::npos ? std::string() : strLine.substr(0, nEnd);
}

// Unset and set to an empty string are different states, and strValue is empty for both; bHad
// tells them apart.
void SetOrUnset(const char* pszName, bool bHad, const std::string& strValue) {
    if (bHad) {
        ::setenv(pszName, strValue.c_str(), 1);
    } else {
        ::unsetenv(pszName);
    }
}

// Writes an array of byte arrays; "/mnt" goes out as five bytes. Like the other writers here it
// returns a negative errno from the first step that fails and may leave its container open, which
// is harmless because Call drops such a message unsent.
int AppendByteStrings(sd_bus_message* pMessage, const std::vector<std::string>& strings) {
    int nResult = sd_bus_message_open_container(pMessage, 'a', "ay");
    for (const std::string& strValue : strings) {
        if (nResult < 0) break;
        // Mount points go with their terminating NUL, as UDisks2 sends them.
        nResult = sd_bus_message_append_array(pMessage, 'y', strValue.c_str(), strValue.size() + 1);
    }
    return nResult < 0 ? nResult : sd_bus_message_close_container(pMessage);
}

int AppendMethods(sd_bus_message* pMessage, const std::vector<CMockMethod>& methods) {
    // The element type is named up front, so an empty list still yields a valid empty array, which
    // AddObject needs to complete its arguments.
    int nResult = sd_bus_message_open_container(pMessage, 'a', "(ssss)");
    for (const CMockMethod& method : methods) {
        if (nResult < 0) break;
        nResult =
            sd_bus_message_append(pMessage, "(ssss)", method.strName.c_str(), method.strIn.c_str(),
                                  method.strOut.c_str(), method.strCode.c_str());
    }
    return nResult < 0 ? nResult : sd_bus_message_close_container(pMessage);
}

}  // namespace

// Gives the reason why the buses cannot be used, or an empty string when both tools are there. The
// answer is worked out once per process, as it costs a Python start.
std::string PrivateBusesMissing() {
    static const std::string strMissing = [] {
        if (::access(kDaemon, X_OK) != 0) return std::string("dbus-daemon is not installed");
        // Asks the very interpreter that StartMock runs, so the answer holds for the mocks too.
        const std::string strCheck = std::string(kPython) + " -c 'import dbusmock' 2>/dev/null";
        if (std::system(strCheck.c_str()) != 0)
            return std::string("python3-dbusmock is not installed");
        return std::string();
    }();
    return strMissing;
}

CPrivateBus::CPrivateBus(const std::string& strFolder) {
    const std::string strConfig = strFolder + "/bus.conf";
    // The temporary stream is closed at the end of this statement, so the configuration is written
    // out before the daemon reads it.
    std::ofstream(strConfig) << DaemonConfig(strFolder + "/socket");
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    // With --nofork the spawned pid is the daemon itself, which Stop relies on. The address it
    // prints arrives once it is listening, so reading that line is also the wait for it to be
    // ready.
    m_nPid =
        Spawn({kDaemon, "--config-file=" + strConfig, "--nofork", "--nopidfile", "--print-address"},
              pipeFds[1], strFolder + "/daemon.log");
    ::close(pipeFds[1]);
    // The write end has to be closed in this process first. While it was open here, a daemon that
    // died at once would never show as end of stream, and ReadLine would sit out its full bound.
    if (m_nPid > 0) m_strAddress = ReadLine(pipeFds[0]);
    ::close(pipeFds[0]);
}

CPrivateBus::~CPrivateBus() { Stop(m_nPid); }

// The parent of strFolder must exist, since mkdir makes one level only. The path should be short
// as well: the sockets lie below it, and a Unix socket path is limited to about a hundred bytes.
CPrivateBuses::CPrivateBuses(const std::string& strFolder) : m_strFolder(strFolder) {
    ::mkdir(strFolder.c_str(), 0700);
    ::mkdir((strFolder + "/system").c_str(), 0700);
    ::mkdir((strFolder + "/session").c_str(), 0700);
    m_pSystem = std::make_unique<CPrivateBus>(strFolder + "/system");
    m_pSession = std::make_unique<CPrivateBus>(strFolder + "/session");
    const char* pszSystem = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const char* pszSession = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The old values are copied into strings before setenv replaces them, because the pointers
    // from getenv need not stay valid after that.
    m_bHadSystem = pszSystem != nullptr;
    m_bHadSession = pszSession != nullptr;
    m_strOldSystem = pszSystem != nullptr ? pszSystem : "";
    m_strOldSession = pszSession != nullptr ? pszSession : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_pSystem->Address().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_pSession->Address().c_str(), 1);
}

CPrivateBuses::~CPrivateBuses() {
    // Teardown runs against the order of dependence: connections are flushed while their daemons
    // still live, then the mocks stop, then the buses. The environment is restored last. A
    // connection that was never opened is null, which sd-bus accepts here.
    sd_bus_flush_close_unref(m_pSystemConnection);
    sd_bus_flush_close_unref(m_pSessionConnection);
    for (const CMock& mock : m_mocks) Stop(mock.nPid);
    m_pSystem.reset();
    m_pSession.reset();
    SetOrUnset("DBUS_SYSTEM_BUS_ADDRESS", m_bHadSystem, m_strOldSystem);
    SetOrUnset("DBUS_SESSION_BUS_ADDRESS", m_bHadSession, m_strOldSession);
}

bool CPrivateBuses::IsRunning() const {
    // Tells whether both daemons announced an address at the start, not whether they are still
    // alive.
    return !m_pSystem->Address().empty() && !m_pSession->Address().empty();
}

// Returns a connection that this object keeps and owns, so callers must not unref it; null means
// it could not be opened.
sd_bus* CPrivateBuses::Connection(bool bSystem) {
    // A reference to the member, so that what sd_bus_new stores below is kept for the next call.
    sd_bus*& pBus = bSystem ? m_pSystemConnection : m_pSessionConnection;
    if (pBus == nullptr) {
        const std::string& strAddress = (bSystem ? m_pSystem : m_pSession)->Address();
        if (sd_bus_new(&pBus) < 0) return nullptr;
        // Being a bus client makes sd-bus send the Hello that a daemon demands before it passes on
        // messages.
        if (sd_bus_set_address(pBus, strAddress.c_str()) < 0 ||
            sd_bus_set_bus_client(pBus, 1) < 0 || sd_bus_start(pBus) < 0) {
            // The unref yields null, which resets the member, and the next call tries afresh.
            pBus = sd_bus_unref(pBus);
        }
    }
    return pBus;
}

// Starts a mock and waits until strName has an owner. The name and main path are only recorded
// here, not passed on: the arguments must themselves make the mock claim strName, or the wait
// fails.
bool CPrivateBuses::StartMock(bool bSystem, const std::string& strName,
                              const std::string& strMainPath,
                              const std::vector<std::string>& arguments) {
    CMock mock;
    mock.strName = strName;
    mock.strMainPath = strMainPath;
    mock.strLog = m_strFolder + "/" + strName + ".calls";
    std::vector<std::string> command{
        kPython, "-m", "dbusmock", bSystem ? "--system" : "--session", "-l", mock.strLog};
    command.insert(command.end(), arguments.begin(), arguments.end());
    mock.nPid = Spawn(command, -1, m_strFolder + "/" + strName + ".out");
    if (mock.nPid <= 0) return false;
    // Recorded before the wait, so the destructor also stops a mock that is running but never
    // claimed its name.
    m_mocks.push_back(mock);
    return WaitForOwner(bSystem, strName, mock.nPid);
}

// Asks the daemon itself every 20 ms until the name is owned, the mock exits or the bound has
// passed.
bool CPrivateBuses::WaitForOwner(bool bSystem, const std::string& strName, pid_t nPid) {
    const auto tEnd = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < tEnd) {
        // An int because sd-bus reads a 'b' into one. A failed call leaves it 0 and simply counts
        // as not owned yet.
        int nOwned = 0;
        Call(
            bSystem, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner",
            [&](sd_bus_message* pCall) {
                return sd_bus_message_append(pCall, "s", strName.c_str());
            },
            [&](sd_bus_message* pReply) { sd_bus_message_read(pReply, "b", &nOwned); });
        if (nOwned != 0) return true;
        int nStatus = 0;
        // With WNOHANG this gives 0 while the mock runs and its pid once it has ended, so a mock
        // that fails at startup is reported at once and not after twenty seconds.
        if (::waitpid(nPid, &nStatus, WNOHANG) == nPid) return false;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::vector<std::string> CPrivateBuses::MockLog(const std::string& strName) const {
    std::vector<std::string> lines;
    for (const CMock& mock : m_mocks) {
        if (mock.strName != strName) continue;
        // The file is read anew each time; an unknown name or a log that cannot be opened adds no
        // lines.
        std::ifstream log(mock.strLog);
        for (std::string strLine; std::getline(log, strLine);) lines.push_back(strLine);
    }
    return lines;
}

// Sends one method call and blocks for the reply. The result is empty on success, otherwise the
// D-Bus error name or a short text for a failure without one, so callers test it with empty().
// Either callback may be null, for a call without arguments or a reply of no interest.
std::string CPrivateBuses::Call(bool bSystem, const std::string& strDestination,
                                const std::string& strPath, const std::string& strInterface,
                                const std::string& strMember,
                                const std::function<int(sd_bus_message*)>& writeArguments,
                                const std::function<void(sd_bus_message*)>& readReply) {
    sd_bus* pBus = Connection(bSystem);
    if (pBus == nullptr) return "no bus";
    sd_bus_message* pCall = nullptr;
    int nResult =
        sd_bus_message_new_method_call(pBus, &pCall, strDestination.c_str(), strPath.c_str(),
                                       strInterface.c_str(), strMember.c_str());
    if (nResult >= 0 && writeArguments) nResult = writeArguments(pCall);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* pReply = nullptr;
    // The timeout is in microseconds: ten seconds.
    if (nResult >= 0) nResult = sd_bus_call(pBus, pCall, 10'000'000, &error, &pReply);
    std::string strError;
    if (nResult < 0) {
        strError = sd_bus_error_is_set(&error) ? error.name : "call failed";
    } else if (readReply) {
        // The reply is released below, so the callback must copy whatever it wants to keep.
        readReply(pReply);
    }
    // Each path past message creation ends here; the unrefs accept null, as when no reply came.
    // The error name has already been copied into strError.
    sd_bus_error_free(&error);
    sd_bus_message_unref(pReply);
    sd_bus_message_unref(pCall);
    return strError;
}

// Writes one value by its D-Bus type string, wrapped in a variant of that type if bVariant is set.
int CPrivateBuses::AppendValue(sd_bus_message* pMessage, const CBusValue& value, bool bVariant) {
    int nResult =
        bVariant ? sd_bus_message_open_container(pMessage, 'v', value.strType.c_str()) : 0;
    if (nResult < 0) return nResult;
    if (value.strType == "s" || value.strType == "o") {
        nResult = sd_bus_message_append_basic(pMessage, value.strType[0], value.strText.c_str());
    } else if (value.strType == "b") {
        // sd-bus reads a 'b' through a pointer to int, so the number cannot be passed by its own
        // address; any non-zero number becomes 1.
        const int nFlag = value.nNumber != 0;
        nResult = sd_bus_message_append_basic(pMessage, 'b', &nFlag);
    } else if (value.strType == "t") {
        nResult = sd_bus_message_append_basic(pMessage, 't', &value.nNumber);
    } else if (value.strType == "u") {
        // Only the low 32 bits are kept: 4294967297 would go out as 1.
        const auto nValue = static_cast<std::uint32_t>(value.nNumber);
        nResult = sd_bus_message_append_basic(pMessage, 'u', &nValue);
    } else if (value.strType == "aay") {
        nResult = AppendByteStrings(pMessage, value.strings);
    } else if (value.strType == "as") {
        nResult = sd_bus_message_open_container(pMessage, 'a', "s");
        for (const std::string& strValue : value.strings) {
            if (nResult >= 0)
                nResult = sd_bus_message_append_basic(pMessage, 's', strValue.c_str());
        }
        if (nResult >= 0) nResult = sd_bus_message_close_container(pMessage);
    } else {
        // A type not handled above fails the whole call instead of sending an empty variant.
        nResult = -EINVAL;
    }
    if (nResult >= 0 && bVariant) nResult = sd_bus_message_close_container(pMessage);
    return nResult;
}

// Writes a dictionary of names to variants. Each entry opens its own 'e' container and closes it
// again before the next, and after a failure the remaining steps are skipped.
int CPrivateBuses::AppendProperties(sd_bus_message* pMessage, const CBusProperties& properties) {
    int nResult = sd_bus_message_open_container(pMessage, 'a', "{sv}");
    for (const auto& [strName, value] : properties) {
        if (nResult >= 0) nResult = sd_bus_message_open_container(pMessage, 'e', "sv");
        if (nResult >= 0) nResult = sd_bus_message_append_basic(pMessage, 's', strName.c_str());
        if (nResult >= 0) nResult = AppendValue(pMessage, value, true);
        if (nResult >= 0) nResult = sd_bus_message_close_container(pMessage);
    }
    return nResult < 0 ? nResult : sd_bus_message_close_container(pMessage);
}

bool CPrivateBuses::AddObject(bool bSystem, const std::string& strName, const std::string& strPath,
                              const std::string& strInterface, const CBusProperties& properties,
                              const std::vector<CMockMethod>& methods) {
    // Goes to the mock's main object, since strPath does not exist until this call has made it.
    // The arguments must follow the order path, interface, properties, methods.
    return Call(bSystem, strName, MainPath(strName), kMock, "AddObject",
                [&](sd_bus_message* pCall) {
                    int nResult =
                        sd_bus_message_append(pCall, "ss", strPath.c_str(), strInterface.c_str());
                    if (nResult >= 0) nResult = AppendProperties(pCall, properties);
                    return nResult < 0 ? nResult : AppendMethods(pCall, methods);
                })
        .empty();
}

std::string CPrivateBuses::MainPath(const std::string& strName) const {
    for (const CMock& mock : m_mocks) {
        if (mock.strName == strName) return mock.strMainPath;
    }
    // A name that StartMock did not record is addressed at the root path.
    return "/";
}

bool CPrivateBuses::AddProperties(bool bSystem, const std::string& strName,
                                  const std::string& strPath, const std::string& strInterface,
                                  const CBusProperties& properties) {
    // Sent to the object at strPath itself, which must therefore exist already, unlike in
    // AddObject.
    return Call(bSystem, strName, strPath, kMock, "AddProperties",
                [&](sd_bus_message* pCall) {
                    const int nResult = sd_bus_message_append(pCall, "s", strInterface.c_str());
                    return nResult < 0 ? nResult : AppendProperties(pCall, properties);
                })
        .empty();
}

bool CPrivateBuses::AddMethod(bool bSystem, const std::string& strName, const std::string& strPath,
                              const std::string& strInterface, const CMockMethod& method) {
    // The five strings are interface, name, input signature, output signature and the Python code
    // that the mock runs when the method is called.
    return Call(bSystem, strName, strPath, kMock, "AddMethod",
                [&](sd_bus_message* pCall) {
                    return sd_bus_message_append(pCall, "sssss", strInterface.c_str(),
                                                 method.strName.c_str(), method.strIn.c_str(),
                                                 method.strOut.c_str(), method.strCode.c_str());
                })
        .empty();
}

bool CPrivateBuses::UpdateProperties(bool bSystem, const std::string& strName,
                                     const std::string& strPath, const std::string& strInterface,
                                     const CBusProperties& properties) {
    // Besides changing the values, the mock emits PropertiesChanged for them, so this is how a
    // test plays a service whose state changes.
    return Call(bSystem, strName, strPath, kMock, "UpdateProperties",
                [&](sd_bus_message* pCall) {
                    const int nResult = sd_bus_message_append(pCall, "s", strInterface.c_str());
                    return nResult < 0 ? nResult : AppendProperties(pCall, properties);
                })
        .empty();
}

bool CPrivateBuses::RemoveObject(bool bSystem, const std::string& strName,
                                 const std::string& strPath) {
    // Addressed to the main object as in AddObject, with the object to remove as the argument.
    return Call(bSystem, strName, MainPath(strName), kMock, "RemoveObject",
                [&](sd_bus_message* pCall) {
                    return sd_bus_message_append(pCall, "s", strPath.c_str());
                })
        .empty();
}

// Has the mock send a signal from strPath. writeArguments must be set and append the final
// argument whole: an array of variants, 'av', empty for a signal without values, matching
// strSignature.
bool CPrivateBuses::EmitSignal(bool bSystem, const std::string& strName, const std::string& strPath,
                               const std::string& strInterface, const std::string& strSignal,
                               const std::string& strSignature,
                               const std::function<int(sd_bus_message*)>& writeArguments) {
    return Call(bSystem, strName, strPath, kMock, "EmitSignal",
                [&](sd_bus_message* pCall) {
                    const int nResult =
                        sd_bus_message_append(pCall, "sss", strInterface.c_str(), strSignal.c_str(),
                                              strSignature.c_str());
                    return nResult < 0 ? nResult : writeArguments(pCall);
                })
        .empty();
}

// Lists the methods called on the object, in the order in which the mock reports them. A failed
// GetCalls also gives an empty list, so an empty result alone does not prove that nothing was
// called.
std::vector<std::string> CPrivateBuses::CalledMethods(bool bSystem, const std::string& strName,
                                                      const std::string& strPath) {
    std::vector<std::string> names;
    Call(bSystem, strName, strPath, kMock, "GetCalls", nullptr, [&](sd_bus_message* pReply) {
        if (sd_bus_message_enter_container(pReply, 'a', "(tsav)") <= 0) return;
        while (sd_bus_message_enter_container(pReply, 'r', "tsav") > 0) {
            std::uint64_t nTime = 0;
            const char* pszName = nullptr;
            // The name points into the reply; push_back copies it into a string before Call
            // releases the message.
            if (sd_bus_message_read(pReply, "ts", &nTime, &pszName) > 0) names.push_back(pszName);
            // The call's arguments must be skipped, because sd-bus refuses to leave a container
            // that has unread content.
            sd_bus_message_skip(pReply, "av");
            sd_bus_message_exit_container(pReply);
        }
        sd_bus_message_exit_container(pReply);
    });
    return names;
}
