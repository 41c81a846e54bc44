#include "update_service.h"

#include <chrono>
#include <thread>

#include "common/raw_http.h"
#include "net_test_env.h"

using namespace nettest;

namespace {

class UpdateServiceTest : public CServiceTest {
protected:
    void SetUp() override {
        CServiceTest::SetUp();
        m_hCurl = NewHandle();
    }
    CRawReply Get(const std::string& strPath, const std::string& strRange = "") {
        return RawGet(m_hCurl.get(), Url(strPath), strRange);
    }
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
        EXPECT_TRUE(reply.strBody == m_strData.substr(c.nFirst, c.nCount));
    }
}

TEST_F(UpdateServiceTest, RefusesPathsThatLeadOutOfTheCatalogue) {
    WriteFile(m_dir / "catalogue" / "secret.txt", "secret");
    fs::create_symlink(m_dir / "catalogue" / "secret.txt", Www() / "files" / "link.txt");
    for (const char* szPath :
         {"/../secret.txt", "/files/../../secret.txt", "/files/%2e%2e/%2E%2E/secret.txt",
          "/files/link.txt", "/files/..%5c..%5csecret.txt"}) {
        SCOPED_TRACE(szPath);
        CRawReply reply = Get(szPath);
        EXPECT_EQ(reply.nStatus, 403);
        EXPECT_EQ(reply.strBody.find("secret"), std::string::npos);
    }
    EXPECT_EQ(Get("/files/").nStatus, 404);
    EXPECT_EQ(Get("/files/none.bin").nStatus, 404);
}

TEST_F(UpdateServiceTest, FillsTemplatesAndAnswersTheLookupPerSerial) {
    const std::string strPorts =
        std::to_string(m_pService->HttpPort()) + "|" + std::to_string(m_pService->HttpsPort());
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
    EXPECT_EQ(Get("/updatemanager/checkproduct.php?map=..%2FABC").strBody, "unknown");
    EXPECT_EQ(Get("/updatemanager/checkproduct.php").strBody, "unknown");
}

TEST_F(UpdateServiceTest, FaultsApplyByPrefixNewestFirstForTheirNumberOfRequests) {
    WriteFile(Www() / "files" / "other.bin", "other");
    m_pService->SetFault("/files/", Fault(CServiceFault::ErrorPage, -1, 503));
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

    m_pService->SetFault("/files/", Fault(CServiceFault::IgnoreRanges));
    CRawReply whole = Get("/files/data.bin", "40000-");
    EXPECT_EQ(whole.nStatus, 200);
    EXPECT_TRUE(whole.strBody == m_strData);

    EXPECT_EQ(m_pService->RequestCount("/files/"), 6);
    EXPECT_EQ(m_pService->RequestLog().back(), "GET /files/data.bin range=bytes=40000-");
    m_pService->ClearRequestLog();
    EXPECT_EQ(m_pService->RequestCount(), 0);
}

TEST_F(UpdateServiceTest, ControlRequestsDriveTheServiceFromAnotherProcess) {
    auto control = [&](const std::string& strQuery) { return Get("/_control/" + strQuery); };
    EXPECT_EQ(control("fault?prefix=/files/&kind=close-after&bytes=100&times=1").strBody, "ok\n");
    CRawReply broken = Get("/files/data.bin");
    EXPECT_EQ(broken.eCode, CURLE_PARTIAL_FILE);
    EXPECT_TRUE(broken.strBody == m_strData.substr(0, 100));
    EXPECT_TRUE(Get("/files/data.bin").strBody == m_strData);

    EXPECT_EQ(control("fault?prefix=/files/&kind=error-page&status=502").strBody, "ok\n");
    EXPECT_EQ(Get("/files/data.bin").nStatus, 502);
    EXPECT_EQ(control("clear").strBody, "ok\n");
    EXPECT_EQ(Get("/files/data.bin").nStatus, 200);

    EXPECT_EQ(control("requests?prefix=/files/").strBody, "4\n");
    EXPECT_EQ(control("log").strBody.find("GET /files/data.bin range=\n"), 0u);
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
    CRawReply stalled;
    std::thread client([&] {
        CCurlPtr hCurl = NewHandle();
        stalled = RawGet(hCurl.get(), Url("/files/data.bin"));
    });
    while (m_pService->RequestCount() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_pService->Stop();
    client.join();
    EXPECT_EQ(stalled.eCode, CURLE_PARTIAL_FILE);
    EXPECT_TRUE(stalled.strBody == m_strData.substr(0, 1000));
    EXPECT_EQ(m_pService->HttpPort(), 0);
}

TEST_F(UpdateServiceTest, KeepsItsCertificateWhichIsValidForLocalhost) {
    const std::string strCa = m_pService->CaFile();
    EXPECT_EQ(fs::path(strCa), m_dir / "catalogue" / "tls" / "cert.pem");
    const std::string strCert = ReadFile(strCa);
    m_pService->Stop();
    ASSERT_TRUE(m_pService->Start());
    EXPECT_EQ(ReadFile(strCa), strCert);
    const std::string strPort = std::to_string(m_pService->HttpsPort());
    for (const char* szHost : {"https://localhost:", "https://127.0.0.1:"}) {
        CRawReply reply = RawGet(m_hCurl.get(), szHost + strPort + "/files/data.bin", "0-9", strCa);
        EXPECT_EQ(reply.eCode, CURLE_OK) << szHost;
        EXPECT_EQ(reply.strBody, m_strData.substr(0, 10));
    }
}

}  // namespace
