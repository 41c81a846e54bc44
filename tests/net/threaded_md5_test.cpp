#include "net/threaded_md5.h"

#include <openssl/evp.h>

#include "common/recording_controls.h"
#include "net_test_env.h"
#include "support/file_utils.h"

using namespace nettest;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

std::string OneShotMd5(const std::string& strBytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    EVP_Digest(strBytes.data(), strBytes.size(), digest, &nDigest, EVP_md5(), nullptr);
    std::string strHex;
    char sz[3];
    for (unsigned int i = 0; i < nDigest; ++i) {
        std::snprintf(sz, sizeof sz, "%02x", digest[i]);
        strHex += sz;
    }
    return strHex;
}

// Feeds the bytes in pieces of the given sizes, taken in turn.
void Feed(CThreadedMd5& md5, const std::string& strBytes, const std::vector<size_t>& pieces) {
    size_t nAt = 0;
    for (size_t k = 0; nAt < strBytes.size(); ++k) {
        size_t n = std::min(pieces[k % pieces.size()], strBytes.size() - nAt);
        md5.Update(strBytes.data() + nAt, n);
        nAt += n;
    }
}

// --- the unit on its own ------------------------------------------------------------

struct CStreamCase {
    const char* szName;
    std::size_t nBytes;
    std::int64_t nThreadAfter;
    std::vector<size_t> pieces;
    bool bThreaded;  // whether a second thread should have taken over
};
void PrintTo(const CStreamCase& c, std::ostream* pOut) { *pOut << c.szName; }

class ThreadedMd5StreamTest : public ::testing::TestWithParam<CStreamCase> {};

TEST_P(ThreadedMd5StreamTest, DigestEqualsTheOneShotDigest) {
    const CStreamCase& c = GetParam();
    const std::string strBytes = PatternBytes(c.nBytes, 13);
    CThreadedMd5 md5(c.nThreadAfter);
    Feed(md5, strBytes, c.pieces);
    EXPECT_EQ(md5.Bytes(), static_cast<std::int64_t>(c.nBytes));
    EXPECT_EQ(md5.Threaded(), c.bThreaded);
    EXPECT_EQ(md5.Hex(), OneShotMd5(strBytes));
    EXPECT_FALSE(md5.Threaded());
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ThreadedMd5StreamTest,
    ::testing::Values(
        CStreamCase{"Empty", 0, 0, {1}, false},
        CStreamCase{"SmallStaysInline", 100000, 4 * kMiB, {16384}, false},
        // Pieces that straddle the 1 MiB blocks, more of them than the
        // buffers, so the transfer side waits for the worker.
        CStreamCase{"OddPiecesPastTheThreshold", 20 * kMiB + 5, kMiB, {7, 100003, 524288}, true},
        CStreamCase{"PiecesLargerThanABlock", 12 * kMiB + 1, 0, {3 * kMiB + 11}, true},
        CStreamCase{"EndsOnABlockBoundary", 6 * kMiB, 0, {kMiB}, true}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST(ThreadedMd5Test, RestartInTheMiddleForgetsQueuedBytes) {
    const std::string strJunk(9 * kMiB, 'j');
    const std::string strBytes = PatternBytes(5 * kMiB + 17);
    CThreadedMd5 md5(kMiB);
    Feed(md5, strJunk, {512 * 1024});
    ASSERT_TRUE(md5.Threaded());
    md5.Restart();
    EXPECT_EQ(md5.Bytes(), 0);
    Feed(md5, strBytes, {65536});
    EXPECT_EQ(md5.Hex(), OneShotMd5(strBytes));

    // And again after a finished digest.
    md5.Restart();
    Feed(md5, strJunk, {kMiB});
    EXPECT_EQ(md5.Hex(), OneShotMd5(strJunk));
}

TEST(ThreadedMd5Test, DroppedWhileTheWorkerIsBusyEndsWithoutADigest) {
    // A cancelled transfer drops its digest with blocks still queued.
    const std::string strBytes(12 * kMiB, 'x');
    auto pMd5 = std::make_unique<CThreadedMd5>(0);
    Feed(*pMd5, strBytes, {kMiB});
    EXPECT_TRUE(pMd5->Threaded());
    pMd5.reset();
}

// --- big files through the transfer --------------------------------------------------

// A file large enough that its digest is finished by the second thread.
class ThreadedMd5TransferTest : public CServiceTest {
protected:
    static constexpr std::size_t kBigSize = 9 * kMiB + 333;

    void SetUp() override {
        CServiceTest::SetUp();
        m_hCurl = NewHandle();
        m_strBig = PatternBytes(kBigSize, 11);
        WriteFile(Www() / "files" / "big.bin", m_strBig);
        m_strBigMd5 = OneShotMd5(m_strBig);
        m_dest = m_dir / "dest" / "big.bin.part";
    }

    int Fetch(CFileFetch& fetch) {
        return FileFromUrl(m_hCurl.get(), Url("/files/big.bin"), m_dest.string(),
                           static_cast<std::int64_t>(kBigSize), CTransferOptions(), m_progress,
                           &fetch);
    }
    // A later fetch with the service well again resumes what is left and
    // ends with the digest of the whole file.
    void ExpectResumedToTheRightDigest() {
        m_pService->ClearFaults();
        m_progress = {};
        CFileFetch fetch;
        EXPECT_EQ(Fetch(fetch), CURLE_OK);
        EXPECT_TRUE(ReadFile(m_dest) == m_strBig);
        EXPECT_EQ(fetch.m_strMd5, m_strBigMd5);
    }

    CCurlPtr m_hCurl;
    std::string m_strBig, m_strBigMd5;
    fs::path m_dest;
    CTransferProgress m_progress;
};

struct CBigCase {
    const char* szName;
    std::size_t nPart;  // bytes an earlier run left; 0 for none
    bool bJunkPart;     // that part holds other bytes than the file's
    std::vector<CServiceFault> faults;
};
void PrintTo(const CBigCase& c, std::ostream* pOut) { *pOut << c.szName; }

class ThreadedMd5DigestTest : public ThreadedMd5TransferTest,
                              public ::testing::WithParamInterface<CBigCase> {};

CServiceFault Fault(CServiceFault::EKind eKind, std::int64_t nBytes = 0, int nTimes = -1) {
    CServiceFault fault;
    fault.m_eKind = eKind;
    fault.m_nBytes = nBytes;
    fault.m_nTimes = nTimes;
    return fault;
}

TEST_P(ThreadedMd5DigestTest, DigestOfABigFileEqualsTheFilesDigest) {
    const CBigCase& c = GetParam();
    for (const CServiceFault& fault : c.faults) m_pService->SetFault("/files/", fault);
    if (c.nPart > 0)
        WriteFile(m_dest, c.bJunkPart ? std::string(c.nPart, 'j') : m_strBig.substr(0, c.nPart));
    CFileFetch fetch;
    EXPECT_EQ(Fetch(fetch), CURLE_OK);
    EXPECT_TRUE(ReadFile(m_dest) == m_strBig);
    EXPECT_EQ(fetch.m_strMd5, m_strBigMd5);
}

INSTANTIATE_TEST_SUITE_P(
    Big, ThreadedMd5DigestTest,
    ::testing::Values(CBigCase{"Fresh", 0, false, {}},
                      CBigCase{"DroppedTwicePastTheThreshold",
                               0,
                               false,
                               {Fault(CServiceFault::CloseAfter, 6 * kMiB, 2)}},
                      CBigCase{"ResumedPartThenDropped",
                               5 * kMiB + 1,
                               false,
                               {Fault(CServiceFault::CloseAfter, kMiB, 1)}},
                      // The junk part is hashed (by the worker past the threshold) before
                      // the answer shows that it has to go.
                      CBigCase{"JunkPartAndTheRangeIgnored",
                               6 * kMiB,
                               true,
                               {Fault(CServiceFault::IgnoreRanges)}},
                      CBigCase{"NoLength", 0, false, {Fault(CServiceFault::NoLength)}}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST_F(ThreadedMd5TransferTest, CancelledPastTheThresholdLeavesAPartThatResumesRight) {
    // The first attempt breaks at 7 MiB, so the cancel lands before the end
    // whatever the rhythm of the progress calls.
    CServiceFault fault = Fault(CServiceFault::CloseAfter, 7 * kMiB, 1);
    m_pService->SetFault("/files/", fault);
    // Cancel pressed once the worker hashes.
    m_progress = [](std::int64_t nDone, std::int64_t) {
        return nDone > static_cast<std::int64_t>(6 * kMiB) ? ETransferStep::Stop
                                                           : ETransferStep::Continue;
    };
    CFileFetch fetch;
    EXPECT_EQ(Fetch(fetch), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(fetch.m_strMd5.empty());
    const std::string strPart = ReadFile(m_dest);
    EXPECT_GT(strPart.size(), 6 * kMiB);
    EXPECT_LT(strPart.size(), kBigSize);
    EXPECT_TRUE(strPart == m_strBig.substr(0, strPart.size()));
    ExpectResumedToTheRightDigest();
}

struct CFailedCase {
    const char* szName;
    CServiceFault fault;
    std::int64_t nMaxBytes;  // -1: from the declared size
    CURLcode eExpected;
    std::size_t nPartLeft;
};
void PrintTo(const CFailedCase& c, std::ostream* pOut) { *pOut << c.szName; }

class ThreadedMd5FailureTest : public ThreadedMd5TransferTest,
                               public ::testing::WithParamInterface<CFailedCase> {};

TEST_P(ThreadedMd5FailureTest, FailedMidWayGivesNoDigestAndTheNextFetchEndsRight) {
    const CFailedCase& c = GetParam();
    m_pService->SetFault("/files/", c.fault);
    CFileFetch fetch;
    fetch.m_nMaxBytes = c.nMaxBytes;
    EXPECT_EQ(Fetch(fetch), c.eExpected);
    EXPECT_TRUE(fetch.m_strMd5.empty());
    EXPECT_TRUE(ReadFile(m_dest) == m_strBig.substr(0, c.nPartLeft));
    ExpectResumedToTheRightDigest();
}

INSTANTIATE_TEST_SUITE_P(Big, ThreadedMd5FailureTest,
                         ::testing::Values(
                             // Four attempts of 2 MiB each: the last two are hashed by the worker.
                             CFailedCase{"DroppedEveryTime",
                                         Fault(CServiceFault::CloseAfter, 2 * kMiB), -1,
                                         CURLE_PARTIAL_FILE, 8 * kMiB},
                             // Past the bound the part goes, and its queued digest with it.
                             CFailedCase{"OverTheBound", Fault(CServiceFault::NoLength), 6 * kMiB,
                                         CURLE_FILESIZE_EXCEEDED, 0}),
                         [](const auto& info) { return std::string(info.param.szName); });

}  // namespace
