/*
 * Words the outcome of a run, and the errors that can keep one from starting, as text for the
 * terminal in the user's language. A finished run passes through two steps: SummariseRun reduces
 * the result to plain figures and a list of failures, and RunSummaryText turns those into
 * sentences, ending with the remark of SafeToRemoveText. The other functions each word one message
 * from the values they are given. Nothing is printed here: the strings go back to the caller, and
 * the only side effect is a log entry for a failed product lookup.
 */
#include "app/cli/terminal_report.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "app/item_cause_text.h"
#include "support/display_format.h"
#include "support/localize.h"
#include "support/log_file.h"
#include "support/size_math.h"

// The counts are taken over from result.Counts(); only the failures and the bytes are gathered
// here, in one pass over the items, so failures keep the order of the run. Causes are escaped at
// this point but names are stored raw, and RunSummaryText escapes them when it prints.
CRunSummary SummariseRun(const CRunResult& result, double dSeconds) {
    CRunSummary summary;
    summary.dSeconds = dSeconds;
    const CRunCounts counts = result.Counts();
    summary.nFetched = counts.nFetched;
    summary.nFromStore = counts.nFromStore;
    summary.nBytesFromStore = counts.nBytesFromStore;
    summary.nUpToDate = counts.nUpToDate;
    summary.nRemoved = counts.nRemoved;
    summary.nFailed = counts.nFailed;
    summary.bMediumFlushed = result.bMediumFlushed;
    summary.nDocumentsNotRead = static_cast<int>(result.failedDocuments.size());
    for (const CItemOutcome& outcome : result.items) {
        if (IsItemFailure(outcome.eStatus)) {
            summary.failures.emplace_back(outcome.strName,
                                          EscapeControls(ItemCauseText(outcome.cause)));
        }
        // Added for failed items too, so the total covers what they wrote before failing. A total
        // above zero also keeps RunSummaryText from saying that there was nothing to fetch.
        summary.nBytes = SaturatingAddSize(summary.nBytes, outcome.nBytesWritten);
    }
    return summary;
}

namespace {

// Makes a count fit for choosing a plural form. A negative value becomes 0; cast directly, -1
// would turn into the largest unsigned long.
unsigned long Count(int nCount) { return static_cast<unsigned long>(std::max(nCount, 0)); }

}  // namespace

std::string RunSummaryText(const CRunSummary& summary) {
    // All five figures have to be zero. A run in which a document could not be read, for instance,
    // falls through to the full report, since "up to date" would claim more than is known.
    if (summary.nFetched == 0 && summary.nRemoved == 0 && summary.nFailed == 0 &&
        summary.nBytes == 0 && summary.nDocumentsNotRead == 0) {
        return FormatTerminalPlural("Nothing to fetch: the %1 file is up to date.",
                                    "Nothing to fetch: all %1 files are up to date.",
                                    Count(summary.nUpToDate), {std::to_string(summary.nUpToDate)}) +
               "\n" + SafeToRemoveText(summary);
    }
    // The rate is the plain average over the run: 8,000,000 bytes in 4 seconds give 2,000,000 a
    // second. It is shown only from one second on and with bytes written, which also keeps a zero
    // time out of the division.
    const std::string strBytes = FormatSize(summary.nBytes);
    const std::string strTime = FormatClock(summary.dSeconds);
    const unsigned long nFetched = Count(summary.nFetched);
    const std::string strCount = std::to_string(summary.nFetched);
    // Below a second the rate says nothing true.
    const std::string strFetched =
        summary.dSeconds >= 1.0 && summary.nBytes > 0
            ? FormatTerminalPlural(
                  "%1 fetched (%2 in %3, %4)", "%1 fetched (%2 in %3, %4)", nFetched,
                  {strCount, strBytes, strTime,
                   FormatRate(static_cast<double>(summary.nBytes) / summary.dSeconds)})
            : FormatTerminalPlural("%1 fetched (%2 in %3)", "%1 fetched (%2 in %3)", nFetched,
                                   {strCount, strBytes, strTime});
    // What the network did not have to bring: the files the store gave.
    const std::string strFromStore =
        summary.nFromStore > 0
            ? " " + FormatTerminalPlural(
                        "(%1 of them, %2, from the store)", "(%1 of them, %2, from the store)",
                        Count(summary.nFromStore),
                        {std::to_string(summary.nFromStore), FormatSize(summary.nBytesFromStore)})
            : std::string();
    // Each figure gets its own plural call, because each number may need another form in the
    // user's language. These four are named even when they are 0. Files from the store are part of
    // the fetched count, not an addition to it.
    std::string strOut =
        strFetched + strFromStore + ", " +
        FormatTerminalPlural("%1 up to date", "%1 up to date", Count(summary.nUpToDate),
                             {std::to_string(summary.nUpToDate)}) +
        ", " +
        FormatTerminalPlural("%1 removed", "%1 removed", Count(summary.nRemoved),
                             {std::to_string(summary.nRemoved)}) +
        ", " +
        FormatTerminalPlural("%1 failed", "%1 failed", Count(summary.nFailed),
                             {std::to_string(summary.nFailed)});
    // Unlike the figures above, this one is mentioned only when it is not 0.
    if (summary.nDocumentsNotRead > 0) {
        strOut += ", " + FormatTerminalPlural("%1 document not read", "%1 documents not read",
                                              Count(summary.nDocumentsNotRead),
                                              {std::to_string(summary.nDocumentsNotRead)});
    }
    // Names come from the service's documents.
    // A list follows: the language sets the colon before it ("1 en échec :").
    if (!summary.failures.empty()) strOut = FormatTerminalText("%1:", {strOut});
    strOut += "\n";
    // One indented line per failure, such as "  A.DEM: timed out", or the name alone when no cause
    // is known. The cause is not escaped here because SummariseRun has done so.
    for (const auto& [strName, strCause] : summary.failures) {
        const std::string strShownName = EscapeControls(strName);
        strOut += "  " +
                  (strCause.empty() ? strShownName
                                    : FormatTerminalText("%1: %2", {strShownName, strCause})) +
                  "\n";
    }
    return strOut + SafeToRemoveText(summary);
}

// Depends on bMediumFlushed alone, since a user may pull the medium out on the strength of this
// line. Otherwise the result is empty, so callers can append it without a test.
std::string SafeToRemoveText(const CRunSummary& summary) {
    return summary.bMediumFlushed
               ? std::string(TerminalText("It is safe to remove the medium.")) + "\n"
               : std::string();
}

// The cause comes straight from ItemCauseText here, not by way of SummariseRun, so it is escaped
// in this function. With no cause the brackets are left out rather than shown empty. The text has
// no line end; the caller adds what it needs.
std::string DocumentNotReadText(const CDocumentFailure& failure) {
    const std::string strCause = ItemCauseText(failure.cause);
    if (strCause.empty()) {
        return FormatTerminalText("update-info document not read: %1",
                                  {EscapeControls(failure.strUrl)});
    }
    return FormatTerminalText("update-info document not read: %1 (%2)",
                              {EscapeControls(failure.strUrl), EscapeControls(strCause)});
}

// The serial is repeated as the user typed it, so it is escaped like text from elsewhere: control
// characters in it would otherwise reach the terminal.
std::string WrongSerialText(const std::string& strMessage, const std::string& strSerial) {
    return FormatTerminalText(
        "%1: '%2'; type the map serial as it is printed on the device or its packaging",
        {EscapeControls(strMessage), EscapeControls(strSerial)});
}

std::string BadDestinationText(const std::string& strDestPath) {
    return FormatTerminalText(
        "%1 is no device folder (it holds no \"maps\"); name the device folder with --dest DIR "
        "(kestrel-update-cli devices lists those found)",
        {EscapeControls(strDestPath)});
}

// bIgnoreSpace only picks the second sentence; stopping or going on is up to the caller. The
// wording for a stop says that nothing was written, so it is true only if the space is checked
// before the first write. The text brings its own line ends.
std::string ShortOfSpaceText(const std::string& strTitle, const std::string& strText,
                             bool bIgnoreSpace) {
    return strTitle + ": " + EscapeControls(strText, true) + "\n" +
           TerminalText(bIgnoreSpace
                            ? "--ignore-space: going on."
                            : MarkText("Stopped; nothing was written. --ignore-space goes on "
                                       "anyway.")) +
           "\n";
}

// Why the product lookup got no answer: a refused certificate
// and a name that does not resolve say so; anything else names where the
// lookup went and what the transfer library said.
std::string LookupFailureText(const CTransferError& error, const CServiceSettings& settings,
                              const std::string& strSerial) {
    // The full address goes to the log only; the message for the user names the host and at most
    // the port.
    Log(CSTLogFile::GetInstance(), "kestrel-update-cli: the product lookup failed: %s\n",
        settings.LookupUrl(strSerial).c_str());
    const std::string strHost = settings.m_strServiceHost;
    // The transfer's own detail is preferred, being closer to the case at hand. Without one,
    // libcurl's general text for the code stands in, which requires m_nCode to hold a CURLcode.
    const std::string strDetail = !error.m_strDetail.empty()
                                      ? error.m_strDetail
                                      : curl_easy_strerror(static_cast<CURLcode>(error.m_nCode));
    if (IsCertificateFailure(error.m_nCode)) {
        const char* szKey = nullptr;
        // The wordings share their placeholders, %1 for the host and %2 for the detail, so that
        // one call below can fill in whichever is chosen. A new wording has to keep to that order.
        switch (CertificateProblem(error)) {
            case ECertificateProblem::Expired:
                szKey = MarkText("the certificate of %1 has expired (%2)");
                break;
            case ECertificateProblem::WrongName:
                szKey = MarkText("the certificate of %1 is made out to another name (%2)");
                break;
            case ECertificateProblem::NotTrusted:
                // Only this case points to --ca-file: naming another authority would not help
                // against an expired certificate or one for another name.
                szKey = MarkText(
                    "the certificate of %1 is not trusted (%2); --ca-file names the one to trust");
                break;
        }
        return FormatTerminalText(szKey, {strHost, strDetail});
    }
    // The port is left out, as the lookup failed before a connection to any port was tried; only
    // the host name can be at fault, so only its option is named.
    if (error.m_nCode == CURLE_COULDNT_RESOLVE_HOST) {
        return FormatTerminalText(
            "the name %1 could not be resolved (--service-host names the service)", {strHost});
    }
    // For the remaining errors, a refused connection or a timeout for example, host and port are
    // both shown with the options that set them, so that a wrong setting can be spotted.
    return FormatTerminalText(
        "the product lookup went to %1 port %2 (--service-host, --service-https-port): %3",
        {strHost, std::to_string(settings.m_nHttpsPort), strDetail});
}
