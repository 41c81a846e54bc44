#pragma once
// Ejects the card that holds a device folder through UDisks2: unmounts its
// file system, then powers its drive off (a USB reader or stick) or ejects
// the medium (a slot with removable media). Only the file system that holds
// the folder is ever touched, and only when its drive can be taken out.

#include <string>

#include "support/desktop/bus.h"

namespace desktop {

enum class EEjectOutcome {
    Done,           // unmounted, and powered off or ejected where the drive can
    Busy,           // the file system is in use and stays mounted
    NotRemovable,   // no file system of a removable drive holds the folder: nothing was done
    NoUDisks,       // UDisks2 is not on the system bus: nothing was done
    NotAuthorised,  // the system's policy refused
    Failed,         // any other failure
};

struct CEjectResult {
    EEjectOutcome eOutcome = EEjectOutcome::Failed;
    // The peer's error, for the log; empty when done or refused here.
    CBusError error;
    // The file system was unmounted (also when powering off or ejecting
    // failed after it: the card can then be pulled all the same).
    bool bUnmounted = false;
    std::string strMountPoint;  // where it was mounted; empty when none matched
};

// Ejects the card of the device folder strFolder.
CEjectResult EjectDeviceFolder(const std::string& strFolder);
CEjectResult EjectDeviceFolder(CBus& bus, const std::string& strFolder);

}  // namespace desktop
