#pragma once
// The fixture of every test that talks to the local update service: a shared
// sample catalogue, a fresh folder per test with the destination
// "Brenntal Kestrel/maps/", a per-test per-user folder and log, and a service
// on free loopback ports with the settings that point at it.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/service_settings.h"
#include "sample_catalogue.h"
#include "update_service.h"

// The sample catalogue shared by all tests of this user: generated once into
// /tmp/kestrel-catalogue-<uid>-v<version> and reused by later processes. Safe
// when several test processes start at once. Fails the calling test (and
// returns nullptr) when the catalogue cannot be made.
const CSampleCatalogue* SharedSampleCatalogue();

class CServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CUpdateService& Service() { return *m_pService; }
    // The settings of the test's service, to hand to a window or a run; a
    // test may change them (a window made with them sees the change).
    CServiceSettings& Settings() { return m_settings; }
    const CServiceSettings& Settings() const { return m_settings; }
    const CSampleCatalogue& Catalogue() const { return *m_pCatalogue; }
    // The test's destination folder ".../Brenntal Kestrel" (no trailing separator);
    // its "maps" folder exists.
    const std::string& DestPath() const { return m_strDestPath; }
    // The test's own folder, removed after the test.
    const std::string& TempDir() const { return m_strTempDir; }
    // Where g_LogFilePath points: the log inside the per-user folder.
    const std::string& LogPath() const { return m_strLogPath; }
    // The log's text so far; empty when nothing was logged.
    std::string LogText() const;

    // "http://127.0.0.1:<port>" and "https://127.0.0.1:<port>".
    std::string HttpBase() const;
    std::string HttpsBase() const;

private:
    std::string m_strTempDir;
    std::string m_strDestPath;
    std::string m_strLogPath;
    const CSampleCatalogue* m_pCatalogue = nullptr;
    std::unique_ptr<CUpdateService> m_pService;
    CServiceSettings m_settings;
    std::string m_strSavedLogPath;
    bool m_bHadXdg = false;
    std::string m_strSavedXdg;
    bool m_bHadXdgState = false;
    std::string m_strSavedXdgState;
    bool m_bHadXdgCache = false;
    std::string m_strSavedXdgCache;
};

// kestrel-update-service run as a child process, for tests of the program
// and of front ends that reach the service from outside.
class CServiceProcess {
public:
    CServiceProcess() = default;
    ~CServiceProcess();  // stops it when still running
    CServiceProcess(const CServiceProcess&) = delete;
    CServiceProcess& operator=(const CServiceProcess&) = delete;

    // Starts strExe with the arguments and "--settings <file>" added, and waits
    // (up to nTimeoutMs) until the settings file appears. False when the
    // program cannot be started or ends or times out first.
    bool Start(const std::string& strExe, const std::vector<std::string>& args,
               const std::string& strSettingsFile, int nTimeoutMs = 20000);
    // Sends SIGTERM and waits; returns the exit status, or -1 when it did not
    // exit normally.
    int Stop();
    // The KEY=VALUE lines the program wrote, single quotes removed.
    const std::map<std::string, std::string>& Settings() const { return m_settings; }
    pid_t Pid() const { return m_nPid; }

private:
    pid_t m_nPid = -1;
    std::map<std::string, std::string> m_settings;
};
