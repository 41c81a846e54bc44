// kestrel-update-cli run as a user runs it: a child process with pipes, or
// with a pseudo-terminal where the bars, the licence prompt and Ctrl-C matter.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/recording_controls.h"
#include "common/service_fixture.h"
#include "store/map_database.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kRunTimeout = 60s;

// The environment of the child: ours, with the language pinned to English
// unless a test says otherwise, and the entries given.
class CChildEnv {
public:
    CChildEnv() {
        for (char** p = environ; *p != nullptr; ++p) {
            const std::string strEntry = *p;
            const std::size_t nEquals = strEntry.find('=');
            if (nEquals != std::string::npos) {
                m_vars[strEntry.substr(0, nEquals)] = strEntry.substr(nEquals + 1);
            }
        }
        for (const char* szName : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "PAGER"}) {
            m_vars.erase(szName);
        }
        m_vars["LANG"] = "C";
    }
    void Set(const std::string& strName, const std::string& strValue) {
        m_vars[strName] = strValue;
    }
    // The settings the fixture's service gave this process.
    void SetService(const CServiceSettings& settings) {
        Set("KESTREL_SERVICE_HOST", settings.m_strServiceHost);
        Set("KESTREL_SERVICE_HTTPS_PORT", std::to_string(settings.m_nHttpsPort));
        Set("KESTREL_SERVICE_HTTP_PORT", std::to_string(settings.m_nHttpPort));
        Set("KESTREL_DATA_HOST", settings.m_strDataHost);
        Set("KESTREL_CA_FILE", settings.m_strCaFile);
        Set("KESTREL_DEM_MD5", settings.m_strDemMd5);
        Set("KESTREL_HDR_MD5", settings.m_strHdrMd5);
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        for (const auto& [strName, strValue] : m_vars) entries.push_back(strName + "=" + strValue);
        return entries;
    }

private:
    std::map<std::string, std::string> m_vars;
};

// argv and envp arrays made before fork: the child only calls execve.
struct CExecArgs {
    CExecArgs(const std::vector<std::string>& args, const CChildEnv& env)
        : m_args{KESTREL_CLI_EXE}, m_env(env.Entries()) {
        m_args.insert(m_args.end(), args.begin(), args.end());
        for (auto& str : m_args) m_argv.push_back(str.data());
        m_argv.push_back(nullptr);
        for (auto& str : m_env) m_envp.push_back(str.data());
        m_envp.push_back(nullptr);
    }
    [[noreturn]] void Exec() {
        ::execve(KESTREL_CLI_EXE, m_argv.data(), m_envp.data());
        ::_exit(127);
    }
    std::vector<std::string> m_args;
    std::vector<std::string> m_env;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

struct CCliResult {
    int nExit = -1;  // -1: did not exit in time (it was killed)
    std::string strOut;
    std::string strErr;
};

int ExitCodeOf(int nStatus) {
    if (WIFEXITED(nStatus)) return WEXITSTATUS(nStatus);
    if (WIFSIGNALED(nStatus)) return 128 + WTERMSIG(nStatus);
    return -1;
}

// Appends what the descriptor has; false at its end.
bool Drain(int nFd, std::string& strOut) {
    char buffer[65536];
    const ssize_t nRead = ::read(nFd, buffer, sizeof buffer);
    if (nRead > 0) strOut.append(buffer, static_cast<std::size_t>(nRead));
    return nRead > 0 || (nRead < 0 && (errno == EAGAIN || errno == EINTR));
}

// Runs the CLI with standard input from /dev/null and both outputs piped.
CCliResult RunCli(const std::vector<std::string>& args, const CChildEnv& env) {
    CExecArgs exec(args, env);
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int nNull = ::open("/dev/null", O_RDONLY);
        ::dup2(nNull, STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        exec.Exec();
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    CCliResult result;
    bool bOutOpen = true;
    bool bErrOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    while ((bOutOpen || bErrOpen) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{bOutOpen ? outPipe[0] : -1, POLLIN, 0},
                         {bErrOpen ? errPipe[0] : -1, POLLIN, 0}};
        if (::poll(fds, 2, 100) <= 0) continue;
        if (fds[0].revents != 0) bOutOpen = Drain(outPipe[0], result.strOut);
        if (fds[1].revents != 0) bErrOpen = Drain(errPipe[0], result.strErr);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int nStatus = 0;
    if (bOutOpen || bErrOpen) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &nStatus, 0);
        return result;
    }
    ::waitpid(pid, &nStatus, 0);
    result.nExit = ExitCodeOf(nStatus);
    return result;
}

// The CLI on a pseudo-terminal: what it writes there, keys typed into it.
class CPtyCli {
public:
    CPtyCli(const std::vector<std::string>& args, const CChildEnv& env) {
        CExecArgs exec(args, env);
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 120;
        m_nPid = ::forkpty(&m_nMaster, nullptr, nullptr, &size);
        if (m_nPid == 0) exec.Exec();
        if (m_nMaster >= 0) ::fcntl(m_nMaster, F_SETFL, O_NONBLOCK);
    }
    ~CPtyCli() {
        if (m_nPid > 0 && m_nExit == kRunning) {
            ::kill(m_nPid, SIGKILL);
            ::waitpid(m_nPid, nullptr, 0);
        }
        if (m_nMaster >= 0) ::close(m_nMaster);
    }
    CPtyCli(const CPtyCli&) = delete;
    CPtyCli& operator=(const CPtyCli&) = delete;

    bool Started() const { return m_nPid > 0 && m_nMaster >= 0; }
    // Keys typed at the terminal; true when the terminal took them all.
    bool Type(const std::string& strKeys) {
        return ::write(m_nMaster, strKeys.data(), strKeys.size()) ==
               static_cast<ssize_t>(strKeys.size());
    }

    // Reads until strText has appeared or the time is up.
    bool WaitForText(const std::string& strText, std::chrono::milliseconds timeout = kRunTimeout) {
        return WaitUntil([&] { return m_strOutput.find(strText) != std::string::npos; }, timeout);
    }
    // Reads (keeping the terminal drained) until the condition holds.
    template <typename F>
    bool WaitUntil(F condition, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline || !ReadSome()) return condition();
        }
        return true;
    }
    // The exit code, or -1 when it did not end in time.
    int WaitForExit(std::chrono::milliseconds timeout = kRunTimeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_nExit == kRunning && std::chrono::steady_clock::now() < deadline) {
            ReadSome();
            int nStatus = 0;
            if (::waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid) m_nExit = ExitCodeOf(nStatus);
        }
        while (m_nExit != kRunning && ReadSome()) {
        }
        return m_nExit == kRunning ? -1 : m_nExit;
    }
    const std::string& Output() const { return m_strOutput; }

private:
    static constexpr int kRunning = -1000;

    // False once the terminal is closed (the child has gone).
    bool ReadSome() {
        pollfd pfd{m_nMaster, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) return true;
        char buffer[65536];
        const ssize_t nRead = ::read(m_nMaster, buffer, sizeof buffer);
        if (nRead > 0) m_strOutput.append(buffer, static_cast<std::size_t>(nRead));
        return nRead > 0 || (nRead < 0 && (errno == EAGAIN || errno == EINTR));
    }

    pid_t m_nPid = -1;
    int m_nMaster = -1;
    int m_nExit = kRunning;
    std::string m_strOutput;
};

bool Contains(const std::string& strText, const std::string& strPart) {
    return strText.find(strPart) != std::string::npos;
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& strPath, const std::string& strText) {
    fs::create_directories(fs::path(strPath).parent_path());
    std::ofstream(strPath, std::ios::binary) << strText;
}

// The status of each printed row: its name (second column) -> status.
std::map<std::string, std::string> RowStatuses(const std::string& strOut) {
    std::map<std::string, std::string> statuses;
    std::istringstream lines(strOut);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        const std::size_t nStatusEnd = strLine.find("  ");
        if (nStatusEnd == std::string::npos) continue;
        const std::size_t nNameStart = strLine.find_first_not_of(' ', nStatusEnd);
        const std::size_t nNameEnd = strLine.find("  ", nNameStart);
        if (nNameStart == std::string::npos || nNameEnd == std::string::npos) continue;
        statuses[strLine.substr(nNameStart, nNameEnd - nNameStart)] = strLine.substr(0, nStatusEnd);
    }
    return statuses;
}

bool HasControlCharacters(const std::string& strText) {
    for (unsigned char c : strText) {
        if (c < 0x20 && c != '\n' && c != '\t') return true;
    }
    return false;
}

std::int64_t FileSize(const std::string& strPath) {
    struct stat info {};
    return ::stat(strPath.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

class CliTest : public CServiceTest {
protected:
    CChildEnv ServiceEnv() const {
        CChildEnv env;
        env.SetService(g_ServiceSettings);
        return env;
    }
    std::vector<std::string> UpdateArgs(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args{"update", Catalogue().m_strSerial, "--dest", DestPath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::string DemPath() const { return DestPath() + "/data/dem/w020n90.dem"; }
    std::string DatabasePath() const { return TempDir() + "/xdg/KestrelUpdater/KestrelUpdate.db"; }
};

// --- usage -------------------------------------------------------------------

TEST(CliUsageTest, HelpNamesTheCommandsAndSettings) {
    const CCliResult result = RunCli({"--help"}, CChildEnv());
    EXPECT_EQ(result.nExit, 0);
    for (const char* szPart :
         {"update SERIAL", "--dest DIR", "--force", "--min-scale X", "--accept-licence", "list",
          "delete SERIAL", "--service-host", "--data-host", "--ca-file", "--dem-md5",
          "KESTREL_SERVICE_HOST", "130"}) {
        EXPECT_TRUE(Contains(result.strOut, szPart)) << szPart;
    }
    const CCliResult version = RunCli({"--version"}, CChildEnv());
    EXPECT_EQ(version.nExit, 0);
    EXPECT_TRUE(Contains(version.strOut, "kestrel-update-cli ")) << version.strOut;
}

TEST(CliUsageTest, BadCommandLinesAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"update"},
        {"update", "A", "B"},
        {"update", "ABC12345", "--dest"},
        {"update", "ABC12345", "--min-scale", "abc"},
        {"update", "ABC12345", "--min-scale", "1.5"},
        {"update", "ABC12345", "--min-scale=0.05"},
        {"update", "ABC12345", "--bogus"},
        {"list", "--force"},
        {"delete"},
        {"list", "--service-http-port", "99999"},
        {"list", "--service-host", "evil.example/path?x="},
    };
    for (const auto& args : cases) {
        std::string strLine;
        for (const auto& str : args) strLine += str + " ";
        const CCliResult result = RunCli(args, CChildEnv());
        EXPECT_EQ(result.nExit, 2) << strLine;
        EXPECT_TRUE(Contains(result.strErr, "--help")) << strLine << result.strErr;
        EXPECT_TRUE(result.strOut.empty()) << strLine;
    }
}

// --- runs that end early -------------------------------------------------------

TEST_F(CliTest, BadDestinationIsReportedInTheUsersLanguage) {
    const std::string strNoMaps = TempDir() + "/empty";
    fs::create_directories(strNoMaps);
    struct CCase {
        const char* szLang;
        const char* szMessage;
    };
    const CCase cases[] = {
        {"C",
         "Map Download: Bad destination directory\nChoose the Kestrel Directory (normally "
         "'Brenntal Kestrel')\n"},
        {"de_DE.UTF-8",
         "Kartendownload: Falsches Zielverzeichnis. Bitte Kestrel Verzeichnis auswählen.\n(normal "
         "'Brenntal Kestrel' auf dem Kestrel Datenträger)\n"},
    };
    for (const CCase& c : cases) {
        CChildEnv env = ServiceEnv();
        env.Set("LANG", c.szLang);
        const CCliResult result =
            RunCli({"update", "ABC12345", "--dest", strNoMaps, "--accept-licence"}, env);
        EXPECT_EQ(result.nExit, 1) << c.szLang;
        EXPECT_TRUE(Contains(result.strErr, c.szMessage)) << result.strErr;
        EXPECT_TRUE(result.strOut.empty()) << result.strOut;
    }
    EXPECT_EQ(Service().RequestCount("/updatemanager/"), 0);  // nothing was asked
}

TEST_F(CliTest, UnknownSerialShowsTheServicesReason) {
    const CCliResult result =
        RunCli({"update", Catalogue().m_strUnknownSerial, "--dest", DestPath(), "--accept-licence"},
               ServiceEnv());
    EXPECT_EQ(result.nExit, 1);
    EXPECT_TRUE(Contains(result.strErr,
                         "Map Download: Download Error: " + Catalogue().m_strUnknownReason + "\n"))
        << result.strErr;
    EXPECT_FALSE(fs::exists(DestPath() + "/license.txt"));
}

TEST_F(CliTest, LicenceIsRefusedWithoutTerminalOrOption) {
    const CCliResult result = RunCli(UpdateArgs(), ServiceEnv());
    EXPECT_EQ(result.nExit, 1);
    EXPECT_TRUE(Contains(result.strErr, "licence not accepted; use --accept-licence"))
        << result.strErr;
    EXPECT_TRUE(result.strOut.empty()) << result.strOut;  // no item was installed
    EXPECT_FALSE(fs::exists(DestPath() + "/maps/Alps"));
    EXPECT_FALSE(fs::exists(DemPath()));
}

// --- whole runs -------------------------------------------------------------------

TEST_F(CliTest, PlainOutputUpdatesThenFindsEverythingUpToDate) {
    const CCliResult first = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    ASSERT_EQ(first.nExit, 0) << first.strErr;
    EXPECT_TRUE(Contains(first.strErr, "Kestrel Update: Download finished\n")) << first.strErr;
    EXPECT_FALSE(HasControlCharacters(first.strOut + first.strErr));
    const auto firstRows = RowStatuses(first.strOut);
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    // Every item of the documents plus the two elevation files, one line each.
    EXPECT_EQ(firstRows.size(), pProduct->m_items.size() + 2) << first.strOut;
    for (const auto& [strName, strStatus] : firstRows) {
        EXPECT_TRUE(strStatus == "OK" || strStatus == "Revoked" || strStatus == "Deleted")
            << strName << ": " << strStatus;
    }
    EXPECT_EQ(firstRows.at("W020N90.DEM"), "OK");

    const CCliResult second = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    ASSERT_EQ(second.nExit, 0) << second.strErr;
    for (const auto& [strName, strStatus] : RowStatuses(second.strOut)) {
        EXPECT_TRUE(strStatus == "Up to date" || strStatus == "Revoked" || strStatus == "Deleted")
            << strName << ": " << strStatus;
    }
}

// "Download finished" is shown either way; a script must still learn that
// the device is not up to date.
TEST_F(CliTest, FinishedRunWithAFailureExitsOne) {
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    const std::string strDocument = pProduct->m_documents.front();
    struct CCase {
        std::string strPath;
        CServiceFault::EKind eKind;
        std::string strShown;
    };
    const CCase cases[] = {
        {"/iPhone/W020N90.HDR", CServiceFault::ErrorPage, "MD5 Error   W020N90.HDR"},
        {"/updatemanager/" + strDocument.substr(0, strDocument.find('?')), CServiceFault::Refuse,
         "Map Download: Download Error\n"},
    };
    for (const CCase& c : cases) {
        Service().ClearFaults();
        CServiceFault fault;
        fault.m_eKind = c.eKind;
        Service().SetFault(c.strPath, fault);
        const CCliResult result = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
        EXPECT_EQ(result.nExit, 1) << c.strPath;
        EXPECT_TRUE(Contains(result.strErr, "Kestrel Update: Download finished")) << result.strErr;
        EXPECT_TRUE(Contains(result.strOut + result.strErr, c.strShown))
            << result.strOut << result.strErr;
    }
}

TEST_F(CliTest, TerminalShowsLicenceAsksAndDrawsBothBars) {
    CChildEnv env = ServiceEnv();
    env.Set("PAGER", "cat");
    CPtyCli cli(UpdateArgs(), env);
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.WaitForText("Accept the licence? [y/N]")) << cli.Output();
    EXPECT_TRUE(Contains(cli.Output(), "== Licence contract ==")) << cli.Output();
    ASSERT_TRUE(cli.Type("y\n"));
    ASSERT_EQ(cli.WaitForExit(), 0) << cli.Output();
    const std::string& strOut = cli.Output();
    EXPECT_TRUE(Contains(strOut, "\033[K")) << "bars are redrawn in place";
    EXPECT_TRUE(Contains(strOut, "File:  [")) << strOut;
    EXPECT_TRUE(Contains(strOut, "Total: [")) << strOut;
    EXPECT_TRUE(Contains(strOut, " of 54.9 MiB")) << "bytes of the elevation tile";
    EXPECT_TRUE(Contains(strOut, "Download finished"));
    EXPECT_TRUE(fs::exists(DemPath()));
}

TEST_F(CliTest, LicenceRefusedAtThePrompt) {
    CChildEnv env = ServiceEnv();
    env.Set("PAGER", "cat");
    CPtyCli cli(UpdateArgs(), env);
    ASSERT_TRUE(cli.WaitForText("Accept the licence? [y/N]")) << cli.Output();
    ASSERT_TRUE(cli.Type("n\n"));
    EXPECT_EQ(cli.WaitForExit(), 1) << cli.Output();
    EXPECT_TRUE(Contains(cli.Output(), "licence not accepted"));
    EXPECT_FALSE(fs::exists(DestPath() + "/maps/Alps"));
}

// --- Ctrl-C -------------------------------------------------------------------------

TEST_F(CliTest, CtrlCDuringLargeTransferCancelsAndKeepsOlderCopy) {
    WriteFile(DemPath(), "the older copy of the tile");
    // The tile stops flowing part way, so that Ctrl-C surely meets the transfer.
    constexpr std::int64_t kStallAt = 4 * 1024 * 1024;
    CServiceFault stall;
    stall.m_eKind = CServiceFault::Stall;
    stall.m_nBytes = kStallAt;
    Service().SetFault("/iPhone/W020N90.DEM", stall);

    CPtyCli cli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    ASSERT_TRUE(cli.Started());
    const std::string strPart = DemPath() + ".part";
    // Not the whole stall amount: its last bytes may wait in the server's buffers.
    ASSERT_TRUE(cli.WaitUntil([&] { return FileSize(strPart) >= kStallAt / 2; }, kRunTimeout))
        << cli.Output();
    ASSERT_TRUE(cli.Type("\x03"));
    // Well before the transfer's own 15-second stall limit could end it.
    EXPECT_EQ(cli.WaitForExit(5s), 130) << cli.Output();
    EXPECT_TRUE(Contains(cli.Output(), "Cancelling...")) << cli.Output();
    EXPECT_TRUE(Contains(cli.Output(), "Canceled    W020N90.DEM")) << cli.Output();
    EXPECT_EQ(ReadFile(DemPath()), "the older copy of the tile");
    // Kept for the next run to resume.
    EXPECT_GE(FileSize(strPart), kStallAt / 2);
    EXPECT_LE(FileSize(strPart), kStallAt);
}

TEST_F(CliTest, SecondCtrlCEndsAtOnceWhereTheRunCannotStop) {
    // A lookup that hangs: the run drains no messages until it returns.
    CServiceFault stall;
    stall.m_eKind = CServiceFault::Stall;
    Service().SetFault("/updatemanager/checkproduct.php", stall);
    CPtyCli cli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.WaitUntil(
        [&] { return Service().RequestCount("/updatemanager/checkproduct.php") > 0; }, 20s));
    ASSERT_TRUE(cli.Type("\x03"));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(cli.Type("\x03"));
    EXPECT_EQ(cli.WaitForExit(3s), 130) << cli.Output();
}

// --- the map list ---------------------------------------------------------------------

TEST_F(CliTest, ListAndDeleteWorkOnTheDatabase) {
    {
        CMapDatabase db;
        CRecordingListView list;
        double dMinScale = 0.6;
        db.OpenMapDatabase(DatabasePath(), list, dMinScale);
        ASSERT_TRUE(db.IsOpen());
        db.RecordMapUpdate("ABC12345", "Alps 2024");
        db.RecordMapUpdate("KES00042", "Österreich Süd");
    }
    const CCliResult list = RunCli({"list"}, CChildEnv());
    ASSERT_EQ(list.nExit, 0) << list.strErr;
    EXPECT_TRUE(Contains(list.strOut, "Serial")) << list.strOut;
    EXPECT_TRUE(Contains(list.strOut, "Last Update Download")) << list.strOut;
    EXPECT_TRUE(Contains(list.strOut, "ABC12345  Alps 2024")) << list.strOut;
    EXPECT_TRUE(Contains(list.strOut, "KES00042  Österreich Süd")) << list.strOut;

    const CCliResult deleted = RunCli({"delete", " abc12345 "}, CChildEnv());
    EXPECT_EQ(deleted.nExit, 0) << deleted.strErr;
    const CCliResult missing = RunCli({"delete", "NOPE0000"}, CChildEnv());
    EXPECT_EQ(missing.nExit, 1);
    EXPECT_TRUE(Contains(missing.strErr, "NOPE0000")) << missing.strErr;

    const CCliResult after = RunCli({"list"}, CChildEnv());
    EXPECT_FALSE(Contains(after.strOut, "ABC12345")) << after.strOut;
    EXPECT_TRUE(Contains(after.strOut, "KES00042")) << after.strOut;
    CMapDatabase db;
    CRecordingListView rows;
    double dMinScale = 0.6;
    db.OpenMapDatabase(DatabasePath(), rows, dMinScale);
    ASSERT_EQ(rows.GetItemCount(), 1);
    EXPECT_EQ(rows.GetItemText(0, 0), "KES00042");
}

}  // namespace
