#pragma once
// Why an item failed, or a fetch got no answer, in the user's language,
// from the causes the run gives as values: the same words in the window's
// boxes and on the terminal's rows and closing lines.

#include <string>

#include "net/url_transfer.h"
#include "update/run_message.h"
#include "update/run_result.h"

// "HTTP status 503", "the medium refused it: No space left on device"...
// The detail is the service's or the library's: a terminal escapes it.
// Empty for EItemCause::None.
std::string ItemCauseText(const CItemCause& cause);

enum class EConnectionCause { Certificate, UnknownName, Other };
// The fetch reached nothing for want of a network: no name resolved, no
// connection made, no answer in time. An answer with an error status and a
// refused certificate are not that: the service was there.
bool IsWantOfNetwork(const CTransferError& error);
// What kind of failure a connection's error is: a front end adds what to
// mend for each.
EConnectionCause ConnectionCauseOf(const CTransferError& error);

// Why nothing came from strHost: "the certificate of 127.0.0.1 is not
// trusted (...)", "the name x could not be resolved", or the port and the
// library's words.
std::string ConnectionCauseText(const CTransferError& error, const std::string& strHost,
                                long nPort);

// The cause a run's message names beyond the box's own words (a failed
// connection, a document that did not arrive, a write the medium refused);
// empty when the box says it all.
std::string RunMessageCauseText(const CRunMessage& message);
