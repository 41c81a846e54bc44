#pragma once
// What the terminal says at the end of an update, made from the run's values
// alone: the summary of what was fetched, and the lines that tell a user how
// to mend a wrong serial or destination.

#include <cstdint>
#include <string>
#include <vector>

#include "net/service_settings.h"
#include "net/url_transfer.h"
#include "update/dlitem.h"
#include "update/run_result.h"

struct CRunSummary {
    int nFetched = 0;  // items fetched and installed ("OK")
    // Bytes that arrived and went onto the medium in this run, for every
    // item (one that failed its digest too), not the sizes the documents list.
    std::int64_t nBytes = 0;
    double dSeconds = 0.0;  // from the first item to the end of the run
    int nFailed = 0;        // items that are not in place ("Error", "MD5 Error")
    bool bMediumFlushed = false;
};

CRunSummary SummariseRun(const CRunResult& result, double dSeconds);

// "Fetched 14 files, 55.4 MiB in 0:03 (18.5 MiB/s); 0 failed.\n", followed by
// "It is safe to remove the medium.\n" once what the run wrote is on it.
std::string RunSummaryText(const CRunSummary& summary);
// The second line alone, or empty when the run did not write or its writes
// may not have reached the medium.
std::string SafeToRemoveText(const CRunSummary& summary);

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
