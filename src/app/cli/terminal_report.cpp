#include "app/cli/terminal_report.h"

#include <curl/curl.h>

#include <algorithm>

#include "app/cli/progress_display.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "support/localize.h"
#include "support/log_file.h"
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

// Why the product lookup got no answer: a refused certificate
// and a name that does not resolve say so; anything else names where the
// lookup went and what the transfer library said.
std::string LookupFailureText(const CTransferError& error, const CServiceSettings& settings,
                              const std::string& strSerial) {
    Log(CSTLogFile::GetInstance(), "kestrel-update-cli: the product lookup failed: %s\n",
        settings.LookupUrl(strSerial).c_str());
    const std::string strHost = settings.m_strServiceHost;
    const std::string strDetail = !error.m_strDetail.empty()
                                      ? error.m_strDetail
                                      : curl_easy_strerror(static_cast<CURLcode>(error.m_nCode));
    if (IsCertificateFailure(error.m_nCode)) {
        const char* szKey = nullptr;
        switch (CertificateProblem(error)) {
            case ECertificateProblem::Expired:
                szKey = MarkText("the certificate of %1 has expired (%2)");
                break;
            case ECertificateProblem::WrongName:
                szKey = MarkText("the certificate of %1 is made out to another name (%2)");
                break;
            case ECertificateProblem::NotTrusted:
                szKey = MarkText(
                    "the certificate of %1 is not trusted (%2); --ca-file names the one to trust");
                break;
        }
        return FormatTerminalText(szKey, {strHost, strDetail});
    }
    if (error.m_nCode == CURLE_COULDNT_RESOLVE_HOST) {
        return FormatTerminalText(
            "the name %1 could not be resolved (--service-host names the service)", {strHost});
    }
    return FormatTerminalText(
        "the product lookup went to %1 port %2 (--service-host, --service-https-port): %3",
        {strHost, std::to_string(settings.m_nHttpsPort), strDetail});
}
