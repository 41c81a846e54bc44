/*
 * Gathers the command table and holds what the commands share on the terminal: choosing the device
 * folder, explaining a bad one, and building the lines about the log and about cancelling. The
 * text builders return their line, while the destination helpers print through the CMessageSink
 * they are given. check and verify call ChooseDestination before their run and stop when it
 * answers Several; ExplainBadDestination follows a run that ended with a bad destination.
 */
#include "app/cli/cli_commands.h"

#include <signal.h>

#include <cstring>

#include "app/cli/interrupt_handler.h"
#include "app/cli/message_sink.h"
#include "app/cli/terminal_report.h"
#include "app/cli/terminal_run.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "support/log_file.h"
#include "support/platform.h"

std::vector<CCliCommand> CliCommands() {
    return {UpdateCommand(),  CheckCommand(), VerifyCommand(), ListCommand(), DeleteCommand(),
            DevicesCommand(), EjectCommand(), WatchCommand(),  CacheCommand()};
}

std::string ProgramLine(const std::string& strText) {
    return "kestrel-update-cli: " + strText + "\n";
}

namespace {

// No pointer to a file that was never written (its folder may not even be
// able to exist): say so instead.
std::string LogUnwritten() {
    // The cause is named when an error number was kept and there is a path to go with it; with
    // nError 0 or an empty g_LogFilePath the plain sentence is the answer.
    CSTLogFile* pLog = CSTLogFile::GetInstance();
    if (const int nError = pLog->OpenError(); nError != 0 && !g_LogFilePath.empty()) {
        return FormatTerminalText("the log could not be written to %1: %2",
                                  {g_LogFilePath, std::strerror(nError)});
    }
    return TerminalText("no log was written");
}

}  // namespace

std::string LogHint() {
    const std::string strWritten = CSTLogFile::GetInstance()->WrittenPath();
    if (strWritten.empty()) return LogUnwritten();
    return FormatTerminalText("the log has the details: %1", {strWritten});
}

std::string LogFileLine() {
    const std::string strWritten = CSTLogFile::GetInstance()->WrittenPath();
    if (strWritten.empty()) return LogUnwritten();
    return FormatTerminalText("log file: %1", {strWritten});
}

std::string CancellingLine() {
    const int nSignal = InterruptSignal();
    // Whatever is not SIGTERM or SIGHUP gets the Ctrl-C wording, so another signal with a line of
    // its own has to be added here and in the choice of pszName.
    if (nSignal != SIGTERM && nSignal != SIGHUP) {
        return std::string(TerminalText("Cancelling... (press Ctrl-C again to stop at once)")) +
               "\n";
    }
    const char* pszName = nSignal == SIGTERM ? "SIGTERM" : "SIGHUP";
    Log(CSTLogFile::GetInstance(), "kestrel-update-cli: %s received; cancelling the run\n",
        pszName);
    return FormatTerminalText("%1 received; cancelling...", {pszName}) + "\n";
}

EDestChoice ChooseDestination(const CCliOptions& options, CMessageSink& messages,
                              std::string& strDestPath) {
    EDestChoice eChoice = EDestChoice::Named;
    strDestPath = options.strDestPath;
    // bDestGiven decides, not an empty path. Without --dest the path is cleared before the search
    // result is looked at, so the caller holds an empty string after Several and NoneFound.
    if (!options.bDestGiven) {
        const std::vector<CFoundDeviceFolder> folders = FindDeviceFoldersOnCards();
        strDestPath.clear();
        if (folders.size() > 1) {
            // Two cards in the reader: taking the first would update one the
            // user may not have meant, without a word about the other.
            messages.PrintMessage(
                ProgramLine(TerminalText("several device folders found; choose one with --dest "
                                         "DIR:")) +
                DeviceFolderTable(folders));
            return EDestChoice::Several;
        }
        if (folders.empty()) return EDestChoice::NoneFound;
        strDestPath = folders.front().folder.strPath;
        eChoice = EDestChoice::Found;
    }
    // Reached for Named and Found. The path is escaped because a folder's name may hold control
    // characters that would act on the terminal.
    messages.PrintInfo(FormatTerminalText("device folder: %1", {EscapeControls(strDestPath)}) +
                       "\n");
    return eChoice;
}

void ExplainBadDestination(CMessageSink& messages, bool bNoDeviceFolder,
                           const std::string& strTried) {
    if (bNoDeviceFolder) {
        messages.PrintMessage(ProgramLine(
            TerminalText("no device folder found on a mounted medium; name it with --dest "
                         "DIR (kestrel-update-cli devices lists those found)")));
        return;
    }
    messages.PrintMessage(ProgramLine(BadDestinationText(strTried)));
}
