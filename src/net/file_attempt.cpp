#include "net/file_attempt.h"

#include <strings.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "net/partial_file.h"
#include "net/threaded_md5.h"
#include "net/url_rules.h"
#include "support/log_file.h"

namespace url_transfer {

namespace {

// Larger reads than the library's 16 KiB: fewer calls per megabyte of a big file.
constexpr long kReceiveBufferBytes = 512 * 1024;

bool ParseNumber(const char*& p, const char* pEnd, std::int64_t& nValue) {
    auto [pNext, ec] = std::from_chars(p, pEnd, nValue);
    if (ec != std::errc() || nValue < 0) return false;
    p = pNext;
    return true;
}

CContentRange ParseContentRange(const char* p, const char* pEnd) {
    CContentRange range;
    range.m_bSeen = true;
    while (p < pEnd && *p == ' ') ++p;
    if (pEnd - p >= 5 && strncasecmp(p, "bytes", 5) == 0) p += 5;
    while (p < pEnd && (*p == ' ' || *p == ':')) ++p;
    if (p < pEnd && *p == '*') {
        ++p;
    } else if (!ParseNumber(p, pEnd, range.m_nFirst) || p >= pEnd || *p++ != '-' ||
               !ParseNumber(p, pEnd, range.m_nLast)) {
        range.m_nFirst = range.m_nLast = -1;
        return range;
    }
    if (p < pEnd && *p == '/') {
        ++p;
        if (!ParseNumber(p, pEnd, range.m_nTotal)) range.m_nTotal = -1;
    }
    return range;
}

size_t WriteFileCallback(char* pData, size_t nSize, size_t nCount, void* pAttempt) {
    return static_cast<CFileAttempt*>(pAttempt)->Write(pData, nSize * nCount);
}

size_t HeaderCallback(char* pData, size_t nSize, size_t nCount, void* pAttempt) {
    auto& attempt = *static_cast<CFileAttempt*>(pAttempt);
    size_t nBytes = nSize * nCount;
    const char* pEnd = pData + nBytes;
    while (pEnd > pData && (pEnd[-1] == '\r' || pEnd[-1] == '\n')) --pEnd;
    static constexpr char kRange[] = "content-range:";
    constexpr size_t nRange = sizeof kRange - 1;
    if (nBytes >= 5 && std::strncmp(pData, "HTTP/", 5) == 0) {
        attempt.m_range = CContentRange{};  // a new answer (after a 1xx one)
    } else if (static_cast<size_t>(pEnd - pData) >= nRange &&
               strncasecmp(pData, kRange, nRange) == 0) {
        attempt.m_range = ParseContentRange(pData + nRange, pEnd);
    }
    return nBytes;
}

int FileProgressCallback(void* pAttempt, curl_off_t /*nDownloadTotal*/, curl_off_t /*nDownloadNow*/,
                         curl_off_t /*nUploadTotal*/, curl_off_t /*nUploadNow*/) {
    auto& attempt = *static_cast<CFileAttempt*>(pAttempt);
    return attempt.Progress() == ETransferStep::Stop ? 1 : 0;
}

}  // namespace

CFileAttempt::CFileAttempt(CURL* hCurl, const CTransferProgress& progress, int nFd,
                           CThreadedMd5& md5, const std::string& strPath, std::int64_t nBound,
                           std::int64_t nDeclared)
    : m_hCurl(hCurl),
      m_progress(progress),
      m_nFd(nFd),
      m_md5(md5),
      m_strPath(strPath),
      m_nBound(nBound),
      m_nDeclared(DeclaredBytes(nDeclared)),
      m_nOffset(md5.Bytes()),
      m_nWriteBackFrom(m_nOffset) {}

void CFileAttempt::Fail(CURLcode eCode) {
    m_eState = Failed;
    m_eFailure = eCode;
}

bool CFileAttempt::Truncate() {
    if (ftruncate(m_nFd, 0) != 0 || lseek(m_nFd, 0, SEEK_SET) != 0) return false;
    m_md5.Restart();
    m_nWriteBackFrom = 0;
    m_bRestarted = true;
    return true;
}

void CFileAttempt::Decide() {
    curl_easy_getinfo(m_hCurl, CURLINFO_RESPONSE_CODE, &m_nStatus);
    curl_off_t nLength = -1;
    curl_easy_getinfo(m_hCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nLength);
    if (m_nStatus >= 300 && m_nStatus < 400) {
        // Redirects are not followed, and the page that comes with one is
        // not the file: nothing goes into the part.
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::FileFromUrl: HTTP status %ld, redirects are not followed\n",
            m_nStatus);
        m_bFinal = true;
        return Fail(CURLE_HTTP_RETURNED_ERROR);
    }
    if (m_nStatus == 206) {
        // Only the range asked for may be appended.
        if (m_range.m_nFirst != m_nOffset) return Fail(CURLE_RANGE_ERROR);
        m_nExpected = m_range.m_nTotal >= 0 ? m_range.m_nTotal
                      : nLength >= 0        ? SaturatingAdd(m_nOffset, nLength)
                                            : -1;
    } else if (m_nOffset > 0) {
        if (m_nStatus == 200) {
            // The range was ignored and the whole file comes: take it.
            Log(CSTLogFile::GetInstance(),
                "CKestrelUpdateDlg::FileFromUrl: range not served, fetching %s from byte 0\n",
                m_strPath.c_str());
            if (!Truncate()) return Fail(CURLE_WRITE_ERROR);
            m_nExpected = nLength;
        } else if (m_nStatus == 416 && m_range.m_nTotal == m_nOffset) {
            m_eState = Complete;  // nothing was missing
            m_nExpected = m_nOffset;
            return;
        } else if (m_nStatus == 416 && m_range.m_nTotal >= 0 && m_range.m_nTotal < m_nOffset) {
            // Longer than the file: not a part of it. The next attempt starts afresh.
            if (!Truncate()) m_bRemovePart = true;
            return Fail(CURLE_RANGE_ERROR);
        } else {
            // An error page or anything else must not be appended to the part.
            return Fail(m_nStatus >= 400 ? CURLE_HTTP_RETURNED_ERROR : CURLE_RANGE_ERROR);
        }
    } else {
        m_nExpected = nLength;  // whatever the status: the caller's digest judges
    }
    if (m_nExpected > m_nBound) {
        m_bRemovePart = true;
        return Fail(CURLE_FILESIZE_EXCEEDED);
    }
    m_eState = Writing;
}

size_t CFileAttempt::Write(const char* pData, size_t nBytes) {
    if (m_eState == Undecided) Decide();
    if (m_eState == Complete) return nBytes;
    if (m_eState != Writing) return 0;
    if (static_cast<std::int64_t>(nBytes) > m_nBound - m_md5.Bytes()) {
        m_bRemovePart = true;
        Fail(CURLE_FILESIZE_EXCEEDED);
        return 0;
    }
    // A short write (a full medium) fails the attempt; the retry appends.
    size_t nWritten = WriteAll(m_nFd, pData, nBytes);
    if (nWritten < nBytes) m_nErrno = errno;
    m_nWritten += static_cast<std::int64_t>(nWritten);
    m_md5.Update(pData, nWritten);
    if (m_md5.Bytes() - m_nWriteBackFrom >= kWriteBackEveryBytes) {
        // Whole pages only: a page sent half filled would be written again
        // later, and one still on its way then could not be sent again.
        StartWriteBackUpTo(m_md5.Bytes() / kWriteBackAlignBytes * kWriteBackAlignBytes);
    }
    return nWritten;
}

void CFileAttempt::StartWriteBackUpTo(std::int64_t nEnd) {
    if (nEnd <= m_nWriteBackFrom) return;
    StartWriteBack(m_nFd, m_nWriteBackFrom, nEnd - m_nWriteBackFrom);
    m_nWriteBackFrom = nEnd;
}

std::int64_t CFileAttempt::Expected() const {
    return m_nExpected >= 0 ? m_nExpected : m_nDeclared > 0 ? m_nDeclared : -1;
}

ETransferStep CFileAttempt::Progress() {
    if (!m_progress) return ETransferStep::Continue;
    return m_progress(m_md5.Bytes(), Expected());
}

int CFileAttempt::Finish(CURLcode eResult) {
    if (m_eState == Failed) return m_eFailure;  // our refusal explains the write error
    if (eResult != CURLE_OK) return eResult;
    if (m_eState == Undecided) {
        Decide();  // an answer without a body
        if (m_eState == Failed) return m_eFailure;
    }
    // A server may send less than the open range asked for: not complete yet.
    if (m_eState == Writing && m_nStatus == 206 && m_range.m_nTotal > m_md5.Bytes()) {
        return CURLE_PARTIAL_FILE;
    }
    return CURLE_OK;
}

void PrepareFileAttempt(CURL* hCurl, const std::string& strUrl, const CTransferOptions& options,
                        CFileAttempt& attempt, CErrorBuffer& errorBuffer, long nTimeLimitSeconds) {
    SetCommonOptions(hCurl, strUrl, options);
    errorBuffer.Attach();
    if (nTimeLimitSeconds > 0) curl_easy_setopt(hCurl, CURLOPT_TIMEOUT, nTimeLimitSeconds);
    curl_easy_setopt(hCurl, CURLOPT_WRITEFUNCTION, WriteFileCallback);
    curl_easy_setopt(hCurl, CURLOPT_WRITEDATA, &attempt);
    curl_easy_setopt(hCurl, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(hCurl, CURLOPT_HEADERDATA, &attempt);
    curl_easy_setopt(hCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(hCurl, CURLOPT_XFERINFOFUNCTION, FileProgressCallback);
    curl_easy_setopt(hCurl, CURLOPT_XFERINFODATA, &attempt);
    curl_easy_setopt(hCurl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // A range of our own rather than the library's resumption, which fails
    // outright when the server answers with the whole file.
    if (attempt.m_nOffset > 0) {
        // The library keeps its own copy of the text.
        const std::string strRange = std::to_string(attempt.m_nOffset) + "-";
        curl_easy_setopt(hCurl, CURLOPT_RANGE, strRange.c_str());
    }
}

}  // namespace url_transfer
