/*
 * Checks the box-average scaling of RGB images in two ways: against values worked out by hand and
 * against a slow reference that computes each pixel from its area. Stretch() passes packed bytes
 * through the screen buffers and back, so both results can be compared byte for byte. Flat colours
 * and surfaces without pixels cover the rounding and the refusal.
 */
#include "chart/area_downscale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Stretch(const Bytes& rgb, int nWidth, int nHeight, int nNewWidth, int nNewHeight) {
    CSTScreenBuffer source, target;
    source.CreateFromRGB(rgb.data(), nWidth, nHeight);
    target.Create(nNewWidth, nNewHeight);
    EXPECT_TRUE(StretchBoxCopy(*source.GetMemoryDC(), *target.GetMemoryDC()));
    std::uint8_t* p = target.CopyToRGB();
    // CopyToRGB() hands over a malloc'd block of three bytes per pixel. It is copied into the
    // vector before it is freed.
    Bytes out(p, p + static_cast<std::size_t>(nNewWidth) * nNewHeight * 3);
    std::free(p);
    return out;
}

// Straight from the definition: the area of each source pixel inside the
// target pixel, in units of 1/(W*H) of a source pixel's area, rounded half up.
Bytes ReferenceBoxAverage(const Bytes& rgb, int w, int h, int W, int H) {
    // Length shared by two intervals, 0 when they only touch or lie apart.
    auto overlap = [](long a0, long a1, long b0, long b1) {
        return std::max(0L, std::min(a1, b1) - std::max(a0, b0));
    };
    Bytes out(static_cast<std::size_t>(W) * H * 3);
    for (int ty = 0; ty < H; ++ty) {
        for (int tx = 0; tx < W; ++tx) {
            for (int k = 0; k < 3; ++k) {
                long long nSum = 0;
                for (int sy = 0; sy < h; ++sy) {
                    // Both rows are measured on a common grid of h * H steps, where every edge is
                    // a whole number and nothing is lost. Across a width of 3 -> 2, target pixel 0
                    // covers 0..3 and source pixel 1 covers 2..4: they share 1 of its 2 steps,
                    // half the pixel.
                    const long wy =
                        overlap(long{ty} * h, long{ty + 1} * h, long{sy} * H, long{sy + 1} * H);
                    // A source row that does not touch the target row has wy 0 and is skipped as a
                    // whole.
                    for (int sx = 0; wy && sx < w; ++sx) {
                        const long wx =
                            overlap(long{tx} * w, long{tx + 1} * w, long{sx} * W, long{sx + 1} * W);
                        nSum += wx * wy * rgb[(static_cast<std::size_t>(sy) * w + sx) * 3 + k];
                    }
                }
                // The weights of one target pixel add up to w * h, so this is the divisor. Adding
                // half of it first rounds to the nearest value: for the red of 3x1 -> 2x1 the sum
                // is 2*0 + 1*90 = 90, and (90 + 1) / 3 = 30.
                const long long nTotal = static_cast<long long>(w) * h;
                out[(static_cast<std::size_t>(ty) * W + tx) * 3 + k] =
                    static_cast<std::uint8_t>((nSum + nTotal / 2) / nTotal);
            }
        }
    }
    return out;
}

TEST(AreaDownscaleTest, OneAndAHalfPixelsPerTargetPixelWeighTheSharedPixelByHalf) {
    // One row, 3 -> 2: the middle pixel is split between both targets.
    const Bytes rgb = {0, 0, 0, 90, 30, 3, 180, 60, 255};
    // (0 + 90/2) / 1.5 = 30, (90/2 + 180) / 1.5 = 150; 30/2 / 1.5 = 10,
    // (15 + 60) / 1.5 = 50; blue (1.5 / 1.5 = 1), (1.5 + 255) / 1.5 = 171.
    EXPECT_EQ(Stretch(rgb, 3, 1, 2, 1), (Bytes{30, 10, 1, 150, 50, 171}));
}

TEST(AreaDownscaleTest, MatchesTheAreaDefinitionForAnyPairOfSizes) {
    // The fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(7);
    struct Size {
        int w, h, W, H;
    };
    // Besides uneven ratios, the sizes include an unchanged image, one shrunk to a single pixel
    // and one that grows.
    const Size cases[] = {{8, 8, 4, 4},    {37, 23, 17, 11}, {40, 30, 23, 17}, {5, 7, 5, 7},
                          {101, 3, 96, 2}, {7, 9, 1, 1},     {13, 11, 19, 14} /* enlarging too */};
    for (const Size& s : cases) {
        Bytes rgb(static_cast<std::size_t>(s.w) * s.h * 3);
        for (auto& b : rgb) b = static_cast<std::uint8_t>(random());
        EXPECT_EQ(Stretch(rgb, s.w, s.h, s.W, s.H), ReferenceBoxAverage(rgb, s.w, s.h, s.W, s.H))
            << s.w << "x" << s.h << " -> " << s.W << "x" << s.H;
    }
}

TEST(AreaDownscaleTest, AFlatColourStaysExactlyThatColour) {
    const Bytes rgb = [] {
        Bytes b(999 * 400 * 3);
        for (std::size_t i = 0; i < b.size(); i += 3) b[i] = 255, b[i + 1] = 128, b[i + 2] = 1;
        return b;
    }();
    // 999 -> 949 and 400 -> 379 are ratios just above 1, so most target pixels mix unequal shares.
    // Weights that do not add up exactly would shift the colour.
    const Bytes out = Stretch(rgb, 999, 400, 949, 379);
    for (std::size_t i = 0; i < out.size(); i += 3) {
        // ASSERT stops at the first wrong pixel instead of reporting up to 359,671 of them. i / 3
        // is the pixel's index.
        ASSERT_EQ(Bytes(out.begin() + i, out.begin() + i + 3), (Bytes{255, 128, 1})) << i / 3;
    }
}

TEST(AreaDownscaleTest, RefusesSurfacesWithoutPixels) {
    CSTScreenBuffer source;
    source.Create(4, 4);
    // Default-constructed, so it has no pixels. It is tried as target and as source, each time
    // with a valid 4x4 surface on the other side.
    const CSTImageSurface none;
    EXPECT_FALSE(StretchBoxCopy(*source.GetMemoryDC(), none));
    EXPECT_FALSE(StretchBoxCopy(none, *source.GetMemoryDC()));
}

}  // namespace
