#include "app/cli/terminal_report.h"

#include <algorithm>

#include "app/cli/progress_display.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "support/localize.h"
#include "support/size_math.h"

CRunSummary SummariseRun(const CRunResult& result, double dSeconds) {
    CRunSummary summary;
    summary.dSeconds = dSeconds;
    summary.nFailed = result.FailedItemCount();
    summary.bMediumFlushed = result.bMediumFlushed;
    for (const CItemOutcome& outcome : result.items) {
        if (outcome.eStatus == EItemStatus::Ok) ++summary.nFetched;
        summary.nBytes = SaturatingAddSize(summary.nBytes, outcome.nBytesWritten);
    }
    return summary;
}

std::string RunSummaryText(const CRunSummary& summary) {
    // Below a second the rate says nothing true.
    const std::string strRate = summary.dSeconds >= 1.0 && summary.nBytes > 0
                                    ? FormatBytes(static_cast<std::int64_t>(
                                          static_cast<double>(summary.nBytes) / summary.dSeconds)) +
                                          "/s"
                                    : "-";
    return FormatTerminalPlural(
               "Fetched %1 file, %2 in %3 (%4); %5 failed.",
               "Fetched %1 files, %2 in %3 (%4); %5 failed.",
               static_cast<unsigned long>(std::max(summary.nFetched, 0)),
               {std::to_string(summary.nFetched), FormatBytes(summary.nBytes),
                ClockText(summary.dSeconds), strRate, std::to_string(summary.nFailed)}) +
           "\n" + SafeToRemoveText(summary);
}

std::string SafeToRemoveText(const CRunSummary& summary) {
    return summary.bMediumFlushed
               ? std::string(TerminalText("It is safe to remove the medium.")) + "\n"
               : std::string();
}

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

std::string ShortOfSpaceText(const std::string& strTitle, const std::string& strText,
                             bool bIgnoreSpace) {
    return strTitle + ": " + EscapeControls(strText, true) + "\n" +
           TerminalText(bIgnoreSpace
                            ? "--ignore-space: going on."
                            : MarkText("Stopped; nothing was written. --ignore-space goes on "
                                       "anyway.")) +
           "\n";
}
