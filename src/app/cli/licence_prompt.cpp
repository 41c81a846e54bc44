#include "app/cli/licence_prompt.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/cli/interrupt_handler.h"
#include "ui/toolkit.h"

namespace {

// The run hands the text with the window's line breaks (CR LF).
std::string TerminalText(const std::string& strText) {
    std::string strOut;
    strOut.reserve(strText.size() + 1);
    for (std::size_t i = 0; i < strText.size(); ++i) {
        if (strText[i] == '\r' && i + 1 < strText.size() && strText[i + 1] == '\n') continue;
        strOut += strText[i];
    }
    if (!strOut.empty() && strOut.back() != '\n') strOut += '\n';
    return strOut;
}

bool IsOnPath(const char* szProgram) {
    const char* szPath = std::getenv("PATH");
    if (szPath == nullptr) return false;
    std::string strPath = szPath;
    std::size_t nStart = 0;
    while (nStart <= strPath.size()) {
        std::size_t nEnd = strPath.find(':', nStart);
        if (nEnd == std::string::npos) nEnd = strPath.size();
        const std::string strDir = strPath.substr(nStart, nEnd - nStart);
        if (!strDir.empty() && ::access((strDir + "/" + szProgram).c_str(), X_OK) == 0) return true;
        nStart = nEnd + 1;
    }
    return false;
}

bool WriteAll(int nFd, const std::string& strData) {
    std::size_t nDone = 0;
    while (nDone < strData.size()) {
        const ssize_t nWritten = ::write(nFd, strData.data() + nDone, strData.size() - nDone);
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) return false;  // the pager quit early (EPIPE): fine
        nDone += static_cast<std::size_t>(nWritten);
    }
    return true;
}

// Runs the user's pager on the text and waits for it; false when it could not
// be started.
bool RunPager(const std::string& strCommand, const std::string& strText) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::signal(SIGPIPE, SIG_DFL);
        ::execl("/bin/sh", "sh", "-c", strCommand.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The pager owns Ctrl-C while it runs (less uses it to stop a search).
    CInterruptsIgnored ignoreInterrupts;
    ::close(fds[0]);
    WriteAll(fds[1], strText);
    ::close(fds[1]);
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return true;
}

void ShowText(const std::string& strTitle, const std::string& strText) {
    const std::string strShown = "== " + strTitle + " ==\n\n" + TerminalText(strText);
    if (::isatty(STDOUT_FILENO)) {
        const std::string strPager = PagerCommand();
        if (!strPager.empty() && RunPager(strPager, strShown)) return;
        std::fflush(stdout);
        WriteAll(STDOUT_FILENO, strShown);
        return;
    }
    // Standard output goes elsewhere; the reader is on the terminal.
    WriteAll(STDERR_FILENO, strShown);
}

enum class EAnswer { Yes, No, Interrupted };

// Reads one line from the terminal; polls so that Ctrl-C ends the wait.
EAnswer ReadAnswer() {
    std::string strLine;
    for (;;) {
        if (TakePendingInterrupt()) return EAnswer::Interrupted;
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        const int nReady = ::poll(&pfd, 1, 100);
        if (nReady <= 0) continue;
        char c = 0;
        const ssize_t nRead = ::read(STDIN_FILENO, &c, 1);
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0 || c == '\n') break;
        strLine += c;
    }
    while (!strLine.empty() && (strLine.back() == '\r' || strLine.back() == ' '))
        strLine.pop_back();
    const bool bYes = strLine == "y" || strLine == "Y" || strLine == "yes" || strLine == "Yes" ||
                      strLine == "YES";
    return bYes ? EAnswer::Yes : EAnswer::No;
}

}  // namespace

std::string PagerCommand() {
    const char* szPager = std::getenv("PAGER");
    if (szPager != nullptr) return szPager;
    if (!IsOnPath("less")) return "";
    // The licence is UTF-8 whatever the locale says; a charset the user set wins.
    return std::getenv("LESSCHARSET") != nullptr ? "less -R" : "LESSCHARSET=utf-8 less -R";
}

int AskForLicence(const std::string& strTitle, const std::string& strText, bool bAcceptGiven,
                  const std::function<void(const std::string&)>& printMessage) {
    if (bAcceptGiven) {
        printMessage(strTitle + ": accepted (--accept-licence)\n");
        return IDOK;
    }
    if (!::isatty(STDIN_FILENO)) {
        printMessage("licence not accepted; use --accept-licence\n");
        return IDCANCEL;
    }
    ShowText(strTitle, strText);
    WriteAll(STDERR_FILENO, "Accept the licence? [y/N] ");
    switch (ReadAnswer()) {
        case EAnswer::Yes:
            return IDOK;
        case EAnswer::Interrupted:
            WriteAll(STDERR_FILENO, "\n");
            printMessage("licence not accepted\n");
            return IDCANCEL;
        case EAnswer::No:
            printMessage("licence not accepted\n");
            return IDCANCEL;
    }
    return IDCANCEL;
}
