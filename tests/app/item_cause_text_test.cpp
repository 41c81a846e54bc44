// The words of a failed item's cause: each kind of cause with the values it
// carries, in English and in one translation.

#include "app/item_cause_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/localize.h"

namespace {

CItemCause Cause(EItemCause eCause, long nStatus = 0, int nErrno = 0, std::string strDetail = {}) {
    CItemCause cause;
    cause.eCause = eCause;
    cause.nHttpStatus = nStatus;
    cause.nErrno = nErrno;
    cause.nTransferCode = 7;
    cause.strDetail = std::move(strDetail);
    return cause;
}

class ItemCauseTextTest : public ::testing::Test {
protected:
    void TearDown() override { SetUiLanguage(9); }
};

TEST_F(ItemCauseTextTest, EachCauseIsWordedWithItsValues) {
    SetUiLanguage(9);
    const struct {
        CItemCause cause;
        std::string strText;
    } cases[] = {
        {Cause(EItemCause::None), ""},
        {Cause(EItemCause::Transfer, 503), "the service answered HTTP status 503"},
        {Cause(EItemCause::Transfer, 0, 0, "Connection reset by peer"),
         "the transfer failed: Connection reset by peer"},
        {Cause(EItemCause::Transfer), "the transfer failed (code 7)"},
        {Cause(EItemCause::DigestMismatch, 500, 0, "d41d8cd98f00b204e9800998ecf8427e"),
         "the service answered HTTP status 500 instead of the file"},
        {Cause(EItemCause::DigestMismatch, 200),
         "the file that arrived does not match its checksum"},
        {Cause(EItemCause::MediumRefused, 0, ENOSPC),
         std::string("the medium refused the file: ") + std::strerror(ENOSPC)},
        {Cause(EItemCause::Refused, 0, 0, "a link stands at the target"),
         "the record was refused: a link stands at the target"},
        {Cause(EItemCause::CannotReduce), "the chart could not be reduced"},
        {Cause(EItemCause::MediumRemoved), "the medium was removed before the file was in place"},
        {Cause(EItemCause::Cancelled), "cancelled"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(ItemCauseText(test.cause), test.strText);
    }
}

TEST_F(ItemCauseTextTest, SpeaksTheUserInterfaceLanguage) {
    SetUiLanguage(7);
    EXPECT_EQ(ItemCauseText(Cause(EItemCause::Transfer, 503)),
              "der Dienst antwortete mit HTTP-Status 503");
    SetUiLanguage(12);
    EXPECT_EQ(ItemCauseText(Cause(EItemCause::Transfer, 503)),
              "le service a répondu par le statut HTTP 503");
}

}  // namespace
