// update SERIAL: the Start button, driven from the command line.

#include <curl/curl.h>

#include <CLI/CLI.hpp>
#include <cstring>

#include "app/cli/cli_commands.h"
#include "app/cli/interrupt_handler.h"
#include "app/cli/json_run.h"
#include "app/cli/terminal_report.h"
#include "app/cli/terminal_run.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "net/service_settings.h"
#include "support/localize.h"
#include "support/log_file.h"

namespace {

// The files a repair left as they were, by their paths on the card, also
// with -q: what is still damaged there.
void PrintNotRepaired(CMessageSink& messages, const CRunResult& result, int nFailed) {
    // The count goes in twice: as a number it picks the singular or plural form, as text it fills
    // %1. With 3 the English heading reads "3 files could not be repaired:".
    std::string strLines = ProgramLine(
        FormatTerminalPlural("%1 file could not be repaired:", "%1 files could not be repaired:",
                             static_cast<unsigned long>(nFailed), {std::to_string(nFailed)}));
    for (const CItemOutcome& outcome : result.items) {
        if (IsItemFailure(outcome.eStatus))
            strLines += "  " + EscapeControls(outcome.strPath) + "\n";
    }
    // Heading and paths go out in one call, so no other message can land between them.
    messages.PrintMessage(strLines);
}

// A script must not read a partial update as a success: the exit code comes
// from the run's result, and every early end or failure gets a line.
int UpdateExitCode(CMessageSink& messages, const CRunRequest& request, const CRunResult& result,
                   const CRunSummary& summary, EDestChoice eDest) {
    // Tested before eEnd, because a cancelled run can carry different end reasons. WasInterrupted
    // also catches a Ctrl-C that the result itself does not record, so even a run marked Finished
    // then ends as cancelled.
    if (WasInterrupted() || result.WasCancelled()) {
        messages.PrintMessage(std::string(TerminalText("Cancelled.")) + "\n");
        messages.PrintInfo(SafeToRemoveText(summary));
        return CancelledExitCode();
    }
    // Only Finished leaves this switch; every other end returns from its case. The failure checks
    // below can therefore rely on a run that got through to its end.
    switch (result.eEnd) {
        case ERunEnd::Finished:
            break;
        case ERunEnd::BadDestination:
            // The flag separates two cases with one end reason: no device folder was found at all,
            // or the one in the request is no good.
            ExplainBadDestination(messages, eDest == EDestChoice::NoneFound, request.strDestPath);
            return kExitFailed;
        case ERunEnd::LookupFailed:
            // The service's own answer has said why, and a refused serial is
            // repeated; a connection that failed is told why and where it went.
            if (result.eLookup == ELookupOutcome::ErrorStatus) {
                // CTerminalToolkit::MessageBox shows nothing for this outcome and leaves it to
                // this line. The serial is the request's, as the user gave it.
                messages.PrintMessage(
                    ProgramLine(WrongSerialText(result.strMessage, request.strSerial)));
            }
            if (result.eLookup == ELookupOutcome::ConnectionFailed) {
                messages.PrintMessage(ProgramLine(
                    LookupFailureText(result.transferError, request.settings, result.strSerial)));
            }
            return kExitFailed;
        case ERunEnd::CannotWriteLicence:
            // An errno of 0 means there is no system error to name, and strerror would then
            // describe a success. With EACCES and the folder /media/card the line reads
            // "Permission denied: /media/card/license.txt".
            if (result.transferError.m_nErrno != 0) {
                messages.PrintMessage(ProgramLine(
                    FormatTerminalText("%1: %2", {std::strerror(result.transferError.m_nErrno),
                                                  request.strDestPath + "/license.txt"})));
            }
            return kExitFailed;
        case ERunEnd::DatabaseNotOurs:
            messages.PrintMessage(ProgramLine(FormatTerminalText(
                "the map database %1 was left as it is; move it aside to start a new one",
                {request.strDatabasePath})));
            return kExitFailed;
        case ERunEnd::NoKeptDocuments:
            // Two arguments fill three places, since the serial stands for %1 both times.
            messages.PrintMessage(ProgramLine(FormatTerminalText(
                "no update-info documents of %1 are kept in %2; a repair without the service "
                "needs an earlier complete update of %1 with the store on (--cache-limit)",
                {EscapeControls(result.strSerial), EscapeControls(request.strCacheFolder)})));
            return kExitFailed;
        case ERunEnd::FolderBusy:
        case ERunEnd::NoSpace:
        case ERunEnd::MeteredStopped:
        case ERunEnd::LicenceRefused:
        case ERunEnd::MediumRemoved:
            return kExitFailed;  // a message or the licence prompt has said why
        default:
            // Ends without a case of their own land here, NoTransferHandle among them. A value
            // added to ERunEnd thus counts as a failure that points to the log until it gets its
            // own case, and does not pass as a success.
            messages.PrintMessage(
                ProgramLine(FormatTerminalText("the run ended early; %1", {LogHint()})));
            return kExitFailed;
    }
    // From here on nothing returns early: each check prints its line and sets the flag, so a run
    // with several kinds of failure reports them all before the exit code is chosen.
    bool bFailed = false;
    for (const CDocumentFailure& failure : result.failedDocuments) {
        messages.PrintMessage(ProgramLine(DocumentNotReadText(failure)));
        bFailed = true;
    }
    const bool bRepair = request.eMode == CRunRequest::EMode::Offline;
    if (const int nFailed = result.FailedItemCount(); nFailed > 0) {
        if (bRepair) {
            PrintNotRepaired(messages, result, nFailed);
        } else {
            messages.PrintMessage(ProgramLine(FormatTerminalPlural(
                "%1 file could not be installed", "%1 files could not be installed",
                static_cast<unsigned long>(nFailed), {std::to_string(nFailed)})));
        }
        // Sits inside the failed-items branch, so the write error is told as the reason for files
        // already counted, not as a failure of its own.
        if (result.nWriteErrno != 0) {
            messages.PrintMessage(ProgramLine(FormatTerminalText(
                "the medium refused a write: %1", {std::strerror(result.nWriteErrno)})));
        }
        bFailed = true;
    }
    // Counts as a failure even when all files arrived: the watch command checks only the serials
    // this database knows, so one that was never recorded would go unchecked.
    if (result.nRecordFailures > 0) {
        messages.PrintMessage(
            ProgramLine(TerminalText("the map database could not record the serial")));
        bFailed = true;
    }
    // RunUpdate sets this flag when the reload after the run fails, which is why the reload has to
    // come before this function is called.
    if (result.bMapListUnread) {
        messages.PrintMessage(ProgramLine(TerminalText("the map database could not be read back")));
        bFailed = true;
    }
    if (bFailed) {
        // Printed once, after the single reasons. The choice is made between the untranslated
        // texts; FormatTerminalText then looks up the chosen one.
        messages.PrintMessage(
            ProgramLine(FormatTerminalText(bRepair ? MarkText("the repair is incomplete; %1")
                                                   : MarkText("the update is incomplete; %1"),
                                           {LogHint()})));
    }
    // Quiet: nothing at all when everything went well.
    messages.PrintInfo(RunSummaryText(summary));
    return bFailed ? kExitFailed : kExitOk;
}

// --eject after the run: the card of the device folder is taken out once
// the run has let it go, unless what the run wrote may not be on it or
// another run is writing to it. nExit is the run's; a card that stays in
// makes a run that went well end with 1.
int EjectAfterRun(CMessageSink& messages, const CRunResult& result, const std::string& strFolder,
                  int nExit) {
    // Sorts out the ends at which the card must not be touched. Other ends, failed and cancelled
    // runs included, go on to the flush check and may still eject.
    switch (result.eEnd) {
        case ERunEnd::BadDestination:
        case ERunEnd::NoTransferHandle:
            return nExit;  // no device folder was in hand: the run has said why
        case ERunEnd::FolderBusy:
            messages.PrintMessage(ProgramLine(TerminalText(
                "the card was not ejected: another update of this device folder is running")));
            return kExitFailed;
        default:
            break;
    }
    // Both flags count: a run that wrote nothing has nothing to flush, so its card may go out even
    // though bMediumFlushed is false.
    if (result.bWroteToMedium && !result.bMediumFlushed) {
        messages.PrintMessage(ProgramLine(
            TerminalText("the card was not ejected: what the update wrote may not be on it yet")));
        return kExitFailed;
    }
    const int nEject = EjectAndSay(messages, strFolder);
    // The run's own failure wins over the eject's result: a cancelled run stays cancelled although
    // the card came out, while a successful run takes whatever code the eject gives.
    return nExit != kExitOk ? nExit : nEject;
}

// Takes the same steps in the same order for JSON and for the terminal: choose the folder, build
// the request, execute, finish the output, reload the map list, summarise, pick the exit code and
// eject if asked. Later steps read what earlier ones leave behind, so a step moved or added in one
// branch usually needs the same change in the other.
int RunUpdate(const CCliOptions& options, const CServiceSettings& settings) {
    CTerminalSession session;
    session.Open();
    CUpdateRun run;
    const CRunRequest::EMode eMode =
        options.bOffline ? CRunRequest::EMode::Offline : CRunRequest::EMode::Install;
    if (options.bJson) {
        CJsonRun json(options.eVerbosity, options.bAcceptLicence, options.bIgnoreSpace);
        json.AllowMetered(options.bAllowMetered);
        std::string strDestPath;
        const EDestChoice eDest = ChooseDestination(options, json, strDestPath);
        // Several folders end the command before a request exists, so no start event and no
        // summary object are written. NoneFound goes on instead, and UpdateExitCode uses eDest to
        // explain a bad destination.
        if (eDest == EDestChoice::Several) return kExitUsage;
        const CRunRequest request =
            session.Request(options, strDestPath, eMode, options.bRehash, settings, json);
        // Both calls come before Execute, so that the start event stands ahead of whatever the run
        // reports.
        json.Follow(run);
        json.EmitStart(request);
        // The same object is handed over twice because it fills two of the run's roles, and it
        // supplies the cancel flag as well. The result is not const, as the reload below may still
        // mark it.
        CRunResult result = run.Execute(request, json, json, json.CancelFlag());
        json.FinishOutput();
        // Only ever sets the flag: a successful reload does not clear one that is already set.
        if (!session.Reload(request.dMinScale)) result.bMapListUnread = true;
        const CRunSummary summary = SummariseRun(result, json.ItemsSeconds());
        int nExit = UpdateExitCode(json, request, result, summary, eDest);
        if (options.bEject) nExit = EjectAfterRun(json, result, request.strDestPath, nExit);
        // Comes after the eject so that the summary object is last and carries the code this
        // function returns, including a failed eject's.
        json.EmitSummary(result, summary, nExit);
        return nExit;
    }
    CTerminalRun terminal(options.eVerbosity, options.bAcceptLicence, options.bIgnoreSpace);
    terminal.AllowMetered(options.bAllowMetered);
    std::string strDestPath;
    const EDestChoice eDest = ChooseDestination(options, terminal, strDestPath);
    if (eDest == EDestChoice::Several) return kExitUsage;
    const CRunRequest request =
        session.Request(options, strDestPath, eMode, options.bRehash, settings, terminal);
    CRunResult result = run.Execute(request, terminal, terminal, terminal.CancelFlag());
    // Has to precede ItemsSeconds: CTerminalToolkit takes the end time here, and also prints the
    // rows still held back, so they appear above the closing messages.
    terminal.FinishOutput();
    // Named after the run: only then is it known whether the log was written.
    if (options.eVerbosity == EVerbosity::Verbose) terminal.PrintMessage(LogFileLine() + "\n");
    // The window's end of a run: the map list is read back and the minimum
    // scale stored.
    if (!session.Reload(request.dMinScale)) result.bMapListUnread = true;
    const CRunSummary summary = SummariseRun(result, terminal.ItemsSeconds());
    const int nExit = UpdateExitCode(terminal, request, result, summary, eDest);
    // Unlike the JSON branch, nothing is printed after the eject, so its code can be returned
    // directly.
    return options.bEject ? EjectAfterRun(terminal, result, request.strDestPath, nExit) : nExit;
}

}  // namespace

CCliCommand UpdateCommand() {
    // The entry holds the name, the help text, a function that registers the options, and the
    // function that runs the command. RunUpdate gets its choices through CCliOptions, so a new
    // option needs both its registration here and its use there.
    return {
        "update", MarkText("update the device folder for the map serial SERIAL"),
        [](CCommandLine& commandLine, CLI::App& command) {
            commandLine.AddSerial(command, MarkText("the map serial"));
            commandLine.AddDest(command);
            commandLine.AddForce(command);
            commandLine.AddRehash(command);
            commandLine.AddOffline(command);
            commandLine.AddMinScale(command);
            commandLine.AddAcceptLicence(command);
            commandLine.AddIgnoreSpace(command);
            commandLine.AddEject(command);
            // Scripts match on the keys quoted in this help, so it has to change together with the
            // events that CJsonRun writes.
            commandLine.AddJson(
                command,
                MarkText(
                    "print the run's events as JSON lines instead, one object a line with "
                    "an \"event\" key (start, phase, document, plan, licence, space, item_start, "
                    "item_end, progress at most once a second, message, metered) and a \"summary\" "
                    "object last; actions, reasons and statuses are keys such as \"fetch\", "
                    "\"missing\", \"ok\", \"error\", \"cancelled\"; times are ISO 8601 with the "
                    "zone's offset; lines for a person go to standard error; with -q only "
                    "failed items, messages and the summary"));
            // Setting a footer replaces the old one, so the existing text is fetched and appended
            // after a blank line; without that it would be lost from this command's help.
            command.footer(std::string(MarkText(
                               "One line per item on standard output: its status (OK, Up to date, "
                               "Error, MD5 Error, Canceled, Revoked, Deleted, in the language of "
                               "the messages) and name, with -v also its path (for a revocation or "
                               "deletion the file it removes); messages, the summary at the end "
                               "and, on a terminal, the progress bars on standard error.")) +
                           "\n\n" + command.get_footer());
        },
        RunUpdate};
}
