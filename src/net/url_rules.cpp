#include "net/url_rules.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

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

}  // namespace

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
        if (c <= 0x20 || c >= 0x7F) {
            Log(pLog, "%s URL refused, byte 0x%02X at %zu must be encoded: %s\n", szOrigin, c, i,
                Printable(strUrl).c_str());
            return CURLE_URL_MALFORMAT;
        }
    }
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
    if (strPath.empty() || strPath.find('\0') != std::string::npos) {
        Log(pLog, "CKestrelUpdateDlg::FileFromUrl: path refused: %s\n", Printable(strPath).c_str());
        return false;
    }
    return true;
}

void CreateTargetFolder(const std::string& strPath) {
    size_t nSep = strPath.find_last_of(kSeparators);
    if (nSep == std::string::npos) return;
    std::string strFolder = strPath.substr(0, nSep == 0 ? 1 : nSep);
    if (!platform::PathExists(strFolder)) CreateDirectoryPath(strFolder + strPath[nSep]);
}

void SetCommonOptions(CURL* hCurl, const std::string& strUrl, const CTransferOptions& options) {
    curl_easy_reset(hCurl);
    curl_easy_setopt(hCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(hCurl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(hCurl, CURLOPT_CONNECTTIMEOUT, options.m_nConnectSeconds);
    curl_easy_setopt(hCurl, CURLOPT_LOW_SPEED_LIMIT, options.m_nLowSpeedBytes);
    curl_easy_setopt(hCurl, CURLOPT_LOW_SPEED_TIME, options.m_nLowSpeedSeconds);
    curl_easy_setopt(hCurl, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(hCurl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(hCurl, CURLOPT_FOLLOWLOCATION, 0L);
    if (!options.m_strCaFile.empty()) {
        curl_easy_setopt(hCurl, CURLOPT_CAINFO, options.m_strCaFile.c_str());
    }
}

void LogCertificateRefused(const char* szOrigin, const std::string& strDetail,
                           const std::string& strUrl) {
    Log(CSTLogFile::GetInstance(), "%s certificate refused, not tried again: %s (%s)\n", szOrigin,
        strDetail.c_str(), Printable(strUrl).c_str());
}

}  // namespace url_transfer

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

ECertificateProblem CertificateProblem(const CTransferError& error) {
    std::string strDetail = error.m_strDetail;
    for (char& c : strDetail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (strDetail.find("expired") != std::string::npos) return ECertificateProblem::Expired;
    if (strDetail.find("subject name") != std::string::npos ||
        strDetail.find("does not match") != std::string::npos ||
        strDetail.find("hostname mismatch") != std::string::npos) {
        return ECertificateProblem::WrongName;
    }
    return ECertificateProblem::NotTrusted;
}
