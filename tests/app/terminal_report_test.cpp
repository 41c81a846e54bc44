/*
 * Checks the summary a terminal run ends with, in two halves. SummariseRun turns the outcomes of
 * single items into counts, bytes and a list of failures, and RunSummaryText turns such a summary
 * into the closing lines in the current language. The tests feed each half separately, so a wrong
 * count and a wrong wording show up in different places. The language is global state and has to
 * be set before a text is made.
 */
#include "app/cli/terminal_report.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/localize.h"

namespace {

// Each test picks its own language; setting it back to 0 keeps that choice from reaching the next
// test.
class TerminalReportTest : public ::testing::Test {
protected:
    void TearDown() override { SetUiLanguage(0); }
};

CItemCause Cause(EItemCause eCause, long nHttpStatus = 0) {
    CItemCause cause;
    cause.eCause = eCause;
    cause.nHttpStatus = nHttpStatus;
    return cause;
}

// Leaves the failures and the flushed flag at their defaults; a test that needs them sets them
// afterwards.
CRunSummary Summary(int nFetched, int nUpToDate, int nRemoved, std::int64_t nBytes,
                    double dSeconds) {
    CRunSummary summary;
    summary.nFetched = nFetched;
    summary.nUpToDate = nUpToDate;
    summary.nRemoved = nRemoved;
    summary.nBytes = nBytes;
    summary.dSeconds = dSeconds;
    return summary;
}

// The closing lines count every kind of outcome in the language's own
// plural forms (French counts 0 and 1 as singular), name each failure with
// its cause, and say so plainly when there was nothing to do.
TEST_F(TerminalReportTest, ClosingLinesCountOutcomesAndNameEachFailure) {
    // 85 * 1024 bytes in 85 seconds give 85.0 KiB, 1:25 and a rate of 1.0 KiB/s.
    CRunSummary failed = Summary(12, 2, 1, 85 * 1024, 85.0);
    failed.nFailed = 2;
    // The second failure has no cause, so its line ends after the name without a colon. The tab in
    // the name must come out as \x09 and not move the terminal's cursor.
    failed.failures = {{"W020N90.HDR", "HTTP status 503"}, {"Alps\tSouth", ""}};
    failed.bMediumFlushed = true;
    CRunSummary fast = Summary(1, 0, 0, 2048, 0.4);
    // With nothing fetched, removed or failed, a single sentence replaces the list of counts.
    CRunSummary nothing = Summary(0, 14, 0, 0, 0.0);
    CRunSummary one = Summary(0, 1, 0, 0, 0.0);
    struct {
        int nLanguage;
        const CRunSummary& summary;
        const char* pszExpected;
    } const cases[] = {
        {9, failed,
         "12 fetched (85.0 KiB in 1:25, 1.0 KiB/s), 2 up to date, 1 removed, 2 failed:\n"
         "  W020N90.HDR: HTTP status 503\n"
         "  Alps\\x09South\n"
         "It is safe to remove the medium.\n"},
        {7, failed,
         "12 geladen (85.0 KiB in 1:25, 1.0 KiB/s), 2 aktuell, 1 entfernt, 2 fehlgeschlagen:\n"
         "  W020N90.HDR: HTTP status 503\n"
         "  Alps\\x09South\n"
         "Der Datenträger kann jetzt sicher entfernt werden.\n"},
        // Below a second a rate says nothing true.
        {9, fast, "1 fetched (2.0 KiB in 0:00), 0 up to date, 0 removed, 0 failed\n"},
        {12, fast, "1 téléchargé (2.0 Kio en 0:00), 0 à jour, 0 supprimé, 0 en échec\n"},
        {9, nothing, "Nothing to fetch: all 14 files are up to date.\n"},
        {7, nothing, "Nichts zu laden: alle 14 Dateien sind aktuell.\n"},
        {12, nothing, "Rien à télécharger : les 14 fichiers sont à jour.\n"},
        {9, one, "Nothing to fetch: the 1 file is up to date.\n"},
    };
    for (const auto& c : cases) {
        SetUiLanguage(c.nLanguage);
        EXPECT_EQ(RunSummaryText(c.summary), c.pszExpected) << c.nLanguage;
    }
}

// Removals count only when they changed the medium now; failures keep the
// list's order and carry their worded cause.
TEST_F(TerminalReportTest, SummaryIsMadeFromTheOutcomes) {
    SetUiLanguage(9);
    CRunResult result;
    const auto add = [&](const char* pszName, EItemStatus eStatus, std::int64_t nBytes,
                         CItemCause cause = {}) {
        CItemOutcome outcome;
        outcome.strName = pszName;
        outcome.eStatus = eStatus;
        outcome.nBytesWritten = nBytes;
        outcome.cause = std::move(cause);
        result.items.push_back(outcome);
    };
    add("a", EItemStatus::Ok, 100);
    // A failed item may still have written bytes: these 50 count towards the total of 150, but the
    // item is a failure and not a fetch.
    add("b", EItemStatus::Md5Error, 50, Cause(EItemCause::DigestMismatch, 503));
    add("c", EItemStatus::UpToDate, 0);
    add("d", EItemStatus::Revoked, 0);
    add("e", EItemStatus::Deleted, 0);  // an earlier run deleted it
    add("f", EItemStatus::Error, 0, Cause(EItemCause::CannotReduce));
    // Item 3 is "d", the revoked one. The flag makes it count as removed, while "e", deleted
    // earlier, adds to none of the counts.
    result.items[3].bRemovedNow = true;

    const CRunSummary summary = SummariseRun(result, 2.0);
    EXPECT_EQ(summary.nFetched, 1);
    EXPECT_EQ(summary.nUpToDate, 1);
    EXPECT_EQ(summary.nRemoved, 1);
    EXPECT_EQ(summary.nFailed, 2);
    EXPECT_EQ(summary.nBytes, 150);
    ASSERT_EQ(summary.failures.size(), 2u);
    EXPECT_EQ(summary.failures[0].first, "b");
    // A digest mismatch that came with an HTTP status names that status, since the body was
    // probably an error page and not the file.
    EXPECT_EQ(summary.failures[0].second, "the answer (HTTP status 503) is not the listed file");
    EXPECT_EQ(summary.failures[1].first, "f");
    // The same revoked item without the flag no longer counts, so the flag decides and not the
    // status.
    result.items[3].bRemovedNow = false;
    EXPECT_EQ(SummariseRun(result, 2.0).nRemoved, 0);
}

}  // namespace
