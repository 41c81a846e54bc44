// The terminal's two progress lines fitted to the terminal's width: the bar
// shrinks first, then the figures go (time left, bytes, rate), then the name
// is cut, and "stalled" goes last; no line is ever wider than the terminal.

#include "app/cli/progress_display.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/cli/terminal_strings.h"
#include "support/localize.h"

namespace {

constexpr std::int64_t kKiB = 1024;

// Half of a 60 KiB file in, at 1 KiB/s, or (bStall) stalled; a quarter of
// the run.
CProgressState TileState(const std::string& strLabel, bool bStall = false) {
    CProgressState state;
    state.nFilePos = 50;
    state.nTotalPos = 25;
    state.strLabel = strLabel;
    state.bTransfer = true;
    state.nFileBytes = 30 * kKiB;
    state.nFileExpected = 60 * kKiB;
    state.dFileRate = bStall ? 0.0 : 1.0 * kKiB;
    state.bFileStalled = bStall;
    state.dFileSecondsLeft = bStall ? -1.0 : 30.0;
    state.nDoneBytes = 90 * kKiB;
    state.nTotalBytes = 360 * kKiB;
    state.dTotalSecondsLeft = bStall ? -1.0 : 270.0;
    return state;
}

class ProgressDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUiLanguage(9);
        SetUpTerminalLocale();
    }
    void TearDown() override { SetUiLanguage(0); }
};

TEST_F(ProgressDisplayTest, FileLineGivesUpItsFiguresInOrder) {
    struct CCase {
        bool bStall;
        int nWidth;
        const char* pszLine;
        int nBar;  // the bar's length
    };
    const std::vector<CCase> cases = {
        {false, 120,
         "File:  [############------------]  50%  30.0 KiB of 60.0 KiB  1.0 KiB/s  0:30 left  "
         "W020N90.DEM",
         24},
        {false, 90,
         "File:  [#########----------]  50%  30.0 KiB of 60.0 KiB  1.0 KiB/s  0:30 left  "
         "W020N90.DEM",
         19},
        // The bar at its shortest: the time left goes, then the bytes, then the rate.
        {false, 80, "File:  [#####-----]  50%  30.0 KiB of 60.0 KiB  1.0 KiB/s  W020N90.DEM", 10},
        {false, 60, "File:  [#####-----]  50%  1.0 KiB/s  W020N90.DEM", 10},
        {false, 40, "File:  [#####-----]  50%  W020N90.DEM", 10},
        // Then the name is cut, as long as eight columns of it are left.
        {false, 34, "File:  [#####-----]  50%  W020N90.", 10},
        // Stalled: no time left, no rate; "stalled" outlasts the bytes.
        {true, 120,
         "File:  [############------------]  50%  30.0 KiB of 60.0 KiB  stalled  W020N90.DEM", 24},
        {true, 50, "File:  [#####-----]  50%  stalled  W020N90.DEM", 10},
        {true, 43, "File:  [#####-----]  50%  stalled  W020N90.", 10},
        // Too narrow for eight columns of the name beside "stalled": it goes.
        {true, 42, "File:  [#####-----]  50%  W020N90.DEM", 10},
        {true, 36, "File:  [#####-----]  50%  W020N90.DE", 10},
        // Narrower than the shortest bar: the text alone, cut.
        {false, 20, "File:   50%  W020N90", 0},
    };
    for (const CCase& c : cases) {
        const CProgressState state = TileState("W020N90.DEM", c.bStall);
        int nBar = -1;
        EXPECT_EQ(FileLine(state, c.nWidth, nBar), c.pszLine)
            << c.nWidth << (c.bStall ? " stalled" : "");
        EXPECT_EQ(nBar, c.nBar) << c.nWidth;
    }
}

TEST_F(ProgressDisplayTest, TotalLineShowsTheRunsBytesAndTimeLeft) {
    const CProgressState state = TileState("W020N90.DEM");
    struct CCase {
        int nWidth;
        int nMaxBar;
        const char* pszLine;
    };
    const std::vector<CCase> cases = {
        {120, 24, "Total: [######------------------]  25%  90.0 KiB of 360.0 KiB  4:30 left"},
        // As long as the file line's bar, so that the two stand one above the other.
        {120, 15, "Total: [###------------]  25%  90.0 KiB of 360.0 KiB  4:30 left"},
        {47, 10, "Total: [##--------]  25%  90.0 KiB of 360.0 KiB"},
        {46, 10, "Total: [##--------]  25%"},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(TotalLine(state, c.nWidth, c.nMaxBar), c.pszLine) << c.nWidth;
    }
}

// Whatever the width and the name (wide letters take two columns), a line
// fits, and the total's bar is the file's.
TEST_F(ProgressDisplayTest, LinesNeverOutgrowTheTerminal) {
    for (const std::string& strLabel :
         {std::string("W020N90.DEM"), std::string("東京 VFR Übersichtskarte 2024.jpg"),
          std::string()}) {
        for (const bool bStall : {false, true}) {
            for (int nWidth = 1; nWidth <= 130; ++nWidth) {
                int nBar = -1;
                const CProgressState state = TileState(strLabel, bStall);
                const std::string strFile = FileLine(state, nWidth, nBar);
                const std::string strTotal = TotalLine(state, nWidth, nBar > 0 ? nBar : 24);
                EXPECT_LE(DisplayWidth(strFile), nWidth) << strLabel << " " << nWidth;
                EXPECT_LE(DisplayWidth(strTotal), nWidth) << strLabel << " " << nWidth;
                if (nBar > 0 && strTotal.find('[') != std::string::npos) {
                    EXPECT_EQ(strTotal.find(']') - strTotal.find('['),
                              strFile.find(']') - strFile.find('['))
                        << strLabel << " " << nWidth;
                }
            }
        }
    }
}

}  // namespace
