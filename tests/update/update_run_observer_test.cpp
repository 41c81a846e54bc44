// A whole run driven by a front end of a few dozen lines with no widget at
// all: an observer that records what the run publishes, and questions that
// answer from a script. This is all a new front end has to provide.

#include <gtest/gtest.h>

#include <atomic>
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
    void OnTransfer(const CTransferBytes& bytes) override {
        if (bytes.nDone > nLargestTransfer) nLargestTransfer = bytes.nDone;
        if (nCancelAtBytes > 0 && bytes.nDone >= nCancelAtBytes) bCancel = true;
    }
    void OnTotals(std::int64_t nDone, std::int64_t nTotal) override {
        totals.push_back({nDone, nTotal});
    }
    void OnMessage(const std::string& strText, const std::string&) override {
        messages.push_back(strText);
    }
    bool AcceptLicence(const std::string&, const std::string& strText) override {
        strLicence = strText;
        return true;
    }
    bool GoOnWhenShort(const CUpdatePlan&, const std::string&, const std::string&) override {
        return true;
    }

    std::vector<ERunPhase> phases;
    std::vector<std::string> names;
    std::vector<std::vector<EItemStatus>> statuses;
    std::vector<std::pair<std::int64_t, std::int64_t>> totals;
    std::vector<std::string> messages;
    std::string strLicence;
    std::int64_t nLargestTransfer = 0;
    std::int64_t nCancelAtBytes = 0;
    std::atomic<bool> bCancel{false};
};

class UpdateRunObserverTest : public CServiceTest {
protected:
    CRunResult RunOnce() {
        CRunRequest request;
        request.strSerial = Catalogue().m_strSerial;
        request.strDestPath = DestPath();
        request.settings = g_ServiceSettings;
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
}

TEST_F(UpdateRunObserverTest, CancelFlagSetFromTheFrontEndStopsTheTransfer) {
    // One transfer at a time: the test follows the last row's transfer.
    g_ServiceSettings.m_nParallelTransfers = 1;
    m_frontEnd.nCancelAtBytes = 1000000;  // inside the elevation tile
    const CRunResult result = RunOnce();

    EXPECT_EQ(result.eEnd, ERunEnd::TransferCancelled);
    ASSERT_FALSE(m_frontEnd.statuses.empty());
    EXPECT_EQ(m_frontEnd.names.back(), "W020N90.DEM");
    EXPECT_EQ(m_frontEnd.statuses.back().back(), EItemStatus::Canceled);
    EXPECT_EQ(m_frontEnd.messages,
              std::vector<std::string>{"Download cancelled\nThe medium may now be removed."});
}

}  // namespace
