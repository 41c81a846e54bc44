// kestrel-update-cli: the terminal front end of the Kestrel updater.

#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/cli/cli_commands.h"
#include "app/cli/cli_options.h"
#include "app/cli/interrupt_handler.h"
#include "app/cli/terminal_strings.h"
#include "app/kestrel_update_app.h"
#include "support/localize.h"
#include "support/platform.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // A run frees and allocates large blocks (documents, lists of thousands
    // of items) again and again; kept in the heap, their pages are reused
    // instead of being given back and faulted in afresh, which costs a short
    // run more than the work itself on some machines.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
    SetUpTerminalLocale();
    // The program's own messages speak the user's language from the start,
    // usage errors included.
    SetUiLanguage(platform::UserInterfaceLanguage());
    // Tests point the program at a fake system root: its mount table, its
    // media folders and /sys/block.
    if (const char* pszRoot = std::getenv("KESTREL_TEST_ROOT"); pszRoot != nullptr) {
        platform::SetRootForTesting(pszRoot);
    }
    CKestrelUpdateApp app;
    CCommandLine commandLine(app.Settings(), CliCommands());
    int nExit = 0;
    if (!commandLine.Parse(argc, argv, nExit)) return nExit;
    if (!app.EnvironmentWarnings().empty()) {
        std::fputs(("kestrel-update-cli: " + app.EnvironmentWarnings()).c_str(), stderr);
    }
    app.InitInstance();

    // A closed pipe on standard output (list | head) is no reason to die
    // in the middle of an update.
    ::signal(SIGPIPE, SIG_IGN);
    InstallInterruptHandler();
    return commandLine.Command()->run(commandLine.Options());
}
