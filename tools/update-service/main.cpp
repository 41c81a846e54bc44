// kestrel-update-service: serves a catalogue folder on loopback for the demo,
// the benchmarks and for tests that want the service in its own process.
// Prints what a client needs to reach it as shell lines, then runs until
// SIGINT or SIGTERM; with --print-env it runs in the background instead.

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_catalogue.h"
#include "sample_catalogue.h"
#include "support/file_utils.h"
#include "update_service.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

// Every line within 80 columns.
constexpr const char* kUsage =
    "Usage: kestrel-update-service --catalogue DIR [OPTIONS]\n"
    "\n"
    "Serves the catalogue in DIR on 127.0.0.1 the way the update service and the\n"
    "data server do, until SIGINT or SIGTERM. Once it listens it prints the\n"
    "settings a client needs as KEY=VALUE lines: KESTREL_SERVICE_HOST,\n"
    "KESTREL_SERVICE_HTTPS_PORT, KESTREL_SERVICE_HTTP_PORT, KESTREL_DATA_HOST,\n"
    "KESTREL_CA_FILE, KESTREL_DEM_MD5, KESTREL_HDR_MD5 (the variables that\n"
    "kestrel-update-cli reads) and KESTREL_SERVICE_PID.\n"
    "\n"
    "Options:\n"
    "  --catalogue DIR     the catalogue folder (www/, tls/)\n"
    "  --generate          write the sample catalogue into DIR first\n"
    "  --generate-bench SERIAL:COUNT:SIZE\n"
    "                      write a product SERIAL of COUNT items of SIZE bytes\n"
    "                      each (SIZE may end in K, M or G) into DIR first, with\n"
    "                      DIR/bench/SERIAL.md5 for md5sum -c; repeatable\n"
    "  --http-port N       HTTP port (default 0: a free one)\n"
    "  --https-port N      HTTPS port (default 0: a free one)\n"
    "  --settings FILE     also write the KEY=VALUE lines to FILE once the service\n"
    "                      listens, for scripts that source it; removed on stop\n"
    "  --print-env         run in the background and print the settings as export\n"
    "                      lines for a shell to load, then return:\n"
    "                        eval \"$(kestrel-update-service --print-env \\\n"
    "                                 --catalogue DIR)\"\n"
    "                        ...\n"
    "                        kill \"$KESTREL_SERVICE_PID\"\n"
    "  --help              this text\n"
    "  --version           the program's version\n"
    "\n"
    "Faults for tests are switched on by GET requests to the HTTP port:\n"
    "  /_control/fault?prefix=P&kind=K[&bytes=N][&status=S][&times=T][&seed=R]\n"
    "                      requests whose path starts with P get fault K (the\n"
    "                      newest matching fault wins); T of them, or all of\n"
    "                      them without times; answers \"ok\" or 400\n"
    "  /_control/clear     switches every fault off\n"
    "  /_control/requests?prefix=P\n"
    "                      how many requests with a path starting with P came\n"
    "  /_control/log       one line per request: GET <target> range=<Range>\n"
    "  /_control/clear-log forgets the requests seen\n"
    "The answer below is the whole file or the range asked for. Kinds K:\n"
    "  none                no fault\n"
    "  close-after         send N bytes of the answer, then drop the connection\n"
    "  drop-random         drop the connection after a random number of bytes,\n"
    "                      below the answer's length and below N when N is given;\n"
    "                      each request takes the next number drawn from seed R\n"
    "  stall               send N bytes, then nothing until the client leaves\n"
    "  no-length           no Content-Length: the body is sent chunked\n"
    "  ignore-ranges       the whole file with 200 for a range request\n"
    "  error-page          status S (default 500) with a small HTML page\n"
    "  refuse              close the connection without an answer\n"
    "  endless             the usual Content-Length, then bytes without end\n"
    "  endless-no-length   no Content-Length, and bytes without end\n"
    "  longer-than-length  the usual Content-Length, then N more bytes (at least 1)\n"
    "  longer-than-item    the file as if it were N bytes longer (at least 1),\n"
    "                      Content-Length and Content-Range counting them\n"
    "  wrong-content       the right length, each byte from file offset N inverted\n"
    "Bytes past a file's end are zeros.\n"
    "\n"
    "Exit status: 0 stopped (with --print-env: started), 1 could not start,\n"
    "2 bad usage.\n";

struct COptions {
    std::string m_strCatalogue;
    bool m_bGenerate = false;
    std::vector<CBenchProduct> m_benchProducts;
    int m_nHttpPort = 0;
    int m_nHttpsPort = 0;
    std::string m_strSettingsFile;
    bool m_bPrintEnv = false;
    bool m_bHelp = false;
    bool m_bVersion = false;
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
        } else if (strArg == "--version") {
            options.m_bVersion = true;
        } else if (strArg == "--generate") {
            options.m_bGenerate = true;
        } else if (strArg == "--print-env") {
            options.m_bPrintEnv = true;
        } else if (TakeValue(argc, argv, i, "--catalogue", strValue)) {
            // Absolute, so that the CA file in the printed settings works from
            // any working folder.
            std::error_code ec;
            const fs::path absolute = fs::absolute(strValue, ec);
            options.m_strCatalogue = ec ? strValue : absolute.lexically_normal().string();
        } else if (TakeValue(argc, argv, i, "--generate-bench", strValue)) {
            CBenchProduct product;
            if (!ParseBenchProduct(strValue, product))
                strError = "bad --generate-bench " + strValue + " (want SERIAL:COUNT:SIZE)";
            options.m_benchProducts.push_back(product);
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
    if (!options.m_bHelp && !options.m_bVersion && options.m_strCatalogue.empty())
        strError = "--catalogue is required";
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
// files themselves for a catalogue made by hand or for the benchmarks.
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

// KEY=VALUE lines; each is prefixed with strPrefix ("export " for a shell).
std::string SettingsText(const CUpdateService& service, const std::string& strDir,
                         const std::string& strPrefix) {
    std::string strDem, strHdr;
    FindElevationDigests(strDir, strDem, strHdr);
    const std::string strHttp = std::to_string(service.HttpPort());
    const std::pair<const char*, std::string> settings[] = {
        {"KESTREL_SERVICE_HOST", "127.0.0.1"},
        {"KESTREL_SERVICE_HTTPS_PORT", std::to_string(service.HttpsPort())},
        {"KESTREL_SERVICE_HTTP_PORT", strHttp},
        {"KESTREL_DATA_HOST", "127.0.0.1:" + strHttp},
        {"KESTREL_CA_FILE", ShellQuote(service.CaFile())},
        {"KESTREL_DEM_MD5", strDem},
        {"KESTREL_HDR_MD5", strHdr},
        {"KESTREL_SERVICE_PID", std::to_string(getpid())},
    };
    std::string strText;
    for (const auto& [pszKey, strValue] : settings)
        strText += strPrefix + pszKey + "=" + strValue + "\n";
    return strText;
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

bool WriteAll(int nFd, const std::string& strText) {
    std::size_t nDone = 0;
    while (nDone < strText.size()) {
        const ssize_t n = write(nFd, strText.data() + nDone, strText.size() - nDone);
        if (n <= 0) return false;
        nDone += static_cast<std::size_t>(n);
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
    for (const CBenchProduct& product : options.m_benchProducts) {
        if (!GenerateBenchProduct(options.m_strCatalogue, product)) {
            std::fprintf(stderr, "kestrel-update-service: cannot write the product %s in %s\n",
                         product.m_strSerial.c_str(), options.m_strCatalogue.c_str());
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

// Stops the signals before any thread starts, so that the service's threads
// inherit the mask and only sigwait ever sees them.
sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

// Serves until a stop signal. The settings go to standard output, or, when
// nEnvFd is not -1, as export lines to nEnvFd, after which the process lets
// go of its standard streams (the caller's shell waits for them to close).
int Serve(const COptions& options, int nEnvFd) {
    const sigset_t stopSignals = BlockStopSignals();
    CUpdateService service(options.m_strCatalogue);
    if (!service.Start(options.m_nHttpPort, options.m_nHttpsPort)) {
        std::fprintf(stderr, "kestrel-update-service: cannot listen on 127.0.0.1\n");
        return kExitCannotStart;
    }
    const std::string strSettings = SettingsText(service, options.m_strCatalogue, "");
    if (!options.m_strSettingsFile.empty() &&
        !WriteAtomically(options.m_strSettingsFile, strSettings)) {
        std::fprintf(stderr, "kestrel-update-service: cannot write %s\n",
                     options.m_strSettingsFile.c_str());
        return kExitCannotStart;
    }
    if (nEnvFd < 0) {
        std::fputs(strSettings.c_str(), stdout);
        std::fflush(stdout);
    } else {
        WriteAll(nEnvFd, SettingsText(service, options.m_strCatalogue, "export "));
        close(nEnvFd);
        const int nNull = open("/dev/null", O_RDWR);
        for (int nFd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(nNull, nFd);
        if (nNull > STDERR_FILENO) close(nNull);
    }
    int nSignal = 0;
    sigwait(&stopSignals, &nSignal);
    service.Stop();
    if (!options.m_strSettingsFile.empty()) std::remove(options.m_strSettingsFile.c_str());
    return 0;
}

// The service runs in a child of its own session; this process relays its
// export lines and returns, 0 once they came, 1 when the child failed first.
int ServeInBackground(const COptions& options) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return kExitCannotStart;
    std::fflush(nullptr);
    const pid_t nPid = fork();
    if (nPid < 0) return kExitCannotStart;
    if (nPid == 0) {
        close(pipeFds[0]);
        setsid();
        const int nNull = open("/dev/null", O_RDWR);
        dup2(nNull, STDIN_FILENO);
        dup2(nNull, STDOUT_FILENO);  // the caller's $(...) must not wait for us
        if (nNull > STDERR_FILENO) close(nNull);
        std::_Exit(Serve(options, pipeFds[1]));
    }
    close(pipeFds[1]);
    std::string strLines;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) strLines.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    if (strLines.empty()) {
        int nStatus = 0;
        waitpid(nPid, &nStatus, 0);
        return kExitCannotStart;
    }
    std::fputs(strLines.c_str(), stdout);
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
    if (options.m_bVersion) {
        std::printf("kestrel-update-service %s\n", KESTREL_VERSION);
        return 0;
    }
    if (!PrepareCatalogue(options)) return kExitCannotStart;
    return options.m_bPrintEnv ? ServeInBackground(options) : Serve(options, -1);
}
