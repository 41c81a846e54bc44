/*
 * Turns the enum values of a run into fixed words and its records into JSON values, and writes
 * such values as text. The builders nest: messages and document failures embed the object made for
 * a cause, which in turn takes its code from the cause's word. Optional details are mostly left
 * out when unset. Text is made last, in JsonText, which JsonArrayLines calls for each element. The
 * words are part of the output, so renaming one changes what its readers must match.
 */
#include "app/cli/json_output.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "support/platform.h"

// A removal has two words: "revoke" or "delete" while it is still pending, "revoked" or "deleted"
// otherwise. The other actions have one word each.
const char* ActionKey(const CItemDecision& decision) {
    switch (decision.eAction) {
        case EItemAction::Fetch:
            return "fetch";
        case EItemAction::UpToDate:
            return "up_to_date";
        case EItemAction::Revoke:
            return decision.bRemovalPending ? "revoke" : "revoked";
        case EItemAction::Delete:
            return decision.bRemovalPending ? "delete" : "deleted";
        case EItemAction::Refuse:
            return "refused";
    }
    // Reached only by a value that matches no case. The switch has no default, so a compiler can
    // warn when a new enumerator lacks its word.
    return "";
}

// Returns nullptr for None, where the other key functions return a string, if an empty one. A
// caller must test the result before making a std::string of it.
const char* ReasonKey(EFetchReason eReason) {
    switch (eReason) {
        case EFetchReason::Missing:
            return "missing";
        case EFetchReason::Forced:
            return "forced";
        case EFetchReason::DigestDiffers:
            return "digest_differs";
        case EFetchReason::Unverifiable:
            return "unverifiable";
        case EFetchReason::ChartOlder:
            return "chart_older";
        case EFetchReason::NotAFile:
            return "not_a_file";
        case EFetchReason::None:
            break;
    }
    return nullptr;
}

// The three digest errors keep separate words, so a reader can tell them apart. Canceled is
// written "cancelled", the spelling CauseKey and RunEndKey use as well.
const char* StatusKey(EItemStatus eStatus) {
    switch (eStatus) {
        case EItemStatus::None:
            return "none";
        case EItemStatus::Loading:
            return "loading";
        case EItemStatus::Checksum:
            return "checksum";
        case EItemStatus::Ok:
            return "ok";
        case EItemStatus::UpToDate:
            return "up_to_date";
        case EItemStatus::Error:
            return "error";
        case EItemStatus::Md5Error:
            return "md5_error";
        case EItemStatus::LocalMd5Error:
            return "local_md5_error";
        case EItemStatus::RemoteMd5Error:
            return "remote_md5_error";
        case EItemStatus::Canceled:
            return "cancelled";
        case EItemStatus::Revoked:
            return "revoked";
        case EItemStatus::Deleted:
            return "deleted";
    }
    return "";
}

// None gives an empty word, but CauseJson returns before asking for it, so "code" isn't empty for
// any listed cause.
const char* CauseKey(EItemCause eCause) {
    switch (eCause) {
        case EItemCause::None:
            return "";
        case EItemCause::Transfer:
            return "transfer";
        case EItemCause::DigestMismatch:
            return "digest_mismatch";
        case EItemCause::MediumRefused:
            return "medium_refused";
        case EItemCause::Refused:
            return "refused";
        case EItemCause::CannotReduce:
            return "cannot_reduce";
        case EItemCause::MediumRemoved:
            return "medium_removed";
        case EItemCause::Cancelled:
            return "cancelled";
        case EItemCause::NotInStore:
            return "not_in_store";
    }
    return "";
}

// Gives null for no cause, else an object with "code" and whatever details are set. A Transfer
// cause with HTTP status 404 and nothing else becomes {"code":"transfer","http_status":404}.
CJson CauseJson(const CItemCause& cause) {
    if (cause.eCause == EItemCause::None) return CJson();
    CJson out = {{"code", CauseKey(cause.eCause)}};
    // Zero stands for "not set" in each of these numbers, so the key is left out and a reader
    // doesn't take 0 for a real code.
    if (cause.nHttpStatus != 0) out["http_status"] = cause.nHttpStatus;
    if (cause.nTransferCode != 0) out["transfer_code"] = cause.nTransferCode;
    if (cause.nErrno != 0) out["errno"] = cause.nErrno;
    if (!cause.strDetail.empty()) out["detail"] = cause.strDetail;
    return out;
}

namespace {

const char* LookupKey(ELookupOutcome eOutcome) {
    switch (eOutcome) {
        case ELookupOutcome::Success:
            return "success";
        case ELookupOutcome::ConnectionFailed:
            return "connection_failed";
        case ELookupOutcome::BadResponse:
            return "bad_response";
        case ELookupOutcome::ErrorStatus:
            return "error_status";
    }
    return "";
}

// Starts as an object, not as null, so the result has one type even when no field is set;
// MessageJson then finds it empty and leaves the key out.
CJson TransferJson(const CTransferError& error) {
    CJson out = CJson::object();
    if (error.m_nCode != 0) out["transfer_code"] = error.m_nCode;
    if (error.m_nHttpStatus != 0) out["http_status"] = error.m_nHttpStatus;
    if (error.m_nVerifyResult != 0) out["tls_verify_result"] = error.m_nVerifyResult;
    if (error.m_nErrno != 0) out["errno"] = error.m_nErrno;
    if (!error.m_strDetail.empty()) out["detail"] = error.m_strDetail;
    return out;
}

}  // namespace

// "event", "code", "title" and "text" are in every message; the rest depends on what the message
// carries.
CJson MessageJson(const CRunMessage& message) {
    CJson out = {{"event", "message"}, {"code", RunMessageCode(message.eCode)}};
    if (!message.strPath.empty()) out["path"] = message.strPath;
    if (!message.strUrl.empty()) out["url"] = message.strUrl;
    // The detail text means something else for each of these codes, so it gets a key that says
    // what it is: "service_text", "schema" or "serial". For other codes it isn't written. A new
    // code that uses it needs a branch here.
    if (message.eCode == ERunMessage::LookupFailed) {
        out["lookup"] = LookupKey(message.eLookup);
        out["host"] = message.strHost;
        out["port"] = message.nPort;
        if (!message.strDetail.empty()) out["service_text"] = message.strDetail;
    } else if (message.eCode == ERunMessage::DatabaseNotOurs) {
        out["schema"] = message.strDetail;
    } else if (message.eCode == ERunMessage::NoKeptDocuments) {
        out["serial"] = message.strDetail;
    }
    if (CJson transfer = TransferJson(message.transfer); !transfer.empty()) {
        out["transfer"] = std::move(transfer);
    }
    // Tested here because CauseJson would return null for None, and the message would then carry
    // "cause": null instead of no such key.
    if (message.cause.eCause != EItemCause::None) out["cause"] = CauseJson(message.cause);
    out["title"] = message.strTitle;
    out["text"] = message.strText;
    return out;
}

// Starts as an array, so that no failures give [] and not null. The order of the failures is kept,
// and a failure without a cause has a null "cause".
CJson DocumentFailuresJson(const std::vector<CDocumentFailure>& failures) {
    CJson out = CJson::array();
    for (const CDocumentFailure& failure : failures) {
        out.push_back({{"url", failure.strUrl}, {"cause", CauseJson(failure.cause)}});
    }
    return out;
}

// Two pairs share a word: TransferCancelled and Cancelled are both "cancelled", NoTransferHandle
// and Aborted both "aborted". The output alone can't tell the members of a pair apart.
const char* RunEndKey(ERunEnd eEnd) {
    switch (eEnd) {
        case ERunEnd::Finished:
            return "finished";
        case ERunEnd::TransferCancelled:
        case ERunEnd::Cancelled:
            return "cancelled";
        case ERunEnd::BadDestination:
            return "bad_destination";
        case ERunEnd::LookupFailed:
            return "lookup_failed";
        case ERunEnd::CannotWriteLicence:
            return "cannot_write_licence";
        case ERunEnd::LicenceRefused:
            return "licence_refused";
        case ERunEnd::FolderBusy:
            return "folder_busy";
        case ERunEnd::DatabaseNotOurs:
            return "database_not_ours";
        case ERunEnd::NoSpace:
            return "no_space";
        case ERunEnd::MeteredStopped:
            return "metered_stopped";
        case ERunEnd::Checked:
            return "checked";
        case ERunEnd::MediumRemoved:
            return "medium_removed";
        case ERunEnd::NoKeptDocuments:
            return "no_kept_documents";
        case ERunEnd::NoTransferHandle:
        case ERunEnd::Aborted:
            return "aborted";
    }
    return "";
}

const char* PhaseKey(ERunPhase ePhase) {
    switch (ePhase) {
        case ERunPhase::Idle:
            return "idle";
        case ERunPhase::Lookup:
            return "lookup";
        case ERunPhase::Documents:
            return "documents";
        case ERunPhase::Planning:
            return "planning";
        case ERunPhase::Licence:
            return "licence";
        case ERunPhase::Items:
            return "items";
    }
    return "";
}

// Local time with its offset from UTC. A negative time, or one that can't be converted, gives an
// empty string, which callers must expect. Second 0 in a zone one hour ahead gives
// "1970-01-01T01:00:00+01:00".
std::string IsoLocalTime(std::int64_t nSeconds) {
    const auto tTime = static_cast<std::time_t>(nSeconds);
    std::tm local{};
    if (nSeconds < 0 || !platform::ToLocalTime(tTime, local)) return {};
    // The local fields are read as if they were UTC; the result differs from the true time by just
    // the zone's offset, daylight saving included. One hour ahead, second 0 shows 01:00:00, which
    // reads as 3600, so the offset is 3600.
    const long nOffset = static_cast<long>(platform::UtcFieldsToCalendarTime(local) - tTime);
    // The sign is printed separately, so the division and remainder work on a positive number:
    // -12600 seconds become 210 minutes, then 3 and 30, printed as "-03:30".
    const long nMinutes = std::labs(nOffset) / 60;
    char szText[64];
    std::snprintf(szText, sizeof szText, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, nOffset < 0 ? '-' : '+', nMinutes / 60,
                  nMinutes % 60);
    return szText;
}

std::string IsoLocalTimeNow() {
    return IsoLocalTime(static_cast<std::int64_t>(std::time(nullptr)));
}

// Writes a value on a single line, which lets events be told apart by line. Bytes that aren't
// valid UTF-8, as a path may hold, are replaced, where the default handler would throw. A second
// pass escapes DEL and the C1 controls, which the dump leaves as they are and a terminal might act
// on.
std::string JsonText(const CJson& value) {
    const std::string strDumped = value.dump(-1, ' ', false, CJson::error_handler_t::replace);
    // The dump is valid UTF-8: a 0xC2 byte always begins a character, and
    // DEL and the C1 controls appear only inside strings, where an escape
    // means the same.
    std::string strOut;
    strOut.reserve(strDumped.size());
    for (std::size_t i = 0; i < strDumped.size(); ++i) {
        const auto c = static_cast<unsigned char>(strDumped[i]);
        const bool bC1 = c == 0xC2 && i + 1 < strDumped.size() &&
                         static_cast<unsigned char>(strDumped[i + 1]) < 0xA0;
        if (c != 0x7F && !bC1) {
            strOut += strDumped[i];
            continue;
        }
        const unsigned nCode = bC1 ? static_cast<unsigned char>(strDumped[++i]) : c;
        char szEscape[8];
        std::snprintf(szEscape, sizeof szEscape, "\\u%04x", nCode);
        strOut += szEscape;
    }
    return strOut;
}

// One element a line, yet the whole is a single JSON array. The empty array is handled first, as
// the code below would split its brackets over two lines.
std::string JsonArrayLines(const std::vector<CJson>& elements) {
    if (elements.empty()) return "[]\n";
    std::string strOut = "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // The comma goes before each element but the first, so none is left trailing after the
        // last, which JSON doesn't allow.
        strOut += (i == 0 ? "\n  " : ",\n  ") + JsonText(elements[i]);
    }
    return strOut + "\n]\n";
}
