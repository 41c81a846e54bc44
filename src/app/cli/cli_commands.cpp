/*
 * Supplies what several commands share: the command table, the program's line prefix, the log
 * sentences and the choice of destination. Both log sentences ask the log for the path it has
 * written and fall back to one explanation when there is none. TypeDestination fills the request
 * and returns true when no device folder exists, which is the case ExplainBadDestination takes as
 * bNoDeviceFolder.
 */
#include "app/cli/cli_commands.h"

#include <cstring>

#include "app/cli/message_sink.h"
#include "app/cli/terminal_report.h"
#include "app/cli/terminal_run.h"
#include "app/cli/terminal_texts.h"
#include "support/log_file.h"
#include "support/platform.h"

std::vector<CCliCommand> CliCommands() {
    return {UpdateCommand(), CheckCommand(),  VerifyCommand(),
            ListCommand(),   DeleteCommand(), DevicesCommand()};
}

std::string ProgramLine(const std::string& strText) {
    return "kestrel-update-cli: " + strText + "\n";
}

namespace {

// No pointer to a file that was never written (its folder may not even be
// able to exist): say so instead.
std::string LogUnwritten() {
    CSTLogFile* pLog = CSTLogFile::GetInstance();
    // A non-zero OpenError is an errno value, which strerror puts into words. Without an error or
    // without a path there is nothing to name, so the plain sentence follows.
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

bool TypeDestination(CRunRequest& request, const CCliOptions& options) {
    if (options.bDestGiven) {
        request.strDestPath = options.strDestPath;
        return false;
    }
    // Only the emptiness of the search counts here: with a folder found, strDestPath stays as the
    // caller filled it.
    if (!platform::FindDeviceFolders().empty()) return false;  // the default chose it
    request.strDestPath.clear();
    return true;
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
