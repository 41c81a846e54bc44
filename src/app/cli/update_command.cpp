// update SERIAL: the Start button, driven from the command line.

#include <CLI/CLI.hpp>

#include "app/cli/cli_commands.h"
#include "app/cli/interrupt_handler.h"
#include "app/cli/terminal_run.h"
#include "app/cli/terminal_texts.h"
#include "net/service_settings.h"
#include "support/log_file.h"

namespace {

// A script must not read a partial update as a success: the exit code comes
// from the run's result, and every early end or failure gets a line.
int UpdateExitCode(CTerminalRun& terminal, const CRunRequest& request, const CRunResult& result) {
    if (WasInterrupted() || result.WasCancelled()) {
        terminal.PrintMessage(std::string(TerminalText("Cancelled.")) + "\n");
        return kExitCancelled;
    }
    switch (result.eEnd) {
        case ERunEnd::Finished:
            break;
        case ERunEnd::BadDestination:
            terminal.PrintMessage(ProgramLine(FormatTerminalText(
                "the folder tried was %1; name the device folder with --dest DIR "
                "(kestrel-update-cli devices lists those found)",
                {request.strDestPath})));
            return kExitFailed;
        case ERunEnd::LookupFailed: {
            // The service's own answer has said why; a connection that failed
            // is told where it went.
            if (result.eLookup != ELookupOutcome::ConnectionFailed) return kExitFailed;
            const CServiceSettings& settings = request.settings;
            Log(CSTLogFile::GetInstance(), "kestrel-update-cli: the product lookup failed: %s\n",
                settings.LookupUrl(result.strSerial).c_str());
            terminal.PrintMessage(ProgramLine(FormatTerminalText(
                "the product lookup went to %1 port %2 (--service-host, --service-https-port)",
                {settings.m_strServiceHost, std::to_string(settings.m_nHttpsPort)})));
            return kExitFailed;
        }
        case ERunEnd::CannotWriteLicence:
        case ERunEnd::FolderBusy:
        case ERunEnd::NoSpace:
        case ERunEnd::LicenceRefused:
            return kExitFailed;  // a message or the licence prompt has said why
        default:
            terminal.PrintMessage(
                ProgramLine(FormatTerminalText("the run ended early; %1", {LogHint()})));
            return kExitFailed;
    }
    bool bFailed = false;
    for (const std::string& strUrl : result.failedDocuments) {
        terminal.PrintMessage(
            ProgramLine(FormatTerminalText("update-info document not read: %1", {strUrl})));
        bFailed = true;
    }
    if (const int nFailed = result.FailedItemCount(); nFailed > 0) {
        terminal.PrintMessage(ProgramLine(
            FormatTerminalText("%1 file(s) could not be installed", {std::to_string(nFailed)})));
        bFailed = true;
    }
    if (result.nRecordFailures > 0) {
        terminal.PrintMessage(
            ProgramLine(TerminalText("the map database could not record the serial")));
        bFailed = true;
    }
    if (result.bMapListUnread) {
        terminal.PrintMessage(ProgramLine(TerminalText("the map database could not be read back")));
        bFailed = true;
    }
    if (bFailed) {
        terminal.PrintMessage(
            ProgramLine(FormatTerminalText("the update is incomplete; %1", {LogHint()})));
    }
    return bFailed ? kExitFailed : kExitOk;
}

int RunUpdate(const CCliOptions& options) {
    CTerminalRun terminal(options.eVerbosity, options.bAcceptLicence, options.bIgnoreSpace);
    CTerminalSession session;
    session.Open();
    if (options.eVerbosity == EVerbosity::Verbose) {
        terminal.PrintMessage(FormatTerminalText("log file: %1", {g_LogFilePath}) + "\n");
    }
    CRunRequest request = session.Request(options, terminal);
    request.bForceUpdate = options.bForceUpdate;
    CUpdateRun run;
    CRunResult result = run.Execute(request, terminal, terminal, terminal.CancelFlag());
    terminal.FinishOutput();
    // The window's end of a run: the map list is read back and the minimum
    // scale stored.
    if (!session.Reload(request.dMinScale)) result.bMapListUnread = true;
    return UpdateExitCode(terminal, request, result);
}

}  // namespace

CCliCommand UpdateCommand() {
    return {"update", "update the device folder for the map serial SERIAL",
            [](CCommandLine& commandLine, CLI::App& command) {
                commandLine.AddSerial(command, "the map serial");
                commandLine.AddDest(command);
                commandLine.AddForce(command);
                commandLine.AddMinScale(command);
                commandLine.AddAcceptLicence(command);
                commandLine.AddIgnoreSpace(command);
                command.footer(
                    "One line per item on standard output: its status (OK, Up to date, Error, "
                    "MD5 Error, Canceled, Revoked, Deleted) and name, with -v also its path; "
                    "messages and, on a terminal, the progress bars on standard error.\n"
                    "\n" +
                    command.get_footer());
            },
            RunUpdate};
}
