// kestrel-update-cli: the terminal front end of the Kestrel updater.

#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/cli/cli_commands.h"
#include "app/cli/cli_options.h"
#include "app/cli/interrupt_handler.h"
#include "app/cli/terminal_strings.h"
#include "app/kestrel_update_app.h"
#include "support/display_format.h"
#include "support/localize.h"
#include "support/platform.h"

namespace {

#if defined(__GLIBC__)
// A run over thousands of items touches a few MiB of heap. On machines where
// a page fault is dear (virtual machines above all: 10 to 20 us each) faulting
// them in 4 KiB at a time costs more than the work itself, so the heap is
// grown once, to a size that covers a large run, and offered to the kernel
// for huge pages. A kernel without them, or with them switched off, keeps
// small pages; memory never touched is never taken either way.
void PrepareHeap() {
    // A run frees and allocates large blocks (documents, lists of thousands
    // of items) again and again; kept in the heap, their pages are reused
    // instead of being given back and faulted in afresh.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
    constexpr int kHeapBytes = 16 * 1024 * 1024;
    const auto nStart = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t nFrom = (nStart + kHugePage - 1) & ~(kHugePage - 1);
    // The heap's end lies anywhere within a huge page. A block that is kept
    // and never touched fills the heap up to the next boundary, so that what
    // the run allocates next lies where huge pages can be had; taking it also
    // grows the heap by the padding.
    mallopt(M_TOP_PAD, kHeapBytes);
    const std::size_t nFill = nFrom - nStart > 4096 ? nFrom - nStart - 4096 : 4096;
    static void* s_pFill = std::malloc(nFill);
    mallopt(M_TOP_PAD, 128 * 1024);  // glibc's default for later growth
    if (s_pFill == nullptr) return;
    const std::uintptr_t nTo = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(kHugePage - 1);
    if (nTo > nFrom) ::madvise(reinterpret_cast<void*>(nFrom), nTo - nFrom, MADV_HUGEPAGE);
#endif
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    PrepareHeap();
#endif
    SetUpTerminalLocale();
    // Sizes and dates as the user's locale writes them; the process's own
    // numbers stay "C" for what is stored and parsed.
    SetDisplayLocale(DisplayLocaleFromEnvironment());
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
    return commandLine.Command()->run(commandLine.Options(), app.Settings());
}
