#pragma once
// The subcommands of kestrel-update-cli, each driving the window's logic
// through the terminal toolkit. Each returns the process's exit code:
// 0 done, 1 the run ended early or failed (a message says why), 130 Ctrl-C.

#include "app/cli/cli_options.h"

int RunUpdateCommand(const CCliOptions& options);
int RunListCommand();
int RunDeleteCommand(const CCliOptions& options);
