// kestrel-update-cli: the terminal front end of the Kestrel updater.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/cli_commands.h"
#include "app/cli/cli_options.h"
#include "app/cli/interrupt_handler.h"
#include "app/kestrel_update_app.h"

namespace {

constexpr int kExitUsage = 2;

int UsageError(const std::string& strError) {
    std::fprintf(stderr, "kestrel-update-cli: %s\nTry 'kestrel-update-cli --help'.\n",
                 strError.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    CKestrelUpdateApp app;
    CCliOptions options;
    std::string strError;
    if (!ParseCommandLine(args, options, app.Settings(), strError)) return UsageError(strError);
    if (options.bHelp) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.bVersion) {
        std::printf("kestrel-update-cli %s\n", KESTREL_VERSION);
        return 0;
    }
    if (!app.EnvironmentWarnings().empty()) {
        std::fputs(("kestrel-update-cli: " + app.EnvironmentWarnings()).c_str(), stderr);
    }
    app.InitInstance();

    // A closed pipe on standard output (list | head) is no reason to die
    // in the middle of an update.
    ::signal(SIGPIPE, SIG_IGN);
    InstallInterruptHandler();
    switch (options.eCommand) {
        case ECliCommand::Update:
            return RunUpdateCommand(options);
        case ECliCommand::List:
            return RunListCommand();
        case ECliCommand::Delete:
            return RunDeleteCommand(options);
        case ECliCommand::None:
            break;
    }
    return UsageError("no command given");
}
