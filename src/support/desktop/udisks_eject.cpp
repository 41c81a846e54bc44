#include "support/desktop/udisks_eject.h"

#include "support/desktop/udisks.h"

namespace desktop {

namespace {

using namespace std::chrono_literals;

// Unmounting writes back what the page cache still holds for the card, and
// the system's policy may ask the user for a password first: both may take
// longer than a query, so these calls get a longer, still bounded, time.
constexpr std::chrono::milliseconds kEjectTimeout = 30s;

// The options of Unmount, PowerOff and Eject: none. UDisks2 then allows
// interactive authorisation, so that where the system's policy wants a
// password for this (outside the active local session, mostly) the
// desktop's authentication agent asks for it instead of refusing at once.
int NoOptions(sd_bus_message* pCall) { return sd_bus_message_append(pCall, "a{sv}", 0); }

EEjectOutcome OutcomeOf(const CBusError& error) {
    if (error.IsNoPeer()) return EEjectOutcome::NoUDisks;
    if (error.strName == "org.freedesktop.UDisks2.Error.DeviceBusy") return EEjectOutcome::Busy;
    if (error.strName.rfind("org.freedesktop.UDisks2.Error.NotAuthorized", 0) == 0 ||
        error.strName == "org.freedesktop.DBus.Error.AccessDenied" ||
        error.strName == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") {
        return EEjectOutcome::NotAuthorised;
    }
    return EEjectOutcome::Failed;
}

bool CallWithoutOptions(CBus& bus, const std::string& strPath, const char* pszInterface,
                        const char* pszMember, CEjectResult& result) {
    const CBusMessage reply = bus.Call(kUDisksName, strPath.c_str(), pszInterface, pszMember,
                                       NoOptions, result.error, kEjectTimeout);
    if (!reply) result.eOutcome = OutcomeOf(result.error);
    return static_cast<bool>(reply);
}

}  // namespace

CEjectResult EjectDeviceFolder(const std::string& strFolder) {
    CBus bus(CBus::EKind::System);
    return EjectDeviceFolder(bus, strFolder);
}

CEjectResult EjectDeviceFolder(CBus& bus, const std::string& strFolder) {
    CEjectResult result;
    const CUDisksListing listing = ListUDisksFileSystems(bus);
    if (!listing.bReached) {
        result.eOutcome =
            listing.error.IsNoPeer() ? EEjectOutcome::NoUDisks : EEjectOutcome::Failed;
        result.error = listing.error;
        return result;
    }
    const CUDisksFileSystem* pFileSystem =
        FileSystemOfFolder(strFolder, listing.fileSystems, &result.strMountPoint);
    if (pFileSystem == nullptr || !pFileSystem->IsRemovable()) {
        result.eOutcome = EEjectOutcome::NotRemovable;
        return result;
    }
    if (!CallWithoutOptions(bus, pFileSystem->strObjectPath, kUDisksFilesystem, "Unmount",
                            result)) {
        return result;
    }
    result.bUnmounted = true;
    // Powering off also stops a USB reader or stick, so the light goes out;
    // a slot that cannot be powered off gives its medium out instead.
    if (pFileSystem->bCanPowerOff) {
        if (!CallWithoutOptions(bus, pFileSystem->strDrive, kUDisksDrive, "PowerOff", result)) {
            return result;
        }
    } else if (pFileSystem->bMediaRemovable || pFileSystem->bEjectable) {
        if (!CallWithoutOptions(bus, pFileSystem->strDrive, kUDisksDrive, "Eject", result)) {
            return result;
        }
    }
    result.eOutcome = EEjectOutcome::Done;
    return result;
}

}  // namespace desktop
