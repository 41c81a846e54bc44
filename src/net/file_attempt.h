#pragma once
// One attempt of a file fetch: the answer looked at once its headers are in
// (whether and from where its body goes into the partial file), the body
// written and digested on the way, and the attempt's result.

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "net/threaded_md5.h"
#include "net/url_transfer.h"

namespace url_transfer {

class CErrorBuffer;

// "Content-Range: bytes A-B/T" or "bytes */T" ("*" for an unknown T).
struct CContentRange {
    bool m_bSeen = false;
    std::int64_t m_nFirst = -1;  // -1 for "*"
    std::int64_t m_nLast = -1;
    std::int64_t m_nTotal = -1;  // -1 when unknown
};

// The state of one attempt, shared by the callbacks.
struct CFileAttempt {
    enum EState {
        Undecided,  // no answer looked at yet
        Writing,    // the body goes into the file
        Complete,   // the file was complete already; any body is ignored
        Failed,     // the answer cannot go into the file; m_eFailure says why
    };

    CFileAttempt(CURL* hCurl, const CTransferProgress& progress, int nFd, CThreadedMd5& md5,
                 const std::string& strPath, std::int64_t nBound, std::int64_t nDeclared);

    CURL* m_hCurl;
    const CTransferProgress& m_progress;
    int m_nFd;
    CThreadedMd5& m_md5;  // Bytes() is the file's size on disk
    const std::string& m_strPath;
    std::int64_t m_nBound;
    std::int64_t m_nDeclared;
    std::int64_t m_nOffset;         // where this attempt resumes (0: a request without a range)
    std::int64_t m_nWriteBackFrom;  // bytes before it are on their way to the medium

    EState m_eState = Undecided;
    CURLcode m_eFailure = CURLE_OK;
    long m_nStatus = 0;
    CContentRange m_range;
    std::int64_t m_nExpected = -1;  // the whole file's size by the answer
    bool m_bRestarted = false;      // the part was emptied: the server sent all of it
    bool m_bRemovePart = false;     // the part cannot be right: remove it
    bool m_bFinal = false;          // asking again would get the same answer
    int m_nErrno = 0;               // why the file could not be written
    std::int64_t m_nWritten = 0;    // bytes of the body this attempt wrote to the file

    void Fail(CURLcode eCode);

    bool Truncate();

    // Looks at the answer once its headers are in: whether and from where
    // its body goes into the file.
    void Decide();

    size_t Write(const char* pData, size_t nBytes);
    // Sends what the attempt wrote up to nEnd and has not yet sent on to the
    // medium.
    void StartWriteBackUpTo(std::int64_t nEnd);
    // The same for all it wrote, once the attempt has ended.
    void StartWriteBackOfTail() { StartWriteBackUpTo(m_md5.Bytes()); }

    // The whole file's size as known so far (-1 while unknown).
    std::int64_t Expected() const;
    // The caller's answer to the bytes on disk so far.
    ETransferStep Progress();

    // The attempt's result from the library's.
    int Finish(CURLcode eResult);
};

// Sets up one attempt on the open partial file, resuming it from the
// attempt's offset; the handle is then performed (alone or with others) and
// its result handed to attempt.Finish.
void PrepareFileAttempt(CURL* hCurl, const std::string& strUrl, const CTransferOptions& options,
                        CFileAttempt& attempt, CErrorBuffer& errorBuffer, long nTimeLimitSeconds);

}  // namespace url_transfer
