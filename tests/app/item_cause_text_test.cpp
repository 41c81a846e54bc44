// The words of a failed item's cause, the same in the window and on the
// terminal: each kind of cause with the values it carries, in English and in
// the translations.

#include "app/item_cause_text.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/localize.h"

namespace {

class ItemCauseTextTest : public ::testing::Test {
protected:
    void TearDown() override { SetUiLanguage(9); }
};

CItemCause Cause(EItemCause eCause, long nHttpStatus = 0, int nTransferCode = 0, int nErrno = 0,
                 std::string strDetail = {}) {
    CItemCause cause;
    cause.eCause = eCause;
    cause.nHttpStatus = nHttpStatus;
    cause.nTransferCode = nTransferCode;
    cause.nErrno = nErrno;
    cause.strDetail = std::move(strDetail);
    return cause;
}

// Each cause is told by what the user can act on: the answer's status when
// the answer had one of its own, else the transfer library's words, the
// system's words for the medium, the reason for a refusal.
TEST_F(ItemCauseTextTest, CausesAreWordedFromTheirValues) {
    struct {
        CItemCause cause;
        const char* pszEnglish;
        const char* pszGerman;
    } const cases[] = {
        {Cause(EItemCause::None), "", ""},
        {Cause(EItemCause::Transfer, 503, CURLE_HTTP_RETURNED_ERROR), "HTTP status 503",
         "HTTP-Status 503"},
        // A range answer cut short: the library's own words, not its status.
        {Cause(EItemCause::Transfer, 206, CURLE_PARTIAL_FILE, 0,
               "transfer closed with 1024 bytes remaining to read"),
         "the transfer failed: transfer closed with 1024 bytes remaining to read",
         "die Übertragung schlug fehl: transfer closed with 1024 bytes remaining to read"},
        {Cause(EItemCause::Transfer, 0, CURLE_GOT_NOTHING),
         "the transfer failed: Server returned nothing (no headers, no data)",
         "die Übertragung schlug fehl: Server returned nothing (no headers, no data)"},
        {Cause(EItemCause::DigestMismatch, 503, 0, 0, "0123456789abcdef0123456789abcdef"),
         "the answer (HTTP status 503) is not the listed file",
         "die Antwort (HTTP-Status 503) ist nicht die gelistete Datei"},
        {Cause(EItemCause::DigestMismatch, 200),
         "what arrived is not the listed file (its digest differs)",
         "was ankam, ist nicht die gelistete Datei (die Prüfsumme weicht ab)"},
        {Cause(EItemCause::MediumRefused), "the medium refused it",
         "der Datenträger verweigerte es"},
        {Cause(EItemCause::Refused, 0, 0, 0, "not a regular file: maps/x"),
         "refused: not a regular file: maps/x", "abgelehnt: not a regular file: maps/x"},
        {Cause(EItemCause::CannotReduce), "the chart could not be reduced for the device",
         "die Karte konnte für das Gerät nicht verkleinert werden"},
        {Cause(EItemCause::MediumRemoved), "the medium was removed before the file was in place",
         "der Datenträger wurde entfernt, bevor die Datei an ihrem Platz war"},
        {Cause(EItemCause::Cancelled), "cancelled", "abgebrochen"},
    };
    for (const auto& c : cases) {
        SetUiLanguage(9);
        EXPECT_EQ(ItemCauseText(c.cause), c.pszEnglish);
        SetUiLanguage(7);
        EXPECT_EQ(ItemCauseText(c.cause), c.pszGerman);
    }
    // The system's words, in whatever language the system speaks them.
    const CItemCause full = Cause(EItemCause::MediumRefused, 0, CURLE_WRITE_ERROR, ENOSPC);
    SetUiLanguage(9);
    EXPECT_EQ(ItemCauseText(full), std::string("the medium refused it: ") + std::strerror(ENOSPC));
    SetUiLanguage(7);
    EXPECT_EQ(ItemCauseText(full),
              std::string("der Datenträger verweigerte es: ") + std::strerror(ENOSPC));
}

TEST_F(ItemCauseTextTest, SpeaksTheUserInterfaceLanguage) {
    SetUiLanguage(12);
    EXPECT_EQ(ItemCauseText(Cause(EItemCause::DigestMismatch, 503)),
              "la réponse (statut HTTP 503) n'est pas le fichier listé");
}

}  // namespace
