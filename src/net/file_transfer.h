#pragma once
// One file fetch as steps, so that a driver can run several at once on the
// library's multi interface: BeginAttempt sets up an attempt on a handle,
// the driver performs it, EndAttempt takes the library's result and says
// whether another attempt follows. FileFromUrl is these steps with one
// blocking perform each; every rule of a file fetch (the partial file, its
// digest, the bound, resumption, the four attempts and their log lines)
// lives here once.

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "net/threaded_md5.h"
#include "net/url_transfer.h"

namespace url_transfer {
class CErrorBuffer;
class CFd;
struct CFileAttempt;
}  // namespace url_transfer

class CFileTransfer {
public:
    // Checks the URL and the path and makes the target folder. The fetch's
    // in and out values are in `fetch`, which must outlive the transfer.
    CFileTransfer(std::string strUrl, std::string strPath, std::int64_t nDeclaredSize,
                  const CTransferOptions& options, CTransferProgress progress, CFileFetch& fetch);
    ~CFileTransfer();
    CFileTransfer(const CFileTransfer&) = delete;
    CFileTransfer& operator=(const CFileTransfer&) = delete;

    // Sets up the next attempt on hCurl (the same handle for every attempt of
    // the fetch). False when the fetch has ended instead (Result()).
    bool BeginAttempt(CURL* hCurl);
    // The library's result of the attempt in flight. True when another
    // attempt is due (BeginAttempt again); false when the fetch has ended.
    bool EndAttempt(CURLcode eResult);
    // Ends the fetch at once as cancelled (42), as a progress report that
    // answered Stop would: the partial file stays, no line is logged.
    void Cancel();

    bool IsFinished() const { return m_bFinished; }
    // FileFromUrl's result; meaningful once finished.
    int Result() const { return m_nResult; }
    const std::string& Path() const { return m_strPath; }
    // Bytes of the file on disk (a resumed part included), and the whole as
    // known so far (-1 while unknown).
    std::int64_t BytesDone() const { return m_md5.Bytes(); }
    std::int64_t BytesExpected() const;

private:
    int Finish(int nResult);
    int WriteError(int nErrno);

    std::string m_strUrl;
    std::string m_strPath;
    std::int64_t m_nDeclaredSize;
    CTransferOptions m_options;
    CTransferProgress m_progress;
    CFileFetch& m_fetch;
    std::int64_t m_nBound = 0;
    CThreadedMd5 m_md5;
    std::unique_ptr<url_transfer::CErrorBuffer> m_pErrorBuffer;
    std::unique_ptr<url_transfer::CFd> m_pFile;
    std::unique_ptr<url_transfer::CFileAttempt> m_pAttempt;
    int m_nAttempt = 0;  // the attempt in flight, or the next one
    int m_nFailed = 0;
    int m_nResult = CURLE_OK;
    bool m_bFinished = false;
};
