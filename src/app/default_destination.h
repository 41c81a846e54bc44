#pragma once
// Where an update goes when the user names no device folder.

#include <string>

// A device folder found on a mounted medium; else where the device folder
// would be on the first removable medium; else strCurrent. The home folder or
// any other fixed disk is never offered: a run there would treat the user's
// own files as the device's.
std::string DefaultDestPath(const std::string& strCurrent);
