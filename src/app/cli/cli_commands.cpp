#include "app/cli/cli_commands.h"

#include "app/cli/terminal_texts.h"
#include "support/log_file.h"

std::vector<CCliCommand> CliCommands() {
    return {UpdateCommand(), CheckCommand(),  VerifyCommand(),
            ListCommand(),   DeleteCommand(), DevicesCommand()};
}

std::string ProgramLine(const std::string& strText) {
    return "kestrel-update-cli: " + strText + "\n";
}

std::string LogHint() { return FormatTerminalText("the log has the details: %1", {g_LogFilePath}); }
