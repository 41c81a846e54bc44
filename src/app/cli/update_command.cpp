// update SERIAL: the Start button, driven from the command line.

#include <curl/curl.h>

#include <CLI/CLI.hpp>
#include <cstring>

#include "app/cli/cli_commands.h"
#include "app/cli/interrupt_handler.h"
#include "app/cli/json_run.h"
#include "app/cli/terminal_report.h"
#include "app/cli/terminal_run.h"
#include "app/cli/terminal_texts.h"
#include "net/service_settings.h"
#include "support/localize.h"
#include "support/log_file.h"

namespace {

// Why the product lookup got no answer, in one line: a refused certificate
// and a name that does not resolve say so; anything else names where the
// lookup went and what the transfer library said.
std::string LookupFailureLine(const CTransferError& error, const CServiceSettings& settings,
                              const std::string& strSerial) {
    Log(CSTLogFile::GetInstance(), "kestrel-update-cli: the product lookup failed: %s\n",
        settings.LookupUrl(strSerial).c_str());
    const std::string strHost = settings.m_strServiceHost;
    const std::string strDetail = !error.m_strDetail.empty()
                                      ? error.m_strDetail
                                      : curl_easy_strerror(static_cast<CURLcode>(error.m_nCode));
    if (IsCertificateFailure(error.m_nCode)) {
        const char* szKey = nullptr;
        switch (CertificateProblem(error)) {
            case ECertificateProblem::Expired:
                szKey = MarkText("the certificate of %1 has expired (%2)");
                break;
            case ECertificateProblem::WrongName:
                szKey = MarkText("the certificate of %1 is made out to another name (%2)");
                break;
            case ECertificateProblem::NotTrusted:
                szKey = MarkText(
                    "the certificate of %1 is not trusted (%2); --ca-file names the one to trust");
                break;
        }
        return ProgramLine(FormatTerminalText(szKey, {strHost, strDetail}));
    }
    if (error.m_nCode == CURLE_COULDNT_RESOLVE_HOST) {
        return ProgramLine(FormatTerminalText(
            "the name %1 could not be resolved (--service-host names the service)", {strHost}));
    }
    return ProgramLine(FormatTerminalText(
        "the product lookup went to %1 port %2 (--service-host, --service-https-port): %3",
        {strHost, std::to_string(settings.m_nHttpsPort), strDetail}));
}

// A script must not read a partial update as a success: the exit code comes
// from the run's result, and every early end or failure gets a line.
int UpdateExitCode(CMessageSink& messages, const CTerminalSession& session,
                   const CRunRequest& request, const CRunResult& result, const CRunSummary& summary,
                   EDestChoice eDest) {
    if (WasInterrupted() || result.WasCancelled()) {
        messages.PrintMessage(std::string(TerminalText("Cancelled.")) + "\n");
        messages.PrintInfo(SafeToRemoveText(summary));
        return CancelledExitCode();
    }
    switch (result.eEnd) {
        case ERunEnd::Finished:
            break;
        case ERunEnd::BadDestination:
            ExplainBadDestination(messages, eDest == EDestChoice::NoneFound, request.strDestPath);
            return kExitFailed;
        case ERunEnd::LookupFailed:
            // The service's own answer has said why, and a refused serial is
            // repeated; a connection that failed is told why and where it went.
            if (result.eLookup == ELookupOutcome::ErrorStatus) {
                messages.PrintMessage(
                    ProgramLine(WrongSerialText(result.strMessage, request.strSerial)));
            }
            if (result.eLookup == ELookupOutcome::ConnectionFailed) {
                messages.PrintMessage(
                    LookupFailureLine(result.transferError, request.settings, result.strSerial));
            }
            return kExitFailed;
        case ERunEnd::CannotWriteLicence:
            if (result.transferError.m_nErrno != 0) {
                messages.PrintMessage(ProgramLine(
                    FormatTerminalText("%1: %2", {std::strerror(result.transferError.m_nErrno),
                                                  request.strDestPath + "/license.txt"})));
            }
            return kExitFailed;
        case ERunEnd::DatabaseNotOurs:
            messages.PrintMessage(ProgramLine(FormatTerminalText(
                "the map database %1 was left as it is; move it aside to start a new one",
                {session.UserFolder() + "KestrelUpdate.db"})));
            return kExitFailed;
        case ERunEnd::FolderBusy:
        case ERunEnd::NoSpace:
        case ERunEnd::LicenceRefused:
        case ERunEnd::MediumRemoved:
            return kExitFailed;  // a message or the licence prompt has said why
        default:
            messages.PrintMessage(
                ProgramLine(FormatTerminalText("the run ended early; %1", {LogHint()})));
            return kExitFailed;
    }
    bool bFailed = false;
    for (const std::string& strUrl : result.failedDocuments) {
        messages.PrintMessage(
            ProgramLine(FormatTerminalText("update-info document not read: %1", {strUrl})));
        bFailed = true;
    }
    if (const int nFailed = result.FailedItemCount(); nFailed > 0) {
        messages.PrintMessage(ProgramLine(FormatTerminalPlural(
            "%1 file could not be installed", "%1 files could not be installed",
            static_cast<unsigned long>(nFailed), {std::to_string(nFailed)})));
        if (result.nWriteErrno != 0) {
            messages.PrintMessage(ProgramLine(FormatTerminalText(
                "the medium refused a write: %1", {std::strerror(result.nWriteErrno)})));
        }
        bFailed = true;
    }
    if (result.nRecordFailures > 0) {
        messages.PrintMessage(
            ProgramLine(TerminalText("the map database could not record the serial")));
        bFailed = true;
    }
    if (result.bMapListUnread) {
        messages.PrintMessage(ProgramLine(TerminalText("the map database could not be read back")));
        bFailed = true;
    }
    if (bFailed) {
        messages.PrintMessage(
            ProgramLine(FormatTerminalText("the update is incomplete; %1", {LogHint()})));
    }
    // Quiet: nothing at all when everything went well.
    messages.PrintInfo(RunSummaryText(summary));
    return bFailed ? kExitFailed : kExitOk;
}

int RunUpdate(const CCliOptions& options) {
    CTerminalSession session;
    session.Open();
    CUpdateRun run;
    if (options.bJson) {
        CJsonRun json(options.eVerbosity, options.bAcceptLicence, options.bIgnoreSpace);
        std::string strDestPath;
        const EDestChoice eDest = ChooseDestination(options, json, strDestPath);
        if (eDest == EDestChoice::Several) return kExitUsage;
        CRunRequest request = session.Request(options, json);
        request.strDestPath = strDestPath;
        request.bForceUpdate = options.bForceUpdate;
        json.Follow(run);
        json.EmitStart(request);
        CRunResult result = run.Execute(request, json, json, json.CancelFlag());
        json.FinishOutput();
        if (!session.Reload(request.dMinScale)) result.bMapListUnread = true;
        const CRunSummary summary = SummariseRun(result, json.ItemsSeconds());
        const int nExit = UpdateExitCode(json, session, request, result, summary, eDest);
        json.EmitSummary(result, summary, nExit);
        return nExit;
    }
    CTerminalRun terminal(options.eVerbosity, options.bAcceptLicence, options.bIgnoreSpace);
    std::string strDestPath;
    const EDestChoice eDest = ChooseDestination(options, terminal, strDestPath);
    if (eDest == EDestChoice::Several) return kExitUsage;
    CRunRequest request = session.Request(options, terminal);
    request.strDestPath = strDestPath;
    request.bForceUpdate = options.bForceUpdate;
    request.bRehash = options.bRehash;
    CRunResult result = run.Execute(request, terminal, terminal, terminal.CancelFlag());
    terminal.FinishOutput(result);
    // Named after the run: only then is it known whether the log was written.
    if (options.eVerbosity == EVerbosity::Verbose) terminal.PrintMessage(LogFileLine() + "\n");
    // The window's end of a run: the map list is read back and the minimum
    // scale stored.
    if (!session.Reload(request.dMinScale)) result.bMapListUnread = true;
    const CRunSummary summary = SummariseRun(result, terminal.ItemsSeconds());
    return UpdateExitCode(terminal, session, request, result, summary, eDest);
}

}  // namespace

CCliCommand UpdateCommand() {
    return {
        "update", MarkText("update the device folder for the map serial SERIAL"),
        [](CCommandLine& commandLine, CLI::App& command) {
            commandLine.AddSerial(command, MarkText("the map serial"));
            commandLine.AddDest(command);
            commandLine.AddForce(command);
            commandLine.AddRehash(command);
            commandLine.AddMinScale(command);
            commandLine.AddAcceptLicence(command);
            commandLine.AddIgnoreSpace(command);
            commandLine.AddJson(
                command,
                MarkText(
                    "print the run's events as JSON lines instead, one object a line with "
                    "an \"event\" key (start, phase, document, licence, space, item_start, "
                    "item_end, progress at most once a second, message) and a \"summary\" "
                    "object last; actions, reasons and statuses are keys such as \"fetch\", "
                    "\"missing\", \"ok\", \"error\", \"cancelled\"; times are ISO 8601 with the "
                    "zone's offset; lines for a person go to standard error; with -q only "
                    "failed items, messages and the summary"));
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
