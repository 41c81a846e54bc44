// The text fetch: a lookup reply or an update-info document, held in memory
// and bounded.

#include <algorithm>
#include <chrono>

#include "net/text_transfer.h"
#include "net/url_rules.h"
#include "net/url_transfer.h"
#include "support/log_file.h"

using namespace url_transfer;

namespace {

// Lookup replies, update-info documents: anything larger is not one of them.
constexpr size_t kMaxTextBytes = 16 * 1024 * 1024;
// Less of the fetch's time bound than this left is none: the library's clock
// ends an attempt a moment before ours says the bound has passed.
constexpr long kLeastAttemptMs = 100;

}  // namespace

// The state of one attempt, shared by the callbacks.
struct CTextTransfer::CReply {
    // Borrowed from the caller of BeginAttempt; used to ask for the announced length, the status
    // and the certificate result.
    CURL* m_hCurl = nullptr;
    const CTransferProgress* m_pProgress = nullptr;
    std::string m_strText;
    bool m_bTooLarge = false;
};

namespace {

size_t WriteStringCallback(char* pData, size_t nSize, size_t nCount, void* pReply) {
    auto& reply = *static_cast<CTextTransfer::CReply*>(pReply);
    // The test below subtracts instead of adding so that it cannot overflow, and the stored text
    // never exceeds the bound, so the difference cannot wrap. With 16777000 bytes held, 216 more
    // fit and a chunk of 217 is refused.
    size_t nBytes = nSize * nCount;
    // Refusing the chunk fails the attempt.
    if (nBytes > kMaxTextBytes - reply.m_strText.size()) {
        // libcurl reports the refusal only as a write error; this flag lets EndAttempt turn it
        // into CURLE_FILESIZE_EXCEEDED.
        reply.m_bTooLarge = true;
        return 0;
    }
    if (reply.m_strText.empty()) {
        // One allocation for the whole reply when its length is announced.
        curl_off_t nLength = -1;
        curl_easy_getinfo(reply.m_hCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nLength);
        // An unknown length is -1 and reserves nothing. The cap keeps an announced length from
        // reserving more than a reply may hold.
        if (nLength > 0) {
            reply.m_strText.reserve(static_cast<size_t>(
                std::min<curl_off_t>(nLength, static_cast<curl_off_t>(kMaxTextBytes))));
        }
    }
    reply.m_strText.append(pData, nBytes);
    return nBytes;
}

// libcurl gives a total of 0 while the size is unknown, which is passed on as -1. A nonzero return
// makes it end the transfer with CURLE_ABORTED_BY_CALLBACK, which EndAttempt takes as a cancel.
int TextProgressCallback(void* pReply, curl_off_t nTotal, curl_off_t nNow, curl_off_t, curl_off_t) {
    auto& reply = *static_cast<CTextTransfer::CReply*>(pReply);
    const ETransferStep eStep =
        (*reply.m_pProgress)(static_cast<std::int64_t>(nNow), nTotal > 0 ? nTotal : -1);
    return eStep == ETransferStep::Stop ? 1 : 0;
}

}  // namespace

CTextTransfer::CTextTransfer(std::string strUrl, const CTransferOptions& options,
                             CTransferProgress progress, bool bFailOnHttpError, CTextFetch& fetch)
    : m_strUrl(std::move(strUrl)),
      m_options(options),
      m_progress(std::move(progress)),
      m_bFailOnHttpError(bFailOnHttpError),
      m_fetch(fetch) {
    m_fetch = CTextFetch{};
    // A refused URL finishes the transfer here, so the first BeginAttempt returns false and
    // nothing is sent.
    if (CURLcode eRefused = CheckUrl(m_strUrl, "CKestrelUpdateDlg::CStringFromUrl:")) {
        m_fetch.m_error.m_nCode = eRefused;
        Finish(eRefused);
    }
}

CTextTransfer::~CTextTransfer() = default;

// Frees the reply, so whatever is wanted from it must be moved out first. The handle still holds
// the reply's address afterwards and must not run again until its options are set anew.
void CTextTransfer::Finish(int nResult) {
    m_pReply.reset();
    m_nResult = nResult;
    m_bFinished = true;
}

bool CTextTransfer::BeginAttempt(CURL* hCurl) {
    if (m_bFinished) return false;
    // Made once with the first attempt's handle and kept, so later attempts should use the same
    // handle.
    if (!m_pErrorBuffer) m_pErrorBuffer = std::make_unique<CErrorBuffer>(hCurl);
    // A new reply for each attempt keeps the partial text of a failed one out of the next.
    m_pReply = std::make_unique<CReply>();
    m_pReply->m_hCurl = hCurl;
    m_pReply->m_pProgress = &m_progress;
    SetCommonOptions(hCurl, m_strUrl, m_options);
    m_pErrorBuffer->Attach();
    if (m_options.m_nTextTotalSeconds > 0) {
        // One bound for the whole fetch: each attempt gets what is left of it.
        if (m_nAttempt == 0) {
            m_tDeadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(m_options.m_nTextTotalSeconds);
        }
        // At least 1, because libcurl reads a timeout of 0 as no limit. With a bound of 60 s and a
        // first attempt that failed after 45 s, the second gets about 15000 ms.
        curl_easy_setopt(hCurl, CURLOPT_TIMEOUT_MS, std::max(1L, MillisecondsLeft()));
    }
    curl_easy_setopt(hCurl, CURLOPT_WRITEFUNCTION, WriteStringCallback);
    curl_easy_setopt(hCurl, CURLOPT_WRITEDATA, m_pReply.get());
    // Refuses a reply whose announced length is over the bound; WriteStringCallback keeps the
    // bound when no length is announced.
    curl_easy_setopt(hCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxTextBytes));
    // Installed only for a callable progress, since TextProgressCallback calls it without a test.
    if (m_progress) {
        curl_easy_setopt(hCurl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(hCurl, CURLOPT_XFERINFOFUNCTION, TextProgressCallback);
        curl_easy_setopt(hCurl, CURLOPT_XFERINFODATA, m_pReply.get());
    }
    return true;
}

void CTextTransfer::Cancel() {
    // A finished fetch keeps its result; a late cancel changes nothing.
    if (m_bFinished) return;
    m_fetch.m_error = CTransferError{};
    m_fetch.m_error.m_nCode = CURLE_ABORTED_BY_CALLBACK;
    Finish(CURLE_ABORTED_BY_CALLBACK);
}

// Returns true only when the caller should begin another attempt; every other way out has called
// Finish or found the fetch finished or not begun. The error is filled in on each attempt, so the
// last one's remains.
bool CTextTransfer::EndAttempt(CURLcode eResult) {
    if (m_bFinished || !m_pReply) return false;
    CSTLogFile* pLog = CSTLogFile::GetInstance();
    CReply& reply = *m_pReply;
    if (eResult == CURLE_WRITE_ERROR && reply.m_bTooLarge) eResult = CURLE_FILESIZE_EXCEEDED;
    CTransferError& error = m_fetch.m_error;
    error.m_nCode = eResult;
    error.m_strDetail = m_pErrorBuffer->Text();
    curl_easy_getinfo(reply.m_hCurl, CURLINFO_SSL_VERIFYRESULT, &error.m_nVerifyResult);
    if (eResult == CURLE_ABORTED_BY_CALLBACK) return Finish(eResult), false;  // cancelled
    if (eResult == CURLE_OK) {
        long nStatus = 0;
        curl_easy_getinfo(reply.m_hCurl, CURLINFO_RESPONSE_CODE, &nStatus);
        error.m_nHttpStatus = nStatus;
        // Without m_bFailOnHttpError even a 404 page is a success: its body becomes the text, and
        // the caller must look at m_nHttpStatus.
        if (!m_bFailOnHttpError || nStatus < 400) {
            m_fetch.m_strText = std::move(reply.m_strText);
            return Finish(CURLE_OK), false;
        }
        // The server has answered; asking again at once would get the same.
        Log(pLog, "CKestrelUpdateDlg::CStringFromUrl: HTTP status %ld for %s\n", nStatus,
            m_strUrl.c_str());
        error.m_nCode = CURLE_HTTP_RETURNED_ERROR;
        error.m_strDetail = "HTTP status " + std::to_string(nStatus);
        return Finish(CURLE_HTTP_RETURNED_ERROR), false;
    }
    Log(pLog, "CKestrelUpdateDlg::CStringFromUrl: %s Retry %d\n", curl_easy_strerror(eResult),
        m_nAttempt);
    // A refused certificate ends the fetch at once, without using up the remaining attempts.
    if (IsCertificateFailure(eResult)) {
        LogCertificateRefused("CKestrelUpdateDlg::CStringFromUrl:", error.m_strDetail, m_strUrl);
        return Finish(eResult), false;
    }
    if (++m_nAttempt >= kAttempts) return Finish(eResult), false;
    // With a bound of 60 s and 59.95 s gone, 50 ms are left, less than 100, so the fetch ends with
    // the last attempt's error.
    if (m_options.m_nTextTotalSeconds > 0 && MillisecondsLeft() < kLeastAttemptMs) {
        Log(pLog, "CKestrelUpdateDlg::CStringFromUrl: %ld s have passed, no further attempt\n",
            m_options.m_nTextTotalSeconds);
        return Finish(eResult), false;
    }
    return true;
}

// Meaningful only after BeginAttempt has set the deadline, hence the m_nTextTotalSeconds test
// before each call. The steady clock keeps the bound unaffected by changes to the system time.
long CTextTransfer::MillisecondsLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_tDeadline - std::chrono::steady_clock::now());
    return static_cast<long>(left.count());
}

std::string CStringFromUrl(CURL* hCurl, const std::string& strUrl, const CTransferOptions& options,
                           const CTransferProgress& progress, bool bFailOnHttpError,
                           CTransferError* pError) {
    CTransferError localError;
    CTransferError& error = pError != nullptr ? *pError : localError;
    error = CTransferError{};
    if (hCurl == nullptr) {
        Log(CSTLogFile::GetInstance(), "CKestrelUpdateDlg::CStringFromUrl: no transfer handle\n");
        error.m_nCode = CURLE_BAD_FUNCTION_ARGUMENT;
        return {};
    }
    CTextFetch fetch;
    {
        // The inner block ends the transfer, which refers to fetch, before the contents of fetch
        // are moved out.
        CTextTransfer transfer(strUrl, options, progress, bFailOnHttpError, fetch);
        while (transfer.BeginAttempt(hCurl)) {
            if (!transfer.EndAttempt(curl_easy_perform(hCurl))) break;
        }
    }
    error = std::move(fetch.m_error);
    return std::move(fetch.m_strText);
}
