// eject: takes the card of a device folder out safely, through UDisks2.

#include <CLI/CLI.hpp>

#include "app/cli/cli_commands.h"
#include "app/cli/terminal_run.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "support/desktop/udisks_eject.h"
#include "support/localize.h"
#include "support/log_file.h"

namespace {

using desktop::EEjectOutcome;

// What the user is told of an ejection that did not end with the card out.
std::string RefusalText(const desktop::CEjectResult& result, const std::string& strFolder) {
    // Where no file system matched, the folder names the card.
    const std::string strCard =
        EscapeControls(result.strMountPoint.empty() ? strFolder : result.strMountPoint);
    const std::string strWhy = EscapeControls(result.error.strMessage);
    switch (result.eOutcome) {
        case EEjectOutcome::Done:
            break;
        case EEjectOutcome::Busy:
            return FormatTerminalText(
                "the card at %1 is in use and stays mounted; close what uses it and try again",
                {strCard});
        case EEjectOutcome::NotRemovable:
            return FormatTerminalText("%1 is not on a card that can be ejected",
                                      {EscapeControls(strFolder)});
        case EEjectOutcome::NoUDisks:
            return TerminalText(
                "cannot eject: UDisks2, the desktop's disk service, is not running; unmount the "
                "card with the file manager instead");
        case EEjectOutcome::NotAuthorised:
            return FormatTerminalText("the system does not allow ejecting the card at %1: %2",
                                      {strCard, strWhy});
        case EEjectOutcome::Failed:
            if (result.bUnmounted) {
                return FormatTerminalText(
                    "the card at %1 is unmounted and can be taken out, but its drive did not "
                    "finish the ejection: %2",
                    {strCard, strWhy});
            }
            return FormatTerminalText("the card at %1 could not be ejected: %2", {strCard, strWhy});
    }
    return {};
}

void LogResult(const desktop::CEjectResult& result, const std::string& strFolder) {
    static const char* const kOutcomes[] = {"done",       "busy",           "not removable",
                                            "no UDisks2", "not authorised", "failed"};
    Log(CSTLogFile::GetInstance(), "kestrel-update-cli: eject %s (mounted at %s): %s%s%s\n",
        strFolder.c_str(), result.strMountPoint.c_str(),
        kOutcomes[static_cast<int>(result.eOutcome)], result.error.IsSet() ? "; " : "",
        result.error.Text().c_str());
}

int RunEject(const CCliOptions& options) {
    CTerminalRun terminal(options.eVerbosity, false, false);
    std::string strFolder;
    const EDestChoice eDest = ChooseDestination(options, terminal, strFolder);
    if (eDest == EDestChoice::Several) return kExitUsage;
    if (eDest == EDestChoice::NoneFound) {
        ExplainBadDestination(terminal, true, {});
        return kExitFailed;
    }
    const desktop::CEjectResult result = desktop::EjectDeviceFolder(strFolder);
    LogResult(result, strFolder);
    if (result.eOutcome != EEjectOutcome::Done) {
        terminal.PrintMessage(ProgramLine(RefusalText(result, strFolder)));
        return kExitFailed;
    }
    terminal.PrintInfo(FormatTerminalText("the card at %1 can be taken out now",
                                          {EscapeControls(result.strMountPoint)}) +
                       "\n");
    return kExitOk;
}

}  // namespace

CCliCommand EjectCommand() {
    return {"eject",
            MarkText("unmount the card of a device folder and power its drive off, so that it "
                     "can be taken out"),
            [](CCommandLine& commandLine, CLI::App& command) {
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
