#pragma once
// One text fetch (a lookup reply, an update-info document, the licence) as
// steps (see transfer_steps.h): the rules of a text fetch (its bound, its
// attempts, its log lines) live here once.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/transfer_steps.h"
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

class CTextTransfer final : public CTransferSteps {
public:
    // Checks the URL. With bFailOnHttpError an answer of 400 or more is a
    // failed fetch. `fetch` must outlive the transfer.
    CTextTransfer(std::string strUrl, const CTransferOptions& options, CTransferProgress progress,
                  bool bFailOnHttpError, CTextFetch& fetch);
    ~CTextTransfer() override;
    CTextTransfer(const CTextTransfer&) = delete;
    CTextTransfer& operator=(const CTextTransfer&) = delete;

    bool BeginAttempt(CURL* hCurl) override;
    bool EndAttempt(CURLcode eResult) override;
    void Cancel() override;

    bool IsFinished() const override { return m_bFinished; }
    int Result() const override { return m_nResult; }

    struct CReply;

private:
    void Finish(int nResult);
    // Of the fetch's time bound (m_nTextTotalSeconds); 0 or less once it has
    // passed.
    long MillisecondsLeft() const;

    std::string m_strUrl;
    CTransferOptions m_options;
    CTransferProgress m_progress;
    bool m_bFailOnHttpError;
    CTextFetch& m_fetch;
    std::unique_ptr<CReply> m_pReply;
    std::unique_ptr<url_transfer::CErrorBuffer> m_pErrorBuffer;
    int m_nAttempt = 0;
    // Set as the first attempt begins.
    std::chrono::steady_clock::time_point m_tDeadline;
    int m_nResult = CURLE_OK;
    bool m_bFinished = false;
};
