// kestrel-bench-table: measures the program side by side with reference
// tools, each figure in the same run, and prints the table that bench/run
// shows. bench/run builds it, makes the data and starts the service.
//
//   kestrel-bench-table --catalogue DIR --work DIR --ours EXE --cli EXE
//       --big SERIAL --items SERIAL --growth SERIAL,SERIAL
//       [--rounds N] [--growth-rounds N]
//       [--delayed SERIAL --delay-ports HTTP,HTTPS --delay-ms MS
//        --delay-catalogue DIR --delay-env FILE] [--cold SERIAL]
//
// --delayed measures a fresh install through the delay line (kestrel-bench-
// delay, listening on the two ports) to a second service that serves
// SERIAL from its catalogue DIR, names the relay's HTTP port in its URLs and
// printed its settings into FILE (--print-env); --cold
// measures an "Up to date" re-run with the product's files dropped from the
// page cache before each run of either side.
//
// The store of verified files is off for the figures over the network (the
// environment says KESTREL_CACHE_LIMIT=0); the store's own figures give each
// update run a store folder below --work and a limit: a second card from a
// store that a first card filled (against cp -r of that card and sync -f), a
// first card with a new empty store (against the same run without one), and
// the peak memory of a second card from a small store and from a large one.
//
// The products are those of kestrel-update-service --generate-bench in the
// catalogue DIR; the service that serves it gives its settings through the
// environment (KESTREL_SERVICE_HTTP_PORT and the rest, as --print-env prints
// them), which every child inherits. Each figure has a warm-up round, then
// N rounds (more for runs under 0.4 s) in which ours and the references take
// turns to go first; the medians are compared. KESTREL_CURL, KESTREL_OPENSSL, KESTREL_MD5SUM,
// KESTREL_CONVERT and KESTREL_VIPS say where the tools are.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_timing.h"

namespace fs = std::filesystem;

namespace {

// Divides byte counts in PrintRounds; the result goes to PrintSide, which turns it into the MiB/s
// at the end of a line.
constexpr double kMiB = 1024.0 * 1024.0;
// Goes to the reduce command as the text "0.6", with one decimal. The make-chart command works out
// the expected size with its own 0.6, so the two must change together, or the size check on the
// reduced chart fails.
constexpr double kChartMinScale = 0.6;
// Where the JPEG stream starts inside a chart file. MeasureChart passes it to JpegSize for our
// output and passes 0 for the plain JPEG files of the references.
constexpr std::size_t kChartHeaderBytes = 2534;

// A file that can't be opened gives an empty string, not an error. Callers rely on that: a search
// in the text finds nothing, and LoadProduct ends up with no items.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends and a child
// started next reads the whole file.
void WriteText(const fs::path& path, const std::string& strText) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << strText;
}

// The overload with an error code doesn't throw for a path that is not there, which is the normal
// case before a first round.
void RemoveAll(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Makes missing parents too, and a folder that exists already is no error.
void MakeFolder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
}

// Counts the direct entries of dir, subfolders included, without going deeper. A folder that is
// missing gives 0, so the checks that compare with an expected count fail instead of throwing.
std::size_t CountFiles(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// Drops the files below dir from the page cache, so that the next reader
// reads the medium. The caller has synced, so no page is dirty.
void EvictFromCache(const fs::path& dir) {
    std::error_code ec;
    // An error in the body doesn't end the walk, because increment sets ec anew before the
    // condition looks at it. Only a failed step of the iterator itself stops the loop.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const int nFd = open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (nFd < 0) continue;
        // Offset 0 with length 0 covers the whole file. The kernel drops only clean pages on this
        // advice, so the order matters: MeasureSideBySide calls sync() first, then the side's run,
        // which evicts.
        posix_fadvise(nFd, 0, 0, POSIX_FADV_DONTNEED);
        close(nFd);
    }
}

// A missing file has size 0 here, so a comparison with the real size of an item fails without an
// exception.
std::uintmax_t SizeOf(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// The dimensions in a JPEG stream's frame header, read from nOffset on.
bool JpegSize(const fs::path& path, std::size_t nOffset, int& nWidth, int& nHeight) {
    // The buffer holds the skipped header plus 64 KiB of the stream, so a large image isn't read
    // whole just for its dimensions.
    std::string bytes(nOffset + 64 * 1024, '\0');  // the frame header comes early
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Cut to what was really read, since the loop below takes its bound from the size. A missing
    // file leaves no bytes, the loop never starts and the result is false.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // Plain char may be signed. Without the cast, 0xFF would compare as -1 and the shifts below
    // would work on negative values.
    auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = nOffset + 2;  // past the start-of-image marker
    // Walks the stream segment by segment. The bound covers the furthest byte read below, i + 8,
    // and a segment that doesn't begin with 0xFF ends the walk.
    while (i + 9 < bytes.size() && byteAt(i) == 0xFF) {
        const unsigned char chMarker = byteAt(i + 1);
        // Big-endian, and it counts its own two bytes but not the two of the marker. The bytes FF
        // E0 00 10 give 16, so the next segment starts 18 bytes on.
        const std::size_t nLength = byteAt(i + 2) << 8 | byteAt(i + 3);
        // The markers C0 to CF are frame headers except for three: C4 holds Huffman tables, C8 is
        // reserved and CC holds arithmetic coding conditions. Reading dimensions from one of those
        // would give nonsense.
        if (chMarker >= 0xC0 && chMarker <= 0xCF && chMarker != 0xC4 && chMarker != 0xC8 &&
            chMarker != 0xCC) {
            // After the marker, the length and one byte of sample precision come height and then
            // width, two bytes each. The bytes 09 60 give 9 * 256 + 96 = 2400.
            nHeight = byteAt(i + 5) << 8 | byteAt(i + 6);
            nWidth = byteAt(i + 7) << 8 | byteAt(i + 8);
            return true;
        }
        i += 2 + nLength;
    }
    // No frame header within the bytes read; nWidth and nHeight keep the caller's values.
    return false;
}

// The environment variable wins and its value is taken as it stands, without a test that it can be
// run. Otherwise the first executable candidate is used. An empty candidate, which OnPath returns
// when it finds nothing, fails the access test and is passed over.
std::string FindTool(const char* pszVariable, const std::vector<std::string>& candidates) {
    if (const char* psz = std::getenv(pszVariable)) return psz;
    for (const std::string& strPath : candidates)
        if (access(strPath.c_str(), X_OK) == 0) return strPath;
    return {};
}

// Looks through PATH from front to back, as a shell does, but skips empty entries instead of
// taking them for the current folder. Without PATH it tries /usr/bin and /bin. An empty result
// means not found.
std::string OnPath(const std::string& strName) {
    const char* pszPath = std::getenv("PATH");
    std::stringstream dirs(pszPath ? pszPath : "/usr/bin:/bin");
    std::string strDir;
    while (std::getline(dirs, strDir, ':'))
        if (!strDir.empty() && access((strDir + "/" + strName).c_str(), X_OK) == 0)
            return strDir + "/" + strName;
    return {};
}

// One contender of a figure: its runs, the warm-up left out.
struct CSide {
    CSide() = default;
    CSide(std::string strName, std::function<CSample()> run)
        : m_strName(std::move(strName)), m_run(std::move(run)) {}

    std::string m_strName;
    std::function<CSample()> m_run;
    // The timed rounds in the order they ran. It stays empty for a side that was never measured,
    // and the printing code uses that to leave its lines out.
    std::vector<CSample> m_samples;
    // Kept apart from the samples so that it doesn't enter a median. Its wall time still decides
    // the number of rounds in RoundsFor, and its success counts in Ok.
    CSample m_warmUp;

    // The median of one field over the timed rounds. Wall, CPU and peak are picked independently,
    // so the three values of a side may come from different rounds.
    double Pick(double CSample::*pField) const {
        std::vector<double> values;
        for (const CSample& s : m_samples) values.push_back(s.*pField);
        return Median(values);
    }
    double Wall() const { return Pick(&CSample::m_dWall); }
    double Cpu() const { return Pick(&CSample::m_dCpu); }
    double Peak() const { return Pick(&CSample::m_dPeakMiB); }
    // One failed run, the warm-up included, spoils the side, and so does having no samples. The
    // table then shows "failed" rather than a median of the rounds that went well.
    bool Ok() const {
        bool bOk = m_warmUp.m_bOk && !m_samples.empty();
        for (const CSample& s : m_samples) bOk = bOk && s.m_bOk;
        return bOk;
    }
};

// Runs shorter than this are measured in more rounds: on a shared machine
// their times vary most, and a median of a few of them is mostly chance.
constexpr double kShortRunSeconds = 0.4;
// Such a figure gets as many rounds as take about this long a side, at most
// kMostRounds.
constexpr double kShortFigureSeconds = 2.0;
constexpr int kMostRounds = 41;

// The store's limit when it is on: 2 GiB, more when the products need it.
constexpr std::uintmax_t kStoreLimitAtLeast = std::uintmax_t{2} << 30;

// The slowest side's warm-up sets the number for the whole figure, so that the sides get equally
// many rounds. With 5 rounds asked for, a longest warm-up of 0.1 s gives 2.0 / 0.1 = 20 rounds,
// 0.01 s would give 200 and is cut to 41, and 0.5 s leaves 5. The result is never below nRounds.
int RoundsFor(const std::vector<CSide*>& sides, int nRounds) {
    double dLongest = 0;
    for (const CSide* pSide : sides) dLongest = std::max(dLongest, pSide->m_warmUp.m_dWall);
    // The test for zero also protects the division below when no warm-up has a time.
    if (dLongest <= 0 || dLongest >= kShortRunSeconds) return nRounds;
    const int nFitting = static_cast<int>(kShortFigureSeconds / dLongest);
    return std::max(nRounds, std::min(nFitting, kMostRounds));
}

// A warm-up round, then nRounds rounds (more for short runs, see RoundsFor);
// the sides take turns to go first.
void MeasureSideBySide(const std::string& strFigure, const std::vector<CSide*>& sides,
                       int nRounds) {
    // Round 0 is the warm-up, so with nRounds at 5 a side runs six times.
    for (int r = 0; r <= nRounds; ++r) {
        // Raises the loop's own bound once the warm-up times are known. This is done in round 1
        // only, since the warm-ups don't change after that.
        if (r == 1) nRounds = RoundsFor(sides, nRounds);
        std::fprintf(stderr, "  %s: %s\n", strFigure.c_str(),
                     r == 0 ? "warm-up" : ("round " + std::to_string(r)).c_str());
        for (std::size_t k = 0; k < sides.size(); ++k) {
            // Rotates the starting side by one each round. Three sides run as 0 1 2 in the
            // warm-up, 1 2 0 in round 1 and 2 0 1 in round 2, so none of them always profits from
            // what the one before left in the caches.
            CSide& side = *sides[(k + static_cast<std::size_t>(r)) % sides.size()];
            sync();  // what an earlier run wrote is not flushed during this one
            const CSample sample = side.m_run();
            if (r == 0)
                side.m_warmUp = sample;
            else
                side.m_samples.push_back(sample);
        }
    }
}

// A product as LoadProduct reads it from its checksum list. m_items is empty when the list is
// missing or has no usable line, and for the optional products of Run that emptiness means "not
// asked for".
struct CProduct {
    fs::path m_catalogue;  // where the service that serves it reads it
    std::string m_strSerial;
    std::vector<std::pair<std::string, std::string>> m_items;  // id, digest
    // The size of the first item only. The totals and labels take it for the size of each item, so
    // a product is expected to hold items of one size.
    std::uintmax_t m_nItemSize = 0;
    fs::path m_sums;  // the md5sum -c list
};

// Filled by ParseOptions. The children for curl -K and md5sum -c run in another working folder but
// get paths built from m_work and m_catalogue, so these two should be absolute.
struct COptions {
    fs::path m_catalogue;
    fs::path m_work;
    std::string m_strOurs;
    std::string m_strCli;
    std::string m_strBig;
    std::string m_strItems;
    std::vector<std::string> m_growth;
    // Timed rounds, without the warm-up; short runs get more, see RoundsFor.
    int m_nRounds = 5;
    int m_nGrowthRounds = 3;
    std::string m_strDelayed;  // empty: no figure over the delay line
    std::string m_strDelayHttpPort, m_strDelayHttpsPort;
    // The delay in one direction. The labels print twice this value as the round trip, so 20 here
    // reads as 40 ms.
    int m_nDelayMs = 0;
    fs::path m_delayCatalogue;  // of the service behind the delay line
    fs::path m_delayEnv;        // its KEY=VALUE settings (--print-env)
    std::string m_strCold;      // empty: no cold figure
};

// Three decimals below ten seconds, one from there on: 1.2345 is written with three decimals,
// 12.34 as "12.3 s".
std::string Seconds(double d) {
    char sz[32];
    std::snprintf(sz, sizeof sz, d < 10 ? "%.3f s" : "%.1f s", d);
    return sz;
}

std::string Fixed(double d, int nDigits) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.*f", nDigits, d);
    return sz;
}

// Puts a comma wherever the digits still to come are a multiple of three. For 12345 that is at i =
// 2 with three digits left, giving "12,345"; the test i > 0 keeps 123 from starting with a comma.
std::string Count(std::size_t n) {
    const std::string strDigits = std::to_string(n);
    std::string str;
    for (std::size_t i = 0; i < strDigits.size(); ++i) {
        if (i > 0 && (strDigits.size() - i) % 3 == 0) str += ',';
        str += strDigits[i];
    }
    return str;
}

// Uses the largest unit that divides the size exactly, so a label never rounds. 3145728 gives "3
// MiB", one and a half GiB gives "1536 MiB" and 1536 gives "1536 bytes". The lower bounds keep 0
// from matching the first unit.
std::string SizeText(std::uintmax_t n) {
    if (n >= (1u << 30) && n % (1u << 30) == 0) return std::to_string(n >> 30) + " GiB";
    if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " bytes";
}

// Runs the figures and prints them. The constructor finds the tools, the Measure methods fill the
// CSide members by way of MeasureSideBySide, and the Print methods only read those members. The
// closures stored in the sides hold this and in places references to a product, so the object and
// the products must stay where they are while a figure runs.
class CBench {
public:
    explicit CBench(COptions options) : m_options(std::move(options)) {
        const char* pszPort = std::getenv("KESTREL_SERVICE_HTTP_PORT");
        // The address of the service on this machine. Without the variable the port is 0, where
        // nothing answers, so the transfers fail and their cells say so.
        m_strBase = std::string("http://127.0.0.1:") + (pszPort ? pszPort : "0");
        m_strCurl = FindTool("KESTREL_CURL", {OnPath("curl")});
        m_strOpenssl = FindTool("KESTREL_OPENSSL", {OnPath("openssl")});
        m_strMd5sum = FindTool("KESTREL_MD5SUM", {OnPath("md5sum")});
        // The real program: elsewhere on the path may stand a wrapper.
        m_strConvert = FindTool("KESTREL_CONVERT", {"/usr/bin/convert"});
        m_strVips = FindTool("KESTREL_VIPS", {OnPath("vips")});
        // The output files of the children go here, so the folder has to exist before the first
        // run.
        MakeFolder(Work("logs"));
    }

    // Only the tools without which figures would be empty are required. convert and vips are
    // optional: when one is missing, the chart figure does without that side. The loop goes on
    // after a missing tool so that one start names them all.
    bool ToolsPresent() const {
        bool bOk = true;
        for (const auto& [pszName, strPath] :
             {std::pair{"curl", m_strCurl}, std::pair{"openssl", m_strOpenssl},
              std::pair{"md5sum", m_strMd5sum}}) {
            if (strPath.empty()) std::fprintf(stderr, "kestrel-bench-table: no %s\n", pszName);
            bOk = bOk && !strPath.empty();
        }
        return bOk;
    }

    void Run() {
        const CProduct big = LoadProduct(m_options.m_strBig);
        const CProduct items = LoadProduct(m_options.m_strItems);
        // A child's peak memory counts the pages it had from this process
        // before its exec; the memory figures come first, while this process
        // is at its smallest, and the empty process shows that floor.
        MeasureChart();
        MeasureBaseline();
        MeasureMd5(big);
        MeasureFetch(big);
        MeasureBigUpdate(big);
        MeasureItems(items, m_options.m_nRounds);
        // Declared outside the conditions because MeasureStore takes both. One that was not asked
        // for stays without items, and MeasureStore then skips its figures.
        CProduct delayed, cold;
        if (!m_options.m_strDelayed.empty()) {
            delayed = LoadProduct(m_options.m_strDelayed, m_options.m_delayCatalogue);
            MeasureDelayed(delayed);
        }
        if (!m_options.m_strCold.empty()) {
            cold = LoadProduct(m_options.m_strCold);
            MeasureCold(cold);
        }
        // Filled completely before a figure takes a reference to an element; a later push_back
        // could move the elements and leave the closures with dangling references.
        std::vector<CProduct> growth;
        for (const std::string& strSerial : m_options.m_growth)
            growth.push_back(LoadProduct(strSerial));
        // Needs the products loaded above and works with stores of its own below the work folder,
        // set through each child's environment. The growth figures after it run with the store off
        // for their fresh installs.
        MeasureStore(big, items, delayed, cold, growth);
        for (const CProduct& product : growth) MeasureItems(product, m_options.m_nGrowthRounds);
        PrintTable(big, items);
        PrintGrowth();
        PrintRounds();
    }

private:
    struct CRow {
        std::string m_strFigure;
        const CSide* m_pOurs;
        const CSide* m_pReference;
        std::string m_strGoal;  // empty: none to read
        double m_dGoal = 0;
    };
    // The figures of one product with many items, kept by serial in m_itemFigures. PrintTable
    // reads the entry of the --items product and PrintGrowth those of the two growth products.
    struct CItemFigures {
        std::size_t m_nCount = 0;
        CSide m_fresh, m_curlK, m_curlKSync, m_upToDate, m_md5sumC;
    };
    struct CDelayedFigures {
        // Stays 0 when the delay line was not measured; PrintTable tests it before it prints these
        // rows and their note.
        std::size_t m_nCount = 0;
        std::uintmax_t m_nItemSize = 0;
        CSide m_fresh, m_curlParallel, m_curlK;
    };
    // One store figure: ours and its reference.
    struct CStorePair {
        std::string m_strWhat;  // the product, or the figure; empty: not measured
        CSide m_ours, m_reference;
    };
    struct CStoreFigures {
        // A second card from a warm store.
        CStorePair m_secondItems, m_secondCold;
        // A first card, store on and off.
        CStorePair m_firstBig, m_firstItems, m_firstDelayed;
    };
    // Both sides are the same update of the same product and differ only in the store they read.
    // m_large takes the column of ours and m_small that of the reference, so the ratio shows
    // whether peak memory grows with the number of entries.
    struct CStoreMemory {
        std::string m_strWhat;
        std::size_t m_nSmallEntries = 0, m_nLargeEntries = 0;
        CSide m_large, m_small;
    };
    struct CColdFigures {
        // As in CDelayedFigures, 0 means that the figure was not asked for.
        std::size_t m_nCount = 0;
        std::uintmax_t m_nItemSize = 0;
        CSide m_upToDate, m_md5sumC;
    };

    fs::path Work(const std::string& strName) const { return m_options.m_work / strName; }
    std::string Log(const std::string& strName) const { return Work("logs/" + strName).string(); }
    std::string ItemUrl(const CProduct& p, const std::string& strId) const {
        return ItemUrl(m_strBase, p, strId);
    }
    // The base is a parameter because the same item is also fetched through the delay line, under
    // another port. The path must stay in step with ItemFile, which names the same item on disk.
    static std::string ItemUrl(const std::string& strBase, const CProduct& p,
                               const std::string& strId) {
        return strBase + "/files/" + p.m_strSerial + "/" + strId;
    }
    // The item as it lies in the catalogue that the service reads. It gives the expected size, and
    // for the large product it is the input of the MD5 figure.
    fs::path ItemFile(const CProduct& p, const std::string& strId) const {
        return p.m_catalogue / "www" / "files" / p.m_strSerial / strId;
    }

    CProduct LoadProduct(const std::string& strSerial) const {
        return LoadProduct(strSerial, m_options.m_catalogue);
    }
    CProduct LoadProduct(const std::string& strSerial, const fs::path& catalogue) const {
        CProduct product;
        product.m_catalogue = catalogue;
        product.m_strSerial = strSerial;
        product.m_sums = catalogue / "bench" / (strSerial + ".md5");
        std::istringstream lines(ReadText(product.m_sums));
        std::string strLine;
        // A line has 32 hex digits, two separator characters and then the name, so the digest is
        // columns 0 to 31 and the id starts at 34. Lines of 34 characters or fewer have no name
        // and are left out.
        while (std::getline(lines, strLine))
            if (strLine.size() > 34)
                product.m_items.emplace_back(strLine.substr(34), strLine.substr(0, 32));
        // front() of an empty list is undefined, so a product without items keeps the size 0.
        if (!product.m_items.empty())
            product.m_nItemSize = SizeOf(ItemFile(product, product.m_items.front().first));
        return product;
    }

    // Combines the child's own success with a look at what it produced, so that a fast run that
    // did no proper work doesn't count. The check runs after RunTimed has returned and adds
    // nothing to the measured time. A null check leaves the child's result as it is.
    CSample RunChecked(CChildCommand command, const std::function<bool()>& check) {
        CSample sample = RunTimed(command);
        if (sample.m_bOk && check) sample.m_bOk = check();
        return sample;
    }

    // --- the large file ------------------------------------------------------------

    void MeasureMd5(const CProduct& big) {
        // Expects at least one item in the product; MeasureFetch and MeasureBigUpdate rely on the
        // same thing.
        const std::string strFile = ItemFile(big, big.m_items.front().first).string();
        const std::string strMd5 = big.m_items.front().second;
        const std::string strOut = Log("md5.out");
        // Looks for the digest anywhere in the output, because our program prints it alone while
        // openssl puts text in front of it. The strings are copied into the closure, which is
        // stored in a member and outlives these locals.
        auto hasDigest = [strOut, strMd5] {
            return ReadText(strOut).find(strMd5) != std::string::npos;
        };
        m_md5Ours = {"FileMd5Hex", [=, this] {
                         return RunChecked(
                             {{m_options.m_strOurs, "md5", strFile}, "", strOut, Log("md5.err")},
                             hasDigest);
                     }};
        m_md5Ref = {"openssl dgst -md5", [=, this] {
                        return RunChecked(
                            {{m_strOpenssl, "dgst", "-md5", strFile}, "", strOut, Log("md5.err")},
                            hasDigest);
                    }};
        MeasureSideBySide("MD5 of the large file", {&m_md5Ours, &m_md5Ref}, m_options.m_nRounds);
    }

    // A fetch into a file that is gone again afterwards.
    std::function<CSample()> Fetch(std::vector<std::string> args, const fs::path& dest,
                                   std::uintmax_t nSize, const std::string& strLog) {
        return [=, this] {
            // Removed before the run so that a leftover can't pass the size check, and again after
            // it so that the next contender also starts by creating the file. Both removals lie
            // outside the measured time.
            RemoveAll(dest);
            CSample sample = RunChecked({args, "", Log(strLog + ".out"), Log(strLog + ".err")},
                                        [dest, nSize] { return SizeOf(dest) == nSize; });
            RemoveAll(dest);
            return sample;
        };
    }

    void MeasureFetch(const CProduct& big) {
        const std::string strUrl = ItemUrl(big, big.m_items.front().first);
        // Both sides write to the same path. That works because they run one after the other and
        // Fetch clears the path around each run.
        const fs::path dest = Work("fetched.bin");
        m_fetchOurs = {"FileFromUrl", Fetch({m_options.m_strOurs, "fetch", strUrl, dest.string()},
                                            dest, big.m_nItemSize, "fetch-ours")};
        m_fetchRef = {"curl -o", Fetch({m_strCurl, "-sS", "-o", dest.string(), strUrl}, dest,
                                       big.m_nItemSize, "fetch-curl")};
        MeasureSideBySide("FileFromUrl of the large file", {&m_fetchOurs, &m_fetchRef},
                          m_options.m_nRounds);
    }

    // Where an update run keeps its store of verified files.
    enum class EStore {
        Off,    // none: KESTREL_CACHE_LIMIT=0 (bench/run sets it for every program too)
        Empty,  // a new empty store, gone again after the run
        Warm,   // a store that holds the product already: every item comes from it
    };

    // kestrel-update-cli update of the product into dest, with its per-user
    // folders in xdg; env adds to the child's environment.
    CChildCommand UpdateCommand(const CProduct& p, const fs::path& dest, const fs::path& xdg,
                                CChildCommand::CEnv env, const std::string& strLog) const {
        // Both per-user folders point below the work folder, so a run neither reads nor changes
        // the data of the person who starts the benchmark.
        env.emplace_back("XDG_DATA_HOME", xdg.string());
        env.emplace_back("XDG_STATE_HOME", xdg.string());
        return {{m_options.m_strCli, "update", p.m_strSerial, "--dest", dest.string(),
                 "--accept-licence"},
                "",
                Log(strLog + ".out"),
                Log(strLog + ".err"),
                env};
    }

    static bool Installed(const CProduct& p, const fs::path& dest) {
        // Wants exactly as many entries as the product has items, so a missing file and an extra
        // one both fail. The size is compared for the first item only, which keeps the check quick
        // for large products.
        const fs::path folder = dest / "maps" / "Bench";
        return CountFiles(folder) == p.m_items.size() &&
               SizeOf(folder / p.m_items.front().first) == p.m_nItemSize;
    }

    // A fresh update of the product: an empty device folder, a new per-user
    // folder (no database), then kestrel-update-cli update.
    // env adds to the child's environment (the service's ports, say).
    CSample FreshUpdate(const CProduct& p, CChildCommand::CEnv env = {},
                        EStore eStore = EStore::Off, const fs::path& store = {}) {
        // The folder names carry the serial. The removals before the run make the update a fresh
        // one even after a run that was broken off.
        const fs::path dest = Work("device-" + p.m_strSerial);
        const fs::path xdg = Work("user-" + p.m_strSerial);
        RemoveAll(dest);
        RemoveAll(xdg);
        if (eStore == EStore::Empty) RemoveAll(store);
        MakeFolder(dest / "maps");
        MakeFolder(xdg);
        // The limit is stated for a run without a store too, so that it doesn't depend on what the
        // child would inherit.
        if (eStore == EStore::Off)
            env.emplace_back("KESTREL_CACHE_LIMIT", "0");
        else
            AddStore(env, store);
        const CChildCommand update = UpdateCommand(p, dest, xdg, env, "update-" + p.m_strSerial);
        // References to the locals are fine here, because RunChecked calls the check before it
        // returns and doesn't keep it.
        CSample sample = RunChecked(update, [&] {
            // Proves that the run did what its store setting says. With a new store, at least as
            // many entries as items must have arrived; with a warm one, the program must report
            // that the items came from it, or the figure would time a download instead.
            switch (eStore) {
                case EStore::Off:
                    break;
                case EStore::Empty:
                    if (StoreEntries(store) < p.m_items.size()) return false;
                    break;
                case EStore::Warm:
                    if (!AllFromStore(p, update.m_strStderr)) return false;
                    break;
            }
            return Installed(p, dest);
        });
        RemoveAll(dest);
        RemoveAll(xdg);
        // Only the new store is removed; a warm one is needed again in the next round and belongs
        // to the caller.
        if (eStore == EStore::Empty) RemoveAll(store);
        return sample;
    }

    void MeasureBigUpdate(const CProduct& big) {
        const fs::path dest = Work("fetched.bin");
        // Holds a reference to the product, so the caller's object must live until the rounds
        // below are over. Run keeps it as a local up to the end.
        m_bigUpdate = {"kestrel-update-cli update", [&big, this] { return FreshUpdate(big); }};
        m_bigCurl = {"curl -o", Fetch({m_strCurl, "-sS", "-o", dest.string(),
                                       ItemUrl(big, big.m_items.front().first)},
                                      dest, big.m_nItemSize, "update-curl")};
        // The same promise as ours: the file is on the medium when it ends.
        m_bigCurlSync = {"curl -o; sync -f",
                         Fetch({"sh", "-c", "\"$3\" -sS -o \"$1\" \"$2\" && sync -f \"$1\"", "sh",
                                dest.string(), ItemUrl(big, big.m_items.front().first), m_strCurl},
                               dest, big.m_nItemSize, "update-curl-sync")};
        MeasureSideBySide("fresh update of the large item",
                          {&m_bigUpdate, &m_bigCurl, &m_bigCurlSync}, m_options.m_nRounds);
    }

    // --- many small items ----------------------------------------------------------

    void MeasureItems(const CProduct& p, int nRounds) {
        // A growth product can be the --items product. The first result is kept then, with the
        // rounds it was measured in.
        if (m_itemFigures.count(p.m_strSerial)) return;  // measured already
        // Elements of a std::map stay in place when others are added, so the pointers to the sides
        // taken below remain good.
        CItemFigures& f = m_itemFigures[p.m_strSerial];
        f.m_nCount = p.m_items.size();
        f.m_fresh = {"kestrel-update-cli update", [&p, this] { return FreshUpdate(p); }};
        f.m_curlK = CurlConfig(p, m_strBase, "curl -K (one connection)", {});
        // Ours flushes every file before it goes into place: the same promise.
        f.m_curlKSync = CurlConfig(p, m_strBase, "curl -K; sync -f", {}, true);
        MeasureSideBySide("fresh install of " + Count(p.m_items.size()) + " items",
                          {&f.m_fresh, &f.m_curlK, &f.m_curlKSync}, nRounds);
        MeasureUpToDate(p, nRounds, false, f.m_upToDate, f.m_md5sumC);
    }

    // One curl process fetching every item into its own file, from strBase;
    // with bSync, followed by a flush of the folder's file system.
    CSide CurlConfig(const CProduct& p, const std::string& strBase, const std::string& strName,
                     const std::vector<std::string>& extraArgs, bool bSync = false) {
        // The config file and the folder are named after the serial, and "-far" keeps those of the
        // delay line apart from those of the local service, whose URLs differ.
        const std::string strTag = p.m_strSerial + (strBase == m_strBase ? "" : "-far");
        const fs::path config = Work("curl-" + strTag + ".cfg");
        std::string strConfig;
        // curl pairs the output lines with the URLs in order. The output is a bare name, so the
        // files land in the child's working folder.
        for (const auto& [strId, strMd5] : p.m_items)
            strConfig +=
                "url = \"" + ItemUrl(strBase, p, strId) + "\"\noutput = \"" + strId + "\"\n";
        WriteText(config, strConfig);
        const fs::path curlDir = Work("curl-" + strTag);
        std::vector<std::string> args{m_strCurl, "-sS"};
        // Wraps the command in a shell. After -c and the script, the path of curl becomes $0 and
        // its arguments become $@, so they pass through unchanged. The dot in "sync -f ." is the
        // working folder with the fetched files, and && keeps the failure of curl as the exit
        // status.
        if (bSync) args.insert(args.begin(), {"sh", "-c", "\"$0\" \"$@\" && sync -f ."});
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        args.insert(args.end(), {"-K", config.string()});
        const std::size_t nCount = p.m_items.size();
        return {strName, [=, this] {
                    // A new folder for each run, so that the count in the check covers the files
                    // of this run alone.
                    RemoveAll(curlDir);
                    MakeFolder(curlDir);
                    CSample sample =
                        RunChecked({args, curlDir.string(), Log("curl-k.out"), Log("curl-k.err")},
                                   [&] { return CountFiles(curlDir) == nCount; });
                    RemoveAll(curlDir);
                    return sample;
                }};
    }

    // The product installed once, then checked again and again by ours and
    // by md5sum -c; with bCold, its files leave the page cache before each run.
    void MeasureUpToDate(const CProduct& p, int nRounds, bool bCold, CSide& ours, CSide& ref) {
        const fs::path dest = Work("uptodate-" + p.m_strSerial);
        const fs::path xdg = Work("uptodate-user-" + p.m_strSerial);
        RemoveAll(dest);
        MakeFolder(dest / "maps");
        MakeFolder(xdg);
        // One command serves for the installation and for the re-runs. The same device and
        // per-user folders make the later runs find what the first one left.
        const CChildCommand update{
            {m_options.m_strCli, "update", p.m_strSerial, "--dest", dest.string(),
             "--accept-licence"},
            "",
            Log("uptodate-" + p.m_strSerial + ".out"),
            Log("uptodate-" + p.m_strSerial + ".err"),
            {{"XDG_DATA_HOME", xdg.string()}, {"XDG_STATE_HOME", xdg.string()}}};
        // Installs the product and is no sample; the rounds below measure only runs after this
        // one.
        RunTimed(update);
        const std::string strOut = update.m_strStdout;
        ours = {"kestrel-update-cli update", [=, this] {
                    // Evicting comes before RunChecked and so isn't timed. Each side does it for
                    // itself, because the run of the other side has just brought the files back
                    // into the cache.
                    if (bCold) EvictFromCache(dest);
                    // The output must say "Up to date" and may have no later line that starts with
                    // "OK ", so a mixed result doesn't pass as a plain re-check.
                    return RunChecked(update, [strOut] {
                        const std::string strText = ReadText(strOut);
                        return strText.find("Up to date") != std::string::npos &&
                               strText.find("\nOK ") == std::string::npos;
                    });
                }};
        const fs::path installed = dest / "maps" / "Bench";
        // Runs inside the installed folder because the names in the list are relative. With
        // --quiet only mismatches are printed, and the exit status tells whether the files match.
        ref = {"md5sum -c", [=, this] {
                   if (bCold) EvictFromCache(dest);
                   return RunChecked({{m_strMd5sum, "-c", "--quiet", p.m_sums.string()},
                                      installed.string(),
                                      Log("md5sum.out"),
                                      Log("md5sum.err")},
                                     nullptr);
               }};
        MeasureSideBySide(std::string("\"Up to date\" over ") + Count(p.m_items.size()) + " items" +
                              (bCold ? ", cold" : ""),
                          {&ours, &ref}, nRounds);
        // The stored closures can't be run again after this, since their folders are gone; from
        // here on only the samples are used.
        RemoveAll(dest);
        RemoveAll(xdg);
    }

    // The settings of the service behind the delay line (its certificate,
    // its digests), with the relay's ports in place of its own.
    CChildCommand::CEnv FarEnv() const {
        CChildCommand::CEnv far;
        std::istringstream settings(ReadText(m_options.m_delayEnv));
        std::string strLine;
        while (std::getline(settings, strLine)) {
            // Accepts lines with and without the shell's export. From export
            // KESTREL_SERVICE_HTTP_PORT='8080' the seven characters of "export " go first, the
            // text before the equals sign becomes the name, and the value loses its quotes and is
            // 8080.
            if (strLine.rfind("export ", 0) == 0) strLine.erase(0, 7);
            const std::size_t nEquals = strLine.find('=');
            if (nEquals == std::string::npos) continue;
            std::string strValue = strLine.substr(nEquals + 1);
            // The length test keeps a value of one lone quote from being taken for a quoted one.
            if (strValue.size() >= 2 && strValue.front() == '\'' && strValue.back() == '\'')
                strValue = strValue.substr(1, strValue.size() - 2);
            far.emplace_back(strLine.substr(0, nEquals), strValue);
        }
        const std::string strHttp = m_options.m_strDelayHttpPort;
        // Added after the settings from the file, which may hold the same names with the service's
        // own ports. The relay's values have to be the ones in force, or the run would go round
        // the delay line.
        far.emplace_back("KESTREL_SERVICE_HTTP_PORT", strHttp);
        far.emplace_back("KESTREL_SERVICE_HTTPS_PORT", m_options.m_strDelayHttpsPort);
        far.emplace_back("KESTREL_DATA_HOST", "127.0.0.1:" + strHttp);
        return far;
    }

    // A fresh install through the delay line, against curl over the same line.
    void MeasureDelayed(const CProduct& p) {
        CDelayedFigures& f = m_delayed;
        f.m_nCount = p.m_items.size();
        f.m_nItemSize = p.m_nItemSize;
        const std::string strFarBase = "http://127.0.0.1:" + m_options.m_strDelayHttpPort;
        // The settings are read once, when the closure is made, and kept in it, so the rounds
        // don't read the file again.
        f.m_fresh = {"kestrel-update-cli update",
                     [&p, far = FarEnv(), this] { return FreshUpdate(p, far); }};
        // Two references: one with up to six transfers at a time, which the table sets a goal
        // against, and one over a single connection, which it shows without a goal.
        f.m_curlParallel = CurlConfig(p, strFarBase, "curl --parallel-max 6 -K",
                                      {"--parallel", "--parallel-max", "6"});
        f.m_curlK = CurlConfig(p, strFarBase, "curl -K (one connection)", {});
        MeasureSideBySide("fresh install of " + Count(p.m_items.size()) + " items, " +
                              std::to_string(2 * m_options.m_nDelayMs) + " ms round trip",
                          {&f.m_fresh, &f.m_curlParallel, &f.m_curlK}, m_options.m_nRounds);
    }

    void MeasureCold(const CProduct& p) {
        m_cold.m_nCount = p.m_items.size();
        m_cold.m_nItemSize = p.m_nItemSize;
        MeasureUpToDate(p, m_options.m_nRounds, true, m_cold.m_upToDate, m_cold.m_md5sumC);
    }

    // --- the store of verified files ---------------------------------------------------

    // A store's folder and limit for an update run.
    void AddStore(CChildCommand::CEnv& env, const fs::path& store) const {
        // The variable names the parent folder; StoreEntries looks for the entries in
        // KestrelUpdater/items below it. The limit must be set by then, which MeasureStore does
        // first.
        env.emplace_back("XDG_CACHE_HOME", store.string());
        env.emplace_back("KESTREL_CACHE_LIMIT", std::to_string(m_nStoreLimit));
    }

    // The entries of the store in the cache folder store.
    static std::size_t StoreEntries(const fs::path& store) {
        std::error_code ec;
        std::size_t n = 0;
        // A store that doesn't exist yet gives 0, because the failed iterator sets ec and the loop
        // doesn't start. Folders are walked through but not counted.
        for (fs::recursive_directory_iterator it(store / "KestrelUpdater" / "items", ec), end;
             !ec && it != end; it.increment(ec))
            n += it->is_regular_file(ec) ? 1 : 0;
        return n;
    }

    // The closing lines (on standard error) say that every item came from the
    // store.
    static bool AllFromStore(const CProduct& p, const std::string& strStderr) {
        const std::string strText = ReadText(strStderr);
        // For 1000 items this looks for "(1000 of them, ", without a thousands separator. The
        // bracket in front keeps 11000 from matching, and the second search starts at the first
        // match so that the two parts are found in that order.
        const std::size_t nAt = strText.find("(" + std::to_string(p.m_items.size()) + " of them, ");
        return nAt != std::string::npos &&
               strText.find("from the store)", nAt) != std::string::npos;
    }

    // A first card of the product with the store on, installed into card;
    // false (and said) when the store did not take every item.
    bool FillStore(const CProduct& p, const fs::path& store, const fs::path& card) {
        std::fprintf(stderr, "  the store in %s: filling it with %s\n", store.filename().c_str(),
                     p.m_strSerial.c_str());
        const fs::path xdg = Work("user-fill");
        RemoveAll(card);
        RemoveAll(xdg);
        MakeFolder(card / "maps");
        MakeFolder(xdg);
        // Several products share one store, so success is judged by the growth. A store with 1,000
        // entries must have at least 1,500 after a product of 500 items.
        const std::size_t nBefore = StoreEntries(store);
        CChildCommand::CEnv env;
        AddStore(env, store);
        const CSample sample = RunTimed(UpdateCommand(p, card, xdg, env, "fill-" + p.m_strSerial));
        // The per-user folder goes, but the card stays: CopyCard uses it as its source, and the
        // caller removes it.
        RemoveAll(xdg);
        const bool bOk =
            sample.m_bOk && Installed(p, card) && StoreEntries(store) >= nBefore + p.m_items.size();
        if (!bOk)
            std::fprintf(stderr, "kestrel-bench-table: the store did not take %s (log: %s)\n",
                         p.m_strSerial.c_str(), Log("fill-" + p.m_strSerial + ".err").c_str());
        return bOk;
    }

    // The first card's device folder copied to a fresh one and flushed: what
    // a second card from the store has to do at least.
    CSide CopyCard(const CProduct& p, const fs::path& card) {
        const fs::path dest = Work("copy-" + p.m_strSerial);
        return {"cp -r; sync -f", [=, this] {
                    // cp -r into a folder that exists would put the card inside it instead of
                    // making a copy under that name, and the check would then find nothing in
                    // place.
                    RemoveAll(dest);
                    CSample sample =
                        RunChecked({{"sh", "-c", "cp -r \"$1\" \"$2\" && sync -f \"$2\"", "sh",
                                     card.string(), dest.string()},
                                    "",
                                    Log("copy.out"),
                                    Log("copy.err")},
                                   [&] { return Installed(p, dest); });
                    RemoveAll(dest);
                    return sample;
                }};
    }

    // A second card of the product from the store that its first card
    // filled, against a copy of that first card.
    void MeasureSecondCard(const CProduct& p, CStorePair& pair) {
        // The store isn't cleared here. MeasureStore empties it once before the first call, and
        // MeasureStoreMemory goes on with what these calls put in.
        const fs::path store = Work("store-warm");
        const fs::path card = Work("first-card-" + p.m_strSerial);
        FillStore(p, store, card);
        pair.m_strWhat = Count(p.m_items.size()) + " x " + SizeText(p.m_nItemSize);
        pair.m_ours = {"kestrel-update-cli update",
                       [&p, store, this] { return FreshUpdate(p, {}, EStore::Warm, store); }};
        pair.m_reference = CopyCard(p, card);
        MeasureSideBySide("second card of " + pair.m_strWhat + ", store warm",
                          {&pair.m_ours, &pair.m_reference}, m_options.m_nRounds);
        // Only after the rounds, since the reference copies this card each time.
        RemoveAll(card);
    }

    // A first card with a new empty store each round, against the same
    // without a store; env adds to the update's environment.
    void MeasureFirstCard(const CProduct& p, CChildCommand::CEnv env, const std::string& strWhat,
                          CStorePair& pair) {
        const fs::path store = Work("store-first");
        pair.m_strWhat = strWhat;
        // Both sides make the same update with the same environment and differ only in the store
        // setting, so the ratio shows what filling a store costs a first card.
        pair.m_ours = {"update, store on", [&p, env, store, this] {
                           return FreshUpdate(p, env, EStore::Empty, store);
                       }};
        pair.m_reference = {"the same, store off", [&p, env, this] { return FreshUpdate(p, env); }};
        MeasureSideBySide(strWhat + ", store on and off", {&pair.m_ours, &pair.m_reference},
                          m_options.m_nRounds);
    }

    // The peak memory of a second card of the product from a store that
    // holds it alone, and from one that holds the other products too.
    void MeasureStoreMemory(const CProduct& p, const std::vector<CProduct>& others) {
        const fs::path small = Work("store-small");
        // Expected to hold p already, from MeasureSecondCard; only the other products are added
        // below. Called without that step, the runs from the large store would fail their check.
        const fs::path large = Work("store-warm");  // the second cards' store
        const fs::path card = Work("first-card-fill");
        RemoveAll(small);
        FillStore(p, small, card);
        for (const CProduct& other : others)
            if (other.m_strSerial != p.m_strSerial) FillStore(other, large, card);
        RemoveAll(card);
        CStoreMemory& m = m_storeMemory;
        // Counted after the filling and used only for the labels in the table and the notes.
        m.m_nSmallEntries = StoreEntries(small);
        m.m_nLargeEntries = StoreEntries(large);
        m.m_strWhat = Count(p.m_items.size()) + " x " + SizeText(p.m_nItemSize);
        m.m_large = {"kestrel-update-cli update",
                     [&p, large, this] { return FreshUpdate(p, {}, EStore::Warm, large); }};
        m.m_small = {"store of " + Count(m.m_nSmallEntries) + " entries",
                     [&p, small, this] { return FreshUpdate(p, {}, EStore::Warm, small); }};
        MeasureSideBySide("second card of " + m.m_strWhat + ", a small and a large store",
                          {&m.m_large, &m.m_small}, m_options.m_nRounds);
        RemoveAll(small);
    }

    void MeasureStore(const CProduct& big, const CProduct& items, const CProduct& delayed,
                      const CProduct& cold, const std::vector<CProduct>& growth) {
        // Room for every product of the table, in whole GiB: nothing is evicted.
        std::uintmax_t nAll = 0;
        for (const CProduct* pProduct : {&big, &items, &cold})
            nAll += pProduct->m_items.size() * pProduct->m_nItemSize;
        for (const CProduct& product : growth) nAll += product.m_items.size() * product.m_nItemSize;
        const std::uintmax_t nGiB = std::uintmax_t{1} << 30;
        // A quarter is added for room and the sum is rounded up to a whole GiB, with 2 GiB as the
        // least. Products of 3 GiB together give 3.75 and so 4 GiB; those of 1 GiB give 1.25,
        // rounded to 2. This has to happen before the first update with a store, because AddStore
        // reads the value.
        m_nStoreLimit = std::max(kStoreLimitAtLeast, (nAll + nAll / 4 + nGiB - 1) / nGiB * nGiB);
        // A store left by an earlier start would hold the items already, and FillStore counts how
        // many new entries appear.
        RemoveAll(Work("store-warm"));
        MeasureSecondCard(items, m_store.m_secondItems);
        if (!cold.m_items.empty()) MeasureSecondCard(cold, m_store.m_secondCold);
        MeasureFirstCard(big, {}, "fresh one-item update of " + SizeText(big.m_nItemSize),
                         m_store.m_firstBig);
        MeasureFirstCard(
            items, {},
            "fresh install of " + Count(items.m_items.size()) + " x " + SizeText(items.m_nItemSize),
            m_store.m_firstItems);
        if (!delayed.m_items.empty())
            MeasureFirstCard(delayed, FarEnv(),
                             "fresh install of " + Count(delayed.m_items.size()) + " x " +
                                 SizeText(delayed.m_nItemSize) + ", " +
                                 std::to_string(2 * m_options.m_nDelayMs) + " ms RTT",
                             m_store.m_firstDelayed);
        // Has to stand between the second cards, whose store it reuses, and the removal of that
        // store.
        MeasureStoreMemory(items, growth);
        RemoveAll(Work("store-warm"));
    }

    // --- the chart -------------------------------------------------------------------

    void MeasureChart() {
        const fs::path dir = Work("chart");
        MakeFolder(dir);
        const std::string strJpeg = (dir / "source.jpg").string();
        const std::string strChart = (dir / "source.chart").string();
        const std::string strTarget = Log("chart-target.out");
        // Writes the same picture as a JPEG for the references and as a chart for us, and prints
        // the size that the reduction will choose, so that the contenders aim at the same
        // dimensions.
        RunTimed({{m_options.m_strOurs, "make-chart", strJpeg, strChart}, "", strTarget});
        std::istringstream target(ReadText(strTarget));
        // If make-chart printed nothing, both stay 0, no real picture passes the size check and
        // the chart cells read "failed".
        target >> m_nChartWidth >> m_nChartHeight;
        const int nW = m_nChartWidth, nH = m_nChartHeight;
        // Builds the check for one output file. The offset is a parameter because our result has
        // the chart header in front of the JPEG stream and those of the references don't.
        auto sized = [nW, nH](fs::path path, std::size_t nOffset) {
            return [=] {
                int nWidth = 0, nHeight = 0;
                return JpegSize(path, nOffset, nWidth, nHeight) && nWidth == nW && nHeight == nH;
            };
        };
        const fs::path ours = dir / "reduced.chart";
        m_chartOurs = {"ReduceChartImage", [=, this] {
                           // The reduction works in place, so each run needs the full-size chart
                           // again; without the copy, the later rounds would start from a reduced
                           // one. The copy is made before the timing begins.
                           fs::copy_file(strChart, ours, fs::copy_options::overwrite_existing);
                           return RunChecked({{m_options.m_strOurs, "reduce", ours.string(),
                                               Fixed(kChartMinScale, 1)},
                                              "",
                                              Log("chart.out"),
                                              Log("chart.err")},
                                             sized(ours, kChartHeaderBytes));
                       }};
        std::vector<CSide*> sides{&m_chartOurs};
        // Both references write 4:2:0 chroma at quality 95, as the reduction does.
        const fs::path converted = dir / "convert.jpg";
        // The exclamation mark after the size makes convert keep to both dimensions instead of
        // fitting the aspect ratio, which the exact size check needs.
        if (!m_strConvert.empty()) {
            m_chartConvert = {
                "convert -filter box", [=, this] {
                    RemoveAll(converted);
                    return RunChecked(
                        {{m_strConvert, strJpeg, "-filter", "box", "-resize",
                          std::to_string(nW) + "x" + std::to_string(nH) + "!", "-sampling-factor",
                          "2x2", "-quality", "95", converted.string()},
                         "",
                         Log("convert.out"),
                         Log("convert.err")},
                        sized(converted, 0));
                }};
            sides.push_back(&m_chartConvert);
        }
        // vips takes scale factors, not a size, so the target is divided by the 4000 by 3000 of
        // the source. A width of 2400 gives 0.60000000; eight decimals keep the error far below
        // one pixel, so that the rounded size meets the target.
        const fs::path resized = dir / "vips.jpg";
        if (!m_strVips.empty()) {
            m_chartVips = {
                "vips resize", [=, this] {
                    RemoveAll(resized);
                    return RunChecked(
                        {{m_strVips, "resize", strJpeg,
                          resized.string() + "[Q=95,subsample-mode=on]",
                          Fixed(static_cast<double>(nW) / 4000.0, 8), "--vscale",
                          Fixed(static_cast<double>(nH) / 3000.0, 8), "--kernel", "linear"},
                         "",
                         Log("vips.out"),
                         Log("vips.err")},
                        sized(resized, 0));
                }};
            sides.push_back(&m_chartVips);
        }
        MeasureSideBySide("chart reduction", sides, m_options.m_nRounds);
    }

    void MeasureBaseline() {
        m_baseline = {"true (an empty process)",
                      [this] { return RunChecked({{"true"}}, nullptr); }};
        MeasureSideBySide("baseline", {&m_baseline}, m_options.m_nRounds);
    }

    // --- output ----------------------------------------------------------------------

    static std::string Cell(const CSide& side, bool bMemory = false) {
        // Checked first, so that a median over partly failed runs never appears as a figure.
        if (!side.Ok()) return "failed";
        return bMemory ? Fixed(side.Peak(), 1) + " MiB" : Seconds(side.Wall());
    }

    static void PrintRow(const std::string& strFigure, const CSide& ours, const CSide& reference,
                         const std::string& strGoal, double dGoal, bool bMemory = false) {
        std::string strRatio = "-", strRead = "";
        if (ours.Ok() && reference.Ok()) {
            // The reference is divided by ours, so a higher ratio is better for us: 1.9 s against
            // our 2.0 s gives 0.95.
            const double dRatio =
                bMemory ? reference.Peak() / ours.Peak() : reference.Wall() / ours.Wall();
            strRatio = Fixed(dRatio, 2);
            // Compares the exact ratio, not the printed one: 0.9496 is shown as 0.95 but doesn't
            // meet a goal of 0.95. A goal of 0 gives no verdict, and the goal's text stands alone.
            if (dGoal > 0) strRead = dRatio >= dGoal ? " (met)" : " (not met)";
        }
        std::printf("| %-50s | %-10s | %-26s | %-10s | %-8s | %-22s |\n", strFigure.c_str(),
                    Cell(ours, bMemory).c_str(), reference.m_strName.c_str(),
                    Cell(reference, bMemory).c_str(), strRatio.c_str(),
                    (strGoal + strRead).c_str());
    }

    void PrintTable(const CProduct& big, const CProduct& items) {
        const std::string strBig = SizeText(big.m_nItemSize);
        const std::string strItems =
            Count(items.m_items.size()) + " x " + SizeText(items.m_nItemSize);
        // at() throws for a product without figures, so MeasureItems must have run for it, as Run
        // sees to.
        const CItemFigures& f = m_itemFigures.at(items.m_strSerial);
        std::printf(
            "\nMedians of %d rounds after a warm-up round (runs under %.1f s: as many rounds as "
            "take about %.0f s a side, up to %d); ratio = reference / ours, above 1 means ours "
            "is faster (for memory: uses less).\n\n",
            m_options.m_nRounds, kShortRunSeconds, kShortFigureSeconds, kMostRounds);
        std::printf("| %-50s | %-10s | %-26s | %-10s | %-8s | %-22s |\n", "figure", "ours",
                    "reference", "ref", "ratio", "goal");
        // Each run of dashes is two longer than its column, for the spaces beside the bars. A
        // change of width has to be made here, in the heading and in PrintRow.
        std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(52, '-').c_str(),
                    std::string(12, '-').c_str(), std::string(28, '-').c_str(),
                    std::string(12, '-').c_str(), std::string(10, '-').c_str(),
                    std::string(24, '-').c_str());
        PrintRow("MD5 of a " + strBig + " cached file (FileMd5Hex)", m_md5Ours, m_md5Ref,
                 "keep >= 0.98", 0.98);
        PrintRow("FileFromUrl alone, " + strBig, m_fetchOurs, m_fetchRef, "keep >= 0.95", 0.95);
        PrintRow("fresh one-item update of " + strBig, m_bigUpdate, m_bigCurl, ">= 0.95", 0.95);
        PrintRow("fresh one-item update of " + strBig, m_bigUpdate, m_bigCurlSync, ">= 0.95", 0.95);
        PrintRow("fresh install of " + strItems, f.m_fresh, f.m_curlK, ">= 0.8", 0.8);
        PrintRow("fresh install of " + strItems, f.m_fresh, f.m_curlKSync, ">= 0.8", 0.8);
        if (m_delayed.m_nCount > 0) {
            const std::string strDelayed = "fresh install of " + Count(m_delayed.m_nCount) + " x " +
                                           SizeText(m_delayed.m_nItemSize) + ", " +
                                           std::to_string(2 * m_options.m_nDelayMs) + " ms RTT";
            PrintRow(strDelayed, m_delayed.m_fresh, m_delayed.m_curlParallel, ">= 1.0", 1.0);
            PrintRow(strDelayed, m_delayed.m_fresh, m_delayed.m_curlK, "", 0);
        }
        PrintRow("\"Up to date\" re-run over " + strItems + ", warm", f.m_upToDate, f.m_md5sumC,
                 ">= 0.8", 0.8);
        if (m_cold.m_nCount > 0)
            PrintRow("\"Up to date\" re-run over " + Count(m_cold.m_nCount) + " x " +
                         SizeText(m_cold.m_nItemSize) + ", cold",
                     m_cold.m_upToDate, m_cold.m_md5sumC, ">= 10", 10);
        PrintStoreRows();
        const std::string strChart = "chart 4000x3000 -> " + std::to_string(m_nChartWidth) + "x" +
                                     std::to_string(m_nChartHeight);
        for (const CSide* pReference : {&m_chartConvert, &m_chartVips}) {
            // No samples means that the tool was not found and the side never joined the figure.
            // Its two rows, both taken from the same runs, are left out.
            if (pReference->m_samples.empty()) continue;
            PrintRow(strChart + ", time", m_chartOurs, *pReference, "keep", 0);
            PrintRow(strChart + ", peak memory", m_chartOurs, *pReference, "keep", 0, true);
        }
        if (m_baseline.Ok())
            std::printf(
                "(an empty process peaks at %.1f MiB here: the floor of the memory "
                "figures)\n",
                m_baseline.Peak());
        if (m_chartConvert.m_samples.empty())
            std::printf("(ImageMagick's /usr/bin/convert is not installed: no row for it)\n");
        if (m_chartVips.m_samples.empty()) std::printf("(vips is not installed: no row for it)\n");
        std::printf(
            "\nThe large item is served by the local service over loopback; each update run also\n"
            "fetches the service's small elevation stand-ins, the lookup and the documents.\n");
        if (m_delayed.m_nCount > 0)
            std::printf(
                "Over the delay line every byte waits %d ms each way and each new connection one\n"
                "round trip more; the lookup, the documents and the licence go through it too.\n",
                m_options.m_nDelayMs);
        if (m_cold.m_nCount > 0)
            std::printf(
                "\"Cold\": the installed files are dropped from the page cache (posix_fadvise\n"
                "DONTNEED) before each run of either side.\n");
        PrintStoreNotes();
    }

    void PrintStoreRows() const {
        // An empty m_strWhat marks a pair that was not measured, such as the cold product without
        // --cold.
        for (const CStorePair* pPair : {&m_store.m_secondItems, &m_store.m_secondCold})
            if (!pPair->m_strWhat.empty())
                PrintRow("second card of " + pPair->m_strWhat + ", store warm", pPair->m_ours,
                         pPair->m_reference, ">= 0.8", 0.8);
        for (const CStorePair* pPair :
             {&m_store.m_firstBig, &m_store.m_firstItems, &m_store.m_firstDelayed})
            if (!pPair->m_strWhat.empty())
                PrintRow(pPair->m_strWhat + ", store on", pPair->m_ours, pPair->m_reference,
                         ">= 0.95", 0.95);
        // The run from the large store stands where ours does. A ratio of 0.95 or more therefore
        // says that it needs at most about 5 % more memory than the run from the small one.
        const CStoreMemory& m = m_storeMemory;
        if (!m.m_strWhat.empty())
            PrintRow("peak memory, second card, store of " + Count(m.m_nLargeEntries) + " entries",
                     m.m_large, m.m_small, ">= 0.95", 0.95, true);
    }

    void PrintStoreNotes() const {
        std::printf(
            "\"Second card\": a fresh device folder updated from a store that a first card\n"
            "filled (no item over the network), against cp -r of that first card's folder and\n"
            "sync -f. \"Store on\": a new empty store each round (limit %s), against the same\n"
            "update without one.\n",
            SizeText(m_nStoreLimit).c_str());
        const CStoreMemory& m = m_storeMemory;
        if (!m.m_strWhat.empty())
            std::printf(
                "The peak memory row: a second card of %s from a store of %s entries (the\n"
                "other products' too), against one of %s entries (that product's alone).\n",
                m.m_strWhat.c_str(), Count(m.m_nLargeEntries).c_str(),
                Count(m.m_nSmallEntries).c_str());
    }

    void PrintGrowth() {
        // The comparison needs exactly two products. With another number they are still measured,
        // and PrintRounds lists their rounds.
        if (m_options.m_growth.size() != 2) return;
        const CItemFigures& a = m_itemFigures.at(m_options.m_growth[0]);
        const CItemFigures& b = m_itemFigures.at(m_options.m_growth[1]);
        // How many times more items the second product has, 10 for 1,000 and 10,000. A growth
        // below this means that the time per item falls.
        const double dLinear = static_cast<double>(b.m_nCount) / static_cast<double>(a.m_nCount);
        std::printf(
            "\nGrowth from %s to %s items (time at %s / time at %s; %.0f would be linear):\n\n",
            Count(a.m_nCount).c_str(), Count(b.m_nCount).c_str(), Count(b.m_nCount).c_str(),
            Count(a.m_nCount).c_str(), dLinear);
        std::printf("| %-22s | %-26s | %-10s | %-10s | %-7s |\n", "run", "program",
                    ("at " + Count(a.m_nCount)).c_str(), ("at " + Count(b.m_nCount)).c_str(),
                    "growth");
        std::printf("|%s|%s|%s|%s|%s|\n", std::string(24, '-').c_str(),
                    std::string(28, '-').c_str(), std::string(12, '-').c_str(),
                    std::string(12, '-').c_str(), std::string(9, '-').c_str());
        auto row = [](const char* pszRun, const CSide& x, const CSide& y) {
            // Here the later time is divided by the earlier one, the other way round than a ratio
            // in the main table, so lower is better: 0.5 s and 4.0 s give 8.0.
            const std::string strGrowth = x.Ok() && y.Ok() ? Fixed(y.Wall() / x.Wall(), 1) : "-";
            std::printf("| %-22s | %-26s | %-10s | %-10s | %-7s |\n", pszRun, x.m_strName.c_str(),
                        Cell(x).c_str(), Cell(y).c_str(), strGrowth.c_str());
        };
        row("fresh install", a.m_fresh, b.m_fresh);
        row("fresh install", a.m_curlK, b.m_curlK);
        row("\"Up to date\" re-run", a.m_upToDate, b.m_upToDate);
        row("\"Up to date\" re-run", a.m_md5sumC, b.m_md5sumC);
    }

    static void PrintSide(const std::string& strFigure, const CSide& side, double dMiB = 0) {
        // Lets PrintRounds pass sides without asking whether their figure ran.
        if (side.m_samples.empty()) return;
        std::string strRounds;
        for (const CSample& s : side.m_samples) {
            strRounds += " ";
            strRounds += Fixed(s.m_dWall, 3);
            if (!s.m_bOk) strRounds += "(failed, exit " + std::to_string(s.m_nExit) + ")";
        }
        // A long list is hard to read, so it gets its count in front and the quartiles behind. The
        // walls are sorted in a copy and the rounds stay in the order they ran. With 41 rounds the
        // quartiles are the sorted values at index 10 and 30.
        if (side.m_samples.size() > 9) {
            std::vector<double> walls;
            for (const CSample& s : side.m_samples) walls.push_back(s.m_dWall);
            std::sort(walls.begin(), walls.end());
            strRounds = " (" + std::to_string(walls.size()) + ")" + strRounds + "; quartiles " +
                        Fixed(walls[walls.size() / 4], 3) + " " +
                        Fixed(walls[walls.size() * 3 / 4], 3);
        }
        std::printf("%-34s %-26s warm-up %.3f%s; rounds%s; median CPU %.3f s, peak %.1f MiB",
                    strFigure.c_str(), side.m_strName.c_str(), side.m_warmUp.m_dWall,
                    side.m_warmUp.m_bOk ? "" : " (failed)", strRounds.c_str(), side.Cpu(),
                    side.Peak());
        // The amount of data is divided by the median wall time, so 1024 MiB in 2.0 s gives 512
        // MiB/s. A dMiB of 0 means that no rate applies.
        if (dMiB > 0 && side.Ok()) std::printf(", %.0f MiB/s", dMiB / side.Wall());
        std::printf("\n");
    }

    void PrintRounds() {
        std::printf("\nEvery round, wall seconds (logs in %s):\n", Work("logs").c_str());
        const double dBig = static_cast<double>(LoadProduct(m_options.m_strBig).m_nItemSize) / kMiB;
        PrintSide("MD5", m_md5Ours, dBig);
        PrintSide("MD5", m_md5Ref, dBig);
        PrintSide("FileFromUrl", m_fetchOurs, dBig);
        PrintSide("FileFromUrl", m_fetchRef, dBig);
        PrintSide("one-item update", m_bigUpdate, dBig);
        PrintSide("one-item update", m_bigCurl, dBig);
        PrintSide("one-item update", m_bigCurlSync, dBig);
        PrintSide("fresh install, delay line", m_delayed.m_fresh);
        PrintSide("fresh install, delay line", m_delayed.m_curlParallel);
        PrintSide("fresh install, delay line", m_delayed.m_curlK);
        // The re-run reads the files of all items, so the rate is taken over the count times the
        // size. Both are 0 when the figure was not measured, and then nothing is printed.
        const double dCold =
            static_cast<double>(m_cold.m_nCount) * static_cast<double>(m_cold.m_nItemSize) / kMiB;
        PrintSide("up to date, cold", m_cold.m_upToDate, dCold);
        PrintSide("up to date, cold", m_cold.m_md5sumC, dCold);
        // The map is sorted by serial, so the products appear in that order and not in the order
        // they were measured.
        for (const auto& [strSerial, f] : m_itemFigures) {
            const std::string strCount = Count(f.m_nCount) + " items";
            PrintSide("fresh install, " + strCount, f.m_fresh);
            PrintSide("fresh install, " + strCount, f.m_curlK);
            PrintSide("fresh install, " + strCount, f.m_curlKSync);
            PrintSide("up to date, " + strCount, f.m_upToDate);
            PrintSide("up to date, " + strCount, f.m_md5sumC);
        }
        for (const CStorePair* pPair : {&m_store.m_secondItems, &m_store.m_secondCold}) {
            PrintSide("second card, " + pPair->m_strWhat, pPair->m_ours);
            PrintSide("second card, " + pPair->m_strWhat, pPair->m_reference);
        }
        for (const CStorePair* pPair :
             {&m_store.m_firstBig, &m_store.m_firstItems, &m_store.m_firstDelayed}) {
            PrintSide(pPair->m_strWhat, pPair->m_ours);
            PrintSide(pPair->m_strWhat, pPair->m_reference);
        }
        PrintSide("second card, large store", m_storeMemory.m_large);
        PrintSide("second card, small store", m_storeMemory.m_small);
        PrintSide("chart reduction", m_chartOurs);
        PrintSide("chart reduction", m_chartConvert);
        PrintSide("chart reduction", m_chartVips);
        PrintSide("baseline", m_baseline);
    }

    COptions m_options;
    std::string m_strBase;
    std::string m_strCurl, m_strOpenssl, m_strMd5sum, m_strConvert, m_strVips;
    CSide m_md5Ours, m_md5Ref, m_fetchOurs, m_fetchRef, m_bigUpdate, m_bigCurl, m_bigCurlSync;
    CDelayedFigures m_delayed;
    CColdFigures m_cold;
    CStoreFigures m_store;
    CStoreMemory m_storeMemory;
    // Raised by MeasureStore when the products need more room; AddStore hands it to the children
    // and the notes print it.
    std::uintmax_t m_nStoreLimit = kStoreLimitAtLeast;
    CSide m_chartOurs, m_chartConvert, m_chartVips, m_baseline;
    int m_nChartWidth = 0, m_nChartHeight = 0;
    // By serial. A map rather than a vector because MeasureItems keeps references to its elements.
    std::map<std::string, CItemFigures> m_itemFigures;
};

bool ParseOptions(int argc, char** argv, COptions& options) {
    // Takes the arguments in pairs of name and value. A last name without a value isn't looked at
    // here; the test of argc at the end rejects it.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string strName = argv[i], strValue = argv[i + 1];
        if (strName == "--catalogue")
            options.m_catalogue = strValue;
        else if (strName == "--work")
            options.m_work = strValue;
        else if (strName == "--ours")
            options.m_strOurs = strValue;
        else if (strName == "--cli")
            options.m_strCli = strValue;
        else if (strName == "--big")
            options.m_strBig = strValue;
        else if (strName == "--items")
            options.m_strItems = strValue;
        else if (strName == "--rounds")
            options.m_nRounds = std::max(1, std::atoi(strValue.c_str()));
        else if (strName == "--growth-rounds")
            options.m_nGrowthRounds = std::max(1, std::atoi(strValue.c_str()));
        else if (strName == "--delayed")
            options.m_strDelayed = strValue;
        else if (strName == "--delay-ports") {
            // Both ports are needed in one value, HTTP first; without a comma the whole command
            // line is refused.
            const std::size_t nComma = strValue.find(',');
            if (nComma == std::string::npos) return false;
            options.m_strDelayHttpPort = strValue.substr(0, nComma);
            options.m_strDelayHttpsPort = strValue.substr(nComma + 1);
        } else if (strName == "--delay-ms")
            options.m_nDelayMs = std::max(0, std::atoi(strValue.c_str()));
        else if (strName == "--cold")
            options.m_strCold = strValue;
        else if (strName == "--delay-catalogue")
            options.m_delayCatalogue = strValue;
        else if (strName == "--delay-env")
            options.m_delayEnv = strValue;
        else if (strName == "--growth") {
            // Splits at the commas and adds to the list, so a repeated --growth extends it.
            // PrintGrowth prints its table only for two serials.
            std::stringstream serials(strValue);
            std::string strSerial;
            while (std::getline(serials, strSerial, ',')) options.m_growth.push_back(strSerial);
        } else
            return false;
    }
    // A figure over the delay line makes no sense without the relay's port, the catalogue to check
    // against and the settings of the second service.
    if (!options.m_strDelayed.empty() &&
        (options.m_strDelayHttpPort.empty() || options.m_delayCatalogue.empty() ||
         options.m_delayEnv.empty()))
        return false;
    // argc counts the program's name too, so complete pairs make it odd. The options named here
    // are required; the others have defaults or switch on further figures.
    return argc % 2 == 1 && !options.m_catalogue.empty() && !options.m_work.empty() &&
           !options.m_strOurs.empty() && !options.m_strCli.empty() && !options.m_strBig.empty() &&
           !options.m_strItems.empty();
}

}  // namespace

// Exit status 2 means a wrong command line and 3 a missing tool. Once the figures have run the
// status is 0, even when a cell says "failed" or a goal is not met, so a caller has to read the
// table for that.
int main(int argc, char** argv) {
    COptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: kestrel-bench-table --catalogue DIR --work DIR --ours EXE --cli EXE\n"
                     "           --big SERIAL --items SERIAL [--growth SERIAL,SERIAL]\n"
                     "           [--rounds N] [--growth-rounds N]\n"
                     "           [--delayed SERIAL --delay-ports HTTP,HTTPS --delay-ms MS\n"
                     "            --delay-catalogue DIR --delay-env FILE] [--cold SERIAL]\n");
        return 2;
    }
    CBench bench(options);
    if (!bench.ToolsPresent()) return 3;
    bench.Run();
    return 0;
}
