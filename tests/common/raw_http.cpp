/*
 * Makes one libcurl GET per call and hands back what arrived uninterpreted: result code, status,
 * header text and body. RawFetch creates a handle, lends it to RawGet and frees it through
 * CCurlCleanup on return; callers of RawGet keep their own handle and can use it again.
 */
#include "common/raw_http.h"

#include <memory>

#include "support/text_utils.h"

namespace {

// libcurl takes a returned count other than the one it passed in as a failed write and aborts the
// transfer, so the full size goes back.
size_t Append(char* pData, size_t nSize, size_t nCount, void* pText) {
    static_cast<std::string*>(pText)->append(pData, nSize * nCount);
    return nSize * nCount;
}

struct CCurlCleanup {
    void operator()(CURL* hCurl) const { curl_easy_cleanup(hCurl); }
};

}  // namespace

std::string CRawReply::Header(const std::string& strName) const {
    const std::string strLower = ToLowerAscii(strHeaders);
    const size_t nPos = strLower.find("\r\n" + ToLowerAscii(strName) + ":");
    if (nPos == std::string::npos) return "-";
    // The match begins at the line break, so the name's length plus 3 steps over CR, LF, name and
    // colon; an empty value gives an empty string.
    const size_t nBegin = strHeaders.find_first_not_of(' ', nPos + strName.size() + 3);
    return strHeaders.substr(nBegin, strHeaders.find("\r\n", nBegin) - nBegin);
}

CRawReply RawGet(CURL* hCurl, const std::string& strUrl, const std::string& strRange,
                 const std::string& strCaFile, curl_off_t nResumeFrom) {
    CRawReply reply;
    curl_easy_reset(hCurl);
    curl_easy_setopt(hCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(hCurl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(hCurl, CURLOPT_USERAGENT, "KestrelUpdater");
    curl_easy_setopt(hCurl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(hCurl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(hCurl, CURLOPT_WRITEDATA, &reply.strBody);
    curl_easy_setopt(hCurl, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(hCurl, CURLOPT_HEADERDATA, &reply.strHeaders);
    if (!strRange.empty()) curl_easy_setopt(hCurl, CURLOPT_RANGE, strRange.c_str());
    if (!strCaFile.empty()) curl_easy_setopt(hCurl, CURLOPT_CAINFO, strCaFile.c_str());
    if (nResumeFrom > 0) curl_easy_setopt(hCurl, CURLOPT_RESUME_FROM_LARGE, nResumeFrom);
    reply.eCode = curl_easy_perform(hCurl);
    curl_easy_getinfo(hCurl, CURLINFO_RESPONSE_CODE, &reply.nStatus);
    return reply;
}

CRawReply RawFetch(const std::string& strUrl, const std::string& strCaFile,
                   curl_off_t nResumeFrom) {
    std::unique_ptr<CURL, CCurlCleanup> hCurl(curl_easy_init());
    return RawGet(hCurl.get(), strUrl, "", strCaFile, nResumeFrom);
}
