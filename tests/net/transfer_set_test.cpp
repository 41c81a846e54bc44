// Several file fetches at once against the local update service: each keeps
// the rules of a single fetch (retries that resume, its digest, its log
// lines), and stopping them all leaves every partial file for the next run.

#include "net/transfer_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/service_fixture.h"
#include "net/connection_share.h"
#include "net/url_transfer.h"

namespace fs = std::filesystem;

namespace {

// The tests pair item, fetch result and transfer id by index, so the order of m_items decides
// which file each check looks at.
class TransferSetTest : public CServiceTest {
protected:
    void SetUp() override {
        CServiceTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the code below would go on with a catalogue that is not ready.
        if (HasFatalFailure()) return;
        const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
        ASSERT_NE(pProduct, nullptr);
        for (const CSampleItem& item : pProduct->m_items) {
            // Pointers to the product's own items, not copies, so the product must live as long as
            // the list.
            if (item.m_eKind == CSampleItem::File) m_items.push_back(&item);
        }
        // Six items are more than the four places of the set in the first test, so at least two
        // fetches there have to wait for a free one.
        ASSERT_GE(m_items.size(), 6u);
    }

    // Ends in the same path that Fault uses, so a fault set for an item meets the requests for
    // this URL.
    std::string Url(const CSampleItem& item) const {
        return HttpBase() + "/files/" + Catalogue().m_strSerial + "/" + item.m_strId;
    }
    // One file per item id, so that fetches running side by side never write into the same partial
    // file.
    std::string PartPath(const CSampleItem& item) const {
        return TempDir() + "/parts/" + item.m_strId + ".part";
    }
    // With nTimes left at -1 the fault does not wear off, so each retry meets it again; a positive
    // count lets later requests through.
    void Fault(const CSampleItem& item, CServiceFault::EKind eKind, std::int64_t nBytes,
               int nTimes = -1) {
        CServiceFault fault;
        fault.m_eKind = eKind;
        fault.m_nBytes = nBytes;
        fault.m_nTimes = nTimes;
        Service().SetFault("/files/" + Catalogue().m_strSerial + "/" + item.m_strId, fault);
    }
    std::vector<const CSampleItem*> m_items;
    // The transfers write their outcome into these elements, so a test sizes the vector before the
    // first Start. A resize during a fetch could move the elements away from under it.
    std::vector<CFileFetch> m_fetches;
};

TEST_F(TransferSetTest, EachFetchKeepsItsOwnRetriesAndDigestWhileOthersRunBesideIt) {
    // One item is cut once (its retry resumes), one is refused every time.
    const CSampleItem& cut = *m_items[1];
    const CSampleItem& refused = *m_items[3];
    // The first request breaks off after 1000 bytes and uses up the fault, so the retry is served
    // normally and should ask for the rest from offset 1000.
    Fault(cut, CServiceFault::CloseAfter, 1000, 1);
    Fault(refused, CServiceFault::Refuse, 0);
    CTransferSet set(4);
    std::size_t nStarted = 0;
    std::map<std::size_t, int> results;
    m_fetches.resize(m_items.size());
    // Fill the set, and refill it as fetches end.
    while (results.size() < m_items.size()) {
        // Tops the set up to its four places. Items beyond that wait until a later Run has
        // reported an end and IsFull is false again.
        while (nStarted < m_items.size() && !set.IsFull()) {
            const CSampleItem& item = *m_items[nStarted];
            set.Start(nStarted, std::make_unique<CFileTransfer>(
                                    Url(item), PartPath(item), item.m_nSize, CTransferOptions(),
                                    CTransferProgress(), m_fetches[nStarted]));
            ++nStarted;
        }
        EXPECT_LE(set.InFlight(), 4u);
        // A new vector each round, so an end reported earlier is not counted again.
        std::vector<CTransferSet::CEnded> ended;
        set.Run(1000, ended);
        for (const CTransferSet::CEnded& end : ended) {
            // emplace inserts nothing when the id is already there, so a second end of the same
            // fetch fails here instead of replacing the first result.
            EXPECT_TRUE(results.emplace(end.nId, end.nResult).second) << "ended twice";
        }
    }
    EXPECT_TRUE(set.IsEmpty());

    // Read only after the set is empty, when each fetch has had its chance to write its closing
    // line.
    const std::string strLog = LogText();
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const CSampleItem& item = *m_items[i];
        SCOPED_TRACE(item.m_strId);
        // Compares addresses: item and refused both refer to elements reached through m_items, so
        // this picks out exactly the item with index 3.
        if (&item == &refused) {
            EXPECT_NE(results[i], 0);
            EXPECT_TRUE(m_fetches[i].m_strMd5.empty());
            // The third retry must show in the log, and the fetch must still write a closing line.
            // The error text after the URL is left open.
            EXPECT_NE(strLog.find("Retry 3 URL " + Url(item)), std::string::npos);
            EXPECT_NE(strLog.find("URL: " + Url(item) + " : "), std::string::npos);
            continue;
        }
        EXPECT_EQ(results[i], 0);
        EXPECT_EQ(m_fetches[i].m_strMd5, item.m_strMd5);
        EXPECT_EQ(fs::file_size(PartPath(item)), static_cast<std::uintmax_t>(item.m_nSize));
        // The spelling "Retrys" has to match the log. Only the cut item may count one retry; a
        // count of 1 on another item would mean that its neighbour's retry was charged to it.
        const std::string strRetries = &item == &cut ? "Retrys 1 " : "Retrys 0 ";
        EXPECT_NE(strLog.find("URL: " + Url(item) + " : No error " + strRetries),
                  std::string::npos);
    }
    bool bResumed = false;
    // Size and digest would also be right after a retry from byte 0. Only the range in the request
    // log shows that the first 1000 bytes were kept.
    for (const std::string& strRequest : Service().RequestLog()) {
        if (strRequest.find(cut.m_strId) != std::string::npos &&
            strRequest.find("range=bytes=1000-") != std::string::npos) {
            bResumed = true;
        }
    }
    EXPECT_TRUE(bResumed) << "the cut fetch resumed from where it broke";
}

TEST_F(TransferSetTest, StopAllEndsEveryFetchAsCancelledAndKeepsThePartialFiles) {
    // No count is given, so a stalled file cannot finish by being asked for again.
    for (const CSampleItem* pItem : m_items) Fault(*pItem, CServiceFault::Stall, 1000);
    CTransferSet set(3);
    m_fetches.resize(m_items.size());
    for (std::size_t i = 0; i < 3; ++i) {
        set.Start(i, std::make_unique<CFileTransfer>(Url(*m_items[i]), PartPath(*m_items[i]),
                                                     m_items[i]->m_nSize, CTransferOptions(),
                                                     CTransferProgress(), m_fetches[i]));
    }
    // Until every stalled fetch holds the bytes sent before the stall.
    for (int nRound = 0; nRound < 300; ++nRound) {
        std::vector<CTransferSet::CEnded> ended;
        set.Run(50, ended);
        // A stalled fetch must stay in the set until StopAll. The rest of the round looks up all
        // three ids.
        ASSERT_TRUE(ended.empty());
        bool bAllThere = true;
        // 1000 is the size given to the stall. Once all three have reached it, nothing more
        // arrives and the expected file size is exact.
        for (std::size_t i = 0; i < 3; ++i) bAllThere &= set.Find(i)->BytesDone() == 1000;
        if (bAllThere) break;
    }
    std::vector<CTransferSet::CEnded> ended;
    set.StopAll(ended);

    ASSERT_EQ(ended.size(), 3u);
    // The ends are expected in the order of the ids, one for each fetch started.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(m_items[i]->m_strId);
        EXPECT_EQ(ended[i].nId, i);
        EXPECT_EQ(ended[i].nResult, CURLE_ABORTED_BY_CALLBACK);
        EXPECT_EQ(fs::file_size(PartPath(*m_items[i])), 1000u) << "resumed by the next run";
        EXPECT_EQ(LogText().find("URL: " + Url(*m_items[i])), std::string::npos)
            << "a cancelled fetch logs no closing line";
    }
    EXPECT_TRUE(set.IsEmpty());
}

// The fetches run one after another in a set with a single place, so the number of opened
// connections depends only on what can be reused. With the share they take over the text fetch's
// connection and open none. Without it the first opens one and the other two reuse that, which
// makes 1.
TEST_F(TransferSetTest, FetchesReuseTheConnectionOfAnEarlierTextFetchOnlyThroughAShare) {
    struct CCase {
        const char* szName;
        bool bShared;
        long nOpenedBySet;
    };
    const CCase cases[] = {{"shared", true, 0}, {"own connections", false, 1}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.szName);
        // Declared in the order of their lifetimes: the share outlives its handles.
        CConnectionShare share;
        ASSERT_NE(share.Handle(), nullptr);
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> pText(curl_easy_init(),
                                                                  curl_easy_cleanup);
        // Attached before the text fetch, so that its connection is left in the share for the set
        // to find.
        if (c.bShared) share.Attach(pText.get());
        // The run's documents come first, over a connection of the text handle.
        EXPECT_FALSE(CStringFromUrl(pText.get(), Url(*m_items[0])).empty());

        CTransferSet set(1, c.bShared ? share.Handle() : nullptr);
        // Sized at once, because each transfer keeps writing to its own element.
        std::vector<CFileFetch> fetches(3);
        for (std::size_t i = 0; i < fetches.size(); ++i) {
            // Item 0 was already fetched as text, so the files are items 1 to 3.
            const CSampleItem& item = *m_items[i + 1];
            set.Start(i, std::make_unique<CFileTransfer>(Url(item), PartPath(item), item.m_nSize,
                                                         CTransferOptions(), CTransferProgress(),
                                                         fetches[i]));
            // Waits for this fetch to end before the next Start, which frees the set's only place
            // and the connection.
            std::vector<CTransferSet::CEnded> ended;
            while (ended.empty()) set.Run(1000, ended);
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_EQ(ended[0].nResult, CURLE_OK) << item.m_strId;
        }
        EXPECT_EQ(set.ConnectionsOpened(), c.nOpenedBySet);
    }
}

// Text fetches run in the same set as file fetches, each with the rules it
// has alone: a cut reply is asked for again whole, an error page is no text
// and is not asked for again, Stop ends a stalled one as cancelled.
TEST_F(TransferSetTest, TextFetchesKeepTheirOwnRulesBesideFileFetches) {
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    ASSERT_GE(pProduct->m_documents.size(), 2u);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> pAlone(curl_easy_init(), curl_easy_cleanup);
    // The text fetched alone, without a fault, is what the fetch inside the set must deliver too.
    const std::string strFirst =
        CStringFromUrl(pAlone.get(), HttpBase() + pProduct->DocumentPath(0), {}, {}, true);
    ASSERT_FALSE(strFirst.empty());
    struct CCase {
        const char* szName;
        CServiceFault::EKind eFault;
        int nResult;
        bool bText;
        int nRequests;
    };
    // Both faults last for one request only. The cut text therefore succeeds on its second
    // request. The error page would also succeed if asked for again, so a count of 1 together with
    // the error result proves that there was no retry.
    const CCase cases[] = {
        {"cut once", CServiceFault::CloseAfter, CURLE_OK, true, 2},
        {"error page", CServiceFault::ErrorPage, CURLE_HTTP_RETURNED_ERROR, false, 1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.szName);
        Service().ClearFaults();
        CServiceFault fault;
        fault.m_eKind = c.eFault;
        fault.m_nBytes = 100;
        fault.m_nTimes = 1;
        Service().SetFault(pProduct->DocumentPath(0), fault);
        // The count goes on from the fetch above and from the earlier case, so only the difference
        // belongs to this case.
        const int nBefore = Service().RequestCount(pProduct->DocumentPath(0));
        CTransferSet set(3);
        CTextFetch text;
        std::vector<CFileFetch> files(2);
        set.Start(0, std::make_unique<CTextTransfer>(HttpBase() + pProduct->DocumentPath(0),
                                                     CTransferOptions(), CTransferProgress(), true,
                                                     text));
        for (std::size_t i = 0; i < files.size(); ++i) {
            const CSampleItem& item = *m_items[i];
            set.Start(i + 1, std::make_unique<CFileTransfer>(Url(item), PartPath(item),
                                                             item.m_nSize, CTransferOptions(),
                                                             CTransferProgress(), files[i]));
        }
        std::map<std::size_t, int> results;
        while (!set.IsEmpty()) {
            std::vector<CTransferSet::CEnded> ended;
            set.Run(1000, ended);
            for (const CTransferSet::CEnded& end : ended) results[end.nId] = end.nResult;
        }
        // at() throws for an id that never ended, so a lost fetch cannot pass as result 0.
        EXPECT_EQ(results.at(0), c.nResult);
        EXPECT_EQ(text.m_error.m_nCode, c.nResult);
        EXPECT_EQ(text.m_strText, c.bText ? strFirst : std::string());
        EXPECT_EQ(Service().RequestCount(pProduct->DocumentPath(0)) - nBefore, c.nRequests);
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(results.at(i + 1), CURLE_OK);
            EXPECT_EQ(files[i].m_strMd5, m_items[i]->m_strMd5);
        }
    }

    Service().ClearFaults();
    CServiceFault stall;
    stall.m_eKind = CServiceFault::Stall;
    stall.m_nBytes = 100;
    Service().SetFault(pProduct->DocumentPath(1), stall);
    // The search at the end starts here, so that retries logged by the cases above do not count.
    const std::size_t nLogBefore = LogText().size();
    CTransferSet set(2);
    CTextFetch stalled;
    bool bStop = false;
    std::int64_t nSeen = 0;
    set.Start(7, std::make_unique<CTextTransfer>(
                     HttpBase() + pProduct->DocumentPath(1), CTransferOptions(),
                     [&](std::int64_t nDone, std::int64_t) {
                         // Keeps the highest count seen, so the loop below still knows that the
                         // bytes arrived if a later call reports less.
                         nSeen = std::max(nSeen, nDone);
                         return bStop ? ETransferStep::Stop : ETransferStep::Continue;
                     },
                     true, stalled));
    std::vector<CTransferSet::CEnded> ended;
    // bStop is set only once the 100 bytes before the stall have been reported, so the cancel hits
    // a fetch that is really under way. The next Run then gets Stop from the progress call.
    for (int nRound = 0; nRound < 300 && ended.empty(); ++nRound) {
        bStop = nSeen >= 100;
        set.Run(50, ended);
    }
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].nId, 7u);
    EXPECT_EQ(ended[0].nResult, CURLE_ABORTED_BY_CALLBACK);
    // The 100 bytes that did arrive are not handed out as a text.
    EXPECT_TRUE(stalled.m_strText.empty());
    EXPECT_EQ(LogText().find("CStringFromUrl: ", nLogBefore), std::string::npos)
        << "a stopped fetch logs no retry";
}

}  // namespace
