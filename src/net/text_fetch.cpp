// The text fetch: a lookup reply or an update-info document, held in memory
// and bounded.

#include <algorithm>

#include "net/url_rules.h"
#include "net/url_transfer.h"
#include "support/log_file.h"

using namespace url_transfer;

namespace {

// Lookup replies, update-info documents: anything larger is not one of them.
constexpr size_t kMaxTextBytes = 16 * 1024 * 1024;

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

}  // namespace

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
