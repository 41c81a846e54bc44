// kestrel-update-service: serves a catalogue folder on loopback for the demo and
// for tests that want the service in its own process. Prints what a client
// needs to reach it as shell-style lines, then runs until SIGINT or SIGTERM.

#include <pthread.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sample_catalogue.h"
#include "support/file_utils.h"
#include "update_service.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: kestrel-update-service --catalogue DIR [--generate] [--http-port N]\n"
    "                              [--https-port N] [--settings FILE]\n"
    "\n"
    "Serves the catalogue in DIR on 127.0.0.1 the way the update service and the\n"
    "data server do, and prints the settings a client needs as KEY=VALUE lines.\n"
    "\n"
    "  --catalogue DIR   the catalogue folder (www/, tls/)\n"
    "  --generate        write the sample catalogue into DIR first\n"
    "  --http-port N     HTTP port (default 0: a free one)\n"
    "  --https-port N    HTTPS port (default 0: a free one)\n"
    "  --settings FILE   also write the settings to FILE once the service listens;\n"
    "                    it is removed again when the service stops\n"
    "  --help            this text\n"
    "\n"
    "Stops cleanly on SIGINT or SIGTERM. Exit status: 0 stopped, 1 could not\n"
    "start, 2 bad usage.\n";

struct COptions {
    std::string m_strCatalogue;
    bool m_bGenerate = false;
    int m_nHttpPort = 0;
    int m_nHttpsPort = 0;
    std::string m_strSettingsFile;
    bool m_bHelp = false;
};

bool ParsePort(const std::string& strValue, int& nPort) {
    if (strValue.empty() || strValue.size() > 5) return false;
    for (char ch : strValue)
        if (ch < '0' || ch > '9') return false;
    nPort = std::atoi(strValue.c_str());
    return nPort <= 65535;
}

// Takes "--name value" and "--name=value".
bool TakeValue(int argc, char** argv, int& i, const std::string& strName, std::string& strValue) {
    const std::string strArg = argv[i];
    if (strArg.starts_with(strName + "=")) {
        strValue = strArg.substr(strName.size() + 1);
        return true;
    }
    if (strArg != strName || i + 1 >= argc) return false;
    strValue = argv[++i];
    return true;
}

bool ParseArguments(int argc, char** argv, COptions& options, std::string& strError) {
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        std::string strValue;
        if (strArg == "--help" || strArg == "-h") {
            options.m_bHelp = true;
        } else if (strArg == "--generate") {
            options.m_bGenerate = true;
        } else if (TakeValue(argc, argv, i, "--catalogue", strValue)) {
            // Absolute, so that the CA file in the printed settings works from
            // any working folder.
            std::error_code ec;
            const fs::path absolute = fs::absolute(strValue, ec);
            options.m_strCatalogue = ec ? strValue : absolute.lexically_normal().string();
        } else if (TakeValue(argc, argv, i, "--settings", strValue)) {
            options.m_strSettingsFile = strValue;
        } else if (TakeValue(argc, argv, i, "--http-port", strValue)) {
            if (!ParsePort(strValue, options.m_nHttpPort)) strError = "bad --http-port " + strValue;
        } else if (TakeValue(argc, argv, i, "--https-port", strValue)) {
            if (!ParsePort(strValue, options.m_nHttpsPort))
                strError = "bad --https-port " + strValue;
        } else {
            strError = "unknown or incomplete option " + strArg;
        }
        if (!strError.empty()) return false;
    }
    if (!options.m_bHelp && options.m_strCatalogue.empty()) strError = "--catalogue is required";
    return strError.empty();
}

// Single quotes only where a shell would need them, so that simple readers
// of the lines see plain values.
std::string ShellQuote(const std::string& strValue) {
    bool bPlain = !strValue.empty();
    for (char ch : strValue)
        if (!std::isalnum(static_cast<unsigned char>(ch)) &&
            std::string("/._:-+,@").find(ch) == std::string::npos)
            bPlain = false;
    if (bPlain) return strValue;
    std::string strQuoted = "'";
    for (char ch : strValue) strQuoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return strQuoted + "'";
}

// The elevation digests: from the sample catalogue's description, or from the
// files themselves for a catalogue made by hand.
void FindElevationDigests(const std::string& strDir, std::string& strDem, std::string& strHdr) {
    CSampleCatalogue info;
    if (LoadSampleCatalogueInfo(strDir, info)) {
        strDem = info.m_strDemMd5;
        strHdr = info.m_strHdrMd5;
        return;
    }
    strDem = FileMd5Hex(strDir + "/www/iPhone/W020N90.DEM");
    strHdr = FileMd5Hex(strDir + "/www/iPhone/W020N90.HDR");
}

std::string SettingsText(const CUpdateService& service, const std::string& strDir) {
    std::string strDem, strHdr;
    FindElevationDigests(strDir, strDem, strHdr);
    const std::string strHttp = std::to_string(service.HttpPort());
    return "KESTREL_SERVICE_HOST=127.0.0.1\n"
           "KESTREL_SERVICE_HTTPS_PORT=" +
           std::to_string(service.HttpsPort()) +
           "\n"
           "KESTREL_SERVICE_HTTP_PORT=" +
           strHttp +
           "\n"
           "KESTREL_DATA_HOST=127.0.0.1:" +
           strHttp + "\nKESTREL_CA_FILE=" + ShellQuote(service.CaFile()) +
           "\nKESTREL_DEM_MD5=" + strDem + "\nKESTREL_HDR_MD5=" + strHdr + "\n";
}

// Whoever waits for the file sees it whole or not at all.
bool WriteAtomically(const std::string& strPath, const std::string& strText) {
    const std::string strTemp = strPath + ".tmp" + std::to_string(getpid());
    std::FILE* pFile = std::fopen(strTemp.c_str(), "w");
    if (!pFile) return false;
    const bool bWritten = std::fputs(strText.c_str(), pFile) >= 0;
    if (std::fclose(pFile) != 0 || !bWritten ||
        std::rename(strTemp.c_str(), strPath.c_str()) != 0) {
        std::remove(strTemp.c_str());
        return false;
    }
    return true;
}

bool PrepareCatalogue(const COptions& options) {
    if (options.m_bGenerate) {
        CSampleCatalogue info;
        if (!GenerateSampleCatalogue(options.m_strCatalogue, info)) {
            std::fprintf(stderr, "kestrel-update-service: cannot generate the catalogue in %s\n",
                         options.m_strCatalogue.c_str());
            return false;
        }
    }
    std::error_code ec;
    if (!fs::is_directory(fs::path(options.m_strCatalogue) / "www", ec)) {
        std::fprintf(stderr, "kestrel-update-service: %s holds no www folder (try --generate)\n",
                     options.m_strCatalogue.c_str());
        return false;
    }
    return true;
}

int Serve(const COptions& options, const sigset_t& stopSignals) {
    if (!PrepareCatalogue(options)) return kExitCannotStart;
    CUpdateService service(options.m_strCatalogue);
    if (!service.Start(options.m_nHttpPort, options.m_nHttpsPort)) {
        std::fprintf(stderr, "kestrel-update-service: cannot listen on 127.0.0.1\n");
        return kExitCannotStart;
    }
    const std::string strSettings = SettingsText(service, options.m_strCatalogue);
    std::fputs(strSettings.c_str(), stdout);
    std::fflush(stdout);
    if (!options.m_strSettingsFile.empty() &&
        !WriteAtomically(options.m_strSettingsFile, strSettings)) {
        std::fprintf(stderr, "kestrel-update-service: cannot write %s\n",
                     options.m_strSettingsFile.c_str());
        return kExitCannotStart;
    }
    int nSignal = 0;
    sigwait(&stopSignals, &nSignal);
    service.Stop();
    if (!options.m_strSettingsFile.empty()) std::remove(options.m_strSettingsFile.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    COptions options;
    std::string strError;
    if (!ParseArguments(argc, argv, options, strError)) {
        std::fprintf(stderr, "kestrel-update-service: %s\n\n%s", strError.c_str(), kUsage);
        return kExitUsage;
    }
    if (options.m_bHelp) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Blocked before the service starts its threads, so that they inherit the
    // mask and only sigwait below ever sees the stop signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return Serve(options, stopSignals);
}
