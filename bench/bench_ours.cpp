// kestrel-bench-ours: the program's own operations as processes of their
// own, so that bench/run measures them exactly as it measures the tools it
// compares them with.
//
//   kestrel-bench-ours md5 FILE                 FileMd5Hex, printed
//   kestrel-bench-ours fetch URL DEST           FileFromUrl into DEST
//   kestrel-bench-ours reduce CHART MIN_SCALE   ReduceChartImage in place
//   kestrel-bench-ours make-chart JPEG CHART    writes the sample chart in both
//                                               forms; prints the size that a
//                                               reduction at 0.6 gives, "W H"
// Exit status 0 on success.

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "chart/chart_reduction.h"
#include "chart_sample.h"
#include "counting_controls.h"
#include "net/url_transfer.h"
#include "support/file_utils.h"

namespace {

int Fetch(const std::string& strUrl, const std::string& strDest) {
    curl_global_init(CURL_GLOBAL_ALL);
    CURL* hCurl = curl_easy_init();
    CCountingProgress progress;
    const int nResult = FileFromUrl(hCurl, strUrl, strDest, 0, {}, progress.Callback());
    curl_easy_cleanup(hCurl);
    curl_global_cleanup();
    if (nResult != 0) std::fprintf(stderr, "FileFromUrl: %d\n", nResult);
    return nResult == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string strCommand = argc > 1 ? argv[1] : "";
    if (strCommand == "md5" && argc == 3) {
        const std::string strMd5 = FileMd5Hex(argv[2]);
        std::printf("%s\n", strMd5.c_str());
        return strMd5.empty() ? 1 : 0;
    }
    if (strCommand == "fetch" && argc == 4) return Fetch(argv[2], argv[3]);
    if (strCommand == "reduce" && argc == 4) {
        ReduceChartImage(argv[2], std::atof(argv[3]));
        return 0;
    }
    if (strCommand == "make-chart" && argc == 4) {
        if (!WriteSampleChart(argv[2], argv[3])) return 1;
        const ChartReduction r =
            ChooseChartReduction(kSampleChartWidth, kSampleChartHeight, 3, 0.6);
        std::printf("%d %d\n", r.nWidth, r.nHeight);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: kestrel-bench-ours md5 FILE | fetch URL DEST | reduce CHART MIN_SCALE |"
                 " make-chart JPEG CHART\n");
    return 2;
}
