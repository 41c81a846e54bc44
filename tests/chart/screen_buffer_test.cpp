/*
 * Checks the bitmap behind CSTScreenBuffer: padded rows stored bottom-up in blue, green, red
 * order, and the conversion from and to top-down RGB. Create or CreateFromRGB has to succeed
 * before GetBits, GetMemoryDC or CopyToRGB has anything to return; without a bitmap they give
 * null.
 */
#include "chart/screen_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// CopyToRGB returns memory for free, so the default delete of unique_ptr would not fit.
struct FreeBlock {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

Bytes Numbered(int nWidth, int nHeight) {
    Bytes data(static_cast<std::size_t>(nWidth) * nHeight * 3);
    // 13 is odd, so values repeat only after 256 bytes; the largest image here has 9 * 5 * 3 =
    // 135, all different.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return data;
}

TEST(ScreenBufferTest, RowsArePaddedToFourPixels) {
    // Widths round up to a multiple of four: 5 becomes 8, and 9 becomes 12.
    const std::pair<int, int> cases[] = {{1, 4}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}};
    for (auto [nWidth, nRowPixels] : cases) {
        CSTScreenBuffer buffer;
        EXPECT_EQ(buffer.Create(nWidth, 3), 1);
        ASSERT_NE(buffer.GetBits(), nullptr);
        EXPECT_EQ(buffer.GetRowPixels(), nRowPixels) << "width " << nWidth;
    }
}

TEST(ScreenBufferTest, StoresRowsBottomUpInBlueGreenRed) {
    // 2 x 2: top row (1,2,3) (4,5,6), bottom row (7,8,9) (10,11,12).
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    CSTScreenBuffer buffer;
    buffer.CreateFromRGB(rgb.data(), 2, 2);
    const std::uint8_t* p = buffer.GetBits();
    ASSERT_NE(p, nullptr);
    // Bitmap row 0 is the bottom image row; rows are 4 pixels (12 bytes).
    EXPECT_EQ(Bytes(p, p + 6), (Bytes{9, 8, 7, 12, 11, 10}));
    EXPECT_EQ(Bytes(p + 12, p + 18), (Bytes{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(Bytes(p + 6, p + 12), Bytes(6, 0)) << "padding stays black";
}

TEST(ScreenBufferTest, CopyToRgbReturnsWhatCreateFromRgbTook) {
    // Widths 1 to 9 cover every padding from none to three pixels.
    for (int nWidth = 1; nWidth <= 9; ++nWidth) {
        const Bytes rgb = Numbered(nWidth, 5);
        CSTScreenBuffer buffer;
        buffer.CreateFromRGB(rgb.data(), nWidth, 5);
        std::unique_ptr<std::uint8_t, FreeBlock> copy(buffer.CopyToRGB());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(Bytes(copy.get(), copy.get() + rgb.size()), rgb) << "width " << nWidth;
    }
}

TEST(ScreenBufferTest, SurfaceExistsOnlyWithABitmapAndIsMadeOnce) {
    CSTScreenBuffer empty;
    EXPECT_EQ(empty.GetMemoryDC(), nullptr);
    EXPECT_EQ(empty.CopyToRGB(), nullptr);

    CSTScreenBuffer buffer;
    buffer.Create(6, 2);
    CSTImageSurface* pSurface = buffer.GetMemoryDC();
    ASSERT_NE(pSurface, nullptr);
    EXPECT_EQ(buffer.GetMemoryDC(), pSurface);
    EXPECT_EQ(pSurface->m_pBits, buffer.GetBits());
    // Width 6 pads to 8 pixels, so with two rows the top one starts 24 bytes in.
    EXPECT_EQ(pSurface->RowBits(0), buffer.GetBits() + 8 * 3) << "top row is the last in memory";
}

TEST(ScreenBufferTest, ImpossibleSizesLeaveNoBitmap) {
    // INT32_MAX has no multiple of four above it within an int, and the last case would need 3 *
    // 2^60 bytes.
    const std::pair<int, int> cases[] = {
        {0, 5}, {5, 0}, {-1, 5}, {INT32_MAX, 1}, {1 << 30, 1 << 30}};
    for (auto [nWidth, nHeight] : cases) {
        CSTScreenBuffer buffer;
        // A valid bitmap comes first, to show that a failed Create also drops the old one.
        buffer.Create(4, 4);
        // Create returns 1 here too, so only GetBits tells whether a bitmap exists.
        EXPECT_EQ(buffer.Create(nWidth, nHeight), 1);
        EXPECT_EQ(buffer.GetBits(), nullptr) << nWidth << " x " << nHeight;
        EXPECT_EQ(buffer.GetMemoryDC(), nullptr);
    }
}

}  // namespace
