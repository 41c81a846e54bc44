/*
 * Decides what may be fetched and how each attempt is set up, then sorts out why a certificate was
 * refused. CheckUrl and CheckPath turn bad input away with a log line, and SetCommonOptions
 * prepares a handle, asking SystemCaFolder for the trust folder when the caller gave no CA file.
 * That folder is worked out once under a mutex and kept in globals, which the test hook resets.
 * After a failure, IsCertificateFailure judges the library's code, and CertificateProblem turns
 * the recorded verdict and text into a reason.
 */
#include "net/url_rules.h"

#include <dirent.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "support/file_utils.h"
#include "support/log_file.h"
#include "support/platform.h"

namespace url_transfer {

namespace {

constexpr char kUserAgent[] = "KestrelUpdater";
constexpr char kProtocols[] = "http,https";
#ifdef _WIN32
constexpr char kSeparators[] = "\\/";
#else
constexpr char kSeparators[] = "/";
#endif

bool HasHttpScheme(const std::string& strUrl) {
    return strncasecmp(strUrl.c_str(), "http://", 7) == 0 ||
           strncasecmp(strUrl.c_str(), "https://", 8) == 0;
}

// A name OpenSSL looks a certificate up by: its subject's hash in 8 hex
// digits, a dot and a number ("5ad8a5d6.0").
bool IsHashedCertificateName(const char* pszName) {
    // The terminating NUL is no hex digit, so a short name returns here and is never read past its
    // end.
    int i = 0;
    for (; i < 8; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(pszName[i]))) return false;
    }
    // The index steps over the dot before the second test, which refuses "5ad8a5d6." for want of a
    // number.
    if (pszName[i++] != '.' || pszName[i] == '\0') return false;
    for (; pszName[i] != '\0'; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(pszName[i]))) return false;
    }
    return true;
}

// One fitting name is enough, and only names are looked at, not what the files hold. A folder that
// cannot be opened counts as holding none.
bool HoldsHashedCertificates(const std::string& strFolder) {
    if (strFolder.empty()) return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(strFolder.c_str()), ::closedir);
    if (!dir) return false;
    while (const dirent* pEntry = ::readdir(dir.get())) {
        if (IsHashedCertificateName(pEntry->d_name)) return true;
    }
    return false;
}

// Guards the three variables below. While g_bCaFolderKnown is false, the next SystemCaFolder call
// settles the answer anew.
std::mutex g_caFolderMutex;
bool g_bCaFolderKnown = false;
bool g_bCaFolderForTesting = false;
std::string g_strCaFolder;  // the candidate, then what is used ("": the defaults)

// The system's CA certificates as a folder of hashed names, when libcurl was
// built to look both there and in one bundle file (Debian: /etc/ssl/certs
// and its ca-certificates.crt) and the folder holds such names; else empty.
// Trust is the same either way, but with the folder alone OpenSSL reads only
// the certificates a server's chain needs, where the bundle has it parse all
// ~140 of them for each connection: ~22 ms of a lookup here.
std::string SystemCaFolder() {
    // Held through the whole search, so that a second thread waits for the settled answer instead
    // of reading an unchecked candidate.
    const std::lock_guard<std::mutex> lock(g_caFolderMutex);
    if (g_bCaFolderKnown) return g_strCaFolder;
    g_bCaFolderKnown = true;
    // A test folder is already in g_strCaFolder as the candidate. It still has to pass the check
    // for hashed names below.
    if (!g_bCaFolderForTesting) {
        g_strCaFolder.clear();
        if (CURL* hCurl = curl_easy_init()) {
            char* pszFolder = nullptr;
            char* pszBundle = nullptr;
            curl_easy_getinfo(hCurl, CURLINFO_CAPATH, &pszFolder);
            curl_easy_getinfo(hCurl, CURLINFO_CAINFO, &pszBundle);
            // Without a built-in bundle there is nothing to leave out, so libcurl's defaults stay.
            if (pszFolder != nullptr && pszBundle != nullptr) g_strCaFolder = pszFolder;
            curl_easy_cleanup(hCurl);
        }
    }
    // A failed candidate is remembered as empty, so the folder is not scanned again for later
    // fetches.
    if (!HoldsHashedCertificates(g_strCaFolder)) g_strCaFolder.clear();
    return g_strCaFolder;
}

}  // namespace

void SetSystemCaFolderForTesting(const std::string& strFolder) {
    const std::lock_guard<std::mutex> lock(g_caFolderMutex);
    g_bCaFolderForTesting = !strFolder.empty();
    g_strCaFolder = strFolder;
    g_bCaFolderKnown = false;
}

// The backslash is escaped too, so a "\x0A" in the log always stands for a byte and never for
// those four characters in the input. At most 120 bytes are shown, which makes 483 characters at
// worst: four for each byte and the dots.
std::string Printable(const std::string& str) {
    constexpr size_t kShown = 120;
    std::string strResult;
    for (size_t i = 0; i < str.size() && i < kShown; ++i) {
        unsigned char c = static_cast<unsigned char>(str[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            strResult += static_cast<char>(c);
        } else {
            char szHex[8];
            std::snprintf(szHex, sizeof szHex, "\\x%02X", c);
            strResult += szHex;
        }
    }
    if (str.size() > kShown) strResult += "...";
    return strResult;
}

CURLcode CheckUrl(const std::string& strUrl, const char* szOrigin) {
    CSTLogFile* pLog = CSTLogFile::GetInstance();
    if (strUrl.size() > kMaxUrlBytes) {
        Log(pLog, "%s URL refused, %zu bytes (at most %zu): %s\n", szOrigin, strUrl.size(),
            kMaxUrlBytes, Printable(strUrl).c_str());
        return CURLE_URL_MALFORMAT;
    }
    for (size_t i = 0; i < strUrl.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(strUrl[i]);
        // This covers the space, control bytes, DEL and all non-ASCII bytes. It also catches an
        // embedded NUL, at which c_str() would otherwise cut the URL short when it is handed to
        // libcurl.
        if (c <= 0x20 || c >= 0x7F) {
            Log(pLog, "%s URL refused, byte 0x%02X at %zu must be encoded: %s\n", szOrigin, c, i,
                Printable(strUrl).c_str());
            return CURLE_URL_MALFORMAT;
        }
    }
    // An empty text passes both checks above and would fail the scheme test with a misleading
    // message.
    if (strUrl.empty()) {
        Log(pLog, "%s URL refused, it is empty\n", szOrigin);
        return CURLE_URL_MALFORMAT;
    }
    if (!HasHttpScheme(strUrl)) {
        Log(pLog, "%s URL refused, only http and https are fetched: %s\n", szOrigin,
            Printable(strUrl).c_str());
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    return CURLE_OK;
}

bool CheckPath(const std::string& strPath) {
    CSTLogFile* pLog = CSTLogFile::GetInstance();
    if (strPath.size() > kMaxPathBytes) {
        Log(pLog, "CKestrelUpdateDlg::FileFromUrl: path refused, %zu bytes (at most %zu): %s\n",
            strPath.size(), kMaxPathBytes, Printable(strPath).c_str());
        return false;
    }
    // The system ends a path at the first NUL, so one inside would name a different file from the
    // one given.
    if (strPath.empty() || strPath.find('\0') != std::string::npos) {
        Log(pLog, "CKestrelUpdateDlg::FileFromUrl: path refused: %s\n", Printable(strPath).c_str());
        return false;
    }
    return true;
}

void CreateTargetFolder(const std::string& strPath) {
    size_t nSep = strPath.find_last_of(kSeparators);
    if (nSep == std::string::npos) return;
    // "/m/a.bin" gives "/m", while "/a.bin" has its separator at 0 and gives "/" instead of an
    // empty name. A bare file name has returned already.
    std::string strFolder = strPath.substr(0, nSep == 0 ? 1 : nSep);
    if (!platform::PathExists(strFolder)) CreateDirectoryPath(strFolder + strPath[nSep]);
}

void SetCommonOptions(CURL* hCurl, const std::string& strUrl, const CTransferOptions& options) {
    // The reset clears options but keeps the handle's open connections, so they can still be
    // reused. It also drops the error buffer, which has to be attached after this call.
    curl_easy_reset(hCurl);
    curl_easy_setopt(hCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(hCurl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(hCurl, CURLOPT_CONNECTTIMEOUT, options.m_nConnectSeconds);
    curl_easy_setopt(hCurl, CURLOPT_LOW_SPEED_LIMIT, options.m_nLowSpeedBytes);
    curl_easy_setopt(hCurl, CURLOPT_LOW_SPEED_TIME, options.m_nLowSpeedSeconds);
    curl_easy_setopt(hCurl, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(hCurl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    // A 3xx answer therefore comes back as the answer itself, and its target is never requested.
    curl_easy_setopt(hCurl, CURLOPT_FOLLOWLOCATION, 0L);
    if (!options.m_strCaFile.empty()) {
        curl_easy_setopt(hCurl, CURLOPT_CAINFO, options.m_strCaFile.c_str());
    } else if (const std::string strFolder = SystemCaFolder(); !strFolder.empty()) {
        // The reset has put the built-in bundle back. Unless it is cleared here, OpenSSL would
        // load it besides the folder and the time saved would be lost.
        curl_easy_setopt(hCurl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(hCurl, CURLOPT_CAPATH, strFolder.c_str());
    }
}

void LogCertificateRefused(const char* szOrigin, const std::string& strDetail,
                           const std::string& strUrl) {
    Log(CSTLogFile::GetInstance(), "%s certificate refused, not tried again: %s (%s)\n", szOrigin,
        strDetail.c_str(), Printable(strUrl).c_str());
}

}  // namespace url_transfer

// CURLE_SSL_CACERT_BADFILE concerns the local CA file, but it too would recur at every attempt.
// Other TLS errors, such as CURLE_SSL_CONNECT_ERROR, give false.
bool IsCertificateFailure(int nCode) {
    switch (nCode) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        default:
            return false;
    }
}

namespace {
// The transfer library checks the name itself once the chain has passed,
// and then leaves no verdict of the TLS library's: only its words tell.
bool NameCheckFailed(const CTransferError& error) {
    // Compared in lower case. libcurl's "no alternative certificate subject name matches target
    // host name" is found by its "subject name"; an empty detail matches nothing.
    std::string strDetail = error.m_strDetail;
    for (char& c : strDetail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strDetail.find("subject name") != std::string::npos ||
           strDetail.find("does not match") != std::string::npos;
}
}  // namespace

// Meant for an error that IsCertificateFailure has accepted: one without any failure has verdict 0
// and no text, and would come out as NotTrusted.
ECertificateProblem CertificateProblem(const CTransferError& error) {
    // OpenSSL's verification codes (x509_vfy.h), stable across its versions.
    constexpr long kUnspecified = 1;
    constexpr long kCertNotYetValid = 9;
    constexpr long kCertHasExpired = 10;
    constexpr long kHostnameMismatch = 62;
    switch (error.m_nVerifyResult) {
        case kCertNotYetValid:
        // A certificate that is not valid yet shares the Expired answer, since both are a matter
        // of dates.
        case kCertHasExpired:
            return ECertificateProblem::Expired;
        case kHostnameMismatch:
            return ECertificateProblem::WrongName;
        // These verdicts name no cause, so the text decides. Any other code, such as 20 for an
        // issuer that is not found, goes straight to NotTrusted.
        case 0:
        case kUnspecified:
            return NameCheckFailed(error) ? ECertificateProblem::WrongName
                                          : ECertificateProblem::NotTrusted;
        default:
            return ECertificateProblem::NotTrusted;
    }
}
