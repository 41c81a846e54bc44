#pragma once
// One file fetch as steps (see transfer_steps.h): every rule of a file fetch
// (the partial file, its digest, the bound, resumption, the four attempts and
// their log lines) lives here once.

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "net/threaded_md5.h"
#include "net/transfer_steps.h"
#include "net/url_transfer.h"

namespace url_transfer {
class CErrorBuffer;
class CFd;
struct CFileAttempt;
}  // namespace url_transfer

class CFileTransfer final : public CTransferSteps {
public:
    // Checks the URL and the path and makes the target folder. The fetch's
    // in and out values are in `fetch`, which must outlive the transfer.
    CFileTransfer(std::string strUrl, std::string strPath, std::int64_t nDeclaredSize,
                  const CTransferOptions& options, CTransferProgress progress, CFileFetch& fetch);
    ~CFileTransfer() override;
    CFileTransfer(const CFileTransfer&) = delete;
    CFileTransfer& operator=(const CFileTransfer&) = delete;

    bool BeginAttempt(CURL* hCurl) override;
    bool EndAttempt(CURLcode eResult) override;
    // As a progress report that answered Stop would: the partial file stays.
    void Cancel() override;

    bool IsFinished() const override { return m_bFinished; }
    // FileFromUrl's result.
    int Result() const override { return m_nResult; }
    const std::string& Path() const { return m_strPath; }
    // Bytes of the file on disk (a resumed part included), and the whole as
    // known so far (-1 while unknown).
    std::int64_t BytesDone() const { return m_md5.Bytes(); }
    std::int64_t BytesExpected() const;
    // Bytes that arrived and were written by this fetch so far, over all its
    // attempts (CFileFetch::m_nWrittenBytes as it grows).
    std::int64_t BytesArrived() const;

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
