/*
 * Builds run results by hand from a table, with no service, transfer or medium behind them, and
 * checks the two verdicts a result gives on itself. Each row sets how the run ended, its item
 * statuses and its failures outside the items; the loop turns these into a fresh result and
 * compares both answers.
 */
#include "update/run_result.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

struct CResultCase {
    const char* pszWhat;
    ERunEnd eEnd;
    // The list doesn't own its statuses: their array lives as long as the table initialized with
    // it, so a row copied out must not outlive that table.
    std::initializer_list<EItemStatus> statuses;
    bool bFailedDocument;
    int nRecordFailures;
    bool bMapListUnread;
    bool bHasFailures;
    // Expected only where the run reached Finished and an item, document or record failed; each
    // such row expects bHasFailures too. A cancelled run has failures but did not finish with
    // errors.
    bool bFinishedWithErrors;
};

// Whether a run tells its front end (and a script, through the exit code)
// that something it asked for did not happen.
TEST(RunResult, FailuresAreWhatTheUserAskedForAndDidNotGet) {
    using S = EItemStatus;
    const CResultCase cases[] = {
        {"all done",
         ERunEnd::Finished,
         {S::Ok, S::UpToDate, S::Revoked, S::Deleted},
         false,
         0,
         false,
         false,
         false},
        {"nothing listed", ERunEnd::Finished, {}, false, 0, false, false, false},
        {"a check", ERunEnd::Checked, {}, false, 0, false, false, false},
        {"a transfer failed", ERunEnd::Finished, {S::Ok, S::Error}, false, 0, false, true, true},
        {"a digest failed", ERunEnd::Finished, {S::Md5Error, S::Ok}, false, 0, false, true, true},
        {"a document missing", ERunEnd::Finished, {S::Ok}, true, 0, false, true, true},
        {"a record not written", ERunEnd::Finished, {S::Ok}, false, 1, false, true, true},
        // The closing box comes before the list is read back; only the result says it.
        {"map list unread", ERunEnd::Finished, {S::Ok}, false, 0, true, true, false},
        {"cancelled at a transfer",
         ERunEnd::TransferCancelled,
         {S::Ok, S::Canceled},
         false,
         0,
         false,
         true,
         false},
        {"cancelled between items", ERunEnd::Cancelled, {S::Ok}, false, 0, false, true, false},
        {"licence refused", ERunEnd::LicenceRefused, {}, false, 0, false, true, false},
        {"stopped when short of space", ERunEnd::NoSpace, {}, false, 0, false, true, false},
        {"medium removed", ERunEnd::MediumRemoved, {S::Ok}, false, 0, false, true, false},
        {"a check that failed a document", ERunEnd::Checked, {}, true, 0, false, true, false},
    };
    for (const CResultCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CRunResult result;
        result.eEnd = c.eEnd;
        // Only the status differs between items, so {Ok, Error} gives two items with one failure,
        // and an empty list leaves the result without items.
        for (EItemStatus eStatus : c.statuses) {
            CItemOutcome outcome;
            outcome.strName = "name";
            outcome.strPath = "/path";
            outcome.eStatus = eStatus;
            result.items.push_back(outcome);
        }
        // One entry with an empty cause is enough to count as a failed document.
        if (c.bFailedDocument) result.failedDocuments.push_back({"http://127.0.0.1/info.php", {}});
        result.nRecordFailures = c.nRecordFailures;
        result.bMapListUnread = c.bMapListUnread;
        EXPECT_EQ(result.HasFailures(), c.bHasFailures);
        EXPECT_EQ(result.FinishedWithErrors(), c.bFinishedWithErrors);
    }
}

}  // namespace
