#pragma once
// What a run tells its front end while it works, and what it asks of the
// user. The run calls both on its own thread (which may not be the front
// end's); a front end shows the events its own way and answers the
// questions, and nothing is read back from it.

#include <cstdint>
#include <string>

#include "update/dlitem.h"
#include "update/run_message.h"
#include "update/run_progress.h"
#include "update/run_result.h"
#include "update/update_plan.h"

class CRunObserver {
public:
    virtual ~CRunObserver() = default;

    // The run has moved on to ePhase.
    virtual void OnPhase(ERunPhase /*ePhase*/) {}
    // Update-info document nDocument (1-based) of nDocuments is being fetched.
    virtual void OnDocument(int /*nDocument*/, int /*nDocuments*/) {}
    // ... and was read (a document that did not arrive is not read).
    virtual void OnDocumentRead(int /*nDocument*/, int /*nDocuments*/) {}
    // An installing run has decided every record (before its licence): what
    // it fetches, and how much of it the store of verified files gives.
    virtual void OnPlanned(const CUpdatePlan& /*plan*/) {}
    // The installation has reached record nIndex (0-based, in list order).
    virtual void OnItemAdded(int /*nIndex*/, const DLITEM& /*item*/) {}
    // The record's status changed (the last one it gets is its outcome).
    // With several transfers at once, several records may be "Loading.."
    // while later ones are reached; each record's statuses keep their order.
    virtual void OnItem(int /*nIndex*/, EItemStatus /*eStatus*/) {}
    // Why the record ends as it will: told just before that status, for a
    // record that fails, is refused or is cancelled.
    virtual void OnItemCause(int /*nIndex*/, const CItemCause& /*cause*/) {}
    // Where the run stands (see run_progress.h): a few times a second while
    // bytes arrive (the licence's, then the records'), when the items begin,
    // after every record dealt with, and once complete.
    virtual void OnProgress(const CRunProgress& /*progress*/) {}
    // Every record was dealt with, or a transfer was cancelled: the file and
    // the whole stand at their end.
    virtual void OnComplete() {}
    // A message for the user that asks nothing (a box with OK).
    virtual void OnMessage(const CRunMessage& /*message*/) {}
    // The run's closing box ("Download finished", "... with errors",
    // "Download cancelled"), with what the run did so far, so that a front
    // end can add the counts and the causes; by default the plain box.
    virtual void OnClosingMessage(const CRunMessage& message, const CRunResult& /*result*/) {
        OnMessage(message);
    }
    // The run is about to look at its cancel flag. A front end that runs
    // the run on its own thread handles the user's input here.
    virtual void OnPoll() {}
};

class CRunQuestions {
public:
    virtual ~CRunQuestions() = default;
    // The product's licence: true when the user accepts it.
    virtual bool AcceptLicence(const std::string& strTitle, const std::string& strText) = 0;
    // The medium looks too small for the update (strText says why, with the
    // figures of the plan): true to go on anyway.
    virtual bool GoOnWhenShort(const CUpdatePlan& plan, const std::string& strText,
                               const std::string& strTitle) = 0;
    // The network connection is metered and the plan fetches nFetchBytes,
    // more than the setting's nLimit: true to fetch them now. Asked before
    // the first item's transfer.
    virtual bool GoOnWhenMetered(std::int64_t nFetchBytes, std::int64_t nLimit) = 0;
};
