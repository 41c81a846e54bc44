#pragma once
// What the transfer and service tests share: a fresh temp folder with a small
// catalogue, the local update service on loopback, a transfer handle, and
// the messages the run wrote to its log. Header-only: only *_test.cpp files
// are built into the test program.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "net/service_settings.h"
#include "net/url_transfer.h"
#include "update_service.h"

namespace nettest {

namespace fs = std::filesystem;

// Position-dependent bytes, so that a file pieced together from the wrong
// offsets never compares equal.
inline std::string PatternBytes(std::size_t nSize, unsigned nSeed = 7) {
    std::string str(nSize, '\0');
    for (std::size_t i = 0; i < nSize; ++i)
        str[i] = static_cast<char>((i * nSeed + i / 251) & 0xFF);
    return str;
}

inline void WriteFile(const fs::path& path, const std::string& strBytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A port on 127.0.0.1 that nothing listens on.
inline int ClosedPort() {
    int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength);
    close(nSocket);
    return ntohs(address.sin_port);
}

struct CCurlCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CCurlPtr = std::unique_ptr<CURL, CCurlCleanup>;

inline CCurlPtr NewHandle() {
    static const bool s_bInit = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    EXPECT_TRUE(s_bInit);
    return CCurlPtr(curl_easy_init());
}

class CServiceTest : public ::testing::Test {
protected:
    static constexpr std::size_t kDataSize = 100000;

    void SetUp() override {
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("kestrel-net-" + std::to_string(random()));
        fs::create_directories(m_dir);
        m_strData = PatternBytes(kDataSize);
        WriteFile(Www() / "files" / "data.bin", m_strData);
        m_pService = std::make_unique<CUpdateService>((m_dir / "catalogue").string());
        ASSERT_TRUE(m_pService->Start());
    }

    void TearDown() override {
        m_pService.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::string Url(const std::string& strPath) const {
        return "http://127.0.0.1:" + std::to_string(m_pService->HttpPort()) + strPath;
    }
    std::string HttpsUrl(const std::string& strPath) const {
        return "https://127.0.0.1:" + std::to_string(m_pService->HttpsPort()) + strPath;
    }
    fs::path Www() const { return m_dir / "catalogue" / "www"; }

    // The messages logged since SetUp (or the last ClearLog).
    std::vector<std::string> LogMessages() const { return m_log.Messages(); }
    void ClearLog() { m_log.Clear(); }

    std::filesystem::path m_dir;
    std::string m_strData;  // the bytes of /files/data.bin
    std::unique_ptr<CUpdateService> m_pService;
    CLogCapture m_log;
};

}  // namespace nettest
