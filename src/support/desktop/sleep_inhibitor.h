#pragma once
// Keeps the computer from sleeping or shutting down while a run writes to
// the card: a "block" inhibitor lock of logind, held as long as its file
// descriptor is open. Without logind nothing is held, and the holder says so.

#include <string>

#include "support/desktop/bus.h"

namespace desktop {

class CSleepInhibitor {
public:
    // Takes the lock from logind on the system bus; strWhy is the reason the
    // desktop shows when someone asks to shut down (in the user's language).
    explicit CSleepInhibitor(const std::string& strWhy);
    // The same, with the reason "Writing map data to the card".
    CSleepInhibitor();
    ~CSleepInhibitor() { Release(); }
    CSleepInhibitor(const CSleepInhibitor&) = delete;
    CSleepInhibitor& operator=(const CSleepInhibitor&) = delete;

    // True while the lock is held.
    bool IsHeld() const { return m_nFd >= 0; }
    // Why it is not held, for the log (logind not on the bus, refused...).
    const CBusError& Error() const { return m_error; }
    // Gives the lock back before the end of the scope.
    void Release();

private:
    int m_nFd = -1;
    CBusError m_error;
};

}  // namespace desktop
