/*
 * Maps each ERunMessage to a fixed text through a switch without a default, so a compiler that
 * warns of unhandled enumerators can point to one added without its text.
 */
#include "update/run_message.h"

// The result is a string literal: it stays valid for the whole program and must not be freed.
const char* RunMessageCode(ERunMessage eCode) {
    switch (eCode) {
        case ERunMessage::BadDestination:
            return "bad_destination";
        case ERunMessage::FolderBusy:
            return "folder_busy";
        case ERunMessage::DatabaseNotOurs:
            return "database_not_ours";
        case ERunMessage::LookupFailed:
            return "lookup_failed";
        case ERunMessage::DocumentNotRead:
            return "document_not_read";
        case ERunMessage::CannotWriteLicence:
            return "cannot_write_licence";
        case ERunMessage::MediumRemoved:
            return "medium_removed";
        case ERunMessage::NoKeptDocuments:
            return "no_kept_documents";
        case ERunMessage::Finished:
            return "finished";
        case ERunMessage::FinishedWithErrors:
            return "finished_with_errors";
        case ERunMessage::Cancelled:
            return "cancelled";
    }
    // Reached only by a value that is no enumerator, such as a cast integer; callers get an empty
    // text, not null.
    return "";
}
