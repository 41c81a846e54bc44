/*
 * Brings the process to the point where a run can start. The constructor sets up curl and lays the
 * environment over the default settings; TakeSettingsOptions, called afterwards, lets the command
 * line override both. InitInstance then opens the user folder and sets the global g_LogFilePath.
 * The folder and log functions stand outside the class, so they also work without an application
 * object.
 */
#include "app/kestrel_update_app.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "net/url_transfer.h"
#include "support/file_utils.h"
#include "support/localize.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "support/text_utils.h"

CKestrelUpdateApp::CKestrelUpdateApp() : m_settings(DefaultServiceSettings()) {
    // Once per process, before any handle exists: the library's global state
    // is not safe to set up again while a transfer runs.
    m_bCurlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    ApplyEnvironment(
        m_settings, [](const char* szName) { return std::getenv(szName); }, &m_strWarnings);
}

CKestrelUpdateApp::~CKestrelUpdateApp() {
    // Cleans up only after a set-up that succeeded. No transfer may still be running when this
    // object ends.
    if (m_bCurlReady) curl_global_cleanup();
}

void CKestrelUpdateApp::InitInstance() {
    m_strUserFolder = OpenUserFolder();
    SetUpLogFile();
}

std::string OpenUserFolder() {
    const std::string strFolder = platform::UserDataFolder();
    CreateDirectoryPath(strFolder);
    return strFolder;
}

std::string MapDatabasePath(const std::string& strUserFolder) {
    // Joins without adding a separator, so strUserFolder must end in one.
    return strUserFolder + "KestrelUpdate.db";
}

namespace {

constexpr const char* kLogName = "KestrelUpdate_log.txt";

bool IsRegularFile(const std::string& strPath) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link under a log's name is not taken for a log
    // and stays where it is.
    return lstat(strPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A rename, or a copy and a delete when the two folders lie on different
// file systems.
void MoveFile(const std::string& strFrom, const std::string& strTo) {
    // Only EXDEV, a rename across file systems, leads to the copy. After any other error the file
    // stays in its old place.
    if (std::rename(strFrom.c_str(), strTo.c_str()) == 0 || errno != EXDEV) return;
    std::error_code ec;
    // The option none refuses to overwrite an existing target, and the source is deleted only once
    // the copy has succeeded, so a failed copy does not cost the old log.
    if (std::filesystem::copy_file(strFrom, strTo, std::filesystem::copy_options::none, ec)) {
        unlink(strFrom.c_str());
    }
}

}  // namespace

void SetUpLogFile() {
    const std::string strFolder = platform::UserStateFolder();
    CreateDirectoryPath(strFolder);
    const std::string strLog = strFolder + kLogName;
    const std::string strOldLog = platform::UserDataFolder() + kLogName;
    struct stat info {};
    // ENOENT is required so that a log that merely cannot be examined, for want of permission for
    // instance, is not taken for a missing one.
    if (strOldLog != strLog && lstat(strLog.c_str(), &info) != 0 && errno == ENOENT) {
        // Number 0 is the current log and the rest are the numbered older ones, which keep their
        // numbers. Were kKeptLogs 2, up to three files would move.
        for (int n = 0; n <= CSTLogFile::kKeptLogs; ++n) {
            const std::string strFrom = n == 0 ? strOldLog : NumberedLogPath(strOldLog, n);
            if (IsRegularFile(strFrom))
                MoveFile(strFrom, n == 0 ? strLog : NumberedLogPath(strLog, n));
        }
    }
    g_LogFilePath = strLog;
}

bool TakeSettingsOptions(std::vector<std::string>& args, CServiceSettings& settings,
                         std::string& strError) {
    // Both results are built in copies and handed over at the end, so an error halfway leaves args
    // and settings unchanged.
    std::vector<std::string> kept;
    CServiceSettings taken = settings;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& strArg = args[i];
        if (strArg == "--") {
            // The "--" itself is kept too, so whoever reads args next still sees where the options
            // end.
            kept.insert(kept.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        const std::size_t nEqual = strArg.find('=');
        // Without a "=" nEqual is npos, and substr then takes the whole argument as the name.
        const std::string strName = strArg.substr(0, nEqual);
        if (!IsSettingsOption(strName)) {
            kept.push_back(strArg);
            continue;
        }
        std::string strValue;
        if (nEqual != std::string::npos) {
            // Only the first "=" separates: "--service-host=a=b" gives the value "a=b", and
            // nothing after the sign gives an empty value.
            strValue = strArg.substr(nEqual + 1);
        } else if (i + 1 < args.size()) {
            // Moving i on keeps the value from being read as an argument itself. Whatever comes
            // next is taken, even a "--".
            strValue = args[++i];
        } else {
            strError = ReplaceAll(LocalizeText("option %1 needs a value"), "%1", strName);
            return false;
        }
        // The name is a settings option's, so only the value can be wrong.
        if (!ApplyOption(taken, strName, strValue, strError)) {
            // Replaces any text ApplyOption left in strError. The value is filled in last, so a
            // "%1" inside it stays as typed.
            strError = ReplaceAll(ReplaceAll(LocalizeText("bad value for %1: %2"), "%1", strName),
                                  "%2", strValue);
            return false;
        }
    }
    args = std::move(kept);
    settings = taken;
    return true;
}
