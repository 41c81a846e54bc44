#pragma once
// A plain HTTP(S) client for tests that look at the local update service's
// answers themselves: status, headers and body, nothing interpreted.

#include <curl/curl.h>

#include <string>

struct CRawReply {
    CURLcode eCode = CURLE_OK;
    long nStatus = 0;
    std::string strHeaders;
    std::string strBody;

    // The value of a header (name compared without regard to case), or "-".
    std::string Header(const std::string& strName) const;
};

// One GET on hCurl (reset first) the way the updater makes it: its user agent,
// peer verification on with strCaFile trusted when given, the path sent as
// written, an optional byte range and resumption offset.
CRawReply RawGet(CURL* hCurl, const std::string& strUrl, const std::string& strRange = "",
                 const std::string& strCaFile = "", curl_off_t nResumeFrom = 0);

// The same on a handle of its own.
CRawReply RawFetch(const std::string& strUrl, const std::string& strCaFile = "",
                   curl_off_t nResumeFrom = 0);
