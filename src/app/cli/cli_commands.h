#pragma once
// The commands of kestrel-update-cli. Each lives in a file of its own and
// gives its entry of the command table here; CliCommands() lists them in the
// order the help shows them. Each command's run returns the exit code:
// 0 done, 1 the run ended early or something failed (a message says what),
// 130 Ctrl-C.

#include <string>
#include <vector>

#include "app/cli/cli_options.h"

class CMessageSink;
struct CRunRequest;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCancelled = 130;

CCliCommand UpdateCommand();   // update_command.cpp
CCliCommand ListCommand();     // map_commands.cpp
CCliCommand DeleteCommand();   // map_commands.cpp
CCliCommand DevicesCommand();  // devices_command.cpp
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

// The destination of update, check and verify: --dest when given; else the
// device folder found on a mounted medium, never another default. With none
// found the destination is left empty, so that the run stops at its
// destination check before anything is read or written; true then.
bool TypeDestination(CRunRequest& request, const CCliOptions& options);
// After the run's bad-destination message: what to do about it, for no
// device folder found (bNoDeviceFolder) or for strTried, the folder given.
void ExplainBadDestination(CMessageSink& messages, bool bNoDeviceFolder,
                           const std::string& strTried);
