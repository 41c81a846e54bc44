#include "app/item_cause_text.h"

#include <curl/curl.h>

#include <cstring>

#include "support/localize.h"
#include "support/text_utils.h"

std::string ItemCauseText(const CItemCause& cause) {
    // An answer with a status of its own (an error page, a redirect) is
    // named by it; a plain answer that went wrong is not.
    const bool bStatusSays = cause.nHttpStatus >= 300;
    const std::string strStatus = std::to_string(cause.nHttpStatus);
    switch (cause.eCause) {
        case EItemCause::None:
            return {};
        case EItemCause::Transfer:
            if (bStatusSays) return FillPlaceholders(LocalizeText("HTTP status %1"), {strStatus});
            // The library's own words are the most precise ("transfer closed
            // with 1024 bytes remaining to read").
            return FillPlaceholders(
                LocalizeText("the transfer failed: %1"),
                {!cause.strDetail.empty()
                     ? cause.strDetail
                     : curl_easy_strerror(static_cast<CURLcode>(cause.nTransferCode))});
        case EItemCause::DigestMismatch:
            return bStatusSays
                       ? FillPlaceholders(
                             LocalizeText("the answer (HTTP status %1) is not the listed file"),
                             {strStatus})
                       : LocalizeText("what arrived is not the listed file (its digest differs)");
        case EItemCause::MediumRefused:
            return cause.nErrno != 0 ? FillPlaceholders(LocalizeText("the medium refused it: %1"),
                                                        {std::strerror(cause.nErrno)})
                                     : LocalizeText("the medium refused it");
        case EItemCause::Refused:
            return FillPlaceholders(LocalizeText("refused: %1"), {cause.strDetail});
        case EItemCause::CannotReduce:
            return LocalizeText("the chart could not be reduced for the device");
        case EItemCause::MediumRemoved:
            return LocalizeText("the medium was removed before the file was in place");
        case EItemCause::Cancelled:
            return LocalizeText("cancelled");
    }
    return {};
}
