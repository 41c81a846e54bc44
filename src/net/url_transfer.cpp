#include "net/url_transfer.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "net/threaded_md5.h"
#include "support/device_root.h"
#include "support/file_utils.h"
#include "support/log_file.h"
#include "support/platform.h"

namespace {

constexpr int kAttempts = 4;
// A URL leaves the program as 8-bit text held in 300 bytes.
constexpr size_t kMaxUrlBytes = 298;
// The longest path the file system takes (PATH_MAX less its terminating NUL).
constexpr size_t kMaxPathBytes = 4095;
// Lookup replies, update-info documents: anything larger is not one of them.
constexpr size_t kMaxTextBytes = 16 * 1024 * 1024;
// A declared size should be exact; the slack only forgives a document a
// little behind its file. Small files get a fixed floor instead.
constexpr std::int64_t kMinSlackBytes = 64 * 1024;
constexpr std::int64_t kSlackDivisor = 16;
// With no declared size: the largest file a FAT32 medium can hold.
constexpr std::int64_t kUnknownSizeBound = 0xFFFFFFFFll;
// Larger reads than the library's 16 KiB: fewer calls per megabyte of a big file.
constexpr long kReceiveBufferBytes = 512 * 1024;
// Reading back a resumed part: block size, and how often the caller hears of it.
constexpr size_t kHashBlockBytes = 1024 * 1024;
constexpr std::int64_t kReportEveryBytes = 8 * 1024 * 1024;
constexpr char kUserAgent[] = "KestrelUpdater";
constexpr char kProtocols[] = "http,https";
#ifdef _WIN32
constexpr char kSeparators[] = "\\/";
#else
constexpr char kSeparators[] = "/";
#endif
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// --- sizes -------------------------------------------------------------------

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    if (a < 0) a = 0;
    if (b < 0) b = 0;
    return a > kInt64Max - b ? kInt64Max : a + b;
}

// The declared size as a byte count: a negative size counts as 0 (not known).
std::int64_t DeclaredBytes(std::int64_t nSize) { return nSize > 0 ? nSize : 0; }

std::int64_t FileBound(const CFileFetch& fetch, std::int64_t nDeclaredSize) {
    if (fetch.m_nMaxBytes >= 0) return fetch.m_nMaxBytes;
    std::int64_t nDeclared = DeclaredBytes(nDeclaredSize);
    if (nDeclared == 0) return kUnknownSizeBound;
    return SaturatingAdd(nDeclared, std::max(kMinSlackBytes, nDeclared / kSlackDivisor));
}

// --- the partial file ----------------------------------------------------------

class CFd {
public:
    explicit CFd(int nFd = -1) : m_nFd(nFd) {}
    ~CFd() {
        if (m_nFd >= 0) close(m_nFd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_nFd; }
    // Closes now; false when the close reports an error (data not written).
    bool Close() {
        int nFd = m_nFd;
        m_nFd = -1;
        return nFd < 0 || close(nFd) == 0;
    }

private:
    int m_nFd;
};

bool IsPlainFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Opens the partial file for reading and writing. A symlink, a hard link to
// another name, a pipe or any other non-plain entry in its place is removed
// and a new file made; nothing is ever opened through a link. -1 with errno
// set when no plain file can be had (a folder in the way, no rights).
int OpenPartFile(const std::string& strPath) {
    for (int nTry = 0; nTry < 3; ++nTry) {
        struct stat st {};
        if (lstat(strPath.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            if (!IsPlainFile(st)) {
                if (unlink(strPath.c_str()) != 0 && errno != ENOENT) return -1;
            } else {
                // O_NONBLOCK: a pipe swapped in meanwhile must not block the open.
                int nFd = open(strPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (nFd >= 0) {
                    if (fstat(nFd, &st) == 0 && IsPlainFile(st)) {
                        fcntl(nFd, F_SETFL, fcntl(nFd, F_GETFL) & ~O_NONBLOCK);
                        return nFd;
                    }
                    close(nFd);
                    continue;  // swapped meanwhile: look again
                }
                if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;
                return -1;
            }
        } else if (errno != ENOENT) {
            return -1;
        }
        int nFd = open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (nFd >= 0 || errno != EEXIST) return nFd;
    }
    errno = EEXIST;
    return -1;
}

// The bytes written; fewer than nBytes after an error.
size_t WriteAll(int nFd, const char* pData, size_t nBytes) {
    size_t nWritten = 0;
    while (nWritten < nBytes) {
        ssize_t n = write(nFd, pData + nWritten, nBytes - nWritten);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        nWritten += static_cast<size_t>(n);
    }
    return nWritten;
}

// Hashes the first nSize bytes of the file, telling the caller now and then
// that the transfer is busy, so that a large part read back does not look
// like a hang.
bool HashExisting(int nFd, std::int64_t nSize, CThreadedMd5& md5,
                  const CTransferProgress& progress) {
    md5.Restart();
    std::unique_ptr<char[]> pBuffer(new (std::nothrow) char[kHashBlockBytes]);
    if (!pBuffer) return false;
    std::int64_t nSinceReport = 0;
    while (md5.Bytes() < nSize) {
        size_t nWant = static_cast<size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(kHashBlockBytes), nSize - md5.Bytes()));
        ssize_t nRead = pread(nFd, pBuffer.get(), nWant, static_cast<off_t>(md5.Bytes()));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) return false;
        md5.Update(pBuffer.get(), static_cast<size_t>(nRead));
        nSinceReport += nRead;
        if (progress && nSinceReport >= kReportEveryBytes) {
            progress(-1, -1);  // the read goes on whatever the answer: it is local
            nSinceReport = 0;
        }
    }
    return true;
}

// --- one attempt of a file fetch -----------------------------------------------

// "Content-Range: bytes A-B/T" or "bytes */T" ("*" for an unknown T).
struct CContentRange {
    bool m_bSeen = false;
    std::int64_t m_nFirst = -1;  // -1 for "*"
    std::int64_t m_nLast = -1;
    std::int64_t m_nTotal = -1;  // -1 when unknown
};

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

// The state of one attempt, shared by the callbacks.
struct CFileAttempt {
    enum EState {
        Undecided,  // no answer looked at yet
        Writing,    // the body goes into the file
        Complete,   // the file was complete already; any body is ignored
        Failed,     // the answer cannot go into the file; m_eFailure says why
    };

    CFileAttempt(CURL* hCurl, const CTransferProgress& progress, int nFd, CThreadedMd5& md5,
                 const std::string& strPath, std::int64_t nBound, std::int64_t nDeclared)
        : m_hCurl(hCurl),
          m_progress(progress),
          m_nFd(nFd),
          m_md5(md5),
          m_strPath(strPath),
          m_nBound(nBound),
          m_nDeclared(DeclaredBytes(nDeclared)),
          m_nOffset(md5.Bytes()) {}

    CURL* m_hCurl;
    const CTransferProgress& m_progress;
    int m_nFd;
    CThreadedMd5& m_md5;  // Bytes() is the file's size on disk
    const std::string& m_strPath;
    std::int64_t m_nBound;
    std::int64_t m_nDeclared;
    std::int64_t m_nOffset;  // where this attempt resumes (0: a request without a range)

    EState m_eState = Undecided;
    CURLcode m_eFailure = CURLE_OK;
    long m_nStatus = 0;
    CContentRange m_range;
    std::int64_t m_nExpected = -1;  // the whole file's size by the answer
    bool m_bRestarted = false;      // the part was emptied: the server sent all of it
    bool m_bRemovePart = false;     // the part cannot be right: remove it
    bool m_bFinal = false;          // asking again would get the same answer
    int m_nErrno = 0;               // why the file could not be written

    void Fail(CURLcode eCode) {
        m_eState = Failed;
        m_eFailure = eCode;
    }

    bool Truncate() {
        if (ftruncate(m_nFd, 0) != 0 || lseek(m_nFd, 0, SEEK_SET) != 0) return false;
        m_md5.Restart();
        m_bRestarted = true;
        return true;
    }

    // Looks at the answer once its headers are in: whether and from where
    // its body goes into the file.
    void Decide() {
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

    size_t Write(const char* pData, size_t nBytes) {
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
        m_md5.Update(pData, nWritten);
        return nWritten;
    }

    // The caller's answer to the bytes on disk so far.
    ETransferStep Progress() {
        if (!m_progress) return ETransferStep::Continue;
        std::int64_t nExpected = m_nExpected >= 0  ? m_nExpected
                                 : m_nDeclared > 0 ? m_nDeclared
                                                   : -1;
        return m_progress(m_md5.Bytes(), nExpected);
    }

    // The attempt's result from the library's.
    int Finish(CURLcode eResult) {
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
};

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

// --- the text fetch ----------------------------------------------------------

struct CTextReply {
    CURL* m_hCurl = nullptr;
    const CTransferProgress* m_pProgress = nullptr;
    std::string m_strText;
    bool m_bTooLarge = false;
};

size_t WriteStringCallback(char* pData, size_t nSize, size_t nCount, void* pReply) {
    auto& reply = *static_cast<CTextReply*>(pReply);
    size_t nBytes = nSize * nCount;
    // Refusing the chunk fails the attempt.
    if (nBytes > kMaxTextBytes - reply.m_strText.size()) {
        reply.m_bTooLarge = true;
        return 0;
    }
    if (reply.m_strText.empty()) {
        // One allocation for the whole reply when its length is announced.
        curl_off_t nLength = -1;
        curl_easy_getinfo(reply.m_hCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nLength);
        if (nLength > 0) {
            reply.m_strText.reserve(static_cast<size_t>(
                std::min<curl_off_t>(nLength, static_cast<curl_off_t>(kMaxTextBytes))));
        }
    }
    reply.m_strText.append(pData, nBytes);
    return nBytes;
}

int TextProgressCallback(void* pReply, curl_off_t nTotal, curl_off_t nNow, curl_off_t, curl_off_t) {
    auto& reply = *static_cast<CTextReply*>(pReply);
    const ETransferStep eStep =
        (*reply.m_pProgress)(static_cast<std::int64_t>(nNow), nTotal > 0 ? nTotal : -1);
    return eStep == ETransferStep::Stop ? 1 : 0;
}

// --- checks and options ------------------------------------------------------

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

bool HasHttpScheme(const std::string& strUrl) {
    return strncasecmp(strUrl.c_str(), "http://", 7) == 0 ||
           strncasecmp(strUrl.c_str(), "https://", 8) == 0;
}

// A URL goes out as it is, one byte per character: it must fit the limit,
// hold printable ASCII only (anything else has to be percent-encoded) and
// name http or https. Returns 0, or the code of the refusal.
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

// Creates the destination's folder chain when the folder is missing. A file
// directly in the root keeps the root's separator as its folder.
void CreateTargetFolder(const std::string& strPath) {
    size_t nSep = strPath.find_last_of(kSeparators);
    if (nSep == std::string::npos) return;
    std::string strFolder = strPath.substr(0, nSep == 0 ? 1 : nSep);
    if (!platform::PathExists(strFolder)) CreateDirectoryPath(strFolder + strPath[nSep]);
}

// Every attempt starts from a reset handle, so that no option of an earlier
// fetch (a range, a write target, a size limit) leaks into it, and sets all
// of what it relies on: the time limits, the protocols, the trust.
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

void LogCertificateRefused(const char* szOrigin, const std::string& strDetail,
                           const std::string& strUrl) {
    Log(CSTLogFile::GetInstance(), "%s certificate refused, not tried again: %s (%s)\n", szOrigin,
        strDetail.c_str(), Printable(strUrl).c_str());
}

// One attempt on the open partial file, resuming it from nOffset.
int PerformFileAttempt(CURL* hCurl, const std::string& strUrl, const CTransferOptions& options,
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
    std::string strRange;
    if (attempt.m_nOffset > 0) {
        strRange = std::to_string(attempt.m_nOffset) + "-";
        curl_easy_setopt(hCurl, CURLOPT_RANGE, strRange.c_str());
    }
    return attempt.Finish(curl_easy_perform(hCurl));
}

}  // namespace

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

int TransferPercent(std::int64_t nDone, std::int64_t nExpected) {
    if (nExpected <= 0 || nDone <= 0) return 0;
    if (nDone >= nExpected) return 100;
    return static_cast<int>(
        std::floor(static_cast<double>(nDone) / static_cast<double>(nExpected) * 100.0 + 0.5));
}

std::string CStringFromUrl(CURL* hCurl, const std::string& strUrl, const CTransferOptions& options,
                           const CTransferProgress& progress, bool bFailOnHttpError,
                           CTransferError* pError) {
    CTransferError localError;
    CTransferError& error = pError != nullptr ? *pError : localError;
    error = CTransferError{};
    CSTLogFile* pLog = CSTLogFile::GetInstance();
    if (hCurl == nullptr) {
        Log(pLog, "CKestrelUpdateDlg::CStringFromUrl: no transfer handle\n");
        error.m_nCode = CURLE_BAD_FUNCTION_ARGUMENT;
        return {};
    }
    if (CURLcode eRefused = CheckUrl(strUrl, "CKestrelUpdateDlg::CStringFromUrl:")) {
        error.m_nCode = eRefused;
        return {};
    }
    CTextReply reply;
    CErrorBuffer errorBuffer(hCurl);
    for (int n = 0; n < kAttempts; ++n) {
        reply = CTextReply{};
        reply.m_hCurl = hCurl;
        reply.m_pProgress = &progress;
        SetCommonOptions(hCurl, strUrl, options);
        errorBuffer.Attach();
        if (options.m_nTextTotalSeconds > 0) {
            curl_easy_setopt(hCurl, CURLOPT_TIMEOUT, options.m_nTextTotalSeconds);
        }
        curl_easy_setopt(hCurl, CURLOPT_WRITEFUNCTION, WriteStringCallback);
        curl_easy_setopt(hCurl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(hCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxTextBytes));
        if (progress) {
            curl_easy_setopt(hCurl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(hCurl, CURLOPT_XFERINFOFUNCTION, TextProgressCallback);
            curl_easy_setopt(hCurl, CURLOPT_XFERINFODATA, &reply);
        }
        CURLcode eResult = curl_easy_perform(hCurl);
        if (eResult == CURLE_WRITE_ERROR && reply.m_bTooLarge) eResult = CURLE_FILESIZE_EXCEEDED;
        error.m_nCode = eResult;
        error.m_strDetail = errorBuffer.Text();
        if (eResult == CURLE_ABORTED_BY_CALLBACK) return {};  // cancelled
        if (eResult == CURLE_OK) {
            long nStatus = 0;
            curl_easy_getinfo(hCurl, CURLINFO_RESPONSE_CODE, &nStatus);
            if (!bFailOnHttpError || nStatus < 400) return std::move(reply.m_strText);
            // The server has answered; asking again at once would get the same.
            Log(pLog, "CKestrelUpdateDlg::CStringFromUrl: HTTP status %ld for %s\n", nStatus,
                strUrl.c_str());
            error.m_nCode = CURLE_HTTP_RETURNED_ERROR;
            error.m_strDetail = "HTTP status " + std::to_string(nStatus);
            return {};
        }
        Log(pLog, "CKestrelUpdateDlg::CStringFromUrl: %s Retry %d\n", curl_easy_strerror(eResult),
            n);
        if (IsCertificateFailure(eResult)) {
            LogCertificateRefused("CKestrelUpdateDlg::CStringFromUrl:", error.m_strDetail, strUrl);
            break;
        }
    }
    return {};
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
