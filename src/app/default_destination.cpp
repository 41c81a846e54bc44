#include "app/default_destination.h"

#include <vector>

#include "support/platform.h"

std::string DefaultDestPath(const std::string& strCurrent) {
    // A medium that already holds a device folder is surely the device.
    const std::vector<platform::CDeviceFolder> folders = platform::FindDeviceFolders();
    if (!folders.empty()) return folders.front().strPath;
    const std::string medium = platform::FindRemovableMedium();
    if (!medium.empty()) return medium + (medium.back() == '/' ? "" : "/") + "Brenntal Kestrel";
    return strCurrent;
}
