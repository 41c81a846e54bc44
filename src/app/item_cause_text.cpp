/*
 * Turns failure causes held as enums, curl codes, HTTP statuses and errno values into sentences.
 * RunMessageCauseText is the way in for a run's message: by the message's code it hands on to
 * ConnectionCauseText, to ItemCauseText, or words a write error itself. ConnectionCauseText relies
 * on ConnectionCauseOf to sort the curl code first. An empty string means there is no cause to
 * add.
 */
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
            // The status goes before curl's words: 503 gives "HTTP status 503" even when strDetail
            // is filled.
            if (bStatusSays) return FillPlaceholders(LocalizeText("HTTP status %1"), {strStatus});
            // The library's own words are the most precise ("transfer closed
            // with 1024 bytes remaining to read").
            return FillPlaceholders(
                LocalizeText("the transfer failed: %1"),
                {!cause.strDetail.empty()
                     ? cause.strDetail
                     : curl_easy_strerror(static_cast<CURLcode>(cause.nTransferCode))});
        case EItemCause::DigestMismatch:
            // With status 404 the sentence names the status; with 200 the answer itself was in
            // order, so the digest is given as the reason.
            return bStatusSays
                       ? FillPlaceholders(
                             LocalizeText("the answer (HTTP status %1) is not the listed file"),
                             {strStatus})
                       : LocalizeText("what arrived is not the listed file (its digest differs)");
        case EItemCause::MediumRefused:
            // An errno of 0 means no system reason is known, and strerror would then describe a
            // success, so the sentence goes without one.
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
        case EItemCause::NotInStore:
            return LocalizeText("not in the store of files on this computer");
    }
    return {};
}

bool IsWantOfNetwork(const CTransferError& error) {
    // A status shows that a server answered, so a timeout in the middle of a 200 answer does not
    // count as a missing network.
    if (error.m_nHttpStatus != 0) return false;
    switch (error.m_nCode) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
            return true;
        default:
            return false;
    }
}

// Certificate failures are sorted out first. An unresolved proxy falls under Other, although
// IsWantOfNetwork counts it, because the UnknownName sentence would blame the host's name for it.
EConnectionCause ConnectionCauseOf(const CTransferError& error) {
    if (IsCertificateFailure(error.m_nCode)) return EConnectionCause::Certificate;
    if (error.m_nCode == CURLE_COULDNT_RESOLVE_HOST) return EConnectionCause::UnknownName;
    return EConnectionCause::Other;
}

std::string ConnectionCauseText(const CTransferError& error, const std::string& strHost,
                                long nPort) {
    // curl's general text for the code stands in when the error has no detail, so the placeholder
    // is not left blank.
    const std::string strDetail = !error.m_strDetail.empty()
                                      ? error.m_strDetail
                                      : curl_easy_strerror(static_cast<CURLcode>(error.m_nCode));
    switch (ConnectionCauseOf(error)) {
        case EConnectionCause::Certificate:
            switch (CertificateProblem(error)) {
                case ECertificateProblem::Expired:
                    return FillPlaceholders(LocalizeText("the certificate of %1 has expired (%2)"),
                                            {strHost, strDetail});
                case ECertificateProblem::WrongName:
                    return FillPlaceholders(
                        LocalizeText("the certificate of %1 is made out to another name (%2)"),
                        {strHost, strDetail});
                case ECertificateProblem::NotTrusted:
                    // This leaves the inner switch only and lands on the "not trusted" sentence
                    // below, which also serves any problem without a case of its own.
                    break;
            }
            return FillPlaceholders(LocalizeText("the certificate of %1 is not trusted (%2)"),
                                    {strHost, strDetail});
        case EConnectionCause::UnknownName:
            return FillPlaceholders(LocalizeText("the name %1 could not be resolved"), {strHost});
        case EConnectionCause::Other:
            // Goes on to the general sentence after the switch, the only one that names the port.
            break;
    }
    return FillPlaceholders(LocalizeText("no answer from %1 port %2: %3"),
                            {strHost, std::to_string(nPort), strDetail});
}

std::string RunMessageCauseText(const CRunMessage& message) {
    switch (message.eCode) {
        case ERunMessage::LookupFailed:
            // Only a failed connection carries a transfer error worth wording; for other lookup
            // outcomes the message stands alone.
            if (message.eLookup != ELookupOutcome::ConnectionFailed) return {};
            return ConnectionCauseText(message.transfer, message.strHost, message.nPort);
        case ERunMessage::DocumentNotRead:
            return ItemCauseText(message.cause);
        case ERunMessage::CannotWriteLicence:
            // Without an errno there is no reason to name, as with MediumRefused above, but here
            // nothing at all is added.
            if (message.transfer.m_nErrno == 0) return {};
            return FillPlaceholders(LocalizeText("the medium refused it: %1"),
                                    {std::strerror(message.transfer.m_nErrno)});
        // A new message code gets no cause text until it has a case here.
        default:
            return {};
    }
}
