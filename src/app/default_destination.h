#pragma once
// Where an update goes when the user names no device folder.

#include <string>

// A device folder found on a mounted medium; else "Brenntal Kestrel" on the
// first removable medium; else strCurrent, or the home folder when that is
// empty.
std::string DefaultDestPath(const std::string& strCurrent);
