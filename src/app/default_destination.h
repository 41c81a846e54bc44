#pragma once
// Where an update goes when the user names no device folder.

#include <string>
#include <vector>

#include "support/platform.h"

// The one device folder found on a mounted medium; nothing when several are
// found, since taking one of them would update a card the user may not have
// meant; with none found, where the device folder would be on the first
// removable medium; else strCurrent. The home folder or any other fixed disk
// is never offered: a run there would treat the user's own files as the
// device's.
std::string DefaultDestPath(const std::vector<platform::CDeviceFolder>& folders,
                            const std::string& strCurrent);
