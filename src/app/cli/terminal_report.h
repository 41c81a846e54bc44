#pragma once
// What the terminal says at the end of an update, made from the run's values
// alone: the summary of what was fetched, and the lines that tell a user how
// to mend a wrong serial or destination.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/service_settings.h"
#include "net/url_transfer.h"
#include "update/dlitem.h"
#include "update/run_result.h"
#include "update/update_plan.h"

struct CRunSummary {
    int nFetched = 0;  // items fetched and installed ("OK")
    // Of those, the ones copied from the store of verified files, and their bytes.
    int nFromStore = 0;
    std::int64_t nBytesFromStore = 0;
    int nUpToDate = 0;
    // Revocations and deletions that changed the medium in this run, not
    // those an earlier run carried out.
    int nRemoved = 0;
    // Bytes that arrived and went onto the medium in this run, for every
    // item (one that failed its digest too), not the sizes the documents list.
    std::int64_t nBytes = 0;
    double dSeconds = 0.0;  // from the first item to the end of the run
    int nFailed = 0;        // items that are not in place ("Error", "MD5 Error")
    bool bMediumFlushed = false;
    // Update-info documents that did not arrive or could not be read.
    int nDocumentsNotRead = 0;
    // Each failed item's name and why it failed, in list order.
    std::vector<std::pair<std::string, std::string>> failures;
};

// The counts are the run's own (CRunResult::Counts): a removal counts only
// when it changed the medium in this run.
CRunSummary SummariseRun(const CRunResult& result, double dSeconds);

// "12 fetched (55.3 MiB in 1:25, 650 KiB/s), 2 up to date, 1 removed,
// 2 failed:" and one line per failed item with its cause, or "Nothing to
// fetch: all 14 files are up to date."; then "It is safe to remove the
// medium." once what the run wrote is on it.
std::string RunSummaryText(const CRunSummary& summary);
// The second line alone, or empty when the run did not write or its writes
// may not have reached the medium.
std::string SafeToRemoveText(const CRunSummary& summary);

// "update-info document not read: URL (HTTP status 500)", one line.
std::string DocumentNotReadText(const CDocumentFailure& failure);
// The service refused the serial: its message, the serial sent and where
// the user finds the right one, in one line.
std::string WrongSerialText(const std::string& strMessage, const std::string& strSerial);
// Why the product lookup got no answer, in words that say what to mend; the
// same for every command that looks a product up.
std::string LookupFailureText(const CTransferError& error, const CServiceSettings& settings,
                              const std::string& strSerial);
// The space question with the answer the command line gave (--ignore-space).
std::string ShortOfSpaceText(const std::string& strTitle, const std::string& strText,
                             bool bIgnoreSpace);
// The destination is no device folder: the folder tried and how to name one.
std::string BadDestinationText(const std::string& strDestPath);
