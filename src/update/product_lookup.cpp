#include "update/product_lookup.h"

#include <cstdlib>

#include "net/service_settings.h"
#include "net/url_transfer.h"
#include "support/file_utils.h"
#include "support/localize.h"
#include "support/text_utils.h"

namespace {

// The reasons the service gives for a refused serial, shown translated.
[[maybe_unused]] constexpr const char* kServiceReasons[] = {MarkText("Unknown map serial")};

// Only spaces and line breaks are trimmed; a tab stays part of the URL.
std::string TrimSpacesAndLineBreaks(const std::string& text) { return Trim(text, " \r\n"); }

// The three characters after the first "class=" (fewer at the end of the
// URL), A to Z lowered; the search itself is case-sensitive.
std::string ClassCode(const std::string& strURL) {
    const std::size_t pos = strURL.find("class=");
    if (pos == std::string::npos) return {};
    return ToLowerAscii(strURL.substr(pos + 6, 3));
}

CUpdateInfoUrl MakeUpdateInfoUrl(const std::string& strPiece, const std::string& strBase) {
    std::string text = ReplaceAll(strPiece, "</productURL>", "");
    text = ReplaceAll(text, "</productinfo>", "");
    text = ReplaceAll(text, "&#38;", "&");
    CUpdateInfoUrl url;
    url.strURL = TrimSpacesAndLineBreaks(strBase + text);
    url.strClass = ClassCode(url.strURL);
    return url;
}

CLookupResult Failure(ELookupOutcome eOutcome, std::string strMessage, std::string strTitle) {
    CLookupResult result;
    result.eOutcome = eOutcome;
    result.strMessage = std::move(strMessage);
    result.strTitle = std::move(strTitle);
    return result;
}

CLookupResult BadResponse(const std::string& strReply) {
    return Failure(ELookupOutcome::BadResponse, LocalizeText("Bad response\n") + strReply,
                   LocalizeText("Map Download"));
}

// Field 1 read as the C library reads a decimal number.
bool IsStatusOk(const std::string& strStatus) {
    return std::strtoll(strStatus.c_str(), nullptr, 10) == 200;
}

CLookupResult ReadReply(const std::string& strReply, const std::string& strUpdateInfoBase) {
    if (strReply.empty()) {
        return Failure(ELookupOutcome::ConnectionFailed, LocalizeText("Connection failed"),
                       LocalizeText("Map Download"));
    }
    std::vector<std::string> fields;
    const int nFields = SplitString(fields, strReply, "\"");
    if (nFields < 6) return BadResponse(strReply);
    if (!IsStatusOk(fields[1])) {
        // The service's reason is translated when it is one the tables know.
        CLookupResult result =
            Failure(ELookupOutcome::ErrorStatus,
                    LocalizeText("Download Error: ") + std::string(LocalizeText(fields[5].c_str())),
                    LocalizeText("Map Download"));
        result.strServiceText = fields[5];
        return result;
    }
    std::vector<std::string> pieces;
    const int nPieces = SplitString(pieces, strReply, "<productURL>");
    if (nPieces < 2) return BadResponse(strReply);
    // Without field 7 there is no agreement to show, and the run needs one.
    if (nFields < 8) return BadResponse(strReply);

    CLookupResult result;
    result.eOutcome = ELookupOutcome::Success;
    result.strProductName = nFields >= 14 ? fields[11] + " " + fields[13] : "Unknown";
    result.strAgreementUrl = fields[7];
    result.strReply = strReply;
    for (int k = 1; k < nPieces; ++k) {
        result.urls.push_back(MakeUpdateInfoUrl(pieces[k], strUpdateInfoBase));
    }
    return result;
}

}  // namespace

CLookupResult ReadLookupReply(const std::string& strReply, const std::string& strUpdateInfoBase) {
    try {
        return ReadReply(strReply, strUpdateInfoBase);
    } catch (...) {
        // Only memory can fail here; the run ends as after a reply it cannot use.
        return Failure(ELookupOutcome::BadResponse, LocalizeText("Bad response\n"),
                       LocalizeText("Map Download"));
    }
}

CLookupResult LookupProduct(CURL* hCurl, const std::string& strSerial,
                            const CServiceSettings& settings, const CTransferOptions& options,
                            const CTransferProgress& progress) {
    std::string strReply;
    std::string strBase;
    CTransferError error;
    try {
        strReply =
            CStringFromUrl(hCurl, settings.LookupUrl(strSerial), options, progress, false, &error);
        strBase = settings.UpdateInfoBase();
    } catch (...) {
        strReply.clear();
    }
    CLookupResult result = ReadLookupReply(strReply, strBase);
    if (result.eOutcome == ELookupOutcome::ConnectionFailed) result.transferError = error;
    return result;
}
