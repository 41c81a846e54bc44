#include "app/cli/cli_commands.h"

#include "app/cli/terminal_report.h"
#include "app/cli/terminal_texts.h"
#include "app/cli/terminal_toolkit.h"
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

bool TypeDestination(CTerminalToolkit& toolkit, const CCliOptions& options) {
    if (options.bDestGiven) {
        toolkit.TypeDestPath(options.strDestPath);
        return false;
    }
    if (!platform::FindDeviceFolders().empty()) return false;  // initialisation chose it
    toolkit.TypeDestPath("");
    return true;
}

void ExplainBadDestination(CTerminalToolkit& toolkit, bool bNoDeviceFolder,
                           const std::string& strTried) {
    if (bNoDeviceFolder) {
        toolkit.PrintMessage(ProgramLine(
            TerminalText("no device folder found on a mounted medium; name it with --dest "
                         "DIR (kestrel-update-cli devices lists those found)")));
        return;
    }
    toolkit.PrintMessage(ProgramLine(BadDestinationText(strTried)));
}
