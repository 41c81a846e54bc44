#pragma once
// Where the update service and the data server are, and what the run trusts
// of them. Built-in defaults come from the build; environment variables and
// then command-line options override them. The front end makes one value at
// start-up and hands it to whatever needs it; no process-wide copy exists.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CServiceSettings {
    std::string m_strServiceHost;  // update service host name
    int m_nHttpsPort = 443;
    int m_nHttpPort = 80;
    std::string m_strDataHost;  // data server host, optionally with :port
    std::string m_strCaFile;    // CA bundle for TLS; empty: the system's
    std::string m_strDemMd5;    // expected digest of W020N90.DEM
    std::string m_strHdrMd5;    // expected digest of W020N90.HDR
    // The most one attempt to fetch the lookup, a document or the licence
    // may last, in seconds.
    int m_nTextTimeLimitSeconds = 60;
    // The most files fetched at once, items, documents and the licence
    // alike (1 to 16); 1 fetches them one after another.
    int m_nParallelTransfers = 6;
    // On a metered connection, a plan that fetches more bytes than this is
    // asked about before its first transfer.
    std::int64_t m_nMeteredLimitBytes = std::int64_t{50} << 20;
    // The most bytes the store of verified item files in the user's cache
    // may hold; 0 keeps no store.
    std::int64_t m_nCacheLimitBytes = std::int64_t{2} << 30;

    // "https://host[:port]/updatemanager/checkproduct.php?map=" + the serial,
    // percent-encoded so that it can never add query keys.
    std::string LookupUrl(const std::string& strSerial) const;
    // "http://host[:port]/updatemanager/": the base of the update-info URLs.
    std::string UpdateInfoBase() const;
    // "http://" + data host + "/iPhone/" + strFile.
    std::string ElevationUrl(const std::string& strFile) const;
};

// The build's defaults.
CServiceSettings DefaultServiceSettings();
// Applies the KESTREL_* environment variables found through `getEnv`. A
// variable with a bad value is ignored; when pstrWarnings is given, a line
// naming it is appended there.
void ApplyEnvironment(CServiceSettings& settings,
                      const std::function<const char*(const char*)>& getEnv,
                      std::string* pstrWarnings = nullptr);
// Applies one command-line option such as "--service-host" with its value.
// Returns false (and fills strError) for an unknown option or a bad value.
bool ApplyOption(CServiceSettings& settings, const std::string& strOption,
                 const std::string& strValue, std::string& strError);
// True for the options ApplyOption knows (all take a value).
bool IsSettingsOption(const std::string& strOption);
// One settings option as a command line offers it.
struct CSettingsOption {
    std::string strName;      // "--service-host"
    std::string strArgument;  // "NAME"
    std::string strHelp;      // what it is, with its environment variable
};
// Every settings option, in the order the help lists them.
std::vector<CSettingsOption> SettingsOptions();
// One line per option for a --help text.
std::string SettingsOptionsHelp();
