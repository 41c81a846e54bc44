#include "app/kestrel_update_app.h"

#include <curl/curl.h>

#include <cstdlib>

#include "net/url_transfer.h"
#include "support/file_utils.h"
#include "support/log_file.h"
#include "support/platform.h"

CKestrelUpdateApp::CKestrelUpdateApp() : m_settings(DefaultServiceSettings()) {
    // Once per process, before any handle exists: the library's global state
    // is not safe to set up again while a transfer runs.
    m_bCurlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    ApplyEnvironment(
        m_settings, [](const char* szName) { return std::getenv(szName); }, &m_strWarnings);
}

CKestrelUpdateApp::~CKestrelUpdateApp() {
    if (m_bCurlReady) curl_global_cleanup();
}

void CKestrelUpdateApp::InitInstance() {
    g_ServiceSettings = m_settings;
    m_strUserFolder = platform::UserDataFolder();
    CreateDirectoryPath(m_strUserFolder);
    g_LogFilePath = m_strUserFolder + "KestrelUpdate_log.txt";
}

bool TakeSettingsOptions(std::vector<std::string>& args, CServiceSettings& settings,
                         std::string& strError) {
    std::vector<std::string> kept;
    CServiceSettings taken = settings;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& strArg = args[i];
        if (strArg == "--") {
            kept.insert(kept.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        const std::size_t nEqual = strArg.find('=');
        const std::string strName = strArg.substr(0, nEqual);
        if (!IsSettingsOption(strName)) {
            kept.push_back(strArg);
            continue;
        }
        std::string strValue;
        if (nEqual != std::string::npos) {
            strValue = strArg.substr(nEqual + 1);
        } else if (i + 1 < args.size()) {
            strValue = args[++i];
        } else {
            strError = "option " + strName + " needs a value";
            return false;
        }
        if (!ApplyOption(taken, strName, strValue, strError)) return false;
    }
    args = std::move(kept);
    settings = taken;
    return true;
}
