// Whole runs with several transfers at once, against the local update
// service with faults on chosen items: every transfer keeps the rules of a
// single one, the rows keep the list's order, removals wait for the
// transfers before them, and Cancel stops them all.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/service_fixture.h"
#include "support/file_utils.h"
#include "update/update_run.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool IsFinal(EItemStatus eStatus) {
    return eStatus != EItemStatus::None && eStatus != EItemStatus::Loading &&
           eStatus != EItemStatus::Checksum && eStatus != EItemStatus::LocalMd5Error &&
           eStatus != EItemStatus::RemoteMd5Error;
}

// A front end that records the order of what the run publishes, and
// presses Cancel once the rows it waits for are all being fetched.
class COrderFrontEnd : public CRunObserver, public CRunQuestions {
public:
    void OnItemAdded(int nIndex, const DLITEM& item) override {
        EXPECT_EQ(nIndex, static_cast<int>(names.size()));
        names.push_back(item.strName);
        sizes.push_back(item.nSize);
        statuses.push_back(EItemStatus::None);
        // What every earlier row showed when this one was reached.
        earlierAtAdd.push_back(statuses);
        earlierAtAdd.back().pop_back();
    }
    void OnItem(int nIndex, EItemStatus eStatus) override {
        statuses.at(static_cast<std::size_t>(nIndex)) = eStatus;
        int nLoading = 0;
        for (EItemStatus e : statuses) nLoading += e == EItemStatus::Loading ? 1 : 0;
        nMostLoading = std::max(nMostLoading, nLoading);
        LookAtCancel();
    }
    void OnProgress(const CRunProgress& progress) override {
        if (progress.ePhase != ERunPhase::Items) return;
        // The bytes in flight: the first record's, and those of all of them.
        const CRecordProgress* pFirst = progress.FileRecord();
        std::int64_t nAllDone = 0;
        for (const CRecordProgress& record : progress.inFlight) nAllDone += record.nBytes;
        if (pFirst != nullptr && nAllDone > pFirst->nBytes) bSawOthersCounted = true;
        nLastAllDone = nAllDone;
        // The run's bytes never go back and stay within its total; the bytes
        // shown are those of the record they name.
        EXPECT_GE(progress.nDone, nLastRunDone);
        nLastRunDone = progress.nDone;
        EXPECT_LE(progress.nDone, progress.nTotal);
        for (const CRecordProgress& record : progress.inFlight) {
            ASSERT_GE(record.nIndex, 0);
            EXPECT_EQ(record.strName, names.at(static_cast<std::size_t>(record.nIndex)));
            if (record.nSize >= 0) {
                EXPECT_EQ(record.nSize, sizes.at(static_cast<std::size_t>(record.nIndex)))
                    << record.strName;
            }
        }
        int nArriving = 0;
        for (const CRecordProgress& record : progress.inFlight)
            nArriving += record.bWaiting ? 0 : 1;
        nMostInFlight = std::max(nMostInFlight, nArriving);
        // The pace counts only bytes that arrive: over a second or more it
        // is at most what can arrive, and the time left is for those bytes.
        if (nMostArriving >= 0) {
            EXPECT_LE(progress.dBytesPerSecond, static_cast<double>(nMostArriving));
            if (progress.dSecondsLeft >= 0) {
                EXPECT_LE(progress.dSecondsLeft * progress.dBytesPerSecond,
                          static_cast<double>(nMostArriving) * 1.01);
            }
            dFastest = std::max(dFastest, progress.dBytesPerSecond);
        }
        totals.push_back({progress.nDone, progress.nTotal});
        LookAtCancel();
    }
    bool AcceptLicence(const std::string&, const std::string&) override { return true; }
    bool GoOnWhenMetered(std::int64_t, std::int64_t) override { return true; }
    bool GoOnWhenShort(const CUpdatePlan&, const std::string&, const std::string&) override {
        return true;
    }

    void LookAtCancel() {
        if (cancelWhenLoading.empty() || nLastAllDone < nCancelAtAllBytes) return;
        for (int nRow : cancelWhenLoading) {
            if (nRow >= static_cast<int>(statuses.size()) ||
                statuses[static_cast<std::size_t>(nRow)] != EItemStatus::Loading) {
                return;
            }
        }
        bCancel = true;
    }

    std::vector<std::string> names;
    std::vector<std::int64_t> sizes;
    std::vector<EItemStatus> statuses;
    std::vector<std::vector<EItemStatus>> earlierAtAdd;
    std::vector<std::pair<std::int64_t, std::int64_t>> totals;
    int nMostLoading = 0;
    // The most records arriving side by side in one snapshot.
    int nMostInFlight = 0;
    // When not negative: the most bytes the run can fetch, and the fastest
    // pace it told.
    std::int64_t nMostArriving = -1;
    double dFastest = 0.0;
    bool bSawOthersCounted = false;
    std::int64_t nLastAllDone = 0;
    std::int64_t nLastRunDone = -1;
    // Cancel once these rows are all "Loading.." and the transfers in
    // flight hold this many bytes.
    std::vector<int> cancelWhenLoading;
    std::int64_t nCancelAtAllBytes = 0;
    std::atomic<bool> bCancel{false};
};

class ParallelInstallationTest : public CServiceTest {
protected:
    void SetUp() override {
        CServiceTest::SetUp();
        if (HasFatalFailure()) return;
        m_pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
        ASSERT_NE(m_pProduct, nullptr);
    }

    CRunResult RunWith(int nParallel) {
        CRunRequest request;
        request.strSerial = Catalogue().m_strSerial;
        request.strDestPath = DestPath();
        request.settings = Settings();
        request.settings.m_nParallelTransfers = nParallel;
        // A stalled transfer fails within a second or two per attempt.
        request.transfer.m_nLowSpeedSeconds = 1;
        request.strDatabasePath = TempDir() + "/KestrelUpdate.db";
        return m_run.Execute(request, FrontEnd(), FrontEnd(), FrontEnd().bCancel);
    }

    // The row of an item of the main product, and where it is installed.
    int Row(const std::string& strId) const {
        for (std::size_t i = 0; i < m_pProduct->m_items.size(); ++i) {
            if (m_pProduct->m_items[i].m_strId == strId) return static_cast<int>(i);
        }
        ADD_FAILURE() << strId;
        return -1;
    }
    std::string Installed(const std::string& strId) const {
        return DestPath() + "/" +
               m_pProduct->m_items[static_cast<std::size_t>(Row(strId))].m_strInstallPath;
    }
    void Fault(const std::string& strId, CServiceFault::EKind eKind, std::int64_t nBytes = 0) {
        CServiceFault fault;
        fault.m_eKind = eKind;
        fault.m_nBytes = nBytes;
        Service().SetFault("/files/" + Catalogue().m_strSerial + "/" + strId, fault);
    }
    std::string PlantOlderCopy(const std::string& strId) {
        const std::string strPath = Installed(strId);
        fs::create_directories(fs::path(strPath).parent_path());
        std::ofstream(strPath, std::ios::binary) << "an older copy of " << strId;
        return strPath;
    }
    // Every fetched item other than those named is installed and verified.
    void ExpectOthersVerified(const CRunResult& result, const std::set<std::string>& failed) {
        for (std::size_t i = 0; i < m_pProduct->m_items.size() && i < result.items.size(); ++i) {
            const CSampleItem& item = m_pProduct->m_items[i];
            if (item.m_eKind != CSampleItem::File || failed.count(item.m_strId) != 0) continue;
            SCOPED_TRACE(item.m_strId);
            EXPECT_EQ(result.items[i].eStatus, EItemStatus::Ok);
            // Charts are reduced after they verified: judge the others by digest.
            if (!item.m_bChartImage) {
                EXPECT_EQ(FileMd5Hex(DestPath() + "/" + item.m_strInstallPath), item.m_strMd5);
            }
        }
    }

    const CSampleProduct* m_pProduct = nullptr;
    COrderFrontEnd& FrontEnd() { return *m_pFrontEnd; }
    // A new front end for the next run of a test.
    void NewFrontEnd() { m_pFrontEnd = std::make_unique<COrderFrontEnd>(); }

    CUpdateRun m_run;
    std::unique_ptr<COrderFrontEnd> m_pFrontEnd = std::make_unique<COrderFrontEnd>();
};

TEST_F(ParallelInstallationTest, OneFailingTransferLeavesTheOthersVerifiedAndItsOlderCopyInPlace) {
    struct CCase {
        const char* szWhat;
        CServiceFault::EKind eKind;
        std::int64_t nBytes;
        EItemStatus eExpected;
        bool bPartStays;  // a failed transfer's part stays for the next run
    };
    const CCase cases[] = {
        {"cut on every attempt", CServiceFault::CloseAfter, 1000, EItemStatus::Error, true},
        {"stalled on every attempt", CServiceFault::Stall, 1000, EItemStatus::Error, true},
        {"refused", CServiceFault::Refuse, 0, EItemStatus::Error, true},
        {"wrong bytes", CServiceFault::WrongContent, 100, EItemStatus::Md5Error, false},
    };
    const std::string strFailing = "alps_south.map";
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.szWhat);
        fs::remove_all(DestPath());
        fs::create_directories(DestPath() + "/maps");
        Service().ClearFaults();
        NewFrontEnd();
        const std::string strOlder = PlantOlderCopy(strFailing);
        const std::string strOlderBytes = ReadBytes(strOlder);
        Fault(strFailing, c.eKind, c.nBytes);

        const CRunResult result = RunWith(6);

        EXPECT_EQ(result.eEnd, ERunEnd::Finished);
        ASSERT_EQ(result.items.size(), m_pProduct->m_items.size() + 2);
        EXPECT_EQ(result.items[static_cast<std::size_t>(Row(strFailing))].eStatus, c.eExpected);
        EXPECT_EQ(ReadBytes(strOlder), strOlderBytes) << "the older copy stays";
        EXPECT_EQ(fs::exists(strOlder + ".part"), c.bPartStays);
        ExpectOthersVerified(result, {strFailing});
        EXPECT_GT(FrontEnd().nMostLoading, 1) << "transfers ran side by side";
        for (const CItemOutcome& outcome : result.items) {
            EXPECT_TRUE(IsFinal(outcome.eStatus) || outcome.eStatus == EItemStatus::None)
                << outcome.strName << ": the run ended before its transfer";
        }
    }
}

// Six transfers of different sizes side by side: every snapshot names each
// record in flight with its own name and size (the front end checks them
// against the rows it was told of), and the run's bytes never go back.
TEST_F(ParallelInstallationTest, SnapshotsOfSixTransfersPairEachNameWithItsOwnSize) {
    const std::vector<std::string> charts = {"LOWI_ad.aip",  "LOWS_ad.aip",    "LSZH_app.aip",
                                             "LOWW_vac.aip", "alps_route.fpk", "LOWI_info.pdf"};
    std::set<std::int64_t> sizes;
    for (const std::string& strId : charts) {
        const std::int64_t nSize =
            m_pProduct->m_items[static_cast<std::size_t>(Row(strId))].m_nSize;
        sizes.insert(nSize);
        // About two seconds each: all six are under way together.
        Fault(strId, CServiceFault::Trickle, std::max<std::int64_t>(nSize / 2, 1));
    }
    ASSERT_EQ(sizes.size(), charts.size()) << "the sizes differ";

    const CRunResult result = RunWith(6);

    EXPECT_EQ(result.eEnd, ERunEnd::Finished);
    ExpectOthersVerified(result, {});
    EXPECT_EQ(FrontEnd().nMostInFlight, 6);
    ASSERT_FALSE(FrontEnd().totals.empty());
    EXPECT_EQ(FrontEnd().totals.back().first, FrontEnd().totals.back().second);
}

// A run that finds every record but one up to date, most of them while
// that one arrives: its pace is that one transfer's, never the sizes of the
// records found current meanwhile, and its time left is for that
// transfer's bytes alone.
TEST_F(ParallelInstallationTest, PaceOfAMostlyCurrentRunIsItsOneTransfers) {
    ASSERT_EQ(RunWith(6).eEnd, ERunEnd::Finished);
    NewFrontEnd();
    // The first chart: the records after it up to the deletion are reached
    // while it is fetched.
    const std::string strId = "LOWI_ad.aip";
    const std::int64_t nSize = m_pProduct->m_items[static_cast<std::size_t>(Row(strId))].m_nSize;
    PlantOlderCopy(strId);
    Fault(strId, CServiceFault::Trickle, nSize / 3);  // three seconds
    FrontEnd().nMostArriving = nSize;

    const CRunResult result = RunWith(6);

    EXPECT_EQ(result.eEnd, ERunEnd::Finished);
    EXPECT_EQ(result.items.at(static_cast<std::size_t>(Row(strId))).eStatus, EItemStatus::Ok);
    const CRunCounts counts = result.Counts();
    EXPECT_EQ(counts.nFetched, 1);
    EXPECT_EQ(counts.nUpToDate, static_cast<int>(result.items.size()) - 3)
        << "all but the one fetched and the two removals";
    EXPECT_GT(FrontEnd().dFastest, 0.0) << "a pace was measured";
}

TEST_F(ParallelInstallationTest, CancelStopsEveryTransferInFlightAndKeepsTheirOlderCopies) {
    // Two stalled items: Cancel comes once both are being fetched and hold
    // the bytes sent before the stall.
    const std::string strFirst = "alps_north.map";
    const std::string strSecond = "alps_relief.map";
    const std::string strFirstOlder = PlantOlderCopy(strFirst);
    const std::string strSecondOlder = PlantOlderCopy(strSecond);
    const std::string strFirstBytes = ReadBytes(strFirstOlder);
    Fault(strFirst, CServiceFault::Stall, 1000);
    Fault(strSecond, CServiceFault::Stall, 1000);
    FrontEnd().cancelWhenLoading = {Row(strFirst), Row(strSecond)};
    FrontEnd().nCancelAtAllBytes = 2000;

    const CRunResult result = RunWith(6);

    EXPECT_EQ(result.eEnd, ERunEnd::TransferCancelled);
    for (const std::string& strId : {strFirst, strSecond}) {
        SCOPED_TRACE(strId);
        EXPECT_EQ(result.items.at(static_cast<std::size_t>(Row(strId))).eStatus,
                  EItemStatus::Canceled);
        EXPECT_TRUE(fs::exists(Installed(strId) + ".part")) << "resumed by the next run";
    }
    EXPECT_EQ(ReadBytes(strFirstOlder), strFirstBytes);
    // The revocation after them was never reached, and no row is left
    // half-way: the run ended once every transfer had.
    EXPECT_LT(result.items.size(), static_cast<std::size_t>(Row("alps_old.map.revoked")) + 1);
    for (const CItemOutcome& outcome : result.items) {
        EXPECT_TRUE(IsFinal(outcome.eStatus)) << outcome.strName;
    }
    EXPECT_EQ(FrontEnd().statuses.size(), result.items.size());
    EXPECT_TRUE(FrontEnd().bSawOthersCounted) << "the total counts every transfer";
}

TEST_F(ParallelInstallationTest, RowsKeepTheListOrderAndRemovalsWaitForTheTransfersBeforeThem) {
    for (const int nParallel : {1, 6}) {
        SCOPED_TRACE(nParallel);
        fs::remove_all(DestPath());
        fs::create_directories(DestPath() + "/maps");
        NewFrontEnd();
        // The files the revocation and the deletion take away.
        const std::string strRevoked = Installed("alps_old.map.revoked");
        const std::string strDeleted = Installed("old_airspace.txt.delete");
        for (const std::string& strRecord : {strRevoked, strDeleted}) {
            const std::string strNamed = strRecord.substr(0, strRecord.rfind('.'));
            fs::create_directories(fs::path(strNamed).parent_path());
            std::ofstream(strNamed) << "old";
        }

        const CRunResult result = RunWith(nParallel);

        ASSERT_EQ(result.eEnd, ERunEnd::Finished);
        ASSERT_EQ(result.items.size(), m_pProduct->m_items.size() + 2);
        for (std::size_t i = 0; i < m_pProduct->m_items.size(); ++i) {
            EXPECT_EQ(FrontEnd().names[i], m_pProduct->m_items[i].m_strLogicalName);
            EXPECT_EQ(result.items[i].strName, m_pProduct->m_items[i].m_strLogicalName);
        }
        EXPECT_EQ(result.items.back().strName, "W020N90.HDR");
        ExpectOthersVerified(result, {});
        EXPECT_TRUE(fs::exists(strRevoked));
        EXPECT_FALSE(fs::exists(strDeleted.substr(0, strDeleted.rfind('.'))));
        for (const char* szId : {"alps_old.map.revoked", "old_airspace.txt.delete"}) {
            SCOPED_TRACE(szId);
            for (EItemStatus eEarlier :
                 FrontEnd().earlierAtAdd[static_cast<std::size_t>(Row(szId))]) {
                EXPECT_TRUE(IsFinal(eEarlier)) << "a transfer before the removal was still going";
            }
        }
        ASSERT_FALSE(FrontEnd().totals.empty());
        EXPECT_EQ(FrontEnd().totals.back().first, FrontEnd().totals.back().second);
        if (nParallel == 1) {
            // One after another: every row is done before the next is reached.
            EXPECT_EQ(FrontEnd().nMostLoading, 1);
            for (std::size_t i = 0; i < FrontEnd().earlierAtAdd.size(); ++i) {
                for (EItemStatus eEarlier : FrontEnd().earlierAtAdd[i]) {
                    EXPECT_TRUE(IsFinal(eEarlier)) << "row " << i;
                }
            }
        } else {
            EXPECT_GT(FrontEnd().nMostLoading, 1);
        }
    }
}

}  // namespace
