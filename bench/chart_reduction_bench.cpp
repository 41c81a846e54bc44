// Reduces a realistic 4000 x 3000 chart image and, in the same run, has
// ImageMagick do the same box resize to the same size at quality 95. Each
// reduction runs in a child process of its own, so that wall time, CPU time
// and peak resident memory (from wait4) are measured the same way for both.
//
//   chart_reduction_bench [runs]     (default 5; medians are shown)
//   KESTREL_CONVERT=/path/to/convert overrides the ImageMagick program.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chart/chart_image_header.h"
#include "chart/chart_reduction.h"
#include "chart_sample.h"

// After <cstddef> and <cstdio>: jpeglib.h needs size_t and FILE declared.
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

constexpr int kWidth = kSampleChartWidth;
constexpr int kHeight = kSampleChartHeight;
// Goes to both ChooseChartReduction and ReduceChartImage, so that convert's target and the
// measured reduction rest on the same minimum.
constexpr double kMinScale = 0.6;

// Parses only the JPEG header found at nOffset, without decoding pixels. False means that the file
// did not open; on a stream it cannot parse, libjpeg's standard error handler ends the process.
bool ReadJpegSize(const std::string& strPath, long nOffset, int& nWidth, int& nHeight) {
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (!pFile) return false;
    // Must come before the header is read: jpeg_stdio_src takes the stream from its current
    // position.
    std::fseek(pFile, nOffset, SEEK_SET);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, pFile);
    jpeg_read_header(&cinfo, TRUE);
    nWidth = static_cast<int>(cinfo.image_width);
    nHeight = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(pFile);
    return true;
}

struct Sample {
    double dWallMs = 0;
    double dCpuMs = 0;
    double dPeakMiB = 0;
    bool bOk = false;
};

// Runs child() in a forked copy of this process and takes its return value as the exit status.
// Whatever it changes in memory is lost to the parent; only files it writes remain.
template <typename Child>
Sample RunChild(Child child) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // _exit skips the stdio flush, so text still buffered from the parent's printf calls is not
    // printed again by each child.
    if (pid == 0) _exit(child());
    int nStatus = 0;
    rusage usage{};
    wait4(pid, &nStatus, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    Sample s;
    s.dWallMs = std::chrono::duration<double, std::milli>(end - start).count();
    // Seconds and microseconds both become milliseconds: 1 s plus 300000 us gives 1000 + 300 =
    // 1300.
    s.dCpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    s.dPeakMiB = usage.ru_maxrss / 1024.0;  // kilobytes on Linux
    // A child killed by a signal has no exit status, so WIFEXITED has to be tested first.
    s.bOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    return s;
}

// Call it only inside a RunChild child, since a successful execv replaces the whole process. It
// returns only when the exec failed, and 127 then marks the sample as failed. args[0] must be a
// path, because execv does not search PATH.
int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 127;
}

// Needs at least one value. An even count gives the upper of the two middle values: {1, 2, 3, 4}
// picks index 2, which is 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Row {
    std::string name;
    std::vector<Sample> samples;
    double Wall() const { return Pick(&Sample::dWallMs); }
    double Cpu() const { return Pick(&Sample::dCpuMs); }
    double Peak() const { return Pick(&Sample::dPeakMiB); }
    // Each measure gets its own median, so a row's wall time and peak memory may come from
    // different runs.
    double Pick(double Sample::*field) const {
        std::vector<double> v;
        for (const Sample& s : samples) v.push_back(s.*field);
        return Median(v);
    }
};

// An override is returned without the X_OK test, so a wrong path shows up as failed runs rather
// than skipped rows. An empty result makes main leave out both convert rows.
std::string FindConvert() {
    if (const char* p = std::getenv("KESTREL_CONVERT")) return p;
    // The real program, not a wrapper that may stand before it on the path.
    for (const char* p : {"/usr/bin/convert", "/usr/local/bin/convert"}) {
        if (access(p, X_OK) == 0) return p;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which becomes one run; Median relies on there
    // being at least one.
    const int nRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string strConvert = FindConvert();
    std::string strDir = (std::filesystem::temp_directory_path() / "chartbench-XXXXXX").string();
    // mkdtemp replaces the X's inside strDir itself, so the file paths can only be built after
    // this call.
    if (!mkdtemp(strDir.data())) return 1;

    const std::string strSourceJpeg = strDir + "/source.jpg";
    const std::string strSourceChart = strDir + "/source.chart";
    const std::string strChart = strDir + "/chart.jpg";
    const std::string strMagickOut = strDir + "/magick.jpg";
    if (!WriteSampleChart(strSourceJpeg, strSourceChart)) return 1;
    std::printf("chart: %d x %d, JPEG stream %llu bytes, minimum scale %.1f\n", kWidth, kHeight,
                static_cast<unsigned long long>(std::filesystem::file_size(strSourceJpeg)),
                kMinScale);
    const ChartReduction r = ChooseChartReduction(kWidth, kHeight, 3, kMinScale);
    // The "!" makes ImageMagick use exactly this size instead of fitting the image within it and
    // keeping its proportions.
    const std::string strGeometry =
        std::to_string(r.nWidth) + "x" + std::to_string(r.nHeight) + "!";
    std::printf("target: %d x %d (factor %.17g)\n", r.nWidth, r.nHeight, r.dFactor);
    if (strConvert.empty()) std::printf("ImageMagick's convert not found: its rows are skipped\n");

    Row baseline{"empty child (baseline)", {}};
    Row ours{"ReduceChartImage", {}};
    Row magick{"convert -filter box", {}};
    // ImageMagick keeps full colour resolution at this quality; libjpeg's
    // defaults (which the chart reduction uses) halve it, a smaller and
    // quicker encoding. This row has ImageMagick do the same.
    Row magick420{"convert, 4:2:0 chroma", {}};
    // The rows take turns within each pass, so a slow drift in the machine's load touches them all
    // alike.
    for (int i = 0; i < nRuns; ++i) {
        baseline.samples.push_back(RunChild([] { return 0; }));
        // ReduceChartImage rewrites the chart in place, so each run needs a fresh full-size copy;
        // otherwise the second would start from a reduced image. The copying stays outside the
        // timed child.
        std::filesystem::copy_file(strSourceChart, strChart,
                                   std::filesystem::copy_options::overwrite_existing);
        ours.samples.push_back(RunChild([&] {
            ReduceChartImage(strChart, kMinScale);
            return 0;
        }));
        if (strConvert.empty()) continue;
        const std::vector<std::string> args = {strConvert, strSourceJpeg, "-filter",
                                               "box",      "-resize",     strGeometry,
                                               "-quality", "95",          strMagickOut};
        magick.samples.push_back(RunChild([&] { return RunProgram(args); }));
        std::vector<std::string> halved = args;
        // Inserted before the last argument, the output name, so that the setting is in force when
        // convert writes the file. The output name must therefore stay last in args.
        halved.insert(halved.end() - 1, {"-sampling-factor", "2x2"});
        magick420.samples.push_back(RunChild([&] { return RunProgram(halved); }));
    }

    int nW = 0, nH = 0;
    // Looks at the file left by the last run, skipping the chart header that precedes the JPEG
    // stream.
    ReadJpegSize(strChart, kChartHeaderSize, nW, nH);
    std::printf("ReduceChartImage wrote %d x %d\n", nW, nH);
    if (!strConvert.empty() && ReadJpegSize(strMagickOut, 0, nW, nH)) {
        std::printf("convert wrote %d x %d\n", nW, nH);
    }

    std::printf("\n%-24s %12s %12s %14s  (median of %d runs)\n", "", "wall ms", "CPU ms",
                "peak RSS MiB", nRuns);
    for (const Row* row : {&baseline, &ours, &magick, &magick420}) {
        if (row->samples.empty()) continue;
        // Failed runs still count in the medians; the row is only marked.
        bool bOk = std::all_of(row->samples.begin(), row->samples.end(),
                               [](const Sample& s) { return s.bOk; });
        std::printf("%-24s %12.1f %12.1f %14.1f%s\n", row->name.c_str(), row->Wall(), row->Cpu(),
                    row->Peak(), bOk ? "" : "  (a run failed)");
    }
    // Ratios above 1 mean that ReduceChartImage needed less than convert.
    if (!magick.samples.empty()) {
        std::printf("\nconvert / ReduceChartImage: wall %.2fx, CPU %.2fx, peak memory %.2fx\n",
                    magick.Wall() / ours.Wall(), magick.Cpu() / ours.Cpu(),
                    magick.Peak() / ours.Peak());
    }
    // The reduced width is rounded up to a multiple of 4 pixels, e.g. 2401 to 2404, while 2400
    // stays. The decoded image alone is 4000 * 3000 * 3 bytes, about 34.3 MiB.
    const double dGoalMiB =
        (double(kWidth) * kHeight * 3 + double((r.nWidth + 3) / 4 * 4) * r.nHeight * 3) /
        (1024.0 * 1024.0);
    // The empty child's peak is what a fork of this process costs by itself; subtracting it leaves
    // roughly the reduction's own share.
    std::printf(
        "memory goal: decoded image + reduced image = %.1f MiB; "
        "ReduceChartImage above the baseline: %.1f MiB\n",
        dGoalMiB, ours.Peak() - baseline.Peak());

    std::filesystem::remove_all(strDir);
    return 0;
}
