#include "app/cli/cli_commands.h"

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

std::string LogHint() { return FormatTerminalText("the log has the details: %1", {g_LogFilePath}); }

bool TypeDestination(CRunRequest& request, const CCliOptions& options) {
    if (options.bDestGiven) {
        request.strDestPath = options.strDestPath;
        return false;
    }
    if (!platform::FindDeviceFolders().empty()) return false;  // the default chose it
    request.strDestPath.clear();
    return true;
}

void ExplainBadDestination(CTerminalRun& terminal, bool bNoDeviceFolder,
                           const std::string& strTried) {
    if (bNoDeviceFolder) {
        terminal.PrintMessage(ProgramLine(
            TerminalText("no device folder found on a mounted medium; name it with --dest "
                         "DIR (kestrel-update-cli devices lists those found)")));
        return;
    }
    terminal.PrintMessage(ProgramLine(BadDestinationText(strTried)));
}
