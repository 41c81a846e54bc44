#include "net/url_transfer.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "net/service_settings.h"
#include "support/file_utils.h"
#include "support/log_file.h"
#include "support/platform.h"

double g_ExpectedFileSize = 0;

namespace {

constexpr int kAttempts = 4;
// A URL leaves the program as 8-bit text held in 300 bytes.
constexpr size_t kMaxUrlBytes = 298;
// The longest path the file system takes (PATH_MAX less its terminating NUL).
constexpr size_t kMaxPathBytes = 4095;
// Lookup replies, update-info documents: anything larger is not one of them.
constexpr size_t kMaxTextBytes = 16 * 1024 * 1024;
constexpr long kConnectTimeoutSeconds = 15;
// Larger reads than the library's 16 KiB: fewer calls per megabyte of a big file.
constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr long kLowSpeedLimit = 100;
constexpr long kLowSpeedSeconds = 15;
constexpr char kUserAgent[] = "KestrelUpdater";
#ifdef _WIN32
constexpr char kSeparators[] = "\\/";
#else
constexpr char kSeparators[] = "/";
#endif

struct CFileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using CFilePtr = std::unique_ptr<std::FILE, CFileCloser>;

size_t WriteStringCallback(char* pData, size_t nSize, size_t nCount, void* pText) {
    auto& strText = *static_cast<std::string*>(pText);
    size_t nBytes = nSize * nCount;
    // Refusing the chunk fails the attempt with a write error.
    if (nBytes > kMaxTextBytes - strText.size()) return 0;
    strText.append(pData, nBytes);
    return nBytes;
}

size_t WriteFileCallback(char* pData, size_t nSize, size_t nCount, void* pFile) {
    return std::fwrite(pData, nSize, nCount, static_cast<std::FILE*>(pFile));
}

// Percent of dNow in dTotal, halves rounded up, kept within int.
int ProgressPosition(double dNow, double dTotal) {
    if (dTotal == 0) return 0;
    double dPos = std::floor(dNow / dTotal * 100.0 + 0.5);
    if (!(dPos > INT_MIN)) return INT_MIN;  // also catches NaN
    if (dPos > INT_MAX) return INT_MAX;
    return static_cast<int>(dPos);
}

int FileProgressCallback(void* pInfo, curl_off_t nDownloadTotal, curl_off_t nDownloadNow,
                         curl_off_t /*nUploadTotal*/, curl_off_t /*nUploadNow*/) {
    auto& info = *static_cast<PROGRESSINFO*>(pInfo);
    double dTotal = nDownloadTotal == 0 ? g_ExpectedFileSize : static_cast<double>(nDownloadTotal);
    info.m_nFileBytes = info.m_nResumeOffset + nDownloadNow;
    if (nDownloadTotal > 0) {
        info.m_nFileExpected = info.m_nResumeOffset + nDownloadTotal;
    } else {
        info.m_nFileExpected =
            g_ExpectedFileSize > 0 ? static_cast<std::int64_t>(g_ExpectedFileSize) : -1;
    }
    if (info.m_pProgressFile != nullptr) {
        info.m_pProgressFile->SetPos(ProgressPosition(static_cast<double>(nDownloadNow), dTotal));
        info.m_pProgressFile->SetBytes(info.m_nFileBytes, info.m_nFileExpected);
    }
    if (info.m_pPump != nullptr) info.m_pPump->PumpMessages();
    // Read after the drain: a Cancel handled just now stops this transfer.
    return info.m_bRunning ? 0 : 1;
}

// What a refused URL or path looks like in the log: printable, and short
// enough that the line is never dropped for its length.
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

// A URL goes out as it is, one byte per character: it must fit the limit and
// hold printable ASCII only (anything else has to be percent-encoded).
bool CheckUrl(const std::string& strUrl, const char* szOrigin) {
    CSTLogFile* pLog = CSTLogFile::GetInstance();
    if (strUrl.size() > kMaxUrlBytes) {
        Log(pLog, "%s URL refused, %zu bytes (at most %zu): %s\n", szOrigin, strUrl.size(),
            kMaxUrlBytes, Printable(strUrl).c_str());
        return false;
    }
    for (size_t i = 0; i < strUrl.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(strUrl[i]);
        if (c <= 0x20 || c >= 0x7F) {
            Log(pLog, "%s URL refused, byte 0x%02X at %zu must be encoded: %s\n", szOrigin, c, i,
                Printable(strUrl).c_str());
            return false;
        }
    }
    if (strUrl.empty()) {
        Log(pLog, "%s URL refused, it is empty\n", szOrigin);
        return false;
    }
    return true;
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

// Creates the destination's folder chain when the folder is missing. A file
// directly in the root keeps the root's separator as its folder.
void CreateTargetFolder(const std::string& strPath) {
    size_t nSep = strPath.find_last_of(kSeparators);
    if (nSep == std::string::npos) return;
    std::string strFolder = strPath.substr(0, nSep == 0 ? 1 : nSep);
    if (!platform::PathExists(strFolder)) CreateDirectoryPath(strFolder + strPath[nSep]);
}

void ApplyCaFile(CURL* hCurl) {
    if (!g_ServiceSettings.m_strCaFile.empty()) {
        curl_easy_setopt(hCurl, CURLOPT_CAINFO, g_ServiceSettings.m_strCaFile.c_str());
    }
}

// The size of the partial file that a retry appends to.
curl_off_t PartialSize(const std::string& strPath) {
    std::error_code ec;
    auto nSize = std::filesystem::file_size(strPath, ec);
    return ec ? 0 : static_cast<curl_off_t>(nSize);
}

void SetFileOptions(CURL* hCurl, std::FILE* pFile, const std::string& strUrl, PROGRESSINFO& info) {
    curl_easy_setopt(hCurl, CURLOPT_WRITEFUNCTION, WriteFileCallback);
    curl_easy_setopt(hCurl, CURLOPT_WRITEDATA, pFile);
    curl_easy_setopt(hCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(hCurl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(hCurl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(hCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(hCurl, CURLOPT_XFERINFOFUNCTION, FileProgressCallback);
    curl_easy_setopt(hCurl, CURLOPT_XFERINFODATA, &info);
    curl_easy_setopt(hCurl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    ApplyCaFile(hCurl);
}

// One attempt: opens the file (emptied on the first attempt, appended to on
// retries, which resume from its size), transfers, closes it.
int FileAttempt(CURL* hCurl, int nAttempt, const std::string& strUrl, const std::string& strPath,
                PROGRESSINFO& info, bool& bOpened) {
    curl_off_t nResumeFrom = 0;
    CFilePtr pFile;
    if (nAttempt == 0) {
        pFile.reset(std::fopen(strPath.c_str(), "wb"));
    } else {
        curl_easy_reset(hCurl);
        pFile.reset(std::fopen(strPath.c_str(), "ab"));
        if (pFile) nResumeFrom = PartialSize(strPath);
    }
    bOpened = pFile != nullptr;
    if (!bOpened) return CURLE_WRITE_ERROR;
    curl_easy_setopt(hCurl, CURLOPT_RESUME_FROM_LARGE, nResumeFrom);
    info.m_nResumeOffset = nResumeFrom;
    info.m_nFileBytes = nResumeFrom;
    SetFileOptions(hCurl, pFile.get(), strUrl, info);
    int nResult = curl_easy_perform(hCurl);
    // Bytes still buffered are written now; losing them must not pass for success.
    if (std::fclose(pFile.release()) != 0 && nResult == CURLE_OK) nResult = CURLE_WRITE_ERROR;
    return nResult;
}

}  // namespace

std::string CStringFromUrl(CURL* hCurl, const std::string& strUrl) {
    std::string strResult;
    if (hCurl == nullptr) {
        Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::CStringFromUrl: no transfer handle\n");
        return strResult;
    }
    if (!CheckUrl(strUrl, "CKestrelUpdateDlg::CStringFromUrl:")) return strResult;
    curl_easy_setopt(hCurl, CURLOPT_WRITEFUNCTION, WriteStringCallback);
    curl_easy_setopt(hCurl, CURLOPT_WRITEDATA, &strResult);
    curl_easy_setopt(hCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(hCurl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(hCurl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(hCurl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    curl_easy_setopt(hCurl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    // An earlier file fetch may have left a resumption offset on the handle.
    curl_easy_setopt(hCurl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    ApplyCaFile(hCurl);
    for (int n = 0; n < kAttempts; ++n) {
        strResult.clear();
        CURLcode nResult = curl_easy_perform(hCurl);
        if (nResult == CURLE_OK) return strResult;
        Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::CStringFromUrl: %s Retry %d\n",
            curl_easy_strerror(nResult), n);
    }
    strResult.clear();
    return strResult;
}

int FileFromUrl(CURL* hCurl, const std::string& strUrl, std::string strPath, PROGRESSINFO& info) {
    CSTLogFile* pLog = CSTLogFile::GetInstance();
    if (hCurl == nullptr) {
        Log(pLog, "CKestrelUpdateDlg::FileFromUrl: no transfer handle\n");
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    if (!CheckUrl(strUrl, "CKestrelUpdateDlg::FileFromUrl:")) return CURLE_URL_MALFORMAT;
    if (!CheckPath(strPath)) return CURLE_WRITE_ERROR;
    CreateTargetFolder(strPath);
    int nResult = CURLE_OK;
    int nFailed = 0;
    for (int n = 0; n < kAttempts; ++n) {
        bool bOpened = false;
        nResult = FileAttempt(hCurl, n, strUrl, strPath, info, bOpened);
        if (!bOpened) return CURLE_WRITE_ERROR;
        if (nResult == CURLE_ABORTED_BY_CALLBACK) return nResult;
        if (nResult == CURLE_OK) break;
        Log(pLog, "CKestrelUpdateDlg::FileFromUrl: %s Retry %d URL %s\n",
            curl_easy_strerror(static_cast<CURLcode>(nResult)), n, strUrl.c_str());
        nFailed = n + 1;
    }
    Log(pLog, "URL: %s : %s Retrys %d \n", strUrl.c_str(),
        curl_easy_strerror(static_cast<CURLcode>(nResult)), nFailed);
    return nResult;
}
