#pragma once
// Output for scripts: JSON values built with nlohmann-json, the stable keys
// that name actions, reasons, statuses and ends (never the words shown to a
// person, which follow the language), and times in ISO 8601.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "update/run_message.h"
#include "update/run_observer.h"
#include "update/run_result.h"
#include "update/update_plan.h"

// Keys keep the order they were set in, so that a person reading the output
// finds "event" or "serial" first.
using CJson = nlohmann::ordered_json;

// "fetch", "up_to_date", "revoke", "revoked" (done by an earlier run),
// "delete", "deleted", "refused".
const char* ActionKey(const CItemDecision& decision);
// "missing", "forced", "digest_differs", "unverifiable", "chart_older",
// "not_a_file"; nullptr for no reason.
const char* ReasonKey(EFetchReason eReason);
// "ok", "up_to_date", "error", "md5_error", "cancelled", "revoked" ...
const char* StatusKey(EItemStatus eStatus);
// "finished", "cancelled", "bad_destination", "lookup_failed" ...
const char* RunEndKey(ERunEnd eEnd);
// Why an item ended so: "transfer", "digest_mismatch", "medium_refused",
// "refused", "cannot_reduce", "medium_removed", "cancelled"; "" for none.
const char* CauseKey(EItemCause eCause);
// The cause as an object (its key and the values that go with it), or null
// for none.
CJson CauseJson(const CItemCause& cause);
// A message of the run as a "message" event: its code, its parameters as
// keys, and the box's title and text in the user's language.
CJson MessageJson(const CRunMessage& message);
// Documents that did not arrive, each with its URL and cause.
CJson DocumentFailuresJson(const std::vector<CDocumentFailure>& failures);
// "lookup", "documents", "planning", "licence", "items"; "idle".
const char* PhaseKey(ERunPhase ePhase);

// A stored time in the machine's zone as ISO 8601 with its offset from UTC
// ("2024-06-15T12:00:00+02:00"), which a script can compare and convert
// wherever it runs; empty when the time cannot be shown.
std::string IsoLocalTime(std::int64_t nSeconds);
// The same for now.
std::string IsoLocalTimeNow();

// The value in one line. A byte that is not UTF-8 becomes U+FFFD; DEL and
// the C1 controls are escaped too, so that no reader on a terminal has its
// terminal driven by text from the service or the medium.
std::string JsonText(const CJson& value);
// An array with one element a line, the way a person reads it and a
// line-oriented tool can cut it.
std::string JsonArrayLines(const std::vector<CJson>& elements);
