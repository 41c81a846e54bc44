#pragma once
// One text fetch (a lookup reply, an update-info document, the licence) as
// steps, so that a driver can run it beside others on the library's multi
// interface: BeginAttempt sets up an attempt on a handle, the driver performs
// it, EndAttempt takes the library's result and says whether another attempt
// follows. CStringFromUrl is these steps with one blocking perform each; the
// rules of a text fetch (its bound, its attempts, its log lines) live here
// once.

#include <curl/curl.h>

#include <memory>
#include <string>

#include "net/url_transfer.h"

namespace url_transfer {
class CErrorBuffer;
}  // namespace url_transfer

// What a text fetch brings: the reply (empty unless the fetch succeeded) and
// why the last attempt failed.
struct CTextFetch {
    std::string m_strText;
    CTransferError m_error;
};

class CTextTransfer {
public:
    // Checks the URL. With bFailOnHttpError an answer of 400 or more is a
    // failed fetch. `fetch` must outlive the transfer.
    CTextTransfer(std::string strUrl, const CTransferOptions& options, CTransferProgress progress,
                  bool bFailOnHttpError, CTextFetch& fetch);
    ~CTextTransfer();
    CTextTransfer(const CTextTransfer&) = delete;
    CTextTransfer& operator=(const CTextTransfer&) = delete;

    // Sets up the next attempt on hCurl (the same handle for every attempt).
    // False when the fetch has ended instead (Result()).
    bool BeginAttempt(CURL* hCurl);
    // The library's result of the attempt in flight. True when another
    // attempt is due; false when the fetch has ended.
    bool EndAttempt(CURLcode eResult);
    // Ends the fetch at once as cancelled (42), without a log line.
    void Cancel();

    bool IsFinished() const { return m_bFinished; }
    // 0 when the reply is in; else the code of the failure (42 cancelled).
    int Result() const { return m_nResult; }

    struct CReply;

private:
    void Finish(int nResult);

    std::string m_strUrl;
    CTransferOptions m_options;
    CTransferProgress m_progress;
    bool m_bFailOnHttpError;
    CTextFetch& m_fetch;
    std::unique_ptr<CReply> m_pReply;
    std::unique_ptr<url_transfer::CErrorBuffer> m_pErrorBuffer;
    int m_nAttempt = 0;
    int m_nResult = CURLE_OK;
    bool m_bFinished = false;
};
