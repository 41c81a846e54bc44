#include "app/cli/licence_prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <sstream>

#include "app/cli/interrupt_handler.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "support/localize.h"
#include "support/text_utils.h"

extern char** environ;

namespace {

// The run hands the text with the window's line breaks (CR LF).
std::string WithUnixLineBreaks(const std::string& strText) {
    std::string strOut = ReplaceAll(strText, "\r\n", "\n");
    if (!strOut.empty() && strOut.back() != '\n') strOut += '\n';
    return strOut;
}

bool IsOnPath(const char* szProgram) {
    const char* szPath = std::getenv("PATH");
    if (szPath == nullptr) return false;
    std::istringstream dirs(szPath);
    std::string strDir;
    while (std::getline(dirs, strDir, ':')) {
        if (!strDir.empty() && ::access((strDir + "/" + szProgram).c_str(), X_OK) == 0) return true;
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

// Runs the pager on the text and waits for it; false when it could not be
// started. No shell sees the command or the text.
bool RunPager(const std::vector<std::string>& command, const std::string& strText) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // This process ignores SIGPIPE; the pager gets the usual dispositions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p) env.emplace_back(*p);
    // The licence is UTF-8 whatever the locale says; a charset the user set wins.
    if (std::getenv("LESSCHARSET") == nullptr) env.emplace_back("LESSCHARSET=utf-8");
    std::vector<char*> envp;
    for (std::string& str : env) envp.push_back(str.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& str : args) argv.push_back(str.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int nError =
        ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[0]);
    if (nError != 0) {
        ::close(fds[1]);
        return false;
    }
    // The pager owns Ctrl-C while it runs (less uses it to stop a search).
    CInterruptsIgnored ignoreInterrupts;
    WriteAll(fds[1], strText);
    ::close(fds[1]);
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return true;
}

void ShowText(const std::string& strTitle, const std::string& strText, bool bStdoutTaken) {
    // The text comes from the service: nothing in it may drive the terminal.
    const std::string strShown =
        "== " + strTitle + " ==\n\n" + EscapeControls(WithUnixLineBreaks(strText), true);
    if (!bStdoutTaken && ::isatty(STDOUT_FILENO)) {
        const std::vector<std::string> pager = PagerCommand();
        if (!pager.empty() && RunPager(pager, strShown)) return;
        std::fflush(stdout);
        WriteAll(STDOUT_FILENO, strShown);
        return;
    }
    // Standard output goes elsewhere; the reader is on the terminal.
    WriteAll(STDERR_FILENO, strShown);
}

using EAnswer = ETerminalAnswer;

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
    return IsYesAnswer(Trim(strLine)) ? EAnswer::Yes : EAnswer::No;
}

// The language of the locale the C library answers in: "de", "en", "fr"...
std::string MessagesLocaleLanguage() {
    const char* pszName = std::setlocale(LC_MESSAGES, nullptr);
    const std::string strName = pszName != nullptr ? pszName : "C";
    if (strName == "C" || strName == "POSIX" || strName.rfind("C.", 0) == 0) return "en";
    return ToLowerAscii(strName.substr(0, strName.find_first_of("_.@")));
}

}  // namespace

std::vector<std::string> PagerCommand() {
    const char* szPager = std::getenv("PAGER");
    if (szPager != nullptr) {
        std::vector<std::string> command;
        std::istringstream words(szPager);
        std::string strWord;
        while (words >> strWord) command.push_back(strWord);
        return command;
    }
    if (!IsOnPath("less")) return {};
    // -F: a text that fits is printed and stays on screen above the question;
    // -X: nothing is cleared on leaving; -R: colours as they are (none remain).
    return {"less", "-FRX"};
}

bool IsYesAnswer(const std::string& strAnswer) {
    // The prompt speaks the language chosen at start-up.
    if (MessagesLocaleLanguage() == ToLowerAscii(g_LangCode)) {
        return ::rpmatch(strAnswer.c_str()) == 1;
    }
    // The locale is not installed, or speaks another language than the prompt.
    const std::string strWord = ToLowerAscii(strAnswer);
    if (strWord == "y" || strWord == "yes") return true;
    if (g_LangCode == "DE") return strWord == "j" || strWord == "ja";
    if (g_LangCode == "FR") return strWord == "o" || strWord == "oui";
    return false;
}

ETerminalAnswer AskOnTerminal(const std::string& strQuestion) {
    WriteAll(STDERR_FILENO, strQuestion);
    const ETerminalAnswer eAnswer = ReadAnswer();
    if (eAnswer == ETerminalAnswer::Interrupted) WriteAll(STDERR_FILENO, "\n");
    return eAnswer;
}

bool AskForLicence(const std::string& strTitle, const std::string& strText, bool bAcceptGiven,
                   const std::function<void(const std::string&)>& printMessage,
                   const std::function<void(const std::string&)>& printInfo, bool bStdoutTaken) {
    if (bAcceptGiven) {
        printInfo(FormatTerminalText("%1: accepted (--accept-licence)", {strTitle}) + "\n");
        return true;
    }
    if (!::isatty(STDIN_FILENO)) {
        printMessage("kestrel-update-cli: " +
                     std::string(TerminalText("licence not accepted; use --accept-licence")) +
                     "\n");
        return false;
    }
    ShowText(strTitle, strText, bStdoutTaken);
    if (AskOnTerminal(TerminalText("Accept the licence? [y/N] ")) == EAnswer::Yes) return true;
    printMessage("kestrel-update-cli: " + std::string(TerminalText("licence not accepted")) + "\n");
    return false;
}
