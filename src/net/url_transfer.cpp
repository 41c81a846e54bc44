#include "net/url_transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "net/file_attempt.h"
#include "net/partial_file.h"
#include "net/threaded_md5.h"
#include "net/url_rules.h"
#include "support/device_root.h"
#include "support/log_file.h"

using namespace url_transfer;

int TransferPercent(std::int64_t nDone, std::int64_t nExpected) {
    if (nExpected <= 0 || nDone <= 0) return 0;
    if (nDone >= nExpected) return 100;
    return static_cast<int>(
        std::floor(static_cast<double>(nDone) / static_cast<double>(nExpected) * 100.0 + 0.5));
}

int FileFromUrl(CURL* hCurl, const std::string& strUrl, std::string strPath,
                std::int64_t nDeclaredSize, const CTransferOptions& options,
                const CTransferProgress& progress, CFileFetch* pFetch) {
    CSTLogFile* pLog = CSTLogFile::GetInstance();
    CFileFetch localFetch;
    CFileFetch& fetch = pFetch != nullptr ? *pFetch : localFetch;
    fetch.m_strMd5.clear();
    fetch.m_nResumedFrom = 0;
    fetch.m_error = CTransferError{};
    if (hCurl == nullptr) {
        Log(pLog, "CKestrelUpdateDlg::FileFromUrl: no transfer handle\n");
        return fetch.m_error.m_nCode = CURLE_BAD_FUNCTION_ARGUMENT;
    }
    if (CURLcode eRefused = CheckUrl(strUrl, "CKestrelUpdateDlg::FileFromUrl:")) {
        return fetch.m_error.m_nCode = eRefused;
    }
    if (!CheckPath(strPath)) return fetch.m_error.m_nCode = CURLE_WRITE_ERROR;
    if (fetch.m_pRoot == nullptr) CreateTargetFolder(strPath);
    // Why the file cannot be opened or written, for the one who must mend it.
    auto writeError = [&fetch](int nErrno) {
        fetch.m_error.m_nCode = CURLE_WRITE_ERROR;
        fetch.m_error.m_nErrno = nErrno;
        return CURLE_WRITE_ERROR;
    };
    CErrorBuffer errorBuffer(hCurl);

    const std::int64_t nBound = FileBound(fetch, nDeclaredSize);
    CThreadedMd5 md5;
    int nResult = CURLE_OK;
    int nFailed = 0;
    for (int n = 0; n < kAttempts; ++n) {
        CFd file(fetch.m_pRoot != nullptr ? fetch.m_pRoot->OpenPartFile(strPath)
                                          : OpenPartFile(strPath));
        if (file.Get() < 0) return writeError(errno);
        struct stat st {};
        std::int64_t nSize = fstat(file.Get(), &st) == 0 ? st.st_size : 0;
        // A part over the bound cannot be right; one asked away goes too.
        bool bEmpty = nSize > nBound || (n == 0 && fetch.m_bFromZero);
        if (!bEmpty && md5.Bytes() != nSize) {
            // A part this fetch did not write: its bytes are digested first.
            // Unreadable, it cannot be vouched for.
            bEmpty = !HashExisting(file.Get(), nSize, md5, progress);
        }
        if (bEmpty) {
            if (ftruncate(file.Get(), 0) != 0) return writeError(errno);
            nSize = 0;
            md5.Restart();
            fetch.m_nResumedFrom = 0;
        }
        if (lseek(file.Get(), 0, SEEK_END) != nSize) return writeError(errno);
        if (n == 0 && nSize > 0) {
            Log(pLog, "CKestrelUpdateDlg::FileFromUrl: resuming %s from byte %lld\n",
                strPath.c_str(), static_cast<long long>(nSize));
            fetch.m_nResumedFrom = nSize;
        }

        CFileAttempt attempt(hCurl, progress, file.Get(), md5, strPath, nBound, nDeclaredSize);
        nResult = PerformFileAttempt(hCurl, strUrl, options, attempt, errorBuffer,
                                     fetch.m_nTimeLimitSeconds);
        int nCloseErrno = 0;
        if (!file.Close()) nCloseErrno = errno;
        if (nCloseErrno != 0 && nResult == CURLE_OK) nResult = CURLE_WRITE_ERROR;
        fetch.m_error.m_nCode = nResult;
        fetch.m_error.m_strDetail = errorBuffer.Text();
        fetch.m_error.m_nErrno = attempt.m_nErrno != 0 ? attempt.m_nErrno : nCloseErrno;
        if (attempt.m_bRestarted) fetch.m_nResumedFrom = 0;
        if (attempt.m_bRemovePart) {
            // Nothing over the bound stays on the medium.
            fetch.m_pRoot != nullptr ? fetch.m_pRoot->RemoveFile(strPath)
                                     : unlink(strPath.c_str()) == 0;
            md5.Restart();
            fetch.m_nResumedFrom = 0;
        }
        if (nResult == CURLE_ABORTED_BY_CALLBACK) return nResult;
        if (nResult == CURLE_OK) break;
        Log(pLog, "CKestrelUpdateDlg::FileFromUrl: %s Retry %d URL %s\n",
            curl_easy_strerror(static_cast<CURLcode>(nResult)), n, strUrl.c_str());
        nFailed = n + 1;
        if (IsCertificateFailure(nResult)) {
            LogCertificateRefused("CKestrelUpdateDlg::FileFromUrl:", fetch.m_error.m_strDetail,
                                  strUrl);
            break;
        }
        if (attempt.m_bFinal) break;
    }
    if (nResult == CURLE_OK) fetch.m_error = CTransferError{};
    if (nResult == CURLE_OK) fetch.m_strMd5 = md5.Hex();
    Log(pLog, "URL: %s : %s Retrys %d \n", strUrl.c_str(),
        curl_easy_strerror(static_cast<CURLcode>(nResult)), nFailed);
    return nResult;
}
