#pragma once
// The words of the window's two bars, made from the run's snapshot in the
// window's language: the file bar's record ("12.3 of 54.9 MiB, 8.1 MiB/s,
// 0:42 left", or "stalled") and the run's bytes ("40.2 of 61.0 MiB, 0:12
// left").

#include <string>

#include "update/run_progress.h"

// The record's bytes, and with bPace, while it arrives, its rate and time
// left or "stalled"; a file waiting for its flush, or one whose transfer is
// over, shows its bytes alone.
std::string FileBarText(const CRecordProgress& record, bool bPace);

// The run's bytes of its total, and the time left until the run has fetched
// what it fetches.
std::string TotalBarText(const CRunProgress& progress);
