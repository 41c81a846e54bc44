#include "common/service_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "support/log_file.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string SharedCatalogueDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    return (base / ("kestrel-catalogue-" + std::to_string(getuid()) + "-v" +
                    std::to_string(kSampleCatalogueVersion)))
        .string();
}

std::string MakeTempDir(const std::string& strPrefix) {
    std::string strTemplate = strPrefix + "XXXXXX";
    if (!mkdtemp(strTemplate.data())) return {};
    return strTemplate;
}

// Moves a folder that holds no usable catalogue out of the way. Only a folder
// that failed to load after our own rename failed gets here, and a complete
// catalogue never turns incomplete, so nobody is serving from it.
void SetAsideStale(const std::string& strDir) {
    const std::string strAside = MakeTempDir(strDir + ".stale-");
    std::error_code ec;
    if (strAside.empty()) return;
    fs::remove(strAside, ec);
    fs::rename(strDir, strAside, ec);
    fs::remove_all(strAside, ec);
}

// The shared folder sits at a predictable name in a world-writable place: take
// it only when it is a real folder of ours, never one another user planted.
bool IsOursOrAbsent(const std::string& strDir) {
    struct stat status;
    if (lstat(strDir.c_str(), &status) != 0) return errno == ENOENT;
    return S_ISDIR(status.st_mode) && status.st_uid == getuid();
}

// Held while a process generates the shared catalogue, so that test processes
// starting together wait for one generation instead of each writing its own.
class CGenerationLock {
public:
    explicit CGenerationLock(const std::string& strPath)
        : m_nFd(open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (m_nFd >= 0) flock(m_nFd, LOCK_EX);
    }
    ~CGenerationLock() {
        if (m_nFd >= 0) close(m_nFd);
    }
    CGenerationLock(const CGenerationLock&) = delete;
    CGenerationLock& operator=(const CGenerationLock&) = delete;

private:
    int m_nFd;
};

// The catalogue is generated apart and renamed into place whole, so that a
// reader sees either nothing or all of it, also when the lock cannot be had or
// a generation dies half-way; the loser of a race takes the winner's.
bool MakeSharedCatalogue(const std::string& strDir, CSampleCatalogue& info, std::string& strError) {
    if (!IsOursOrAbsent(strDir)) {
        strError = strDir + " is not a folder of this user";
        return false;
    }
    if (LoadSampleCatalogueInfo(strDir, info)) return true;
    CGenerationLock lock(strDir + ".lock");
    if (LoadSampleCatalogueInfo(strDir, info)) return true;
    const std::string strTemp = MakeTempDir(strDir + ".tmp-");
    if (strTemp.empty()) {
        strError = "cannot make a folder beside " + strDir;
        return false;
    }
    std::error_code ec;
    if (!GenerateSampleCatalogue(strTemp, info)) {
        fs::remove_all(strTemp, ec);
        strError = "cannot generate the sample catalogue in " + strTemp;
        return false;
    }
    for (int nAttempt = 0; nAttempt < 2; ++nAttempt) {
        if (std::rename(strTemp.c_str(), strDir.c_str()) == 0) break;
        if (LoadSampleCatalogueInfo(strDir, info)) break;
        SetAsideStale(strDir);
    }
    fs::remove_all(strTemp, ec);  // nothing left there when our rename won
    if (LoadSampleCatalogueInfo(strDir, info)) return true;
    strError = "no usable sample catalogue in " + strDir;
    return false;
}

void RestoreEnv(const char* pszName, bool bHad, const std::string& strValue) {
    if (bHad)
        setenv(pszName, strValue.c_str(), 1);
    else
        unsetenv(pszName);
}

std::string Unquote(const std::string& strValue) {
    if (strValue.size() < 2 || strValue.front() != '\'') return strValue;
    std::string strOut;
    bool bQuoted = false;
    for (std::size_t i = 0; i < strValue.size(); ++i) {
        const char ch = strValue[i];
        if (ch == '\'')
            bQuoted = !bQuoted;
        else if (ch == '\\' && !bQuoted && i + 1 < strValue.size())
            strOut += strValue[++i];
        else
            strOut += ch;
    }
    return strOut;
}

std::map<std::string, std::string> ReadSettingsFile(const std::string& strPath) {
    std::map<std::string, std::string> settings;
    std::ifstream in(strPath);
    std::string strLine;
    while (std::getline(in, strLine)) {
        const std::size_t nEquals = strLine.find('=');
        if (nEquals != std::string::npos)
            settings[strLine.substr(0, nEquals)] = Unquote(strLine.substr(nEquals + 1));
    }
    return settings;
}

}  // namespace

const CSampleCatalogue* SharedSampleCatalogue() {
    static CSampleCatalogue s_info;
    static std::string s_strError;
    static const bool s_bOk = MakeSharedCatalogue(SharedCatalogueDir(), s_info, s_strError);
    if (!s_bOk) {
        ADD_FAILURE() << s_strError;
        return nullptr;
    }
    return &s_info;
}

void CServiceTest::SetUp() {
    m_strSavedLogPath = g_LogFilePath;
    const char* pszXdg = std::getenv("XDG_DATA_HOME");
    m_bHadXdg = pszXdg != nullptr;
    m_strSavedXdg = pszXdg ? pszXdg : "";
    const char* pszState = std::getenv("XDG_STATE_HOME");
    m_bHadXdgState = pszState != nullptr;
    m_strSavedXdgState = pszState ? pszState : "";
    const char* pszCache = std::getenv("XDG_CACHE_HOME");
    m_bHadXdgCache = pszCache != nullptr;
    m_strSavedXdgCache = pszCache ? pszCache : "";

    // No run of a test asks the machine's own desktop (whether its network
    // is metered, for a lock against sleep): a test that wants those peers
    // starts private buses of its own.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrel-test-system-bus", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrel-test-session-bus", 1);

    m_pCatalogue = SharedSampleCatalogue();
    ASSERT_NE(m_pCatalogue, nullptr);
    std::error_code ec;
    m_strTempDir = MakeTempDir((fs::temp_directory_path(ec) / "kestrel-test-").string());
    ASSERT_FALSE(m_strTempDir.empty());
    m_strDestPath = m_strTempDir + "/Brenntal Kestrel";
    const std::string strXdg = m_strTempDir + "/xdg";
    fs::create_directories(m_strDestPath + "/maps", ec);
    fs::create_directories(strXdg + "/KestrelUpdater", ec);
    ASSERT_FALSE(ec) << ec.message();
    // The database and the log in one folder, as the tests look for them.
    setenv("XDG_DATA_HOME", strXdg.c_str(), 1);
    setenv("XDG_STATE_HOME", strXdg.c_str(), 1);
    // The store of verified item files too is the test's own.
    setenv("XDG_CACHE_HOME", (m_strTempDir + "/cache").c_str(), 1);
    m_strLogPath = strXdg + "/KestrelUpdater/KestrelUpdate_log.txt";
    g_LogFilePath = m_strLogPath;

    m_pService = std::make_unique<CUpdateService>(m_pCatalogue->m_strDir);
    ASSERT_TRUE(m_pService->Start()) << "the update service did not start";
    m_settings = DefaultServiceSettings();
    m_settings.m_strServiceHost = "127.0.0.1";
    m_settings.m_nHttpsPort = m_pService->HttpsPort();
    m_settings.m_nHttpPort = m_pService->HttpPort();
    m_settings.m_strDataHost = "127.0.0.1:" + std::to_string(m_pService->HttpPort());
    m_settings.m_strCaFile = m_pService->CaFile();
    m_settings.m_strDemMd5 = m_pCatalogue->m_strDemMd5;
    m_settings.m_strHdrMd5 = m_pCatalogue->m_strHdrMd5;
    // A run keeps no store of verified files unless the test asks for one:
    // the tests of repeated runs count on their files being fetched.
    m_settings.m_nCacheLimitBytes = 0;
}

void CServiceTest::TearDown() {
    if (m_pService) m_pService->Stop();
    m_pService.reset();
    g_LogFilePath = m_strSavedLogPath;
    if (g_LogFilePath.empty()) CSTLogFile::GetInstance();  // lets go of the test's log
    RestoreEnv("XDG_DATA_HOME", m_bHadXdg, m_strSavedXdg);
    RestoreEnv("XDG_STATE_HOME", m_bHadXdgState, m_strSavedXdgState);
    RestoreEnv("XDG_CACHE_HOME", m_bHadXdgCache, m_strSavedXdgCache);
    std::error_code ec;
    if (!m_strTempDir.empty()) fs::remove_all(m_strTempDir, ec);
}

std::string CServiceTest::LogText() const {
    std::ifstream in(m_strLogPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CServiceTest::HttpBase() const {
    return "http://127.0.0.1:" + std::to_string(m_pService->HttpPort());
}

std::string CServiceTest::HttpsBase() const {
    return "https://127.0.0.1:" + std::to_string(m_pService->HttpsPort());
}

// --- CServiceProcess ---------------------------------------------------------------

CServiceProcess::~CServiceProcess() {
    if (m_nPid > 0) Stop();
}

bool CServiceProcess::Start(const std::string& strExe, const std::vector<std::string>& args,
                            const std::string& strSettingsFile, int nTimeoutMs) {
    std::remove(strSettingsFile.c_str());
    std::vector<std::string> argv{strExe};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--settings", strSettingsFile});
    std::vector<char*> pointers;
    for (std::string& strArg : argv) pointers.push_back(strArg.data());
    pointers.push_back(nullptr);

    // The settings also go to its standard output; keep the test's output clean.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int nError =
        posix_spawn(&m_nPid, strExe.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nError != 0) {
        m_nPid = -1;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::exists(strSettingsFile, ec)) {
            m_settings = ReadSettingsFile(strSettingsFile);
            return true;
        }
        int nStatus = 0;
        if (waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid) {
            m_nPid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return false;
}

int CServiceProcess::Stop() {
    if (m_nPid <= 0) return -1;
    kill(m_nPid, SIGTERM);
    int nStatus = 0;
    pid_t nDone = 0;
    for (int i = 0; i < 500 && nDone == 0; ++i) {
        nDone = waitpid(m_nPid, &nStatus, WNOHANG);
        if (nDone == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (nDone == 0) {  // it did not stop within ten seconds
        kill(m_nPid, SIGKILL);
        waitpid(m_nPid, &nStatus, 0);
        nStatus = -1;
    }
    m_nPid = -1;
    return nDone > 0 && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}
