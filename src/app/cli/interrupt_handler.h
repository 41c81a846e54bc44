#pragma once
// Ctrl-C as the window's Cancel button. The first press is only remembered:
// the toolkit turns it into Cancel at its next drain of the message queue,
// so the run stops where it stops for the window's button. A second press
// ends the process at once with 130, leaving a partial file beside its
// target for the next run to resume.
//
// SIGTERM (shutdown, systemctl stop) and SIGHUP (the terminal closed) are a
// first press too: the run stops in order, flushes and records what it did,
// and the process ends with 143 or 129, as a shell reports those signals.
// Neither of them repeated cuts that stop short; whoever must end the process
// at once sends SIGKILL.

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (once).
void InstallInterruptHandler();

// True once when a press has arrived since the last call.
bool TakePendingInterrupt();

// True when Ctrl-C was pressed (or SIGTERM or SIGHUP came) at any time since
// the handler was installed.
bool WasInterrupted();

// The signal that asked to cancel first (SIGINT, SIGTERM or SIGHUP); 0 for none.
int InterruptSignal();

// The exit status of a cancelled command: 143 after SIGTERM, 129 after
// SIGHUP, else 130.
int CancelledExitCode();

// While alive, Ctrl-C is ignored by this process (a pager in the foreground
// handles it itself). SIGTERM and SIGHUP still arrive.
class CInterruptsIgnored {
public:
    CInterruptsIgnored();
    ~CInterruptsIgnored();
    CInterruptsIgnored(const CInterruptsIgnored&) = delete;
    CInterruptsIgnored& operator=(const CInterruptsIgnored&) = delete;
};
