// A whole run driven by a front end of a few dozen lines with no widget at
// all: an observer that records what the run publishes, and questions that
// answer from a script. This is all a new front end has to provide.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/service_fixture.h"
#include "update/update_run.h"

namespace {

class CRecordingFrontEnd : public CRunObserver, public CRunQuestions {
public:
    void OnPhase(ERunPhase ePhase) override { phases.push_back(ePhase); }
    void OnItemAdded(int nIndex, const DLITEM& item) override {
        EXPECT_EQ(nIndex, static_cast<int>(names.size()));
        names.push_back(item.strName);
        statuses.emplace_back();
    }
    void OnItem(int nIndex, EItemStatus eStatus) override {
        statuses.at(static_cast<std::size_t>(nIndex)).push_back(eStatus);
    }
    void OnProgress(const CRunProgress& progress) override {
        for (const CRecordProgress& record : progress.inFlight) {
            if (record.nBytes > nLargestTransfer) nLargestTransfer = record.nBytes;
            if (!strCancelInFlight.empty() && record.strName == strCancelInFlight) bCancel = true;
        }
        if (progress.ePhase == ERunPhase::Items)
            totals.push_back({progress.nDone, progress.nTotal});
    }
    void OnMessage(const CRunMessage& message) override {
        messages.push_back(message.strText);
        codes.push_back(message.eCode);
        values.push_back(message);
    }
    void OnPoll() override {
        if (onPoll) onPoll();
    }
    bool AcceptLicence(const std::string&, const std::string& strText) override {
        strLicence = strText;
        return true;
    }
    bool GoOnWhenMetered(std::int64_t, std::int64_t) override { return true; }
    bool GoOnWhenShort(const CUpdatePlan&, const std::string&, const std::string&) override {
        return true;
    }

    std::vector<ERunPhase> phases;
    std::vector<std::string> names;
    std::vector<std::vector<EItemStatus>> statuses;
    std::vector<std::pair<std::int64_t, std::int64_t>> totals;
    std::vector<std::string> messages;
    std::vector<ERunMessage> codes;
    std::vector<CRunMessage> values;
    std::string strLicence;
    std::int64_t nLargestTransfer = 0;
    // Cancel once the record of this name is in flight.
    std::string strCancelInFlight;
    std::atomic<bool> bCancel{false};
    std::function<void()> onPoll;
};

class UpdateRunObserverTest : public CServiceTest {
protected:
    CRunResult RunOnce(CRunRequest::EMode eMode = CRunRequest::EMode::Install) {
        CRunRequest request;
        request.eMode = eMode;
        request.strSerial = Catalogue().m_strSerial;
        request.strDestPath = DestPath();
        request.settings = Settings();
        request.strDatabasePath = TempDir() + "/KestrelUpdate.db";
        return m_run.Execute(request, m_frontEnd, m_frontEnd, m_frontEnd.bCancel);
    }

    CUpdateRun m_run;
    CRecordingFrontEnd m_frontEnd;
};

TEST_F(UpdateRunObserverTest, RecordingFrontEndSeesAWholeRun) {
    const CRunResult result = RunOnce();

    EXPECT_EQ(result.eEnd, ERunEnd::Finished);
    EXPECT_EQ(m_frontEnd.phases,
              (std::vector<ERunPhase>{ERunPhase::Lookup, ERunPhase::Documents, ERunPhase::Planning,
                                      ERunPhase::Licence, ERunPhase::Items, ERunPhase::Idle}));
    EXPECT_FALSE(m_frontEnd.strLicence.empty());
    ASSERT_EQ(m_frontEnd.names.size(), result.items.size());
    EXPECT_EQ(m_frontEnd.names.back(), "W020N90.HDR");
    for (std::size_t i = 0; i < result.items.size(); ++i) {
        SCOPED_TRACE(m_frontEnd.names[i]);
        // The last status published is the outcome the result keeps.
        ASSERT_FALSE(m_frontEnd.statuses[i].empty());
        EXPECT_EQ(m_frontEnd.statuses[i].back(), result.items[i].eStatus);
    }
    EXPECT_GE(m_frontEnd.nLargestTransfer, 57600000) << "the tile's bytes were reported";
    ASSERT_FALSE(m_frontEnd.totals.empty());
    EXPECT_EQ(m_frontEnd.totals.front().first, 0);
    EXPECT_EQ(m_frontEnd.totals.back().first, m_frontEnd.totals.back().second);
    EXPECT_EQ(m_frontEnd.messages,
              std::vector<std::string>{"Download finished\nThe medium may now be removed."});
    EXPECT_EQ(m_frontEnd.codes, std::vector<ERunMessage>{ERunMessage::Finished});
}

TEST_F(UpdateRunObserverTest, CancelFlagSetFromTheFrontEndStopsTheTransfer) {
    // One transfer at a time: the test follows the last row's transfer.
    Settings().m_nParallelTransfers = 1;
    m_frontEnd.strCancelInFlight = "W020N90.DEM";  // inside the elevation tile
    const CRunResult result = RunOnce();

    EXPECT_EQ(result.eEnd, ERunEnd::TransferCancelled);
    ASSERT_FALSE(m_frontEnd.statuses.empty());
    EXPECT_EQ(m_frontEnd.names.back(), "W020N90.DEM");
    EXPECT_EQ(m_frontEnd.statuses.back().back(), EItemStatus::Canceled);
    EXPECT_EQ(m_frontEnd.messages,
              std::vector<std::string>{"Download cancelled\nThe medium may now be removed."});
    EXPECT_EQ(m_frontEnd.codes, std::vector<ERunMessage>{ERunMessage::Cancelled});
}

// Every message is a value a front end can word: its code and what it is
// about, with the cause where the run knows one; the box keeps its words.
TEST_F(UpdateRunObserverTest, MessagesCarryTheirCodeAndCause) {
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);

    CServiceFault errorPage;
    errorPage.m_eKind = CServiceFault::ErrorPage;
    errorPage.m_nStatus = 500;
    Service().SetFault(pProduct->DocumentPath(0), errorPage);
    CRunResult result = RunOnce();
    ASSERT_FALSE(m_frontEnd.values.empty());
    const CRunMessage& document = m_frontEnd.values.front();
    EXPECT_EQ(document.eCode, ERunMessage::DocumentNotRead);
    EXPECT_NE(document.strUrl.find(pProduct->DocumentPath(0)), std::string::npos)
        << document.strUrl;
    EXPECT_EQ(document.strText, "Download Error\n" + document.strUrl);
    EXPECT_EQ(document.cause.nHttpStatus, 500);
    ASSERT_EQ(result.failedDocuments.size(), 1u);
    EXPECT_EQ(result.failedDocuments[0].cause.nHttpStatus, 500);
    EXPECT_EQ(m_frontEnd.codes.back(), ERunMessage::FinishedWithErrors);

    Service().ClearFaults();
    CServiceFault refuse;
    refuse.m_eKind = CServiceFault::Refuse;
    Service().SetFault("/updatemanager/checkproduct.php", refuse);
    m_frontEnd.values.clear();
    result = RunOnce();
    EXPECT_EQ(result.eEnd, ERunEnd::LookupFailed);
    ASSERT_EQ(m_frontEnd.values.size(), 1u);
    const CRunMessage& lookup = m_frontEnd.values.front();
    EXPECT_EQ(lookup.eCode, ERunMessage::LookupFailed);
    EXPECT_EQ(lookup.eLookup, ELookupOutcome::ConnectionFailed);
    EXPECT_EQ(lookup.strText, "Connection failed");
    EXPECT_EQ(lookup.strHost, Settings().m_strServiceHost);
    EXPECT_EQ(lookup.nPort, Settings().m_nHttpsPort);
    EXPECT_NE(lookup.transfer.m_nCode, 0);
}

// Over a long link every request costs a round trip: all the documents and,
// for an update, the licence go out before the first document is in. The
// licence stays off the medium until the run asks about it, and a check
// never asks for it.
TEST_F(UpdateRunObserverTest, DocumentsAndLicenceAreRequestedTogether) {
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    ASSERT_GE(pProduct->m_documents.size(), 2u);
    const std::string strLicence = "/licence/";
    struct CCase {
        CRunRequest::EMode eMode;
        int nLicenceRequests;
    };
    for (const CCase& c :
         {CCase{CRunRequest::EMode::Install, 1}, CCase{CRunRequest::EMode::Check, 0}}) {
        SCOPED_TRACE(c.nLicenceRequests);
        Service().ClearFaults();
        // The first document never comes: the run waits for it until cancelled.
        CServiceFault stall;
        stall.m_eKind = CServiceFault::Stall;
        stall.m_nBytes = 10;
        Service().SetFault(pProduct->DocumentPath(0), stall);
        const int nLicenceBefore = Service().RequestCount(strLicence);
        const int nSecondBefore = Service().RequestCount(pProduct->DocumentPath(1));
        bool bAllAsked = false;
        int nLooks = 0;
        m_frontEnd.bCancel = false;
        m_frontEnd.onPoll = [&] {
            if (m_frontEnd.phases.empty() || m_frontEnd.phases.back() != ERunPhase::Documents)
                return;
            // A run that asks one after another would wait here for ever.
            if (++nLooks == 200) m_frontEnd.bCancel = true;
            const bool bLicenceAsked =
                Service().RequestCount(strLicence) - nLicenceBefore == c.nLicenceRequests;
            if (Service().RequestCount(pProduct->DocumentPath(1)) > nSecondBefore &&
                bLicenceAsked) {
                bAllAsked = true;
                m_frontEnd.bCancel = true;
            }
        };
        const CRunResult result = RunOnce(c.eMode);

        EXPECT_TRUE(bAllAsked);
        EXPECT_EQ(result.eEnd, ERunEnd::Cancelled);
        EXPECT_TRUE(m_frontEnd.strLicence.empty());
        EXPECT_FALSE(std::filesystem::exists(DestPath() + "/license.txt"));
        EXPECT_EQ(Service().RequestCount(strLicence) - nLicenceBefore, c.nLicenceRequests);
    }
}

}  // namespace
