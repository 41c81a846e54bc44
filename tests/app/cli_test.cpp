// kestrel-update-cli run as a user runs it: a child process with pipes, or
// with a pseudo-terminal where the bars, the licence prompt and Ctrl-C matter.

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/private_bus.h"
#include "common/recording_controls.h"
#include "common/service_fixture.h"
#include "common/udisks_mock.h"
#include "store/map_database.h"
#include "support/display_format.h"
#include "support/file_utils.h"
#include "support/text_utils.h"

// Starts the command-line program as a child process and judges it from outside: by exit code,
// output, files, database, log and the requests the service counted. A test builds a CChildEnv and
// passes it with the arguments to RunCli or CPtyCli, which both go through CExecArgs to execve.
// RunCli blocks until the child has ended and returns its text, while CPtyCli returns at once so
// that a test can wait for text, type keys and resize in turn. Service faults are set before the
// child that should meet them starts. Runs within one test share the device and state folders, so
// their order often matters.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Bounds one child, so that a hang fails its test instead of blocking the suite. RunCli kills the
// child when this runs out; the waits of CPtyCli take it as their default and leave the killing to
// the destructor.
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
        // The fixture's settings keep no store unless a test turns it on.
        Set("KESTREL_CACHE_LIMIT", std::to_string(settings.m_nCacheLimitBytes));
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        for (const auto& [strName, strValue] : m_vars) entries.push_back(strName + "=" + strValue);
        return entries;
    }

private:
    // Keyed by name, so that Set overwrites and the constructor can erase.
    std::map<std::string, std::string> m_vars;
};

// argv and envp arrays made before fork: the child only calls execve.
struct CExecArgs {
    // wrapper: a program that runs the command line program (strace ...).
    CExecArgs(const std::vector<std::string>& args, const CChildEnv& env,
              const std::vector<std::string>& wrapper = {})
        : m_args(wrapper), m_env(env.Entries()) {
        m_args.push_back(KESTREL_CLI_EXE);
        m_args.insert(m_args.end(), args.begin(), args.end());
        for (auto& str : m_args) m_argv.push_back(str.data());
        m_argv.push_back(nullptr);
        for (auto& str : m_env) m_envp.push_back(str.data());
        m_envp.push_back(nullptr);
    }
    [[noreturn]] void Exec() {
        ::execve(m_argv[0], m_argv.data(), m_envp.data());
        ::_exit(127);
    }
    std::vector<std::string> m_args;
    std::vector<std::string> m_env;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

// What a finished child left. The text gathered so far is kept even when the child ran out of
// time, so a failing test can still print it. An nExit of -1 also results when the pipes could not
// be made.
struct CCliResult {
    int nExit = -1;  // -1: did not exit in time (it was killed)
    std::string strOut;
    std::string strErr;
};

// Follows the shell's convention of 128 plus the signal number: a child killed by SIGINT (2) gives
// 130. A test that expects 130 therefore accepts both a program that exits with 130 itself and one
// that the signal ended.
int ExitCodeOf(int nStatus) {
    if (WIFEXITED(nStatus)) return WEXITSTATUS(nStatus);
    if (WIFSIGNALED(nStatus)) return 128 + WTERMSIG(nStatus);
    return -1;
}

// Appends what the descriptor has; false at its end.
bool Drain(int nFd, std::string& strOut) {
    // Makes a single read, so callers poll first; on a blocking pipe with nothing in it the call
    // would wait. EAGAIN and EINTR mean "nothing just now" and count as open, while a read of 0
    // bytes or another error counts as the end.
    char buffer[65536];
    const ssize_t nRead = ::read(nFd, buffer, sizeof buffer);
    if (nRead > 0) strOut.append(buffer, static_cast<std::size_t>(nRead));
    return nRead > 0 || (nRead < 0 && (errno == EAGAIN || errno == EINTR));
}

// Runs the CLI with standard input from /dev/null and both outputs piped.
// Once interruptWhen holds, the child gets SIGINT (Ctrl-C) once.
CCliResult RunCli(const std::vector<std::string>& args, const CChildEnv& env,
                  const std::function<bool()>& interruptWhen = {},
                  const std::vector<std::string>& wrapper = {}) {
    CExecArgs exec(args, env, wrapper);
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
    bool bInterrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    while ((bOutOpen || bErrOpen) && std::chrono::steady_clock::now() < deadline) {
        if (interruptWhen && !bInterrupted && interruptWhen()) {
            ::kill(pid, SIGINT);
            bInterrupted = true;
        }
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
    // forkpty makes the new terminal the child's controlling terminal and its standard input,
    // output and error. That is what turns a typed Ctrl-C into a signal. The size is fixed at 40
    // by 120 so that the width of drawn lines does not depend on where the tests run.
    CPtyCli(const std::vector<std::string>& args, const CChildEnv& env) {
        CExecArgs exec(args, env);
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 120;
        m_nPid = ::forkpty(&m_nMaster, nullptr, nullptr, &size);
        if (m_nPid == 0) exec.Exec();
        // The master must not block: ReadSome treats EAGAIN as "still open", and Type reports a
        // write that the terminal could not take whole. A failed forkpty is not reported here;
        // tests ask Started().
        if (m_nMaster >= 0) ::fcntl(m_nMaster, F_SETFL, O_NONBLOCK);
    }
    ~CPtyCli() {
        // Only a child not yet reaped is signalled. Once waitpid has collected it, the system may
        // give its pid to an unrelated process, and m_nExit no longer being kRunning marks that
        // point.
        if (m_nPid > 0 && m_nExit == kRunning) {
            ::kill(m_nPid, SIGKILL);
            ::waitpid(m_nPid, nullptr, 0);
        }
        if (m_nMaster >= 0) ::close(m_nMaster);
    }
    // The object owns a process and a descriptor; a copy's destructor would kill and close them a
    // second time.
    CPtyCli(const CPtyCli&) = delete;
    CPtyCli& operator=(const CPtyCli&) = delete;

    bool Started() const { return m_nPid > 0 && m_nMaster >= 0; }
    // Keys typed at the terminal; true when the terminal took them all.
    bool Type(const std::string& strKeys) {
        // The keys pass through the terminal's line handling, as from a keyboard. In the usual
        // mode "\x03" becomes SIGINT for the foreground process group, and "\n" completes a line
        // for a program that reads an answer.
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
    bool Signal(int nSignal) { return ::kill(m_nPid, nSignal) == 0; }
    // The terminal is closed, as when its window is: the kernel sends SIGHUP,
    // and writes to it fail from then on.
    void HangUp() {
        ::close(m_nMaster);
        m_nMaster = -1;
    }
    // The terminal's size changes as when its window is resized (the
    // program gets SIGWINCH).
    bool Resize(unsigned short nColumns) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = nColumns;
        return ::ioctl(m_nMaster, TIOCSWINSZ, &size) == 0;
    }

private:
    // Marks a child not yet reaped. It lies outside what ExitCodeOf can return (-1, 0 to 255 and
    // 128 plus a signal), so no real exit code can be taken for it.
    static constexpr int kRunning = -1000;

    // False once the terminal is closed (the child has gone).
    bool ReadSome() {
        if (m_nMaster < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        }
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
    // The raw terminal output from the start: escape sequences included, and lines ending in
    // "\r\n", because the terminal adds the carriage return. Expected texts that reach over a line
    // end must be written that way.
    std::string m_strOutput;
};

// An empty part is found in every text. The table in UpdateJsonReportsFailuresAndCancel uses this
// for the case that expects nothing particular on standard error.
bool Contains(const std::string& strText, const std::string& strPart) {
    return strText.find(strPart) != std::string::npos;
}

// Reads the bytes unchanged. A file that is missing or cannot be opened gives an empty string, so
// a test that must tell "missing" from "empty" asks fs::exists or FileSize.
std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent folders and replaces an existing file. The temporary stream is closed at
// the end of its statement, so a child started afterwards sees the whole content.
void WriteFile(const std::string& strPath, const std::string& strText) {
    fs::create_directories(fs::path(strPath).parent_path());
    std::ofstream(strPath, std::ios::binary) << strText;
}

// The status of each printed row ("status  name", or "status  name  path"
// with --verbose): its name -> status.
std::map<std::string, std::string> RowStatuses(const std::string& strOut) {
    // Two blanks separate the columns, so a status or name may hold single ones. In "Up to date
    // W020N90.HDR  /x" the status ends at 10, the name starts at 12 and ends at 23. Padding after
    // a short status such as "OK" is skipped. Lines without two blanks in a row are no rows, and a
    // repeated name keeps its last status.
    std::map<std::string, std::string> statuses;
    std::istringstream lines(strOut);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        const std::size_t nStatusEnd = strLine.find("  ");
        if (nStatusEnd == std::string::npos) continue;
        const std::size_t nNameStart = strLine.find_first_not_of(' ', nStatusEnd);
        if (nNameStart == std::string::npos) continue;
        const std::size_t nNameEnd = strLine.find("  ", nNameStart);
        statuses[strLine.substr(nNameStart, nNameEnd == std::string::npos
                                                ? std::string::npos
                                                : nNameEnd - nNameStart)] =
            strLine.substr(0, nStatusEnd);
    }
    return statuses;
}

// Removes the carriage return that a terminal puts before each newline, so piped and terminal
// output compare alike. Blank lines are kept, but a final newline adds no empty last line.
std::vector<std::string> Lines(const std::string& strText) {
    std::vector<std::string> lines;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);) {
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        lines.push_back(strLine);
    }
    return lines;
}

// Columns a UTF-8 text takes: one per character, two for the CJK letters
// and full-width forms the tests use.
int Columns(const std::string& strText) {
    // For example "日本 Nord" takes 2 + 2 + 1 + 4 = 9 columns, and "Österreich Süd" takes 14
    // although it is 16 bytes long. The text must be valid UTF-8, as the continuation bytes are
    // not checked.
    int nColumns = 0;
    for (std::size_t i = 0; i < strText.size();) {
        const unsigned char c = static_cast<unsigned char>(strText[i]);
        // The lead byte tells the length of the character: below 0x80 one byte, below 0xE0 two,
        // below 0xF0 three, otherwise four.
        const std::size_t nLength = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The shifted mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For "ü" (C3 BC) this gives 3, and the loop makes (3 << 6) | 0x3C =
        // 0xFC, its code point.
        char32_t cp = nLength == 1 ? c : c & (0x7F >> nLength);
        for (std::size_t k = 1; k < nLength && i + k < strText.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(strText[i + k]) & 0x3F);
        }
        nColumns += (cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFF60) ? 2 : 1;
        i += nLength;
    }
    return nColumns;
}

// The text of output written in place, without its escape sequences and
// carriage returns.
std::string WithoutEscapes(const std::string& strText) {
    std::string strOut;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        if (strText[i] == '\r') continue;
        if (strText[i] != '\033') {
            strOut += strText[i];
            continue;
        }
        // A control sequence runs from ESC [ to its first byte between '@' and '~'. The index
        // stops on that byte and the for loop steps over it: in "\033[1A" the skip starts at '1'
        // and ends on 'A'. An ESC followed by something else loses just the ESC itself.
        if (i + 1 < strText.size() && strText[i + 1] == '[') {
            i += 2;
            while (i < strText.size() && !(strText[i] >= '@' && strText[i] <= '~')) ++i;
        }
    }
    return strOut;
}

bool HasControlCharacters(const std::string& strText) {
    // unsigned char matters: with a signed char the bytes of UTF-8 letters would be negative and
    // count as control characters. A carriage return or an ESC does count, so passing this test
    // also means that nothing was redrawn in place.
    for (unsigned char c : strText) {
        if (c < 0x20 && c != '\n' && c != '\t') return true;
    }
    return false;
}

// Gives -1 for a file that does not exist. Conditions such as "at least 2 MiB on disk" therefore
// stay false, without a special case, until the child has created the file.
std::int64_t FileSize(const std::string& strPath) {
    struct stat info {};
    return ::stat(strPath.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

class CliTest : public CServiceTest {
protected:
    CChildEnv ServiceEnv() const {
        CChildEnv env;
        env.SetService(Settings());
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

// The program's help names every exit status a script can get, whatever
// the language; the line breaks fall where the width puts them.
TEST(CliUsageTest, HelpListsEveryExitStatus) {
    struct {
        const char* pszLanguage;
        std::vector<const char*> parts;
    } const cases[] = {
        {"en",
         {"Exit status: 0 done, 1 the run ended early", "2 usage error",
          "3 check: updates are available", "4 verify: a copy does not match",
          "130 cancelled by Ctrl-C, 143 by SIGTERM, 129 by SIGHUP."}},
        {"de",
         {"Exit-Status: 0 erledigt, 1 der Lauf endete vorzeitig", "2 Aufruffehler",
          "3 check: Updates sind verfügbar", "4 verify: eine Kopie stimmt nicht",
          "130 mit Strg-C abgebrochen, 143 durch SIGTERM, 129 durch SIGHUP."}},
        {"fr",
         {"Code de sortie : 0 terminé", "2 erreur d'utilisation",
          "3 check : des mises à jour sont disponibles", "4 verify : une copie ne concorde pas",
          "130 annulé par Ctrl-C, 143 par SIGTERM, 129 par SIGHUP."}},
    };
    for (const auto& c : cases) {
        CChildEnv env;
        env.Set("LANGUAGE", c.pszLanguage);
        const CCliResult result = RunCli({"--help"}, env);
        EXPECT_EQ(result.nExit, 0);
        std::string strFlat;
        for (const std::string& strLine : Lines(result.strOut)) strFlat += strLine + " ";
        for (const char* pszPart : c.parts) {
            EXPECT_TRUE(Contains(strFlat, pszPart)) << c.pszLanguage << ": " << pszPart << "\n"
                                                    << result.strOut;
        }
    }
}

// Help for the program and for each command, asked either way, within 80
// columns.
TEST(CliUsageTest, HelpForTheProgramAndEachCommand) {
    // One command line and the pieces of text that its output must contain.
    struct CCase {
        std::vector<std::string> args;
        std::vector<const char*> parts;
    };
    const CCase cases[] = {
        {{"--help"},
         {"update", "list", "delete", "devices", "help COMMAND", "--quiet", "--verbose",
          "--service-host", "--data-host", "--ca-file", "--dem-md5", "KESTREL_SERVICE_HOST",
          "130"}},
        {{"help"}, {"update", "devices", "Exit status"}},
        {{"update", "--help"},
         {"Usage: kestrel-update-cli update [OPTIONS] SERIAL", "--dest DIR", "--force",
          "--min-scale X", "--accept-licence", "$PAGER", "Up to date"}},
        {{"list", "-h"}, {"--json", "\"last_update\""}},
        {{"devices", "--help"}, {"--watch", "--json", "\"free_bytes\"", "/run/media", "Ctrl-C"}},
        {{"delete", "--help"}, {"SERIAL"}},
    };
    // Help that was asked for is a result and not an error: exit code 0, the text on standard
    // output and nothing on standard error, so it can be piped into a pager.
    for (const CCase& c : cases) {
        const CCliResult result = RunCli(c.args, CChildEnv());
        EXPECT_EQ(result.nExit, 0) << c.args.front();
        EXPECT_TRUE(result.strErr.empty()) << result.strErr;
        for (const char* pszPart : c.parts) {
            EXPECT_TRUE(Contains(result.strOut, pszPart)) << c.args.front() << ": " << pszPart;
        }
        for (const std::string& strLine : Lines(result.strOut)) {
            EXPECT_LE(Columns(strLine), 80) << strLine;
        }
    }
    // Requires the two ways of asking to give the same text, which carries the checks made above
    // on one form over to the other.
    for (const char* pszCommand : {"update", "list", "delete", "devices"}) {
        EXPECT_EQ(RunCli({"help", pszCommand}, CChildEnv()).strOut,
                  RunCli({pszCommand, "--help"}, CChildEnv()).strOut)
            << pszCommand;
    }
    const CCliResult version = RunCli({"--version"}, CChildEnv());
    EXPECT_EQ(version.nExit, 0);
    EXPECT_TRUE(Contains(version.strOut, "kestrel-update-cli ")) << version.strOut;
}

// Each bad command line must end with 2, which sets it apart from a run that failed (1), and must
// say what is wrong and mention --help. Standard output stays empty, so a script reading it gets
// no half result. The two --min-scale values 1.5 and 0.05 lie on either side of the allowed 0.1 to
// 1.0, and the second also covers the "--option=value" form.
TEST(CliUsageTest, BadCommandLinesAreUsageErrors) {
    struct CCase {
        std::vector<std::string> args;
        std::string strShown;  // in what is said, besides where help is
    };
    const CCase cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"updaet", "ABC12345"}, "Did you mean 'update'?"},
        {{"lst"}, "Did you mean 'list'?"},
        {{"help", "devics"}, "Did you mean 'devices'?"},
        {{"update"}, "update needs a SERIAL"},
        {{"update", "A", "B"}, "update takes no argument 'B'"},
        {{"update", "ABC12345", "--dest"}, "option --dest needs a value"},
        {{"update", "ABC12345", "--dest", ""}, "--dest needs a folder"},
        {{"update", "ABC12345", "--destt", "/x"}, "Did you mean '--dest'?"},
        {{"update", "ABC12345", "--accept"}, "Did you mean '--accept-licence'?"},
        {{"update", "ABC12345", "--min-scale", "abc"}, "'abc' is not a number"},
        {{"update", "ABC12345", "--min-scale", "1.5"}, "1.5 lies outside 0.1 to 1.0"},
        {{"update", "ABC12345", "--min-scale=0.05"}, "0.05 lies outside"},
        {{"update", "ABC12345", "--bogus"}, "unknown option '--bogus'"},
        {{"list", "--force"}, "--force is an option of update"},
        {{"devices", "--jsn"}, "Did you mean '--json'?"},
        {{"--verbos", "list"}, "Did you mean '--verbose'?"},
        {{"delete"}, "delete needs a SERIAL"},
        {{"list", "--service-http-port", "99999"}, "bad value for --service-http-port: 99999"},
        {{"list", "--service-host", "evil.example/path?x="}, "bad value for --service-host"},
        {{"--service-hst", "x", "list"}, "Did you mean '--service-host'?"},
    };
    for (const CCase& c : cases) {
        std::string strLine;
        // The joined arguments serve as the failure message, since many cases share their first
        // word.
        for (const auto& str : c.args) strLine += str + " ";
        const CCliResult result = RunCli(c.args, CChildEnv());
        EXPECT_EQ(result.nExit, 2) << strLine;
        EXPECT_TRUE(Contains(result.strErr, c.strShown)) << strLine << result.strErr;
        EXPECT_TRUE(Contains(result.strErr, "--help")) << strLine << result.strErr;
        EXPECT_TRUE(result.strOut.empty()) << strLine;
    }
}

// The terminal's own texts speak the user's language like the window's.
TEST(CliUsageTest, OwnTextsInTheUsersLanguage) {
    struct CCase {
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> args;
        const char* pszShown;
    };
    const CCase cases[] = {
        {{{"LANG", "de_DE.UTF-8"}},
         {"updaet"},
         "unbekannter Befehl 'updaet'\nMeinten Sie 'update'?"},
        {{{"LANG", "fr_FR.UTF-8"}},
         {"update", "A", "--min-scale", "2"},
         "--min-scale : 2 n'est pas entre 0.1 et 1.0"},
        {{{"LANGUAGE", "fr:de"}, {"LANG", "de_DE.UTF-8"}},
         {"list", "--force"},
         "--force est une option de update"},
        {{{"LC_MESSAGES", "es_ES.UTF-8"}}, {"list", "--force"}, "--force is an option of update"},
        // gettext's list: the first language with a catalogue wins, whatever
        // the locale; none at all leaves the English texts.
        {{{"LANGUAGE", "es:fr"}}, {"list", "--force"}, "--force est une option de update"},
        {{{"LANGUAGE", "de"}}, {"updaet"}, "unbekannter Befehl 'updaet'"},
        {{{"LANGUAGE", "es"}, {"LANG", "fr_FR.UTF-8"}},
         {"list", "--force"},
         "--force is an option of update"},
        {{{"LC_ALL", "fr_BE.UTF-8"}, {"LANG", "de_DE.UTF-8"}},
         {"updaet"},
         "commande inconnue 'updaet'"},
    };
    for (const CCase& c : cases) {
        CChildEnv env;
        for (const auto& [strName, strValue] : c.env) env.Set(strName, strValue);
        const CCliResult result = RunCli(c.args, env);
        EXPECT_EQ(result.nExit, 2);
        EXPECT_TRUE(Contains(result.strErr, c.pszShown)) << result.strErr;
    }
}

// The help speaks the user's language too, within 80 columns.
TEST(CliUsageTest, HelpInTheUsersLanguage) {
    struct CCase {
        const char* pszLang;
        std::vector<const char*> parts;
    };
    const CCase cases[] = {
        {"de_DE.UTF-8", {"Aufruf:", "Befehle:", "diesen Text zeigen", "Exit-Status"}},
        {"fr_FR.UTF-8", {"Utilisation:", "Commandes:", "afficher ce texte", "Code de sortie"}},
    };
    // Words of the English help that no translated page may show.
    const char* const english[] = {
        "Usage:",    "show this text", "the map serial",     "Exit status",
        "Commands:", "Options:",       "print JSON instead", "print the run's events"};
    for (const CCase& c : cases) {
        CChildEnv env;
        env.Set("LANG", c.pszLang);
        // The pages are joined because the two lists ask different things: an expected word must
        // appear on at least one page, while an English word must appear on none.
        std::string strAll;
        for (const auto& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                      {"update", "--help"},
                                                                      {"check", "--help"},
                                                                      {"verify", "--help"},
                                                                      {"list", "--help"},
                                                                      {"delete", "--help"},
                                                                      {"devices", "--help"}}) {
            const CCliResult result = RunCli(args, env);
            EXPECT_EQ(result.nExit, 0) << c.pszLang << " " << args.front();
            for (const std::string& strLine : Lines(result.strOut)) {
                EXPECT_LE(Columns(strLine), 80) << strLine;
            }
            strAll += result.strOut;
        }
        for (const char* pszPart : c.parts) {
            EXPECT_TRUE(Contains(strAll, pszPart)) << c.pszLang << ": " << pszPart;
        }
        for (const char* pszEnglish : english) {
            EXPECT_FALSE(Contains(strAll, pszEnglish)) << c.pszLang << ": " << pszEnglish;
        }
    }
}

// --- runs that end early -------------------------------------------------------

// The window's "Choose the Kestrel Directory" means nothing on a terminal:
// the line names the folder tried, --dest and devices instead.
TEST_F(CliTest, BadDestinationIsReportedInTheUsersLanguage) {
    const std::string strNoMaps = TempDir() + "/empty";
    fs::create_directories(strNoMaps);
    struct CCase {
        const char* szLang;
        std::string strShown;  // after the line that names the folder
    };
    const CCase cases[] = {
        {"C", "device folder: " + strNoMaps + "\nkestrel-update-cli: " + strNoMaps +
                  " is no device folder (it holds no \"maps\"); name the device folder with "
                  "--dest DIR (kestrel-update-cli devices lists those found)\n"},
        {"de_DE.UTF-8", "Geräteordner: " + strNoMaps + "\nkestrel-update-cli: " + strNoMaps +
                            " ist kein Geräteordner (er enthält kein \"maps\"); den Geräteordner "
                            "mit --dest DIR angeben"},
        {"fr_FR.UTF-8", "dossier de l'appareil : " + strNoMaps +
                            "\nkestrel-update-cli: " + strNoMaps +
                            " n'est pas un dossier d'appareil (il ne contient pas \"maps\") ; "
                            "indiquez le dossier de l'appareil avec --dest DIR"},
    };
    // update, check and verify say it alike.
    for (const char* pszCommand : {"update", "check", "verify"}) {
        for (const CCase& c : cases) {
            SCOPED_TRACE(std::string(pszCommand) + " " + c.szLang);
            CChildEnv env = ServiceEnv();
            env.Set("LANG", c.szLang);
            std::vector<std::string> args{pszCommand, "ABC12345", "--dest", strNoMaps};
            if (args[0] == "update") args.push_back("--accept-licence");
            const CCliResult result = RunCli(args, env);
            EXPECT_EQ(result.nExit, 1);
            EXPECT_EQ(result.strErr.rfind(c.strShown, 0), 0u) << result.strErr;
            EXPECT_FALSE(Contains(result.strErr, "Kestrel Directory")) << result.strErr;
            EXPECT_FALSE(Contains(result.strErr, "Kestrel Verzeichnis")) << result.strErr;
            EXPECT_TRUE(result.strOut.empty()) << result.strOut;
        }
    }
    EXPECT_EQ(Service().RequestCount("/updatemanager/"), 0);  // nothing was asked
}

// The lookup's box stays as it is; the terminal adds where it went, and the
// log the whole URL.
TEST_F(CliTest, FailedLookupNamesTheServiceItTried) {
    CServiceFault refuse;
    refuse.m_eKind = CServiceFault::Refuse;
    Service().SetFault("/updatemanager/checkproduct.php", refuse);
    const CCliResult result = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    EXPECT_EQ(result.nExit, 1);
    const std::string strPort = std::to_string(Settings().m_nHttpsPort);
    // The box, then where the lookup went and what went wrong there.
    EXPECT_TRUE(Contains(result.strErr,
                         "kestrel-update-cli: Connection failed\nkestrel-update-cli: the "
                         "product lookup went to 127.0.0.1 port " +
                             strPort + " (--service-host, --service-https-port): "))
        << result.strErr;
    EXPECT_FALSE(Contains(result.strErr, "--service-https-port): \n")) << result.strErr;
    EXPECT_TRUE(
        Contains(LogText(), "the product lookup failed: https://127.0.0.1:" + strPort +
                                "/updatemanager/checkproduct.php?map=" + Catalogue().m_strSerial))
        << LogText();
}

// "Connection failed" never stands alone: a certificate that is not trusted
// and a name that does not resolve are named in one line each. A refused
// certificate is not tried again.
TEST_F(CliTest, FailedConnectionsSayWhy) {
    struct CCase {
        const char* pszName;
        std::vector<std::pair<std::string, std::string>> env;
        std::string strLine;
        int nAttempts;
    };
    const CCase cases[] = {
        {"untrusted certificate",
         {{"KESTREL_CA_FILE", ""}},
         "\nkestrel-update-cli: the certificate of 127.0.0.1 is not trusted (SSL certificate "
         "problem: ",
         1},
        // The service's certificate names 127.0.0.1 as four bytes, not as an
        // IPv6 address, though the connection reaches the same service.
        {"certificate for another name",
         {{"KESTREL_SERVICE_HOST", "[::ffff:127.0.0.1]"}},
         "\nkestrel-update-cli: the certificate of [::ffff:127.0.0.1] is made out to another name "
         "(SSL: ",
         1},
        {"unknown name",
         {{"KESTREL_SERVICE_HOST", "no-such-host.invalid"}},
         "\nkestrel-update-cli: the name no-such-host.invalid could not be resolved "
         "(--service-host names the service)\n",
         4},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strLogPath = TempDir() + "/xdg/KestrelUpdater/KestrelUpdate_log.txt";
        fs::remove(strLogPath);
        CChildEnv env = ServiceEnv();
        for (const auto& [strName, strValue] : c.env) env.Set(strName, strValue);
        const CCliResult result = RunCli(UpdateArgs({"--accept-licence"}), env);
        EXPECT_EQ(result.nExit, 1);
        if (Contains(result.strErr, "product lookup went to [::ffff:")) {
            continue;  // a machine without IPv6 sockets cannot reach it that way
        }
        EXPECT_TRUE(Contains(result.strErr, "kestrel-update-cli: Connection failed" + c.strLine))
            << result.strErr;
        const std::string strLog = ReadFile(strLogPath);
        EXPECT_TRUE(Contains(strLog, "Retry " + std::to_string(c.nAttempts - 1))) << strLog;
        EXPECT_FALSE(Contains(strLog, "Retry " + std::to_string(c.nAttempts))) << strLog;
        // check and verify say it in the same words.
        for (const char* pszCommand : {"check", "verify"}) {
            const CCliResult other =
                RunCli({pszCommand, Catalogue().m_strSerial, "--dest", DestPath()}, env);
            EXPECT_EQ(other.nExit, 1) << pszCommand;
            EXPECT_TRUE(Contains(other.strErr, c.strLine)) << pszCommand << ": " << other.strErr;
        }
    }
    EXPECT_EQ(Service().RequestCount("/"), 0);
}

// The same causes in German and French: update, check and verify give the
// box and the line that says why in the user's language, in the same words.
TEST_F(CliTest, FailedConnectionsSayWhyInTheUsersLanguage) {
    const std::string strFreePort = "1";  // nothing listens there
    struct CCause {
        const char* pszName;
        std::pair<std::string, std::string> env;
        std::string strGerman, strFrench;  // the start of the line after the box
    };
    const CCause causes[] = {
        {"untrusted certificate",
         {"KESTREL_CA_FILE", ""},
         "dem Zertifikat von 127.0.0.1 wird nicht vertraut (",
         "le certificat de 127.0.0.1 n'est pas reconnu ("},
        {"refused port",
         {"KESTREL_SERVICE_HTTPS_PORT", strFreePort},
         "die Produktabfrage ging an 127.0.0.1 Port " + strFreePort,
         "la recherche du produit s'est adressée à 127.0.0.1 port " + strFreePort},
        {"unknown name",
         {"KESTREL_SERVICE_HOST", "no-such-host.invalid"},
         "der Name no-such-host.invalid konnte nicht aufgelöst werden",
         "le nom no-such-host.invalid n'a pas pu être résolu"},
    };
    struct CLanguage {
        const char* pszLang;
        const char* pszBox;
        std::string CCause::*pLine;
    };
    const CLanguage languages[] = {
        {"de_DE.UTF-8", "Verbindung fehlgeschlagen", &CCause::strGerman},
        {"fr_FR.UTF-8", "Échec de la connexion", &CCause::strFrench},
    };
    for (const CCause& cause : causes) {
        for (const CLanguage& language : languages) {
            CChildEnv env = ServiceEnv();
            env.Set(cause.env.first, cause.env.second);
            env.Set("LANG", language.pszLang);
            const std::string strShown = std::string("kestrel-update-cli: ") + language.pszBox +
                                         "\nkestrel-update-cli: " + cause.*language.pLine;
            for (const char* pszCommand : {"update", "check", "verify"}) {
                SCOPED_TRACE(std::string(cause.pszName) + ", " + language.pszLang + ", " +
                             pszCommand);
                std::vector<std::string> args{pszCommand, Catalogue().m_strSerial, "--dest",
                                              DestPath()};
                if (args[0] == "update") args.push_back("--accept-licence");
                const CCliResult result = RunCli(args, env);
                EXPECT_EQ(result.nExit, 1);
                EXPECT_TRUE(Contains(result.strErr, strShown)) << result.strErr;
            }
        }
    }
    EXPECT_EQ(Service().RequestCount("/"), 0);
}

// Ctrl-C ends a lookup the service has stopped answering, at once.
TEST_F(CliTest, CtrlCEndsAStalledLookupAtOnce) {
    CServiceFault stall;
    stall.m_eKind = CServiceFault::Stall;
    Service().SetFault("/updatemanager/checkproduct.php", stall);
    CPtyCli cli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    ASSERT_TRUE(cli.Started());
    // Waits until the service has the request, so that the key meets a lookup under way and not a
    // program that is still starting.
    ASSERT_TRUE(
        cli.WaitUntil([&] { return Service().RequestCount("/updatemanager/checkproduct.php") > 0; },
                      kRunTimeout));
    ASSERT_TRUE(cli.Type("\x03"));
    // Well before the transfer's own 15-second stall limit could end it.
    EXPECT_EQ(cli.WaitForExit(5s), 130) << cli.Output();
    EXPECT_TRUE(Contains(cli.Output(), "Cancelled.")) << cli.Output();
    EXPECT_FALSE(Contains(cli.Output(), "Connection failed")) << cli.Output();
    // A single request shows that the cancelled lookup was not taken for a failed one and tried
    // again.
    EXPECT_EQ(Service().RequestCount("/updatemanager/checkproduct.php"), 1);
}

// A lookup that trickles in a few bytes a second ends once --text-time-limit
// has passed, all attempts together, with the lookup's message; Ctrl-C ends
// such a lookup at once all the same.
TEST_F(CliTest, TricklingLookupEndsAtTheTextTimeLimit) {
    const std::string strLookup = "/updatemanager/checkproduct.php";
    CServiceFault trickle;
    trickle.m_eKind = CServiceFault::Trickle;
    trickle.m_nBytes = 5;
    Service().SetFault(strLookup, trickle);
    const auto tStart = std::chrono::steady_clock::now();
    const CCliResult result =
        RunCli(UpdateArgs({"--accept-licence", "--text-time-limit", "2"}), ServiceEnv());
    const auto tTaken = std::chrono::steady_clock::now() - tStart;
    EXPECT_EQ(result.nExit, 1) << result.strOut << result.strErr;
    EXPECT_TRUE(Contains(result.strErr, "kestrel-update-cli: Connection failed\n"))
        << result.strErr;
    EXPECT_LT(tTaken, 6s) << "the bound is not one per attempt";
    EXPECT_EQ(Service().RequestCount(strLookup), 1);

    CPtyCli cli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.WaitUntil([&] { return Service().RequestCount(strLookup) > 1; }, kRunTimeout));
    ASSERT_TRUE(cli.Type("\x03"));
    EXPECT_EQ(cli.WaitForExit(5s), 130) << cli.Output();
    EXPECT_FALSE(Contains(cli.Output(), "Connection failed")) << cli.Output();
    EXPECT_EQ(Service().RequestCount(strLookup), 2);
}

// A medium that takes no writes says why, after the box or the failed items.
// Needs file systems of its own: tmpfs, mounted as root.
TEST_F(CliTest, ReadOnlyOrFullMediumNamesTheReason) {
    // One kind of unwritable medium: the tmpfs options set its size, and nRemount makes it
    // read-only after the device folder has been created on it.
    struct CCase {
        const char* pszName;
        const char* pszOptions;
        unsigned long nRemount;  // flags to mount it again with, 0 for none
        std::string strShown;
    };
    const CCase cases[] = {
        {"read-only", "size=4m", MS_RDONLY,
         "kestrel-update-cli: Error: Cannot write to destination Path !\nkestrel-update-cli: "
         "Read-only "
         "file system: "},
        {"full", "size=2m", 0,
         "kestrel-update-cli: the medium refused a write: No space left on device\n"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strMount = TempDir() + "/" + c.pszName;
        fs::create_directories(strMount);
        // Mounting needs privileges that a test run often lacks. GTEST_SKIP returns from the whole
        // test, so the remaining case is not tried either.
        if (::mount("tmpfs", strMount.c_str(), "tmpfs", 0, c.pszOptions) != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        const std::string strDest = strMount + "/Brenntal Kestrel";
        fs::create_directories(strDest + "/maps");
        if (c.nRemount != 0) {
            // The folder had to be created while the medium was writable. The remount changes the
            // flags of the same file system, so "maps" is still there and the run gets as far as
            // its first write.
            ASSERT_EQ(
                ::mount("tmpfs", strMount.c_str(), "tmpfs", MS_REMOUNT | c.nRemount, c.pszOptions),
                0)
                << std::strerror(errno);
        }
        // --ignore-space is needed for the full medium: without it the run would stop at the space
        // check (see SmallMediumStopsBeforeWritingUnlessTold) and never meet the refused write.
        const CCliResult result = RunCli({"update", Catalogue().m_strSerial, "--dest", strDest,
                                          "--accept-licence", "--ignore-space"},
                                         ServiceEnv());
        ::umount2(strMount.c_str(), MNT_DETACH);
        EXPECT_EQ(result.nExit, 1);
        EXPECT_TRUE(Contains(result.strErr, c.strShown)) << result.strErr;
        // The window shows only the box: the log has the reason for its user.
        EXPECT_TRUE(Contains(LogText(), "CKestrelUpdateDlg::OnStart: cannot write " + strDest))
            << LogText();
    }
}

// A map database of another program is left as it is, and no update runs.
TEST_F(CliTest, ForeignDatabaseIsLeftAloneAndNothingIsInstalled) {
    fs::create_directories(fs::path(DatabasePath()).parent_path());
    {
        // Our tables, but a schema version from a later program.
        sqlite3* pDb = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &pDb), SQLITE_OK);
        // The result is kept and checked after sqlite3_close, because a failing ASSERT returns
        // from the test and would leave the database open. The version 7 set here is the number
        // that the message must name.
        const int nResult = sqlite3_exec(
            pDb,
            "CREATE TABLE maps (Id INTEGER PRIMARY KEY,Serial VARCHAR(32),Class VARCHAR(80),Date "
            "INTEGER);CREATE TABLE param (Id INTEGER PRIMARY KEY,Key VARCHAR(32),Value "
            "VARCHAR(32));PRAGMA user_version=7;",
            nullptr, nullptr, nullptr);
        sqlite3_close(pDb);
        ASSERT_EQ(nResult, SQLITE_OK);
    }
    const std::string strBefore = ReadFile(DatabasePath());
    const CCliResult result = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    EXPECT_EQ(result.nExit, 1);
    EXPECT_TRUE(
        Contains(result.strErr, "kestrel-update-cli: The map database holds schema version 7"))
        << result.strErr;
    EXPECT_TRUE(Contains(result.strErr, "kestrel-update-cli: the map database " + DatabasePath() +
                                            " was left as it is"))
        << result.strErr;
    // No request of any kind reached the service, so the database is checked before the product
    // lookup and not when the run comes to record its results.
    EXPECT_EQ(Service().RequestCount("/"), 0);
    // Compares the bytes of the whole file: opening the database to read its version must not
    // change it.
    EXPECT_EQ(ReadFile(DatabasePath()), strBefore);
    EXPECT_FALSE(fs::exists(DemPath()));
}

TEST_F(CliTest, UnknownSerialShowsTheServicesReason) {
    const CCliResult result =
        RunCli({"update", Catalogue().m_strUnknownSerial, "--dest", DestPath(), "--accept-licence"},
               ServiceEnv());
    EXPECT_EQ(result.nExit, 1);
    // One line: the service's reason, the serial sent and where the right one is.
    EXPECT_EQ(result.strErr,
              "device folder: " + DestPath() + "\nkestrel-update-cli: Download Error: " +
                  Catalogue().m_strUnknownReason + ": '" + Catalogue().m_strUnknownSerial +
                  "'; type the map serial as it is printed on the device or its "
                  "packaging\n");
    EXPECT_FALSE(fs::exists(DestPath() + "/license.txt"));
}

// RunCli gives the child no terminal, so without --accept-licence the question cannot be asked and
// the run must refuse with 1. It runs in two languages because the hint that names the option is
// translated around it.
TEST_F(CliTest, LicenceIsRefusedWithoutTerminalOrOption) {
    for (const auto& [pszLang, pszShown] :
         {std::pair{"C", "licence not accepted; use --accept-licence"},
          std::pair{"fr_FR.UTF-8", "licence non acceptée ; utilisez --accept-licence"}}) {
        CChildEnv env = ServiceEnv();
        env.Set("LANG", pszLang);
        const CCliResult result = RunCli(UpdateArgs(), env);
        EXPECT_EQ(result.nExit, 1);
        EXPECT_TRUE(Contains(result.strErr, pszShown)) << result.strErr;
        EXPECT_TRUE(result.strOut.empty()) << result.strOut;  // no item was installed
    }
    EXPECT_FALSE(fs::exists(DestPath() + "/maps/Alps"));
    EXPECT_FALSE(fs::exists(DemPath()));
}

// --- whole runs -------------------------------------------------------------------

TEST_F(CliTest, PlainOutputUpdatesThenFindsEverythingUpToDate) {
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    const CCliResult first = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    ASSERT_EQ(first.nExit, 0) << first.strErr;
    EXPECT_FALSE(HasControlCharacters(first.strOut + first.strErr));
    // The run ends with its summary; what it wrote has reached the medium.
    const std::regex summary(
        R"((\d+) fetched \([0-9.]+ (B|KiB|MiB) in \d+:\d\d(, [0-9.]+ (B|KiB|MiB)/s)?\), )"
        R"(\d+ up to date, \d+ removed, 0 failed\n(It is safe to remove the medium\.\n)?$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(first.strErr, match, summary)) << first.strErr;
    EXPECT_TRUE(match[5].matched) << "the first run wrote";
    const auto firstRows = RowStatuses(first.strOut);
    const auto nOk = std::count_if(firstRows.begin(), firstRows.end(),
                                   [](const auto& row) { return row.second == "OK"; });
    EXPECT_EQ(match[1], std::to_string(nOk)) << first.strErr;
    // Every item of the documents plus the two elevation files, one line each.
    EXPECT_EQ(firstRows.size(), pProduct->m_items.size() + 2) << first.strOut;
    for (const auto& [strName, strStatus] : firstRows) {
        EXPECT_TRUE(strStatus == "OK" || strStatus == "Revoked" || strStatus == "Deleted")
            << strName << ": " << strStatus;
    }
    EXPECT_EQ(firstRows.at("W020N90.DEM"), "OK");

    const CCliResult second = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    ASSERT_EQ(second.nExit, 0) << second.strErr;
    int nUpToDate = 0;
    for (const auto& [strName, strStatus] : RowStatuses(second.strOut)) {
        EXPECT_TRUE(strStatus == "Up to date" || strStatus == "Revoked" || strStatus == "Deleted")
            << strName << ": " << strStatus;
        if (strStatus == "Up to date") ++nUpToDate;
    }
    // Nothing fetched and nothing written: said so, and no word about the medium.
    EXPECT_TRUE(EndsWith(second.strErr, "\nNothing to fetch: all " + std::to_string(nUpToDate) +
                                            " files are up to date.\n"))
        << second.strErr;
}

// --quiet: only what failed and the last line; --verbose: also the log's
// path and each item's path.
TEST_F(CliTest, QuietAndVerboseOutput) {
    // A run that wrote everything: nothing at all on success.
    const CCliResult quiet = RunCli(UpdateArgs({"--accept-licence", "--quiet"}), ServiceEnv());
    ASSERT_EQ(quiet.nExit, 0) << quiet.strErr;
    EXPECT_EQ(quiet.strOut, "");
    EXPECT_EQ(quiet.strErr, "");

    fs::remove(DemPath());
    const CCliResult verbose = RunCli(UpdateArgs({"--accept-licence", "-v"}), ServiceEnv());
    ASSERT_EQ(verbose.nExit, 0) << verbose.strErr;
    EXPECT_TRUE(Contains(verbose.strErr, "log file: " + LogPath() + "\n")) << verbose.strErr;
    EXPECT_TRUE(Contains(verbose.strOut, "OK          W020N90.DEM  " + DemPath() + "\n"))
        << verbose.strOut;
    EXPECT_TRUE(Contains(verbose.strOut,
                         "Up to date  W020N90.HDR  " + DestPath() + "/data/dem/w020n90.hdr\n"))
        << verbose.strOut;

    // A failed item is an error: --quiet shows it.
    CServiceFault fault;
    fault.m_eKind = CServiceFault::ErrorPage;
    Service().SetFault("/iPhone/W020N90.HDR", fault);
    fs::remove(DestPath() + "/data/dem/w020n90.hdr");
    const CCliResult failed = RunCli(UpdateArgs({"--accept-licence", "-q"}), ServiceEnv());
    EXPECT_EQ(failed.nExit, 1);
    EXPECT_EQ(failed.strOut,
              "MD5 Error   W020N90.HDR  (the answer (HTTP status 500) is not the listed file)\n");
}

// "Download finished" is shown either way; a script must still learn that
// the device is not up to date. A document that did not come is said once,
// with its cause, and counted.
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
         "kestrel-update-cli: update-info document not read: http://"},
    };
    for (const CCase& c : cases) {
        Service().ClearFaults();
        CServiceFault fault;
        fault.m_eKind = c.eKind;
        Service().SetFault(c.strPath, fault);
        const CCliResult result = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
        EXPECT_EQ(result.nExit, 1) << c.strPath;
        EXPECT_TRUE(Contains(result.strErr, " up to date, ")) << result.strErr;
        EXPECT_TRUE(Contains(result.strOut + result.strErr, c.strShown))
            << result.strOut << result.strErr;
        EXPECT_FALSE(Contains(result.strErr, "Download Error")) << result.strErr;
    }
    EXPECT_TRUE(Contains(RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv()).strErr,
                         " failed, 1 document not read\n"));
}

// Each failed item says why on its own row and again in the closing lines,
// in the user's language, beside the counts of what the run did: an error
// page, a connection cut on every attempt of the large tile (resuming cannot
// complete it), a connection closed without an answer.
TEST_F(CliTest, FailedItemsSayWhyOnTheirRowsAndInTheClosingLines) {
    ASSERT_EQ(RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv()).nExit, 0);
    const std::string strSerial = Catalogue().m_strSerial;
    CServiceFault errorPage;
    errorPage.m_eKind = CServiceFault::ErrorPage;
    errorPage.m_nStatus = 503;
    Service().SetFault("/iPhone/W020N90.HDR", errorPage);
    CServiceFault cut;
    cut.m_eKind = CServiceFault::CloseAfter;
    cut.m_nBytes = 4096;
    Service().SetFault("/iPhone/W020N90.DEM", cut);
    CServiceFault refuse;
    refuse.m_eKind = CServiceFault::Refuse;
    Service().SetFault("/files/" + strSerial + "/alps_south.map", refuse);
    struct CCase {
        const char* pszLanguage;
        const char* pszCounts;  // the counts line, bytes and time left out
        std::vector<std::pair<std::string, std::string>> causes;  // name, cause
        const char* pszColon = ": ";                              // between a name and its cause
    };
    const CCase cases[] = {
        {"en",
         "), 10 up to date, 1 removed, 3 failed:\n",
         {{"Alps South", "the transfer failed: Empty reply from server"},
          {"W020N90.DEM", "the transfer failed: transfer closed with "},
          {"W020N90.HDR", "the answer (HTTP status 503) is not the listed file"}}},
        {"de",
         "), 10 aktuell, 1 entfernt, 3 fehlgeschlagen:\n",
         {{"Alps South", "die Übertragung schlug fehl: Empty reply from server"},
          {"W020N90.DEM", "die Übertragung schlug fehl: transfer closed with "},
          {"W020N90.HDR", "die Antwort (HTTP-Status 503) ist nicht die gelistete Datei"}}},
        {"fr",
         "), 10 à jour, 1 supprimé, 3 en échec :\n",
         {{"Alps South", "le transfert a échoué : Empty reply from server"},
          {"W020N90.DEM", "le transfert a échoué : transfer closed with "},
          {"W020N90.HDR", "la réponse (statut HTTP 503) n'est pas le fichier listé"}},
         " : "},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszLanguage);
        // One file to fetch, one to delete, and the three that fail.
        for (const char* pszPath : {"maps/Alps/alps_north.map", "maps/Alps/alps_south.map",
                                    "data/dem/w020n90.dem", "data/dem/w020n90.hdr"}) {
            fs::remove(DestPath() + "/" + pszPath);
        }
        WriteFile(DestPath() + "/data/airspaces/old_airspace.txt", "old");
        CChildEnv env = ServiceEnv();
        env.Set("LANGUAGE", c.pszLanguage);
        const CCliResult result = RunCli(UpdateArgs({"--accept-licence"}), env);
        EXPECT_EQ(result.nExit, 1) << result.strErr;
        // The rows: the cause after the name, always.
        for (const auto& [strName, strCause] : c.causes) {
            EXPECT_TRUE(Contains(result.strOut, "  " + strName + "  (" + strCause))
                << strName << "\n"
                << result.strOut;
        }
        // The closing lines: the counts, then each failure in list order.
        const std::size_t nCounts = result.strErr.find(c.pszCounts);
        ASSERT_NE(nCounts, std::string::npos) << result.strErr;
        const std::vector<std::string> after =
            Lines(result.strErr.substr(nCounts + std::strlen(c.pszCounts)));
        ASSERT_GE(after.size(), c.causes.size()) << result.strErr;
        for (std::size_t i = 0; i < c.causes.size(); ++i) {
            const std::string strLine = "  " + c.causes[i].first + c.pszColon + c.causes[i].second;
            EXPECT_EQ(after[i].rfind(strLine, 0), 0u) << after[i];
        }
    }
}

// The summary counts the bytes that reached the medium in this run: a file
// fetched and found wrong too, never the sizes the documents list.
TEST_F(CliTest, SummaryCountsTheBytesThatArrived) {
    ASSERT_EQ(RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv()).nExit, 0);
    const std::string strHdr = DestPath() + "/data/dem/w020n90.hdr";
    const auto nHdrBytes = fs::file_size(Catalogue().WwwPath("iPhone/W020N90.HDR"));
    const std::regex summary(
        R"((\d+) fetched \(([0-9.]+) B in [^)]*\), \d+ up to date, \d+ removed, (\d+) failed)");
    std::smatch match;

    fs::remove(strHdr);
    const CCliResult one = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    ASSERT_EQ(one.nExit, 0) << one.strErr;
    ASSERT_TRUE(std::regex_search(one.strErr, match, summary)) << one.strErr;
    EXPECT_EQ(match[1], "1");
    EXPECT_EQ(match[2], std::to_string(nHdrBytes)) << "not the tile's listed size besides";

    CServiceFault fault;
    fault.m_eKind = CServiceFault::ErrorPage;
    Service().SetFault("/iPhone/W020N90.HDR", fault);
    fs::remove(strHdr);
    const CCliResult failed = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    EXPECT_EQ(failed.nExit, 1);
    ASSERT_TRUE(std::regex_search(failed.strErr, match, summary)) << failed.strErr;
    EXPECT_EQ(match[1], "0");
    EXPECT_NE(match[2], "0") << "the error page was fetched and written";
    EXPECT_EQ(match[3], "1");
}

// A dumb terminal gets the plain lines: no cursor movement, no bars.
TEST_F(CliTest, DumbTerminalGetsPlainLines) {
    CChildEnv env = ServiceEnv();
    env.Set("TERM", "dumb");
    CPtyCli cli(UpdateArgs({"--accept-licence"}), env);
    ASSERT_TRUE(cli.Started());
    ASSERT_EQ(cli.WaitForExit(), 0) << cli.Output();
    EXPECT_FALSE(Contains(cli.Output(), "\033[")) << cli.Output();
    EXPECT_FALSE(Contains(cli.Output(), "Total: [")) << cli.Output();
    EXPECT_TRUE(Contains(cli.Output(), "OK          W020N90.DEM")) << cli.Output();
}

// The whole course on a terminal: the licence, the question, the bars and the closing line. PAGER
// is set to cat, so that the licence is printed at once and no pager waits for a key that the test
// does not type.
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
    // "\033[1A" moves the cursor up one line and "\033[J" clears from there to the end of the
    // screen; together they let the two bars be drawn over themselves.
    EXPECT_TRUE(Contains(strOut, "\033[1A\033[J")) << "bars are redrawn in place";
    EXPECT_TRUE(Contains(strOut, "File:  [")) << strOut;
    EXPECT_TRUE(Contains(strOut, "Total: [")) << strOut;
    // 57600000 bytes divided by 1048576 are 54.93, shown as 54.9 MiB.
    EXPECT_TRUE(Contains(strOut, " of 54.9 MiB")) << "bytes of the elevation tile";
    EXPECT_TRUE(Contains(strOut, "It is safe to remove the medium."));
    EXPECT_TRUE(fs::exists(DemPath()));
}

// The licence goes through less -FRX when PAGER is not set: a short text is
// printed and stays above the question, whose answer follows the language.
TEST_F(CliTest, LicenceAnswersFollowTheLanguage) {
    struct CCase {
        const char* pszLang;
        const char* pszPrompt;
        const char* pszAnswer;
        bool bAccepted;
        std::vector<const char*> bars;  // the labels of the bars drawn after an acceptance
    };
    // "j" means yes in German but not in English, so the same key accepts in the first case and
    // refuses in the third.
    const CCase cases[] = {
        {"de_DE.UTF-8", "Lizenz annehmen? [j/N] ", "j", true, {"Datei:  [", "Gesamt: ["}},
        {"fr_FR.UTF-8", "Accepter la licence ? [o/N] ", "oui", true, {"Fichier: [", "Global:  ["}},
        {"C", "Accept the licence? [y/N] ", "j", false, {}},
        {"de_DE.UTF-8", "Lizenz annehmen? [j/N] ", "n", false, {}},
    };
    for (const CCase& c : cases) {
        // Removes the tile that the previous case installed. DemPath() existing at the end then
        // tells what this case's answer did.
        fs::remove_all(DestPath() + "/data");
        CChildEnv env = ServiceEnv();
        env.Set("LANG", c.pszLang);
        env.Set("TERM", "xterm");
        CPtyCli cli(UpdateArgs(), env);
        ASSERT_TRUE(cli.WaitForText(c.pszPrompt)) << cli.Output();
        // The licence in the user's language, shown whole before the question.
        const std::string strShown = cli.Output();
        // The French case looks for words of the French licence; the others look for a word of the
        // text they are shown.
        EXPECT_TRUE(Contains(strShown, c.bAccepted && c.pszLang[0] == 'f' ? "Été 2024." : "AIP"))
            << strShown;
        ASSERT_TRUE(cli.Type(std::string(c.pszAnswer) + "\n"));
        EXPECT_EQ(cli.WaitForExit(), c.bAccepted ? 0 : 1) << c.pszLang << " " << cli.Output();
        EXPECT_EQ(fs::exists(DemPath()), c.bAccepted) << c.pszLang << " " << c.pszAnswer;
        for (const char* pszBar : c.bars) {
            EXPECT_TRUE(Contains(cli.Output(), pszBar)) << pszBar << "\n" << cli.Output();
        }
    }
}

// The figures come from the bytes, a part resumed from an earlier run
// included; a transfer that stops is called stalled; a narrowed terminal gets
// lines that fit; a cancelled run does not claim to have finished.
TEST_F(CliTest, ProgressFiguresTellTheTruth) {
    constexpr std::int64_t kDemSize = 57600000;
    constexpr std::int64_t kResumed = 8 * 1024 * 1024;
    constexpr std::int64_t kSent = 2 * 1024 * 1024;
    const std::string strTile = ReadFile(Catalogue().m_strDir + "/www/iPhone/W020N90.DEM");
    ASSERT_EQ(static_cast<std::int64_t>(strTile.size()), kDemSize);
    // The part holds the true first 8 MiB of the tile, so the service can continue behind it, and
    // the bytes already on disk count in the figures.
    WriteFile(DemPath() + ".part", strTile.substr(0, kResumed));
    CServiceFault stall;
    stall.m_eKind = CServiceFault::Stall;
    stall.m_nBytes = kSent;
    Service().SetFault("/iPhone/W020N90.DEM", stall);

    CPtyCli cli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.WaitForText("stalled")) << cli.Output();
    // Nothing arrives any more: the last line drawn shows what is on disk.
    const std::int64_t nOnDisk = FileSize(DemPath() + ".part");
    EXPECT_GT(nOnDisk, kResumed);
    char szExpected[96];
    // If the 2 MiB sent have all arrived, 10485760 bytes are on disk. The division 1048576000 /
    // 57600000 drops its fraction and gives 18, so the line reads " 18%  10.0 MiB of 54.9 MiB
    // stalled  W020N90.DEM".
    std::snprintf(
        szExpected, sizeof szExpected, "%3d%%  %.1f MiB of 54.9 MiB  stalled  W020N90.DEM",
        static_cast<int>(nOnDisk * 100 / kDemSize), static_cast<double>(nOnDisk) / 1048576.0);
    // The output holds every redraw one after the other; the last "File:" is the state that the
    // user sees now.
    const std::string strStalled = cli.Output().substr(cli.Output().rfind("File:"));
    EXPECT_TRUE(Contains(strStalled, szExpected)) << strStalled << "\nexpected " << szExpected;

    // Marks where the redraws for the new width begin, as the text searched for below has already
    // appeared many times in the wide form.
    const std::size_t nBeforeResize = cli.Output().size();
    ASSERT_TRUE(cli.Resize(50));
    // The next redraw comes with the transfer's next progress report.
    ASSERT_TRUE(cli.WaitUntil(
        [&] { return cli.Output().find("Total:", nBeforeResize) != std::string::npos; }, 10s))
        << cli.Output().substr(nBeforeResize);
    const std::string strRedraw = cli.Output().substr(nBeforeResize);
    // Back over the rows the wider lines now take, then drawn anew.
    EXPECT_FALSE(Contains(strRedraw, "\r\033[1A\033[J")) << strRedraw;
    // Strictly less than 50: a line that filled the last column could wrap, and the next redraw
    // would then go back too few rows.
    for (const std::string& strLine : Lines(WithoutEscapes(strRedraw))) {
        EXPECT_LT(Columns(strLine), 50) << strLine;
    }
    EXPECT_TRUE(Contains(strRedraw, "stalled  W020N90.DEM")) << strRedraw;

    ASSERT_TRUE(cli.Type("\x03"));
    EXPECT_EQ(cli.WaitForExit(5s), 130) << cli.Output();
    EXPECT_TRUE(Contains(cli.Output(), "Cancelled.")) << cli.Output();
    EXPECT_FALSE(Contains(cli.Output(), "Download finished")) << cli.Output();
}

// Before the first item the bars say what is fetched: the documents, then
// the licence.
TEST_F(CliTest, ProgressNamesDocumentsAndLicence) {
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    // The table below stalls the first and the second document, so the sample product needs at
    // least two.
    ASSERT_GE(pProduct->m_documents.size(), 2u);
    struct CCase {
        std::string strStalled;
        std::string strLabel;
    };
    // The line end belongs to the expected text, so that " of 2" cannot match the beginning of "
    // of 20". It is "\r\n" because a terminal prints it.
    const std::string strOf = " of " + std::to_string(pProduct->m_documents.size()) + "\r\n";
    const CCase cases[] = {
        {pProduct->DocumentPath(0), "  documents 1" + strOf},
        {pProduct->DocumentPath(1), "  documents 2" + strOf},
        {"/licence/agreement_EN.txt", "  licence\r\n"},
    };
    for (const CCase& c : cases) {
        Service().ClearFaults();
        CServiceFault stall;
        stall.m_eKind = CServiceFault::Stall;
        // Sends the first 10 bytes and then nothing more, which holds the run in the phase whose
        // label is looked for.
        stall.m_nBytes = 10;
        Service().SetFault(c.strStalled, stall);
        CPtyCli cli(UpdateArgs({"--accept-licence"}), ServiceEnv());
        EXPECT_TRUE(cli.WaitForText(c.strLabel, 20s)) << c.strStalled << "\n" << cli.Output();
        // Ctrl-C ends the held run, so the test need not wait until the transfer gives up by
        // itself.
        ASSERT_TRUE(cli.Type("\x03"));
        EXPECT_EQ(cli.WaitForExit(), 130) << cli.Output();
    }
}

// The same prompt as above answered with no: the run ends with 1, says so, and installs no item.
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
    // The content differs from the service's tile, so the run must fetch it. The new bytes go to
    // ".part", and the old copy has to stay as it is until a complete one can take its place.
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
    EXPECT_FALSE(Contains(cli.Output(), "Download finished")) << cli.Output();
    EXPECT_EQ(ReadFile(DemPath()), "the older copy of the tile");
    // Kept for the next run to resume.
    EXPECT_GE(FileSize(strPart), kStallAt / 2);
    // Together with the check above: between 2 and 4 MiB, since the service sends no more than
    // kStallAt and some of that may not have reached the disk.
    EXPECT_LE(FileSize(strPart), kStallAt);
}

// A first Ctrl-C that meets a hanging lookup, followed by a second: the program must be gone
// within 3 seconds, with 130.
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
    // Two signals of the same kind do not queue: one sent while the first is still pending would
    // be lost, so the pause lets the child take the first.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(cli.Type("\x03"));
    EXPECT_EQ(cli.WaitForExit(3s), 130) << cli.Output();
}

// SIGTERM (a shutdown) and SIGHUP (the terminal closed) stop the run as the
// first Ctrl-C does: what was written is flushed and recorded, the older copy
// and the partial file stay, and the next run resumes; the exit status is the
// one a shell reports for the signal.
TEST_F(CliTest, SigtermAndSighupCancelInOrderAndTheNextRunResumes) {
    struct CCase {
        const char* pszName;
        int nExit;
        bool bTerminalStays;
        std::function<void(CPtyCli&)> end;
    };
    const CCase cases[] = {
        {"SIGTERM", 143, true,
         [](CPtyCli& cli) {
             // Repeated, as an impatient script may: the stop is not cut short.
             ASSERT_TRUE(cli.Signal(SIGTERM));
             std::this_thread::sleep_for(50ms);
             ASSERT_TRUE(cli.Signal(SIGTERM));
         }},
        {"SIGHUP", 129, false, [](CPtyCli& cli) { cli.HangUp(); }},
    };
    constexpr std::int64_t kStallAt = 4 * 1024 * 1024;
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove_all(DestPath());
        fs::create_directories(DestPath() + "/maps");
        fs::remove(DatabasePath());
        fs::remove(LogPath());
        WriteFile(DemPath(), "the older copy of the tile");
        Service().ClearFaults();
        Service().ClearRequestLog();
        CServiceFault stall;
        stall.m_eKind = CServiceFault::Stall;
        stall.m_nBytes = kStallAt;
        Service().SetFault("/iPhone/W020N90.DEM", stall);
        const std::string strPart = DemPath() + ".part";
        const std::string strHdr = DestPath() + "/data/dem/w020n90.hdr";
        {
            CPtyCli cli(UpdateArgs({"--accept-licence"}), ServiceEnv());
            ASSERT_TRUE(cli.Started());
            // The tile is on its way and the small header file is in place.
            ASSERT_TRUE(cli.WaitUntil(
                [&] { return FileSize(strPart) >= kStallAt / 2 && fs::exists(strHdr); },
                kRunTimeout))
                << cli.Output();
            ASSERT_NO_FATAL_FAILURE(c.end(cli));
            // Well before the transfer's own stall limit could end it.
            EXPECT_EQ(cli.WaitForExit(10s), c.nExit) << cli.Output();
            if (c.bTerminalStays) {
                EXPECT_TRUE(
                    Contains(cli.Output(), std::string(c.pszName) + " received; cancelling..."))
                    << cli.Output();
                EXPECT_TRUE(Contains(cli.Output(), "Canceled    W020N90.DEM")) << cli.Output();
                EXPECT_TRUE(Contains(cli.Output(), "Cancelled.\r\n")) << cli.Output();
                EXPECT_TRUE(Contains(cli.Output(), "It is safe to remove the medium."))
                    << cli.Output();
            }
        }
        EXPECT_EQ(ReadFile(DemPath()), "the older copy of the tile");
        EXPECT_GE(FileSize(strPart), kStallAt / 2);
        // The log was closed by an orderly end, and tells why the run stopped.
        const std::string strLog = ReadFile(LogPath());
        EXPECT_TRUE(Contains(strLog, std::string(c.pszName) + " received; cancelling the run"))
            << strLog;
        EXPECT_TRUE(Contains(strLog, "Log finished")) << strLog;
        // The files installed before the signal are in the record of this medium.
        {
            sqlite3* pDb = nullptr;
            ASSERT_EQ(sqlite3_open_v2(DatabasePath().c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr),
                      SQLITE_OK);
            sqlite3_stmt* pStmt = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(pDb,
                                         "SELECT count(*) FROM installed WHERE Path LIKE "
                                         "'%w020n90.hdr'",
                                         -1, &pStmt, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(pStmt), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_int(pStmt, 0), 1);
            sqlite3_finalize(pStmt);
            sqlite3_close(pDb);
        }

        // The next run goes on from the partial file.
        Service().ClearFaults();
        Service().ClearRequestLog();
        const CCliResult next = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
        EXPECT_EQ(next.nExit, 0) << next.strErr;
        EXPECT_FALSE(fs::exists(strPart));
        EXPECT_NE(ReadFile(DemPath()), "the older copy of the tile");
        bool bResumed = false;
        for (const std::string& strRequest : Service().RequestLog()) {
            if (Contains(strRequest, "/iPhone/W020N90.DEM") &&
                !Contains(strRequest, "range=bytes=0-") && Contains(strRequest, "range=bytes=")) {
                bResumed = true;
            }
        }
        EXPECT_TRUE(bResumed);
    }
}

// --- the map list ---------------------------------------------------------------------

// Two serials in the map list, as two earlier updates left them.
void RecordTwoMaps(const std::string& strDatabasePath) {
    // Returns void because gtest's ASSERT macros need that. Such an ASSERT leaves only this
    // function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop their own test as
    // well. The database object lives just for this call, before a child is started.
    CMapDatabase db;
    std::vector<CMapRecord> records;
    double dMinScale = 0.6;
    db.OpenMapDatabase(strDatabasePath, records, dMinScale);
    ASSERT_TRUE(db.IsOpen());
    db.RecordMapUpdate("ABC12345", "Alps 2024");
    db.RecordMapUpdate("KES00042", "Österreich Süd");
}

// Lists, deletes and lists again, then reads the database directly, so that a deletion seen in the
// output is also one in the file and the other serial has survived.
TEST_F(CliTest, ListAndDeleteWorkOnTheDatabase) {
    ASSERT_NO_FATAL_FAILURE(RecordTwoMaps(DatabasePath()));
    const CCliResult list = RunCli({"list"}, CChildEnv());
    ASSERT_EQ(list.nExit, 0) << list.strErr;
    EXPECT_TRUE(Contains(list.strOut, "Serial")) << list.strOut;
    EXPECT_TRUE(Contains(list.strOut, "Last Update Download")) << list.strOut;
    EXPECT_TRUE(Contains(list.strOut, "ABC12345  Alps 2024")) << list.strOut;
    EXPECT_TRUE(Contains(list.strOut, "KES00042  Österreich Süd")) << list.strOut;

    // Blanks around the serial and lower-case letters are accepted: " abc12345 " must delete the
    // entry ABC12345.
    const CCliResult deleted = RunCli({"delete", " abc12345 "}, CChildEnv());
    EXPECT_EQ(deleted.nExit, 0) << deleted.strErr;
    const CCliResult missing = RunCli({"delete", "NOPE0000"}, CChildEnv());
    EXPECT_EQ(missing.nExit, 1);
    EXPECT_TRUE(Contains(missing.strErr, "NOPE0000")) << missing.strErr;

    const CCliResult after = RunCli({"list"}, CChildEnv());
    EXPECT_FALSE(Contains(after.strOut, "ABC12345")) << after.strOut;
    EXPECT_TRUE(Contains(after.strOut, "KES00042")) << after.strOut;
    CMapDatabase db;
    std::vector<CMapRecord> records;
    double dMinScale = 0.6;
    db.OpenMapDatabase(DatabasePath(), records, dMinScale);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].strSerial, "KES00042");
}

// Completion reads the known serials from list --serials, one a line.
TEST_F(CliTest, ListSerialsPrintsOneSerialALine) {
    ASSERT_NO_FATAL_FAILURE(RecordTwoMaps(DatabasePath()));
    const CCliResult serials = RunCli({"list", "--serials"}, CChildEnv());
    ASSERT_EQ(serials.nExit, 0) << serials.strErr;
    EXPECT_EQ(serials.strOut, "ABC12345\nKES00042\n");
    EXPECT_EQ(serials.strErr, "");
    // A list of bare serials and JSON are two output forms; asking for both is a usage error,
    // hence 2.
    EXPECT_EQ(RunCli({"list", "--serials", "--json"}, CChildEnv()).nExit, 2);
}

// Only an update begins a new log (the last one kept as ".1"); looking at
// the list, checking and listing devices add to the log of the last update.
TEST_F(CliTest, OnlyAnUpdateBeginsANewLog) {
    const std::string strKept = TempDir() + "/xdg/KestrelUpdater/KestrelUpdate_log.1.txt";
    struct {
        std::vector<std::string> args;
        bool bNewLog;
    } const cases[] = {
        {{"list"}, false},
        {{"list", "--serials"}, false},
        {{"devices"}, false},
        {{"check", Catalogue().m_strSerial, "--dest", DestPath()}, false},
        {{"verify", Catalogue().m_strSerial, "--dest", DestPath()}, false},
        {UpdateArgs({"--accept-licence"}), true},
    };
    // Each case starts with a log of known text and without a kept copy, so what is found
    // afterwards is the doing of this one command.
    for (const auto& c : cases) {
        { std::ofstream(LogPath(), std::ios::binary) << "last update\r\n"; }
        fs::remove(strKept);
        const CCliResult result = RunCli(c.args, ServiceEnv());
        // The exit codes differ by command; a check, for instance, gives 3 while files are
        // missing. All that counts here is that the program ended in time.
        EXPECT_NE(result.nExit, -1) << c.args.front();
        EXPECT_EQ(fs::exists(strKept), c.bNewLog) << c.args.front();
        const std::string strLog = ReadFile(LogPath());
        // A command that adds to the log leaves the known text at its start. A new log begins with
        // something else, and the known text must then be in the kept file.
        EXPECT_EQ(strLog.starts_with("last update\r\n"), !c.bNewLog) << c.args.front();
        if (c.bNewLog) {
            EXPECT_EQ(ReadFile(strKept), "last update\r\n");
        }
    }
}

// The terminal points to the log only when it was written; with the state
// folder unusable (XDG_STATE_HOME a regular file) it says why there is none.
TEST_F(CliTest, PointsToTheLogOnlyWhenItWasWritten) {
    CServiceFault fault;
    fault.m_eKind = CServiceFault::ErrorPage;
    Service().SetFault("/iPhone/W020N90.HDR", fault);
    // A regular file where the state folder should be: creating a folder below it fails with "Not
    // a directory", a failure that file permissions, and so running as root, do not influence.
    const std::string strNotAFolder = TempDir() + "/state-file";
    { std::ofstream(strNotAFolder) << "not a folder\n"; }
    struct {
        const char* pszStateHome;  // nullptr: the fixture's
        std::string strHint;
    } const cases[] = {
        {nullptr, "the log has the details: " + LogPath() + "\n"},
        {strNotAFolder.c_str(), "the log could not be written to " + strNotAFolder +
                                    "/KestrelUpdater/KestrelUpdate_log.txt: Not a directory\n"},
    };
    for (const auto& c : cases) {
        CChildEnv env = ServiceEnv();
        if (c.pszStateHome != nullptr) env.Set("XDG_STATE_HOME", c.pszStateHome);
        // Makes sure that both runs have to fetch the failing file, since the hint about the log
        // is expected after an incomplete update.
        fs::remove(DestPath() + "/data/dem/w020n90.hdr");
        const CCliResult result = RunCli(UpdateArgs({"--accept-licence", "-v"}), env);
        EXPECT_EQ(result.nExit, 1);
        EXPECT_TRUE(Contains(result.strErr, "the update is incomplete; " + c.strHint))
            << result.strErr;
        EXPECT_EQ(Contains(result.strErr, "the log has the details"), c.pszStateHome == nullptr)
            << result.strErr;
    }
    EXPECT_EQ(ReadFile(strNotAFolder), "not a folder\n");
}

// Columns line up by the room letters take on a terminal, in every
// language; what the service named is never written raw to the terminal,
// and --json gives it back exactly.
TEST_F(CliTest, ListAlignsByDisplayWidthAndEscapesControls) {
    // The last two names hold control sequences, one with ESC and one with the C1 character
    // U+009B, which is C2 9B in UTF-8. That literal is in two pieces because a hex escape takes
    // every hex digit that follows, and the '6' would become part of it.
    const std::vector<std::pair<std::string, std::string>> maps = {
        {"ABC12345", "Alps 2024"},
        {"KES00042", "Österreich Süd"},
        {"KES00043", "日本 Nord"},
        {"EVIL0001", "Evil\x1b]0;owned\x07Name\x1b[31m"},
        {"EVIL0002",
         "C1\xc2\x9b"
         "6n"},
    };
    {
        CMapDatabase db;
        std::vector<CMapRecord> records;
        double dMinScale = 0.6;
        db.OpenMapDatabase(DatabasePath(), records, dMinScale);
        ASSERT_TRUE(db.IsOpen());
        for (const auto& [strSerial, strName] : maps) db.RecordMapUpdate(strSerial, strName);
    }
    struct CCase {
        const char* pszLang;
        const char* pszSerial;  // the first heading
        const char* pszName;    // the second
        const char* pszLast;    // the third
    };
    const CCase cases[] = {
        {"C.UTF-8", "Serial", "Name", "Last Update Download"},
        {"de_DE.UTF-8", "Seriennr.", "Bezeichnung", "Letzter Update Download"},
        {"fr_FR.UTF-8", "Numéro de série", "Nom", "Dernière mise à jour"},
    };
    for (const CCase& c : cases) {
        CChildEnv env;
        env.Set("LANG", c.pszLang);
        const CCliResult list = RunCli({"list"}, env);
        ASSERT_EQ(list.nExit, 0) << list.strErr;
        EXPECT_FALSE(HasControlCharacters(list.strOut)) << list.strOut;
        EXPECT_TRUE(Contains(list.strOut, "Evil\\x1b]0;owned\\x07Name\\x1b[31m")) << list.strOut;
        // Needs a check of its own: the two bytes lie above 0x7F, so HasControlCharacters does not
        // count them.
        EXPECT_TRUE(Contains(list.strOut, "C1\\xc2\\x9b6n")) << list.strOut;
        const std::vector<std::string> lines = Lines(list.strOut);
        ASSERT_EQ(lines.size(), maps.size() + 1) << list.strOut;
        EXPECT_EQ(lines[0].rfind(c.pszSerial, 0), 0u) << lines[0];
        // Where the name and the date begin, counted in columns.
        const std::size_t nLastAt = lines[0].find(c.pszLast);
        ASSERT_NE(nLastAt, std::string::npos) << lines[0];
        // The headings set the expected columns. Bytes would mislead: "Numéro de série" is 17
        // bytes but 15 columns wide.
        const int nNameColumn = Columns(lines[0].substr(0, lines[0].find(c.pszName)));
        const int nLastColumn = Columns(lines[0].substr(0, nLastAt));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& strLine = lines[i];
            const std::string strSerial = strLine.substr(0, 8);
            // The serials in the table above are 8 characters long, so the search for the name
            // starts behind them.
            const std::size_t nNameAt = strLine.find_first_not_of(' ', 8);
            EXPECT_EQ(Columns(strLine.substr(0, nNameAt)), nNameColumn) << strLine;
            // The date is the last column and has no blanks in a row of two.
            const std::size_t nDateAt = strLine.find_first_not_of(' ', strLine.rfind("  "));
            EXPECT_EQ(Columns(strLine.substr(0, nDateAt)), nLastColumn)
                << c.pszLang << ": " << strLine;
        }
    }

    const CCliResult json = RunCli({"list", "--json"}, CChildEnv());
    ASSERT_EQ(json.nExit, 0) << json.strErr;
    EXPECT_FALSE(HasControlCharacters(json.strOut)) << json.strOut;
    const nlohmann::json parsed = nlohmann::json::parse(json.strOut);
    ASSERT_TRUE(parsed.is_array());
    std::map<std::string, std::string> names;
    for (const auto& entry : parsed) {
        names[entry.at("serial").get<std::string>()] = entry.at("name").get<std::string>();
    }
    EXPECT_EQ(names, (std::map<std::string, std::string>(maps.begin(), maps.end())));
}

// For a script, the date of the last complete update is a value it can read
// in any language: ISO 8601 with the offset of the zone it was shown in, or
// null for a serial not yet updated whole (which the table calls "never").
TEST_F(CliTest, ListJsonGivesTheLastUpdateAsIsoTimeOrNull) {
    constexpr std::int64_t kSummer = 1718445600;  // 2024-06-15 10:00:00 UTC
    constexpr std::int64_t kWinter = 1700000000;  // 2023-11-14 22:13:20 UTC
    {
        CMapDatabase db;
        std::vector<CMapRecord> records;
        double dMinScale = 0.6;
        db.OpenMapDatabase(DatabasePath(), records, dMinScale);
        ASSERT_TRUE(db.IsOpen());
        // The three serials are entered alike, but just two of them get a complete update below;
        // NEW00001 stays without a date.
        for (const char* pszSerial : {"NEW00001", "SUMMER01", "WINTER01"}) {
            ASSERT_TRUE(db.RecordMapUpdate(pszSerial, "Alps 2024"));
        }
        ASSERT_TRUE(db.RecordCompleteUpdate("SUMMER01", kSummer));
        ASSERT_TRUE(db.RecordCompleteUpdate("WINTER01", kWinter));
    }
    struct CCase {
        const char* pszZone;
        const char* pszLang;
        const char* pszNever;  // what the table shows for the new serial
        const char* pszSummer;
        const char* pszWinter;
    };
    // In a TZ rule the sign is reversed: CET-1 lies one hour east of UTC. Summer at 10:00 UTC thus
    // becomes 12:00+02:00 with daylight saving time. IST-5:30 moves 22:13:20 past midnight to
    // 03:43:20 on the next day. The rules are written out, so no zone database is needed.
    const CCase cases[] = {
        {"UTC0", "C.UTF-8", "never", "2024-06-15T10:00:00+00:00", "2023-11-14T22:13:20+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "de_DE.UTF-8", "nie", "2024-06-15T12:00:00+02:00",
         "2023-11-14T23:13:20+01:00"},
        {"EST5EDT,M3.2.0,M11.1.0", "fr_FR.UTF-8", "jamais", "2024-06-15T06:00:00-04:00",
         "2023-11-14T17:13:20-05:00"},
        {"IST-5:30", "C.UTF-8", "never", "2024-06-15T15:30:00+05:30", "2023-11-15T03:43:20+05:30"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszZone);
        CChildEnv env;
        env.Set("TZ", c.pszZone);
        env.Set("LANG", c.pszLang);
        const CCliResult table = RunCli({"list"}, env);
        ASSERT_EQ(table.nExit, 0) << table.strErr;
        EXPECT_TRUE(Contains(table.strOut, std::string("  ") + c.pszNever + "\n")) << table.strOut;

        const CCliResult json = RunCli({"list", "--json"}, env);
        ASSERT_EQ(json.nExit, 0) << json.strErr;
        const nlohmann::json parsed = nlohmann::json::parse(json.strOut);
        ASSERT_TRUE(parsed.is_array()) << json.strOut;
        std::map<std::string, nlohmann::json> dates;
        for (const auto& entry : parsed) dates[entry.at("serial")] = entry.at("last_update");
        // Must come before the lookups: operator[] on a missing key inserts a null value, and the
        // is_null check would then pass for a serial that was not listed at all.
        ASSERT_EQ(dates.size(), 3u) << json.strOut;
        EXPECT_TRUE(dates["NEW00001"].is_null()) << json.strOut;
        EXPECT_EQ(dates["SUMMER01"], c.pszSummer);
        EXPECT_EQ(dates["WINTER01"], c.pszWinter);
    }
}

// Sizes and dates as the user's locale writes them: its decimal separator
// and its order of day, month and year (ISO 8601 under the plain C locale),
// with the unit names of the interface's language. JSON stays as it was.
TEST_F(CliTest, SizesAndDatesFollowTheUsersLocale) {
    constexpr std::int64_t kSummer = 1718445600;  // 2024-06-15 10:00:00 UTC
    {
        CMapDatabase db;
        std::vector<CMapRecord> records;
        double dMinScale = 0.6;
        db.OpenMapDatabase(DatabasePath(), records, dMinScale);
        ASSERT_TRUE(db.IsOpen());
        ASSERT_TRUE(db.RecordMapUpdate("SUMMER01", "Alps 2024"));
        ASSERT_TRUE(db.RecordCompleteUpdate("SUMMER01", kSummer));
    }
    struct CCase {
        const char* pszLang;
        const char* pszFetch;  // the size of what is to fetch, as a pattern
        const char* pszDate;
    };
    const CCase cases[] = {
        {"C.UTF-8", R"( to fetch \(\d+\.\d MiB\))", "2024-06-15 10:00:00"},
        {"en_US.UTF-8", R"( to fetch \(\d+\.\d MiB\))", "06/15/2024 10:00:00 AM"},
        {"de_DE.UTF-8", R"( zu laden \(\d+,\d MiB\))", "15.06.2024 10:00:00"},
        {"fr_FR.UTF-8", R"( \(\d+,\d Mio\))", "15/06/2024 10:00:00"},
    };
    int nSkipped = 0;
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszLang);
        // A locale the system lacks leaves the C library's figures.
        if (std::setlocale(LC_TIME, c.pszLang) == nullptr) {
            ++nSkipped;
            continue;
        }
        std::setlocale(LC_TIME, "C");
        CChildEnv env = ServiceEnv();
        env.Set("LANG", c.pszLang);
        env.Set("TZ", "UTC0");
        const CCliResult list = RunCli({"list"}, env);
        ASSERT_EQ(list.nExit, 0) << list.strErr;
        EXPECT_TRUE(Contains(list.strOut, std::string("  ") + c.pszDate + "\n")) << list.strOut;
        const CCliResult check =
            RunCli({"check", Catalogue().m_strSerial, "--dest", DestPath()}, env);
        EXPECT_EQ(check.nExit, 3) << check.strErr;
        EXPECT_TRUE(std::regex_search(check.strOut, std::regex(c.pszFetch))) << check.strOut;
        const CCliResult json =
            RunCli({"check", Catalogue().m_strSerial, "--dest", DestPath(), "--json"}, env);
        EXPECT_FALSE(Contains(json.strOut, "MiB")) << json.strOut;
        EXPECT_TRUE(nlohmann::json::parse(json.strOut).at("fetch_bytes").is_number_integer())
            << json.strOut;
    }
    if (nSkipped > 0) GTEST_SKIP() << nSkipped << " of the locales are not installed";
}

// A fake system root: its mount table, /sys/block and the media mounted in it.
// A FAT image mounted through FUSE by fusefat, as a desktop without the vfat
// driver mounts a card: its letter case folds as on any FAT medium. Unmounted
// after the test whatever became of it.
class CliFuseFatTest : public CliTest {
protected:
    void TearDown() override {
        if (!m_strMount.empty() && ::umount2(m_strMount.c_str(), 0) != 0) {
            ::umount2(m_strMount.c_str(), MNT_DETACH);
        }
        CliTest::TearDown();
    }
    // Makes and mounts the image; the reason when it cannot be had here.
    std::string MountFatImage() {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse here";
        const std::string strImage = TempDir() + "/card.img";
        const std::string strMount = TempDir() + "/card";
        fs::create_directories(strMount);
        std::ofstream(strImage).close();
        fs::resize_file(strImage, 16 << 20);
        if (std::system(("mkfs.vfat '" + strImage + "' >/dev/null 2>&1").c_str()) != 0) {
            return "cannot make a FAT image (mkfs.vfat from dosfstools)";
        }
        // rw+: fusefat mounts read-only unless told; it talks on its output.
        if (std::system(
                ("fusefat -o rw+ '" + strImage + "' '" + strMount + "' >/dev/null 2>&1").c_str()) !=
            0) {
            return "cannot mount with fusefat";
        }
        m_strMount = strMount;
        return {};
    }
    // The type field of the mount at strPath in this process's mount table.
    static std::string MountTypeAt(const std::string& strPath) {
        std::ifstream table("/proc/self/mountinfo");
        std::string strType;
        for (std::string strLine; std::getline(table, strLine);) {
            std::istringstream fields(strLine);
            std::string strId, strParent, strDevice, strRoot, strPoint;
            fields >> strId >> strParent >> strDevice >> strRoot >> strPoint;
            const std::size_t nDash = strLine.find(" - ");
            if (strPoint != strPath || nDash == std::string::npos) continue;
            std::istringstream(strLine.substr(nDash + 3)) >> strType;
        }
        return strType;
    }
    std::string m_strMount;
};

TEST_F(CliFuseFatTest, NamesThatDifferInCaseAreOneFileOnAFuseFatMedium) {
    const std::string strWhyNot = MountFatImage();
    if (!strWhyNot.empty()) GTEST_SKIP() << strWhyNot;
    ASSERT_EQ(MountTypeAt(m_strMount), "fuse.fusefat");
    const std::string strDest = m_strMount + "/Brenntal Kestrel";
    fs::create_directories(strDest + "/maps");
    // Elevation files of its own, so that the run only checks them.
    WriteFile(strDest + "/data/dem/w020n90.dem", "dem\n");
    WriteFile(strDest + "/data/dem/w020n90.hdr", "hdr\n");

    // A product whose two records name one file on this medium.
    const fs::path dir = fs::path(TempDir()) / "custom";
    WriteFile((dir / "www/files/Case.dat").string(), "one\n");
    WriteFile((dir / "www/files/CASE.DAT").string(), "two\n");
    std::string strXml =
        "<?xml version=\"1.0\"?>\n<updateinfos rootURL=\"@HTTP_BASE@/files/$item$\">\n";
    for (const char* pszName : {"Case.dat", "CASE.DAT"}) {
        const std::string strName = pszName;
        strXml += "<updateinfo id=\"" + strName + "\" class=\"data\"><ActualHash>" +
                  FileMd5Hex((dir / "www/files" / strName).string()) +
                  "</ActualHash><UpdateSize>4</UpdateSize><LogicalName>" + strName +
                  "</LogicalName><ActualFileTimestamp>15.06.2024 12:00:00</ActualFileTimestamp>"
                  "</updateinfo>\n";
    }
    WriteFile((dir / "www/updatemanager/info/custom.xml.in").string(), strXml + "</updateinfos>\n");
    WriteFile((dir / "www/updatemanager/checkproduct/TST00010.in").string(),
              "<productinfo status=\"200\" code=\"0\" reason=\"ok\" "
              "agreement=\"@HTTP_BASE@/licence/agreement_$lang$.txt\" edition=\"1\" "
              "name1=\"Test\" name2=\"Product\"><productURL>info/"
              "custom.xml?map=TST00010&#38;class=dat</productURL></productinfo>\n");
    WriteFile((dir / "www/licence/agreement_EN.txt").string(), "Terms\n");
    CUpdateService custom(dir.string());
    ASSERT_TRUE(custom.Start());
    CServiceSettings settings = Settings();
    settings.m_nHttpsPort = custom.HttpsPort();
    settings.m_nHttpPort = custom.HttpPort();
    settings.m_strCaFile = custom.CaFile();
    settings.m_strDemMd5 = FileMd5Hex(strDest + "/data/dem/w020n90.dem");
    settings.m_strHdrMd5 = FileMd5Hex(strDest + "/data/dem/w020n90.hdr");
    CChildEnv env;
    env.SetService(settings);

    const std::vector<std::string> update{"update", "TST00010", "--dest", strDest,
                                          "--accept-licence"};
    for (int nRun = 0; nRun < 2; ++nRun) {
        SCOPED_TRACE("run " + std::to_string(nRun + 1));
        const CCliResult run = RunCli(update, env);
        // The later record is refused as the same file; the earlier one is in place.
        EXPECT_EQ(run.nExit, 1) << run.strOut << run.strErr;
        EXPECT_FALSE(Contains(run.strOut + run.strErr, "Cannot replace"))
            << run.strOut << run.strErr;
        const auto statuses = RowStatuses(run.strOut);
        EXPECT_EQ(statuses.count("CASE.DAT") ? statuses.at("CASE.DAT") : "", "Error") << run.strOut;
        EXPECT_EQ(statuses.count("Case.dat") ? statuses.at("Case.dat") : "",
                  nRun == 0 ? "OK" : "Up to date")
            << run.strOut;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(strDest + "/waypoints")) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"Case.dat"});
        EXPECT_EQ(ReadFile(strDest + "/waypoints/Case.dat"), "one\n");
    }
    // verify says what the runs said: the copy in place is right, and the
    // record it refused cannot be had on this medium.
    const CCliResult verified = RunCli({"verify", "TST00010", "--dest", strDest}, env);
    EXPECT_EQ(verified.nExit, 4) << verified.strOut << verified.strErr;
    EXPECT_TRUE(Contains(verified.strOut, "refused (the same file as " + strDest +
                                              "/waypoints/Case.dat on this medium"))
        << verified.strOut;
    EXPECT_FALSE(Contains(verified.strOut, "digest differs")) << verified.strOut;
    EXPECT_FALSE(Contains(verified.strOut, "  Case.dat  ")) << verified.strOut;
}

// A fake system root: its mount table, /sys/block and the media mounted in it.
class CliDevicesTest : public CliTest {
protected:
    // The base fixture comes first, as the fake root lies in its temporary folder. The table
    // starts with the system disk and one removable stick that holds no device folder, so a search
    // has something to pass over. "\\040" is the octal form in which the mount table writes a
    // blank.
    void SetUp() override {
        CliTest::SetUp();
        fs::create_directories(Root() + "/sys/block/sdb");
        WriteFile(Root() + "/sys/block/sdb/removable", "1\n");
        m_strMounts = "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /mnt/empty\\040stick vfat rw 0 0\n";
        fs::create_directories(Root() + "/mnt/empty stick");
        WriteFile(Root() + "/proc/mounts", m_strMounts);
    }
    std::string Root() const { return TempDir() + "/root"; }
    // Points the child at the fake root, so that the media it finds are those of the test and not
    // those of the machine it runs on.
    CChildEnv RootEnv() const {
        CChildEnv env = ServiceEnv();
        env.Set("KESTREL_TEST_ROOT", Root());
        return env;
    }
    // A device folder on a medium mounted at strMountPoint; returns the folder.
    std::string Mount(const std::string& strDevice, const std::string& strMountPoint) {
        // The folder is complete before the table names its mount point, so a child that is
        // watching cannot find the medium mounted but still without "maps".
        const std::string strFolder = Root() + strMountPoint + "/Brenntal Kestrel";
        fs::create_directories(strFolder + "/maps");
        std::string strEscaped;  // as the kernel writes a blank in the table
        for (char c : strMountPoint)
            strEscaped += c == ' ' ? std::string("\\040") : std::string(1, c);
        // Adds to the entries so far, so media mounted earlier stay mounted.
        m_strMounts += strDevice + " " + strEscaped + " vfat rw 0 0\n";
        SetMountTable(m_strMounts);
        return strFolder;
    }
    // Replaced whole, as the kernel's table changes: never seen half written.
    void SetMountTable(const std::string& strTable) {
        // The new table is written beside the old one and renamed over it. A rename within one
        // file system is atomic, so a child reading at that moment gets either the old or the new
        // table.
        WriteFile(Root() + "/proc/mounts.new", strTable);
        fs::rename(Root() + "/proc/mounts.new", Root() + "/proc/mounts");
    }

    // The table with every medium that Mount has added. SetMountTable does not change it, so a
    // test that unmounts something passes a copy it took earlier.
    std::string m_strMounts;
};

// First no device folder, then one that appears in both output forms, and last an update without
// --dest that must go to it. Finding nothing is no error: exit code 0, empty output and a note on
// standard error.
TEST_F(CliDevicesTest, FindsTheDeviceFolderAndUpdatesItByDefault) {
    const CCliResult none = RunCli({"devices"}, RootEnv());
    EXPECT_EQ(none.nExit, 0);
    EXPECT_EQ(none.strOut, "");
    EXPECT_TRUE(Contains(none.strErr, "no device folder found")) << none.strErr;

    const std::string strDevice = Mount("/dev/sdc1", "/media/pilot/KESTREL");
    const CCliResult found = RunCli({"devices"}, RootEnv());
    ASSERT_EQ(found.nExit, 0) << found.strErr;
    const std::vector<std::string> lines = Lines(found.strOut);
    ASSERT_EQ(lines.size(), 2u) << found.strOut;
    EXPECT_EQ(lines[0].rfind("Free", 0), 0u) << lines[0];
    // "iB  " matches the end of a binary unit and the column gap, as the free space itself depends
    // on the machine.
    EXPECT_TRUE(Contains(lines[1], "iB  " + strDevice)) << lines[1];

    const CCliResult json = RunCli({"devices", "--json"}, RootEnv());
    ASSERT_EQ(json.nExit, 0) << json.strErr;
    const nlohmann::json parsed = nlohmann::json::parse(json.strOut);
    ASSERT_EQ(parsed.size(), 1u) << json.strOut;
    EXPECT_EQ(parsed[0].at("path"), strDevice);
    // The mount point is given as the table has it, without the fake root, while the path above is
    // the real one that files can be opened with.
    EXPECT_EQ(parsed[0].at("mount_point"), "/media/pilot/KESTREL/");
    // The fake /sys/block describes sdb and has no entry for sdc, so this medium counts as not
    // removable and is found all the same.
    EXPECT_EQ(parsed[0].at("removable"), false);
    EXPECT_GT(parsed[0].at("free_bytes").get<std::int64_t>(), 0);

    // Without --dest the run goes to the device folder found.
    const CCliResult update =
        RunCli({"update", Catalogue().m_strSerial, "--accept-licence", "-q"}, RootEnv());
    EXPECT_EQ(update.nExit, 0) << update.strErr;
    EXPECT_TRUE(fs::exists(strDevice + "/data/dem/w020n90.hdr"));
}

// Without --dest only a device folder on a mounted medium will do: never the
// home folder, never a medium without one.
TEST_F(CliDevicesTest, NoDeviceFolderStopsTheRunBeforeAnythingIsWritten) {
    // The home folder holds a "maps" and would pass as a device folder by its content. The ".part"
    // file in it looks like a leftover of an interrupted fetch, so a run that took the home folder
    // for the device might remove it.
    const std::string strHome = TempDir() + "/home";
    fs::create_directories(strHome + "/maps");
    WriteFile(strHome + "/Downloads/film.mkv.part", "someone else's");
    CChildEnv env = RootEnv();
    env.Set("HOME", strHome);
    // update, check and verify say it alike.
    for (const char* pszCommand : {"update", "check", "verify"}) {
        SCOPED_TRACE(pszCommand);
        std::vector<std::string> args{pszCommand, Catalogue().m_strSerial};
        if (args[0] == "update") args.push_back("--accept-licence");
        const CCliResult result = RunCli(args, env);
        EXPECT_EQ(result.nExit, 1);
        // Compared whole, so the three commands must use the same words and print nothing else.
        EXPECT_EQ(result.strErr,
                  "kestrel-update-cli: no device folder found on a mounted medium; name it with "
                  "--dest DIR (kestrel-update-cli devices lists those found)\n");
    }
    EXPECT_EQ(Service().RequestCount("/"), 0);
    // Counts the entries at every depth: maps, Downloads and film.mkv.part make 3. A file added or
    // removed anywhere below changes the number.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(strHome),
                            fs::recursive_directory_iterator()),
              3)
        << "maps, Downloads and the part, nothing more";
    EXPECT_EQ(ReadFile(strHome + "/Downloads/film.mkv.part"), "someone else's");
    EXPECT_TRUE(fs::is_empty(Root() + "/mnt/empty stick"));
}

// Two cards in the reader: without --dest no run guesses which; each command
// lists both and stops before it asks the service anything. --dest chooses,
// and every run names the folder it works on first.
TEST_F(CliDevicesTest, SeveralDeviceFoldersAreListedAndOnlyDestChooses) {
    const std::string strFirst = Mount("/dev/sdc1", "/media/pilot/KESTREL");
    const std::string strSecond = Mount("/dev/sdd1", "/media/pilot/SPARE CARD");
    const std::vector<std::vector<std::string>> commands = {
        {"update", Catalogue().m_strSerial, "--accept-licence"},
        {"update", Catalogue().m_strSerial, "--accept-licence", "--json"},
        {"check", Catalogue().m_strSerial},
        {"verify", Catalogue().m_strSerial, "--json"},
    };
    const std::string strPrefix =
        "kestrel-update-cli: several device folders found; choose one with --dest DIR:\n";
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const CCliResult result = RunCli(args, RootEnv());
        EXPECT_EQ(result.nExit, 2);
        EXPECT_EQ(result.strOut, "");
        ASSERT_EQ(result.strErr.rfind(strPrefix, 0), 0u) << result.strErr;
        // The rest is the table devices prints.
        const std::vector<std::string> lines = Lines(result.strErr.substr(strPrefix.size()));
        ASSERT_EQ(lines.size(), 3u) << result.strErr;
        EXPECT_EQ(lines[0].rfind("Free", 0), 0u) << lines[0];
        EXPECT_TRUE(Contains(lines[1], "iB  " + strFirst)) << lines[1];
        EXPECT_TRUE(Contains(lines[2], "iB  " + strSecond)) << lines[2];
    }
    EXPECT_EQ(Service().RequestCount("/"), 0);
    for (const std::string& strFolder : {strFirst, strSecond}) {
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(strFolder),
                                fs::recursive_directory_iterator()),
                  1)
            << strFolder << ": only maps";
    }

    // --dest chooses; the first line says which folder the run works on.
    struct CCase {
        std::vector<std::string> args;
        int nExit;
    } const cases[] = {
        {{"update", Catalogue().m_strSerial, "--accept-licence", "--dest", strSecond}, 0},
        {{"check", Catalogue().m_strSerial, "--dest", strSecond}, 0},
        {{"verify", Catalogue().m_strSerial, "--dest", strSecond}, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const CCliResult result = RunCli(c.args, RootEnv());
        EXPECT_EQ(result.nExit, c.nExit) << result.strErr;
        const std::vector<std::string> lines = Lines(result.strErr);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "device folder: " + strSecond);
    }
    EXPECT_TRUE(fs::exists(strSecond + "/data/dem/w020n90.hdr"));
    EXPECT_FALSE(fs::exists(strFirst + "/data")) << "the other card is left alone";

    // With the other card gone, the one left is chosen and named.
    SetMountTable("/dev/sda1 / ext4 rw 0 0\n/dev/sdd1 /media/pilot/SPARE\\040CARD vfat rw 0 0\n");
    const CCliResult one = RunCli({"verify", Catalogue().m_strSerial}, RootEnv());
    EXPECT_EQ(one.nExit, 0) << one.strErr;
    EXPECT_EQ(Lines(one.strErr).at(0), "device folder: " + strSecond);
    // A script reads it from the start event.
    const CCliResult json =
        RunCli({"update", Catalogue().m_strSerial, "--accept-licence", "--json"}, RootEnv());
    EXPECT_EQ(json.nExit, 0) << json.strErr;
    const nlohmann::json start = nlohmann::json::parse(Lines(json.strOut).at(0));
    EXPECT_EQ(start.at("event"), "start");
    EXPECT_EQ(start.at("dest"), strSecond);
}

// One folder is there from the start, and a second comes and goes while the child watches. A
// folder already present is reported as having appeared too, and removing the second must not
// report the first as gone.
TEST_F(CliDevicesTest, WatchReportsDeviceFoldersAsTheyComeAndGo) {
    const std::string strFirst = Mount("/dev/sdb1", "/run/media/pilot/OLD");
    CPtyCli cli({"devices", "--watch"}, RootEnv());
    ASSERT_TRUE(cli.WaitForText("watching for device folders; Ctrl-C ends")) << cli.Output();
    EXPECT_TRUE(Contains(cli.Output(), "appeared: " + strFirst + " (")) << cli.Output();

    // Taken before Mount adds the card; writing this copy back later is what unmounts it.
    const std::string strBefore = m_strMounts;
    // The blank in the name is written as \040 in the table and must come out as a plain blank in
    // the reported path.
    const std::string strSecond = Mount("/dev/sdc1", "/media/pilot/NEW CARD");
    ASSERT_TRUE(cli.WaitForText("appeared: " + strSecond + " (")) << cli.Output();

    SetMountTable(strBefore);  // the card is unmounted
    ASSERT_TRUE(cli.WaitForText("gone: " + strSecond + "\r\n")) << cli.Output();
    EXPECT_FALSE(Contains(cli.Output(), "gone: " + strFirst)) << cli.Output();

    ASSERT_TRUE(cli.Type("\x03"));
    EXPECT_EQ(cli.WaitForExit(5s), 130) << cli.Output();
}

// --- the cards as UDisks2 knows them: devices and eject
// ---------------------------------------------------

// The device folders of the fake mount table on cards of a mocked UDisks2
// on a private system bus.
class CliCardsTest : public CliDevicesTest {
protected:
    void SetUp() override {
        CliDevicesTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string strMissing = PrivateBusesMissing();
        if (!strMissing.empty()) GTEST_SKIP() << "no private buses: " << strMissing;
        m_pBuses = std::make_unique<CPrivateBuses>(TempDir() + "/buses");
        ASSERT_TRUE(m_pBuses->IsRunning()) << "dbus-daemon did not start";
        ASSERT_TRUE(StartUDisksMock(*m_pBuses)) << "the UDisks2 mock did not start";
    }
    // A device folder mounted at strMountPoint on the card strDevice that
    // UDisks2 lists; returns the card.
    CMockCard MountCard(const std::string& strDevice, const std::string& strMountPoint,
                        const std::string& strLabel) {
        Mount("/dev/" + strDevice, strMountPoint);
        return CMockCard(strDevice, fs::canonical(Root() + strMountPoint).string(), strLabel,
                         strLabel + "-UUID", 31'914'983'424);
    }

    std::vector<std::string> CallsOn(const std::string& strPath) {
        return m_pBuses->CalledMethods(true, kMockUDisksName, strPath);
    }

    std::unique_ptr<CPrivateBuses> m_pBuses;
};

TEST_F(CliCardsTest, DevicesShowsTheCardOfEachFolder) {
    CMockCard card = MountCard("sdc1", "/media/pilot/KESTREL", "KESTREL");
    card.bMediaRemovable = true;
    ASSERT_TRUE(AddMockCard(*m_pBuses, card));
    const std::string strKnown = Root() + "/media/pilot/KESTREL/Brenntal Kestrel";
    const std::string strUnknown = Mount("/dev/sdd1", "/media/pilot/OTHER");

    const CCliResult json = RunCli({"devices", "--json"}, RootEnv());
    ASSERT_EQ(json.nExit, 0) << json.strErr;
    const nlohmann::json parsed = nlohmann::json::parse(json.strOut);
    ASSERT_EQ(parsed.size(), 2u) << json.strOut;
    EXPECT_EQ(parsed[0].at("path"), strKnown);
    EXPECT_EQ(parsed[0].at("label"), "KESTREL");
    EXPECT_EQ(parsed[0].at("uuid"), "KESTREL-UUID");
    EXPECT_EQ(parsed[0].at("size_bytes"), 31'914'983'424);
    EXPECT_EQ(parsed[0].at("ejectable"), true);
    EXPECT_GT(parsed[0].at("free_bytes").get<std::int64_t>(), 0);
    EXPECT_EQ(parsed[1].at("path"), strUnknown);
    for (const char* pszField : {"label", "uuid", "size_bytes", "ejectable"}) {
        EXPECT_TRUE(parsed[1].at(pszField).is_null()) << pszField;
    }

    const CCliResult text = RunCli({"devices"}, RootEnv());
    ASSERT_EQ(text.nExit, 0) << text.strErr;
    const std::vector<std::string> lines = Lines(text.strOut);
    ASSERT_EQ(lines.size(), 3u) << text.strOut;
    // A path as a regular expression matches it.
    const auto literal = [](const std::string& strText) {
        return std::regex_replace(strText, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Free +Size +Label +UUID +Ejectable +"
                                                      "Device folder")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(".*iB +29\\.7 GiB +KESTREL +KESTREL-UUID +yes +" + literal(strKnown))))
        << lines[1];
    // A folder on a card UDisks2 does not list leaves the card's columns open.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(".*iB +\\? +\\? +" + literal(strUnknown))))
        << lines[2];
}

TEST_F(CliCardsTest, EjectTakesOutTheCardOfTheOnlyDeviceFolder) {
    const CMockCard card = MountCard("sdc1", "/media/pilot/KESTREL", "KESTREL");
    ASSERT_TRUE(AddMockCard(*m_pBuses, card));

    const CCliResult result = RunCli({"eject"}, RootEnv());

    EXPECT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_EQ(Lines(result.strErr),
              (std::vector<std::string>{
                  "device folder: " + Root() + "/media/pilot/KESTREL/Brenntal Kestrel",
                  "the card at " + card.strMountPoint + " can be taken out now"}));
    EXPECT_EQ(CallsOn(card.BlockPath()), std::vector<std::string>{"Unmount"});
    EXPECT_EQ(CallsOn(card.DrivePath()), std::vector<std::string>{"PowerOff"});
}

TEST_F(CliCardsTest, EjectSaysWhyItCannotInTheUsersLanguage) {
    CMockCard busy = MountCard("sdc1", "/media/pilot/KESTREL", "KESTREL");
    busy.strUnmountCode = FailingWith("org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy");
    CMockCard fixed = MountCard("sdd1", "/media/pilot/FIXED", "FIXED");
    fixed.bRemovable = false;
    ASSERT_TRUE(AddMockCard(*m_pBuses, busy));
    ASSERT_TRUE(AddMockCard(*m_pBuses, fixed));
    const std::string strBusy = Root() + "/media/pilot/KESTREL/Brenntal Kestrel";
    const std::string strFixed = Root() + "/media/pilot/FIXED/Brenntal Kestrel";
    const struct {
        std::vector<std::string> args;
        const char* pszLanguage;
        const char* pszSystemBus;  // null: the private one
        int nExit;
        std::string strSaid;
    } cases[] = {
        {{"eject", "--dest", strBusy},
         nullptr,
         nullptr,
         1,
         "kestrel-update-cli: the card at " + busy.strMountPoint +
             " is in use and stays mounted; close what uses it and try again"},
        {{"eject", "--dest", strBusy},
         "de",
         nullptr,
         1,
         "kestrel-update-cli: die Karte in " + busy.strMountPoint +
             " wird benutzt und bleibt eingehängt; schließen Sie, was sie benutzt, und "
             "versuchen Sie es erneut"},
        {{"eject", "--dest", strFixed},
         nullptr,
         nullptr,
         1,
         "kestrel-update-cli: " + strFixed + " is not on a card that can be ejected"},
        {{"eject", "--dest", strFixed},
         nullptr,
         "unix:path=/nonexistent/system_bus_socket",
         1,
         "kestrel-update-cli: cannot eject: UDisks2, the desktop's disk service, is not "
         "running; unmount the card with the file manager instead"},
        {{"eject"},
         nullptr,
         nullptr,
         2,
         "kestrel-update-cli: several device folders found; choose one with --dest DIR:"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.args.back());
        CChildEnv env = RootEnv();
        if (testCase.pszLanguage != nullptr) env.Set("LANGUAGE", testCase.pszLanguage);
        if (testCase.pszSystemBus != nullptr)
            env.Set("DBUS_SYSTEM_BUS_ADDRESS", testCase.pszSystemBus);
        const CCliResult result = RunCli(testCase.args, env);
        EXPECT_EQ(result.nExit, testCase.nExit) << result.strErr;
        EXPECT_TRUE(Contains(result.strErr, testCase.strSaid + "\n")) << result.strErr;
    }
    // The log has UDisks2's own words.
    EXPECT_TRUE(Contains(LogText(), "eject " + strBusy + " (mounted at " + busy.strMountPoint +
                                        "): busy; org.freedesktop.UDisks2.Error.DeviceBusy: "
                                        "target is busy"))
        << LogText();
    // The busy card was only asked to unmount, the fixed disk not at all.
    EXPECT_EQ(CallsOn(busy.BlockPath()), (std::vector<std::string>{"Unmount", "Unmount"}));
    EXPECT_TRUE(CallsOn(busy.DrivePath()).empty());
    EXPECT_TRUE(CallsOn(fixed.BlockPath()).empty());
    EXPECT_TRUE(CallsOn(fixed.DrivePath()).empty());
}

// With UDisks2 on the bus, devices --watch looks when UDisks2 tells of a
// mount or an unmount.
TEST_F(CliCardsTest, WatchFollowsTheCardsUDisksMounts) {
    CPtyCli cli({"devices", "--watch"}, RootEnv());
    ASSERT_TRUE(cli.WaitForText("watching for device folders; Ctrl-C ends")) << cli.Output();
    const std::string strBefore = m_strMounts;
    CMockCard card = MountCard("sdc1", "/media/pilot/KESTREL", "KESTREL");
    const std::string strMountPoint = card.strMountPoint;
    card.strMountPoint.clear();
    ASSERT_TRUE(AddMockCard(*m_pBuses, card));
    const auto setMountPoints = [&](std::vector<std::string> mountPoints) {
        return m_pBuses->UpdateProperties(true, kMockUDisksName, card.BlockPath(),
                                          "org.freedesktop.UDisks2.Filesystem",
                                          {{"MountPoints", CBusValue::ByteStrings(mountPoints)}});
    };
    const std::string strFolder = Root() + "/media/pilot/KESTREL/Brenntal Kestrel";
    ASSERT_TRUE(setMountPoints({strMountPoint}));
    ASSERT_TRUE(cli.WaitForText("appeared: " + strFolder + " (")) << cli.Output();

    SetMountTable(strBefore);
    ASSERT_TRUE(setMountPoints({}));
    ASSERT_TRUE(cli.WaitForText("gone: " + strFolder + "\r\n")) << cli.Output();
    ASSERT_TRUE(cli.Type("\x03"));
    EXPECT_EQ(cli.WaitForExit(5s), 130) << cli.Output();
}

// --- watch: a notice when a card needs data ---------------------------------------

// A card of the mocked UDisks2, a notification service on the private
// session bus, and the catalogue's serial known to the map database.
class CliWatchTest : public CliCardsTest {
protected:
    static constexpr const char* kNotices = "org.freedesktop.Notifications";

    void SetUp() override {
        CliCardsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(m_pBuses->StartMock(false, kNotices, "/org/freedesktop/Notifications",
                                        {"-t", "notification_daemon"}));
        CMapDatabase db;
        std::vector<CMapRecord> records;
        double dMinScale = 0.6;
        db.OpenMapDatabase(DatabasePath(), records, dMinScale);
        ASSERT_TRUE(db.RecordMapUpdate(Catalogue().m_strSerial, "Alps 2024"));
    }
    std::string CardFolder() const { return Root() + "/media/pilot/KESTREL"; }
    std::string DeviceFolder() const { return CardFolder() + "/Brenntal Kestrel"; }

    // The notification service's log lines of Notify, one a notice.
    std::vector<std::string> NotifyCalls() const {
        std::vector<std::string> calls;
        for (const std::string& strLine : m_pBuses->MockLog(kNotices)) {
            if (Contains(strLine, " Notify ")) calls.push_back(strLine);
        }
        return calls;
    }
    // Every entry under the card with its type, size and modification time.
    std::map<std::string, std::string> CardListing() const {
        std::map<std::string, std::string> listing;
        for (const auto& entry : fs::recursive_directory_iterator(CardFolder())) {
            struct stat info {};
            ::lstat(entry.path().c_str(), &info);
            listing[entry.path().string()] =
                std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        }
        return listing;
    }
};

// One look with --once: a notice naming the card and what is to fetch, as
// check counts it, while the card needs data; none once it is current; exit
// 1 when the service cannot be reached. The card is never written.
TEST_F(CliWatchTest, OnceTellsWhatACardNeedsAndWritesNothing) {
    ASSERT_TRUE(AddMockCard(*m_pBuses, MountCard("sdc1", "/media/pilot/KESTREL", "KESTREL")));
    const CCliResult check =
        RunCli({"check", Catalogue().m_strSerial, "--dest", DeviceFolder(), "--json"}, RootEnv());
    ASSERT_EQ(check.nExit, 3) << check.strErr;
    const nlohmann::json plan = nlohmann::json::parse(check.strOut);
    const int nToFetch = plan.at("to_fetch").get<int>();
    ASSERT_GT(nToFetch, 1);
    ASSERT_EQ(plan.at("to_revoke").get<int>() + plan.at("to_delete").get<int>(), 0);
    const std::string strCount = std::to_string(nToFetch);
    const std::string strSize = FormatSize(plan.at("fetch_bytes").get<std::int64_t>());

    const std::map<std::string, std::string> fresh = CardListing();
    const struct {
        const char* pszLanguage;
        std::string strNotice;  // summary, body and (no) actions as the service logs them
    } cases[] = {
        {nullptr, "\"Updates for the card KESTREL\" \"Alps 2024: " + strCount +
                      " files to fetch (" + strSize + ")\" []"},
        {"de", "\"Updates für die Karte KESTREL\" \"Alps 2024: " + strCount +
                   " Dateien zu laden (" + strSize + ")\" []"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLanguage != nullptr ? c.pszLanguage : "en");
        const std::size_t nBefore = NotifyCalls().size();
        CChildEnv env = RootEnv();
        if (c.pszLanguage != nullptr) env.Set("LANGUAGE", c.pszLanguage);
        const CCliResult once = RunCli({"watch", "--once"}, env);
        EXPECT_EQ(once.nExit, 0) << once.strErr;
        const std::vector<std::string> calls = NotifyCalls();
        ASSERT_EQ(calls.size(), nBefore + 1);
        EXPECT_TRUE(Contains(calls.back(), c.strNotice)) << calls.back();
    }
    EXPECT_EQ(CardListing(), fresh);

    const CCliResult update =
        RunCli({"update", Catalogue().m_strSerial, "--accept-licence", "-q"}, RootEnv());
    ASSERT_EQ(update.nExit, 0) << update.strErr;
    const std::map<std::string, std::string> current = CardListing();
    const CCliResult once = RunCli({"watch", "--once"}, RootEnv());
    EXPECT_EQ(once.nExit, 0) << once.strErr;
    EXPECT_EQ(Lines(once.strErr), std::vector<std::string>{DeviceFolder() + " is up to date"});
    EXPECT_EQ(NotifyCalls().size(), 2u) << "no notice for a current card";

    // A closed port: the lookup fails, nothing is shown, and the log says why.
    CChildEnv offline = RootEnv();
    offline.Set("KESTREL_SERVICE_HTTPS_PORT", "1");
    const CCliResult failed = RunCli({"watch", "--once"}, offline);
    EXPECT_EQ(failed.nExit, 1);
    const std::string strFailure =
        "cannot check " + DeviceFolder() + " for " + Catalogue().m_strSerial + ": ";
    EXPECT_TRUE(Contains(failed.strErr, "kestrel-update-cli: " + strFailure)) << failed.strErr;
    EXPECT_TRUE(Contains(LogText(), strFailure)) << LogText();
    EXPECT_EQ(NotifyCalls().size(), 2u);
    EXPECT_EQ(CardListing(), current);
}

// Running on: a card mounted later is noticed from UDisks2's word, and the
// notice offers Update; SIGTERM ends the watch with 0, as a service should.
TEST_F(CliWatchTest, RunsUntilSigtermAndNoticesACardPutIn) {
    CPtyCli cli({"watch"}, RootEnv());
    ASSERT_TRUE(cli.WaitForText("watching for device folders; SIGTERM or Ctrl-C ends"))
        << cli.Output();
    EXPECT_TRUE(NotifyCalls().empty());

    CMockCard card = MountCard("sdc1", "/media/pilot/KESTREL", "KESTREL");
    const std::string strMountPoint = card.strMountPoint;
    card.strMountPoint.clear();
    ASSERT_TRUE(AddMockCard(*m_pBuses, card));
    ASSERT_TRUE(m_pBuses->UpdateProperties(
        true, kMockUDisksName, card.BlockPath(), "org.freedesktop.UDisks2.Filesystem",
        {{"MountPoints", CBusValue::ByteStrings({strMountPoint})}}));
    ASSERT_TRUE(cli.WaitForText("updates for " + DeviceFolder() + ": ")) << cli.Output();
    ASSERT_TRUE(cli.WaitUntil([&] { return !NotifyCalls().empty(); }, kRunTimeout));
    const std::vector<std::string> calls = NotifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(Contains(calls[0], "\"Updates for the card KESTREL\""));
    EXPECT_TRUE(Contains(calls[0], "[\"default\", \"Update\"]")) << calls[0];

    ASSERT_TRUE(cli.Signal(SIGTERM));
    EXPECT_EQ(cli.WaitForExit(), 0) << cli.Output();
}

// --- update --json ------------------------------------------------------------------

// The output of update --json, line by line: every line one object with a
// known "event", the summary last and only there.
std::vector<nlohmann::json> JsonEvents(const std::string& strOut) {
    static const std::set<std::string> known = {"start",    "phase",   "document",   "plan",
                                                "licence",  "space",   "item_start", "item_end",
                                                "progress", "message", "metered",    "summary"};
    std::vector<nlohmann::json> events;
    for (const std::string& strLine : Lines(strOut)) {
        const nlohmann::json event = nlohmann::json::parse(strLine, nullptr, false);
        EXPECT_TRUE(event.is_object()) << strLine;
        if (!event.is_object()) continue;
        EXPECT_TRUE(known.count(event.value("event", ""))) << strLine;
        events.push_back(event);
    }
    EXPECT_FALSE(events.empty());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].at("event") == "summary", i + 1 == events.size()) << events[i];
    }
    return events;
}

// A value a script can match: a word of lower-case letters and underscores.
bool IsKey(const nlohmann::json& value) {
    // regex_match compares the whole value, so "up_to_date" passes and "Up to date" does not. Null
    // is no string and fails, which is why callers test a reason that may be null separately.
    return value.is_string() && std::regex_match(value.get<std::string>(), std::regex("[a-z_]+"));
}

bool IsIsoTime(const nlohmann::json& value) {
    // Asks for a numeric offset such as +02:00; a time that ends in "Z" or has no zone does not
    // pass.
    return value.is_string() &&
           std::regex_match(value.get<std::string>(),
                            std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"));
}

// The item_end objects by the item's name.
std::map<std::string, nlohmann::json> ItemEnds(const std::vector<nlohmann::json>& events) {
    // An item that ended twice under one name takes a single place here, so comparing the map's
    // size with the number of items counts distinct names.
    std::map<std::string, nlohmann::json> ends;
    for (const auto& event : events) {
        if (event.at("event") == "item_end") ends[event.at("name")] = event;
    }
    return ends;
}

// The run's messages reach a script as codes with their parameters as keys,
// beside the box's words: a document answered with 500, a lookup that found
// no service.
TEST_F(CliTest, MessagesCarryTheirCodeInJson) {
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    const std::string strDocument = pProduct->DocumentPath(0);
    CServiceFault errorPage;
    errorPage.m_eKind = CServiceFault::ErrorPage;
    errorPage.m_nStatus = 500;
    Service().SetFault(strDocument, errorPage);
    const CCliResult result = RunCli(UpdateArgs({"--json", "--accept-licence"}), ServiceEnv());
    EXPECT_EQ(result.nExit, 1) << result.strErr;
    const std::vector<nlohmann::json> events = JsonEvents(result.strOut);
    const auto message = std::find_if(events.begin(), events.end(), [](const auto& event) {
        return event.at("event") == "message";
    });
    ASSERT_NE(message, events.end()) << result.strOut;
    EXPECT_EQ(message->at("code"), "document_not_read") << *message;
    EXPECT_TRUE(Contains(message->at("url").get<std::string>(), strDocument)) << *message;
    EXPECT_EQ(message->at("cause").at("http_status"), 500) << *message;
    EXPECT_TRUE(message->at("text").is_string()) << *message;
    const nlohmann::json& failed = events.back().at("failed_documents");
    ASSERT_EQ(failed.size(), 1u) << events.back();
    EXPECT_EQ(failed[0].at("url"), message->at("url"));
    EXPECT_EQ(failed[0].at("cause").at("http_status"), 500);

    Service().ClearFaults();
    CChildEnv env = ServiceEnv();
    env.Set("KESTREL_SERVICE_HTTPS_PORT", "1");  // nothing listens there
    const CCliResult lookup = RunCli(UpdateArgs({"--json", "--accept-licence"}), env);
    EXPECT_EQ(lookup.nExit, 1);
    const std::vector<nlohmann::json> lookupEvents = JsonEvents(lookup.strOut);
    const auto refused = std::find_if(lookupEvents.begin(), lookupEvents.end(),
                                      [](const auto& e) { return e.at("event") == "message"; });
    ASSERT_NE(refused, lookupEvents.end()) << lookup.strOut;
    EXPECT_EQ(refused->at("code"), "lookup_failed");
    EXPECT_EQ(refused->at("lookup"), "connection_failed");
    EXPECT_EQ(refused->at("host"), "127.0.0.1");
    EXPECT_EQ(refused->at("port"), 1);
    EXPECT_EQ(refused->at("transfer").at("transfer_code"), CURLE_COULDNT_CONNECT) << *refused;
    EXPECT_EQ(refused->at("text"), "Connection failed");
}

// A failed item ends with its cause as values: the answer's status of an
// error page that failed its digest, the transfer's code of a refused or cut
// connection.
TEST_F(CliTest, FailedItemsCarryTheirCauseInJson) {
    struct CCase {
        const char* pszWhat;
        const char* pszName;  // the elevation file the fault is on
        CServiceFault::EKind eKind;
        std::int64_t nBytes;
        const char* pszStatus;
        const char* pszCause;
        int nHttpStatus;    // 0: none expected
        int nTransferCode;  // 0: none expected
    };
    // The tile is cut early on every attempt, so that resuming cannot
    // complete it; its last answer is a range's.
    const CCase cases[] = {
        {"an error page with 503", "W020N90.HDR", CServiceFault::ErrorPage, 0, "md5_error",
         "digest_mismatch", 503, 0},
        {"a refused connection", "W020N90.HDR", CServiceFault::Refuse, 0, "error", "transfer", 0,
         CURLE_GOT_NOTHING},
        {"a connection cut mid-body", "W020N90.DEM", CServiceFault::CloseAfter, 4096, "error",
         "transfer", 206, CURLE_PARTIAL_FILE},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Service().ClearFaults();
        CServiceFault fault;
        fault.m_eKind = c.eKind;
        fault.m_nBytes = c.nBytes;
        fault.m_nStatus = 503;
        Service().SetFault(std::string("/iPhone/") + c.pszName, fault);
        fs::remove(DestPath() + "/data/dem/" + ToLowerAscii(c.pszName));
        const CCliResult result = RunCli(UpdateArgs({"--json", "--accept-licence"}), ServiceEnv());
        EXPECT_EQ(result.nExit, 1) << result.strErr;
        const auto ends = ItemEnds(JsonEvents(result.strOut));
        ASSERT_TRUE(ends.count(c.pszName)) << result.strOut;
        const nlohmann::json& end = ends.at(c.pszName);
        EXPECT_EQ(end.at("status"), c.pszStatus) << end;
        ASSERT_TRUE(end.at("cause").is_object()) << end;
        EXPECT_EQ(end.at("cause").at("code"), c.pszCause) << end;
        EXPECT_EQ(end.at("cause").value("http_status", 0), c.nHttpStatus) << end;
        EXPECT_EQ(end.at("cause").value("transfer_code", 0), c.nTransferCode) << end;
        // An item that went in or was current has none.
        EXPECT_TRUE(ends.at("Alps North").at("cause").is_null()) << ends.at("Alps North");
    }
}

// Each item starts with the run's decision and ends with its status, all as
// keys; the summary's figures agree with the items.
TEST_F(CliTest, UpdateJsonTellsTheRunToAScript) {
    struct CCase {
        const char* pszWhat;
        std::vector<std::string> extra;
        const char* pszAction;  // of W020N90.DEM
        const char* pszReason;  // nullptr: null
        const char* pszStatus;
    };
    const CCase cases[] = {
        {"fresh", {}, "fetch", "missing", "ok"},
        {"again", {}, "up_to_date", nullptr, "up_to_date"},
        {"flipped", {}, "fetch", "digest_differs", "ok"},
        {"forced", {"--force"}, "fetch", "forced", "ok"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        if (std::string(c.pszWhat) == "flipped") {
            std::fstream tile(DemPath(), std::ios::in | std::ios::out | std::ios::binary);
            tile.seekp(1000);
            tile.put('\x5a');
        }
        std::vector<std::string> args{"--json", "--accept-licence"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CCliResult result = RunCli(UpdateArgs(args), ServiceEnv());
        ASSERT_EQ(result.nExit, 0) << result.strErr;
        EXPECT_EQ(result.strErr, "");
        const std::vector<nlohmann::json> events = JsonEvents(result.strOut);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front().at("event"), "start");
        EXPECT_TRUE(IsIsoTime(events.front().at("time"))) << events.front();

        std::map<std::int64_t, nlohmann::json> starts;
        std::int64_t nOkBytes = 0;
        std::int64_t nLastDone = 0;
        int nOk = 0;
        std::int64_t nFirstDocument = -1;
        std::map<std::string, int> statusCounts;
        for (const auto& event : events) {
            const std::string strEvent = event.at("event");
            if (strEvent == "phase") {
                EXPECT_TRUE(IsKey(event.at("phase"))) << event;
            }
            // Documents count from 0, as items do.
            if (strEvent == "document" && nFirstDocument < 0) nFirstDocument = event.at("index");
            if (strEvent == "item_start") {
                EXPECT_TRUE(IsKey(event.at("action"))) << event;
                EXPECT_TRUE(event.at("reason").is_null() || IsKey(event.at("reason"))) << event;
                starts[event.at("index")] = event;
            }
            if (strEvent == "item_start") {
                const std::string strClass = event.at("class");
                EXPECT_EQ(strClass, ToLowerAscii(strClass)) << "a key: " << event;
                // The elevation files, which no document lists, have their own.
                if (event.at("name").get<std::string>().rfind("W020N90.", 0) == 0) {
                    EXPECT_EQ(strClass, "elevation") << event;
                }
            }
            if (strEvent == "progress") {
                // The run's figures as plain numbers; each record in flight
                // with the name and size its item_start gave.
                EXPECT_TRUE(event.at("rate").is_number_integer()) << event;
                EXPECT_TRUE(event.at("seconds_left").is_null() ||
                            event.at("seconds_left").is_number_integer())
                    << event;
                for (const auto& record : event.at("in_flight")) {
                    if (record.at("index").is_null()) continue;  // the licence
                    ASSERT_TRUE(starts.count(record.at("index"))) << event;
                    const nlohmann::json& start = starts[record.at("index")];
                    EXPECT_EQ(record.at("name"), start.at("name")) << event;
                    if (!record.at("size").is_null()) {
                        EXPECT_EQ(record.at("size"), start.at("size")) << event;
                    }
                }
                if (event.contains("done_bytes")) {
                    EXPECT_GE(event.at("done_bytes").get<std::int64_t>(), nLastDone) << event;
                    nLastDone = event.at("done_bytes");
                    EXPECT_LE(nLastDone, event.at("total_bytes").get<std::int64_t>()) << event;
                }
            }
            if (strEvent != "item_end") continue;
            ++statusCounts[event.at("status").get<std::string>()];
            ASSERT_TRUE(starts.count(event.at("index"))) << "ends before it starts: " << event;
            EXPECT_TRUE(IsKey(event.at("status"))) << event;
            EXPECT_EQ(event.at("failed"), false) << event;
            if (event.at("status") == "ok") {
                ++nOk;
                nOkBytes += starts[event.at("index")].at("size").get<std::int64_t>();
            }
        }
        const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
        ASSERT_NE(pProduct, nullptr);
        EXPECT_EQ(ItemEnds(events).size(), pProduct->m_items.size() + 2);
        EXPECT_EQ(nFirstDocument, 0);

        nlohmann::json dem;
        for (const auto& [nIndex, start] : starts) {
            if (start.at("name") == "W020N90.DEM") dem = start;
        }
        ASSERT_TRUE(dem.is_object());
        EXPECT_EQ(dem.at("action"), c.pszAction);
        EXPECT_EQ(dem.at("reason"), c.pszReason ? nlohmann::json(c.pszReason) : nlohmann::json());
        EXPECT_EQ(dem.at("path"), DemPath());
        EXPECT_EQ(ItemEnds(events).at("W020N90.DEM").at("status"), c.pszStatus);

        const nlohmann::json& summary = events.back();
        EXPECT_EQ(summary.at("status"), "ok");
        EXPECT_EQ(summary.at("end"), "finished");
        EXPECT_EQ(summary.at("exit"), 0);
        EXPECT_EQ(summary.at("failed"), 0);
        EXPECT_EQ(summary.at("files_fetched"), nOk);
        for (const char* pszStatus : {"up_to_date", "revoked", "deleted"}) {
            EXPECT_EQ(summary.at(pszStatus), statusCounts[pszStatus]) << pszStatus;
        }
        EXPECT_EQ(summary.at("removed"), 0) << "no file the records name was there to remove";
        EXPECT_EQ(summary.at("bytes"), nOkBytes);
        // Only a run that wrote has anything to flush.
        EXPECT_EQ(summary.at("medium_may_be_removed"), nOk > 0);
        EXPECT_TRUE(IsIsoTime(summary.at("started"))) << summary;
        EXPECT_TRUE(IsIsoTime(summary.at("finished"))) << summary;
        EXPECT_EQ(summary.at("log"), LogPath());
    }
}

// A failed item, a refused licence and a cancelled run each end with a
// summary that says so in keys; --quiet keeps only the failures and the
// summary; lines for a person go to standard error, never into the JSON.
TEST_F(CliTest, UpdateJsonReportsFailuresAndCancel) {
    struct CCase {
        const char* pszWhat;
        std::vector<std::string> args;
        bool bHdrFails;
        bool bStallDem;  // and Ctrl-C once its part has grown
        int nExit;
        const char* pszEnd;
        const char* pszStatus;
        std::map<std::string, std::string> itemStatuses;  // name -> status
        const char* pszStderr;                            // found there
        bool bOnlyFailures;                               // -q: no other events
    };
    const CCase cases[] = {
        {"failed item",
         {"--json", "--accept-licence"},
         true,
         false,
         1,
         "finished",
         "error",
         {{"W020N90.HDR", "md5_error"}, {"W020N90.DEM", "ok"}},
         "1 file could not be installed",
         false},
        {"failed item, quiet",
         {"--json", "--accept-licence", "-q"},
         true,
         false,
         1,
         "finished",
         "error",
         {{"W020N90.HDR", "md5_error"}},
         "1 file could not be installed",
         true},
        {"no licence without a terminal",
         {"--json"},
         false,
         false,
         1,
         "licence_refused",
         "error",
         {},
         "licence not accepted; use --accept-licence",
         false},
        {"cancelled",
         {"--json", "--accept-licence"},
         false,
         true,
         130,
         "cancelled",
         "cancelled",
         {{"W020N90.DEM", "cancelled"}},
         "Cancelled.",
         false},
        {"quiet and nothing failed",
         {"--json", "--accept-licence", "-q"},
         false,
         false,
         0,
         "finished",
         "ok",
         {},
         "",
         true},
    };
    const std::string strPart = DemPath() + ".part";
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Service().ClearFaults();
        fs::remove_all(DestPath() + "/data");
        if (c.bHdrFails) {
            CServiceFault fault;
            fault.m_eKind = CServiceFault::ErrorPage;
            Service().SetFault("/iPhone/W020N90.HDR", fault);
        }
        std::function<bool()> interruptWhen;
        if (c.bStallDem) {
            CServiceFault stall;
            stall.m_eKind = CServiceFault::Stall;
            stall.m_nBytes = 4 * 1024 * 1024;
            Service().SetFault("/iPhone/W020N90.DEM", stall);
            interruptWhen = [&] { return FileSize(strPart) >= 2 * 1024 * 1024; };
        }
        const CCliResult result = RunCli(UpdateArgs(c.args), ServiceEnv(), interruptWhen);
        EXPECT_EQ(result.nExit, c.nExit) << result.strErr;
        const std::vector<nlohmann::json> events = JsonEvents(result.strOut);
        ASSERT_FALSE(events.empty());
        const nlohmann::json& summary = events.back();
        EXPECT_EQ(summary.at("end"), c.pszEnd) << summary;
        EXPECT_EQ(summary.at("status"), c.pszStatus) << summary;
        EXPECT_EQ(summary.at("exit"), c.nExit) << summary;
        const auto ends = ItemEnds(events);
        for (const auto& [strName, strStatus] : c.itemStatuses) {
            ASSERT_TRUE(ends.count(strName)) << strName << "\n" << result.strOut;
            EXPECT_EQ(ends.at(strName).at("status"), strStatus) << strName;
        }
        if (c.bOnlyFailures) {
            for (const auto& event : events) {
                const bool bFailure = event.at("event") == "item_end" && event.at("failed") == true;
                EXPECT_TRUE(bFailure || event.at("event") == "summary") << event;
            }
        }
        EXPECT_TRUE(Contains(result.strErr, c.pszStderr)) << result.strErr;
        if (std::string(c.pszEnd) == "licence_refused") {
            EXPECT_FALSE(fs::exists(DemPath()));
            bool bRefusalSaid = false;
            for (const auto& event : events) {
                bRefusalSaid |= event.at("event") == "licence" && event.at("accepted") == false;
            }
            EXPECT_TRUE(bRefusalSaid) << result.strOut;
        }
    }
}

// --- check and verify --------------------------------------------------------------

// Every entry under strDir with its size and time: what "nothing written" means.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Listing(
    const std::string& strDir) {
    // Folders get size 0 but keep their time, which changes when an entry is added or removed in
    // them. A file rewritten with the same length shows by its time. The top folder itself is not
    // listed.
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> listing;
    for (const auto& entry : fs::recursive_directory_iterator(strDir)) {
        listing[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                          entry.last_write_time()};
    }
    return listing;
}

TEST_F(CliTest, CheckAndVerifyWriteNothingAndTellByTheirExitCodes) {
    const auto before = Listing(DestPath());
    const CCliResult outdated =
        RunCli({"check", Catalogue().m_strSerial, "--dest", DestPath()}, ServiceEnv());
    EXPECT_EQ(outdated.nExit, 3) << outdated.strErr;
    EXPECT_TRUE(Contains(outdated.strOut, "fetch (missing)")) << outdated.strOut;
    EXPECT_TRUE(Contains(outdated.strOut, " to fetch (")) << outdated.strOut;
    EXPECT_TRUE(Contains(outdated.strOut, "space needed: ")) << outdated.strOut;
    EXPECT_EQ(Listing(DestPath()), before) << "a check writes nothing to the device";
    const CCliResult list = RunCli({"list"}, ServiceEnv());
    EXPECT_FALSE(Contains(list.strOut, Catalogue().m_strSerial)) << "nor records the serial";

    ASSERT_EQ(RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv()).nExit, 0);
    const CCliResult current =
        RunCli({"check", Catalogue().m_strSerial, "--dest", DestPath()}, ServiceEnv());
    EXPECT_EQ(current.nExit, 0) << current.strOut << current.strErr;
    const CCliResult verified =
        RunCli({"verify", Catalogue().m_strSerial, "--dest", DestPath()}, ServiceEnv());
    EXPECT_EQ(verified.nExit, 0) << verified.strOut << verified.strErr;
    // Verify ends with its own counts: every listed file and the two
    // elevation files are copies to read; revocations and deletions are not.
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    const auto nCopies =
        std::count_if(pProduct->m_items.begin(), pProduct->m_items.end(),
                      [](const CSampleItem& item) { return item.m_eKind == CSampleItem::File; }) +
        2;
    const std::string strCopies = std::to_string(nCopies);
    EXPECT_EQ(verified.strOut, strCopies + " copies checked: " + strCopies + " match, 0 do not\n");

    // One flipped byte in the large tile: a failing card shows up.
    {
        std::fstream tile(DemPath(), std::ios::in | std::ios::out | std::ios::binary);
        tile.seekg(1000);
        const char c = static_cast<char>(tile.get() ^ 0x01);
        tile.seekp(1000);
        tile.put(c);
    }
    const auto flipped = Listing(DestPath());
    const CCliResult mismatch =
        RunCli({"verify", Catalogue().m_strSerial, "--dest", DestPath()}, ServiceEnv());
    EXPECT_EQ(mismatch.nExit, 4) << mismatch.strErr;
    EXPECT_TRUE(Contains(mismatch.strOut, "digest differs")) << mismatch.strOut;
    EXPECT_TRUE(Contains(mismatch.strOut, "W020N90.DEM  " + DemPath())) << mismatch.strOut;
    const std::string strMatch = std::to_string(nCopies - 1);
    EXPECT_TRUE(EndsWith(mismatch.strOut, "\n" + strCopies + " copies checked: " + strMatch +
                                              " match, 1 does not\n"))
        << mismatch.strOut;
    EXPECT_FALSE(Contains(mismatch.strOut, "space needed")) << mismatch.strOut;
    CChildEnv german = ServiceEnv();
    german.Set("LANGUAGE", "de");
    const CCliResult geprueft =
        RunCli({"verify", Catalogue().m_strSerial, "--dest", DestPath()}, german);
    EXPECT_EQ(geprueft.nExit, 4);
    EXPECT_TRUE(EndsWith(geprueft.strOut, "\n" + strCopies + " Kopien geprüft: " + strMatch +
                                              " stimmen, 1 stimmt nicht\n"))
        << geprueft.strOut;
    const CCliResult json =
        RunCli({"check", Catalogue().m_strSerial, "--dest", DestPath(), "--json"}, ServiceEnv());
    EXPECT_EQ(json.nExit, 3);
    const nlohmann::json plan = nlohmann::json::parse(json.strOut);
    EXPECT_EQ(plan.at("to_fetch"), 1) << json.strOut;
    for (const auto& record : plan.at("records")) {
        // Only the tile is to fetch; the others are up to date or removed before.
        const bool bDem = record.at("name") == "W020N90.DEM";
        EXPECT_EQ(record.at("action") == "fetch", bDem) << record;
        EXPECT_TRUE(IsKey(record.at("action"))) << record;
        if (bDem) {
            EXPECT_EQ(record.at("reason"), "digest_differs");
        }
    }
    EXPECT_EQ(Listing(DestPath()), flipped);
}

// A reduced chart overwritten with two bytes, its time kept: verify names it
// (it reads every copy, and a chart against the bytes written), and
// update --rehash, which reads every copy too, fetches it again.
TEST_F(CliTest, VerifyAndRehashFindADamagedReducedChart) {
    ASSERT_EQ(RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv()).nExit, 0);
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    const CSampleItem* pChart = nullptr;
    for (const auto& item : pProduct->m_items) {
        // Looks for a chart that the update reduces on installation. The bytes on the device then
        // differ from those of the service, so its copy must be judged by what was written.
        if (item.m_bOversized) pChart = &item;
    }
    ASSERT_NE(pChart, nullptr);
    const std::string strChart = DestPath() + "/" + pChart->m_strInstallPath;
    // The time and size are noted while the chart is whole. Putting the time back after the damage
    // leaves no hint there, and the size later shows that the full chart has returned.
    const auto tStamp = fs::last_write_time(strChart);
    const std::uintmax_t nReduced = fs::file_size(strChart);
    std::ofstream(strChart, std::ios::binary | std::ios::trunc) << "xx";
    fs::last_write_time(strChart, tStamp);

    const CCliResult damaged =
        RunCli({"verify", Catalogue().m_strSerial, "--dest", DestPath()}, ServiceEnv());
    EXPECT_EQ(damaged.nExit, 4) << damaged.strOut << damaged.strErr;
    EXPECT_TRUE(Contains(damaged.strOut, "digest differs")) << damaged.strOut;
    EXPECT_TRUE(Contains(damaged.strOut, strChart)) << damaged.strOut;
    const CCliResult rehashed = RunCli(UpdateArgs({"--accept-licence", "--rehash"}), ServiceEnv());
    EXPECT_EQ(rehashed.nExit, 0) << rehashed.strOut << rehashed.strErr;
    // Fetched and reduced again, the chart has the size it had before the damage, and the verify
    // below must find the device in order.
    EXPECT_EQ(fs::file_size(strChart), nReduced);
    EXPECT_EQ(RunCli({"verify", Catalogue().m_strSerial, "--dest", DestPath()}, ServiceEnv()).nExit,
              0);
}

// update --json takes --rehash as update does. A copy rewritten in place
// with its size and time put back, and its record made to match it again,
// passes for up to date on the record's word; with --rehash every copy is
// read, and that one alone is fetched again.
TEST_F(CliTest, JsonUpdateWithRehashReadsEveryCopy) {
    ASSERT_EQ(RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv()).nExit, 0);
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    const CSampleItem* pItem = nullptr;
    for (const auto& item : pProduct->m_items) {
        if (pItem == nullptr && item.m_eKind == CSampleItem::File && !item.m_bChartImage &&
            item.m_nSize > 0) {
            pItem = &item;
        }
    }
    ASSERT_NE(pItem, nullptr);
    const std::string strPath = DestPath() + "/" + pItem->m_strInstallPath;
    const std::string strServed = ReadFile(strPath);
    const auto tStamp = fs::last_write_time(strPath);
    {
        std::fstream file(strPath, std::ios::binary | std::ios::in | std::ios::out);
        file << std::string(strServed.size(), 'x');
    }
    fs::last_write_time(strPath, tStamp);
    struct stat info {};
    ASSERT_EQ(::stat(strPath.c_str(), &info), 0);
    const std::int64_t nChangedNs =
        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    {
        sqlite3* pDb = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &pDb), SQLITE_OK);
        const std::string strSql =
            "UPDATE installed SET ChangedNs = " + std::to_string(nChangedNs) + " WHERE Path = '" +
            pItem->m_strInstallPath + "'";
        const int nResult = sqlite3_exec(pDb, strSql.c_str(), nullptr, nullptr, nullptr);
        const int nChanged = sqlite3_changes(pDb);
        sqlite3_close(pDb);
        ASSERT_EQ(nResult, SQLITE_OK);
        ASSERT_EQ(nChanged, 1) << "no record of " << pItem->m_strInstallPath;
    }

    // The item's item_start and item_end, and the summary.
    struct CItemRun {
        nlohmann::json start, end, summary;
    };
    const auto runJson = [&](const std::vector<std::string>& extra) {
        const CCliResult run = RunCli(UpdateArgs(extra), ServiceEnv());
        EXPECT_EQ(run.nExit, 0) << run.strOut << run.strErr;
        CItemRun seen;
        for (const nlohmann::json& event : JsonEvents(run.strOut)) {
            const std::string strEvent = event.at("event");
            if (strEvent == "summary") seen.summary = event;
            if (strEvent == "item_start" &&
                EndsWith(event.at("path").get<std::string>(), pItem->m_strInstallPath)) {
                seen.start = event;
            }
            if (strEvent == "item_end" && !seen.start.is_null() &&
                event.at("index") == seen.start.at("index")) {
                seen.end = event;
            }
        }
        EXPECT_FALSE(seen.start.is_null()) << run.strOut;
        EXPECT_FALSE(seen.end.is_null()) << run.strOut;
        return seen;
    };

    const CItemRun trusted = runJson({"--accept-licence", "--json"});
    EXPECT_EQ(trusted.start.value("action", ""), "up_to_date") << trusted.start;
    EXPECT_EQ(trusted.summary.value("files_fetched", -1), 0) << trusted.summary;
    EXPECT_NE(ReadFile(strPath), strServed);

    const CItemRun rehashed = runJson({"--accept-licence", "--json", "--rehash"});
    EXPECT_EQ(rehashed.start.value("action", ""), "fetch") << rehashed.start;
    EXPECT_EQ(rehashed.start.value("reason", ""), "digest_differs") << rehashed.start;
    EXPECT_EQ(rehashed.end.value("status", ""), "ok") << rehashed.end;
    EXPECT_EQ(rehashed.summary.value("files_fetched", -1), 1) << rehashed.summary;
    EXPECT_EQ(ReadFile(strPath), strServed);
}

// A medium too small for the files to fetch is told so before anything is
// written. Needs a small file system of its own: a tmpfs, mounted as root.
TEST_F(CliTest, SmallMediumStopsBeforeWritingUnlessTold) {
    // The tmpfs holds 4 MiB, while the elevation tile alone needs 54.9 MiB.
    const std::string strMount = TempDir() + "/small";
    fs::create_directories(strMount);
    if (::mount("tmpfs", strMount.c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const std::string strDest = strMount + "/Brenntal Kestrel";
    fs::create_directories(strDest + "/maps");
    const auto before = Listing(strDest);
    // Run without --ignore-space and without a terminal for the question, so the shortage must end
    // the run, and the message must name the option that overrides it.
    const CCliResult stopped = RunCli(
        {"update", Catalogue().m_strSerial, "--dest", strDest, "--accept-licence"}, ServiceEnv());
    EXPECT_EQ(stopped.nExit, 1);
    EXPECT_TRUE(Contains(stopped.strErr, "Not enough free space on the medium")) << stopped.strErr;
    EXPECT_TRUE(Contains(stopped.strErr, "--ignore-space")) << stopped.strErr;
    // Compared while the file system is still mounted; after the unmount the path would lead to
    // the bare folder below it.
    EXPECT_EQ(Listing(strDest), before) << "nothing was written";
    ::umount2(strMount.c_str(), MNT_DETACH);
}

// --- the store of verified files ----------------------------------------------

// A second card takes its files from the store the first filled, and the
// closing lines say so; cache shows the store and --clear empties it.
TEST_F(CliTest, SecondCardComesFromTheStoreAndCacheShowsIt) {
    CChildEnv env = ServiceEnv();
    env.Set("KESTREL_CACHE_LIMIT", "2G");
    ASSERT_EQ(RunCli(UpdateArgs({"--accept-licence"}), env).nExit, 0);
    const std::string strFolder = std::string(std::getenv("XDG_CACHE_HOME")) + "/KestrelUpdater/";
    const CCliResult shown = RunCli({"cache"}, env);
    EXPECT_EQ(shown.nExit, 0) << shown.strErr;
    // The product's documents are kept with its files.
    EXPECT_EQ(shown.strOut, "14 files, 55.4 MiB of at most 2.0 GiB, in " + strFolder +
                                "\n  ABC12345 Alps 2024: 14 files, 55.4 MiB\n");

    const std::string strSecond = TempDir() + "/second/Brenntal Kestrel";
    fs::create_directories(strSecond + "/maps");
    const int nItemsBefore = Service().RequestCount("/files/") + Service().RequestCount("/iPhone/");
    const CCliResult second =
        RunCli({"update", Catalogue().m_strSerial, "--dest", strSecond, "--accept-licence"}, env);
    EXPECT_EQ(second.nExit, 0) << second.strErr;
    EXPECT_TRUE(Contains(second.strErr, "14 fetched (0 B in ")) << second.strErr;
    EXPECT_TRUE(Contains(second.strErr, ") (14 of them, 55.4 MiB, from the store), 0 up to date"))
        << second.strErr;
    EXPECT_EQ(Service().RequestCount("/files/") + Service().RequestCount("/iPhone/"), nItemsBefore);

    const CCliResult cleared = RunCli({"cache", "--clear"}, env);
    EXPECT_EQ(cleared.nExit, 0);
    EXPECT_EQ(cleared.strErr, "removed 14 files (55.4 MiB) from " + strFolder + "\n");
    EXPECT_EQ(RunCli({"cache"}, env).strOut, "0 files, 0 B of at most 2.0 GiB, in " + strFolder +
                                                 "\n  ABC12345 Alps 2024: 0 files, 0 B\n");
    EXPECT_EQ(RunCli({"cache", "--cache-limit", "0"}, env).strErr,
              "the store of verified files is off (--cache-limit 0; 2G, say, turns it on)\n");
}

// The digest of every file beneath strDir, by its path there.
std::map<std::string, std::string> Contents(const std::string& strDir) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(strDir)) {
        if (entry.is_regular_file())
            contents[fs::relative(entry.path(), strDir).string()] = FileMd5Hex(entry.path());
    }
    return contents;
}

// Every entry of the store has the digest and size its name gives, and no
// file is left in its tmp/; says how many entries there are.
std::size_t ExpectWholeEntries(const std::string& strStore) {
    std::size_t nEntries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(strStore + "items")) {
        if (!entry.is_regular_file()) continue;
        ++nEntries;
        const std::string strName = entry.path().filename().string();
        SCOPED_TRACE(strName);
        const std::size_t nDash = strName.find('-');
        EXPECT_NE(nDash, std::string::npos);
        if (nDash == std::string::npos) continue;
        EXPECT_EQ(FileMd5Hex(entry.path()), strName.substr(0, nDash));
        EXPECT_EQ(std::to_string(entry.file_size()), strName.substr(nDash + 1));
    }
    EXPECT_TRUE(fs::is_empty(strStore + "tmp"));
    return nEntries;
}

// Two programs filling one store at once, each for its own card: both cards
// are whole, the store holds each file once and whole, and a third card
// fetches no item.
TEST_F(CliTest, TwoUpdatesAtOnceShareTheStore) {
    CChildEnv env = ServiceEnv();
    env.Set("KESTREL_CACHE_LIMIT", "2G");
    const std::string strFolder = std::string(std::getenv("XDG_CACHE_HOME")) + "/KestrelUpdater/";
    std::vector<std::string> cards;
    for (const char* pszCard : {"a", "b", "c"}) {
        cards.push_back(TempDir() + "/" + pszCard + "/Brenntal Kestrel");
        fs::create_directories(cards.back() + "/maps");
    }
    const auto update = [&](const std::string& strCard) {
        return RunCli({"update", Catalogue().m_strSerial, "--dest", strCard, "--accept-licence"},
                      env);
    };
    CCliResult first;
    std::thread other([&] { first = update(cards[0]); });
    const CCliResult second = update(cards[1]);
    other.join();
    EXPECT_EQ(first.nExit, 0) << first.strErr;
    EXPECT_EQ(second.nExit, 0) << second.strErr;
    const std::map<std::string, std::string> card = Contents(cards[0]);
    EXPECT_EQ(Contents(cards[1]), card);
    EXPECT_EQ(ExpectWholeEntries(strFolder), 14u);

    const int nItemsBefore = Service().RequestCount("/files/") + Service().RequestCount("/iPhone/");
    const CCliResult third = RunCli(
        {"update", Catalogue().m_strSerial, "--dest", cards[2], "--accept-licence", "--json"}, env);
    EXPECT_EQ(third.nExit, 0) << third.strErr;
    EXPECT_EQ(Service().RequestCount("/files/") + Service().RequestCount("/iPhone/"), nItemsBefore);
    EXPECT_EQ(Contents(cards[2]), card);
    // The plan says so before the licence.
    bool bPlanSeen = false;
    for (const nlohmann::json& event : JsonEvents(third.strOut)) {
        if (event.value("event", "") != "plan") continue;
        bPlanSeen = true;
        EXPECT_EQ(event["to_fetch"], 14);
        EXPECT_EQ(event["from_store"], 14);
        EXPECT_EQ(event["from_store_bytes"], event["fetch_bytes"]);
        EXPECT_EQ(event["network_bytes"], 0);
    }
    EXPECT_TRUE(bPlanSeen) << third.strOut;
}

// A program killed while it fills the store leaves only whole entries, and
// the next card takes those it has.
TEST_F(CliTest, AnUpdateKilledMidwayLeavesOnlyWholeEntries) {
    CChildEnv env = ServiceEnv();
    env.Set("KESTREL_CACHE_LIMIT", "2G");
    const std::string strStore = std::string(std::getenv("XDG_CACHE_HOME")) + "/KestrelUpdater/";
    CServiceFault stall;
    stall.m_eKind = CServiceFault::Stall;
    Service().SetFault("/iPhone/", stall);
    const auto hasEntries = [&] {
        if (!fs::exists(strStore + "items")) return false;
        for (const auto& entry : fs::recursive_directory_iterator(strStore + "items")) {
            if (entry.is_regular_file()) return true;
        }
        return false;
    };
    {
        CPtyCli cli(UpdateArgs({"--accept-licence"}), env);
        ASSERT_TRUE(cli.Started());
        ASSERT_TRUE(cli.WaitUntil(hasEntries, kRunTimeout)) << cli.Output();
        ASSERT_TRUE(cli.Signal(SIGKILL));
        EXPECT_EQ(cli.WaitForExit(), 128 + SIGKILL) << cli.Output();
    }
    const std::size_t nKept = ExpectWholeEntries(strStore);
    EXPECT_GT(nKept, 0u);
    EXPECT_LT(nKept, 14u) << "the stalled elevation files are not among them";

    Service().ClearFaults();
    const std::string strSecond = TempDir() + "/second/Brenntal Kestrel";
    fs::create_directories(strSecond + "/maps");
    const CCliResult second =
        RunCli({"update", Catalogue().m_strSerial, "--dest", strSecond, "--accept-licence"}, env);
    EXPECT_EQ(second.nExit, 0) << second.strErr;
    EXPECT_TRUE(Contains(second.strErr, "From the store of verified files: " +
                                            std::to_string(nKept) + " of 14 files to fetch ("))
        << second.strErr;
    EXPECT_TRUE(Contains(second.strErr, "(" + std::to_string(nKept) + " of them, "))
        << second.strErr;
    EXPECT_EQ(ExpectWholeEntries(strStore), 14u);
}

// With the service out of reach a card is repaired from what a complete
// update kept: a damaged copy and a missing one come back from the store, one
// whose entry is gone is listed as not repaired, the run ends with 1, no
// request reaches the service, and the serial's date of the last update
// stays where the update put it.
TEST_F(CliTest, OfflineRepairRestoresWhatTheStoreHoldsAndListsTheRest) {
    CChildEnv env = ServiceEnv();
    env.Set("KESTREL_CACHE_LIMIT", "2G");
    const std::string strSerial = Catalogue().m_strSerial;
    const std::vector<std::string> offline{"update", "--offline", strSerial, "--dest", DestPath()};
    const CCliResult none = RunCli(offline, env);
    EXPECT_EQ(none.nExit, 1);
    EXPECT_TRUE(Contains(none.strErr, "kestrel-update-cli: no update-info documents of " +
                                          strSerial + " are kept in "))
        << none.strErr;
    ASSERT_EQ(RunCli(UpdateArgs({"--accept-licence"}), env).nExit, 0);

    constexpr std::int64_t kUpdated = 1718445600;  // 2024-06-15 10:00:00 UTC
    {
        CMapDatabase db;
        std::vector<CMapRecord> records;
        double dMinScale = 0.6;
        db.OpenMapDatabase(DatabasePath(), records, dMinScale);
        ASSERT_TRUE(db.RecordCompleteUpdate(strSerial, kUpdated));
    }
    const CSampleProduct& product = *Catalogue().FindProduct(strSerial);
    const CSampleItem& damaged = *product.FindItem("alps_north.map");
    const CSampleItem& missing = *product.FindItem("alps_ulm.pts");
    const CSampleItem& lost = *product.FindItem("LOWI_ad.aip");
    const auto card = [this](const CSampleItem& item) {
        return DestPath() + "/" + item.m_strInstallPath;
    };
    const auto served = [&](const CSampleItem& item) {
        return ReadFile(Catalogue().WwwPath("files/" + strSerial + "/" + item.m_strId));
    };
    std::ofstream(card(damaged), std::ios::binary | std::ios::trunc) << "not the map";
    fs::remove(card(missing));
    fs::remove(card(lost));
    const std::string strStore = std::string(std::getenv("XDG_CACHE_HOME")) + "/KestrelUpdater/";
    ASSERT_TRUE(fs::remove(strStore + "items/" + lost.m_strMd5.substr(0, 2) + "/" + lost.m_strMd5 +
                           "-" + std::to_string(lost.m_nSize)));

    // The files but the three, and the two elevation files.
    int nCurrent = 2 - 3;
    for (const CSampleItem& item : product.m_items) nCurrent += item.m_eKind == CSampleItem::File;
    const int nRequests = Service().RequestCount("/");
    const CCliResult repaired = RunCli(offline, env);
    EXPECT_EQ(repaired.nExit, 1) << repaired.strErr;
    EXPECT_EQ(ReadFile(card(damaged)), served(damaged));
    EXPECT_EQ(ReadFile(card(missing)), served(missing));
    EXPECT_FALSE(fs::exists(card(lost)));
    EXPECT_TRUE(Contains(repaired.strErr, "kestrel-update-cli: 1 file could not be repaired:\n  " +
                                              card(lost) + "\n"))
        << repaired.strErr;
    EXPECT_TRUE(Contains(repaired.strErr, "kestrel-update-cli: the repair is incomplete; "));
    EXPECT_TRUE(Contains(repaired.strErr, "2 fetched (0 B in ")) << repaired.strErr;
    EXPECT_TRUE(Contains(repaired.strErr,
                         "(2 of them, " + FormatSize(damaged.m_nSize + missing.m_nSize) +
                             ", from the store), " + std::to_string(nCurrent) +
                             " up to date, 0 removed, 1 failed:\n  " + lost.m_strLogicalName +
                             ": not in the store of files on this computer\n"))
        << repaired.strErr;

    const CCliResult json =
        RunCli({"update", "--offline", strSerial, "--dest", DestPath(), "--json"}, env);
    EXPECT_EQ(json.nExit, 1);
    const std::vector<nlohmann::json> events = JsonEvents(json.strOut);
    ASSERT_FALSE(events.empty()) << json.strOut;
    EXPECT_EQ(events.front().at("offline"), true);
    const auto lostEnd = std::find_if(events.begin(), events.end(), [&](const auto& event) {
        return event.at("event") == "item_end" && event.at("name") == lost.m_strLogicalName;
    });
    ASSERT_NE(lostEnd, events.end()) << json.strOut;
    EXPECT_EQ(lostEnd->at("status"), "error");
    EXPECT_EQ(lostEnd->at("cause").at("code"), "not_in_store");
    EXPECT_EQ(events.back().at("end"), "finished");
    EXPECT_EQ(events.back().at("failed"), 1);
    EXPECT_EQ(events.back().at("files_fetched"), 0);

    EXPECT_EQ(Service().RequestCount("/"), nRequests) << "no request reached the service";
    CMapDatabase db;
    std::vector<CMapRecord> records;
    double dMinScale = 0.6;
    db.OpenMapDatabase(DatabasePath(), records, dMinScale);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].nDate, kUpdated);
}

// cache counts the store's files by each product whose documents a complete
// update kept (the elevation files for each); --clear removes the files but
// not the documents, so that a repair still says what it cannot restore.
TEST_F(CliTest, CacheCountsFilesByKeptProductAndClearKeepsTheDocuments) {
    CChildEnv env = ServiceEnv();
    env.Set("KESTREL_CACHE_LIMIT", "2G");
    const std::string strSecondCard = TempDir() + "/second/Brenntal Kestrel";
    fs::create_directories(strSecondCard + "/maps");
    ASSERT_EQ(RunCli(UpdateArgs({"--accept-licence"}), env).nExit, 0);
    ASSERT_EQ(RunCli({"update", Catalogue().m_strSecondSerial, "--dest", strSecondCard,
                      "--accept-licence"},
                     env)
                  .nExit,
              0);
    // The files a product's update installs, the elevation files too.
    const auto files = [](const CSampleProduct& product, std::int64_t& nBytes) {
        int nFiles = 2;
        nBytes = 57600000 + 341;
        for (const CSampleItem& item : product.m_items) {
            if (item.m_eKind != CSampleItem::File) continue;
            ++nFiles;
            nBytes += item.m_nSize;
        }
        return nFiles;
    };
    std::int64_t nFirstBytes = 0;
    std::int64_t nSecondBytes = 0;
    const int nFirst = files(*Catalogue().FindProduct(Catalogue().m_strSerial), nFirstBytes);
    const int nSecond =
        files(*Catalogue().FindProduct(Catalogue().m_strSecondSerial), nSecondBytes);
    const std::string strFolder = std::string(std::getenv("XDG_CACHE_HOME")) + "/KestrelUpdater/";
    const CCliResult shown = RunCli({"cache"}, env);
    EXPECT_EQ(shown.nExit, 0) << shown.strErr;
    // The elevation files are the products' only shared ones.
    EXPECT_EQ(shown.strOut,
              std::to_string(nFirst + nSecond - 2) + " files, " +
                  FormatSize(nFirstBytes + nSecondBytes - 57600000 - 341) +
                  " of at most 2.0 GiB, in " + strFolder + "\n  " + Catalogue().m_strSerial +
                  " Alps 2024: " + std::to_string(nFirst) + " files, " + FormatSize(nFirstBytes) +
                  "\n  " + Catalogue().m_strSecondSerial + " Österreich Süd: " +
                  std::to_string(nSecond) + " files, " + FormatSize(nSecondBytes) + "\n");

    // A product whose documents are not kept names none of its files.
    const CSampleProduct& second = *Catalogue().FindProduct(Catalogue().m_strSecondSerial);
    const CSampleItem& chart = second.m_items.front();
    fs::remove_all(strFolder + "documents/" + second.m_strSerial);
    EXPECT_TRUE(Contains(
        RunCli({"cache"}, env).strOut,
        "\n  " + Catalogue().m_strSerial + " Alps 2024: " + std::to_string(nFirst) + " files, " +
            FormatSize(nFirstBytes) + "\n  not named by any kept product: 1 file, " +
            FormatSize(chart.m_nSize) + "\n"));

    ASSERT_EQ(RunCli({"cache", "--clear"}, env).nExit, 0);
    EXPECT_EQ(RunCli({"cache"}, env).strOut, "0 files, 0 B of at most 2.0 GiB, in " + strFolder +
                                                 "\n  " + Catalogue().m_strSerial +
                                                 " Alps 2024: 0 files, 0 B\n");
    fs::remove(DestPath() + "/data/dem/w020n90.hdr");
    const CCliResult repair =
        RunCli({"update", "--offline", Catalogue().m_strSerial, "--dest", DestPath()}, env);
    EXPECT_EQ(repair.nExit, 1);
    EXPECT_TRUE(Contains(repair.strErr, "kestrel-update-cli: 1 file could not be repaired:\n  " +
                                            DestPath() + "/data/dem/w020n90.hdr\n"))
        << repair.strErr;
}

// --- the desktop's services ----------------------------------------------------------

// Runs with logind and NetworkManager mocked on a private system bus.
class CliDesktopTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        const std::string strMissing = PrivateBusesMissing();
        if (!strMissing.empty()) GTEST_SKIP() << "no private buses: " << strMissing;
        m_pBuses = std::make_unique<CPrivateBuses>(TempDir() + "/buses");
        ASSERT_TRUE(m_pBuses->IsRunning());
    }
    void TearDown() override {
        m_pBuses.reset();
        CliTest::TearDown();
    }
    // NetworkManager says the connection is metered (1: yes, 3: a guess).
    void StartNetworkManager(std::uint32_t nMetered) {
        ASSERT_TRUE(m_pBuses->StartMock(true, kNetworkManager, kNetworkManagerPath,
                                        {"-t", "networkmanager"}));
        ASSERT_TRUE(m_pBuses->AddProperties(true, kNetworkManager, kNetworkManagerPath,
                                            kNetworkManager,
                                            {{"Metered", CBusValue::U32(nMetered)}}));
    }
    int ItemRequests() { return Service().RequestCount("/iPhone/"); }

    static constexpr const char* kNetworkManager = "org.freedesktop.NetworkManager";
    static constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";
    std::unique_ptr<CPrivateBuses> m_pBuses;
};

// Over a metered connection a large update stops before its first transfer
// unless the user agrees: without a terminal it takes --allow-metered, on a
// terminal the answer, and a plan below --metered-limit is not asked about.
TEST_F(CliDesktopTest, MeteredConnectionStopsALargeUpdate) {
    StartNetworkManager(3);
    const CCliResult stopped = RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    EXPECT_EQ(stopped.nExit, 1);
    EXPECT_TRUE(Contains(stopped.strErr,
                         "kestrel-update-cli: the connection is metered and the update fetches "))
        << stopped.strErr;
    EXPECT_TRUE(Contains(stopped.strErr, "(--allow-metered fetches it anyway)\n"))
        << stopped.strErr;
    EXPECT_EQ(ItemRequests(), 0);

    CChildEnv german = ServiceEnv();
    german.Set("LANG", "de_DE.UTF-8");
    const CCliResult json = RunCli(UpdateArgs({"--accept-licence", "--json"}), german);
    EXPECT_EQ(json.nExit, 1);
    const std::vector<nlohmann::json> events = JsonEvents(json.strOut);
    const auto metered = std::find_if(events.begin(), events.end(), [](const auto& event) {
        return event.at("event") == "metered";
    });
    ASSERT_NE(metered, events.end()) << json.strOut;
    EXPECT_GT(metered->at("bytes").get<std::int64_t>(), 50 << 20);
    EXPECT_EQ(metered->at("limit"), 50 << 20);
    EXPECT_EQ(metered->at("go_on"), false);
    EXPECT_EQ(events.back().at("end"), "metered_stopped");
    EXPECT_TRUE(Contains(json.strErr, "getaktet")) << json.strErr;
    EXPECT_EQ(ItemRequests(), 0);

    // A plan below the limit goes through unasked.
    CChildEnv stored = ServiceEnv();
    stored.Set("KESTREL_CACHE_LIMIT", "2G");
    const CCliResult small =
        RunCli(UpdateArgs({"--accept-licence", "--metered-limit", "1G"}), stored);
    EXPECT_EQ(small.nExit, 0) << small.strErr;
    EXPECT_FALSE(Contains(small.strErr, "metered")) << small.strErr;

    // So does one whose files the store of verified files gives: they cost
    // the connection nothing.
    const std::string strSecond = TempDir() + "/second/Brenntal Kestrel";
    fs::create_directories(strSecond + "/maps");
    const int nItemsBefore = ItemRequests();
    const CCliResult fromStore = RunCli(
        {"update", Catalogue().m_strSerial, "--dest", strSecond, "--accept-licence"}, stored);
    EXPECT_EQ(fromStore.nExit, 0) << fromStore.strErr;
    EXPECT_FALSE(Contains(fromStore.strErr, "metered")) << fromStore.strErr;
    EXPECT_EQ(ItemRequests(), nItemsBefore);
}

TEST_F(CliDesktopTest, MeteredConnectionIsAskedAboutOnATerminal) {
    StartNetworkManager(1);
    {
        CPtyCli cli(UpdateArgs({"--accept-licence"}), ServiceEnv());
        ASSERT_TRUE(cli.WaitForText("The connection is metered. Fetch ")) << cli.Output();
        ASSERT_TRUE(cli.WaitForText(" now? [y/N] ")) << cli.Output();
        EXPECT_EQ(ItemRequests(), 0);
        ASSERT_TRUE(cli.Type("n\n"));
        EXPECT_EQ(cli.WaitForExit(), 1) << cli.Output();
        EXPECT_EQ(ItemRequests(), 0);
    }
    CPtyCli cli(UpdateArgs({"--accept-licence"}), ServiceEnv());
    ASSERT_TRUE(cli.WaitForText(" now? [y/N] ")) << cli.Output();
    ASSERT_TRUE(cli.Type("y\n"));
    EXPECT_EQ(cli.WaitForExit(), 0) << cli.Output();
    EXPECT_GT(ItemRequests(), 0);

    // --allow-metered fetches without asking, and says so.
    fs::remove(DemPath());
    const CCliResult allowed =
        RunCli(UpdateArgs({"--accept-licence", "--allow-metered"}), ServiceEnv());
    EXPECT_EQ(allowed.nExit, 0) << allowed.strErr;
    EXPECT_TRUE(Contains(allowed.strErr, "the connection is metered; fetching ")) << allowed.strErr;
}

// The computer does not sleep while the run writes: logind holds the run's
// lock from before its first item until after the final flush, and the lock
// is gone when the run has ended, however it ended.
TEST_F(CliDesktopTest, SleepIsHeldOffWhileTheCardIsWritten) {
    ASSERT_TRUE(m_pBuses->StartMock(true, "org.freedesktop.login1", "/org/freedesktop/login1",
                                    {"-t", "logind"}));
    const auto inhibitors = [&] {
        std::vector<std::string> whys;
        m_pBuses->Call(true, "org.freedesktop.login1", "/org/freedesktop/login1",
                       "org.freedesktop.login1.Manager", "ListInhibitors", nullptr,
                       [&](sd_bus_message* pReply) {
                           const char *pszWhat, *pszWho, *pszWhy, *pszMode;
                           std::uint32_t nUid = 0, nPid = 0;
                           if (sd_bus_message_enter_container(pReply, 'a', "(ssssuu)") <= 0) return;
                           while (sd_bus_message_read(pReply, "(ssssuu)", &pszWhat, &pszWho,
                                                      &pszWhy, &pszMode, &nUid, &nPid) > 0) {
                               whys.push_back(std::string(pszWhat) + " " + pszWho + ": " + pszWhy +
                                              " (" + pszMode + ")");
                           }
                       });
        return whys;
    };
    const auto droppedInTime = [&] {
        for (int nTry = 0; nTry < 500 && !inhibitors().empty(); ++nTry)
            std::this_thread::sleep_for(10ms);
        return inhibitors().empty();
    };
    const std::vector<std::string> expected{
        "sleep:shutdown Kestrel Updater: Writing map data to the card (block)"};

    // The elevation tile trickles in: the lock is held while it does.
    CServiceFault slow;
    slow.m_eKind = CServiceFault::Trickle;
    Service().SetFault("/iPhone/W020N90.DEM", slow);
    fs::remove(DemPath());
    {
        CPtyCli cli(UpdateArgs({"--accept-licence"}), ServiceEnv());
        ASSERT_TRUE(cli.WaitUntil([&] { return Service().RequestCount("/iPhone/W020N90.DEM") > 0; },
                                  kRunTimeout));
        EXPECT_EQ(inhibitors(), expected);
        ASSERT_TRUE(cli.Type("\x03"));  // cancelled meanwhile
        EXPECT_EQ(cli.WaitForExit(), 130) << cli.Output();
    }
    EXPECT_TRUE(droppedInTime()) << "after a cancel";

    // A failed item, then a whole run: the lock goes with the run.
    Service().ClearFaults();
    CServiceFault errorPage;
    errorPage.m_eKind = CServiceFault::ErrorPage;
    Service().SetFault("/iPhone/W020N90.HDR", errorPage);
    fs::remove(DestPath() + "/data/dem/w020n90.hdr");
    EXPECT_EQ(RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv()).nExit, 1);
    EXPECT_TRUE(droppedInTime()) << "after a failed item";
    Service().ClearFaults();
    EXPECT_EQ(RunCli(UpdateArgs({"--accept-licence"}), ServiceEnv()).nExit, 0);
    EXPECT_TRUE(droppedInTime()) << "after a whole run";
    const std::vector<std::string> calls = m_pBuses->MockLog("org.freedesktop.login1");
    EXPECT_GE(
        std::count_if(calls.begin(), calls.end(),
                      [](const std::string& strLine) { return Contains(strLine, "Inhibit"); }),
        3)
        << ::testing::PrintToString(calls);
}

// update --eject takes the card out once the run has flushed it: Unmount,
// then PowerOff, on the card's objects only, after the run's last syncfs;
// a card in use stays mounted and the run says why.
TEST_F(CliDesktopTest, UpdateEjectsTheCardAfterTheFinalFlush) {
    ASSERT_TRUE(StartUDisksMock(*m_pBuses));
    const CMockCard card("sdc1", fs::canonical(TempDir()).string(), "KESTREL", "KESTREL-UUID",
                         31'914'983'424);
    ASSERT_TRUE(AddMockCard(*m_pBuses, card));
    CMockCard other("sdd1", TempDir() + "/elsewhere", "OTHER", "OTHER-UUID", 1'000'000);
    fs::create_directories(other.strMountPoint);
    ASSERT_TRUE(AddMockCard(*m_pBuses, other));

    const std::string strTrace = TempDir() + "/syncfs.trace";
    CChildEnv env = ServiceEnv();
    // A sanitized build's leak check cannot run under ptrace.
    const char* pszAsan = std::getenv("ASAN_OPTIONS");
    env.Set("ASAN_OPTIONS", std::string(pszAsan != nullptr ? pszAsan : "") + ":detect_leaks=0");
    const CCliResult result =
        RunCli(UpdateArgs({"--accept-licence", "--eject"}), env, {},
               {"/usr/bin/strace", "-f", "-ttt", "-e", "trace=syncfs", "-o", strTrace});
    EXPECT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_TRUE(Contains(result.strErr, "It is safe to remove the medium.\nthe card at " +
                                            card.strMountPoint + " can be taken out now\n"))
        << result.strErr;
    const auto calls = [&](const std::string& strPath) {
        return m_pBuses->CalledMethods(true, kMockUDisksName, strPath);
    };
    EXPECT_EQ(calls(card.BlockPath()), std::vector<std::string>{"Unmount"});
    EXPECT_EQ(calls(card.DrivePath()), std::vector<std::string>{"PowerOff"});
    EXPECT_TRUE(calls(other.BlockPath()).empty());
    EXPECT_TRUE(calls(other.DrivePath()).empty());

    // The times: the last flush's return, then the unmount.
    double dLastSyncfs = 0;
    for (const std::string& strLine : Lines(ReadFile(strTrace))) {
        std::istringstream words(strLine);
        std::string strPid;
        double dTime = 0;
        if (words >> strPid >> dTime && Contains(strLine, "syncfs(")) dLastSyncfs = dTime;
    }
    double dUnmount = 0;
    for (const std::string& strLine : m_pBuses->MockLog(kMockUDisksName)) {
        if (Contains(strLine, " Unmount")) dUnmount = std::stod(strLine);
    }
    ASSERT_GT(dLastSyncfs, 0) << ReadFile(strTrace);
    ASSERT_GT(dUnmount, 0) << ::testing::PrintToString(m_pBuses->MockLog(kMockUDisksName));
    EXPECT_GE(dUnmount, dLastSyncfs - 0.001) << "the card was unmounted before the last flush";
}

TEST_F(CliDesktopTest, UpdateLeavesACardInUseMounted) {
    ASSERT_TRUE(StartUDisksMock(*m_pBuses));
    CMockCard card("sdc1", fs::canonical(TempDir()).string(), "KESTREL", "KESTREL-UUID",
                   31'914'983'424);
    card.strUnmountCode = FailingWith("org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy");
    ASSERT_TRUE(AddMockCard(*m_pBuses, card));
    const CCliResult result = RunCli(UpdateArgs({"--accept-licence", "--eject"}), ServiceEnv());
    EXPECT_EQ(result.nExit, 1);
    EXPECT_TRUE(Contains(result.strErr, "kestrel-update-cli: the card at " + card.strMountPoint +
                                            " is in use and stays mounted"))
        << result.strErr;
    EXPECT_TRUE(m_pBuses->CalledMethods(true, kMockUDisksName, card.DrivePath()).empty());
    EXPECT_TRUE(fs::exists(DemPath())) << "the update itself went through";
}

}  // namespace
