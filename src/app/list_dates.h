#pragma once
// The dates the lists show, in the user's order (support/display_format.h):
// a file's date from its record, and a serial's last complete update.

#include <string>

#include "store/map_database.h"

// The date of a record's timestamp ("05.06.2024 12:00:00", as the documents
// write it), whatever padding its numbers have; a timestamp that is no date
// keeps its first ten characters.
std::string ListDate(const std::string& strTimestamp);

// When the serial was last updated whole, in local time; the catalogue's
// "never" before its first complete update, "?" for a date that is no time.
std::string MapDateText(const CMapRecord& record);
