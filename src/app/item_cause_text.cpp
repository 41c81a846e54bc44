#include "app/item_cause_text.h"

#include <cstring>

#include "support/localize.h"
#include "support/text_utils.h"

namespace {

std::string Filled(const char* szText, const std::string& strValue) {
    return ReplaceAll(szText, "%1", strValue);
}

// An answer other than 2xx: what came was the service's, not the file.
bool IsErrorStatus(long nStatus) { return nStatus >= 300; }

}  // namespace

std::string ItemCauseText(const CItemCause& cause) {
    switch (cause.eCause) {
        case EItemCause::None:
            return {};
        case EItemCause::Transfer:
            if (IsErrorStatus(cause.nHttpStatus)) {
                return Filled(LocalizeText("the service answered HTTP status %1"),
                              std::to_string(cause.nHttpStatus));
            }
            if (!cause.strDetail.empty())
                return Filled(LocalizeText("the transfer failed: %1"), cause.strDetail);
            return Filled(LocalizeText("the transfer failed (code %1)"),
                          std::to_string(cause.nTransferCode));
        case EItemCause::DigestMismatch:
            if (IsErrorStatus(cause.nHttpStatus)) {
                return Filled(
                    LocalizeText("the service answered HTTP status %1 instead of the file"),
                    std::to_string(cause.nHttpStatus));
            }
            return LocalizeText("the file that arrived does not match its checksum");
        case EItemCause::MediumRefused:
            return Filled(
                LocalizeText("the medium refused the file: %1"),
                cause.nErrno != 0 ? std::string(std::strerror(cause.nErrno)) : cause.strDetail);
        case EItemCause::Refused:
            return Filled(LocalizeText("the record was refused: %1"), cause.strDetail);
        case EItemCause::CannotReduce:
            return LocalizeText("the chart could not be reduced");
        case EItemCause::MediumRemoved:
            return LocalizeText("the medium was removed before the file was in place");
        case EItemCause::Cancelled:
            return LocalizeText("cancelled");
    }
    return {};
}
