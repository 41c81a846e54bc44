/*
 * Joins the device folders of the mount table with the file systems UDisks2 lists, matching them
 * by folder path.
 */
#include "app/device_folders.h"

#include "support/desktop/udisks.h"

std::vector<CFoundDeviceFolder> FindDeviceFoldersOnCards() {
    std::vector<CFoundDeviceFolder> found;
    const std::vector<platform::CDeviceFolder> folders = platform::FindDeviceFolders();
    // With no folder to describe, UDisks2 is not asked.
    if (folders.empty()) return found;
    const desktop::CUDisksListing listing = desktop::ListUDisksFileSystems();
    for (const platform::CDeviceFolder& folder : folders) {
        CFoundDeviceFolder entry;
        entry.folder = folder;
        const desktop::CUDisksFileSystem* pCard =
            listing.bReached ? desktop::FileSystemOfFolder(folder.strPath, listing.fileSystems)
                             : nullptr;
        // A folder without a match is still returned, with bCardKnown false and the other card
        // fields at their defaults.
        if (pCard != nullptr) {
            entry.bCardKnown = true;
            entry.strLabel = pCard->strLabel;
            entry.strUuid = pCard->strUuid;
            entry.nSize = pCard->nSize;
            entry.bEjectable = pCard->IsRemovable();
        }
        found.push_back(std::move(entry));
    }
    return found;
}
