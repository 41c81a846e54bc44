// watch: follows the cards that come and go, checks each new one for the
// serials the map database knows, as check does and writing nothing, and
// tells the desktop with a notice when one needs data.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "app/card_check.h"
#include "app/cli/cli_commands.h"
#include "app/cli/interrupt_handler.h"
#include "app/cli/terminal_report.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "app/cli/watch_notices.h"
#include "app/kestrel_update_app.h"
#include "support/desktop/media_changes.h"
#include "support/localize.h"
#include "support/log_file.h"

namespace {

using namespace std::chrono_literals;

// A check says nothing while it runs; Ctrl-C or SIGTERM stops it.
class CWatchObserver : public CRunObserver {
public:
    void OnPoll() override {
        if (WasInterrupted()) m_bCancel = true;
    }
    const std::atomic<bool>& CancelFlag() const { return m_bCancel; }

private:
    std::atomic<bool> m_bCancel{false};
};

struct CWatch {
    const CCliOptions& options;
    const CServiceSettings& settings;
    std::string strUserFolder;
    CWatchObserver observer;
    CCardNotices notices;
};

// A failure goes to standard error and into the log.
void SayFailure(const std::string& strText) {
    std::fputs(ProgramLine(strText).c_str(), stderr);
    Log(CSTLogFile::GetInstance(), "kestrel-update-cli watch: %s\n", strText.c_str());
}

void SayInfo(const CWatch& watch, const std::string& strText) {
    if (watch.options.eVerbosity == EVerbosity::Quiet) return;
    std::fputs((strText + "\n").c_str(), stderr);
}

// A message box's text on one line.
std::string OneLine(std::string strText) {
    std::replace(strText.begin(), strText.end(), '\n', ' ');
    return strText;
}

// Why a serial's check did not get through, as check would say it.
std::string CheckFailureText(const CSerialCheck& check, const CServiceSettings& settings) {
    const CRunResult& result = check.result;
    if (result.eEnd == ERunEnd::LookupFailed &&
        result.eLookup == ELookupOutcome::ConnectionFailed) {
        return LookupFailureText(result.transferError, settings, result.strSerial);
    }
    if (result.eEnd == ERunEnd::LookupFailed && result.eLookup == ELookupOutcome::ErrorStatus) {
        return WrongSerialText(result.strMessage, result.strSerial);
    }
    if (result.eEnd == ERunEnd::Checked && !result.failedDocuments.empty()) {
        return DocumentNotReadText(result.failedDocuments.front());
    }
    if (!result.strMessage.empty()) return OneLine(result.strMessage);
    return FormatTerminalText("the check ended early; %1", {LogHint()});
}

enum class ELook { Looked, Failed, Cancelled };

void Notify(CWatch& watch, const CFoundDeviceFolder& found,
            const std::vector<CSerialCheck>& checks) {
    const std::string& strFolder = found.folder.strPath;
    const CNoticeTexts texts = CardNoticeTexts(CardName(found), checks);
    std::string strLines;
    for (const std::string& strLine : texts.lines) {
        strLines += (strLines.empty() ? "" : "; ") + strLine;
    }
    SayInfo(watch, FormatTerminalText("updates for %1: %2",
                                      {EscapeControls(strFolder), EscapeControls(strLines)}));
    std::string strError;
    if (!watch.notices.Show(strFolder, texts, strError)) {
        SayFailure(FormatTerminalText("no notice could be shown for %1: %2",
                                      {EscapeControls(strFolder), strError}));
    }
}

// Checks the card of a device folder for every known serial and tells the
// desktop when it needs data. Failed when a check could not be made.
ELook LookAtCard(CWatch& watch, const CFoundDeviceFolder& found) {
    const std::string strFolder = EscapeControls(found.folder.strPath);
    const CKnownSerials known = ReadKnownSerials(watch.strUserFolder);
    if (!known.bRead) {
        SayFailure(FormatTerminalText("cannot read the map database in %1; %2",
                                      {watch.strUserFolder, LogHint()}));
        return ELook::Failed;
    }
    if (known.records.empty()) {
        SayInfo(watch, FormatTerminalText("%1: no serial known to check yet (an update records "
                                          "its serial)",
                                          {strFolder}));
        return ELook::Looked;
    }
    const std::vector<CSerialCheck> checks =
        CheckCard(found.folder.strPath, known, watch.settings, watch.strUserFolder, watch.observer,
                  watch.observer.CancelFlag());
    if (watch.observer.CancelFlag().load() || WasInterrupted()) return ELook::Cancelled;
    bool bComplete = true;
    bool bUpdates = false;
    for (const CSerialCheck& check : checks) {
        bUpdates = bUpdates || check.HasUpdates();
        if (check.IsComplete()) continue;
        bComplete = false;
        SayFailure(FormatTerminalText("cannot check %1 for %2: %3",
                                      {strFolder, EscapeControls(check.record.strSerial),
                                       CheckFailureText(check, watch.settings)}));
    }
    if (bUpdates) {
        Notify(watch, found, checks);
    } else if (bComplete) {
        SayInfo(watch, FormatTerminalText("%1 is up to date", {strFolder}));
    }
    return bComplete ? ELook::Looked : ELook::Failed;
}

// --once: the device folders there now, each looked at once.
int WatchOnce(CWatch& watch) {
    const std::vector<CFoundDeviceFolder> folders = FindDeviceFoldersOnCards();
    if (folders.empty()) {
        SayFailure(TerminalText("no device folder found on a mounted medium"));
        return kExitFailed;
    }
    bool bFailed = false;
    for (const CFoundDeviceFolder& found : folders) {
        const ELook eLook = LookAtCard(watch, found);
        if (eLook == ELook::Cancelled) return CancelledExitCode();
        bFailed = bFailed || eLook == ELook::Failed;
    }
    return bFailed ? kExitFailed : kExitOk;
}

bool Contains(const std::vector<CFoundDeviceFolder>& folders, const std::string& strPath) {
    return std::any_of(folders.begin(), folders.end(), [&](const CFoundDeviceFolder& found) {
        return found.folder.strPath == strPath;
    });
}

// Until SIGTERM or Ctrl-C: every device folder that appears is looked at
// once (again after its card has been out), and the notices' answers taken.
int WatchCards(CWatch& watch) {
    desktop::CMediaChanges changes;
    std::vector<CFoundDeviceFolder> known;
    bool bLook = true;
    bool bFirst = true;
    while (!WasInterrupted()) {
        if (bLook) {
            const std::vector<CFoundDeviceFolder> current = FindDeviceFoldersOnCards();
            for (const CFoundDeviceFolder& found : current) {
                if (!Contains(known, found.folder.strPath) &&
                    LookAtCard(watch, found) == ELook::Cancelled) {
                    break;
                }
            }
            known = current;
        }
        if (bFirst) {
            SayInfo(watch, TerminalText("watching for device folders; SIGTERM or Ctrl-C ends"));
        }
        bFirst = false;
        watch.notices.TakeAnswers();
        // An answer to a notice is taken soon after it comes; a look follows
        // UDisks2's word alone, and the mount table's now and then.
        const auto wait = watch.notices.HasOpen() ? 250ms : changes.FollowsUDisks() ? 2s : 1s;
        bLook = changes.WaitForChange(wait) || !changes.FollowsUDisks();
    }
    // A service stopped (systemctl stop) has done its work.
    return InterruptSignal() == SIGTERM ? kExitOk : CancelledExitCode();
}

int RunWatch(const CCliOptions& options, const CServiceSettings& settings) {
    CWatch watch{options, settings, OpenUserFolder(), {}, CCardNotices(!options.bOnce)};
    return options.bOnce ? WatchOnce(watch) : WatchCards(watch);
}

}  // namespace

CCliCommand WatchCommand() {
    return {
        "watch",
        MarkText("check each card as it is put in, writing nothing, and tell the desktop when "
                 "it needs data"),
        [](CCommandLine& commandLine, CLI::App& command) {
            commandLine.AddOnce(command);
            command.footer(
                std::string(MarkText(
                    "Follows the device folders on mounted media (from UDisks2's signals where "
                    "it runs, else from the mount table). Each one that appears is checked as "
                    "check does for every serial the map list knows, writing nothing to the map "
                    "database or to the card; when something is to fetch or remove, a notice on "
                    "the desktop names the card and what is to fetch, and its action Update "
                    "opens kestrel-update on that device folder. A check that fails (no "
                    "network) shows no notice and is logged. Runs until SIGTERM (exit status 0) "
                    "or Ctrl-C (130). The user's service kestrel-update-watch.service runs it "
                    "in every session once enabled (see the manual).")) +
                "\n\n" + command.get_footer());
        },
        [](const CCliOptions& options, const CServiceSettings& settings) {
            return RunWatch(options, settings);
        }};
}
