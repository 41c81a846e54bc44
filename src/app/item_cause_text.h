#pragma once
// Why an item failed, in the user's language: the words the window puts
// beside a failed item's status, from the cause the run gives as values.

#include <string>

#include "update/run_result.h"

// "HTTP status 503", "the medium refused the file: No space left on device"...
// Empty for EItemCause::None.
std::string ItemCauseText(const CItemCause& cause);
