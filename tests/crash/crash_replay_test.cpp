// Crash consistency of whole update runs: can a power cut or a pulled card at
// any moment cost a file both its older and its new copy, or leave the record
// of installed files vouching for bytes that are not on the card?
//
// How: the real kestrel-update-cli runs under strace against the local update
// service, and the log becomes the ordered list of what the run did beneath
// the device folder (creates, data writes, flushes of a file or of the whole
// medium, renames, deletions, set-times) and to the map database. strace
// watches the real binary from outside, so the test needs no seam in the
// program and keeps judging it while its insides change; it sees syncfs,
// which a FUSE file system is never told of, and it runs as root in CI on a
// kernel without vfat or device-mapper. What it cannot see is the cache of a
// real card, so the medium is modelled as a file system that keeps no order:
// at a cut, every metadata operation done so far is kept and every data write
// not yet flushed to its file is lost (those bytes are garbage), as on vfat or
// on ext4 with data=writeback.
//
// For every cut point of the log it checks that each file the run names (the
// targets and license.txt) is its older copy, untouched, or a new file all of
// whose data were flushed before the cut, and that the record's commit comes
// after a flush that covers every file it names. Then it builds the distinct
// states of the medium at a few dozen cuts as real folders (always including
// those right after renames), with the database as it was then, runs an
// update on each and checks with verify that the card is brought up to date.
// Each traced run prints how many renames onto a target came before that
// file's data were flushed; any is a failure. A failing run keeps its folder
// (trace, snapshots, the states that did not come up to date) and prints
// where; KESTREL_CRASH_KEEP=1 keeps it always.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_catalogue.h"
#include "catalogue_content.h"
#include "common/service_fixture.h"
#include "crash/medium_trace.h"
#include "sample_catalogue.h"
#include "soak/cli_child.h"
#include "soak/soak_catalogue.h"
#include "update_service.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kRunBound = 180s;
constexpr const char* kBenchSerial = "CRASH300";
constexpr int kBenchItems = 300;
constexpr std::int64_t kBenchItemBytes = 4096;
// Small enough to copy into every replayed state, large enough to take many writes.
constexpr std::int64_t kDemBytes = 1 << 20;
constexpr std::size_t kCandidateCuts = 240;
constexpr std::size_t kMaxProblemsShown = 12;

std::string Tail(const std::string& strText, std::size_t nBytes = 600) {
    return strText.size() <= nBytes ? strText : "..." + strText.substr(strText.size() - nBytes);
}

std::string FindOnPath(const std::string& strName) {
    const char* pszPath = std::getenv("PATH");
    std::string strPath = pszPath ? pszPath : "/usr/bin:/bin";
    std::size_t nPos = 0;
    while (nPos <= strPath.size()) {
        const std::size_t nColon = strPath.find(':', nPos);
        const std::string strDir = strPath.substr(nPos, nColon - nPos);
        const std::string strCandidate = strDir + "/" + strName;
        if (!strDir.empty() && ::access(strCandidate.c_str(), X_OK) == 0) return strCandidate;
        if (nColon == std::string::npos) break;
        nPos = nColon + 1;
    }
    return {};
}

std::string PseudoRandomBytes(std::uint64_t nSeed, std::int64_t nCount) {
    std::string strBytes(static_cast<std::size_t>(std::max<std::int64_t>(nCount, 0)), '\0');
    for (char& ch : strBytes) {
        nSeed = nSeed * 6364136223846793005ull + 1442695040888963407ull;
        ch = static_cast<char>(nSeed >> 56);
    }
    return strBytes;
}

void SetModified(const std::string& strPath, std::int64_t nSec, std::int64_t nNsec) {
    const timespec times[2] = {{static_cast<time_t>(nSec), static_cast<long>(nNsec)},
                               {static_cast<time_t>(nSec), static_cast<long>(nNsec)}};
    ::utimensat(AT_FDCWD, strPath.c_str(), times, 0);
}

void CopyWithTime(const std::string& strFrom, const std::string& strTo) {
    std::error_code ec;
    fs::create_directories(fs::path(strTo).parent_path(), ec);
    fs::copy_file(strFrom, strTo, fs::copy_options::overwrite_existing, ec);
    struct stat info {};
    if (::stat(strFrom.c_str(), &info) == 0)
        SetModified(strTo, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

// The regular files beneath strDir, relative, with their sizes.
std::map<std::string, std::int64_t> ListFiles(const std::string& strDir,
                                              std::set<std::string>* pFolders = nullptr) {
    std::map<std::string, std::int64_t> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(strDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string strRelative = fs::relative(it->path(), strDir, ec).string();
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            if (pFolders) pFolders->insert(strRelative);
        } else if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
            files[strRelative] = static_cast<std::int64_t>(it->file_size(ec));
        }
    }
    return files;
}

std::vector<std::string> InstalledPaths(const std::string& strDbPath) {
    std::vector<std::string> paths;
    sqlite3* pDb = nullptr;
    if (sqlite3_open_v2(strDbPath.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(pDb);
        return paths;
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(pDb, sqlite3_close);
    sqlite3_stmt* pStatement = nullptr;
    if (sqlite3_prepare_v2(pDb, "SELECT Path FROM installed", -1, &pStatement, nullptr) !=
        SQLITE_OK)
        return paths;
    while (sqlite3_step(pStatement) == SQLITE_ROW)
        if (const unsigned char* pszPath = sqlite3_column_text(pStatement, 0))
            paths.emplace_back(reinterpret_cast<const char*>(pszPath));
    sqlite3_finalize(pStatement);
    return paths;
}

// The file a name of a partial file or a reduction's temporary is meant for.
std::string TargetOf(std::string strPath) {
    if (const std::size_t nReduce = strPath.find(".reduce-"); nReduce != std::string::npos)
        strPath.resize(nReduce);
    if (strPath.ends_with(".part")) strPath.resize(strPath.size() - 5);
    return strPath;
}

// One file's standing at a cut.
struct CInodeAtCut {
    bool bTouched = false;       // data written in the run so far
    std::size_t nLastData = 0;   // the key of its last data write so far; 0: none
    std::size_t nFlushedTo = 0;  // data written before this key are on the medium
    std::int64_t nSize = 0;
    bool bTimeSet = false;
    bool bTimeKnown = false;
    std::int64_t nSec = 0;
    std::int64_t nNsec = 0;
};

struct CCutState {
    std::size_t nCut = 0;
    std::map<std::string, int> names;
    std::vector<CInodeAtCut> inodes;
    std::size_t nAllFlushedTo = 0;
    bool bDbAfter = false;
    bool bAfterRename = false;
};

class CrashReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string strPattern = (fs::temp_directory_path() / "kestrel-crash-XXXXXX").string();
        ASSERT_NE(::mkdtemp(strPattern.data()), nullptr);
        m_strDir = strPattern;
        m_strDevice = m_strDir + "/medium/Brenntal Kestrel";
        m_strStrace = FindOnPath("strace");
        if (m_strStrace.empty()) GTEST_SKIP() << "strace is not installed";
        const CCliRunOutcome probe = RunCliChild(
            m_strStrace, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=none", "true"},
            ChildEnvironment({}), 0ms, 30s, m_strDir + "/probe.out", m_strDir + "/probe.err");
        if (!probe.bExited || probe.nExit != 0)
            GTEST_SKIP() << "strace cannot trace here (no ptrace?): " << Tail(probe.strErr);
    }

    void TearDown() override {
        m_pService.reset();
        std::error_code ec;
        if (HasFailure() || std::getenv("KESTREL_CRASH_KEEP") != nullptr)
            std::printf("crash replay: kept %s for a post-mortem\n", m_strDir.c_str());
        else
            fs::remove_all(m_strDir, ec);
        std::fflush(stdout);
    }

    // The sample catalogue's products with a small elevation tile, and a
    // product of many small items.
    void StartService() {
        const CSampleCatalogue* pSample = SharedSampleCatalogue();
        ASSERT_NE(pSample, nullptr);
        m_pSample = pSample;
        const fs::path www = fs::path(m_strDir) / "catalogue" / "www";
        std::error_code ec;
        const fs::path sampleWww = fs::path(pSample->m_strDir) / "www";
        for (fs::recursive_directory_iterator it(sampleWww, ec), end; !ec && it != end;
             it.increment(ec)) {
            const fs::path relative = fs::relative(it->path(), sampleWww, ec);
            if (!it->is_regular_file(ec) || relative == fs::path("iPhone") / "W020N90.DEM")
                continue;
            fs::create_directories((www / relative).parent_path(), ec);
            fs::copy_file(it->path(), www / relative, ec);
            ASSERT_FALSE(ec) << it->path() << ": " << ec.message();
        }
        const std::string strDem = PseudoRandomBytes(0xDE7, kDemBytes);
        ASSERT_TRUE(WriteWholeFile((www / "iPhone" / "W020N90.DEM").string(), strDem));
        CBenchProduct bench;
        bench.m_strSerial = kBenchSerial;
        bench.m_nCount = kBenchItems;
        bench.m_nItemSize = kBenchItemBytes;
        ASSERT_TRUE(GenerateBenchProduct(m_strDir + "/catalogue", bench));

        m_pService = std::make_unique<CUpdateService>(m_strDir + "/catalogue");
        ASSERT_TRUE(m_pService->Start());
        m_settings = ServiceSettingsOf(*m_pService, Md5Hex(strDem), pSample->m_strHdrMd5);
        m_served["data/dem/w020n90.dem"] = (www / "iPhone" / "W020N90.DEM").string();
        m_served["data/dem/w020n90.hdr"] = (www / "iPhone" / "W020N90.HDR").string();
        for (const CSampleProduct& product : pSample->m_products)
            for (const CSampleItem& item : product.m_items)
                if (item.m_eKind == CSampleItem::File)
                    m_served[item.m_strInstallPath] =
                        (www / "files" / product.m_strSerial / item.m_strId).string();
        for (int n = 1; n <= kBenchItems; ++n) {
            char szId[32];
            std::snprintf(szId, sizeof szId, "item%06d.map", n);
            m_served[std::string("maps/Bench/") + szId] =
                (www / "files" / kBenchSerial / szId).string();
        }
    }

    std::vector<std::string> Env(const std::string& strXdg) const {
        auto vars = m_settings;
        vars["XDG_DATA_HOME"] = strXdg;
        vars["XDG_STATE_HOME"] = strXdg;
        vars["XDG_CACHE_HOME"] = strXdg;
        return ChildEnvironment(vars);
    }
    // The same for the run under strace: a sanitized build's leak check
    // cannot run under ptrace and would fail the run at its exit.
    std::vector<std::string> TracedEnv(const std::string& strXdg) const {
        std::vector<std::string> env = Env(strXdg);
        bool bAsan = false;
        for (std::string& strEntry : env) {
            if (!strEntry.starts_with("ASAN_OPTIONS=")) continue;
            strEntry += ":detect_leaks=0";
            bAsan = true;
        }
        if (!bAsan) env.push_back("ASAN_OPTIONS=detect_leaks=0");
        return env;
    }
    std::string Xdg() const { return m_strDir + "/xdg"; }
    std::string DbPath(const std::string& strXdg) const {
        return strXdg + "/KestrelUpdater/KestrelUpdate.db";
    }

    CCliRunOutcome Cli(const std::vector<std::string>& args, const std::string& strXdg,
                       const std::string& strBase) {
        return RunCliChild(KESTREL_CLI_EXE, args, Env(strXdg), 0ms, kRunBound, strBase + ".out",
                           strBase + ".err");
    }

    void WriteOlderCopy(const std::string& strRelative, int nPadding) {
        std::string strOlder = "older copy of " + strRelative + " from the 2023 edition\n";
        strOlder.resize(strOlder.size() + static_cast<std::size_t>(nPadding), '#');
        ASSERT_TRUE(WriteWholeFile(m_strDevice + "/" + strRelative, strOlder));
        SetModified(m_strDevice + "/" + strRelative, 978350400, 0);  // 2001: older than any listed
    }

    // --- the traced run and its replay ---------------------------------------

    void TraceAndReplay(const std::string& strName, const std::string& strSerial,
                        const std::vector<std::string>& extraArgs, std::size_t nMaxStates) {
        const auto start = std::chrono::steady_clock::now();
        const std::string strRun = m_strDir + "/" + strName;
        fs::create_directories(strRun);
        // What was on the medium and in the database before the run.
        std::set<std::string> folders;
        const auto initial = ListFiles(m_strDevice, &folders);
        for (const auto& [strPath, nSize] : initial)
            CopyWithTime(m_strDevice + "/" + strPath, strRun + "/before/" + strPath);
        std::error_code ec;
        if (fs::exists(DbPath(Xdg()), ec)) fs::copy_file(DbPath(Xdg()), strRun + "/before.db", ec);

        std::vector<std::string> args{"-f",
                                      "-y",
                                      "-qq",
                                      "--seccomp-bpf",
                                      "-s",
                                      "2",
                                      "-o",
                                      strRun + "/strace.log",
                                      "-e",
                                      "trace=" + TracedCalls(),
                                      KESTREL_CLI_EXE,
                                      "update",
                                      strSerial,
                                      "--dest",
                                      m_strDevice,
                                      "--accept-licence",
                                      "--parallel-transfers",
                                      "6"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        const CCliRunOutcome traced =
            RunCliChild(m_strStrace, args, TracedEnv(Xdg()), 0ms, kRunBound, strRun + "/traced.out",
                        strRun + "/traced.err");
        ASSERT_TRUE(traced.bExited && traced.nExit == 0)
            << "the traced run: exit " << traced.nExit << "\n"
            << Tail(traced.strOut) << Tail(traced.strErr);
        fs::copy_file(DbPath(Xdg()), strRun + "/after.db", ec);

        CMediumTrace trace;
        std::string strError;
        ASSERT_TRUE(ReadMediumTrace(strRun + "/strace.log", m_strDevice, initial, trace, strError))
            << strError;
        // The log and the folder must tell the same story, or the parse is off.
        const auto final = ListFiles(m_strDevice, &folders);
        std::set<std::string> traced_paths, listed_paths;
        for (const auto& [strPath, nInode] : trace.after) traced_paths.insert(strPath);
        for (const auto& [strPath, nSize] : final) listed_paths.insert(strPath);
        ASSERT_EQ(traced_paths, listed_paths) << "the trace does not account for the medium";

        m_strRun = strName;
        m_pTrace = &trace;
        m_strRunDir = strRun;
        m_folders = folders;
        m_strSerial = strSerial;
        // The medium as the run left it, out of the way of the replayed states.
        fs::rename(m_strDevice, strRun + "/after", ec);
        ASSERT_FALSE(ec) << ec.message();

        std::vector<CCutState> candidates;
        ASSERT_NO_FATAL_FAILURE(CheckCuts(trace, InstalledPaths(strRun + "/after.db"), candidates));
        ASSERT_NO_FATAL_FAILURE(ReplayStates(candidates, nMaxStates));
        // Back as it was after the run, for a later run of the same test.
        fs::remove_all(m_strDevice, ec);
        fs::rename(strRun + "/after", m_strDevice, ec);
        std::printf(
            "crash replay: %s: %.1f s\n", strName.c_str(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::fflush(stdout);
    }

    static bool Flushed(const CInodeAtCut& inode, std::size_t nAllFlushedTo) {
        return inode.nLastData == 0 || inode.nLastData < std::max(inode.nFlushedTo, nAllFlushedTo);
    }

    std::string Describe(const CMediumTrace& trace, int nInode) const {
        const CTracedInode& inode = trace.inodes[static_cast<std::size_t>(nInode)];
        std::string strNames;
        for (const std::string& strName : inode.names)
            if (strNames.find(strName) == std::string::npos)
                strNames += (strNames.empty() ? "" : " -> ") + strName;
        return (inode.bOlder ? "the older copy " : "the file written as ") + strNames + " (" +
               std::to_string(inode.nFinalSize) + " bytes)";
    }

    void CheckCuts(const CMediumTrace& trace, const std::vector<std::string>& recorded,
                   std::vector<CCutState>& candidates) {
        const std::size_t nOps = trace.ops.size();
        std::set<std::string> tracked;
        for (const auto* pNames : {&trace.before, &trace.after})
            for (const auto& [strPath, nInode] : *pNames)
                if (!IsTemporaryName(strPath)) tracked.insert(strPath);
        std::vector<std::size_t> lastData(trace.inodes.size(), 0);  // index + 1
        std::size_t nLastBegin = 0;
        for (std::size_t i = 0; i < nOps; ++i) {
            if (trace.ops[i].eKind == CMediumOp::Data)
                lastData[static_cast<std::size_t>(trace.ops[i].nInode)] = i + 1;
            if (trace.ops[i].eKind == CMediumOp::DbBegin) nLastBegin = i + 1;
        }
        // The record is taken as written from the first flush of the last
        // transaction on: before it, the database from before the run.
        std::size_t nDbAfterCut = nOps + 1;
        for (std::size_t i = nLastBegin; i < nOps; ++i)
            if (trace.ops[i].eKind == CMediumOp::DbFlush) {
                nDbAfterCut = i + 1;
                break;
            }
        // Each recorded file must be on the medium at the first flush of the
        // database after it was put in place.
        std::map<std::size_t, std::vector<std::pair<std::string, int>>> recordChecks;
        int nRecordUncommitted = 0;
        for (const std::string& strPath : recorded) {
            const auto it = trace.after.find(strPath);
            if (it == trace.after.end()) continue;
            std::size_t nPlaced = 0;
            for (std::size_t i = 0; i < nOps; ++i) {
                const CMediumOp& op = trace.ops[i];
                if (op.nInode == it->second &&
                    ((op.eKind == CMediumOp::Rename && op.strPath2 == strPath) ||
                     (op.eKind == CMediumOp::Create && op.strPath == strPath)))
                    nPlaced = i + 1;
            }
            if (nPlaced == 0) continue;
            std::size_t nCommit = 0;
            for (std::size_t i = nPlaced; i < nOps && nCommit == 0; ++i)
                if (trace.ops[i].eKind == CMediumOp::DbFlush) nCommit = i;
            if (nCommit == 0)
                ++nRecordUncommitted;
            else
                recordChecks[nCommit].push_back({strPath, it->second});
        }

        std::vector<std::size_t> spread;
        for (std::size_t n = 0; n <= kCandidateCuts; ++n)
            spread.push_back(n * nOps / kCandidateCuts);

        std::map<std::string, int> names = trace.before;
        std::vector<CInodeAtCut> inodes(trace.inodes.size());
        for (std::size_t i = 0; i < inodes.size(); ++i)
            inodes[i].nSize = trace.inodes[i].nInitialSize;
        std::size_t nAllFlushedTo = 0;
        int nRenames = 0;
        std::vector<std::string> unflushedRenames;
        std::set<std::string> seenProblems;
        std::size_t nBadCuts = 0;
        std::size_t nSpread = 0;
        for (std::size_t nCut = 0; nCut <= nOps; ++nCut) {
            bool bAfterRename = false;
            if (nCut > 0) {
                const CMediumOp& op = trace.ops[nCut - 1];
                CInodeAtCut* pInode =
                    op.nInode >= 0 ? &inodes[static_cast<std::size_t>(op.nInode)] : nullptr;
                switch (op.eKind) {
                    case CMediumOp::Create:
                        names[op.strPath] = op.nInode;
                        break;
                    case CMediumOp::Data:
                        pInode->bTouched = true;
                        pInode->nLastData = op.nKey;
                        pInode->nSize = op.nSize;
                        break;
                    case CMediumOp::FlushFile:
                        pInode->nFlushedTo = std::max(pInode->nFlushedTo, op.nCoverBefore);
                        break;
                    case CMediumOp::FlushAll:
                        nAllFlushedTo = std::max(nAllFlushedTo, op.nCoverBefore);
                        break;
                    case CMediumOp::Rename: {
                        if (!IsTemporaryName(op.strPath2)) {
                            ++nRenames;
                            if (pInode->bTouched && !Flushed(*pInode, nAllFlushedTo))
                                unflushedRenames.push_back(op.strPath2 + ": " + op.strCall);
                        }
                        bAfterRename = true;
                        const auto from = names.find(op.strPath);
                        const auto to = names.find(op.strPath2);
                        if (op.bExchange && from != names.end() && to != names.end()) {
                            std::swap(from->second, to->second);
                        } else if (from != names.end()) {
                            const int nInode = from->second;
                            names.erase(from);
                            names[op.strPath2] = nInode;
                        }
                        break;
                    }
                    case CMediumOp::Unlink:
                        names.erase(op.strPath);
                        break;
                    case CMediumOp::SetTime:
                        pInode->bTimeSet = true;
                        if (op.bHasTime) {
                            pInode->bTimeKnown = true;
                            pInode->nSec = op.nSec;
                            pInode->nNsec = op.nNsec;
                        }
                        break;
                    case CMediumOp::Link:
                        names[op.strPath2] = op.nInode;
                        break;
                    default:
                        break;
                }
            }
            const std::string strWhere =
                "cut " + std::to_string(nCut) + " of " + std::to_string(nOps) +
                (nCut > 0 ? " (after " + trace.ops[nCut - 1].strCall + ")" : " (before the run)");
            bool bBad = false;
            for (const std::string& strPath : tracked) {
                const auto it = names.find(strPath);
                std::string strProblem;
                if (it == names.end()) {
                    if (trace.before.count(strPath) != 0 && trace.after.count(strPath) != 0)
                        strProblem = strPath + " is gone: neither copy is there";
                } else {
                    const CTracedInode& traced = trace.inodes[static_cast<std::size_t>(it->second)];
                    const CInodeAtCut& inode = inodes[static_cast<std::size_t>(it->second)];
                    if (traced.bOlder && !inode.bTouched) continue;
                    if (!Flushed(inode, nAllFlushedTo))
                        strProblem = strPath + " holds " + Describe(trace, it->second) +
                                     " whose data were not flushed: garbage after a power cut";
                    else if (lastData[static_cast<std::size_t>(it->second)] > nCut)
                        strProblem = strPath + " holds " + Describe(trace, it->second) +
                                     " before its last write: a partial copy";
                }
                if (strProblem.empty()) continue;
                bBad = true;
                if (seenProblems.insert(strProblem).second)
                    Problem(m_strRun + ": " + strWhere + ": " + strProblem);
            }
            if (bBad) ++nBadCuts;
            if (const auto checks = recordChecks.find(nCut); checks != recordChecks.end()) {
                for (const auto& [strPath, nInode] : checks->second)
                    if (!Flushed(inodes[static_cast<std::size_t>(nInode)], nAllFlushedTo))
                        Problem(m_strRun + ": the record of installed files names " + strPath +
                                " at " + trace.ops[nCut].strCall +
                                " before its data were flushed: the record is false after a cut");
            }
            const bool bSpread = nSpread < spread.size() && spread[nSpread] == nCut;
            while (nSpread < spread.size() && spread[nSpread] <= nCut) ++nSpread;
            if (bAfterRename || bSpread || nCut == nOps) {
                CCutState state;
                state.nCut = nCut;
                state.names = names;
                state.inodes = inodes;
                state.nAllFlushedTo = nAllFlushedTo;
                state.bDbAfter = nCut > nDbAfterCut;
                state.bAfterRename = bAfterRename;
                candidates.push_back(std::move(state));
            }
        }

        std::printf(
            "crash replay: %s: %zu log lines, %zu operations on the medium and the database; "
            "%d renames onto a target, %zu of them before that file's data were flushed "
            "(must be 0)\n",
            m_strRun.c_str(), trace.nLines, nOps, nRenames, unflushedRenames.size());
        for (std::size_t i = 0; i < unflushedRenames.size() && i < 3; ++i)
            std::printf("crash replay:   unflushed before its rename: %s\n",
                        unflushedRenames[i].c_str());
        std::printf(
            "crash replay: %s: %zu cut points checked, %zu of them with a file that holds "
            "neither copy\n",
            m_strRun.c_str(), nOps + 1, nBadCuts);
        std::fflush(stdout);
        EXPECT_EQ(unflushedRenames.size(), 0u)
            << m_strRun << ": renames onto a target before that file's data were flushed";
        EXPECT_GT(nRenames, 0) << m_strRun << ": the run renamed nothing into place";
        EXPECT_EQ(nRecordUncommitted, 0) << m_strRun << ": recorded files without a commit after";
        ReportProblems();
    }

    // --- replaying states as real folders -----------------------------------

    std::string FinalBytesSource(const CMediumTrace& trace, int nInode) const {
        for (const auto& [strPath, nAt] : trace.after)
            if (nAt == nInode) return m_strRunDir + "/after/" + strPath;
        const CTracedInode& inode = trace.inodes[static_cast<std::size_t>(nInode)];
        for (const std::string& strName : inode.names) {
            const auto it = m_served.find(TargetOf(strName));
            std::error_code ec;
            if (it != m_served.end() &&
                static_cast<std::int64_t>(fs::file_size(it->second, ec)) == inode.nFinalSize)
                return it->second;
        }
        return {};
    }

    // A key of what the medium holds at the cut, as far as its bytes go.
    std::string Signature(const CCutState& state) const {
        std::string strKey = state.bDbAfter ? "db after\n" : "db before\n";
        for (const auto& [strPath, nInode] : state.names) {
            const CInodeAtCut& inode = state.inodes[static_cast<std::size_t>(nInode)];
            const CTracedInode& traced = m_pTrace->inodes[static_cast<std::size_t>(nInode)];
            const char* pszKind = traced.bOlder && !inode.bTouched      ? "older"
                                  : Flushed(inode, state.nAllFlushedTo) ? "flushed"
                                                                        : "garbage";
            strKey += strPath + "\t" + std::to_string(nInode) + pszKind +
                      std::to_string(inode.nSize) + (inode.bTimeSet ? "t" : "") + "\n";
        }
        return strKey;
    }

    void Materialise(const CCutState& state, std::vector<std::string>& notes) {
        std::error_code ec;
        fs::remove_all(m_strDevice, ec);
        fs::create_directories(m_strDevice, ec);
        for (const std::string& strFolder : m_folders)
            fs::create_directories(m_strDevice + "/" + strFolder, ec);
        for (const auto& [strPath, nInode] : state.names) {
            const std::string strTo = m_strDevice + "/" + strPath;
            fs::create_directories(fs::path(strTo).parent_path(), ec);
            const CInodeAtCut& inode = state.inodes[static_cast<std::size_t>(nInode)];
            const CTracedInode& traced = m_pTrace->inodes[static_cast<std::size_t>(nInode)];
            if (traced.bOlder && !inode.bTouched) {
                CopyWithTime(m_strRunDir + "/before/" + traced.strOlderPath, strTo);
                continue;
            }
            std::string strSource;
            if (Flushed(inode, state.nAllFlushedTo)) {
                strSource = FinalBytesSource(*m_pTrace, nInode);
                if (strSource.empty())
                    notes.push_back(strPath + ": bytes unknown, taken as garbage");
            }
            if (!strSource.empty())
                fs::copy_file(strSource, strTo, fs::copy_options::overwrite_existing, ec);
            else
                WriteWholeFile(strTo, PseudoRandomBytes(state.nCut * 7919 + nInode, inode.nSize));
            if (inode.bTimeKnown) SetModified(strTo, inode.nSec, inode.nNsec);
        }
    }

    void ReplayStates(const std::vector<CCutState>& candidates, std::size_t nMaxStates) {
        // Distinct states only; those right after a rename first.
        std::set<std::string> seen;
        std::vector<const CCutState*> afterRename;
        std::vector<const CCutState*> others;
        for (const CCutState& state : candidates) {
            if (!seen.insert(Signature(state)).second) continue;
            (state.bAfterRename ? afterRename : others).push_back(&state);
        }
        const std::size_t nDistinct = afterRename.size() + others.size();
        auto spreadOver = [](const std::vector<const CCutState*>& states, std::size_t nCount) {
            std::vector<const CCutState*> picked;
            if (states.empty() || nCount == 0) return picked;
            if (states.size() <= nCount) return states;
            for (std::size_t n = 0; n < nCount; ++n)
                picked.push_back(
                    states[n * (states.size() - 1) / std::max<std::size_t>(nCount - 1, 1)]);
            return picked;
        };
        std::vector<const CCutState*> chosen =
            spreadOver(afterRename, std::min(afterRename.size(), nMaxStates * 3 / 4));
        for (const CCutState* pState : spreadOver(others, nMaxStates - chosen.size()))
            chosen.push_back(pState);
        std::sort(chosen.begin(), chosen.end(),
                  [](const CCutState* a, const CCutState* b) { return a->nCut < b->nCut; });

        // The medium the traced run left is up to date: every state must end
        // up with the same bytes (verify alone takes a chart's time for its
        // bytes when no record vouches for it).
        std::map<std::string, std::string> expected;
        for (const auto& [strPath, nSize] : ListFiles(m_strRunDir + "/after"))
            if (!IsTemporaryName(strPath))
                expected[strPath] = FileMd5(m_strRunDir + "/after/" + strPath);
        int nFailed = 0;
        std::vector<std::string> notes;
        for (const CCutState* pState : chosen) {
            const std::string strBase = m_strRunDir + "/state-" + std::to_string(pState->nCut);
            Materialise(*pState, notes);
            const std::string strXdg = strBase + "-xdg";
            std::error_code ec;
            fs::create_directories(strXdg + "/KestrelUpdater", ec);
            const std::string strDb = m_strRunDir + (pState->bDbAfter ? "/after.db" : "/before.db");
            if (fs::exists(strDb, ec)) fs::copy_file(strDb, DbPath(strXdg), ec);
            const CCliRunOutcome update = Cli({"update", m_strSerial, "--dest", m_strDevice,
                                               "--accept-licence", "--parallel-transfers", "6"},
                                              strXdg, strBase + "-update");
            const CCliRunOutcome verify =
                Cli({"verify", m_strSerial, "--dest", m_strDevice}, strXdg, strBase + "-verify");
            std::string strWrong;
            int nWrong = 0;
            for (const auto& [strPath, strMd5] : expected) {
                const std::string strHeld = FileMd5(m_strDevice + "/" + strPath);
                if (strHeld == strMd5) continue;
                if (++nWrong <= 3)
                    strWrong +=
                        "\n  " + strPath + (strHeld.empty() ? " is missing" : " holds other bytes");
            }
            const bool bOk = update.bExited && update.nExit == 0 && verify.bExited &&
                             verify.nExit == 0 && nWrong == 0;
            if (bOk) {
                fs::remove_all(strXdg, ec);
                fs::remove(strBase + "-update.out", ec);
                fs::remove(strBase + "-update.err", ec);
                fs::remove(strBase + "-verify.out", ec);
                fs::remove(strBase + "-verify.err", ec);
                continue;
            }
            ++nFailed;
            const std::string strKept = strBase + "-medium";
            fs::rename(m_strDevice, strKept, ec);
            const std::string strAfter =
                pState->nCut > 0 ? m_pTrace->ops[pState->nCut - 1].strCall : "the start";
            Problem(m_strRun + ": the medium at cut " + std::to_string(pState->nCut) + " (after " +
                    strAfter + ", database " + (pState->bDbAfter ? "after" : "before") +
                    " the run) is not brought up to date: update exit " +
                    std::to_string(update.nExit) + ", verify exit " + std::to_string(verify.nExit) +
                    ", " + std::to_string(nWrong) + " file(s) not as the run left them" + strWrong +
                    "\n" + Tail(verify.strOut + verify.strErr, 300) + "\nkept in " + strKept);
        }
        std::error_code ec;
        fs::remove_all(m_strDevice, ec);
        std::printf(
            "crash replay: %s: %zu distinct states at %zu candidate cuts, %zu replayed "
            "(%zu right after a rename), %d not brought up to date\n",
            m_strRun.c_str(), nDistinct, candidates.size(), chosen.size(),
            std::count_if(chosen.begin(), chosen.end(),
                          [](const CCutState* p) { return p->bAfterRename; }),
            nFailed);
        for (std::size_t i = 0; i < notes.size() && i < 3; ++i)
            std::printf("crash replay:   note: %s\n", notes[i].c_str());
        std::fflush(stdout);
        ReportProblems();
    }

    void Problem(const std::string& strText) { m_problems.push_back(strText); }

    void ReportProblems() {
        if (m_problems.empty()) return;
        std::string strText;
        for (std::size_t i = 0; i < m_problems.size() && i < kMaxProblemsShown; ++i)
            strText += m_problems[i] + "\n";
        ADD_FAILURE() << m_problems.size() << " problem(s), the first ones:\n" << strText;
        m_problems.clear();
    }

    std::string m_strDir;
    std::string m_strDevice;
    std::string m_strStrace;
    const CSampleCatalogue* m_pSample = nullptr;
    std::unique_ptr<CUpdateService> m_pService;
    std::map<std::string, std::string> m_settings;
    std::map<std::string, std::string> m_served;  // install path -> served file

    std::string m_strRun;
    std::string m_strRunDir;
    std::string m_strSerial;
    const CMediumTrace* m_pTrace = nullptr;
    std::set<std::string> m_folders;
    std::vector<std::string> m_problems;
};

// A forced update over older copies of every file: maps, charts (two of them
// reduced on the medium), waypoints, airspace, the elevation tile, the
// licence, a revocation and a deletion.
TEST_F(CrashReplayTest, ForcedUpdateOverOlderCopiesSurvivesACutAnywhere) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    const std::string strSerial = m_pSample->m_strSerial;
    fs::create_directories(m_strDevice + "/maps");
    const CCliRunOutcome first =
        Cli({"update", strSerial, "--dest", m_strDevice, "--accept-licence"}, Xdg(),
            m_strDir + "/first");
    ASSERT_TRUE(first.bExited && first.nExit == 0) << Tail(first.strOut) << Tail(first.strErr);
    int nPadding = 0;
    for (const auto& [strPath, nSize] : ListFiles(m_strDevice))
        ASSERT_NO_FATAL_FAILURE(WriteOlderCopy(strPath, (nPadding += 700) % 5000));
    ASSERT_NO_FATAL_FAILURE(WriteOlderCopy("maps/Alps/alps_old.map", 100));
    ASSERT_NO_FATAL_FAILURE(WriteOlderCopy("data/airspaces/old_airspace.txt", 200));
    TraceAndReplay("forced", strSerial, {"--force"}, 36);
}

// Many small items at once, a third of them over older copies.
TEST_F(CrashReplayTest, UpdateOfManySmallItemsSurvivesACutAnywhere) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    fs::create_directories(m_strDevice + "/maps");
    for (int n = 1; n <= kBenchItems; n += 3) {
        char szId[32];
        std::snprintf(szId, sizeof szId, "item%06d.map", n);
        ASSERT_NO_FATAL_FAILURE(WriteOlderCopy(std::string("maps/Bench/") + szId, n % 900));
    }
    TraceAndReplay("many-items", kBenchSerial, {}, 30);
}

}  // namespace
