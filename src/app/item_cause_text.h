#pragma once
// Why an item failed, in the user's language, from the cause the run gives
// as values: the same words in the window's closing box and on the
// terminal's rows and closing lines.

#include <string>

#include "update/run_result.h"

// "HTTP status 503", "the medium refused it: No space left on device"...
// The detail is the service's or the library's: a terminal escapes it.
// Empty for EItemCause::None.
std::string ItemCauseText(const CItemCause& cause);
