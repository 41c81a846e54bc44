/*
 * Gives progress as a percentage and runs a file fetch as a loop in which CFileTransfer decides
 * before and after each libcurl transfer whether to go on.
 */
#include "net/url_transfer.h"

#include <cmath>

#include "net/file_transfer.h"
#include "support/log_file.h"

int TransferPercent(std::int64_t nDone, std::int64_t nExpected) {
    if (nExpected <= 0 || nDone <= 0) return 0;
    if (nDone >= nExpected) return 100;
    // The quotient is taken in double, so large byte counts cannot overflow; 399 of 400 gives
    // floor(99.75 + 0.5) = 100, so 100 can appear before the last byte.
    return static_cast<int>(
        std::floor(static_cast<double>(nDone) / static_cast<double>(nExpected) * 100.0 + 0.5));
}

int FileFromUrl(CURL* hCurl, const std::string& strUrl, std::string strPath,
                std::int64_t nDeclaredSize, const CTransferOptions& options,
                const CTransferProgress& progress, CFileFetch* pFetch) {
    CFileFetch localFetch;
    CFileFetch& fetch = pFetch != nullptr ? *pFetch : localFetch;
    if (hCurl == nullptr) {
        // A reused CFileFetch must not show an earlier fetch's digest or error.
        fetch.m_strMd5.clear();
        fetch.m_nResumedFrom = 0;
        fetch.m_error = CTransferError{};
        Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::FileFromUrl: no transfer handle\n");
        return fetch.m_error.m_nCode = CURLE_BAD_FUNCTION_ARGUMENT;
    }
    CFileTransfer transfer(strUrl, std::move(strPath), nDeclaredSize, options, progress, fetch);
    while (transfer.BeginAttempt(hCurl)) {
        if (!transfer.EndAttempt(curl_easy_perform(hCurl))) break;
    }
    return transfer.Result();
}
