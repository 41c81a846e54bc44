#pragma once
// The rules every fetch follows: which URLs and paths are taken, the options
// every attempt sets (time bounds, protocols, trust), and the library's words
// for a failure.

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "net/url_transfer.h"

namespace url_transfer {

constexpr int kAttempts = 4;
// A URL leaves the program as 8-bit text held in 300 bytes.
constexpr size_t kMaxUrlBytes = 298;
// The longest path the file system takes (PATH_MAX less its terminating NUL).
constexpr size_t kMaxPathBytes = 4095;

// What a refused URL or path looks like in the log: printable, and short
// enough that the line is never dropped for its length.
std::string Printable(const std::string& str);
// A URL goes out as it is, one byte per character: it must fit the limit,
// hold printable ASCII only (anything else has to be percent-encoded) and
// name http or https. Returns 0, or the code of the refusal.
CURLcode CheckUrl(const std::string& strUrl, const char* szOrigin);
bool CheckPath(const std::string& strPath);
// Creates the destination's folder chain when the folder is missing. A file
// directly in the root keeps the root's separator as its folder.
void CreateTargetFolder(const std::string& strPath);
// Every attempt starts from a reset handle, so that no option of an earlier
// fetch (a range, a write target, a size limit) leaks into it, and sets all
// of what it relies on: the time limits, the protocols, the trust.
// Without a CA file of the run's own, the system's CA certificates are
// trusted: from their folder of hashed names alone where libcurl knows one
// and it holds such names (OpenSSL then reads only what a server's chain
// needs), else from libcurl's built-in places.
void SetCommonOptions(CURL* hCurl, const std::string& strUrl, const CTransferOptions& options);
// Test hook: strFolder stands for the folder of hashed CA certificates that
// libcurl was built with; empty: libcurl's own again.
void SetSystemCaFolderForTesting(const std::string& strFolder);
void LogCertificateRefused(const char* szOrigin, const std::string& strDetail,
                           const std::string& strUrl);

// The library's own words for a failure, for the log and the front ends.
// The handle forgets the buffer when it goes, so that no later use of the
// handle writes into a buffer that is gone.
class CErrorBuffer {
public:
    explicit CErrorBuffer(CURL* hCurl) : m_hCurl(hCurl) {}
    ~CErrorBuffer() { curl_easy_setopt(m_hCurl, CURLOPT_ERRORBUFFER, nullptr); }
    CErrorBuffer(const CErrorBuffer&) = delete;
    CErrorBuffer& operator=(const CErrorBuffer&) = delete;
    // After every reset of the handle, before the transfer.
    void Attach() {
        m_szText[0] = '\0';
        curl_easy_setopt(m_hCurl, CURLOPT_ERRORBUFFER, m_szText);
    }
    std::string Text() const { return m_szText; }

private:
    CURL* m_hCurl;
    char m_szText[CURL_ERROR_SIZE] = {};
};

}  // namespace url_transfer
