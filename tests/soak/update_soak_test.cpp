// A fault soak of whole update runs: kestrel-update-cli against a local
// update service that drops connections, stalls, ignores ranges, sends without
// end or sends the wrong bytes, some runs killed with SIGKILL at random
// moments. Whatever happens, the medium holds for every listed file either
// the older copy or the verified new one, never a torn or foreign one; a run
// never exits 0 unless every file verifies, nor 1 unless something failed;
// the log names every failure; and once the faults stop, one run brings the
// medium up to date and leaves no partial or temporary file of its own behind.
// What is not the product's (a user's ".part" file, another product's partial
// download, a linked folder) is as it was after every run, and a FIFO at a
// target never holds a run up.
//
// The seed is printed; KESTREL_SOAK_SEED=N replays a soak: the same older
// copies, faults and kill moments (as shares of a full run's length). Where
// in a run a kill lands still depends on the machine, and with it which
// files are still to fetch. KESTREL_SOAK_ROUNDS=N changes the number of
// faulted runs. A failing soak keeps its folder (runs' outputs, the medium,
// the per-user folder) and prints where it is; KESTREL_SOAK_KEEP=1 keeps it
// always.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/service_fixture.h"
#include "soak/cli_child.h"
#include "soak/soak_catalogue.h"
#include "update_service.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kDefaultRounds = 60;
// Each stall holds its run for the transfer's stall bound (15 seconds), which
// the program offers no way to shorten from outside: a few only.
constexpr int kMaxStallRounds = 2;
constexpr int kMaxCleanRuns = 3;
// No run may take this long: every transfer is bounded.
constexpr auto kRunBound = 100s;
// Faulted rounds stop early beyond this, so that a slow machine still ends
// the soak within its time-out.
constexpr double kFaultedSecondsBudget = 120;
constexpr int kMaxProblemsShown = 20;

std::uint64_t SoakSeed() {
    if (const char* pszSeed = std::getenv("KESTREL_SOAK_SEED"); pszSeed && *pszSeed)
        return std::strtoull(pszSeed, nullptr, 10);
    return std::random_device{}() ^
           static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

int SoakRounds() {
    if (const char* pszRounds = std::getenv("KESTREL_SOAK_ROUNDS"); pszRounds && *pszRounds)
        return std::max(1, std::atoi(pszRounds));
    return kDefaultRounds;
}

// Draws that depend on nothing but the seed (the library's distributions may
// differ between implementations).
class CDraw {
public:
    explicit CDraw(std::uint64_t nSeed) : m_engine(nSeed) {}
    std::uint64_t Next() { return m_engine(); }
    // nLow to nHigh, both included.
    std::int64_t Between(std::int64_t nLow, std::int64_t nHigh) {
        if (nHigh <= nLow) return nLow;
        return nLow +
               static_cast<std::int64_t>(m_engine() % static_cast<std::uint64_t>(nHigh - nLow + 1));
    }
    bool Chance(int nPercent) { return Between(1, 100) <= nPercent; }
    template <typename T>
    const T& Pick(const std::vector<T>& values) {
        return values[static_cast<std::size_t>(Between(0, std::ssize(values) - 1))];
    }

private:
    std::mt19937_64 m_engine;
};

// One listed file as the soak sees it on the medium.
struct CTrackedFile {
    const CSoakItem* pItem = nullptr;
    std::string strPath;      // on the medium
    std::string strNewMd5;    // an installed copy: the served file, a chart as a clean run left it
    std::string strOlderMd5;  // the older copy seeded before the first run; empty when none
    // Seeded, or seen installed: from then on, losing it loses the user's file.
    bool bMustExist = false;
    // A FIFO was seeded in its place: it stands for the older copy until a
    // run replaces it (reading it would hang).
    bool bSeededFifo = false;
};

enum class ECopy { Missing, Older, New, Foreign };

ECopy Classify(const CTrackedFile& file, std::string& strDetail) {
    struct stat info {};
    if (::lstat(file.strPath.c_str(), &info) != 0) return ECopy::Missing;
    if (S_ISFIFO(info.st_mode) && file.bSeededFifo) return ECopy::Older;
    if (!S_ISREG(info.st_mode)) {
        strDetail = "not a plain file";
        return ECopy::Foreign;
    }
    const std::string strMd5 = FileMd5(file.strPath);
    if (strMd5 == file.strNewMd5) return ECopy::New;
    if (!file.strOlderMd5.empty() && strMd5 == file.strOlderMd5) return ECopy::Older;
    strDetail = std::to_string(info.st_size) + " bytes, MD5 " + strMd5 + " (new " + file.strNewMd5 +
                ", " + std::to_string(file.pItem->nSize) + " bytes served" +
                (file.strOlderMd5.empty() ? std::string(", no older copy")
                                          : ", older " + file.strOlderMd5) +
                ")";
    return ECopy::Foreign;
}

// Partial downloads and chart reduction temporaries anywhere under strDir,
// but for the files in `others`, which are not the product's.
std::vector<std::string> Leftovers(const std::string& strDir,
                                   const std::map<std::string, std::string>& others) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(strDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (others.count(it->path().string()) != 0) continue;
        const std::string strName = it->path().filename().string();
        if (strName.ends_with(".part") || strName.find(".reduce-") != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

std::string Lower(std::string str) {
    for (char& ch : str) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return str;
}

// The rows a run printed (plain output, "status  name", a failure's
// "  (cause)" after it): row name -> status.
std::map<std::string, std::string> ParseRows(const std::string& strOut) {
    static const std::set<std::string> kStatuses = {
        "OK",       "Up to date", "Error",      "MD5 Error", "Local MD5 Error", "Remote MD5 Error",
        "Canceled", "Loading..",  "Checksum..", "Revoked",   "Deleted",         "-"};
    std::map<std::string, std::string> rows;
    std::istringstream lines(strOut);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        const std::size_t nGap = strLine.find("  ");
        if (nGap == std::string::npos) continue;
        const std::string strStatus = strLine.substr(0, nGap);
        const std::size_t nName = strLine.find_first_not_of(' ', nGap);
        if (kStatuses.count(strStatus) == 0 || nName == std::string::npos) continue;
        // A failed row's cause follows its name after two blanks.
        const std::size_t nNameEnd = strLine.find("  ", nName);
        rows[strLine.substr(nName, nNameEnd == std::string::npos ? std::string::npos
                                                                 : nNameEnd - nName)] = strStatus;
    }
    return rows;
}

bool IsFailureStatus(const std::string& strStatus) {
    return strStatus == "Error" || strStatus == "MD5 Error";
}

// A log line that reports the file's failure: a transfer that gave up, a
// digest that did not match, a reduction or rename that failed.
bool LogNamesFailure(const std::string& strLog, const CSoakItem& item) {
    const std::string strId = Lower(item.strId);
    std::istringstream lines(strLog);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        if (Lower(strLine).find(strId) == std::string::npos) continue;
        const bool bGaveUp = strLine.find(" Retrys ") != std::string::npos &&
                             strLine.find(": No error Retrys") == std::string::npos;
        if (bGaveUp || strLine.find("MD5 Error") != std::string::npos ||
            strLine.find("Cannot ") != std::string::npos ||
            strLine.find("refused") != std::string::npos)
            return true;
    }
    return false;
}

std::string Tail(const std::string& strText, std::size_t nBytes = 1500) {
    return strText.size() <= nBytes ? strText : "..." + strText.substr(strText.size() - nBytes);
}

struct CMapRow {
    int nRows = 0;
    std::string strClass;
    std::string strIntegrity;
    std::string strError;
};

// The serial's rows in the map database, read with SQLite itself.
CMapRow ReadMapRows(const std::string& strDbPath, const std::string& strSerial) {
    CMapRow row;
    sqlite3* pDb = nullptr;
    if (sqlite3_open_v2(strDbPath.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        row.strError = pDb ? sqlite3_errmsg(pDb) : "cannot open";
        sqlite3_close(pDb);
        return row;
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(pDb, sqlite3_close);
    sqlite3_stmt* pStatement = nullptr;
    if (sqlite3_prepare_v2(pDb, "SELECT Class FROM maps WHERE Serial=?", -1, &pStatement,
                           nullptr) != SQLITE_OK) {
        row.strError = sqlite3_errmsg(pDb);
        return row;
    }
    sqlite3_bind_text(pStatement, 1, strSerial.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(pStatement) == SQLITE_ROW) {
        ++row.nRows;
        const unsigned char* pszClass = sqlite3_column_text(pStatement, 0);
        row.strClass = pszClass ? reinterpret_cast<const char*>(pszClass) : "";
    }
    sqlite3_finalize(pStatement);
    if (sqlite3_prepare_v2(pDb, "PRAGMA integrity_check", -1, &pStatement, nullptr) == SQLITE_OK) {
        if (sqlite3_step(pStatement) == SQLITE_ROW) {
            const unsigned char* pszResult = sqlite3_column_text(pStatement, 0);
            row.strIntegrity = pszResult ? reinterpret_cast<const char*>(pszResult) : "";
        }
        sqlite3_finalize(pStatement);
    }
    return row;
}

// An older edition's chart: a time well before any listed one.
void SetOldTime(const std::string& strPath) {
    std::tm tm{};
    tm.tm_year = 101;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const timespec when{std::mktime(&tm), 0};
    const timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, strPath.c_str(), times, 0);
}

class UpdateSoakTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string strPattern = (fs::temp_directory_path() / "kestrel-soak-XXXXXX").string();
        ASSERT_NE(::mkdtemp(strPattern.data()), nullptr);
        m_strDir = strPattern;
    }
    void TearDown() override {
        if (m_nRuns > 0) PrintSummary();
        m_pService.reset();
        std::error_code ec;
        if (HasFailure() || std::getenv("KESTREL_SOAK_KEEP") != nullptr)
            std::printf("soak: kept %s for a post-mortem\n", m_strDir.c_str());
        else
            fs::remove_all(m_strDir, ec);
    }

    // --- set-up --------------------------------------------------------------

    void StartService() {
        const CSampleCatalogue* pSample = SharedSampleCatalogue();
        ASSERT_NE(pSample, nullptr);
        std::string strError;
        ASSERT_TRUE(WriteSoakCatalogue(m_strDir + "/catalogue", *pSample, m_catalogue, strError))
            << strError;
        m_pService = std::make_unique<CUpdateService>(m_catalogue.strDir);
        ASSERT_TRUE(m_pService->Start());
        m_settings = ServiceSettingsOf(*m_pService, m_catalogue.strDemMd5, m_catalogue.strHdrMd5);
    }

    std::vector<std::string> Env(const std::string& strXdg) const {
        auto vars = m_settings;
        vars["XDG_DATA_HOME"] = strXdg;
        vars["XDG_STATE_HOME"] = strXdg;
        // No store of verified files (its folder cannot be made): a forced
        // run must meet its faults, which a copy from the store would spare it.
        vars["KESTREL_CACHE_LIMIT"] = "0";
        return ChildEnvironment(vars);
    }

    std::vector<std::string> UpdateArgs(const std::string& strDest, bool bForce) const {
        std::vector<std::string> args{"update", m_catalogue.strSerial, "--dest", strDest,
                                      "--accept-licence"};
        if (bForce) args.push_back("--force");
        return args;
    }

    // A clean run onto its own medium: what an installed copy holds (reduced
    // charts included), and how long a full run takes here.
    void ReferenceRun() {
        const std::string strDest = m_strDir + "/reference/Brenntal Kestrel";
        fs::create_directories(strDest + "/maps");
        const CCliRunOutcome outcome = RunCliChild(
            KESTREL_CLI_EXE, UpdateArgs(strDest, false), Env(m_strDir + "/reference-xdg"), 0ms,
            kRunBound, m_strDir + "/reference.out", m_strDir + "/reference.err");
        ASSERT_TRUE(outcome.bExited && outcome.nExit == 0)
            << "exit " << outcome.nExit << " signal " << outcome.nSignal << "\n"
            << Tail(outcome.strErr);
        m_dFullRunSeconds = outcome.dSeconds;
        m_dPlainRunSeconds = outcome.dSeconds;
        m_strProductName = ReadMapRows(m_strDir + "/reference-xdg/KestrelUpdater/KestrelUpdate.db",
                                       m_catalogue.strSerial)
                               .strClass;
        for (const CSoakItem& item : m_catalogue.items) {
            CTrackedFile file;
            file.pItem = &item;
            file.strPath = m_strDest + "/" + item.strInstallPath;
            const std::string strInstalled = strDest + "/" + item.strInstallPath;
            file.strNewMd5 = item.bChart ? FileMd5(strInstalled) : item.strMd5;
            ASSERT_FALSE(file.strNewMd5.empty()) << item.strInstallPath << " was not installed";
            ASSERT_EQ(FileMd5(strInstalled), file.strNewMd5)
                << "the clean run installed " << item.strInstallPath << " wrong";
            m_files.push_back(file);
        }
        fs::remove_all(m_strDir + "/reference");
    }

    // Older copies of some files (an older edition, charts with an older
    // time), and what cut-short runs of another day left behind.
    void SeedMedium(CDraw& draw) {
        fs::create_directories(m_strDest + "/maps");
        for (CTrackedFile& file : m_files) {
            const CSoakItem& item = *file.pItem;
            const bool bSeed = item.bElevation || draw.Chance(item.bChart ? 50 : 33);
            if (!bSeed) continue;
            std::string strOlder = "older copy of " + item.strId + " from the 2023 edition\n";
            strOlder.resize(strOlder.size() + static_cast<std::size_t>(draw.Between(0, 4096)), '#');
            ASSERT_TRUE(WriteWholeFile(file.strPath, strOlder));
            if (item.bChart) SetOldTime(file.strPath);
            file.strOlderMd5 = Md5Hex(strOlder);
            file.bMustExist = true;
            ++m_nOlderCopies;
        }
        // A part of another version of a large file: resuming it fails the
        // digest, and the file must be fetched whole again.
        for (const CTrackedFile& file : m_files) {
            if (!file.pItem->bLarge) continue;
            std::string strPart(static_cast<std::size_t>(file.pItem->nSize / 2), 'x');
            ASSERT_TRUE(WriteWholeFile(file.strPath + ".part", strPart));
            break;
        }
        // A reduction's temporary beside a listed chart.
        ASSERT_TRUE(WriteWholeFile(m_strDest + "/maps/aip/LOWW_vac.aip.reduce-Qx7Lm2", "half"));
        // A FIFO where a file goes, with no older copy: never read, replaced.
        for (CTrackedFile& file : m_files) {
            if (file.bMustExist || file.pItem->bElevation || file.pItem->bLarge) continue;
            fs::create_directories(fs::path(file.strPath).parent_path());
            ASSERT_EQ(::mkfifo(file.strPath.c_str(), 0644), 0) << file.strPath;
            file.bSeededFifo = true;
            break;
        }
        // What is not the product's: a user's own ".part" file, another
        // product's interrupted download beside ours, and a folder linked
        // from the medium to one outside it.
        const std::string strOutside = m_strDir + "/elsewhere";
        m_others = {
            {m_strDest + "/userstuff/flight-2024.part", "the user's own"},
            {m_strDest + "/maps/Soak/other_product.map.part", "another product's download"},
            {strOutside + "/theirs.map", "a map that is not on the medium"},
        };
        for (const auto& [strPath, strContent] : m_others)
            ASSERT_TRUE(WriteWholeFile(strPath, strContent));
        fs::create_directory_symlink(strOutside, LinkedFolder());
    }

    std::string LinkedFolder() const { return m_strDest + "/maps/Elsewhere"; }

    // After every run, killed or not: what is not the product's is as seeded.
    void CheckOthersUntouched() {
        for (const auto& [strPath, strContent] : m_others) {
            struct stat info {};
            if (::lstat(strPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                Problem(strPath + " is gone");
            else if (ReadWholeFile(strPath) != strContent)
                Problem(strPath + " was changed");
        }
        std::error_code ec;
        if (!fs::is_symlink(LinkedFolder(), ec)) Problem(LinkedFolder() + " is no longer a link");
        if (std::distance(fs::directory_iterator(m_strDir + "/elsewhere", ec),
                          fs::directory_iterator()) != 1)
            Problem("something was written to the folder outside the medium");
    }

    // --- faults --------------------------------------------------------------

    void Arm(const std::string& strPrefix, const CServiceFault& fault) {
        m_pService->SetFault(strPrefix, fault);
        ++m_faultCounts[FaultKindName(fault.m_eKind)];
    }

    // A file that the coming run will fetch, when there is one. Takes the
    // same draws whatever the medium holds, so that the rounds after it
    // draw the same faults and kill moments for the same seed.
    const CTrackedFile& PickTarget(CDraw& draw, bool bForce) {
        const bool bPendingWanted = draw.Chance(80);
        const std::uint64_t nPendingDraw = draw.Next();
        const std::int64_t nKind = draw.Between(1, 100);
        const std::uint64_t nPoolDraw = draw.Next();
        std::vector<const CTrackedFile*> pending;
        if (!bForce && bPendingWanted) {
            for (const CTrackedFile& file : m_files) {
                std::string strDetail;
                if (Classify(file, strDetail) != ECopy::New) pending.push_back(&file);
            }
        }
        if (!pending.empty()) return *pending[nPendingDraw % pending.size()];
        // Large files and the tile more often: their faults land mid-file.
        std::vector<const CTrackedFile*> pool;
        for (const CTrackedFile& file : m_files) {
            const CSoakItem& item = *file.pItem;
            const bool bWanted = nKind <= 40   ? item.bLarge
                                 : nKind <= 55 ? item.bChart
                                 : nKind <= 62 ? item.bElevation
                                               : !item.bLarge && !item.bChart && !item.bElevation;
            if (bWanted) pool.push_back(&file);
        }
        return *pool[nPoolDraw % pool.size()];
    }

    void ArmFileFault(CDraw& draw, const CTrackedFile& file) {
        static const std::vector<CServiceFault::EKind> kKinds = {
            CServiceFault::CloseAfter,       CServiceFault::DropRandom,
            CServiceFault::IgnoreRanges,     CServiceFault::NoLength,
            CServiceFault::Endless,          CServiceFault::EndlessNoLength,
            CServiceFault::LongerThanLength, CServiceFault::LongerThanItem,
            CServiceFault::WrongContent,     CServiceFault::ErrorPage,
            CServiceFault::Refuse,
        };
        static const std::vector<int> kTimes = {1, 2, 4, -1};
        static const std::vector<int> kStatuses = {404, 500, 503};
        const CSoakItem& item = *file.pItem;
        CServiceFault fault;
        fault.m_eKind = draw.Pick(kKinds);
        fault.m_nTimes = draw.Pick(kTimes);
        fault.m_nSeed = draw.Next();
        const std::uint64_t nOffsetDraw = draw.Next();
        const std::int64_t nExtra = draw.Between(1, 96 * 1024);
        const int nStatus = draw.Pick(kStatuses);
        // The tile's declared size is the real tile's 55 MiB: a body without
        // end would be read that far, four times over.
        if (item.bElevation && fault.m_eKind == CServiceFault::EndlessNoLength)
            fault.m_eKind = CServiceFault::NoLength;
        switch (fault.m_eKind) {
            case CServiceFault::CloseAfter:
            case CServiceFault::WrongContent:
                fault.m_nBytes = item.nSize > 0
                                     ? static_cast<std::int64_t>(
                                           nOffsetDraw % static_cast<std::uint64_t>(item.nSize))
                                     : 0;
                break;
            case CServiceFault::LongerThanLength:
            case CServiceFault::LongerThanItem:
                // Past the bound of a small file at times, within it at others.
                fault.m_nBytes = nExtra;
                break;
            case CServiceFault::ErrorPage:
                fault.m_nStatus = nStatus;
                break;
            default:
                break;
        }
        Arm(item.strUrlPath, fault);
    }

    // The faults of one round; the newest matching fault wins, so the ones
    // on single files come after the one over a whole folder.
    void ArmRound(CDraw& draw, bool bForce, bool bStall, bool bSureFailure) {
        m_pService->ClearFaults();
        const bool bDrops = draw.Chance(60);
        const bool bProductOnly = draw.Chance(70);
        CServiceFault drops;
        drops.m_eKind = CServiceFault::DropRandom;
        drops.m_nTimes = static_cast<int>(draw.Between(4, 60));
        drops.m_nSeed = draw.Next();
        if (bDrops) Arm(bProductOnly ? "/files/" + m_catalogue.strSerial + "/" : "/files/", drops);
        const int nFileFaults = static_cast<int>(draw.Between(2, 6));
        for (int n = 0; n < nFileFaults; ++n) ArmFileFault(draw, PickTarget(draw, bForce));
        if (bStall) {
            std::vector<const CTrackedFile*> large;
            for (const CTrackedFile& file : m_files)
                if (file.pItem->bLarge) large.push_back(&file);
            const CSoakItem& item = *draw.Pick(large)->pItem;
            CServiceFault stall;
            stall.m_eKind = CServiceFault::Stall;
            stall.m_nBytes = draw.Between(1, item.nSize - 1);
            stall.m_nTimes = 1;
            Arm(item.strUrlPath, stall);
        }
        if (bSureFailure) {
            // Every answer wrong: the run cannot install this one.
            const CTrackedFile& file = m_files[static_cast<std::size_t>(draw.Between(1, 40))];
            CServiceFault wrong;
            wrong.m_eKind = CServiceFault::WrongContent;
            wrong.m_nBytes = draw.Between(0, file.pItem->nSize - 1);
            Arm(file.pItem->strUrlPath, wrong);
        }
    }

    // --- checks --------------------------------------------------------------

    void Problem(const std::string& strText) { m_problems.push_back(m_strRound + ": " + strText); }

    // What holds after any run, even one killed at the worst moment.
    void CheckNothingLost() {
        for (CTrackedFile& file : m_files) {
            std::string strDetail;
            switch (Classify(file, strDetail)) {
                case ECopy::Missing:
                    if (file.bMustExist) Problem(file.pItem->strInstallPath + " is gone");
                    break;
                case ECopy::Foreign:
                    Problem(file.pItem->strInstallPath + " holds neither copy: " + strDetail);
                    break;
                case ECopy::New:
                    file.bMustExist = true;
                    break;
                case ECopy::Older:
                    break;
            }
        }
    }

    void CheckEverythingInstalled(const std::string& strWhy) {
        for (const CTrackedFile& file : m_files) {
            std::string strDetail;
            const ECopy eCopy = Classify(file, strDetail);
            if (eCopy != ECopy::New)
                Problem(strWhy + ", but " + file.pItem->strInstallPath +
                        (eCopy == ECopy::Missing ? " is missing"
                         : eCopy == ECopy::Older ? " is the older copy"
                                                 : " holds neither copy: " + strDetail));
        }
        for (const std::string& strPath : Leftovers(m_strDest, m_others))
            Problem(strWhy + ", but " + strPath + " is left behind");
    }

    // The exit code, the rows and the log of a run that ended by itself.
    void CheckTruth(const CCliRunOutcome& outcome) {
        if (outcome.nExit != 0 && outcome.nExit != 1) {
            Problem("exit " + std::to_string(outcome.nExit) + "\n" + Tail(outcome.strErr));
            return;
        }
        const auto rows = ParseRows(outcome.strOut);
        std::vector<const CTrackedFile*> failed;
        for (const CTrackedFile& file : m_files) {
            const auto it = rows.find(file.pItem->strRowName);
            if (it == rows.end()) {
                Problem("exit " + std::to_string(outcome.nExit) + " without a row for " +
                        file.pItem->strRowName);
                continue;
            }
            std::string strDetail;
            if (IsFailureStatus(it->second)) {
                failed.push_back(&file);
            } else if (it->second == "OK" || it->second == "Up to date") {
                if (Classify(file, strDetail) != ECopy::New)
                    Problem(file.pItem->strRowName + " shown \"" + it->second + "\" but " +
                            file.pItem->strInstallPath + " does not verify " + strDetail);
            } else {
                Problem(file.pItem->strRowName + " ended as \"" + it->second + "\"");
            }
        }
        if (outcome.nExit == 0) {
            for (const CTrackedFile* pFile : failed)
                Problem("exit 0 with " + pFile->pItem->strRowName + " failed");
            CheckEverythingInstalled("exit 0");
            return;
        }
        ++m_nFailingRuns;
        m_nLastFailingRun = m_nRuns;
        if (failed.empty()) Problem("exit 1 without a failed file\n" + Tail(outcome.strErr));
        const std::string strLog = ReadWholeFile(LogPath());
        m_lastFailures.clear();
        for (const CTrackedFile* pFile : failed) {
            m_lastFailures.push_back(pFile->pItem);
            if (!LogNamesFailure(strLog, *pFile->pItem))
                Problem("the log does not name the failure of " + pFile->pItem->strInstallPath +
                        " (" + rows.at(pFile->pItem->strRowName) + ")");
        }
    }

    std::string UserFolder() const { return m_strDir + "/xdg/KestrelUpdater"; }
    std::string LogPath() const { return UserFolder() + "/KestrelUpdate_log.txt"; }

    // One run: killed at killAfter unless that is zero.
    CCliRunOutcome Run(bool bForce, std::chrono::milliseconds killAfter) {
        ++m_nRuns;
        const std::string strBase = m_strDir + "/run" + std::to_string(m_nRuns);
        CCliRunOutcome outcome =
            RunCliChild(KESTREL_CLI_EXE, UpdateArgs(m_strDest, bForce), Env(m_strDir + "/xdg"),
                        killAfter, kRunBound, strBase + ".out", strBase + ".err");
        // Each start keeps only the previous log: a copy for a post-mortem.
        std::error_code ec;
        fs::copy_file(LogPath(), strBase + ".log", fs::copy_options::overwrite_existing, ec);
        if (outcome.bStarted) CheckOthersUntouched();
        if (!outcome.bStarted) {
            Problem("cannot start " + std::string(KESTREL_CLI_EXE));
        } else if (outcome.bHung) {
            Problem("still running after " + std::to_string(kRunBound.count()) + " s");
        } else if (outcome.bKilled) {
            ++m_nKills;
            CheckNothingLost();
        } else if (!outcome.bExited) {
            Problem("ended by signal " + std::to_string(outcome.nSignal) + "\n" +
                    Tail(outcome.strErr));
            CheckNothingLost();
        } else {
            ++m_exitCounts[outcome.nExit];
            CheckNothingLost();
            CheckTruth(outcome);
        }
        return outcome;
    }

    // One line to quote, printed whether the soak passed or not.
    void PrintSummary() const {
        int nFaults = 0;
        std::string strKinds;
        for (const auto& [strKind, nCount] : m_faultCounts) {
            nFaults += nCount;
            strKinds += (strKinds.empty() ? "" : ", ") + strKind + " " + std::to_string(nCount);
        }
        const auto exits = [&](int nExit) {
            const auto it = m_exitCounts.find(nExit);
            return it == m_exitCounts.end() ? 0 : it->second;
        };
        const int nRequests =
            m_pService ? m_pService->RequestCount("/files/") + m_pService->RequestCount("/iPhone/")
                       : 0;
        std::printf(
            "soak summary: seed %llu: %zu items (%d older copies), %d faults armed (%s), "
            "%d item requests, %d runs (%d killed, %d exit 0, %d exit 1), %.0f seconds\n",
            static_cast<unsigned long long>(m_nSeed), m_files.size(), m_nOlderCopies, nFaults,
            strKinds.c_str(), nRequests, m_nRuns, m_nKills, exits(0), exits(1),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count());
        std::fflush(stdout);
    }

    bool ReportProblems() {
        if (m_problems.empty()) return false;
        std::string strText;
        for (std::size_t i = 0; i < m_problems.size() && i < kMaxProblemsShown; ++i)
            strText += m_problems[i] + "\n";
        ADD_FAILURE() << "seed " << m_nSeed << ", " << m_problems.size() << " problem(s):\n"
                      << strText;
        m_problems.clear();
        return true;
    }

    std::string m_strDir;
    std::string m_strDest;
    CSoakCatalogue m_catalogue;
    std::unique_ptr<CUpdateService> m_pService;
    std::map<std::string, std::string> m_settings;
    std::vector<CTrackedFile> m_files;
    // Files that are not the product's, with their content.
    std::map<std::string, std::string> m_others;
    std::string m_strProductName;
    double m_dFullRunSeconds = 0;
    double m_dPlainRunSeconds = 0;
    std::uint64_t m_nSeed = 0;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();

    std::string m_strRound;
    std::vector<std::string> m_problems;
    std::vector<const CSoakItem*> m_lastFailures;
    std::map<std::string, int> m_faultCounts;
    std::map<int, int> m_exitCounts;
    int m_nRuns = 0;
    int m_nKills = 0;
    int m_nFailingRuns = 0;
    int m_nLastFailingRun = 0;
    int m_nOlderCopies = 0;
};

TEST_F(UpdateSoakTest, FaultsAndKillsNeverCostAFileARecordOrTheTruth) {
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    };
    m_nSeed = SoakSeed();
    const int nRounds = SoakRounds();
    std::printf("soak: seed %llu (KESTREL_SOAK_SEED=%llu replays it), %d faulted runs\n",
                static_cast<unsigned long long>(m_nSeed), static_cast<unsigned long long>(m_nSeed),
                nRounds);
    std::fflush(stdout);
    CDraw draw(m_nSeed);
    m_strDest = m_strDir + "/medium/Brenntal Kestrel";

    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(ReferenceRun());
    ASSERT_NO_FATAL_FAILURE(SeedMedium(draw));
    m_pService->ClearRequestLog();

    std::set<int> stallRounds;
    while (static_cast<int>(stallRounds.size()) < std::min(kMaxStallRounds, nRounds / 8))
        stallRounds.insert(static_cast<int>(draw.Between(0, nRounds - 2)));

    for (int nRound = 0; nRound < nRounds; ++nRound) {
        // The last faulted run ends by itself with a failure, so that the
        // clean run after it finds that run's log kept beside its own.
        const bool bLast = nRound == nRounds - 1 || elapsed() > kFaultedSecondsBudget;
        const bool bStall = stallRounds.count(nRound) != 0;
        // Drawn whatever the round turns out to be, so that each round takes
        // the same draws for the same seed.
        const bool bForceDrawn = draw.Chance(40);
        const bool bKillDrawn = draw.Chance(50);
        const std::int64_t nKillPermille = draw.Between(0, 1000);
        // Forced when the run must meet its faults whatever is on the medium;
        // a stall round runs to its end, so that the stalled file is resumed.
        const bool bForce = bStall || bLast || bForceDrawn;
        const bool bKill = !bLast && !bStall && bKillDrawn;
        // Anywhere from the start to a little past the length of the last
        // run of its kind: a forced run fetches everything, a plain one only
        // what is not in place yet.
        const double dLength = bForce ? m_dFullRunSeconds : m_dPlainRunSeconds;
        const auto killAfter = std::chrono::milliseconds(
            bKill ? 5 + static_cast<std::int64_t>(dLength * 1.1 * nKillPermille) : 0);
        m_strRound = "run " + std::to_string(m_nRuns + 1) + (bForce ? " (forced)" : "");
        ArmRound(draw, bForce, bStall, bLast);
        const CCliRunOutcome outcome = Run(bForce, killAfter);
        if (outcome.bExited && !bForce) m_dPlainRunSeconds = outcome.dSeconds;
        std::printf("soak: %s %s in %.1f s\n", m_strRound.c_str(),
                    outcome.bKilled
                        ? ("killed at " + std::to_string(killAfter.count()) + " ms").c_str()
                    : outcome.bExited ? ("exit " + std::to_string(outcome.nExit)).c_str()
                                      : "ended",
                    outcome.dSeconds);
        std::fflush(stdout);
        if (ReportProblems()) return;
        if (bLast) break;
    }

    // The service mended: one run must bring everything up to date.
    m_pService->ClearFaults();
    bool bClean = false;
    for (int n = 0; n < kMaxCleanRuns && !bClean; ++n) {
        m_strRound = "clean run " + std::to_string(m_nRuns + 1);
        const CCliRunOutcome outcome = Run(false, 0ms);
        bClean = outcome.bExited && outcome.nExit == 0;
        EXPECT_TRUE(bClean || n > 0)
            << "the first run after the faults ended with exit " << outcome.nExit << "\n"
            << Tail(outcome.strErr);
        if (ReportProblems()) return;
    }
    ASSERT_TRUE(bClean) << "no clean run ended with exit 0";
    m_strRound = "after the clean run";
    CheckEverythingInstalled("the clean run ended with exit 0");

    // The failing run's log, kept when the clean run started its own.
    if (m_nRuns == m_nLastFailingRun + 1) {
        const std::string strKept = ReadWholeFile(UserFolder() + "/KestrelUpdate_log.1.txt");
        for (const CSoakItem* pItem : m_lastFailures)
            if (!LogNamesFailure(strKept, *pItem))
                Problem("KestrelUpdate_log.1.txt does not name the failure of " +
                        pItem->strInstallPath);
    }
    ReportProblems();

    // Settled: what the runs installed (and the times they stamped) is taken
    // as current, so one more run fetches nothing.
    m_strRound = "run after the clean run";
    const int nRequestsBefore = m_pService->RequestCount("/files/");
    const CCliRunOutcome settled = Run(false, 0ms);
    EXPECT_EQ(settled.nExit, 0) << Tail(settled.strErr);
    for (const auto& [strName, strStatus] : ParseRows(settled.strOut))
        EXPECT_EQ(strStatus, "Up to date") << strName;
    EXPECT_EQ(m_pService->RequestCount("/files/"), nRequestsBefore);
    const CMapRow row = ReadMapRows(UserFolder() + "/KestrelUpdate.db", m_catalogue.strSerial);
    EXPECT_EQ(row.strError, "");
    EXPECT_EQ(row.nRows, 1) << "rows of " << m_catalogue.strSerial << " in the map database";
    EXPECT_EQ(row.strClass, m_strProductName);
    EXPECT_FALSE(m_strProductName.empty());
    EXPECT_EQ(row.strIntegrity, "ok");
    ReportProblems();
    EXPECT_GT(m_nFailingRuns, 0) << "no run ended with a failure: the log was never checked";
}

}  // namespace
