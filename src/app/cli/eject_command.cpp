// eject: takes the card of a device folder out safely, through UDisks2.

#include <CLI/CLI.hpp>

#include "app/cli/cli_commands.h"
#include "app/cli/terminal_run.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "app/eject_text.h"
#include "support/desktop/udisks_eject.h"
#include "support/localize.h"
#include "support/log_file.h"

namespace {

using desktop::EEjectOutcome;

// Settles which folder is meant before anything is unmounted. Several candidates end as a usage
// error, none as a failure, and only a settled choice reaches EjectAndSay, whose result becomes
// the exit status.
int RunEject(const CCliOptions& options) {
    CTerminalRun terminal(options.eVerbosity, false, false);
    std::string strFolder;
    const EDestChoice eDest = ChooseDestination(options, terminal, strFolder);
    if (eDest == EDestChoice::Several) return kExitUsage;
    if (eDest == EDestChoice::NoneFound) {
        ExplainBadDestination(terminal, true, {});
        return kExitFailed;
    }
    return EjectAndSay(terminal, strFolder);
}

}  // namespace

// Ejects the card, logs the outcome and tells it through the caller's message sink, so it isn't
// tied to this command's terminal. The log entry is made before the outcome is judged, so
// successes and failures are both recorded.
int EjectAndSay(CMessageSink& messages, const std::string& strFolder) {
    const desktop::CEjectResult result = desktop::EjectDeviceFolder(strFolder);
    LogEjectOutcome(result, strFolder);
    // The whole text is escaped, since the folder's path can carry names from the medium; the log
    // call above gets the path as it is.
    const std::string strText = EscapeControls(EjectOutcomeText(result, strFolder));
    // Every outcome but Done counts as a failure, including one added to the enum later.
    if (result.eOutcome != EEjectOutcome::Done) {
        messages.PrintMessage(ProgramLine(strText));
        return kExitFailed;
    }
    messages.PrintInfo(strText + "\n");
    return kExitOk;
}

CCliCommand EjectCommand() {
    return {"eject",
            MarkText("unmount the card of a device folder and power its drive off, so that it "
                     "can be taken out"),
            [](CCommandLine& commandLine, CLI::App& command) {
                // The destination is the one argument this command adds; RunEject leaves the
                // choice to ChooseDestination.
                commandLine.AddDest(command);
                command.footer(
                    std::string(MarkText(
                        "Through UDisks2, the desktop's disk service: only the card that holds "
                        "the device folder, and only when its drive can be unplugged or gives "
                        "its card out. Exit status: 0 ejected, 1 refused or failed (a message "
                        "says why), 2 usage error or several device folders found without "
                        "--dest.")) +
                    "\n\n" + command.get_footer());
            },
            [](const CCliOptions& options, const CServiceSettings&) { return RunEject(options); }};
}
