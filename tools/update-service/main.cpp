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
#include <tuple>
#include <vector>

#include "bench_catalogue.h"
#include "command_line/command_line_help.h"
#include "sample_catalogue.h"
#include "support/file_utils.h"
#include "update_service.h"

namespace fs = std::filesystem;

namespace {

// Turns a command line into a running service and tells its caller how to reach it. The arguments
// are read into one options struct, which is only read after that. The catalogue is then generated
// if asked for and checked, and the service starts in this process or in a forked child. The
// settings lines are built only after a successful start, because they name the ports in use. Each
// step that fails prints its reason and ends the program with a non-zero status, so the later
// steps can rely on the earlier ones.
constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

constexpr const char* kDescription =
    "Serves the catalogue in DIR on 127.0.0.1 the way the update service and the "
    "data server do, until SIGINT or SIGTERM. Once it listens it prints the "
    "settings a client needs as KEY=VALUE lines: KESTREL_SERVICE_HOST, "
    "KESTREL_SERVICE_HTTPS_PORT, KESTREL_SERVICE_HTTP_PORT, KESTREL_DATA_HOST, "
    "KESTREL_CA_FILE, KESTREL_DEM_MD5, KESTREL_HDR_MD5 (the variables that "
    "kestrel-update-cli reads) and KESTREL_SERVICE_PID.";

// Laid out by hand: the table of fault kinds.
constexpr const char* kFaultsHelp =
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
    "  trickle             the whole answer, N bytes a second (at least 1)\n"
    "Bytes past a file's end are zeros.\n"
    "\n"
    "Exit status: 0 stopped (with --print-env: started), 1 could not start,\n"
    "2 bad usage.";

// Filled by ParseArguments. A port of 0 means that none was chosen: a free one for the two
// listeners, the service's own HTTP port for the public one. An empty m_strSettingsFile means that
// no file is written or removed.
struct COptions {
    std::string m_strCatalogue;
    bool m_bGenerate = false;
    std::vector<CBenchProduct> m_benchProducts;
    int m_nHttpPort = 0;
    int m_nHttpsPort = 0;
    int m_nPublicHttpPort = 0;
    std::string m_strSettingsFile;
    bool m_bPrintEnv = false;
};

// Accepts decimal digits only, so signs, spaces and an empty value fail; 0 passes and leading
// zeros are harmless ("00080" gives 80). nPort may be changed even when the result is false:
// "70000" stores 70000 and then fails the range check.
bool ParsePort(const std::string& strValue, int& nPort) {
    // Five digits are enough for 65535 and keep the value at 99999 or less, so atoi below cannot
    // overflow.
    if (strValue.empty() || strValue.size() > 5) return false;
    for (char ch : strValue)
        if (ch < '0' || ch > '9') return false;
    nPort = std::atoi(strValue.c_str());
    return nPort <= 65535;
}

// The footer is laid out already; only the parts CLI11 makes are wrapped.
class CServiceHelpFormatter : public command_line_help::CWrappingFormatter {
public:
    CServiceHelpFormatter()
        : CWrappingFormatter("kestrel-update-service --catalogue DIR [OPTIONS]") {}
    // Returns the footer as it stands, because wrapping would run the hand-aligned columns of the
    // fault table together.
    std::string make_footer(const CLI::App* pApp) const override {
        return pApp->get_footer() + "\n";
    }
};

// The same reading as kestrel-update-cli's: CLI11, with a suggestion for a
// mistyped option. False with the message printed and nExit set when the
// program is not to serve (help, version, usage error).
bool ParseArguments(int argc, char** argv, COptions& options, int& nExit) {
    CLI::App app(kDescription, "kestrel-update-service");
    app.formatter(std::make_shared<CServiceHelpFormatter>());
    app.set_help_flag("-h,--help", "this text");
    app.footer(kFaultsHelp);
    // Must come before the options are added, since each option copies these defaults when it is
    // created. A repeated option then overrides the earlier one instead of being an error:
    // "--http-port 8000 --http-port 8001" gives 8001.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option_function<std::string>(
           "--catalogue",
           [&options](const std::string& strValue) {
               // Absolute, so that the CA file in the printed settings works
               // from any working folder.
               std::error_code ec;
               const fs::path absolute = fs::absolute(strValue, ec);
               // The normal form drops "." and ".." by text alone, so "/srv/./a/../b" becomes
               // "/srv/b". If the working folder cannot be determined, the path is kept as typed.
               options.m_strCatalogue = ec ? strValue : absolute.lexically_normal().string();
           },
           "the catalogue folder (www/, tls/)")
        ->type_name("DIR");
    app.add_flag("--generate", options.m_bGenerate, "write the sample catalogue into DIR first");
    // Unlike the other options, each occurrence counts, so the last-one-wins default is replaced
    // by TakeAll. Each occurrence takes exactly one value; without that limit a vector option
    // would also swallow the plain arguments that follow it.
    app.add_option_function<std::vector<std::string>>(
           "--generate-bench",
           [&options](const std::vector<std::string>& values) {
               for (const std::string& strValue : values) {
                   CBenchProduct product;
                   // The exception leaves through app.parse and is caught below as a ParseError,
                   // which makes a bad product a usage error before anything is written to disk.
                   if (!ParseBenchProduct(strValue, product))
                       throw CLI::ValidationError("bad --generate-bench " + strValue +
                                                  " (want SERIAL:COUNT:SIZE)");
                   options.m_benchProducts.push_back(product);
               }
           },
           "write a product SERIAL of COUNT items of SIZE bytes each (SIZE may end in K, M or "
           "G) into DIR first, with DIR/bench/SERIAL.md5 for md5sum -c; repeatable")
        ->type_name("SERIAL:COUNT:SIZE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The three port options differ only in name, target and help text, so one loop adds them with
    // the same check and the same error message.
    for (const auto& [pszName, pnPort, pszHelp] :
         {std::tuple{"--http-port", &options.m_nHttpPort, "HTTP port (default 0: a free one)"},
          std::tuple{"--https-port", &options.m_nHttpsPort, "HTTPS port (default 0: a free one)"},
          std::tuple{"--public-http-port", &options.m_nPublicHttpPort,
                     "HTTP port named in the URLs it serves (default 0: its own), for a relay "
                     "in front of it"}}) {
        // Plain copies of the loop's bindings: C++17 lambdas cannot capture structured bindings,
        // and the callback runs during app.parse, long after this iteration has ended. The pointer
        // stays valid because options belongs to the caller.
        const std::string strName = pszName;
        int* pPort = pnPort;
        app.add_option_function<std::string>(
               strName,
               [strName, pPort](const std::string& strValue) {
                   if (!ParsePort(strValue, *pPort))
                       throw CLI::ValidationError("bad " + strName + " " + strValue);
               },
               pszHelp)
            ->type_name("N");
    }
    app.add_option("--settings", options.m_strSettingsFile,
                   "also write the KEY=VALUE lines to FILE once the service listens, for "
                   "scripts that source it; removed on stop")
        ->type_name("FILE");
    app.add_flag("--print-env", options.m_bPrintEnv,
                 "run in the background and print the settings as export lines for a shell to "
                 "load, then return:\n"
                 "  eval \"$(kestrel-update-service --print-env \\\n"
                 "           --catalogue DIR)\"\n"
                 "  ...\n"
                 "  kill \"$KESTREL_SERVICE_PID\"");
    bool bVersion = false;
    app.add_flag("--version", bVersion, "the program's version");

    // An empty strError means success from here on. The handlers below only fill in the text, so
    // that every usage error is printed in one place at the end.
    std::string strError;
    std::string strSuggestion;
    // The handlers go from the special to the general: the first three types all derive from
    // ParseError, so the last handler would take their cases if it came first.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        nExit = 0;
        return false;
    } catch (const CLI::ExtrasError&) {
        const std::vector<std::string> extras = app.remaining();
        const std::string strExtra = extras.empty() ? std::string() : extras.front();
        // Cuts off an attached value so that only the name is reported and compared:
        // "--htp-port=80" gives "--htp-port". Without a '=' the whole argument is kept.
        const std::string strName = strExtra.substr(0, strExtra.find('='));
        strError = (strName.rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") +
                   strName + "'";
        strSuggestion =
            command_line_help::NearestName(strName, command_line_help::OptionNamesOf(app, false));
    } catch (const CLI::ArgumentMismatch& error) {
        // The library's text starts with the option's name and a colon; only the part before the
        // colon is used.
        const std::string strWhat = error.what();
        strError = "option " + strWhat.substr(0, strWhat.find(':')) + " needs a value";
    } catch (const CLI::ParseError& error) {
        strError = error.what();
    }
    // Comes before the check for --catalogue, so that --version works on its own. A usage error on
    // the same command line still wins.
    if (strError.empty() && bVersion) {
        std::printf("kestrel-update-service %s\n", KESTREL_VERSION);
        nExit = 0;
        return false;
    }
    if (strError.empty() && options.m_strCatalogue.empty()) strError = "--catalogue is required";
    if (strError.empty()) return true;
    std::string strOut = "kestrel-update-service: " + strError + "\n";
    if (!strSuggestion.empty()) strOut += "Did you mean '" + strSuggestion + "'?\n";
    strOut += "Try 'kestrel-update-service --help'.\n";
    std::fputs(strOut.c_str(), stderr);
    nExit = kExitUsage;
    return false;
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
    // A catalogue with a readable description is not hashed; its recorded digests are taken as
    // they are.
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
    // The ports come from the service and not from the options, where 0 only asks for a free one.
    // KESTREL_DATA_HOST carries the service's own HTTP port, even when --public-http-port names
    // another for the served URLs. Only the CA path is quoted, because it is the one value that
    // holds a folder name chosen by the user. The process id is that of the caller, so in
    // background mode this has to run in the child for kill to reach the service.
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
    // The temporary file lies beside the target because rename cannot cross file systems. The
    // process id keeps two services that write to the same path from sharing it.
    const std::string strTemp = strPath + ".tmp" + std::to_string(getpid());
    std::FILE* pFile = std::fopen(strTemp.c_str(), "w");
    if (!pFile) return false;
    const bool bWritten = std::fputs(strText.c_str(), pFile) >= 0;
    // The order matters: fclose runs even after a failed fputs, so the stream is always released,
    // and it can report a write error that buffering had hidden, such as a full disk. The rename
    // is reached only when both succeeded, so a failure leaves an existing target untouched.
    if (std::fclose(pFile) != 0 || !bWritten ||
        std::rename(strTemp.c_str(), strPath.c_str()) != 0) {
        std::remove(strTemp.c_str());
        return false;
    }
    return true;
}

// write may take only part of the text, so the loop goes on from the first byte not yet written.
bool WriteAll(int nFd, const std::string& strText) {
    std::size_t nDone = 0;
    while (nDone < strText.size()) {
        const ssize_t n = write(nFd, strText.data() + nDone, strText.size() - nDone);
        if (n <= 0) return false;
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

// Runs before any fork, so in background mode too its messages and exit status reach the caller
// directly. Generation stops at the first failure and leaves what was written before it.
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
    // Checked after the generators, which may have created the folder. With the error code
    // argument a missing or unreadable path gives false instead of an exception.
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
    // Has to come before Start. A stop signal that arrives while the service is starting stays
    // pending, and sigwait below takes it at once.
    const sigset_t stopSignals = BlockStopSignals();
    CUpdateService service(options.m_strCatalogue);
    service.SetPublicHttpPort(options.m_nPublicHttpPort);
    if (!service.Start(options.m_nHttpPort, options.m_nHttpsPort)) {
        std::fprintf(stderr, "kestrel-update-service: cannot listen on 127.0.0.1\n");
        return kExitCannotStart;
    }
    const std::string strSettings = SettingsText(service, options.m_strCatalogue, "");
    // The file is written before the lines are printed, so whoever has read the lines can already
    // rely on the file.
    if (!options.m_strSettingsFile.empty() &&
        !WriteAtomically(options.m_strSettingsFile, strSettings)) {
        std::fprintf(stderr, "kestrel-update-service: cannot write %s\n",
                     options.m_strSettingsFile.c_str());
        return kExitCannotStart;
    }
    if (nEnvFd < 0) {
        std::fputs(strSettings.c_str(), stdout);
        // Standard output is fully buffered when it is a pipe, and the process now sleeps in
        // sigwait; without the flush a waiting reader would see nothing until the stop.
        std::fflush(stdout);
    } else {
        WriteAll(nEnvFd, SettingsText(service, options.m_strCatalogue, "export "));
        // Closing the pipe gives the parent its end of file, which is what it waits for before it
        // prints the lines and returns.
        close(nEnvFd);
        const int nNull = open("/dev/null", O_RDWR);
        for (int nFd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(nNull, nFd);
        // If a standard stream was closed at the start, open may have returned 0, 1 or 2. That
        // descriptor is then one of the three just set up and must stay open.
        if (nNull > STDERR_FILENO) close(nNull);
    }
    int nSignal = 0;
    sigwait(&stopSignals, &nSignal);
    service.Stop();
    // Removed only after Stop has returned, so a script can take the file's disappearance as the
    // end of the service.
    if (!options.m_strSettingsFile.empty()) std::remove(options.m_strSettingsFile.c_str());
    return 0;
}

// The service runs in a child of its own session; this process relays its
// export lines and returns, 0 once they came, 1 when the child failed first.
int ServeInBackground(const COptions& options) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return kExitCannotStart;
    // Empties the stdio buffers before the fork; otherwise the child would hold a second copy of
    // any pending output.
    std::fflush(nullptr);
    // Forks before the service exists, since only the calling thread survives in a child. Signal
    // mask, service and threads are all set up on the child's side, in Serve.
    const pid_t nPid = fork();
    if (nPid < 0) return kExitCannotStart;
    if (nPid == 0) {
        close(pipeFds[0]);
        // A session of its own detaches the child from the terminal, so Ctrl-C in the caller's
        // shell does not stop the service.
        setsid();
        // Standard error is left alone here, so that Serve can still report a failed start to the
        // caller; it lets go of that stream once the settings are sent.
        const int nNull = open("/dev/null", O_RDWR);
        dup2(nNull, STDIN_FILENO);
        dup2(nNull, STDOUT_FILENO);  // the caller's $(...) must not wait for us
        if (nNull > STDERR_FILENO) close(nNull);
        // _Exit ends the child without running the exit handlers and static destructors it shares
        // with the parent, and without returning into main.
        std::_Exit(Serve(options, pipeFds[1]));
    }
    // The parent's copy of the write end must be closed first: read reports the end only when no
    // writer is left, so the loop below would never finish.
    close(pipeFds[1]);
    std::string strLines;
    char buffer[4096];
    ssize_t n;
    // Reads until the child closes the pipe, either after sending the lines or by exiting. A read
    // interrupted by a signal is repeated; any other error ends the loop.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) strLines.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    // No lines means that the child gave up before it was serving, and it has already printed the
    // reason. It is waited for here so that no zombie remains. On success there is no wait,
    // because the child goes on running.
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
    int nExit = 0;
    // False also covers --help and --version, where nExit is 0, so the status is passed on as it
    // is.
    if (!ParseArguments(argc, argv, options, nExit)) return nExit;
    if (!PrepareCatalogue(options)) return kExitCannotStart;
    return options.m_bPrintEnv ? ServeInBackground(options) : Serve(options, -1);
}
