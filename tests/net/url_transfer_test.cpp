#include "net/url_transfer.h"

#include <chrono>

#include "common/recording_controls.h"
#include "net_test_env.h"

using namespace nettest;

namespace {

// A message pump that runs a test's hook on every drain, the way a window
// handles a Cancel click in the middle of a transfer.
class CHookPump : public CMessagePump {
public:
    void PumpMessages() override {
        ++m_nCalls;
        if (m_onPump) m_onPump();
    }
    int m_nCalls = 0;
    std::function<void()> m_onPump;
};

class UrlTransferTest : public CServiceTest {
protected:
    void SetUp() override {
        CServiceTest::SetUp();
        m_hCurl = NewHandle();
        m_info.m_pProgressFile = &m_fileBar;
        m_info.m_pProgressTotal = &m_totalBar;
        m_info.m_pPump = &m_pump;
        m_info.m_bRunning = true;
    }

    std::string Closing(const std::string& strUrl, CURLcode nCode, int nFailed) const {
        return "URL: " + strUrl + " : " + curl_easy_strerror(nCode) + " Retrys " +
               std::to_string(nFailed) + " ";
    }
    std::string FileRetry(const std::string& strUrl, CURLcode nCode, int n) const {
        return std::string("CKestrelUpdateDlg::FileFromUrl: ") + curl_easy_strerror(nCode) +
               " Retry " + std::to_string(n) + " URL " + strUrl;
    }
    std::string TextRetry(CURLcode nCode, int n) const {
        return std::string("CKestrelUpdateDlg::CStringFromUrl: ") + curl_easy_strerror(nCode) +
               " Retry " + std::to_string(n);
    }
    // The Range header of every request the service saw, in order.
    std::vector<std::string> RangesAsked() const {
        std::vector<std::string> ranges;
        for (const auto& strLine : m_pService->RequestLog()) {
            ranges.push_back(strLine.substr(strLine.find(" range=") + 7));
        }
        return ranges;
    }

    CCurlPtr m_hCurl;
    CRecordingProgressBar m_fileBar;
    CRecordingProgressBar m_totalBar;
    CHookPump m_pump;
    PROGRESSINFO m_info;
};

TEST_F(UrlTransferTest, TextFetchReturnsTheBodyBytesAndLogsNothing) {
    // UTF-8 and any other byte arrive as sent; no code page is involved.
    const std::string strText =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC \xFF\x01 end";
    WriteFile(Www() / "files" / "hello.txt", strText);
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), Url("/files/hello.txt")), strText);
    // An HTTP error is no failed fetch: its page is the result.
    EXPECT_NE(CStringFromUrl(m_hCurl.get(), Url("/files/missing.txt")).find("404"),
              std::string::npos);
    EXPECT_TRUE(LogMessages().empty());
}

TEST_F(UrlTransferTest, FileFetchThatSucceedsAtOnceLogsOneClosingLine) {
    const std::string strUrl = Url("/files/data.bin");
    fs::path dest = m_dir / "dest" / "data.bin";
    fs::create_directories(dest.parent_path());
    WriteFile(dest, "an older, longer copy that must be replaced entirely...");
    EXPECT_EQ(FileFromUrl(m_hCurl.get(), strUrl, dest.string(), m_info), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{Closing(strUrl, CURLE_OK, 0)});
    ASSERT_FALSE(m_fileBar.m_positions.empty());
    EXPECT_EQ(m_fileBar.m_positions.back(), 100);
    EXPECT_GT(m_pump.m_nCalls, 0);
    EXPECT_TRUE(m_totalBar.m_positions.empty());
}

TEST_F(UrlTransferTest, TextFetchFromUnreachableServerFailsAfterFourAttempts) {
    std::string strUrl = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x.php";
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), strUrl), "");
    std::vector<std::string> expected;
    for (int n = 0; n < 4; ++n) expected.push_back(TextRetry(CURLE_COULDNT_CONNECT, n));
    EXPECT_EQ(LogMessages(), expected);
}

TEST_F(UrlTransferTest, BrokenConnectionResumesFromTheEndOfThePartialFile) {
    CServiceFault fault;
    fault.m_eKind = CServiceFault::CloseAfter;
    fault.m_nBytes = 40000;
    fault.m_nTimes = 1;
    m_pService->SetFault("/files/data.bin", fault);
    const std::string strUrl = Url("/files/data.bin");
    fs::path dest = m_dir / "dest" / "data.bin";

    EXPECT_EQ(FileFromUrl(m_hCurl.get(), strUrl, dest.string(), m_info), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
    EXPECT_EQ(RangesAsked(), (std::vector<std::string>{"", "bytes=40000-"}));
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{FileRetry(strUrl, CURLE_PARTIAL_FILE, 0),
                                                       Closing(strUrl, CURLE_OK, 1)}));
}

struct CFailureCase {
    const char* szName;
    CServiceFault::EKind eKind;
    CURLcode nExpected;
    std::vector<std::string> ranges;
    std::size_t nPartialBytes;
};
// Test names carry the case's name; nothing else needs printing.
void PrintTo(const CFailureCase& c, std::ostream* pOut) { *pOut << c.szName; }

class UrlTransferFailureTest : public UrlTransferTest,
                               public ::testing::WithParamInterface<CFailureCase> {};

TEST_P(UrlTransferFailureTest, FourFailuresReturnTheLastCodeAndKeepThePartialFile) {
    const CFailureCase& c = GetParam();
    CServiceFault fault;
    fault.m_eKind = c.eKind;
    fault.m_nBytes = 1000;
    m_pService->SetFault("/files/", fault);
    const std::string strUrl = Url("/files/data.bin");
    fs::path dest = m_dir / "dest" / "data.bin";

    EXPECT_EQ(FileFromUrl(m_hCurl.get(), strUrl, dest.string(), m_info), c.nExpected);
    std::vector<std::string> expected;
    for (int n = 0; n < 4; ++n) expected.push_back(FileRetry(strUrl, c.nExpected, n));
    expected.push_back(Closing(strUrl, c.nExpected, 4));
    EXPECT_EQ(LogMessages(), expected);
    EXPECT_EQ(RangesAsked(), c.ranges);
    EXPECT_EQ(ReadFile(dest), m_strData.substr(0, c.nPartialBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UrlTransferFailureTest,
    ::testing::Values(
        CFailureCase{"BrokenEveryTime",
                     CServiceFault::CloseAfter,
                     CURLE_PARTIAL_FILE,
                     {"", "bytes=1000-", "bytes=2000-", "bytes=3000-"},
                     4000},
        CFailureCase{"NoAnswer", CServiceFault::Refuse, CURLE_GOT_NOTHING, {"", "", "", ""}, 0}),
    [](const auto& info) { return std::string(info.param.szName); });

// A server that sends 30,000 bytes and then nothing.
class UrlTransferStallTest : public UrlTransferTest {
protected:
    void SetUp() override {
        UrlTransferTest::SetUp();
        CServiceFault fault;
        fault.m_eKind = CServiceFault::Stall;
        fault.m_nBytes = 30000;
        m_pService->SetFault("/files/", fault);
    }
};

TEST_F(UrlTransferStallTest, CancelStopsTheTransferInTheProgressCallWhereItIsHandled) {
    int nCallsAfterCancel = 0;
    m_pump.m_onPump = [&] {
        if (!m_info.m_bRunning) {
            ++nCallsAfterCancel;
        } else if (m_fileBar.m_nPos > 0) {
            m_info.m_bRunning = false;  // the Cancel button's handler
        }
    };
    fs::path dest = m_dir / "dest" / "data.bin";
    EXPECT_EQ(FileFromUrl(m_hCurl.get(), Url("/files/data.bin"), dest.string(), m_info),
              CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(nCallsAfterCancel, 0);
    EXPECT_EQ(m_pService->RequestCount("/files/"), 1);
    EXPECT_TRUE(LogMessages().empty());
    // The partial file stays for the caller.
    std::string strPartial = ReadFile(dest);
    EXPECT_GT(strPartial.size(), 0u);
    EXPECT_EQ(strPartial, m_strData.substr(0, strPartial.size()));
}

TEST_F(UrlTransferStallTest, ProgressKeepsComingWhileNoDataArrivesSoCancelWorks) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point tLastMove = Clock::now();
    int nLastPos = -1;
    m_pump.m_onPump = [&] {
        if (m_fileBar.m_nPos != nLastPos) {
            nLastPos = m_fileBar.m_nPos;
            tLastMove = Clock::now();
        } else if (nLastPos == 30 && Clock::now() - tLastMove > std::chrono::milliseconds(300)) {
            m_info.m_bRunning = false;
        }
    };
    fs::path dest = m_dir / "dest" / "data.bin";
    EXPECT_EQ(FileFromUrl(m_hCurl.get(), Url("/files/data.bin"), dest.string(), m_info),
              CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(ReadFile(dest), m_strData.substr(0, 30000));
}

TEST_F(UrlTransferTest, MissingFolderChainIsCreated) {
    fs::path dest = m_dir / "medium" / "maps" / "Alps" / "deep" / "data.bin";
    EXPECT_EQ(FileFromUrl(m_hCurl.get(), Url("/files/data.bin"), dest.string(), m_info), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
}

TEST_F(UrlTransferTest, UnwritableDestinationReturns23WithoutRequestOrLogLine) {
    WriteFile(m_dir / "plainfile", "x");
    fs::create_directories(m_dir / "folder");
    // A folder chain that cannot exist (a file is in its way), and a folder.
    for (fs::path dest : {m_dir / "plainfile" / "sub" / "data.bin", m_dir / "folder"}) {
        SCOPED_TRACE(dest.string());
        EXPECT_EQ(FileFromUrl(m_hCurl.get(), Url("/files/data.bin"), dest.string(), m_info),
                  CURLE_WRITE_ERROR);
    }
    EXPECT_EQ(m_pService->RequestCount(), 0);
    EXPECT_TRUE(LogMessages().empty());
}

struct CNoLengthCase {
    double dExpectedSize;
    int nLastPos;
};
void PrintTo(const CNoLengthCase& c, std::ostream* pOut) {
    *pOut << c.dExpectedSize << " -> " << c.nLastPos;
}

class UrlTransferNoLengthTest : public UrlTransferTest,
                                public ::testing::WithParamInterface<CNoLengthCase> {};

TEST_P(UrlTransferNoLengthTest, BarFollowsTheExpectedSizeWhenTheServerSendsNoLength) {
    CServiceFault fault;
    fault.m_eKind = CServiceFault::NoLength;
    m_pService->SetFault("/files/", fault);
    g_ExpectedFileSize = GetParam().dExpectedSize;
    fs::path dest = m_dir / "dest" / "data.bin";
    EXPECT_EQ(FileFromUrl(m_hCurl.get(), Url("/files/data.bin"), dest.string(), m_info), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
    ASSERT_FALSE(m_fileBar.m_positions.empty());
    EXPECT_EQ(m_fileBar.m_positions.back(), GetParam().nLastPos);
    if (GetParam().dExpectedSize == 0) {
        for (int nPos : m_fileBar.m_positions) EXPECT_EQ(nPos, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(ExpectedSizes, UrlTransferNoLengthTest,
                         ::testing::Values(CNoLengthCase{100000, 100}, CNoLengthCase{200000, 50},
                                           CNoLengthCase{40000, 250}, CNoLengthCase{0, 0}));

TEST_F(UrlTransferTest, FetchesAfterARetriedFetchStartAtByteZero) {
    CServiceFault fault;
    fault.m_eKind = CServiceFault::CloseAfter;
    fault.m_nBytes = 40000;
    fault.m_nTimes = 1;
    m_pService->SetFault("/files/data.bin", fault);
    const std::string strOther = PatternBytes(50000, 13);
    WriteFile(Www() / "files" / "other.bin", strOther);
    fs::path dest = m_dir / "dest" / "data.bin";
    fs::path other = m_dir / "dest" / "other.bin";

    EXPECT_EQ(FileFromUrl(m_hCurl.get(), Url("/files/data.bin"), dest.string(), m_info), CURLE_OK);
    EXPECT_EQ(FileFromUrl(m_hCurl.get(), Url("/files/other.bin"), other.string(), m_info),
              CURLE_OK);
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), Url("/files/other.bin")), strOther);
    EXPECT_EQ(ReadFile(other), strOther);
    EXPECT_EQ(RangesAsked(), (std::vector<std::string>{"", "bytes=40000-", "", ""}));
}

TEST_F(UrlTransferTest, HttpsLookupSucceedsOnlyWithTheServiceCa) {
    WriteFile(Www() / "updatemanager" / "checkproduct" / "K-12.a_b", "\"200\" reply");
    CServiceSettings& settings = g_ServiceSettings;
    settings.m_strServiceHost = "127.0.0.1";
    settings.m_nHttpsPort = m_pService->HttpsPort();
    const std::string strUrl = settings.LookupUrl("K-12.a_b");
    EXPECT_EQ(strUrl, HttpsUrl("/updatemanager/checkproduct.php?map=K-12.a_b"));

    settings.m_strCaFile = m_pService->CaFile();
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), strUrl), "\"200\" reply");
    EXPECT_TRUE(LogMessages().empty());

    settings.m_strCaFile.clear();  // the system's bundle does not know the service
    CCurlPtr hFresh = NewHandle();
    EXPECT_EQ(CStringFromUrl(hFresh.get(), strUrl), "");
    std::vector<std::string> expected;
    for (int n = 0; n < 4; ++n) expected.push_back(TextRetry(CURLE_PEER_FAILED_VERIFICATION, n));
    EXPECT_EQ(LogMessages(), expected);
}

TEST_F(UrlTransferTest, OversizedTextReplyFailsInsteadOfFillingMemory) {
    fs::path big = Www() / "files" / "huge.xml";
    { std::ofstream(big, std::ios::binary); }
    fs::resize_file(big, 17 * 1024 * 1024);
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), Url("/files/huge.xml")), "");
    std::vector<std::string> expected;
    for (int n = 0; n < 4; ++n) expected.push_back(TextRetry(CURLE_WRITE_ERROR, n));
    EXPECT_EQ(LogMessages(), expected);
}

struct CBadInputCase {
    const char* szName;
    std::string strUrlPath;
    std::size_t nUrlBytes;   // 0: the URL as it is; else padded to this length
    std::size_t nPathBytes;  // 0: a normal destination; else padded to this length
    int nFileResult;
};
void PrintTo(const CBadInputCase& c, std::ostream* pOut) { *pOut << c.szName; }

class UrlTransferBadInputTest : public UrlTransferTest,
                                public ::testing::WithParamInterface<CBadInputCase> {
protected:
    static std::string Padded(std::string str, std::size_t nBytes, char cPad) {
        if (nBytes > 0) str.resize(nBytes, cPad);
        return str;
    }
};

TEST_P(UrlTransferBadInputTest, IsRefusedWithALogLineAndNoRequest) {
    const CBadInputCase& c = GetParam();
    std::string strUrl = Padded(Url(c.strUrlPath), c.nUrlBytes, 'a');
    std::string strPath = Padded((m_dir / "dest" / "x").string(), c.nPathBytes, 'p');
    EXPECT_EQ(FileFromUrl(m_hCurl.get(), strUrl, strPath, m_info), c.nFileResult);
    if (c.nPathBytes == 0) {
        EXPECT_EQ(CStringFromUrl(m_hCurl.get(), strUrl), "");
    }
    EXPECT_EQ(m_pService->RequestCount(), 0);
    EXPECT_FALSE(fs::exists(m_dir / "dest"));
    std::vector<std::string> messages = LogMessages();
    EXPECT_EQ(messages.size(), c.nPathBytes == 0 ? 2u : 1u);
    for (const auto& strMessage : messages) {
        EXPECT_NE(strMessage.find("refused"), std::string::npos) << strMessage;
        for (char ch : strMessage) {
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "raw byte in the log: " << strMessage;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, UrlTransferBadInputTest,
    ::testing::Values(
        CBadInputCase{"UrlOverLimit", "/files/", 299, 0, CURLE_URL_MALFORMAT},
        CBadInputCase{"NonAsciiByte", "/files/caf\xC3\xA9.bin", 0, 0, CURLE_URL_MALFORMAT},
        CBadInputCase{"ControlByte", "/files/a\x01.bin", 0, 0, CURLE_URL_MALFORMAT},
        CBadInputCase{"Space", "/files/a b.bin", 0, 0, CURLE_URL_MALFORMAT},
        CBadInputCase{"PathOverLimit", "/files/data.bin", 0, 4096, CURLE_WRITE_ERROR}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST_F(UrlTransferTest, UrlAtTheLimitIsFetched) {
    std::string strUrl = Url("/files/");
    strUrl.resize(298, 'a');
    EXPECT_NE(CStringFromUrl(m_hCurl.get(), strUrl), "");  // the service's 404 page
    EXPECT_EQ(m_pService->RequestCount(), 1);
}

}  // namespace
