/*
 * Pins down the byte layout of the chart header block and how UpdateForReduction rewrites it when
 * an image shrinks. One test sets fields and compares the whole block with bytes laid out by hand;
 * the reduction tests start from MakeHeader's patterned block, so both changed and kept bytes
 * show. The last test sends a block through stdio streams that the caller opens and closes.
 */
#include "chart/chart_image_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iomanip>

#include "chart_test_files.h"

namespace {

using charttest::Bytes;
using charttest::CTempFolder;

// Each field as little-endian bytes at its offset, and nothing else touched.
TEST(ChartImageHeaderTest, FieldsAreLittleEndianAtTheirOffsets) {
    // The block must start out all zero, because the final comparison covers every byte and not
    // just the fields set.
    ChartImageHeader header;
    header.SetJpegPos(0x04030201u);
    header.SetImageBytes(0x08070605u);
    header.SetImageWidth(0x0A09);
    header.SetImageHeight(0x0C0B);
    header.SetPerPixel(1, 1.0f);   // 0x3F800000
    header.SetPerPixel(2, -2.0f);  // 0xC0000000
    // Both arrays count from 1 in steps of four bytes: SetInPixels(i) writes at 487 + 4 * (i - 1),
    // so index 4 lands at 499.
    header.SetInPixels(1, 0x11121314u);
    header.SetInPixels(4, 0xF1F2F3F4u);

    // The block expected: zeros except for the bytes of the fields set.
    std::array<std::uint8_t, kChartHeaderSize> expected{};
    const std::pair<std::size_t, Bytes> fields[] = {{11, {0x01, 0x02, 0x03, 0x04}},
                                                    {15, {0x05, 0x06, 0x07, 0x08}},
                                                    {267, {0x09, 0x0A}},
                                                    {269, {0x0B, 0x0C}},
                                                    {271, {0x00, 0x00, 0x80, 0x3F}},
                                                    {275, {0x00, 0x00, 0x00, 0xC0}},
                                                    {487, {0x14, 0x13, 0x12, 0x11}},
                                                    {499, {0xF4, 0xF3, 0xF2, 0xF1}}};
    for (const auto& [nOffset, bytes] : fields) {
        std::copy(bytes.begin(), bytes.end(), expected.begin() + nOffset);
    }
    EXPECT_EQ(header.m_arrBlock, expected);
    EXPECT_EQ(header.GetInPixels(4), 0xF1F2F3F4u);
    EXPECT_EQ(header.GetPerPixel(2), -2.0f);
}

struct ReductionCase {
    double dFactor;
    std::uint32_t nInPixels;
    std::uint32_t nExpectedInPixels;
    float fPerPixel;
    float fExpectedPerPixel;
    int nWidth, nHeight;
    std::uint32_t nExpectedBytes;
};

// Seventeen digits keep 0.5999999999999996 from being printed as 0.6.
void PrintTo(const ReductionCase& c, std::ostream* os) {
    *os << c.nWidth << "x" << c.nHeight << " by " << std::setprecision(17) << c.dFactor;
}

class HeaderReductionTest : public ::testing::TestWithParam<ReductionCase> {};

TEST_P(HeaderReductionTest, ScalesFieldsWithTheExactFactor) {
    const ReductionCase& c = GetParam();
    ChartImageHeader header = charttest::MakeHeader(2535, 4000, 3000);
    header.SetInPixels(2, c.nInPixels);
    header.SetPerPixel(1, c.fPerPixel);

    // The factor divides the per-pixel values and multiplies the pixel values, cutting the
    // fraction: 0.5 / 0.95 gives 0.5263158, and 1000 * 0.8999999999999999 gives 899. The new size
    // comes from the arguments, not from 4000 x 3000 times the factor.
    header.UpdateForReduction(c.dFactor, c.nWidth, c.nHeight);

    EXPECT_EQ(header.GetInPixels(2), c.nExpectedInPixels);
    EXPECT_EQ(header.GetPerPixel(1), c.fExpectedPerPixel);
    EXPECT_EQ(header.GetImageWidth(), static_cast<std::uint16_t>(c.nWidth));
    EXPECT_EQ(header.GetImageHeight(), static_cast<std::uint16_t>(c.nHeight));
    // The byte count uses the full width even where the width field wraps: 65541 is stored as 5,
    // yet the count is 65541 * 7 * 3 = 1376361.
    EXPECT_EQ(header.GetImageBytes(), c.nExpectedBytes);
    EXPECT_EQ(header.GetJpegPos(), 2535u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderReductionTest,
    ::testing::Values(
        // Two steps of 0.05 from 1.0 give 0.8999999999999999: 1000 -> 899.
        ReductionCase{1.0 - 0.05 - 0.05, 1000, 899, 0.5f, 0.555555582f, 3599, 2699, 29141103},
        // Values of 2^31 and above are unsigned.
        ReductionCase{0.95, 3000000000u, 2850000000u, 0.5f, 0.526315808f, 632, 632, 1198272},
        ReductionCase{0.5999999999999996, 0xFFFFFFFFu, 2576980376u, 3.0f, 5.0f, 2399, 1799,
                      12947403},
        // The size fields keep their low 16 bits.
        ReductionCase{0.95, 0, 0, 0.0f, 0.0f, 65536 + 5, 7, (65541u * 7u * 3u)}),
    [](const ::testing::TestParamInfo<ReductionCase>& info) {
        // Test names must be unique within the suite, so no two cases may share a size.
        return std::to_string(info.param.nWidth) + "x" + std::to_string(info.param.nHeight);
    });

TEST(ChartImageHeaderTest, ReductionKeepsJpegPosAndOpaqueBytes) {
    ChartImageHeader header = charttest::MakeHeader(9999, 1000, 400);
    const ChartImageHeader before = header;

    header.UpdateForReduction(0.95, 950, 380);

    // Half-open ranges around the rewritten fields: the byte count at 15, the sizes and per-pixel
    // values from 267 to 278, and the pixel values from 487 to 502.
    const std::pair<std::size_t, std::size_t> kept[] = {
        {0, 15}, {19, 267}, {279, 487}, {503, kChartHeaderSize}};
    for (auto [nBegin, nEnd] : kept) {
        for (std::size_t i = nBegin; i < nEnd; ++i) {
            ASSERT_EQ(header.m_arrBlock[i], before.m_arrBlock[i]) << "byte " << i;
        }
    }
    // Shows that the update really ran: 1200000 bytes become 950 * 380 * 3 = 1083000.
    EXPECT_NE(header.GetImageBytes(), before.GetImageBytes());
}

TEST(ChartImageHeaderTest, ReadsAndWritesTheWholeBlockOrNothing) {
    CTempFolder temp;
    const ChartImageHeader header = charttest::MakeHeader(2535, 10, 10);
    const std::string strPath = temp.Path("chart.jpg");
    {
        std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
        ASSERT_TRUE(header.Write(pFile));
        // Closing flushes the buffered block to disk before the file is opened again for reading.
        std::fclose(pFile);
    }
    ChartImageHeader read;
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    EXPECT_TRUE(read.Read(pFile));
    std::fclose(pFile);
    EXPECT_EQ(read.m_arrBlock, header.m_arrBlock);

    // One byte less than a full block is enough to make Read fail.
    Bytes shortFile(header.m_arrBlock.begin(), header.m_arrBlock.end() - 1);
    charttest::WriteFileBytes(strPath, shortFile);
    pFile = std::fopen(strPath.c_str(), "rb");
    EXPECT_FALSE(read.Read(pFile));
    std::fclose(pFile);
}

}  // namespace
