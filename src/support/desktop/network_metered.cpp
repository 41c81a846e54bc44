/*
 * Asks NetworkManager over a system-bus connection that lives only for this one question; a failed
 * call or an answer of another type leaves the value Unknown and bReached false, with the reason
 * in error.
 */
#include "support/desktop/network_metered.h"

namespace desktop {

CMeteredState NetworkMeteredState() {
    CMeteredState state;
    CBus bus(CBus::EKind::System);
    CBusMessage reply =
        bus.GetProperty("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                        "org.freedesktop.NetworkManager", "Metered", state.error);
    if (!reply) return state;
    std::uint32_t nValue = 0;
    if (!ReadVariant(reply.Get(), 'u', &nValue)) {
        state.error = {"org.freedesktop.DBus.Error.InvalidSignature",
                       "Metered is not an unsigned number"};
        return state;
    }
    state.bReached = true;
    // A number past GuessNo becomes Unknown: 3 gives GuessYes, 7 gives Unknown.
    state.eValue = nValue <= static_cast<std::uint32_t>(EMetered::GuessNo)
                       ? static_cast<EMetered>(nValue)
                       : EMetered::Unknown;
    return state;
}

}  // namespace desktop
