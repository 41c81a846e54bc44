// Fetches one large file from the local update service with FileFromUrl (in
// kestrel-bench-ours, a process of its own) and, in the same run, with the
// curl command-line tool (`curl -s -o`), and prints both throughputs and their
// ratio. Rounds alternate between the two so that
// neither gets a warmer cache; medians and bests are compared (on a busy
// machine the best rounds show the clients' own speed most closely). The
// clients' CPU time (user and system, every thread) is shown too: it depends
// less on load.
//
//   transfer_bench [size in MiB] [rounds]     (defaults 512 and 5)
//   TMPDIR chooses where the file and the copies go (the copies are deleted
//   after each round).
//   KESTREL_CURL=/path/to/curl overrides the curl program.

#include <curl/curl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "update_service.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kMiB = 1024.0 * 1024.0;

bool MakeFile(const fs::path& path, std::uint64_t nBytes) {
    std::FILE* pFile = std::fopen(path.c_str(), "wb");
    if (pFile == nullptr) return false;
    std::vector<char> block(4 << 20);
    std::mt19937 random(42);
    for (auto& c : block) c = static_cast<char>(random());
    bool bOk = true;
    for (std::uint64_t nDone = 0; bOk && nDone < nBytes; nDone += block.size()) {
        auto nPiece = static_cast<size_t>(std::min<std::uint64_t>(block.size(), nBytes - nDone));
        block[0] = static_cast<char>(nDone >> 22);  // no two blocks alike
        bOk = std::fwrite(block.data(), 1, nPiece, pFile) == nPiece;
    }
    return std::fclose(pFile) == 0 && bOk;
}

double Seconds(std::chrono::steady_clock::time_point tStart) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
}

// One fetch: wall time and the client's CPU time (user and system, all its
// threads: the digest's too).
struct CTiming {
    double m_dWall = -1;
    double m_dCpu = 0;
};

// Runs a client as a process of its own, timed from the fork to its end; a
// negative wall time when it failed or the file is not whole.
CTiming TimeClient(std::vector<std::string> args, const fs::path& dest, std::uint64_t nBytes) {
    std::vector<char*> argv;
    for (std::string& strArg : args) argv.push_back(strArg.data());
    argv.push_back(nullptr);
    auto tStart = std::chrono::steady_clock::now();
    pid_t nPid = 0;
    if (posix_spawnp(&nPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return {};
    }
    int nStatus = 0;
    rusage usage{};
    wait4(nPid, &nStatus, 0, &usage);
    CTiming timing;
    timing.m_dWall = Seconds(tStart);
    timing.m_dCpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                    usage.ru_stime.tv_usec / 1e6;
    std::error_code ec;
    bool bOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0 && fs::file_size(dest, ec) == nBytes;
    if (!bOk) std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), nStatus);
    if (!bOk) timing.m_dWall = -1;
    return timing;
}

// FileFromUrl as kestrel-bench-ours runs it, beside this program.
CTiming TimeFileFromUrl(const std::string& strUrl, const fs::path& dest, std::uint64_t nBytes) {
    std::error_code ec;
    const fs::path ours =
        fs::read_symlink("/proc/self/exe", ec).parent_path() / "kestrel-bench-ours";
    return TimeClient({ours.string(), "fetch", strUrl, dest.string()}, dest, nBytes);
}

CTiming TimeCurlTool(const std::string& strCurl, const std::string& strUrl, const fs::path& dest,
                     std::uint64_t nBytes) {
    return TimeClient({strCurl, "-s", "-o", dest.string(), strUrl}, dest, nBytes);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Best(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

// Alternating rounds; false when a fetch failed.
bool RunRounds(const std::string& strCurl, const std::string& strUrl, const fs::path& dir,
               std::uint64_t nBytes, int nRounds) {
    std::vector<double> ours, tool, oursCpu, toolCpu;
    for (int n = 0; n < nRounds; ++n) {
        CTiming o = TimeFileFromUrl(strUrl, dir / "ours.bin", nBytes);
        fs::remove(dir / "ours.bin");
        CTiming t = TimeCurlTool(strCurl, strUrl, dir / "tool.bin", nBytes);
        fs::remove(dir / "tool.bin");
        if (o.m_dWall <= 0 || t.m_dWall <= 0) return false;
        ours.push_back(static_cast<double>(nBytes) / kMiB / o.m_dWall);
        tool.push_back(static_cast<double>(nBytes) / kMiB / t.m_dWall);
        oursCpu.push_back(o.m_dCpu);
        toolCpu.push_back(t.m_dCpu);
        std::printf("round %d: FileFromUrl %.1f MiB/s (%.2f s CPU), curl %.1f MiB/s (%.2f s CPU)\n",
                    n + 1, ours.back(), o.m_dCpu, tool.back(), t.m_dCpu);
    }
    double dOurs = Median(ours);
    double dTool = Median(tool);
    std::printf("median throughput: FileFromUrl %.1f MiB/s, curl %.1f MiB/s\n", dOurs, dTool);
    std::printf("median client CPU: FileFromUrl %.2f s, curl %.2f s\n", Median(oursCpu),
                Median(toolCpu));
    std::printf("best throughput: FileFromUrl %.1f MiB/s, curl %.1f MiB/s\n", Best(ours),
                Best(tool));
    std::printf("throughput ratio FileFromUrl / curl: median %.3f, best %.3f (goal >= 0.95)\n",
                dOurs / dTool, Best(ours) / Best(tool));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t nMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    const int nRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const char* szCurl = std::getenv("KESTREL_CURL");
    const std::string strCurl = szCurl != nullptr ? szCurl : "curl";
    const std::uint64_t nBytes = nMiB << 20;

    fs::path dir =
        fs::temp_directory_path() / ("kestrel-transfer-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "catalogue" / "www" / "files");
    int nExit = 1;
    if (!MakeFile(dir / "catalogue" / "www" / "files" / "big.bin", nBytes)) {
        std::fprintf(stderr, "cannot make the test file in %s\n", dir.c_str());
    } else {
        curl_global_init(CURL_GLOBAL_ALL);
        CUpdateService service((dir / "catalogue").string());
        if (!service.Start()) {
            std::fprintf(stderr, "the local update service did not start\n");
        } else {
            const std::string strUrl =
                "http://127.0.0.1:" + std::to_string(service.HttpPort()) + "/files/big.bin";
            std::printf("fetching %llu MiB from %s into %s, %d rounds\n",
                        static_cast<unsigned long long>(nMiB), strUrl.c_str(), dir.c_str(),
                        nRounds);
            if (RunRounds(strCurl, strUrl, dir, nBytes, nRounds)) nExit = 0;
            service.Stop();
        }
        curl_global_cleanup();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return nExit;
}
