#include "net/file_transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "net/file_attempt.h"
#include "net/partial_file.h"
#include "net/url_rules.h"
#include "support/device_root.h"
#include "support/log_file.h"

using namespace url_transfer;

CFileTransfer::CFileTransfer(std::string strUrl, std::string strPath, std::int64_t nDeclaredSize,
                             const CTransferOptions& options, CTransferProgress progress,
                             CFileFetch& fetch)
    : m_strUrl(std::move(strUrl)),
      m_strPath(std::move(strPath)),
      m_nDeclaredSize(nDeclaredSize),
      m_options(options),
      m_progress(std::move(progress)),
      m_fetch(fetch) {
    m_fetch.m_strMd5.clear();
    m_fetch.m_nResumedFrom = 0;
    m_fetch.m_error = CTransferError{};
    // CheckUrl gives CURLE_OK, which is 0, for an accepted URL. A refusal finishes the transfer in
    // the constructor, so BeginAttempt returns false and no attempt is made.
    if (CURLcode eRefused = CheckUrl(m_strUrl, "CKestrelUpdateDlg::FileFromUrl:")) {
        m_fetch.m_error.m_nCode = eRefused;
        Finish(eRefused);
        return;
    }
    if (!CheckPath(m_strPath)) {
        m_fetch.m_error.m_nCode = CURLE_WRITE_ERROR;
        Finish(CURLE_WRITE_ERROR);
        return;
    }
    if (m_fetch.m_pRoot == nullptr) CreateTargetFolder(m_strPath);
    m_nBound = FileBound(m_fetch, m_nDeclaredSize);
}

// Defined here because the header only forward-declares the types its unique_ptr members hold, and
// deleting them needs the full types.
CFileTransfer::~CFileTransfer() = default;

int CFileTransfer::Finish(int nResult) {
    // The attempt was built on this file's descriptor, so it goes before the file.
    m_pAttempt.reset();
    m_pFile.reset();
    m_nResult = nResult;
    m_bFinished = true;
    return nResult;
}

// Why the file cannot be opened or written, for the one who must mend it.
int CFileTransfer::WriteError(int nErrno) {
    m_fetch.m_error.m_nCode = CURLE_WRITE_ERROR;
    m_fetch.m_error.m_nErrno = nErrno;
    return Finish(CURLE_WRITE_ERROR);
}

std::int64_t CFileTransfer::BytesExpected() const {
    if (m_pAttempt) return m_pAttempt->Expected();
    return DeclaredBytes(m_nDeclaredSize) > 0 ? DeclaredBytes(m_nDeclaredSize) : -1;
}

std::int64_t CFileTransfer::BytesArrived() const {
    const std::int64_t nAttempt = m_pAttempt && !m_bFinished ? m_pAttempt->m_nWritten : 0;
    return m_fetch.m_nWrittenBytes + nAttempt;
}

bool CFileTransfer::BeginAttempt(CURL* hCurl) {
    if (m_bFinished) return false;
    if (!m_pErrorBuffer) m_pErrorBuffer = std::make_unique<CErrorBuffer>(hCurl);
    const int n = m_nAttempt;
    m_pFile =
        std::make_unique<CFd>(m_fetch.m_pRoot != nullptr ? m_fetch.m_pRoot->OpenPartFile(m_strPath)
                                                         : OpenPartFile(m_strPath));
    if (m_pFile->Get() < 0) return WriteError(errno), false;
    struct stat st {};
    std::int64_t nSize = fstat(m_pFile->Get(), &st) == 0 ? st.st_size : 0;
    // A part over the bound cannot be right; one asked away goes too.
    bool bEmpty = nSize > m_nBound || (n == 0 && m_fetch.m_bFromZero);
    if (!bEmpty && m_md5.Bytes() != nSize) {
        // A part this fetch did not write: its bytes are digested first.
        // Unreadable, it cannot be vouched for.
        bEmpty = !HashExisting(m_pFile->Get(), nSize, m_md5, m_progress);
    }
    if (bEmpty) {
        if (nSize > 0) m_fetch.m_bEmptied = true;
        if (ftruncate(m_pFile->Get(), 0) != 0) return WriteError(errno), false;
        nSize = 0;
        m_md5.Restart();
        m_fetch.m_nResumedFrom = 0;
    }
    if (lseek(m_pFile->Get(), 0, SEEK_END) != nSize) return WriteError(errno), false;
    if (n == 0 && nSize > 0) {
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::FileFromUrl: resuming %s from byte %lld\n", m_strPath.c_str(),
            static_cast<long long>(nSize));
        m_fetch.m_nResumedFrom = nSize;
    }
    m_pAttempt = std::make_unique<CFileAttempt>(hCurl, m_progress, m_pFile->Get(), m_md5, m_strPath,
                                                m_nBound, m_nDeclaredSize);
    PrepareFileAttempt(hCurl, m_strUrl, m_options, *m_pAttempt, *m_pErrorBuffer,
                       m_fetch.m_nTimeLimitSeconds);
    return true;
}

void CFileTransfer::Cancel() {
    if (m_bFinished) return;
    if (m_pAttempt) m_fetch.m_nWrittenBytes += m_pAttempt->m_nWritten;
    if (m_pFile) m_pFile->Close();
    m_fetch.m_error = CTransferError{};
    m_fetch.m_error.m_nCode = CURLE_ABORTED_BY_CALLBACK;
    Finish(CURLE_ABORTED_BY_CALLBACK);
}

bool CFileTransfer::EndAttempt(CURLcode eCode) {
    if (m_bFinished || !m_pAttempt) return false;
    CSTLogFile* pLog = CSTLogFile::GetInstance();
    CFileAttempt& attempt = *m_pAttempt;
    int nResult = attempt.Finish(eCode);
    attempt.StartWriteBackOfTail();
    m_fetch.m_nWrittenBytes += attempt.m_nWritten;
    if (attempt.m_nStatus != 0) m_fetch.m_nHttpStatus = attempt.m_nStatus;
    int nCloseErrno = 0;
    if (!m_pFile->Close()) nCloseErrno = errno;
    if (nCloseErrno != 0 && nResult == CURLE_OK) nResult = CURLE_WRITE_ERROR;
    m_fetch.m_error.m_nCode = nResult;
    m_fetch.m_error.m_strDetail = m_pErrorBuffer->Text();
    m_fetch.m_error.m_nErrno = attempt.m_nErrno != 0 ? attempt.m_nErrno : nCloseErrno;
    if (attempt.m_bRestarted) {
        m_fetch.m_nResumedFrom = 0;
        m_fetch.m_bEmptied = true;
    }
    if (attempt.m_bRemovePart) {
        m_fetch.m_bEmptied = true;
        // Nothing over the bound stays on the medium.
        m_fetch.m_pRoot != nullptr ? m_fetch.m_pRoot->RemoveFile(m_strPath)
                                   : unlink(m_strPath.c_str()) == 0;
        m_md5.Restart();
        m_fetch.m_nResumedFrom = 0;
    }
    const bool bFinal = attempt.m_bFinal;
    m_pAttempt.reset();
    m_pFile.reset();
    if (nResult == CURLE_ABORTED_BY_CALLBACK) return Finish(nResult), false;
    if (nResult != CURLE_OK) {
        Log(pLog, "CKestrelUpdateDlg::FileFromUrl: %s Retry %d URL %s\n",
            curl_easy_strerror(static_cast<CURLcode>(nResult)), m_nAttempt, m_strUrl.c_str());
        m_nFailed = m_nAttempt + 1;
        bool bAgain = ++m_nAttempt < kAttempts && !bFinal;
        if (IsCertificateFailure(nResult)) {
            LogCertificateRefused("CKestrelUpdateDlg::FileFromUrl:", m_fetch.m_error.m_strDetail,
                                  m_strUrl);
            bAgain = false;
        }
        if (bAgain) return true;
    } else {
        m_fetch.m_error = CTransferError{};
        m_fetch.m_strMd5 = m_md5.Hex();
    }
    Log(pLog, "URL: %s : %s Retrys %d \n", m_strUrl.c_str(),
        curl_easy_strerror(static_cast<CURLcode>(nResult)), m_nFailed);
    Finish(nResult);
    return false;
}
