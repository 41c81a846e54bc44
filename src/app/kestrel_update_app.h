#pragma once
// The start-up both programs share, before a window or a command runs: the
// service settings (the build's defaults, then the environment, then the
// command line), the transfer library's process-wide set-up, the per-user
// folder and the log's file.

#include <string>
#include <vector>

#include "net/service_settings.h"

class CKestrelUpdateApp {
public:
    // Sets up the transfer library and reads the defaults and the environment.
    CKestrelUpdateApp();
    ~CKestrelUpdateApp();
    CKestrelUpdateApp(const CKestrelUpdateApp&) = delete;
    CKestrelUpdateApp& operator=(const CKestrelUpdateApp&) = delete;

    // The settings of this process; a front end applies its command-line
    // options here before InitInstance, and hands them to the window or the
    // command that runs.
    CServiceSettings& Settings() { return m_settings; }
    const CServiceSettings& Settings() const { return m_settings; }
    // One line per environment variable whose bad value was ignored.
    const std::string& EnvironmentWarnings() const { return m_strWarnings; }

    // Creates the per-user folder and sets up the log's file (SetUpLogFile).
    void InitInstance();
    // The per-user folder (ends in a separator); empty before InitInstance.
    const std::string& UserFolder() const { return m_strUserFolder; }

private:
    CServiceSettings m_settings;
    std::string m_strWarnings;
    std::string m_strUserFolder;
    bool m_bCurlReady = false;
};

// The per-user folder (ends in a separator), created when missing.
std::string OpenUserFolder();
// The map database in the per-user folder strUserFolder.
std::string MapDatabasePath(const std::string& strUserFolder);

// Points the log (g_LogFilePath) at its file in the per-user state folder,
// which it creates. Logs that earlier versions left in the per-user data
// folder move there once: when the state folder has no log yet.
void SetUpLogFile();

// Removes the settings options ("--service-host VALUE" or "--service-host=VALUE")
// from args, up to a "--", applying them to settings in the order given. False
// with strError set for a missing or bad value; args then stay as they were.
bool TakeSettingsOptions(std::vector<std::string>& args, CServiceSettings& settings,
                         std::string& strError);
