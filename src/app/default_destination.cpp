#include "app/default_destination.h"

std::string DefaultDestPath(const std::vector<platform::CDeviceFolder>& folders,
                            const std::string& strCurrent) {
    // A medium that already holds a device folder is surely the device.
    if (folders.size() == 1) return folders.front().strPath;
    if (folders.size() > 1) return {};
    const std::string medium = platform::FindRemovableMedium();
    if (!medium.empty()) return medium + (medium.back() == '/' ? "" : "/") + "Brenntal Kestrel";
    return strCurrent;
}
