#include "app/cli/interrupt_handler.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

volatile sig_atomic_t g_nFirstSignal = 0;
volatile sig_atomic_t g_bPending = 0;
volatile sig_atomic_t g_bIgnoring = 0;
// Whether the second press must end a half-drawn progress line first.
volatile sig_atomic_t g_bStderrIsTerminal = 0;

void OnSignal(int nSignal) {
    if (nSignal == SIGINT && g_bIgnoring) return;
    if (g_nFirstSignal != 0) {
        // Only a person at the keyboard stops at once; a repeated SIGTERM or
        // SIGHUP leaves the orderly stop under way to finish.
        if (nSignal != SIGINT) return;
        if (g_bStderrIsTerminal) {
            const char kEnd[] = "\r\n";
            (void)!::write(STDERR_FILENO, kEnd, sizeof kEnd - 1);
        }
        ::_exit(130);
    }
    g_nFirstSignal = nSignal;
    g_bPending = 1;
}

}  // namespace

void InstallInterruptHandler() {
    static std::atomic<bool> s_bInstalled{false};
    if (s_bInstalled.exchange(true)) return;
    g_bStderrIsTerminal = ::isatty(STDERR_FILENO) ? 1 : 0;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // One at a time: the first signal decides the exit status.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    // Restarted calls keep the transfers and the database undisturbed; the
    // licence prompt polls so that a press still ends it.
    action.sa_flags = SA_RESTART;
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        // Started under nohup, or in the background by a shell: what its
        // starter chose to ignore stays ignored.
        struct sigaction inherited {};
        if (::sigaction(nSignal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(nSignal, &action, nullptr);
    }
}

bool TakePendingInterrupt() {
    if (!g_bPending) return false;
    g_bPending = 0;
    return true;
}

bool WasInterrupted() { return g_nFirstSignal != 0; }

int InterruptSignal() { return g_nFirstSignal; }

int CancelledExitCode() {
    switch (g_nFirstSignal) {
        case SIGTERM:
            return 128 + SIGTERM;
        case SIGHUP:
            return 128 + SIGHUP;
        default:
            return 130;
    }
}

CInterruptsIgnored::CInterruptsIgnored() { g_bIgnoring = 1; }

CInterruptsIgnored::~CInterruptsIgnored() { g_bIgnoring = 0; }
