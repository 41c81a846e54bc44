#pragma once
// A message of the run that asks nothing, as a value: what happened, with
// its parameters, and the box the window shows for it. A front end words it
// its own way from the code and the parameters; the box's text is there for
// the front ends that show the window's words.

#include <string>

#include "net/url_transfer.h"
#include "update/product_lookup.h"
#include "update/run_result.h"

enum class ERunMessage {
    BadDestination,      // strPath: the folder tried holds no "maps"
    FolderBusy,          // strPath: another run updates that device folder
    DatabaseNotOurs,     // strPath: the database; strDetail: the schema it holds
    LookupFailed,        // eLookup, strHost, nPort, transfer; strDetail: the service's words
    DocumentNotRead,     // strUrl, cause: an update-info document did not arrive
    CannotWriteLicence,  // strPath: the licence file; transfer.m_nErrno
    MediumRemoved,       // strPath: the device folder whose medium went
    NoKeptDocuments,     // strDetail: the serial; strPath: the store's folder
    Finished,            // the closing box of a run that dealt with every item
    FinishedWithErrors,  // ... of which some failed
    Cancelled,           // ... or that was cancelled
};

// The code as scripts read it: "lookup_failed", "document_not_read"...
const char* RunMessageCode(ERunMessage eCode);

struct CRunMessage {
    ERunMessage eCode = ERunMessage::Finished;
    // The box as the window shows it, in the user's language.
    std::string strText, strTitle;
    std::string strPath;
    std::string strUrl;
    std::string strDetail;
    // Where the lookup went.
    std::string strHost;
    long nPort = 0;
    ELookupOutcome eLookup = ELookupOutcome::Success;
    // Why a connection failed (the lookup) or a file was not written (the
    // licence).
    CTransferError transfer;
    // Why a document did not arrive.
    CItemCause cause;
};
