#pragma once
// Whether the network is metered (a mobile link, a tethered phone), as
// NetworkManager judges it, so that a run can hold back large downloads.

#include "support/desktop/bus.h"

namespace desktop {

// NetworkManager's NMMetered values.
enum class EMetered : unsigned {
    Unknown = 0,
    Yes = 1,
    No = 2,
    GuessYes = 3,
    GuessNo = 4,
};

struct CMeteredState {
    bool bReached = false;  // NetworkManager answered
    EMetered eValue = EMetered::Unknown;
    CBusError error;  // why it did not, for the log
    // Metered for sure or by NetworkManager's guess; never without an answer.
    bool IsMetered() const { return eValue == EMetered::Yes || eValue == EMetered::GuessYes; }
};

// NetworkManager's Metered property on the system bus.
CMeteredState NetworkMeteredState();

}  // namespace desktop
