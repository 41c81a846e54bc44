/*
 * Exercises the local update service over real loopback connections and compares its answers, byte
 * for byte where it matters, with the known contents of data.bin. Most requests go through
 * libcurl; a plain socket reader takes over where libcurl would hide what was sent, such as bytes
 * beyond the announced length. Faults are set for a path prefix, either on the service object or
 * by a control request, and shape the answers that follow. Faults and the request log outlive a
 * single request, so the order of calls within a test matters, and expected counts include its
 * earlier requests.
 */
#include "update_service.h"

#include <netinet/tcp.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "common/raw_http.h"
#include "connection_sockets.h"
#include "net_test_env.h"

using namespace nettest;

namespace {

// What arrived on the wire for one request: the head as sent, the body bytes
// as sent (chunk framing included), and whether the service closed.
struct CWireReply {
    // Ends with the line break of the last header line; the blank line after it belongs to neither
    // part.
    std::string strHead;
    std::string strBody;
    // Set only when recv reports an orderly end. A timeout, an error or a stop by the client
    // leaves it false.
    bool bClosed = false;

    // Borrows the lookup of CRawReply, so that header checks read the same for both kinds of
    // reply, with "-" for a header that is not there.
    std::string Header(const std::string& strName) const {
        CRawReply reply;
        reply.strHeaders = strHead;
        return reply.Header(strName);
    }
};

// One GET over a plain socket that asks the service to close after the
// answer. Reads until the service closes, or until nMaxBody body bytes came
// (a client that stops by itself, as one must with an endless body).
CWireReply WireGet(int nPort, const std::string& strPath, const std::string& strRange,
                   std::size_t nMaxBody) {
    CWireReply reply;
    int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(nPort));
    // After ten seconds without data recv fails and the loop ends, so a silent service cannot hang
    // the test.
    timeval timeout{10, 0};
    setsockopt(nSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(nSocket);
        return reply;
    }
    std::string strRequest = "GET " + strPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!strRange.empty()) strRequest += "Range: bytes=" + strRange + "\r\n";
    // Without this header the service could keep the connection open after the answer, and a
    // finite reply would end only by the timeout.
    strRequest += "Connection: close\r\n\r\n";
    // With MSG_NOSIGNAL a connection already closed by the other side gives an error here instead
    // of a SIGPIPE that would end the test process.
    send(nSocket, strRequest.data(), strRequest.size(), MSG_NOSIGNAL);
    std::string strAll;
    std::vector<char> buffer(64 * 1024);
    std::size_t nHeadEnd = std::string::npos;
    for (;;) {
        const ssize_t n = recv(nSocket, buffer.data(), buffer.size(), 0);
        if (n == 0) reply.bClosed = true;
        if (n <= 0) break;
        strAll.append(buffer.data(), static_cast<std::size_t>(n));
        // Searches everything received so far, not just the latest piece, so a blank line split
        // over two reads is still found.
        if (nHeadEnd == std::string::npos) nHeadEnd = strAll.find("\r\n\r\n");
        // The 4 is the length of the blank line's separator. With nHeadEnd at 200, the loop stops
        // for nMaxBody 300000 once strAll holds 300204 bytes. The last read may go past that by up
        // to a buffer.
        if (nHeadEnd != std::string::npos && strAll.size() - nHeadEnd - 4 >= nMaxBody) break;
    }
    close(nSocket);
    if (nHeadEnd == std::string::npos) return reply;
    // Keeps two of the four separator bytes, so that the last header line is complete like the
    // others.
    reply.strHead = strAll.substr(0, nHeadEnd + 2);
    reply.strBody = strAll.substr(nHeadEnd + 4);
    return reply;
}

// The bytes of the complete chunks of a chunked body.
std::string Dechunk(const std::string& strWire) {
    std::string strBytes;
    std::size_t nPos = 0;
    // For "5\r\nhello\r\n" the line ends at 1, the five bytes are taken from 3, and nPos moves to
    // 3 + 5 + 2 = 10, past the line break that closes the chunk.
    for (;;) {
        const std::size_t nLineEnd = strWire.find("\r\n", nPos);
        if (nLineEnd == std::string::npos) return strBytes;
        // Chunk sizes are hexadecimal: "1f40" means 8000 bytes.
        const std::size_t nSize = std::stoul(strWire.substr(nPos, nLineEnd - nPos), nullptr, 16);
        // Size 0 marks the regular end. A chunk that is only partly there, as when the client
        // stopped reading in the middle, is left out.
        if (nSize == 0 || nLineEnd + 2 + nSize > strWire.size()) return strBytes;
        strBytes += strWire.substr(nLineEnd + 2, nSize);
        nPos = nLineEnd + 2 + nSize + 2;
    }
}

// Flips each bit, so every byte differs from the original: 0x0F becomes 0xF0. No wrong byte can
// match by chance.
std::string Inverted(std::string str) {
    for (char& ch : str) ch = static_cast<char>(~ch);
    return str;
}

class UpdateServiceTest : public CServiceTest {
protected:
    void SetUp() override {
        CServiceTest::SetUp();
        m_hCurl = NewHandle();
    }
    // All calls go through the same handle, so a test's requests can follow each other on one
    // connection.
    CRawReply Get(const std::string& strPath, const std::string& strRange = "") {
        return RawGet(m_hCurl.get(), Url(strPath), strRange);
    }
    // Only builds the fault. It takes effect when the caller passes it to SetFault, after filling
    // in m_nBytes or m_nSeed where the kind needs them.
    CServiceFault Fault(CServiceFault::EKind eKind, int nTimes = -1, int nStatus = 500) {
        CServiceFault fault;
        fault.m_eKind = eKind;
        fault.m_nTimes = nTimes;
        fault.m_nStatus = nStatus;
        return fault;
    }

    CCurlPtr m_hCurl;
};

TEST_F(UpdateServiceTest, ServesOneByteRangeOfAStreamedFile) {
    struct CCase {
        std::string strRange;
        long nStatus;
        std::string strContentRange;
        size_t nFirst;
        size_t nCount;
    };
    // Both ends of a range count, so "10-19" is ten bytes. An end past the file is cut back to its
    // last byte, 99999, which leaves ten bytes for "99990-200000". "-5" means the last five bytes.
    // "100000-" starts just behind the last byte, so there is nothing to send and the answer is
    // 416 with the file's size.
    const CCase cases[] = {
        {"", 200, "-", 0, kDataSize},
        {"10-19", 206, "bytes 10-19/100000", 10, 10},
        {"40000-", 206, "bytes 40000-99999/100000", 40000, 60000},
        {"99990-200000", 206, "bytes 99990-99999/100000", 99990, 10},
        {"-5", 206, "bytes 99995-99999/100000", 99995, 5},
        {"100000-", 416, "bytes */100000", 0, 0},
        {"0-1,5-6", 200, "-", 0, kDataSize},  // several ranges: the whole file
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.strRange);
        CRawReply reply = Get("/files/data.bin", c.strRange);
        EXPECT_EQ(reply.eCode, CURLE_OK);
        EXPECT_EQ(reply.nStatus, c.nStatus);
        EXPECT_EQ(reply.Header("Content-Range"), c.strContentRange);
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.nCount));
        // Compared inside EXPECT_TRUE so that a mismatch does not print up to 100000 bytes; the
        // larger bodies below are checked the same way.
        EXPECT_TRUE(reply.strBody == m_strData.substr(c.nFirst, c.nCount));
    }
}

TEST_F(UpdateServiceTest, RefusesPathsThatLeadOutOfTheCatalogue) {
    WriteFile(m_dir / "catalogue" / "secret.txt", "secret");
    // The link itself lies in the served folder, but its target does not. A check of the path's
    // text alone would let it through.
    fs::create_symlink(m_dir / "catalogue" / "secret.txt", Www() / "files" / "link.txt");
    // %2e is an encoded dot and %5c an encoded backslash, so the check has to hold for the decoded
    // path as well.
    for (const char* szPath :
         {"/../secret.txt", "/files/../../secret.txt", "/files/%2e%2e/%2E%2E/secret.txt",
          "/files/link.txt", "/files/..%5c..%5csecret.txt"}) {
        SCOPED_TRACE(szPath);
        CRawReply reply = Get(szPath);
        EXPECT_EQ(reply.nStatus, 403);
        EXPECT_EQ(reply.strBody.find("secret"), std::string::npos);
    }
    // These paths stay inside the served tree and merely name no file, so the answer is 404, not
    // the 403 of a refusal.
    EXPECT_EQ(Get("/files/").nStatus, 404);
    EXPECT_EQ(Get("/files/none.bin").nStatus, 404);
}

TEST_F(UpdateServiceTest, FillsTemplatesAndAnswersTheLookupPerSerial) {
    const std::string strPorts =
        std::to_string(m_pService->HttpPort()) + "|" + std::to_string(m_pService->HttpsPort());
    // Templates are stored with the suffix .in and asked for without it. The placeholders are
    // filled in with the ports the service is using now.
    WriteFile(Www() / "updatemanager" / "info.xml.in", "@HTTP_BASE@|@HTTPS_BASE@|@DATA_HOST@");
    WriteFile(Www() / "updatemanager" / "checkproduct" / "ABC.in", "ABC @HTTP_BASE@");
    WriteFile(Www() / "updatemanager" / "checkproduct" / "_unknown", "unknown");
    const std::string strHttp = "http://127.0.0.1:" + std::to_string(m_pService->HttpPort());
    const std::string strHttps = "https://127.0.0.1:" + std::to_string(m_pService->HttpsPort());

    CRawReply info = Get("/updatemanager/info.xml");
    EXPECT_EQ(info.strBody,
              strHttp + "|" + strHttps + "|127.0.0.1:" + std::to_string(m_pService->HttpPort()));
    EXPECT_EQ(info.Header("Content-Type"), "text/xml");
    EXPECT_EQ(Get("/updatemanager/checkproduct.php?map=ABC").strBody, "ABC " + strHttp);
    EXPECT_EQ(Get("/updatemanager/checkproduct.php?map=XYZ").strBody, "unknown");
    // The value decodes to "../ABC". It must be treated as an unknown serial and not as a path.
    EXPECT_EQ(Get("/updatemanager/checkproduct.php?map=..%2FABC").strBody, "unknown");
    EXPECT_EQ(Get("/updatemanager/checkproduct.php").strBody, "unknown");
}

TEST_F(UpdateServiceTest, FaultsApplyByPrefixNewestFirstForTheirNumberOfRequests) {
    WriteFile(Www() / "files" / "other.bin", "other");
    m_pService->SetFault("/files/", Fault(CServiceFault::ErrorPage, -1, 503));
    // The newer fault has the longer prefix and lasts for one request. The first request for
    // data.bin gets its 404, the second falls through to the older 503, and other.bin only ever
    // matches the older one.
    m_pService->SetFault("/files/data", Fault(CServiceFault::ErrorPage, 1, 404));
    EXPECT_EQ(Get("/files/data.bin").nStatus, 404);
    EXPECT_EQ(Get("/files/data.bin").nStatus, 503);
    EXPECT_EQ(Get("/files/other.bin").nStatus, 503);
    m_pService->ClearFaults();
    EXPECT_EQ(Get("/files/other.bin").strBody, "other");

    m_pService->SetFault("/files/", Fault(CServiceFault::NoLength));
    CRawReply noLength = Get("/files/data.bin");
    EXPECT_EQ(noLength.Header("Content-Length"), "-");
    EXPECT_TRUE(noLength.strBody == m_strData);

    // The NoLength fault was not cleared, but the newest one for the prefix wins.
    m_pService->SetFault("/files/", Fault(CServiceFault::IgnoreRanges));
    CRawReply whole = Get("/files/data.bin", "40000-");
    EXPECT_EQ(whole.nStatus, 200);
    EXPECT_TRUE(whole.strBody == m_strData);

    // Three requests met the error pages, one followed ClearFaults, and one each tested NoLength
    // and IgnoreRanges: 3 + 1 + 1 + 1 = 6. Clearing the faults does not reset the count.
    EXPECT_EQ(m_pService->RequestCount("/files/"), 6);
    EXPECT_EQ(m_pService->RequestLog().back(), "GET /files/data.bin range=bytes=40000-");
    m_pService->ClearRequestLog();
    EXPECT_EQ(m_pService->RequestCount(), 0);
}

TEST_F(UpdateServiceTest, ControlRequestsDriveTheServiceFromAnotherProcess) {
    // Control requests are ordinary GETs on the HTTP port, so another process needs nothing but an
    // HTTP client.
    auto control = [&](const std::string& strQuery) { return Get("/_control/" + strQuery); };
    EXPECT_EQ(control("fault?prefix=/files/&kind=close-after&bytes=100&times=1").strBody, "ok\n");
    CRawReply broken = Get("/files/data.bin");
    // The header still announced the whole file, so libcurl reports the early close as a partial
    // file.
    EXPECT_EQ(broken.eCode, CURLE_PARTIAL_FILE);
    EXPECT_TRUE(broken.strBody == m_strData.substr(0, 100));
    EXPECT_TRUE(Get("/files/data.bin").strBody == m_strData);

    EXPECT_EQ(control("fault?prefix=/files/&kind=error-page&status=502").strBody, "ok\n");
    EXPECT_EQ(Get("/files/data.bin").nStatus, 502);
    EXPECT_EQ(control("clear").strBody, "ok\n");
    EXPECT_EQ(Get("/files/data.bin").nStatus, 200);

    // The broken, the whole, the 502 and the 200 answer make four. Control requests stay out of
    // the log, which is why it starts with a request for data.bin and the count after clear-log is
    // 0.
    EXPECT_EQ(control("requests?prefix=/files/").strBody, "4\n");
    EXPECT_EQ(control("log").strBody.find("GET /files/data.bin range=\n"), 0u);
    // An unknown kind or a number that cannot be read is answered with 400.
    EXPECT_EQ(control("fault?prefix=/files/&kind=bogus").nStatus, 400);
    EXPECT_EQ(control("fault?prefix=/files/&kind=stall&bytes=x").nStatus, 400);
    EXPECT_EQ(control("clear-log").strBody, "ok\n");
    EXPECT_EQ(control("requests").strBody, "0\n");
    // Not on the HTTPS port.
    CRawReply https = RawGet(m_hCurl.get(), HttpsUrl("/_control/clear"), "", m_pService->CaFile());
    EXPECT_EQ(https.nStatus, 404);
}

TEST_F(UpdateServiceTest, StopEndsStalledAndIdleConnections) {
    EXPECT_EQ(Get("/files/data.bin").nStatus, 200);  // m_hCurl keeps this connection open
    CServiceFault stall = Fault(CServiceFault::Stall);
    stall.m_nBytes = 1000;
    m_pService->SetFault("/files/", stall);
    // The client counts what arrives, so that the service is stopped only once
    // the bytes before the stall are through, however busy the machine is.
    struct CReceived {
        // While the client runs, the main thread reads only the atomic count. It touches strBody
        // and eStalled after join, when no other thread writes them.
        std::string strBody;
        std::atomic<std::size_t> nBytes{0};
    } received;
    CURLcode eStalled = CURLE_OK;
    // The thread makes its own handle, because a libcurl handle must not be used by two threads at
    // once and m_hCurl has to stay idle.
    std::thread client([&] {
        CCurlPtr hCurl = NewHandle();
        curl_easy_setopt(hCurl.get(), CURLOPT_URL, Url("/files/data.bin").c_str());
        curl_easy_setopt(hCurl.get(), CURLOPT_WRITEDATA, &received);
        // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt takes
        // variable arguments and would not convert it by itself.
        curl_easy_setopt(
            hCurl.get(), CURLOPT_WRITEFUNCTION,
            +[](char* p, size_t n, size_t k, void* pData) -> size_t {
                auto* pReceived = static_cast<CReceived*>(pData);
                pReceived->strBody.append(p, n * k);
                // Stored after the append, so a count of 1000 means that the bytes are in the
                // body.
                pReceived->nBytes = pReceived->strBody.size();
                return n * k;
            });
        eStalled = curl_easy_perform(hCurl.get());
    });
    while (received.nBytes < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Called with one connection idle and one in the middle of an answer. If Stop left the stalled
    // one open, the client would stay in its transfer and join would wait for it.
    m_pService->Stop();
    client.join();
    EXPECT_EQ(eStalled, CURLE_PARTIAL_FILE);
    EXPECT_TRUE(received.strBody == m_strData.substr(0, 1000));
    EXPECT_EQ(m_pService->HttpPort(), 0);
}

TEST_F(UpdateServiceTest, KeepsItsCertificateWhichIsValidForLocalhost) {
    const std::string strCa = m_pService->CaFile();
    EXPECT_EQ(fs::path(strCa), m_dir / "catalogue" / "tls" / "cert.pem");
    const std::string strCert = ReadFile(strCa);
    // Reading the same certificate after a restart shows that it is kept and not made anew, so a
    // client that was given the file earlier can go on using it.
    m_pService->Stop();
    ASSERT_TRUE(m_pService->Start());
    EXPECT_EQ(ReadFile(strCa), strCert);
    // Asked for after the restart, so that it is the port of the running service.
    const std::string strPort = std::to_string(m_pService->HttpsPort());
    // A certificate lists host names and IP addresses as separate kinds of entry, so each form has
    // to be tried.
    for (const char* szHost : {"https://localhost:", "https://127.0.0.1:"}) {
        CRawReply reply = RawGet(m_hCurl.get(), szHost + strPort + "/files/data.bin", "0-9", strCa);
        EXPECT_EQ(reply.eCode, CURLE_OK) << szHost;
        EXPECT_EQ(reply.strBody, m_strData.substr(0, 10));
    }
}

// A client that keeps its connection gets every answer on it, whatever the
// number of requests, and the service's side sends without Nagle's delay.
TEST_F(UpdateServiceTest, KeepsOneConnectionForAllRequestsAndSendsWithoutDelay) {
    for (bool bHttps : {false, true}) {
        SCOPED_TRACE(bHttps ? "https" : "http");
        // A new handle for each scheme starts without a connection, so the count below begins at
        // zero.
        CCurlPtr hCurl = NewHandle();
        const std::string strUrl = bHttps ? HttpsUrl("/files/data.bin") : Url("/files/data.bin");
        const std::string strCa = bHttps ? m_pService->CaFile() : "";
        long nConnects = 0;
        for (int i = 0; i < 30; ++i) {
            CRawReply reply = RawGet(hCurl.get(), strUrl, "0-99", strCa);
            ASSERT_EQ(reply.nStatus, 206);
            long nNew = 0;
            // NUM_CONNECTS covers only the latest transfer, so the values are added up: 1 for the
            // first request and 0 for each of the other 29.
            curl_easy_getinfo(hCurl.get(), CURLINFO_NUM_CONNECTS, &nNew);
            nConnects += nNew;
        }
        EXPECT_EQ(nConnects, 1);
        const int nPort = bHttps ? m_pService->HttpsPort() : m_pService->HttpPort();
        // Looked up while hCurl still holds its connection. The service runs in this process, so
        // the options of its sockets can be read directly.
        const std::vector<int> sockets = FindConnectionSockets(nPort);
        ASSERT_FALSE(sockets.empty());
        for (int nSocket : sockets) {
            int nNoDelay = 0;
            // getsockopt writes the length back, so it is set again for each socket.
            socklen_t nLength = sizeof nNoDelay;
            ASSERT_EQ(getsockopt(nSocket, IPPROTO_TCP, TCP_NODELAY, &nNoDelay, &nLength), 0);
            EXPECT_NE(nNoDelay, 0);
        }
    }
}

// The faults that send more, or other, bytes than the file holds, as the
// bytes arrive on the wire; each switched on in process and by a control
// request, which must agree.
TEST_F(UpdateServiceTest, FaultsThatSendTooMuchOrTheWrongBytes) {
    // Long enough for the endless cases. The client stops at 300000 body bytes plus at most one
    // buffer of 65536, and even from offset 99000 there are 401000 expected bytes to compare with.
    const std::string strZeros(400000, '\0');
    const std::string strLonger = m_strData + strZeros;  // the data, then what follows it
    std::string strLastInverted = m_strData;
    strLastInverted.back() = static_cast<char>(~strLastInverted.back());
    struct CCase {
        CServiceFault::EKind eKind;
        // Its meaning depends on the kind: the number of extra bytes for the two longer kinds, the
        // file offset of the first wrong byte for WrongContent.
        std::int64_t nBytes;
        std::string strRange;
        std::string strStatus;         // "HTTP/1.1 200 OK" and the like
        std::string strContentLength;  // "-": none
        std::string strContentRange;   // "-": none
        std::string strBody;           // all of it, or its start when it has no end
        bool bEndless;
    };
    // LongerThanLength announces 100000 bytes and sends 105000, or one byte too many when the
    // number is 0. LongerThanItem instead acts as if the file were 105000 bytes long, and its
    // headers agree: "-6000" becomes 99000-104999, and "105000-" is the first range to get 416.
    // WrongContent counts offsets in the file, not in the answer: with 99995 and the range
    // "99990-", five bytes are right and the next five are inverted.
    const CCase cases[] = {
        {CServiceFault::Endless, 0, "", "200", "100000", "-", strLonger, true},
        {CServiceFault::Endless, 0, "99000-", "206", "1000", "bytes 99000-99999/100000",
         strLonger.substr(99000), true},
        {CServiceFault::EndlessNoLength, 0, "", "200", "-", "-", strLonger, true},
        {CServiceFault::LongerThanLength, 5000, "", "200", "100000", "-",
         strLonger.substr(0, 105000), false},
        {CServiceFault::LongerThanLength, 0, "", "200", "100000", "-", strLonger.substr(0, 100001),
         false},
        {CServiceFault::LongerThanItem, 5000, "", "200", "105000", "-", strLonger.substr(0, 105000),
         false},
        {CServiceFault::LongerThanItem, 5000, "-6000", "206", "6000", "bytes 99000-104999/105000",
         strLonger.substr(99000, 6000), false},
        {CServiceFault::LongerThanItem, 5000, "100500-", "206", "4500",
         "bytes 100500-104999/105000", strZeros.substr(0, 4500), false},
        {CServiceFault::LongerThanItem, 5000, "105000-", "416", "0", "bytes */105000", "", false},
        {CServiceFault::WrongContent, 0, "", "200", "100000", "-", Inverted(m_strData), false},
        {CServiceFault::WrongContent, 99999, "", "200", "100000", "-", strLastInverted, false},
        {CServiceFault::WrongContent, 99995, "99990-", "206", "10", "bytes 99990-99999/100000",
         strLastInverted.substr(99990, 5) + Inverted(m_strData.substr(99995)), false},
    };
    for (bool bControl : {false, true}) {
        for (const CCase& c : cases) {
            SCOPED_TRACE(std::string(FaultKindName(c.eKind)) +
                         " bytes=" + std::to_string(c.nBytes) + " range=" + c.strRange +
                         (bControl ? " by control request" : " in process"));
            // Each case must meet only its own fault, not one left over from the case before.
            m_pService->ClearFaults();
            if (bControl) {
                ASSERT_EQ(
                    Get("/_control/fault?prefix=/files/&kind=" +
                        std::string(FaultKindName(c.eKind)) + "&bytes=" + std::to_string(c.nBytes))
                        .strBody,
                    "ok\n");
            } else {
                CServiceFault fault = Fault(c.eKind);
                fault.m_nBytes = c.nBytes;
                m_pService->SetFault("/files/", fault);
            }
            // A finite reply is far below the larger limit, so WireGet reads until the service
            // closes, which the check of bClosed needs.
            const std::size_t nMax = c.bEndless ? 300000 : 1 << 30;
            CWireReply reply = WireGet(m_pService->HttpPort(), "/files/data.bin", c.strRange, nMax);
            // In "HTTP/1.1 200 OK" the code takes the three characters from offset 9.
            EXPECT_EQ(reply.strHead.substr(9, 3), c.strStatus);
            EXPECT_EQ(reply.Header("Content-Length"), c.strContentLength);
            EXPECT_EQ(reply.Header("Content-Range"), c.strContentRange);
            const bool bChunked = reply.Header("Transfer-Encoding") == "chunked";
            EXPECT_EQ(bChunked, c.eKind == CServiceFault::EndlessNoLength);
            // Chunk lines and a last, incomplete chunk drop out here, so the endless check below
            // asks for 200000 bytes and not the full 300000.
            const std::string strBody = bChunked ? Dechunk(reply.strBody) : reply.strBody;
            // An endless reply is left by the client, a finite one is closed by the service, so
            // exactly one of the two flags is true.
            EXPECT_NE(reply.bClosed, c.bEndless);
            if (c.bEndless) {
                // It was still sending when the client had enough.
                EXPECT_GE(strBody.size(), 200000u);
                // Where the reading stopped varies from run to run, so the bytes are compared with
                // a start of the same length.
                EXPECT_TRUE(strBody == c.strBody.substr(0, strBody.size()));
            } else {
                EXPECT_EQ(strBody.size(), c.strBody.size());
                EXPECT_TRUE(strBody == c.strBody);
            }
        }
    }
}

// A random drop comes below the answer's length (and below the bound when
// given); the same seed gives the same offsets again, another seed others.
TEST_F(UpdateServiceTest, RandomDropsFollowTheirSeed) {
    // Each call sets the fault anew for eight requests, so its sequence of offsets starts from the
    // seed again.
    auto dropSizes = [&](std::uint64_t nSeed, std::int64_t nBound, const std::string& strRange) {
        CServiceFault fault = Fault(CServiceFault::DropRandom, 8);
        fault.m_nSeed = nSeed;
        fault.m_nBytes = nBound;
        m_pService->SetFault("/files/", fault);
        // stoul stops at the dash, so "60000-" gives 60000 and each body must be shorter than the
        // remaining 40000 bytes.
        const std::size_t nFirst = strRange.empty() ? 0 : std::stoul(strRange);
        std::vector<std::size_t> sizes;
        for (int i = 0; i < 8; ++i) {
            CRawReply reply = Get("/files/data.bin", strRange);
            EXPECT_EQ(reply.eCode, CURLE_PARTIAL_FILE);
            EXPECT_LT(reply.strBody.size(), kDataSize - nFirst);
            EXPECT_TRUE(reply.strBody == m_strData.substr(nFirst, reply.strBody.size()));
            sizes.push_back(reply.strBody.size());
        }
        // The ninth request gets the whole file. This also makes sure that no drop is left over
        // for the next call.
        EXPECT_EQ(Get("/files/data.bin").eCode, CURLE_OK);  // its times are used up
        return sizes;
    };
    const std::vector<std::size_t> first = dropSizes(42, 0, "");
    EXPECT_EQ(dropSizes(42, 0, ""), first);
    EXPECT_NE(dropSizes(43, 0, ""), first);
    // More than four different sizes among eight show that the offset is drawn for each request
    // and not once per fault.
    EXPECT_GT(std::set<std::size_t>(first.begin(), first.end()).size(), 4u);
    for (std::size_t nSize : dropSizes(42, 1000, "")) EXPECT_LT(nSize, 1000u);
    // The result is not needed; the checks inside the helper show that drops in a range fall
    // within its length.
    dropSizes(7, 0, "60000-");

    // The same through a control request.
    EXPECT_EQ(Get("/_control/fault?prefix=/files/&kind=drop-random&seed=42&times=8").strBody,
              "ok\n");
    std::vector<std::size_t> controlled;
    for (int i = 0; i < 8; ++i) controlled.push_back(Get("/files/data.bin").strBody.size());
    // Seed 42 without a bound must give the sizes of the first call, so both ways of setting the
    // fault lead to the same sequence.
    EXPECT_EQ(controlled, first);
    // A negative seed is refused rather than turned into a large unsigned number.
    EXPECT_EQ(Get("/_control/fault?prefix=/files/&kind=drop-random&seed=-1").nStatus, 400);
}

}  // namespace
