#pragma once
// The commands of kestrel-update-cli. Each lives in a file of its own and
// gives its entry of the command table here; CliCommands() lists them in the
// order the help shows them. Each command's run returns the exit code:
// 0 done, 1 the run ended early or something failed (a message says what),
// 2 usage (also several device folders and no --dest), 130 Ctrl-C, 143
// SIGTERM, 129 SIGHUP (see CancelledExitCode).

#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/device_folders.h"
#include "support/platform.h"

class CMessageSink;
struct CRunRequest;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

CCliCommand UpdateCommand();   // update_command.cpp
CCliCommand ListCommand();     // map_commands.cpp
CCliCommand DeleteCommand();   // map_commands.cpp
CCliCommand DevicesCommand();  // devices_command.cpp
CCliCommand EjectCommand();    // eject_command.cpp
CCliCommand CacheCommand();    // cache_command.cpp
CCliCommand WatchCommand();    // watch_command.cpp
CCliCommand CheckCommand();    // check_commands.cpp
CCliCommand VerifyCommand();   // check_commands.cpp

std::vector<CCliCommand> CliCommands();

// "kestrel-update-cli: " + strText + "\n": a line that names its origin.
std::string ProgramLine(const std::string& strText);
// Where the details are: the log's path when this process has written lines
// there; otherwise that no log was written, and why when opening it failed.
std::string LogHint();
// --verbose's line about the log: its path when written, else as LogHint.
std::string LogFileLine();

// The line said when a run takes a cancel from a signal: for Ctrl-C that a
// second press stops at once, for SIGTERM and SIGHUP which came (also logged).
std::string CancellingLine();

// How update, check and verify came to their device folder.
enum class EDestChoice {
    Named,      // --dest
    Found,      // the only device folder on a mounted medium
    NoneFound,  // none: the destination stays empty, so that the run stops
                // at its destination check before anything is read or written
    Several,    // several: the command stops before any request
};
// The destination of update, check and verify: --dest when given; else the
// device folder found on a mounted medium when it is the only one, never
// another default. The folder chosen is named on `messages` as a remark, so
// that the user sees which card is worked on; several found are listed, with
// --dest as the way to choose.
EDestChoice ChooseDestination(const CCliOptions& options, CMessageSink& messages,
                              std::string& strDestPath);
// The device folders as devices lists them: free space (and, where UDisks2
// knows the cards, size, label, UUID and whether they can be ejected) and
// path, a heading first, one line each.
std::string DeviceFolderTable(const std::vector<CFoundDeviceFolder>& folders);
// Ejects the card of the device folder through UDisks2 and says how it went:
// kExitOk when the card can be taken out, else kExitFailed with why.
int EjectAndSay(CMessageSink& messages, const std::string& strFolder);
// After the run's bad-destination message: what to do about it, for no
// device folder found (bNoDeviceFolder) or for strTried, the folder given.
void ExplainBadDestination(CMessageSink& messages, bool bNoDeviceFolder,
                           const std::string& strTried);
