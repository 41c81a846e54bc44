#pragma once
// The Name column of the map list, by the table of item classes.

#include <string>

// "AIP - <country>" or "AIP" for class "aip", the package's German name or
// "Sonstige Karte" for class "map", any other class unchanged. The class is
// compared exactly, the serial's first three characters without regard to case.
std::string MapDisplayName(const std::string& strClass, const std::string& strSerial);
