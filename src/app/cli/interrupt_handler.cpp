#include "app/cli/interrupt_handler.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

volatile sig_atomic_t g_nPresses = 0;
volatile sig_atomic_t g_bPending = 0;
volatile sig_atomic_t g_bIgnoring = 0;
// Whether the second press must end a half-drawn progress line first.
volatile sig_atomic_t g_bStderrIsTerminal = 0;

void OnInterrupt(int) {
    if (g_bIgnoring) return;
    if (g_nPresses > 0) {
        if (g_bStderrIsTerminal) {
            const char kEnd[] = "\r\n";
            (void)!::write(STDERR_FILENO, kEnd, sizeof kEnd - 1);
        }
        ::_exit(130);
    }
    g_nPresses = 1;
    g_bPending = 1;
}

}  // namespace

void InstallInterruptHandler() {
    static std::atomic<bool> s_bInstalled{false};
    if (s_bInstalled.exchange(true)) return;
    g_bStderrIsTerminal = ::isatty(STDERR_FILENO) ? 1 : 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Restarted calls keep the transfers and the database undisturbed; the
    // licence prompt polls so that a press still ends it.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

bool TakePendingInterrupt() {
    if (!g_bPending) return false;
    g_bPending = 0;
    return true;
}

bool WasInterrupted() { return g_nPresses > 0; }

CInterruptsIgnored::CInterruptsIgnored() { g_bIgnoring = 1; }

CInterruptsIgnored::~CInterruptsIgnored() { g_bIgnoring = 0; }
