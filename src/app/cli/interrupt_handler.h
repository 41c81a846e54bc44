#pragma once
// Ctrl-C as the window's Cancel button. The first press is only remembered:
// the toolkit turns it into Cancel at its next drain of the message queue,
// so the run stops where it stops for the window's button. A second press
// ends the process at once with 130, leaving a partial file beside its
// target for the next run to resume.

// Installs the SIGINT handler (once).
void InstallInterruptHandler();

// True once when a press has arrived since the last call.
bool TakePendingInterrupt();

// True when Ctrl-C was pressed at any time since the handler was installed.
bool WasInterrupted();

// While alive, Ctrl-C is ignored by this process (a pager in the foreground
// handles it itself).
class CInterruptsIgnored {
public:
    CInterruptsIgnored();
    ~CInterruptsIgnored();
    CInterruptsIgnored(const CInterruptsIgnored&) = delete;
    CInterruptsIgnored& operator=(const CInterruptsIgnored&) = delete;
};
