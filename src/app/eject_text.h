#pragma once
// What the user is told of taking a card out through UDisks2, in the user's
// language: the same words after `eject`, `update --eject` and the window's
// Eject button. Paths and the system's words are in them as they are; a
// terminal escapes them.

#include <string>

#include "support/desktop/udisks_eject.h"

// "the card at /media/pilot/KESTREL can be taken out now", or why not.
std::string EjectOutcomeText(const desktop::CEjectResult& result, const std::string& strFolder);

// Writes the outcome to the log, with UDisks2's error when it gave one.
void LogEjectOutcome(const desktop::CEjectResult& result, const std::string& strFolder);
