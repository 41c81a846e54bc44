/*
 * Tests chart reduction from the arithmetic up to whole files: the factor picked for a size, the
 * byte budget that calls for a reduction, and ReduceChartImage run on charts in a temporary
 * folder. The file tests share a fixture with a log capture and one chart path. They build the
 * chart in memory, write it, set its mode, run the reduction, then inspect the file, the folder
 * and the log. Reduced charts are compared with a separately scaled decode of the same stream,
 * while charts that must stay alone are compared byte for byte.
 */
#include "chart/chart_reduction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "chart/area_downscale.h"
#include "chart/screen_buffer.h"
#include "chart_test_files.h"
#include "common/log_capture.h"

namespace {

using namespace charttest;

// --- choosing the factor -----------------------------------------------------

struct FactorCase {
    int nWidth, nHeight;
    double dMinScale;
    // Compared for exact equality, so it has to be the very double that the repeated subtraction
    // reaches, such as 0.5999999999999996 and not 0.6.
    double dFactor;
    int nNewWidth, nNewHeight;
};

void PrintTo(const FactorCase& c, std::ostream* os) {
    *os << c.nWidth << "x" << c.nHeight << " min " << c.dMinScale;
}

class ChartFactorTest : public ::testing::TestWithParam<FactorCase> {};

// Gives the scale in hundredths, since a test name cannot hold a decimal point. Rounding keeps a
// product just below a whole number from losing one.
std::string Scale(double d) { return std::to_string(static_cast<int>(std::lround(d * 100))); }

// The minimum scale is part of the name because several cases share a size.
std::string FactorCaseName(const ::testing::TestParamInfo<FactorCase>& info) {
    const FactorCase& c = info.param;
    return std::to_string(c.nWidth) + "x" + std::to_string(c.nHeight) + "_min" + Scale(c.dMinScale);
}

TEST_P(ChartFactorTest, StepsDownByRepeatedSubtraction) {
    const FactorCase& c = GetParam();
    // The third argument is the number of bytes per pixel.
    const ChartReduction r = ChooseChartReduction(c.nWidth, c.nHeight, 3, c.dMinScale);
    EXPECT_EQ(r.dFactor, c.dFactor);
    EXPECT_EQ(r.nWidth, c.nNewWidth);
    EXPECT_EQ(r.nHeight, c.nNewHeight);
}

// For 4000 x 3000 with minimum 0.6, eight steps reach 0.5999999999999996, and cutting the
// fractions gives 2399 x 1799, still 12947403 bytes. With minimum 0.1 the budget ends the loop
// first: 0.2 would leave about 1.44 million bytes, while 0.15 gives 599 * 449 * 3 = 806853.
INSTANTIATE_TEST_SUITE_P(Sizes, ChartFactorTest,
                         ::testing::Values(
                             // Exactly at the budget: one step, whatever the minimum scale.
                             FactorCase{1000, 400, 0.6, 0.95, 950, 380},
                             FactorCase{1000, 400, 0.1, 0.95, 950, 380},
                             // Ends on the minimum scale, above the budget.
                             FactorCase{4000, 3000, 0.6, 0.5999999999999996, 2399, 1799},
                             FactorCase{4000, 3000, 0.1, 0.1499999999999997, 599, 449},
                             // A minimum of 1.0 still takes the one step.
                             FactorCase{4000, 3000, 1.0, 0.95, 3800, 2850},
                             // A minimum between steps: the last factor lies below it.
                             FactorCase{10000, 8000, 0.12, 0.09999999999999969, 999, 799},
                             // Below the field's range the minimum is held at 0.1.
                             FactorCase{10000, 8000, 0.01, 0.09999999999999969, 999, 799}),
                         FactorCaseName);

// Each minimum scale on the 0.05 grid ends the loop at the exact double the
// subtractions reach there.
INSTANTIATE_TEST_SUITE_P(
    FactorSequence, ChartFactorTest,
    ::testing::Values(FactorCase{10000, 8000, 0.95, 0.95, 9500, 7600},
                      FactorCase{10000, 8000, 0.9, 0.8999999999999999, 9000, 7199},
                      FactorCase{10000, 8000, 0.85, 0.8499999999999999, 8499, 6799},
                      FactorCase{10000, 8000, 0.8, 0.7999999999999998, 7999, 6399},
                      FactorCase{10000, 8000, 0.75, 0.7499999999999998, 7499, 5999},
                      FactorCase{10000, 8000, 0.7, 0.6999999999999997, 6999, 5599},
                      FactorCase{10000, 8000, 0.65, 0.6499999999999997, 6499, 5199},
                      FactorCase{10000, 8000, 0.55, 0.5499999999999996, 5499, 4399},
                      FactorCase{10000, 8000, 0.5, 0.4999999999999996, 4999, 3999}),
    FactorCaseName);

TEST(ChartBudgetTest, ReducesFromExactlyTheBudgetOn) {
    EXPECT_FALSE(IsChartOversized(999, 400, 3));  // 1,198,800 bytes
    EXPECT_TRUE(IsChartOversized(1000, 400, 3));  // 1,200,000 bytes
    // One byte below the budget at one byte per pixel: the limit applies to the product of all
    // three arguments.
    EXPECT_FALSE(IsChartOversized(1199999, 1, 1));
}

// --- reducing real files -----------------------------------------------------

class ChartFileTest : public ::testing::Test {
protected:
    std::string LogText() const { return m_log.Text(); }
    // Every entry of the folder.
    std::vector<std::string> FolderEntries() const {
        // Directory iteration has no fixed order, so the result can be compared directly only when
        // at most one entry is expected.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_temp.Root())) {
            names.push_back(entry.path().filename());
        }
        return names;
    }

    CLogCapture m_log;
    CTempFolder m_temp;
    // Built from m_temp, so it must stay declared after it. The path is only a name until a test
    // writes the file.
    std::string m_strChart = m_temp.Path("chart.jpg");
};

// The large test image is made once; encoding it takes a while.
const Image& LargeImage() {
    // Built on first use and then shared by the cases that need it; the pixels alone take 36000000
    // bytes.
    static const Image image = MakeBandedImage(4000, 3000);
    return image;
}
const Bytes& LargeJpeg() {
    static const Bytes jpeg = EncodeJpeg(LargeImage());
    return jpeg;
}

// Both images must have the same size, as the loop runs over a's bytes and reads b at the same
// index. The bytes are widened to int before subtracting, so negative differences survive until
// abs. Empty images would give NaN.
double MeanAbsoluteDifference(const Image& a, const Image& b) {
    double dSum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) dSum += std::abs(a.pixels[i] - b.pixels[i]);
    return dSum / static_cast<double>(a.pixels.size());
}

// The decoded original scaled by the same box average, as a yardstick for
// the reduced file (which has been through the JPEG encoder once more).
Image ExpectedReduction(const Image& original, int nWidth, int nHeight) {
    CSTScreenBuffer source, target;
    source.CreateFromRGB(original.pixels.data(), original.nWidth, original.nHeight);
    // The target needs its bitmap before GetMemoryDC is called, because a buffer without one has
    // no surface to return.
    target.Create(nWidth, nHeight);
    EXPECT_TRUE(StretchBoxCopy(*source.GetMemoryDC(), *target.GetMemoryDC()));
    // CopyToRGB hands over a malloc block: the vector copies it, then free releases it.
    std::uint8_t* p = target.CopyToRGB();
    Image image{nWidth, nHeight, 3, Bytes(p, p + static_cast<std::size_t>(nWidth) * nHeight * 3)};
    std::free(p);
    return image;
}

struct ReducedCase {
    int nWidth, nHeight;
    double dMinScale;
    // Counts from 1: the stream's first byte is at index nJpegPos - 1, so 2535 means index 2534.
    std::uint32_t nJpegPos;
    double dFactor;
    int nNewWidth, nNewHeight;
};

void PrintTo(const ReducedCase& c, std::ostream* os) {
    *os << c.nWidth << "x" << c.nHeight << " min " << c.dMinScale << " at " << c.nJpegPos;
}

class ChartReducedTest : public ChartFileTest, public ::testing::WithParamInterface<ReducedCase> {};

TEST_P(ChartReducedTest, RewritesStreamAndHeaderInPlace) {
    const ReducedCase& c = GetParam();
    // Width alone selects the cached stream, so any new case 4000 wide must also be 3000 high. The
    // original stays empty then, as it is needed only for encoding.
    const bool bLarge = c.nWidth == 4000;
    const Image original = bLarge ? Image{} : MakeBandedImage(c.nWidth, c.nHeight);
    const Bytes jpeg = bLarge ? LargeJpeg() : EncodeJpeg(original);
    const ChartImageHeader header = MakeHeader(c.nJpegPos, c.nWidth, c.nHeight);
    WriteFileBytes(m_strChart, MakeChartBytes(header, jpeg));
    // An uncommon mode, different from the usual 0644 of a new file and the 0600 of mkstemp, so a
    // match means it was carried over.
    ASSERT_EQ(::chmod(m_strChart.c_str(), 0604), 0);

    ReduceChartImage(m_strChart, c.dMinScale);

    const Bytes file = ReadFileBytes(m_strChart);
    // Guards the indexing below, which reads the stream's first two bytes.
    ASSERT_GT(file.size(), c.nJpegPos + 2u);
    // Starting from the old header also checks the bytes that UpdateForReduction leaves alone.
    ChartImageHeader expected = header;
    expected.UpdateForReduction(c.dFactor, c.nNewWidth, c.nNewHeight);
    EXPECT_TRUE(std::equal(expected.m_arrBlock.begin(), expected.m_arrBlock.end(), file.begin()))
        << "header";
    // MakeChartBytes filled any such gap with 0xAA, so zeros show that the old filler was not
    // copied.
    EXPECT_TRUE(std::all_of(file.begin() + kChartHeaderSize, file.begin() + c.nJpegPos - 1,
                            [](std::uint8_t b) { return b == 0; }))
        << "the gap before the stream reads as zero";
    // FF D8 opens a JPEG stream and FF D9 closes it.
    EXPECT_EQ(file[c.nJpegPos - 1], 0xFF);
    EXPECT_EQ(file[c.nJpegPos], 0xD8) << "the stream starts where the old one did";
    EXPECT_EQ(Bytes(file.end() - 2, file.end()), (Bytes{0xFF, 0xD9})) << "nothing follows it";

    const Image reduced = DecodeJpeg(file, c.nJpegPos - 1);
    // These stop the test on a mismatch, because the pixel comparison and At rely on the expected
    // size and three components.
    ASSERT_EQ(reduced.nWidth, c.nNewWidth);
    ASSERT_EQ(reduced.nHeight, c.nNewHeight);
    ASSERT_EQ(reduced.nComponents, 3);
    // Scaling the decoded stream, not the drawn image, puts the first encoding's loss on both
    // sides. The limit of 1.5 then has to cover only the second encoding and decoding.
    const Image wanted = ExpectedReduction(DecodeJpeg(jpeg), c.nNewWidth, c.nNewHeight);
    EXPECT_LT(MeanAbsoluteDifference(reduced, wanted), 1.5);
    // The middle of the first band is still red, of the last still blue.
    const std::uint8_t* pRed = reduced.At(c.nNewWidth / 6, c.nNewHeight / 2);
    // For 950 x 380 the samples are at x = 158 and x = 791, in the middle of the outer bands. The
    // ripple adds at most 12, so red's blue channel stays near 52 or less, and swapped channels
    // would fail. Unlike the mean difference, this does not depend on the screen buffer used for
    // the yardstick.
    const std::uint8_t* pBlue = reduced.At(c.nNewWidth * 5 / 6, c.nNewHeight / 2);
    EXPECT_GT(pRed[0], 200);
    EXPECT_LT(pRed[2], 70);
    EXPECT_LT(pBlue[0], 70);
    EXPECT_GT(pBlue[2], 200);

    struct stat st {};
    ASSERT_EQ(::stat(m_strChart.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0604u) << "permissions kept";
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"chart.jpg"}) << "no temporary file left";
    EXPECT_EQ(LogText().find("Cannot"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChartReducedTest,
    ::testing::Values(ReducedCase{1000, 400, 0.6, 2535, 0.95, 950, 380},
                      // A stream placed after a gap: the gap is not carried over.
                      ReducedCase{1000, 400, 0.6, 4001, 0.95, 950, 380},
                      ReducedCase{4000, 3000, 0.6, 2535, 0.5999999999999996, 2399, 1799},
                      ReducedCase{4000, 3000, 0.1, 2535, 0.1499999999999997, 599, 449},
                      ReducedCase{2000, 1000, 1.0, 2535, 0.95, 1900, 950}),
    [](const ::testing::TestParamInfo<ReducedCase>& info) {
        // The stream position is in the name because the first two cases differ in nothing else.
        const ReducedCase& c = info.param;
        return std::to_string(c.nWidth) + "x" + std::to_string(c.nHeight) + "_min" +
               Scale(c.dMinScale) + "_at" + std::to_string(c.nJpegPos);
    });

// --- files left alone --------------------------------------------------------

Bytes ChartOf(const Image& image, std::uint32_t nJpegPos = 2535) {
    // A position inside the header cuts the block short: with 100, MakeChartBytes keeps 99 header
    // bytes and puts the stream right after them.
    return MakeChartBytes(MakeHeader(nJpegPos, image.nWidth, image.nHeight), EncodeJpeg(image));
}

// A small stream whose frame header claims nSide x nSide pixels.
Bytes BombChart(std::uint16_t nSide = 65000, bool bProgressive = false) {
    Bytes jpeg = EncodeJpeg(MakeBandedImage(16, 16), 90, bProgressive);
    const std::uint8_t nFrameMarker = bProgressive ? 0xC2 : 0xC0;
    // After the two marker bytes come a two-byte length and one precision byte, then height at i +
    // 5 and width at i + 7, high byte first. For 26000 (0x6590) each becomes 65 90. The loop bound
    // keeps i + 8 inside the stream, and the search ends at the first match.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == nFrameMarker) {
            jpeg[i + 5] = jpeg[i + 7] = static_cast<std::uint8_t>(nSide >> 8);
            jpeg[i + 6] = jpeg[i + 8] = static_cast<std::uint8_t>(nSide);
            break;
        }
    }
    // The chart header still says 16 x 16, well within the budget, so a case that fails to reduce
    // shows that the size is taken from the stream.
    return MakeChartBytes(MakeHeader(2535, 16, 16), jpeg);
}

struct IntactCase {
    const char* szName;
    // A function, so that each chart is built when its test runs and not while the cases are being
    // registered.
    std::function<Bytes()> make;
    mode_t nMode;
    const char* szLogged;  // log line expected, or null for none
    // Failed when the chart needed reducing and could not be: the run must
    // then not install it.
    EChartReduction eResult = EChartReduction::Unchanged;
};

void PrintTo(const IntactCase& c, std::ostream* os) { *os << c.szName; }

class ChartIntactTest : public ChartFileTest, public ::testing::WithParamInterface<IntactCase> {};

TEST_P(ChartIntactTest, LeavesTheFileAsItWas) {
    const IntactCase& c = GetParam();
    const Bytes before = c.make();
    WriteFileBytes(m_strChart, before);
    // Set after writing, since a file with mode 0444 could not normally be opened to write the
    // chart.
    ASSERT_EQ(::chmod(m_strChart.c_str(), c.nMode), 0);

    EXPECT_EQ(ReduceChartImage(m_strChart, 0.6), c.eResult);

    EXPECT_EQ(ReadFileBytes(m_strChart), before);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"chart.jpg"});
    const std::string log = LogText();
    if (c.szLogged) {
        // The message must be followed by a space and the chart's path, so the log tells which
        // file was affected.
        EXPECT_NE(log.find(std::string(c.szLogged) + " " + m_strChart), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("Cannot"), std::string::npos) << log;
    }
}

// Unchanged covers charts within the budget and input that is not treated as a reducible chart,
// and nothing is logged as \"Cannot\". The grey image belongs here although its 2000000 bytes
// exceed 1200000. Failed is for a chart that needed reducing but could not be read through or
// rewritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChartIntactTest,
    ::testing::Values(
        IntactCase{"WithinBudget", [] { return ChartOf(MakeBandedImage(999, 400)); }, 0644,
                   nullptr},
        IntactCase{"ShorterThanHeader",
                   [] {
                       Bytes b = ChartOf(MakeBandedImage(1000, 400));
                       b.resize(kChartHeaderSize - 1);
                       return b;
                   },
                   0644, nullptr},
        IntactCase{"TruncatedJpeg",
                   [] {
                       Bytes b = ChartOf(MakeBandedImage(1200, 800));
                       // Keeps the first half of what follows the header, so the frame size can
                       // still be read but the pixel data breaks off.
                       b.resize(kChartHeaderSize + (b.size() - kChartHeaderSize) / 2);
                       return b;
                   },
                   0644, "Cannot reduce", EChartReduction::Failed},
        IntactCase{"GreyScale", [] { return ChartOf(MakeGreyImage(2000, 1000)); }, 0644, nullptr},
        IntactCase{"NotAJpeg",
                   [] {
                       Bytes b = ChartOf(MakeBandedImage(8, 8));
                       // No stream marker is left where the header points.
                       std::fill(b.begin() + kChartHeaderSize, b.end(), 0x55);
                       return b;
                   },
                   0644, nullptr},
        IntactCase{"StreamInsideHeader", [] { return ChartOf(MakeBandedImage(1000, 400), 100); },
                   0644, nullptr},
        IntactCase{"StreamBeyondEnd",
                   [] {
                       Bytes b = ChartOf(MakeBandedImage(1000, 400));
                       // The position lies past the end of the file. The header is overwritten in
                       // place because MakeChartBytes would pad the file up to the new position.
                       ChartImageHeader h =
                           MakeHeader(static_cast<std::uint32_t>(b.size() + 10), 1000, 400);
                       std::copy(h.m_arrBlock.begin(), h.m_arrBlock.end(), b.begin());
                       return b;
                   },
                   0644, nullptr},
        IntactCase{"AbsurdSize", [] { return BombChart(); }, 0644, nullptr},
        // Within the decoded-size limit, but the stream ends after a few rows:
        // decoding stops there instead of making up the other pixels.
        IntactCase{"HugeFrameFromAFewBytes", [] { return BombChart(26000); }, 0644, "Cannot reduce",
                   EChartReduction::Failed},
        // Progressive: the decoder would hold every coefficient of the claimed
        // frame, gigabytes, before the first row.
        IntactCase{"HugeProgressiveFrameFromAFewBytes", [] { return BombChart(26000, true); }, 0644,
                   "Cannot reduce", EChartReduction::Failed},
        IntactCase{"ReadOnly", [] { return ChartOf(MakeBandedImage(1000, 400)); }, 0444,
                   "Cannot write", EChartReduction::Failed}),
    [](const ::testing::TestParamInfo<IntactCase>& info) { return info.param.szName; });

// Nothing is written to m_strChart here, so the folder starts empty and has to stay so.
TEST_F(ChartFileTest, MissingFileIsLoggedAndNotCreated) {
    EXPECT_EQ(ReduceChartImage(m_strChart, 0.6), EChartReduction::Failed);
    EXPECT_TRUE(FolderEntries().empty());
    EXPECT_NE(LogText().find("Cannot load " + m_strChart), std::string::npos);
}

}  // namespace
