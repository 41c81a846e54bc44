/*
 * Runs FileFromUrl and CStringFromUrl against servers on loopback and checks what a caller can
 * observe: the result code, the bytes on disk, the digest, the progress reports, the requests the
 * server saw and the exact log lines. The fixture holds one curl handle, the declared size, the
 * options and a cancel flag; a test sets these and any service fault first, because Fetch reads
 * them when it is called. Progress reports run through the fixture's callback into the pump's
 * hook, where a test can look at the half-finished file or clear the flag to cancel. Parameterised
 * suites repeat one such flow over a table of cases. Log lines are compared as whole strings, so a
 * change of wording in the transfer code has to be matched in the helpers that build them.
 */
#include "net/url_transfer.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>

#include <chrono>
#include <thread>

#include "canned_server.h"
#include "common/recording_controls.h"
#include "net/partial_file.h"
#include "net/service_settings.h"
#include "net/text_transfer.h"
#include "net/transfer_set.h"
#include "net/url_rules.h"
#include "net_test_env.h"
#include "support/file_utils.h"

using namespace nettest;
using namespace std::chrono_literals;

namespace {

// Runs a test's hook at every progress report, the way a front end handles
// a Cancel click in the middle of a transfer.
class CHookPump {
public:
    // The count rises before the hook is looked at, so a test can tell that progress was reported
    // even when it set no hook. The check is needed because calling an empty std::function throws.
    void PumpMessages() {
        ++m_nCalls;
        if (m_onPump) m_onPump();
    }
    int m_nCalls = 0;
    // Hooks mostly capture a test's locals by reference, so one must not run after those locals
    // are gone. A test that fetches a second time with other needs sets this to nullptr first.
    std::function<void()> m_onPump;
};

// A file bar that also keeps the byte counts it was given.
class CBytesBar : public CRecordingProgressBar {
public:
    // A percentage hides the exact counts, so the pairs are kept as well, in call order. The
    // resumption test reads the first pair to see that the count starts at 40,000 or more, and the
    // last to see 100,000 of 100,000.
    void NoteBytes(std::int64_t nDone, std::int64_t nExpected) {
        m_bytes.emplace_back(nDone, nExpected);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> m_bytes;
};

// Fixture shared by the fetch tests below. The callbacks it builds capture this rather than
// copies, so a hook that clears m_bRunning or a test that reads m_nFileBytes sees the same state
// the running transfer uses.
class UrlTransferTest : public CServiceTest {
protected:
    void SetUp() override {
        // The base goes first: it makes the temp folder and starts the service, and the SetUp
        // methods of further derived fixtures put their faults on that running service.
        CServiceTest::SetUp();
        m_hCurl = NewHandle();
    }

    // What a front end does with the numbers: the file bar from the bytes,
    // then its own messages, then the answer of its cancel flag.
    CTransferProgress Progress() {
        // The order inside matters. The bar and byte count are updated before the pump, so a hook
        // sees the numbers of this very report; the flag is read after the pump, so a Cancel
        // handled in the hook stops the transfer in the same call and not one report later.
        return [this](std::int64_t nDone, std::int64_t nExpected) {
            // A negative count has no bytes to show, so the bar and m_nFileBytes keep their last
            // values. The pump still runs, which keeps Cancel working during such reports.
            if (nDone >= 0) {
                m_fileBar.SetPos(TransferPercent(nDone, nExpected));
                m_fileBar.NoteBytes(nDone, nExpected);
                m_nFileBytes = nDone;
            }
            m_pump.PumpMessages();
            return m_bRunning ? ETransferStep::Continue : ETransferStep::Stop;
        };
    }
    // What the run does with a text fetch's numbers: nothing but its checks.
    CTransferProgress Poll() {
        // Both counts are ignored, so m_fileBar stays without positions during a text fetch, while
        // the hook and the cancel flag work as they do for a file.
        return [this](std::int64_t, std::int64_t) {
            m_pump.PumpMessages();
            return m_bRunning ? ETransferStep::Continue : ETransferStep::Stop;
        };
    }
    // Passes m_nDeclared and m_options as they stand at the call and builds a new callback each
    // time. Without pFetch the fetch runs with its defaults, so an existing file at strPath is
    // taken as a part to resume; a test that wants the digest, a byte bound or a start from zero
    // passes its own CFileFetch.
    int Fetch(const std::string& strUrl, const std::string& strPath, CFileFetch* pFetch = nullptr) {
        return FileFromUrl(m_hCurl.get(), strUrl, strPath, m_nDeclared, m_options, Progress(),
                           pFetch);
    }

    // Last line of a file fetch that was neither refused beforehand nor cancelled. nFailed counts
    // failed attempts: 0 when the first one succeeds, 1 when the second does, 4 when none does.
    // The spelling and the trailing space belong to the compared text.
    std::string Closing(const std::string& strUrl, CURLcode nCode, int nFailed) const {
        return "URL: " + strUrl + " : " + curl_easy_strerror(nCode) + " Retrys " +
               std::to_string(nFailed) + " ";
    }
    // Attempts are numbered from 0, so the first failure reads "Retry 0" and the fourth "Retry 3".
    // The line is written for the last failure too, although no attempt follows it.
    std::string FileRetry(const std::string& strUrl, CURLcode nCode, int n) const {
        return std::string("CKestrelUpdateDlg::FileFromUrl: ") + curl_easy_strerror(nCode) +
               " Retry " + std::to_string(n) + " URL " + strUrl;
    }
    // Numbered like FileRetry, but without the URL. A text fetch has no closing line, so these
    // lines are the whole log of one that failed four times.
    std::string TextRetry(CURLcode nCode, int n) const {
        return std::string("CKestrelUpdateDlg::CStringFromUrl: ") + curl_easy_strerror(nCode) +
               " Retry " + std::to_string(n);
    }
    // nSeconds is the bound set in m_nTextTotalSeconds, not the time that was really taken. The
    // line follows the retry line of the attempt that the bound cut off.
    std::string TextBoundPassed(long nSeconds) const {
        return "CKestrelUpdateDlg::CStringFromUrl: " + std::to_string(nSeconds) +
               " s have passed, no further attempt";
    }
    // The Range header of every request the service saw, in order.
    std::vector<std::string> RangesAsked() const {
        // The header's value runs from the marker to the end of the log line, and 7 is the length
        // of " range=". A request without the header gives an empty string, so {"",
        // "bytes=40000-"} means a whole-file request followed by one resumption.
        std::vector<std::string> ranges;
        for (const auto& strLine : m_pService->RequestLog()) {
            ranges.push_back(strLine.substr(strLine.find(" range=") + 7));
        }
        return ranges;
    }

    // Expected once, ahead of the first attempt, when a part was already there at the start of the
    // fetch. A resumption after a dropped connection within the same fetch is told by FileRetry
    // alone.
    std::string ResumeLine(const fs::path& path, std::int64_t nByte) const {
        return "CKestrelUpdateDlg::FileFromUrl: resuming " + path.string() + " from byte " +
               std::to_string(nByte);
    }
    // Hashes the file the service hands out, not the copy that was fetched, so the expected value
    // does not depend on what the transfer wrote.
    std::string DataMd5() const { return FileMd5Hex((Www() / "files" / "data.bin").string()); }

    // One handle serves the whole test, so an offset, callback or time limit left on it by one
    // fetch would show up in the next.
    CCurlPtr m_hCurl;
    CBytesBar m_fileBar;
    // Neither callback moves this bar; the success test checks that it stays without positions.
    CRecordingProgressBar m_totalBar;
    CHookPump m_pump;
    bool m_bRunning = true;        // cleared by the Cancel button
    // 0 stands for an unknown size: the bar then has no total unless the server announces a
    // length, and the 100,000-byte data file is fetched without a bound. A positive value also
    // limits how many bytes may arrive.
    std::int64_t m_nDeclared = 0;  // the declared size of the file fetched
    CTransferOptions m_options;
    // -1 until the first report with a count. The large-file test compares it with the stall
    // offset to know when the server has sent what it will send.
    std::int64_t m_nFileBytes = -1;  // the last bytes reported
};

TEST_F(UrlTransferTest, TextFetchReturnsTheBodyBytesAndLogsNothing) {
    // UTF-8 and any other byte arrive as sent; no code page is involved.
    const std::string strText =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC \xFF\x01 end";
    // The literal above is split after \x9F because a hex escape takes in as many hex digits as
    // follow, and the next letter, e, is one. The 0xFF byte cannot occur in UTF-8, so a conversion
    // on the way would change or reject the text.
    WriteFile(Www() / "files" / "hello.txt", strText);
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), Url("/files/hello.txt")), strText);
    // An HTTP error is no failed fetch: its page is the result.
    EXPECT_NE(CStringFromUrl(m_hCurl.get(), Url("/files/missing.txt")).find("404"),
              std::string::npos);
    // Both requests got an answer at the first attempt, and a text fetch logs failed attempts
    // only; by default a 404 does not count as one.
    EXPECT_TRUE(LogMessages().empty());
}

TEST_F(UrlTransferTest, FileFetchThatSucceedsAtOnceLogsOneClosingLine) {
    const std::string strUrl = Url("/files/data.bin");
    fs::path dest = m_dir / "dest" / "data.bin";
    fs::create_directories(dest.parent_path());
    WriteFile(dest, "an older, longer copy that must be replaced entirely...");
    CFileFetch fetch;
    // Without this flag the older file would be taken for a part, and the fetch would ask for the
    // bytes after its end and append them to the old text.
    fetch.m_bFromZero = true;
    EXPECT_EQ(Fetch(strUrl, dest.string(), &fetch), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
    EXPECT_EQ(fetch.m_strMd5, DataMd5());
    EXPECT_EQ(fetch.m_nResumedFrom, 0);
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
    // Four attempts in all, numbered 0 to 3. Unlike a file fetch, a text fetch adds no closing
    // line after the last.
    for (int n = 0; n < 4; ++n) expected.push_back(TextRetry(CURLE_COULDNT_CONNECT, n));
    EXPECT_EQ(LogMessages(), expected);
}

TEST_F(UrlTransferTest, BrokenConnectionResumesFromTheEndOfThePartialFile) {
    CServiceFault fault;
    fault.m_eKind = CServiceFault::CloseAfter;
    fault.m_nBytes = 40000;
    // The fault is used up by the first request, so the second is served in full. The first
    // attempt leaves 40,000 of the announced 100,000 bytes, which libcurl reports as
    // CURLE_PARTIAL_FILE; the retry asks for "bytes=40000-" and brings the other 60,000, and the
    // closing line counts one failure.
    fault.m_nTimes = 1;
    m_pService->SetFault("/files/data.bin", fault);
    const std::string strUrl = Url("/files/data.bin");
    fs::path dest = m_dir / "dest" / "data.bin";

    EXPECT_EQ(Fetch(strUrl, dest.string()), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
    EXPECT_EQ(RangesAsked(), (std::vector<std::string>{"", "bytes=40000-"}));
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{FileRetry(strUrl, CURLE_PARTIAL_FILE, 0),
                                                       Closing(strUrl, CURLE_OK, 1)}));
}

// One way for all four attempts to fail alike, with the Range header expected from each attempt
// and the number of correct bytes left on disk at the end.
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
    // The fault is set without a count and goes on through all four attempts. The byte count
    // matters for the dropped connection; a refused request delivers nothing.
    fault.m_nBytes = 1000;
    m_pService->SetFault("/files/", fault);
    const std::string strUrl = Url("/files/data.bin");
    fs::path dest = m_dir / "dest" / "data.bin";

    EXPECT_EQ(Fetch(strUrl, dest.string()), c.nExpected);
    std::vector<std::string> expected;
    for (int n = 0; n < 4; ++n) expected.push_back(FileRetry(strUrl, c.nExpected, n));
    expected.push_back(Closing(strUrl, c.nExpected, 4));
    EXPECT_EQ(LogMessages(), expected);
    EXPECT_EQ(RangesAsked(), c.ranges);
    // ReadFile gives an empty string for a missing file as well as for an empty one, so the case
    // with 0 bytes accepts either.
    EXPECT_EQ(ReadFile(dest), m_strData.substr(0, c.nPartialBytes));
}

// With 1,000 bytes per attempt the offsets go 0, 1000, 2000, 3000 and the part ends at 4,000. When
// no answer comes there is never anything to resume, so no attempt carries a Range.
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
    // The body is never completed here, so the tests on this fixture end their fetch through the
    // hook, by clearing m_bRunning.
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
    // The first branch counts calls made after the Cancel; since the flag is read right after the
    // hook, there should be none. Waiting for a bar position above 0 makes sure that some bytes
    // have arrived, so the part checked below is not empty.
    m_pump.m_onPump = [&] {
        if (!m_bRunning) {
            ++nCallsAfterCancel;
        } else if (m_fileBar.m_nPos > 0) {
            m_bRunning = false;  // the Cancel button's handler
        }
    };
    fs::path dest = m_dir / "dest" / "data.bin";
    EXPECT_EQ(Fetch(Url("/files/data.bin"), dest.string()), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(nCallsAfterCancel, 0);
    // A cancelled fetch is not tried again, and it writes neither a retry line nor a closing line.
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
    // Each move of the bar restarts the clock. The bar stops at 30, for 30,000 of the announced
    // 100,000 bytes, and the Cancel comes once it has stood there for 300 ms. That can happen only
    // if the callback is still being called while nothing arrives, which is what this test is
    // about.
    m_pump.m_onPump = [&] {
        if (m_fileBar.m_nPos != nLastPos) {
            nLastPos = m_fileBar.m_nPos;
            tLastMove = Clock::now();
        } else if (nLastPos == 30 && Clock::now() - tLastMove > std::chrono::milliseconds(300)) {
            m_bRunning = false;
        }
    };
    fs::path dest = m_dir / "dest" / "data.bin";
    EXPECT_EQ(Fetch(Url("/files/data.bin"), dest.string()), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(ReadFile(dest), m_strData.substr(0, 30000));
}

// Other tests lean on this behaviour: they name a file under "dest" without creating that folder.
TEST_F(UrlTransferTest, MissingFolderChainIsCreated) {
    fs::path dest = m_dir / "medium" / "maps" / "Alps" / "deep" / "data.bin";
    EXPECT_EQ(Fetch(Url("/files/data.bin"), dest.string()), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
}

TEST_F(UrlTransferTest, UnwritableDestinationReturns23WithoutRequestOrLogLine) {
    WriteFile(m_dir / "plainfile", "x");
    fs::create_directories(m_dir / "folder");
    // A folder chain that cannot exist (a file is in its way), and a folder.
    for (fs::path dest : {m_dir / "plainfile" / "sub" / "data.bin", m_dir / "folder"}) {
        SCOPED_TRACE(dest.string());
        // CURLE_WRITE_ERROR is the 23 of the test's name. The destination is tried before anything
        // is sent, so the service sees no request for a file that could not be stored.
        EXPECT_EQ(Fetch(Url("/files/data.bin"), dest.string()), CURLE_WRITE_ERROR);
    }
    EXPECT_EQ(m_pService->RequestCount(), 0);
    EXPECT_TRUE(LogMessages().empty());
}

// A declared size paired with the percentage the bar should end on when 100,000 bytes arrive
// without an announced length.
struct CNoLengthCase {
    std::int64_t nExpectedSize;
    int nLastPos;
};
void PrintTo(const CNoLengthCase& c, std::ostream* pOut) {
    *pOut << c.nExpectedSize << " -> " << c.nLastPos;
}

class UrlTransferNoLengthTest : public UrlTransferTest,
                                public ::testing::WithParamInterface<CNoLengthCase> {};

TEST_P(UrlTransferNoLengthTest, BarFollowsTheExpectedSizeWhenTheServerSendsNoLength) {
    CServiceFault fault;
    fault.m_eKind = CServiceFault::NoLength;
    m_pService->SetFault("/files/", fault);
    m_nDeclared = GetParam().nExpectedSize;
    fs::path dest = m_dir / "dest" / "data.bin";
    EXPECT_EQ(Fetch(Url("/files/data.bin"), dest.string()), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
    ASSERT_FALSE(m_fileBar.m_positions.empty());
    EXPECT_EQ(m_fileBar.m_positions.back(), GetParam().nLastPos);
    // With no size known from either side there is no total to divide by, so every position has to
    // be 0, not just the last.
    if (GetParam().nExpectedSize == 0) {
        for (int nPos : m_fileBar.m_positions) EXPECT_EQ(nPos, 0);
    }
}

// 100,000 bytes are 100 % of 100,000 and 50 % of 200,000. Against 40,000 they would be 250 %, so
// the bar is held at 100; that fetch still succeeds because 40,000 plus the allowed 64 KiB is
// 105,536, more than the file.
INSTANTIATE_TEST_SUITE_P(ExpectedSizes, UrlTransferNoLengthTest,
                         ::testing::Values(CNoLengthCase{100000, 100}, CNoLengthCase{200000, 50},
                                           CNoLengthCase{40000, 100}, CNoLengthCase{0, 0}));

// The resumption leaves the shared handle set up for offset 40,000. If that survived, the next
// file would lack its first 40,000 bytes; the last two empty entries in RangesAsked show that it
// does not.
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

    EXPECT_EQ(Fetch(Url("/files/data.bin"), dest.string()), CURLE_OK);
    EXPECT_EQ(Fetch(Url("/files/other.bin"), other.string()), CURLE_OK);
    // Nor does a text fetch inherit the file fetch's progress reports.
    const std::size_t nPositions = m_fileBar.m_positions.size();
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), Url("/files/other.bin")), strOther);
    // An unchanged count shows that the file fetch's callback is no longer attached to the handle
    // while the text fetch runs.
    EXPECT_EQ(m_fileBar.m_positions.size(), nPositions);
    EXPECT_EQ(ReadFile(other), strOther);
    EXPECT_EQ(RangesAsked(), (std::vector<std::string>{"", "bytes=40000-", "", ""}));
}

TEST_F(UrlTransferTest, HttpsLookupSucceedsOnlyWithTheServiceCa) {
    // The service answers checkproduct.php?map=NAME with the contents of the file NAME in this
    // folder. Dot, hyphen and underscore in the name have to reach it unescaped, as the URL
    // comparison below shows.
    WriteFile(Www() / "updatemanager" / "checkproduct" / "K-12.a_b", "\"200\" reply");
    CServiceSettings settings = DefaultServiceSettings();
    settings.m_strServiceHost = "127.0.0.1";
    settings.m_nHttpsPort = m_pService->HttpsPort();
    const std::string strUrl = settings.LookupUrl("K-12.a_b");
    EXPECT_EQ(strUrl, HttpsUrl("/updatemanager/checkproduct.php?map=K-12.a_b"));

    m_options.m_strCaFile = m_pService->CaFile();
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), strUrl, m_options), "\"200\" reply");
    EXPECT_TRUE(LogMessages().empty());

    m_options.m_strCaFile.clear();  // the system's bundle does not know the service
    // A handle keeps its connections open for reuse. A new one has none from the lookup that was
    // accepted, so this fetch has to go through a handshake and certificate check of its own.
    CCurlPtr hFresh = NewHandle();
    CTransferError error;
    EXPECT_EQ(CStringFromUrl(hFresh.get(), strUrl, m_options, {}, false, &error), "");
    EXPECT_EQ(error.m_nCode, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(CertificateProblem(error), ECertificateProblem::NotTrusted) << error.m_strDetail;
    // Every attempt would meet the same certificate: one attempt, and the
    // library's own words in the log.
    const std::vector<std::string> lines = LogMessages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], TextRetry(CURLE_PEER_FAILED_VERIFICATION, 0));
    EXPECT_EQ(lines[1],
              "CKestrelUpdateDlg::CStringFromUrl: certificate refused, not tried again: " +
                  error.m_strDetail + " (" + strUrl + ")");
    EXPECT_NE(error.m_strDetail.find("certificate"), std::string::npos) << error.m_strDetail;
}

// The subject hash OpenSSL names a certificate's file by in a CA folder.
std::string SubjectHash(const std::string& strCertFile) {
    // Returns an empty string if the file cannot be opened or holds no certificate; the caller's
    // check for 8 characters stops the test in that case. The two smart pointers release the file
    // and the certificate on each way out.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(strCertFile.c_str(), "r"), std::fclose);
    if (!file) return {};
    std::unique_ptr<X509, void (*)(X509*)> cert(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) return {};
    char szHash[16];
    // Leading zeros are kept because OpenSSL looks for file names with exactly eight hex digits,
    // followed by a dot and a number.
    std::snprintf(szHash, sizeof szHash, "%08lx", X509_subject_name_hash(cert.get()));
    return szHash;
}

// Without a CA file of the run's own, the system's folder of CA certificates
// under their hashed names is trusted alone; a folder without such names is
// not taken for one (libcurl's built-in places are used then).
TEST_F(UrlTransferTest, SystemCaFolderOfHashedNamesIsTrusted) {
    WriteFile(Www() / "updatemanager" / "checkproduct" / "K-1", "\"200\" reply");
    const std::string strUrl = HttpsUrl("/updatemanager/checkproduct.php?map=K-1");
    const fs::path folder = m_dir / "certs";
    fs::create_directories(folder);
    // Copied under an ordinary name at first, so the folder holds the right certificate but
    // nothing OpenSSL would find by hash. That is why the first fetch below has to fail.
    fs::copy_file(m_pService->CaFile(), folder / "service.pem");
    m_options.m_strCaFile.clear();
    // The folder set for testing outlives a single fetch. A destructor takes it back on every way
    // out, including the early return of a failed ASSERT_EQ, so later tests in the same program do
    // not run with this test's folder.
    struct CReset {
        ~CReset() { url_transfer::SetSystemCaFolderForTesting(""); }
    } reset;

    url_transfer::SetSystemCaFolderForTesting(folder.string());
    CTransferError error;
    EXPECT_EQ(CStringFromUrl(NewHandle().get(), strUrl, m_options, {}, false, &error), "");
    EXPECT_EQ(error.m_nCode, CURLE_PEER_FAILED_VERIFICATION);

    const std::string strHash = SubjectHash(m_pService->CaFile());
    ASSERT_EQ(strHash.size(), 8u);
    // The link's target is relative and so resolves within the folder itself. The suffix .0 marks
    // the first certificate with that hash; further ones with the same hash would be .1, .2 and so
    // on.
    fs::create_symlink("service.pem", folder / (strHash + ".0"));
    url_transfer::SetSystemCaFolderForTesting(folder.string());
    EXPECT_EQ(CStringFromUrl(NewHandle().get(), strUrl, m_options), "\"200\" reply");
}

// The same for a file (the licence may come over HTTPS).
TEST_F(UrlTransferTest, RefusedCertificateEndsAFileFetchAtOnce) {
    m_options.m_strCaFile.clear();
    const std::string strUrl = HttpsUrl("/files/data.bin");
    fs::path dest = m_dir / "dest" / "licence.txt";
    CFileFetch fetch;
    EXPECT_EQ(Fetch(strUrl, dest.string(), &fetch), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(fetch.m_error.m_nCode, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_FALSE(fetch.m_error.m_strDetail.empty());
    // Three lines: the failed attempt 0, the refusal with the library's detail, and a closing line
    // that counts one failure. A broken connection would have been tried four times.
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{
                  FileRetry(strUrl, CURLE_PEER_FAILED_VERIFICATION, 0),
                  "CKestrelUpdateDlg::FileFromUrl: certificate refused, not tried again: " +
                      fetch.m_error.m_strDetail + " (" + strUrl + ")",
                  Closing(strUrl, CURLE_PEER_FAILED_VERIFICATION, 1)}));
}

// An HTTPS server on loopback whose certificate, for 127.0.0.1, expired
// yesterday: what an out-of-date service looks like.
class CExpiredHttpsServer {
public:
    // On failure the constructor returns or finishes with m_nPort still not positive and no thread
    // running, which Started reports. The port is bound here and not in the thread, so that Url
    // can name it as soon as the constructor is done.
    explicit CExpiredHttpsServer(const fs::path& dir) {
        m_strCert = (dir / "expired-cert.pem").string();
        const std::string strKey = (dir / "expired-key.pem").string();
        if (!MakeExpiredPair(m_strCert, strKey)) return;
        m_pServer = std::make_unique<httplib::SSLServer>(m_strCert.c_str(), strKey.c_str());
        // Any GET gets a valid reply, so an empty result in the test can come only from the
        // refused certificate and not from a missing page.
        m_pServer->Get("/.*", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("\"200\" reply", "text/plain");
        });
        m_nPort = m_pServer->bind_to_any_port("127.0.0.1");
        if (m_nPort > 0) m_thread = std::thread([this] { m_pServer->listen_after_bind(); });
    }
    // stop makes listen_after_bind return, so the join can finish; destroying a std::thread that
    // is still joinable would end the program. If the thread was never started, m_pServer may be
    // null, and the check keeps it from being used.
    ~CExpiredHttpsServer() {
        if (m_thread.joinable()) {
            m_pServer->stop();
            m_thread.join();
        }
    }
    // The thread's lambda holds a pointer to this object, so a copy or a move would leave it
    // working on the wrong one. Declaring the copy operations deleted also keeps the compiler from
    // supplying moves.
    CExpiredHttpsServer(const CExpiredHttpsServer&) = delete;
    CExpiredHttpsServer& operator=(const CExpiredHttpsServer&) = delete;

    bool Started() const { return m_nPort > 0; }
    std::string Url(const std::string& strPath) const {
        return "https://127.0.0.1:" + std::to_string(m_nPort) + strPath;
    }
    // Trusted as its own authority, so that only its dates are wrong.
    const std::string& CaFile() const { return m_strCert; }

private:
    // The certificate is given as both issuer and subject because it signs itself. X509_add_ext
    // stores its own copy, so the extension is freed here whether or not it was added, and freeing
    // a null pointer does nothing.
    static bool AddExtension(X509* pCert, int nNid, const char* szValue) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, pCert, pCert, nullptr, nullptr, 0);
        X509_EXTENSION* pExt = X509V3_EXT_nconf_nid(nullptr, &ctx, nNid, szValue);
        const bool bOk = pExt != nullptr && X509_add_ext(pCert, pExt, -1) == 1;
        X509_EXTENSION_free(pExt);
        return bOk;
    }
    // Makes a key and a certificate signed with it and writes both as PEM files. The signature
    // covers all other contents, so version, dates, names, key and extensions must be in place
    // before X509_sign is called.
    static bool MakeExpiredPair(const std::string& strCert, const std::string& strKey) {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pKey(
            EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> pCert(X509_new(), X509_free);
        if (!pKey || !pCert) return false;
        X509* p = pCert.get();
        // Versions are stored counting from zero, so 2 means X.509 version 3, the one that allows
        // extensions.
        X509_set_version(p, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(p), 1);
        // Valid from 48 hours ago until 24 hours ago. The certificate has therefore expired
        // whenever the test runs, with a day to spare for clock and time-zone differences.
        X509_gmtime_adj(X509_getm_notBefore(p), -2 * 24 * 3600);
        X509_gmtime_adj(X509_getm_notAfter(p), -24 * 3600);
        X509_NAME* pName = X509_get_subject_name(p);
        X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("expired"), -1, -1, 0);
        X509_set_issuer_name(p, pName);
        X509_set_pubkey(p, pKey.get());
        // CA:TRUE lets the certificate serve as the authority for itself, and the alternative name
        // matches the address in Url. Without either one, verification could fail for another
        // reason than the dates. X509_sign returns the signature's size, and 0 on failure.
        if (!AddExtension(p, NID_basic_constraints, "critical,CA:TRUE") ||
            !AddExtension(p, NID_subject_alt_name, "IP:127.0.0.1") ||
            X509_sign(p, pKey.get(), EVP_sha256()) == 0) {
            return false;
        }
        // Both files are opened before either is written, and each is closed if it was opened. The
        // key is written without a cipher, so the server can load it with no password.
        std::FILE* pCertFile = std::fopen(strCert.c_str(), "wb");
        std::FILE* pKeyFile = std::fopen(strKey.c_str(), "wb");
        const bool bOk =
            pCertFile != nullptr && pKeyFile != nullptr && PEM_write_X509(pCertFile, p) == 1 &&
            PEM_write_PrivateKey(pKeyFile, pKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (pCertFile != nullptr) std::fclose(pCertFile);
        if (pKeyFile != nullptr) std::fclose(pKeyFile);
        return bOk;
    }

    std::string m_strCert;
    std::unique_ptr<httplib::SSLServer> m_pServer;
    int m_nPort = -1;
    std::thread m_thread;
};

TEST_F(UrlTransferTest, CertificateForAnotherNameIsToldAsSuch) {
    WriteFile(Www() / "updatemanager" / "checkproduct" / "K-1", "\"200\" reply");
    m_options.m_strCaFile = m_pService->CaFile();
    // The service's certificate is made out to 127.0.0.1 and localhost, not
    // to the name it is reached by here.
    const std::string strPort = std::to_string(m_pService->HttpsPort());
    // The entry has the form host:port:address and makes libcurl connect to loopback without
    // asking DNS, while the certificate is still checked against other.example. The port has to be
    // the one in the URL, or the entry does not apply.
    curl_slist* pResolve =
        curl_slist_append(nullptr, ("other.example:" + strPort + ":127.0.0.1").c_str());
    curl_easy_setopt(m_hCurl.get(), CURLOPT_RESOLVE, pResolve);
    const std::string strUrl =
        "https://other.example:" + strPort + "/updatemanager/checkproduct.php?map=K-1";
    CTransferError error;
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), strUrl, m_options, {}, false, &error), "");
    EXPECT_EQ(error.m_nCode, CURLE_PEER_FAILED_VERIFICATION) << error.m_strDetail;
    EXPECT_EQ(CertificateProblem(error), ECertificateProblem::WrongName) << error.m_strDetail;
    // libcurl keeps the pointer and does not copy the list. The handle lives until the end of the
    // fixture, so the option is cleared before the list is freed.
    curl_easy_setopt(m_hCurl.get(), CURLOPT_RESOLVE, nullptr);
    curl_slist_free_all(pResolve);
}

TEST_F(UrlTransferTest, ExpiredCertificateIsToldAndNotTriedAgain) {
    CExpiredHttpsServer server(m_dir);
    ASSERT_TRUE(server.Started());
    m_options.m_strCaFile = server.CaFile();
    CTransferError error;
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), server.Url("/checkproduct.php"), m_options, {}, false,
                             &error),
              "");
    EXPECT_EQ(error.m_nCode, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(CertificateProblem(error), ECertificateProblem::Expired) << error.m_strDetail;
    EXPECT_EQ(LogMessages().size(), 2u) << "one attempt and the certificate's line";
}

// What the terminal says of a refused certificate comes from the TLS
// library's verdict, whatever words the transfer library wraps it in.
TEST(CertificateProblemTest, IsReadFromTheVerdict) {
    struct CCase {
        long nVerdict;
        ECertificateProblem eProblem;
    };
    const CCase cases[] = {
        {18, ECertificateProblem::NotTrusted},                                     // self-signed
        {20, ECertificateProblem::NotTrusted},                                     // unknown issuer
        {10, ECertificateProblem::Expired},    {9, ECertificateProblem::Expired},  // not yet valid
        {62, ECertificateProblem::WrongName},
    };
    for (const CCase& c : cases) {
        CTransferError error;
        error.m_nCode = CURLE_PEER_FAILED_VERIFICATION;
        // This text names a wrong host and an expiry at once. A decision by words would therefore
        // go wrong for verdicts 18 and 20, where the answer has to be NotTrusted.
        error.m_strDetail =
            "subject name 'a' does not match 'b'; expired";  // the words do not decide
        error.m_nVerifyResult = c.nVerdict;
        EXPECT_EQ(CertificateProblem(error), c.eProblem) << c.nVerdict;
    }
    // This question decides whether an attempt is repeated: a refused certificate ends the fetch,
    // while a failed connection or a time-out is tried again.
    EXPECT_TRUE(IsCertificateFailure(CURLE_PEER_FAILED_VERIFICATION));
    EXPECT_FALSE(IsCertificateFailure(CURLE_COULDNT_CONNECT));
    EXPECT_FALSE(IsCertificateFailure(CURLE_OPERATION_TIMEDOUT));
}

TEST_F(UrlTransferTest, OversizedTextReplyFailsInsteadOfFillingMemory) {
    fs::path big = Www() / "files" / "huge.xml";
    { std::ofstream(big, std::ios::binary); }
    // Extending the empty file fills it with zero bytes without building 17 MiB in memory. The
    // size is over what a text fetch accepts, and each of the four attempts ends with
    // CURLE_FILESIZE_EXCEEDED instead of returning a shortened text.
    fs::resize_file(big, 17 * 1024 * 1024);
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), Url("/files/huge.xml")), "");
    std::vector<std::string> expected;
    for (int n = 0; n < 4; ++n) expected.push_back(TextRetry(CURLE_FILESIZE_EXCEEDED, n));
    EXPECT_EQ(LogMessages(), expected);
}

// An input that has to be turned down before any connection is made. Each case spoils one thing,
// the URL or the destination, so the expected code belongs to that one.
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
    // A length of 0 leaves the string alone. Otherwise the result has exactly nBytes bytes, so a
    // string that was already longer would be cut.
    static std::string Padded(std::string str, std::size_t nBytes, char cPad) {
        if (nBytes > 0) str.resize(nBytes, cPad);
        return str;
    }
};

TEST_P(UrlTransferBadInputTest, IsRefusedWithALogLineAndNoRequest) {
    const CBadInputCase& c = GetParam();
    // A full URL names the service's port as PORT; a path is on the service.
    std::string strUrl = c.strUrlPath.starts_with("/") ? Url(c.strUrlPath) : c.strUrlPath;
    if (auto nPort = strUrl.find("PORT"); nPort != std::string::npos) {
        strUrl.replace(nPort, 4, std::to_string(m_pService->HttpPort()));
    }
    strUrl = Padded(strUrl, c.nUrlBytes, 'a');
    std::string strPath = Padded((m_dir / "dest" / "x").string(), c.nPathBytes, 'p');
    EXPECT_EQ(Fetch(strUrl, strPath), c.nFileResult);
    // A text fetch has no destination. With the over-long path the URL itself is good, so fetching
    // it as text would succeed and add a request; the call is made only for bad URLs.
    if (c.nPathBytes == 0) {
        EXPECT_EQ(CStringFromUrl(m_hCurl.get(), strUrl), "");
    }
    EXPECT_EQ(m_pService->RequestCount(), 0);
    // The refusal comes before the destination's folder is created, so a bad input leaves no trace
    // on disk.
    EXPECT_FALSE(fs::exists(m_dir / "dest"));
    std::vector<std::string> messages = LogMessages();
    // A bad URL is refused twice, as a file and as a text, with one line each. A bad path is met
    // by the file fetch alone.
    EXPECT_EQ(messages.size(), c.nPathBytes == 0 ? 2u : 1u);
    for (const auto& strMessage : messages) {
        EXPECT_NE(strMessage.find("refused"), std::string::npos) << strMessage;
        // The URLs contain bytes such as 0xC3 and 0x01, which must not reach the log as they are.
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned, they fail the second.
        for (char ch : strMessage) {
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "raw byte in the log: " << strMessage;
        }
    }
}

// 299 is one byte more than the longest URL accepted, as UrlAtTheLimitIsFetched shows. The
// addresses with PORT lead to the running service, so an attempt in a foreign protocol would find
// something listening. NoScheme is there because libcurl by itself guesses a protocol for a bare
// host.
INSTANTIATE_TEST_SUITE_P(
    Inputs, UrlTransferBadInputTest,
    ::testing::Values(
        CBadInputCase{"UrlOverLimit", "/files/", 299, 0, CURLE_URL_MALFORMAT},
        CBadInputCase{"NonAsciiByte", "/files/caf\xC3\xA9.bin", 0, 0, CURLE_URL_MALFORMAT},
        CBadInputCase{"ControlByte", "/files/a\x01.bin", 0, 0, CURLE_URL_MALFORMAT},
        CBadInputCase{"Space", "/files/a b.bin", 0, 0, CURLE_URL_MALFORMAT},
        CBadInputCase{"PathOverLimit", "/files/data.bin", 0, 4096, CURLE_WRITE_ERROR},
        // Only http and https are spoken.
        CBadInputCase{"FileScheme", "file:///etc/hostname", 0, 0, CURLE_UNSUPPORTED_PROTOCOL},
        CBadInputCase{"FileSchemeInCapitals", "FILE:///etc/hostname", 0, 0,
                      CURLE_UNSUPPORTED_PROTOCOL},
        CBadInputCase{"Gopher", "gopher://127.0.0.1:PORT/1/files/data.bin", 0, 0,
                      CURLE_UNSUPPORTED_PROTOCOL},
        CBadInputCase{"Dict", "dict://127.0.0.1:PORT/d:data", 0, 0, CURLE_UNSUPPORTED_PROTOCOL},
        CBadInputCase{"Ftp", "ftp://127.0.0.1:PORT/files/data.bin", 0, 0,
                      CURLE_UNSUPPORTED_PROTOCOL},
        CBadInputCase{"NoScheme", "127.0.0.1:PORT/files/data.bin", 0, 0,
                      CURLE_UNSUPPORTED_PROTOCOL}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST_F(UrlTransferTest, UrlAtTheLimitIsFetched) {
    std::string strUrl = Url("/files/");
    strUrl.resize(298, 'a');
    EXPECT_NE(CStringFromUrl(m_hCurl.get(), strUrl), "");  // the service's 404 page
    // One request shows that the URL was sent and that the non-empty text is the server's answer;
    // the 299-byte URL is turned down with none.
    EXPECT_EQ(m_pService->RequestCount(), 1);
}

// --- stalls -------------------------------------------------------------------

// The library measures its speed over the last seconds, so bytes just before
// a stall delay the time-out by that much; these servers stall before the
// first byte of the body so that the one-second bound shows alone.
class UrlTransferStallBoundTest : public UrlTransferTest {
protected:
    void SetUp() override {
        UrlTransferTest::SetUp();
        m_options.m_nLowSpeedSeconds = 1;
        // Should the bound be missing, Cancel ends the test instead of a hang.
        auto tStart = std::chrono::steady_clock::now();
        // tStart is captured by value because it is a local of SetUp, and the hook runs long after
        // SetUp has returned.
        m_pump.m_onPump = [this, tStart] {
            if (std::chrono::steady_clock::now() - tStart > std::chrono::seconds(20)) {
                m_bRunning = false;
            }
        };
    }
};

TEST_F(UrlTransferStallBoundTest, StalledFileTransferTimesOutAndEveryRetryIsBoundedToo) {
    CServiceFault fault;
    fault.m_eKind = CServiceFault::Stall;
    // No byte arrives in a stalled attempt, so the part stays at 40,000 and all three requests ask
    // for the same range. The third is served; the closing line counts the two time-outs.
    fault.m_nTimes = 2;  // the first attempt and the first retry stall
    m_pService->SetFault("/files/data.bin", fault);
    const std::string strUrl = Url("/files/data.bin");
    fs::path dest = m_dir / "dest" / "data.bin.part";
    WriteFile(dest, m_strData.substr(0, 40000));

    EXPECT_EQ(Fetch(strUrl, dest.string()), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
    EXPECT_EQ(RangesAsked(),
              (std::vector<std::string>{"bytes=40000-", "bytes=40000-", "bytes=40000-"}));
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{
                  ResumeLine(dest, 40000), FileRetry(strUrl, CURLE_OPERATION_TIMEDOUT, 0),
                  FileRetry(strUrl, CURLE_OPERATION_TIMEDOUT, 1), Closing(strUrl, CURLE_OK, 2)}));
}

TEST_F(UrlTransferStallBoundTest, StalledTextFetchTimesOutAndIsRetried) {
    CServiceFault fault;
    fault.m_eKind = CServiceFault::Stall;
    fault.m_nTimes = 1;
    m_pService->SetFault("/files/data.bin", fault);
    // Poll is passed so that the hook from SetUp, with its 20-second way out, also runs during a
    // text fetch.
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), Url("/files/data.bin"), m_options, Poll()), m_strData);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{TextRetry(CURLE_OPERATION_TIMEDOUT, 0)});
}

// A server that trickles a little faster than the stall bound: a text fetch
// ends at its time bound, with no attempt after it, and every attempt of a
// file fetch that asks for a bound ends at it, instead of when the body is
// complete.
TEST_F(UrlTransferStallBoundTest, TrickleIsCutAtTheTimeBound) {
    // Raised well above the one-second time bound, so that a cut after a second can only come from
    // that bound and not from the stall check.
    m_options.m_nLowSpeedSeconds = 15;
    m_options.m_nTextTotalSeconds = 1;
    // 200 bytes a second (twice the stall bound's rate), 4000 bytes: 20 s.
    CCannedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 4000\r\nConnection: close\r\n\r\n",
                           std::string(4000, ' '), false, 5}});
    const std::string strUrl = server.Url("/checkproduct.php");
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), strUrl, m_options, Poll()), "");
    std::vector<std::string> expected{TextRetry(CURLE_OPERATION_TIMEDOUT, 0), TextBoundPassed(1)};
    EXPECT_EQ(LogMessages(), expected);
    EXPECT_EQ(server.Requests().size(), 1u);

    ClearLog();
    fs::path dest = m_dir / "dest" / "license.txt";
    CFileFetch fetch;
    fetch.m_bFromZero = true;
    // This limit holds for each attempt and not for the whole fetch. All four attempts are
    // therefore made, each ending after about a second.
    fetch.m_nTimeLimitSeconds = 1;
    EXPECT_EQ(Fetch(strUrl, dest.string(), &fetch), CURLE_OPERATION_TIMEDOUT);
    expected.clear();
    for (int n = 0; n < 4; ++n) expected.push_back(FileRetry(strUrl, CURLE_OPERATION_TIMEDOUT, n));
    expected.push_back(Closing(strUrl, CURLE_OPERATION_TIMEDOUT, 4));
    std::vector<std::string> lines = LogMessages();
    // This server ignores ranges, so each retry starts the file again.
    std::erase_if(lines, [](const std::string& str) {
        return str.find("range not served") != std::string::npos;
    });
    EXPECT_EQ(lines, expected);
    // One request from the text fetch, which stops for good at its bound, plus four from the file
    // fetch.
    EXPECT_EQ(server.Requests().size(), 5u);
}

// The local service trickles a text a few bytes a second, just above the
// stall bound: the fetch, blocking or beside others, ends once its bound has
// passed, not at that bound times the attempts. An attempt that fails early
// is still tried again within the bound, and Cancel still ends the fetch at
// once.
TEST_F(UrlTransferTest, TextFetchHasOneTimeBoundOverAllItsAttempts) {
    m_options.m_nLowSpeedBytes = 1;
    m_options.m_nLowSpeedSeconds = 15;
    m_options.m_nTextTotalSeconds = 2;
    // Separates a bound on the whole fetch from a bound on each attempt: 2 seconds plus this
    // margin is 5, while four attempts of 2 seconds each would need 8.
    const auto kMargin = std::chrono::seconds(3);
    const std::string strPath = "/files/data.bin";
    struct CCase {
        const char* pszName;
        bool bInSet;     // beside other fetches, on the multi interface
        bool bCutFirst;  // the first attempt's connection is dropped at once
        int nRequests;
    };
    const CCase cases[] = {
        {"blocking", false, false, 1},
        {"in a set", true, false, 1},
        {"blocking, first attempt cut", false, true, 2},
        {"in a set, first attempt cut", true, true, 2},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The cases share one service and one log, so faults, requests and lines of the previous
        // round are cleared before the counts below can mean anything.
        m_pService->ClearFaults();
        m_pService->ClearRequestLog();
        ClearLog();
        CServiceFault trickle;
        trickle.m_eKind = CServiceFault::Trickle;
        trickle.m_nBytes = 20;
        m_pService->SetFault(strPath, trickle);
        if (c.bCutFirst) {
            CServiceFault cut;
            cut.m_eKind = CServiceFault::CloseAfter;
            cut.m_nTimes = 1;
            // Set after the trickle because the newest matching fault applies. It is used up by
            // the first request, and the second attempt then meets the trickle beneath it, which
            // gives the two requests expected.
            m_pService->SetFault(strPath, cut);
        }
        CTextFetch fetch;
        const auto tStart = std::chrono::steady_clock::now();
        if (c.bInSet) {
            // fetch is declared before the set and so outlives it; the transfer running in the set
            // puts its text and error there.
            CTransferSet set(2);
            set.Start(
                0, std::make_unique<CTextTransfer>(Url(strPath), m_options, Poll(), true, fetch));
            std::vector<CTransferSet::CEnded> ended;
            // The 30 seconds are a way out: if the transfer never ends, the size check below fails
            // and the test does not hang.
            while (ended.empty() && std::chrono::steady_clock::now() - tStart < 30s) {
                set.Run(100, ended);
            }
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_EQ(ended[0].nResult, CURLE_OPERATION_TIMEDOUT);
        } else {
            fetch.m_strText = CStringFromUrl(m_hCurl.get(), Url(strPath), m_options, Poll(), true,
                                             &fetch.m_error);
        }
        const auto tTaken = std::chrono::steady_clock::now() - tStart;
        EXPECT_EQ(fetch.m_strText, "");
        EXPECT_EQ(fetch.m_error.m_nCode, CURLE_OPERATION_TIMEDOUT);
        EXPECT_LT(tTaken, std::chrono::seconds(m_options.m_nTextTotalSeconds) + kMargin);
        EXPECT_EQ(m_pService->RequestCount(strPath), c.nRequests);
        const std::vector<std::string> lines = LogMessages();
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared, since the lines before it differ between the cases that
        // were cut first and those that were not.
        EXPECT_EQ(lines.back(), TextBoundPassed(2));
    }

    // Cancel still ends it at once, long before the bound.
    m_pService->ClearFaults();
    m_pService->ClearRequestLog();
    ClearLog();
    // With the bound at 60 seconds, an end within the 10 seconds checked below can only be due to
    // the Cancel.
    m_options.m_nTextTotalSeconds = 60;
    CServiceFault trickle;
    trickle.m_eKind = CServiceFault::Trickle;
    trickle.m_nBytes = 20;
    m_pService->SetFault(strPath, trickle);
    const auto tStart = std::chrono::steady_clock::now();
    // The Cancel button, pressed once the first bytes have come.
    bool bCancelled = false;
    CTransferProgress progress = [&](std::int64_t nDone, std::int64_t) {
        if (nDone > 0 && !bCancelled) bCancelled = true;
        return bCancelled ? ETransferStep::Stop : ETransferStep::Continue;
    };
    CTransferError error;
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), Url(strPath), m_options, progress, true, &error), "");
    EXPECT_TRUE(bCancelled);
    EXPECT_EQ(error.m_nCode, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 10s);
    EXPECT_EQ(m_pService->RequestCount(strPath), 1);
    EXPECT_TRUE(LogMessages().empty());
}

TEST_F(UrlTransferTest, ServerThatNeverAnswersTimesOutAndCancelStopsTheTextFetch) {
    m_options.m_nLowSpeedSeconds = 1;
    CSilentListener silent;
    // The Cancel button, pressed once the first attempt has timed out.
    m_pump.m_onPump = [&] {
        // The first retry line appears in the log when attempt 0 has timed out, so the Cancel
        // falls into the time after it. The log then has to stay at that single line.
        if (!LogMessages().empty()) m_bRunning = false;
    };
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), silent.Url("/x.php"), m_options, Poll()), "");
    EXPECT_GT(m_pump.m_nCalls, 0);
    // No attempt after the Cancel, and no line for it.
    EXPECT_EQ(LogMessages(), std::vector<std::string>{TextRetry(CURLE_OPERATION_TIMEDOUT, 0)});
    EXPECT_TRUE(m_fileBar.m_positions.empty());
}

// --- HTTP errors of documents ---------------------------------------------------

TEST_F(UrlTransferTest, HttpErrorStatusFailsATextFetchOnlyWhenAsked) {
    // A good document lies at the same address, so the error comes from the fault alone and not
    // from a missing file.
    WriteFile(Www() / "updatemanager" / "doc.xml", "<updateinfos/>");
    for (int nStatus : {404, 500}) {
        SCOPED_TRACE(nStatus);
        m_pService->ClearFaults();
        m_pService->ClearRequestLog();
        ClearLog();
        CServiceFault fault;
        fault.m_eKind = CServiceFault::ErrorPage;
        fault.m_nStatus = nStatus;
        m_pService->SetFault("/updatemanager/", fault);
        const std::string strUrl = Url("/updatemanager/doc.xml");

        // The lookup reads its reply whatever the status.
        std::string strPage = CStringFromUrl(m_hCurl.get(), strUrl);
        EXPECT_NE(strPage.find(std::to_string(nStatus)), std::string::npos) << strPage;
        EXPECT_EQ(CStringFromUrl(m_hCurl.get(), strUrl, m_options, {}, true), "");
        // One request for each of the two calls: an error status is an answer, so even the call
        // that treats it as a failure does not ask again.
        EXPECT_EQ(m_pService->RequestCount("/updatemanager/"), 2);
        EXPECT_EQ(LogMessages(),
                  std::vector<std::string>{"CKestrelUpdateDlg::CStringFromUrl: HTTP status " +
                                           std::to_string(nStatus) + " for " + strUrl});
    }
    m_pService->ClearFaults();
    WriteFile(Www() / "updatemanager" / "ok.xml", "<updateinfos/>");
    EXPECT_EQ(CStringFromUrl(m_hCurl.get(), Url("/updatemanager/ok.xml"), m_options, {}, true),
              "<updateinfos/>");
}

// --- redirects and ranges the service does not give ------------------------------

TEST_F(UrlTransferTest, RedirectsAreNotFollowed) {
    // The first target would read a local file; the second is a real file on the service, where
    // following the redirect would show up in RequestCount.
    for (const std::string& strLocation :
         {std::string("file:///etc/hostname"), Url("/files/data.bin")}) {
        SCOPED_TRACE(strLocation);
        CCannedServer server({{"HTTP/1.1 302 Found\r\nLocation: " + strLocation +
                                   "\r\nContent-Length: 5\r\nConnection: close\r\n\r\n",
                               "moved"}});
        EXPECT_EQ(CStringFromUrl(m_hCurl.get(), server.Url("/doc.xml")), "moved");
        // The page of a redirect is not the file: nothing goes into the part,
        // and asking again would get the same answer.
        fs::path dest = m_dir / "dest" / "doc.xml.part";
        WriteFile(dest, "resumable");
        EXPECT_EQ(Fetch(server.Url("/doc.xml"), dest.string()), CURLE_HTTP_RETURNED_ERROR);
        EXPECT_EQ(ReadFile(dest), "resumable");
        // One request from the text fetch and one from the file fetch, which gives up at the first
        // redirect.
        EXPECT_EQ(server.Requests().size(), 2u);
        fs::remove(dest);
    }
    EXPECT_EQ(m_pService->RequestCount(), 0);
}

TEST_F(UrlTransferTest, RangeOtherThanTheOneAskedIsNeverAppended) {
    fs::path dest = m_dir / "dest" / "data.bin.part";
    WriteFile(dest, m_strData.substr(0, 40000));
    // The whole file as a 206: appended, it would double the first 40,000 bytes.
    CCannedServer server(
        {{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99999/100000"
          "\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n",
          m_strData}});
    const std::string strUrl = server.Url("/data.bin");
    // The offset in Content-Range is 0 and not the 40,000 asked for, so the body is not written.
    // The attempt counts as failed and is repeated, and since the part has not changed, all four
    // requests ask for the same range.
    EXPECT_EQ(Fetch(strUrl, dest.string()), CURLE_RANGE_ERROR);
    EXPECT_EQ(ReadFile(dest), m_strData.substr(0, 40000));
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& strRequest : requests) {
        EXPECT_NE(strRequest.find("\r\nRange: bytes=40000-"), std::string::npos) << strRequest;
    }
}

TEST_F(UrlTransferTest, ShorterRangeThanAskedIsCompletedByTheNextAttempt) {
    fs::path dest = m_dir / "dest" / "data.bin.part";
    WriteFile(dest, m_strData.substr(0, 40000));
    // The first reply is complete by its own Content-Length, but its Content-Range gives a total
    // of 100,000, and the part ends at 50,000. The attempt is therefore logged as
    // CURLE_PARTIAL_FILE, and the next one asks from 50,000.
    CCannedServer server({{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 40000-49999/100000"
                           "\r\nContent-Length: 10000\r\nConnection: close\r\n\r\n",
                           m_strData.substr(40000, 10000)},
                          {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 50000-99999/100000"
                           "\r\nContent-Length: 50000\r\nConnection: close\r\n\r\n",
                           m_strData.substr(50000)}});
    const std::string strUrl = server.Url("/data.bin");
    CFileFetch fetch;
    EXPECT_EQ(Fetch(strUrl, dest.string(), &fetch), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
    EXPECT_EQ(fetch.m_strMd5, DataMd5());
    // Tells where the fetch as a whole began, from the part found at its start. The later
    // resumption at 50,000 does not change it.
    EXPECT_EQ(fetch.m_nResumedFrom, 40000);
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{ResumeLine(dest, 40000),
                                                       FileRetry(strUrl, CURLE_PARTIAL_FILE, 0),
                                                       Closing(strUrl, CURLE_OK, 1)}));
}

// --- bounded bodies ---------------------------------------------------------------

struct CBoundCase {
    const char* szName;
    CServiceFault::EKind eFault;
    std::int64_t nDeclared;  // the declared size
    // -1 leaves the bound to be worked out from the declared size; any other value in the table is
    // used as it is, whatever was declared.
    std::int64_t nMaxBytes;  // CFileFetch::m_nMaxBytes
    std::size_t nPartBytes;  // a correct part left by an earlier run
    std::int64_t nBound;     // what the medium may hold at any time
    CURLcode nExpected;
};
void PrintTo(const CBoundCase& c, std::ostream* pOut) { *pOut << c.szName; }

class UrlTransferBoundTest : public UrlTransferTest,
                             public ::testing::WithParamInterface<CBoundCase> {};

TEST_P(UrlTransferBoundTest, BodyOverTheBoundFailsAndLeavesNothingOverIt) {
    const CBoundCase& c = GetParam();
    CServiceFault fault;
    fault.m_eKind = c.eFault;
    m_pService->SetFault("/files/", fault);
    m_nDeclared = c.nDeclared;
    fs::path dest = m_dir / "dest" / "data.bin.part";
    if (c.nPartBytes > 0) WriteFile(dest, m_strData.substr(0, c.nPartBytes));
    std::int64_t nLargest = 0;
    // The size on disk is sampled at each progress report, so an excess that is written and
    // removed again later would still be noticed. Until the file exists, file_size sets the error
    // code and the sample is skipped.
    m_pump.m_onPump = [&] {
        std::error_code ec;
        auto nSize = fs::file_size(dest, ec);
        if (!ec) nLargest = std::max(nLargest, static_cast<std::int64_t>(nSize));
    };
    CFileFetch fetch;
    fetch.m_nMaxBytes = c.nMaxBytes;
    const std::string strUrl = Url("/files/data.bin");

    EXPECT_EQ(Fetch(strUrl, dest.string(), &fetch), c.nExpected);
    EXPECT_LE(nLargest, c.nBound);
    if (c.nExpected == CURLE_OK) {
        EXPECT_EQ(ReadFile(dest), m_strData);
        EXPECT_EQ(fetch.m_strMd5, DataMd5());
        return;
    }
    // A broken connection keeps its part for the next run, but a body over the bound takes the
    // part with it and leaves no digest.
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(fetch.m_strMd5, "");
    std::vector<std::string> messages = LogMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), Closing(strUrl, CURLE_FILESIZE_EXCEEDED, 4));
    // Only the last two lines are compared, because a case that starts from a part has a line
    // about resuming in front.
    EXPECT_EQ(messages[messages.size() - 2], FileRetry(strUrl, CURLE_FILESIZE_EXCEEDED, 3));
}

// Allowance on top of a declared size, here 65,536 bytes. A declared size of 10,000 gives a bound
// of 75,536, which the 100,000-byte file exceeds; 34,464 gives exactly 100,000, which just fits.
constexpr std::int64_t kSlack = 64 * 1024;
// The explicit bounds 99,999 and 100,000 lie on either side of the file's size. INT64_MAX plus the
// allowance would overflow to a negative bound and refuse the file, so the sum has to stop at the
// largest value. A declared size of -5 sets no bound.
INSTANTIATE_TEST_SUITE_P(
    Bodies, UrlTransferBoundTest,
    ::testing::Values(
        // 10,000 declared: 64 KiB more at most, and the 100,000 bytes are more.
        CBoundCase{"AnnouncedLength", CServiceFault::None, 10000, -1, 0, 10000 + kSlack,
                   CURLE_FILESIZE_EXCEEDED},
        CBoundCase{"BodyWithoutLength", CServiceFault::NoLength, 10000, -1, 0, 10000 + kSlack,
                   CURLE_FILESIZE_EXCEEDED},
        CBoundCase{"ResumedPartOfALargerFile", CServiceFault::None, 20000, -1, 30000,
                   20000 + kSlack, CURLE_FILESIZE_EXCEEDED},
        CBoundCase{"ExplicitBoundBelowTheSize", CServiceFault::NoLength, 0, 99999, 0, 99999,
                   CURLE_FILESIZE_EXCEEDED},
        CBoundCase{"ExplicitBoundAtTheSize", CServiceFault::NoLength, 0, 100000, 0, 100000,
                   CURLE_OK},
        CBoundCase{"ExplicitBoundOverridesTheDeclaredSize", CServiceFault::None, 10, 100000, 0,
                   100000, CURLE_OK},
        CBoundCase{"WithinTheSlack", CServiceFault::None, 100000 - kSlack, -1, 0, 100000, CURLE_OK},
        CBoundCase{"LargestDeclaredSizeSaturates", CServiceFault::None, INT64_MAX, -1, 40000,
                   100000, CURLE_OK},
        CBoundCase{"NegativeDeclaredSizeIsUnknown", CServiceFault::NoLength, -5, -1, 0, 100000,
                   CURLE_OK}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST_F(UrlTransferTest, EndlessBodyStopsAtTheBound) {
    // Without a Content-Length the size cannot be refused in advance, so the bytes have to be
    // counted as they arrive. The bound is 1,000 plus 65,536, that is 66,536 bytes, and the file
    // must not pass it in any of the four attempts.
    CCannedServer server(
        {{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(16384, 'x'), true}});
    m_nDeclared = 1000;
    fs::path dest = m_dir / "dest" / "endless.part";
    std::int64_t nLargest = 0;
    m_pump.m_onPump = [&] {
        std::error_code ec;
        auto nSize = fs::file_size(dest, ec);
        if (!ec) nLargest = std::max(nLargest, static_cast<std::int64_t>(nSize));
    };
    EXPECT_EQ(Fetch(server.Url("/endless"), dest.string()), CURLE_FILESIZE_EXCEEDED);
    EXPECT_LE(nLargest, 1000 + kSlack);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(server.Requests().size(), 4u);
}

// --- the partial file ---------------------------------------------------------------

struct CPlantCase {
    const char* szName;
    // Puts something at strPart that may lead to strOutside.
    void (*plant)(const fs::path& part, const fs::path& outside);
    bool bOutsideExists;
};
void PrintTo(const CPlantCase& c, std::ostream* pOut) { *pOut << c.szName; }

class UrlTransferPlantTest : public UrlTransferTest,
                             public ::testing::WithParamInterface<CPlantCase> {};

TEST_P(UrlTransferPlantTest, PartialFileIsNeverWrittenThroughALink) {
    const CPlantCase& c = GetParam();
    fs::path outside = m_dir / "elsewhere" / "precious.dat";
    const std::string strPrecious = "not to be touched";
    if (c.bOutsideExists) WriteFile(outside, strPrecious);
    // Created even when the target does not exist: a write through the dangling link could then
    // succeed, and the test would see the new file. Without the folder such a write would fail and
    // hide the mistake.
    fs::create_directories(outside.parent_path());
    fs::path dest = m_dir / "dest" / "data.bin.part";
    fs::create_directories(dest.parent_path());
    c.plant(dest, outside);

    CFileFetch fetch;
    EXPECT_EQ(Fetch(Url("/files/data.bin"), dest.string(), &fetch), CURLE_OK);
    // symlink_status looks at the entry itself, so a link still standing there would fail this
    // check even if it led to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest)));
    EXPECT_EQ(ReadFile(dest), m_strData);
    EXPECT_EQ(fetch.m_strMd5, DataMd5());
    EXPECT_EQ(fetch.m_nResumedFrom, 0);
    if (c.bOutsideExists) {
        EXPECT_EQ(ReadFile(outside), strPrecious);
    } else {
        EXPECT_FALSE(fs::exists(outside));
    }
    // What was planted does not count as a part, not even the hard link with its existing bytes:
    // the one request asks for the whole file.
    EXPECT_EQ(RangesAsked(), std::vector<std::string>{""});
}

INSTANTIATE_TEST_SUITE_P(
    Plants, UrlTransferPlantTest,
    ::testing::Values(CPlantCase{"SymlinkToAFile",
                                 [](const fs::path& part, const fs::path& outside) {
                                     fs::create_symlink(outside, part);
                                 },
                                 true},
                      CPlantCase{"SymlinkToNothingYet",
                                 [](const fs::path& part, const fs::path& outside) {
                                     fs::create_symlink(outside, part);
                                 },
                                 false},
                      CPlantCase{"HardLinkToAFile",
                                 [](const fs::path& part, const fs::path& outside) {
                                     // A hard link is a second name for the same file and looks
                                     // like a regular file. Emptying it in place would empty the
                                     // other name too, so the entry has to be replaced and not
                                     // reused.
                                     fs::create_hard_link(outside, part);
                                 },
                                 true},
                      CPlantCase{"Pipe",
                                 [](const fs::path& part, const fs::path&) {
                                     // Opening a pipe for writing normally waits for a reader, and
                                     // there is none here, so a fetch that simply opened the path
                                     // would hang.
                                     ASSERT_EQ(mkfifo(part.c_str(), 0644), 0);
                                 },
                                 false}),
    [](const auto& info) { return std::string(info.param.szName); });

// --- resumption across runs ----------------------------------------------------------

TEST_F(UrlTransferTest, PartLeftByAnEarlierRunIsResumedByTheFirstAttempt) {
    fs::path dest = m_dir / "dest" / "data.bin.part";
    WriteFile(dest, m_strData.substr(0, 40000));
    m_nDeclared = 100000;
    const std::string strUrl = Url("/files/data.bin");
    CFileFetch fetch;
    EXPECT_EQ(Fetch(strUrl, dest.string(), &fetch), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
    EXPECT_EQ(RangesAsked(), std::vector<std::string>{"bytes=40000-"});
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{ResumeLine(dest, 40000), Closing(strUrl, CURLE_OK, 0)}));
    EXPECT_EQ(fetch.m_nResumedFrom, 40000);
    EXPECT_EQ(fetch.m_strMd5, DataMd5());

    // The bar shows the whole file: it starts at the resumed 40 %, not at 0.
    ASSERT_FALSE(m_fileBar.m_positions.empty());
    for (int nPos : m_fileBar.m_positions) {
        EXPECT_GE(nPos, 40);
        EXPECT_LE(nPos, 100);
    }
    EXPECT_EQ(m_fileBar.m_positions.back(), 100);
    ASSERT_FALSE(m_fileBar.m_bytes.empty());
    // The first count already includes the resumed bytes; counting from 0 within the new response
    // would make the bar jump back.
    EXPECT_GE(m_fileBar.m_bytes.front().first, 40000);
    EXPECT_EQ(m_fileBar.m_bytes.back(), (std::pair<std::int64_t, std::int64_t>{100000, 100000}));
    EXPECT_EQ(m_nFileBytes, 100000);
}

TEST_F(UrlTransferTest, FetchFromZeroDoesNotResumeThePart) {
    fs::path dest = m_dir / "dest" / "data.bin.part";
    WriteFile(dest, std::string(40000, 'j'));  // a part that failed its digest
    CFileFetch fetch;
    // Resuming would keep the 40,000 wrong bytes and end in a wrong digest again. With the flag
    // set the request has no Range, and no line about resuming is logged.
    fetch.m_bFromZero = true;
    const std::string strUrl = Url("/files/data.bin");
    EXPECT_EQ(Fetch(strUrl, dest.string(), &fetch), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
    EXPECT_EQ(RangesAsked(), std::vector<std::string>{""});
    EXPECT_EQ(LogMessages(), std::vector<std::string>{Closing(strUrl, CURLE_OK, 0)});
    EXPECT_EQ(fetch.m_nResumedFrom, 0);
    EXPECT_EQ(fetch.m_strMd5, DataMd5());
}

TEST_F(UrlTransferTest, ServerIgnoringTheRangeGetsTheFileFromByteZero) {
    CServiceFault fault;
    fault.m_eKind = CServiceFault::IgnoreRanges;
    // The answer to the range request is the whole file, so the same response is used: the part is
    // emptied, the digest starts again and the body is written from byte 0. A second request would
    // only fetch the same bytes once more.
    m_pService->SetFault("/files/", fault);
    fs::path dest = m_dir / "dest" / "data.bin.part";
    WriteFile(dest, std::string(40000, 'j'));  // whatever it holds is replaced
    const std::string strUrl = Url("/files/data.bin");
    CFileFetch fetch;
    EXPECT_EQ(Fetch(strUrl, dest.string(), &fetch), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), m_strData);
    EXPECT_EQ(RangesAsked(), std::vector<std::string>{"bytes=40000-"});  // one request
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 ResumeLine(dest, 40000),
                                 "CKestrelUpdateDlg::FileFromUrl: range not served, fetching " +
                                     dest.string() + " from byte 0",
                                 Closing(strUrl, CURLE_OK, 0)}));
    EXPECT_EQ(fetch.m_nResumedFrom, 0);
    EXPECT_EQ(fetch.m_strMd5, DataMd5());
    // If the 40,000 bytes of the dropped part were still counted, the sum would reach 140,000 of
    // 100,000.
    for (int nPos : m_fileBar.m_positions) EXPECT_LE(nPos, 100);
}

// --- a large file on its way to the medium ----------------------------------------------

// The page-cache state of a file's pages (cachestat, Linux 6.5 and later).
struct CCacheState {
    // The kernel writes its result straight into this struct, so the order and width of the five
    // fields must stay as they are. The counts are in pages, not bytes.
    std::uint64_t nCached = 0, nDirty = 0, nWriteback = 0, nEvicted = 0, nRecentlyEvicted = 0;
};
bool ReadCacheState(const fs::path& path, CCacheState& state) {
#ifdef __linux__
    constexpr long kCachestat = 451;  // the same number on every architecture
    struct {
        std::uint64_t nOffset = 0, nLength = 0;  // 0: to the end
    } range;
    const int nFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) return false;
    // A kernel without this call makes syscall return -1. The function then returns false, and the
    // test is skipped, not failed.
    const bool bRead = syscall(kCachestat, nFd, &range, &state, 0) == 0;
    close(nFd);
    return bRead;
#else
    return false;
#endif
}

TEST_F(UrlTransferTest, LargeFileGoesToTheMediumWhileItArrives) {
    // Its pages are handed to the medium on the way, so that the flush
    // before the run ends does not start writing only then.
    struct statfs fsInfo {};
    ASSERT_EQ(statfs(m_dir.c_str(), &fsInfo), 0);
    constexpr long kTmpfsMagic = 0x01021994;
    if (fsInfo.f_type == kTmpfsMagic) GTEST_SKIP() << "a folder in memory is never written out";
    constexpr std::int64_t kEvery = url_transfer::kWriteBackEveryBytes;
    const std::string strData = PatternBytes(static_cast<std::size_t>(2 * kEvery + 1234), 11);
    WriteFile(Www() / "files" / "large.bin", strData);
    const fs::path dest = m_dir / "dest" / "large.bin.part";
    // The server stops sending short of the end; with all it sent in, what
    // is not yet on its way is at most a period's bytes and the buffer's.
    const std::int64_t nStallAt = 2 * kEvery - 100000;
    CServiceFault stall;
    stall.m_eKind = CServiceFault::Stall;
    stall.m_nBytes = nStallAt;
    stall.m_nTimes = 1;
    m_pService->SetFault("/files/", stall);
    CCacheState midway;
    bool bLooked = false;
    m_pump.m_onPump = [&] {
        // Waits for the exact offset of the stall, when no further byte can arrive. The check of
        // m_bRunning keeps the cache from being read a second time after the Cancel.
        if (m_bRunning && m_nFileBytes == nStallAt) {
            bLooked = ReadCacheState(dest, midway);
            m_bRunning = false;  // a Cancel, so that the test goes on
        }
    };
    EXPECT_EQ(Fetch(Url("/files/large.bin"), dest.string()), CURLE_ABORTED_BY_CALLBACK);
    ASSERT_FALSE(m_bRunning);
    if (!bLooked) GTEST_SKIP() << "no cachestat on this kernel";
    const auto nPage = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // Pages not yet handed over are counted as dirty. After the first period, about kEvery minus
    // 100,000 bytes have come in since, which fits into one period plus 2 MiB; a file left to the
    // final flush would have nearly two periods' worth.
    EXPECT_LE(midway.nDirty * nPage, static_cast<std::uint64_t>(kEvery + 2 * 1024 * 1024))
        << midway.nWriteback << " pages being written, of " << midway.nCached;

    // Resumed to its end, the whole file is on its way when the fetch ends.
    m_bRunning = true;
    m_pump.m_onPump = nullptr;
    CFileFetch fetch;
    ASSERT_EQ(Fetch(Url("/files/large.bin"), dest.string(), &fetch), CURLE_OK);
    EXPECT_EQ(fetch.m_nResumedFrom, nStallAt);
    CCacheState end;
    ASSERT_TRUE(ReadCacheState(dest, end));
    // The last 1,234 bytes beyond the second period have to be handed over as well. Pages still
    // being written are accepted, since the check is that writing has begun, not that it has
    // finished.
    EXPECT_EQ(end.nDirty, 0u) << end.nWriteback << " pages being written, of " << end.nCached;
    EXPECT_EQ(fetch.m_strMd5, FileMd5Hex(dest.string()));
}

// --- the digest computed on the way -----------------------------------------------------

struct CDigestCase {
    const char* szName;
    // A function and not a string, because the table is built before any SetUp has filled
    // m_strData; the test passes the data in when it runs.
    std::string (*part)(const std::string& data);  // what an earlier run left
    std::vector<CServiceFault> faults;             // the newest matching one applies
    std::string (*expected)(const std::string& data);
};
void PrintTo(const CDigestCase& c, std::ostream* pOut) { *pOut << c.szName; }

class UrlTransferDigestTest : public UrlTransferTest,
                              public ::testing::WithParamInterface<CDigestCase> {};

TEST_P(UrlTransferDigestTest, DigestEqualsTheDigestOfTheFinalFile) {
    const CDigestCase& c = GetParam();
    for (const CServiceFault& fault : c.faults) m_pService->SetFault("/files/", fault);
    fs::path dest = m_dir / "dest" / "data.bin.part";
    std::string strPart = c.part(m_strData);
    // An empty result means that no file is put there at all, so the fetch starts without a part.
    if (!strPart.empty()) WriteFile(dest, strPart);
    CFileFetch fetch;
    EXPECT_EQ(Fetch(Url("/files/data.bin"), dest.string(), &fetch), CURLE_OK);
    EXPECT_EQ(ReadFile(dest), c.expected(m_strData));
    EXPECT_EQ(fetch.m_strMd5.size(), 32u);
    // Compared with the file on disk and not with the served one: in the StalePart case the two
    // differ, and the digest has to describe what was really stored.
    EXPECT_EQ(fetch.m_strMd5, FileMd5Hex(dest.string()));
}

// With nTimes at -1 the fault stays on for all requests; a positive count limits it to that many.
CServiceFault Fault(CServiceFault::EKind eKind, std::int64_t nBytes = 0, int nTimes = -1) {
    CServiceFault fault;
    fault.m_eKind = eKind;
    fault.m_nBytes = nBytes;
    fault.m_nTimes = nTimes;
    return fault;
}
std::string NoPart(const std::string&) { return {}; }
std::string Prefix40k(const std::string& data) { return data.substr(0, 40000); }
std::string Junk40k(const std::string&) { return std::string(40000, 'j'); }
std::string Whole(const std::string& data) { return data; }
// Longer than the served file by 16 bytes, so the offset to resume from lies past its end.
std::string Longer(const std::string& data) { return data + "and a stale tail"; }
// What comes of resuming a part with wrong contents: its 40,000 bytes stay and the true remainder
// follows.
std::string JunkThenRest(const std::string& data) {
    return std::string(40000, 'j') + data.substr(40000);
}

// DroppedThreeTimes collects 90,000 bytes in three attempts and the last 10,000 in the fourth. In
// DroppedThenRangeIgnored the drop was set last and so applies first; the retry asks from 40,000
// but gets the whole file, so bytes already hashed have to be forgotten. CompletePart and
// PartLongerThanTheFile start at or past the end and must still finish with the exact file.
INSTANTIATE_TEST_SUITE_P(
    Faults, UrlTransferDigestTest,
    ::testing::Values(
        CDigestCase{"Fresh", NoPart, {}, Whole},
        CDigestCase{"DroppedOnce", NoPart, {Fault(CServiceFault::CloseAfter, 40000, 1)}, Whole},
        CDigestCase{
            "DroppedThreeTimes", NoPart, {Fault(CServiceFault::CloseAfter, 30000, 3)}, Whole},
        CDigestCase{"NoLength", NoPart, {Fault(CServiceFault::NoLength)}, Whole},
        CDigestCase{"ResumedPart", Prefix40k, {}, Whole},
        CDigestCase{"ResumedPartThenDropped",
                    Prefix40k,
                    {Fault(CServiceFault::CloseAfter, 20000, 1)},
                    Whole},
        CDigestCase{"RangeIgnored", Junk40k, {Fault(CServiceFault::IgnoreRanges)}, Whole},
        CDigestCase{
            "DroppedThenRangeIgnored",
            NoPart,
            {Fault(CServiceFault::IgnoreRanges), Fault(CServiceFault::CloseAfter, 40000, 1)},
            Whole},
        CDigestCase{"CompletePart", Whole, {}, Whole},
        CDigestCase{"PartLongerThanTheFile", Longer, {}, Whole},
        // Resumed as it stands: the digest tells the caller it is wrong.
        CDigestCase{"StalePart", Junk40k, {}, JunkThenRest}),
    [](const auto& info) { return std::string(info.param.szName); });

}  // namespace
