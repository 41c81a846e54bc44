#pragma once
// The product lookup: sends the map serial to the update service and reads
// its reply, which names the product, its licence agreement and the
// update-info documents that make it up.

#include <curl/curl.h>

#include <string>
#include <vector>

#include "net/service_settings.h"
#include "net/url_transfer.h"

enum class ELookupOutcome { Success, ConnectionFailed, BadResponse, ErrorStatus };

// One update-info document of the product and its class code ("aip", "map",
// ... or empty).
struct CUpdateInfoUrl {
    std::string strURL;
    std::string strClass;
};

struct CLookupResult {
    ELookupOutcome eOutcome = ELookupOutcome::ConnectionFailed;
    // Success: the product name as the reply holds it, the agreement URL field
    // unchanged, and the update-info URLs in the reply's order.
    std::string strProductName, strAgreementUrl;
    std::vector<CUpdateInfoUrl> urls;
    // Success: the reply as it arrived, which a complete run keeps.
    std::string strReply;
    // Failures: text and title of the message box that ends the run.
    std::string strMessage, strTitle;
    // An error status: the service's own words for it, as it sent them.
    std::string strServiceText;
    // Connection failed: why the last attempt failed, for the log and a front
    // end that says it in words (the box keeps its text).
    CTransferError transferError;
};

// Reads a reply text. The reply is not XML to us: its double quotes cut it
// into numbered fields and "<productURL>" into pieces, and both are read by
// position. `strUpdateInfoBase` goes in front of every update-info URL.
CLookupResult ReadLookupReply(const std::string& strReply, const std::string& strUpdateInfoBase);

// Asks the update service of `settings` about `strSerial` (normalised by the
// run) on the run's transfer handle and reads the reply. Writes nothing and
// logs nothing of its own. A progress callback that answers Stop ends the
// fetch at once (the outcome is then ConnectionFailed with code 42).
CLookupResult LookupProduct(CURL* hCurl, const std::string& strSerial,
                            const CServiceSettings& settings, const CTransferOptions& options,
                            const CTransferProgress& progress = {});
