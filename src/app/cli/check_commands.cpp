// check and verify: what an update would do, and whether the copies on the
// medium are what the service lists, without writing anything.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/cli_commands.h"
#include "app/cli/interrupt_handler.h"
#include "app/cli/json_output.h"
#include "app/cli/terminal_report.h"
#include "app/cli/terminal_run.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "support/display_format.h"
#include "support/item_class.h"
#include "support/localize.h"

namespace {

constexpr int kExitUpdatesAvailable = 3;
constexpr int kExitMismatch = 4;

// The words a person reads; a script reads the keys of ActionKey.
const char* ActionWord(const CItemDecision& decision) {
    switch (decision.eAction) {
        case EItemAction::Fetch:
            return MarkText("fetch");
        case EItemAction::UpToDate:
            return MarkText("up to date");
        case EItemAction::Revoke:
            return decision.bRemovalPending ? MarkText("revoke") : MarkText("revoked");
        case EItemAction::Delete:
            return decision.bRemovalPending ? MarkText("delete") : MarkText("deleted");
        case EItemAction::Refuse:
            return MarkText("refused");
    }
    return "";
}

const char* ReasonWord(EFetchReason eReason) {
    switch (eReason) {
        case EFetchReason::Missing:
            return MarkText("missing");
        case EFetchReason::Forced:
            return MarkText("forced");
        case EFetchReason::DigestDiffers:
            return MarkText("digest differs");
        case EFetchReason::Unverifiable:
            return MarkText("cannot be verified");
        case EFetchReason::ChartOlder:
            return MarkText("older than listed");
        case EFetchReason::NotAFile:
            return MarkText("not a regular file");
        case EFetchReason::None:
            break;
    }
    return "";
}

// A copy that does not match what the service lists (a chart also by its time),
// or a record that an update would refuse.
bool IsMismatch(const CItemDecision& decision) {
    return (decision.eAction == EItemAction::Fetch && decision.eReason != EFetchReason::Forced) ||
           decision.eAction == EItemAction::Refuse;
}

struct CPlanView {
    const std::vector<DLITEM>& items;
    const CUpdatePlan& plan;
    bool bVerify;

    // The records a verify reports are its mismatches; a check lists them all.
    bool IsShown(std::size_t i) const { return !bVerify || IsMismatch(plan.decisions[i]); }
};

// The file a record takes away: a revocation or deletion names a marker
// ("x.txt.delete"); the file it removes is "x.txt".
std::string AffectedPath(const CItemDecision& decision, const std::string& strPath) {
    const bool bRemoval =
        decision.eAction == EItemAction::Revoke || decision.eAction == EItemAction::Delete;
    return bRemoval ? RemovedFilePath(strPath) : strPath;
}

// What an update would do, and the space it needs.
std::string PlanCountsText(const CUpdatePlan& plan) {
    std::string strOut;
    // Every record is counted once, so that the counts add up to the total;
    // a revocation or deletion carried out by an earlier run counts too.
    int nDoneBefore = 0;
    for (const CItemDecision& decision : plan.decisions) {
        const bool bRemoval =
            decision.eAction == EItemAction::Revoke || decision.eAction == EItemAction::Delete;
        if (bRemoval && !decision.bRemovalPending) ++nDoneBefore;
    }
    strOut += FormatTerminalText(
        "%1 records: %2 to fetch (%3), %4 up to date, %5 to revoke, %6 to delete, %7 revoked or "
        "deleted before",
        {std::to_string(plan.decisions.size()), std::to_string(plan.nToFetch),
         FormatSize(plan.nFetchBytes), std::to_string(plan.nUpToDate),
         std::to_string(plan.nToRevoke), std::to_string(plan.nToDelete),
         std::to_string(nDoneBefore)});
    if (plan.nRefused > 0) {
        strOut += FormatTerminalText(", %1 refused", {std::to_string(plan.nRefused)});
    }
    strOut += "\n";
    strOut += FormatTerminalText("space needed: %1, free: %2",
                                 {FormatSize(plan.nSpaceNeeded),
                                  plan.nSpaceFree >= 0 ? FormatSize(plan.nSpaceFree)
                                                       : std::string(TerminalText("unknown"))}) +
              "\n";
    return strOut;
}

// What a verify found: the copies it read and how many of them match. A
// revocation or deletion names no copy to read.
std::string VerifyCountsText(const CUpdatePlan& plan) {
    int nChecked = 0;
    int nMismatch = 0;
    for (const CItemDecision& decision : plan.decisions) {
        if (decision.eAction == EItemAction::Revoke || decision.eAction == EItemAction::Delete) {
            continue;
        }
        ++nChecked;
        if (IsMismatch(decision)) ++nMismatch;
    }
    const int nMatch = nChecked - nMismatch;
    return FormatTerminalPlural(
        "%1 copy checked: %2, %3", "%1 copies checked: %2, %3",
        static_cast<unsigned long>(nChecked),
        {std::to_string(nChecked),
         FormatTerminalPlural("%1 matches", "%1 match", static_cast<unsigned long>(nMatch),
                              {std::to_string(nMatch)}),
         FormatTerminalPlural("%1 does not", "%1 do not", static_cast<unsigned long>(nMismatch),
                              {std::to_string(nMismatch)})});
}

void PrintText(const CPlanView& view) {
    // Action, name and path in columns lined up by the room their letters
    // take; names and paths come from the service and are shown escaped.
    std::vector<std::array<std::string, 3>> rows;
    std::array<int, 2> widths{0, 0};
    for (std::size_t i = 0; i < view.plan.decisions.size(); ++i) {
        if (!view.IsShown(i)) continue;
        const CItemDecision& decision = view.plan.decisions[i];
        std::string strAction = TerminalText(view.bVerify && decision.eAction != EItemAction::Refuse
                                                 ? ReasonWord(decision.eReason)
                                                 : ActionWord(decision));
        if (!view.bVerify && decision.eAction == EItemAction::Fetch) {
            strAction += std::string(" (") + TerminalText(ReasonWord(decision.eReason)) + ")";
        }
        if (decision.eAction == EItemAction::Refuse) {
            strAction += " (" + EscapeControls(decision.strRefusal) + ")";
        }
        rows.push_back({strAction, EscapeControls(view.items[i].strName),
                        EscapeControls(AffectedPath(decision, view.items[i].strPath))});
        widths[0] = std::max(widths[0], DisplayWidth(rows.back()[0]));
        widths[1] = std::max(widths[1], DisplayWidth(rows.back()[1]));
    }
    std::string strOut;
    for (const auto& row : rows) {
        strOut += PadToWidth(row[0], widths[0]) + "  " + PadToWidth(row[1], widths[1]) + "  " +
                  row[2] + "\n";
    }
    const CUpdatePlan& plan = view.plan;
    if (view.bVerify) {
        strOut += VerifyCountsText(plan) + "\n";
    } else {
        strOut += PlanCountsText(plan);
    }
    for (const std::string& strPath : plan.tooLarge) {
        strOut += FormatTerminalText("too large for the medium's file system: %1",
                                     {EscapeControls(strPath)}) +
                  "\n";
    }
    std::fputs(strOut.c_str(), stdout);
}

void PrintJson(const CPlanView& view) {
    const CUpdatePlan& plan = view.plan;
    CJson records = CJson::array();
    for (std::size_t i = 0; i < plan.decisions.size(); ++i) {
        if (!view.IsShown(i)) continue;
        const CItemDecision& decision = plan.decisions[i];
        const char* pszReason = ReasonKey(decision.eReason);
        CJson record = {{"name", view.items[i].strName},
                        {"path", view.items[i].strPath},
                        {"action", ActionKey(decision)},
                        {"reason", pszReason != nullptr ? CJson(pszReason) : CJson()},
                        {"size", view.items[i].nSize}};
        // Why a record is refused is told in words: the file and what stands there.
        if (decision.eAction == EItemAction::Refuse) record["text"] = decision.strRefusal;
        records.push_back(std::move(record));
    }
    const CJson out = {{"records", std::move(records)},   {"to_fetch", plan.nToFetch},
                       {"fetch_bytes", plan.nFetchBytes}, {"up_to_date", plan.nUpToDate},
                       {"to_revoke", plan.nToRevoke},     {"to_delete", plan.nToDelete},
                       {"refused", plan.nRefused},        {"space_needed", plan.nSpaceNeeded},
                       {"space_free", plan.nSpaceFree},  // -1: unknown
                       {"too_large", plan.tooLarge}};
    std::fputs((JsonText(out) + "\n").c_str(), stdout);
}

// A check that did not get as far as deciding every record, or decided them
// from incomplete documents, cannot tell the truth about the device.
int IncompleteCheck(CTerminalRun& terminal, const CRunResult& result, const CRunRequest& request) {
    const std::string& strSerial = request.strSerial;
    if (WasInterrupted() || result.WasCancelled()) {
        terminal.PrintMessage(std::string(TerminalText("Cancelled.")) + "\n");
        return CancelledExitCode();
    }
    if (result.eEnd != ERunEnd::Checked) {
        if (result.eEnd == ERunEnd::LookupFailed && result.eLookup == ELookupOutcome::ErrorStatus) {
            terminal.PrintMessage(ProgramLine(WrongSerialText(result.strMessage, strSerial)));
        }
        // Said as update says it: why, and what to mend.
        if (result.eEnd == ERunEnd::LookupFailed &&
            result.eLookup == ELookupOutcome::ConnectionFailed) {
            terminal.PrintMessage(ProgramLine(
                LookupFailureText(result.transferError, request.settings, result.strSerial)));
        }
        // A message box has said why, or the log has.
        if (result.strMessage.empty()) {
            terminal.PrintMessage(
                ProgramLine(FormatTerminalText("the run ended early; %1", {LogHint()})));
        }
        return kExitFailed;
    }
    for (const CDocumentFailure& failure : result.failedDocuments) {
        terminal.PrintMessage(ProgramLine(DocumentNotReadText(failure)));
    }
    return result.failedDocuments.empty() ? kExitOk : kExitFailed;
}

int RunPlanCommand(const CCliOptions& options, const CServiceSettings& settings, bool bVerify) {
    CTerminalRun terminal(options.eVerbosity, false, false);
    std::string strDestPath;
    const EDestChoice eDest = ChooseDestination(options, terminal, strDestPath);
    if (eDest == EDestChoice::Several) return kExitUsage;
    CTerminalSession session;
    session.Open();
    // A verify reads every copy; a check may take the record of what was
    // installed, as an update does.
    const CRunRequest request = session.Request(options, strDestPath, CRunRequest::EMode::Check,
                                                bVerify, settings, terminal);
    CUpdateRun run;
    const CRunResult result = run.Execute(request, terminal, terminal, terminal.CancelFlag());
    terminal.FinishOutput();
    // As update says it: what to do about a destination that would not do.
    if (result.eEnd == ERunEnd::BadDestination) {
        ExplainBadDestination(terminal, eDest == EDestChoice::NoneFound, request.strDestPath);
    }
    int nExit = IncompleteCheck(terminal, result, request);
    if (nExit == kExitOk) {
        const CPlanView view{run.Items(), run.Plan(), bVerify};
        options.bJson ? PrintJson(view) : PrintText(view);
        std::fflush(stdout);
        const CUpdatePlan& plan = view.plan;
        if (bVerify) {
            bool bMismatch = false;
            for (const CItemDecision& decision : plan.decisions) bMismatch |= IsMismatch(decision);
            nExit = bMismatch ? kExitMismatch : kExitOk;
        } else {
            // A refused record is one an update would fail on.
            if (plan.nRefused > 0) {
                terminal.PrintMessage(ProgramLine(FormatTerminalPlural(
                    "%1 record an update would refuse (marked \"refused\")",
                    "%1 records an update would refuse (marked \"refused\")",
                    static_cast<unsigned long>(plan.nRefused), {std::to_string(plan.nRefused)})));
            }
            const bool bPending = plan.nToFetch + plan.nToRevoke + plan.nToDelete > 0;
            nExit = plan.nRefused > 0 ? kExitFailed : bPending ? kExitUpdatesAvailable : kExitOk;
        }
    }
    // The window's end of a run: the minimum scale is stored again.
    session.Reload(request.dMinScale);
    return nExit;
}

void AddPlanArguments(CCommandLine& commandLine, CLI::App& command, const char* pszJson) {
    commandLine.AddSerial(command, MarkText("the map serial"));
    commandLine.AddDest(command);
    commandLine.AddJson(command, pszJson);
}

}  // namespace

CCliCommand CheckCommand() {
    return {
        "check", MarkText("show what an update would do, writing nothing"),
        [](CCommandLine& commandLine, CLI::App& command) {
            AddPlanArguments(commandLine, command,
                             MarkText("print a JSON object instead: \"records\" (name, path, "
                                      "action, reason, size) and the totals; actions and "
                                      "reasons are keys such as \"up_to_date\", \"fetch\", "
                                      "\"missing\", \"digest_differs\""));
            command.footer(
                std::string(MarkText(
                    "Looks the product up, reads its documents and decides every record as an "
                    "update would: up to date, fetch (and why), revoke, delete; then the totals "
                    "and the space the fetches need. Shows no licence, records nothing in the map "
                    "list and writes nothing to the device folder.")) +
                "\n" +
                MarkText("Exit status: 0 everything is up to date, 3 updates are available, 1 the "
                         "check could not be made or an update would refuse a record (one outside "
                         "the device folder or through a symbolic link, one that revokes or "
                         "deletes something other than a file, or one naming an earlier record's "
                         "file on a medium that ignores letter case), 2 several device folders "
                         "found without --dest, 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.") +
                "\n\n" + command.get_footer());
        },
        [](const CCliOptions& options, const CServiceSettings& settings) {
            return RunPlanCommand(options, settings, false);
        }};
}

CCliCommand VerifyCommand() {
    return {"verify", MarkText("report copies on the device that do not match"),
            [](CCommandLine& commandLine, CLI::App& command) {
                AddPlanArguments(
                    commandLine, command,
                    MarkText("print a JSON object instead: the mismatching \"records\" "
                             "and the totals"));
                command.footer(
                    std::string(MarkText(
                        "Reads every listed copy on the device folder and reports those whose "
                        "digest is not the listed one, which are missing or are not regular files, "
                        "and records an update would refuse. A chart is judged by its time and, "
                        "where this program recorded what it wrote (updates reduce charts on the "
                        "medium), by the digest of those bytes. Writes nothing.")) +
                    "\n" +
                    MarkText("Exit status: 0 every copy matches, 4 one does not, 1 the copies "
                             "could not be checked, 2 several device folders found without --dest, "
                             "130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.") +
                    "\n\n" + command.get_footer());
            },
            [](const CCliOptions& options, const CServiceSettings& settings) {
                return RunPlanCommand(options, settings, true);
            }};
}
