// The pace of a transfer, as both front ends show it: the rate over the last
// few seconds, "stalled", and the time left. Time is given, not waited for.

#include "support/transfer_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using std::chrono::milliseconds;

// One look at the transfer: at nMs, nBytes on disk (-1: no transfer on).
struct CStep {
    int nMs;
    std::int64_t nBytes;
    bool bNew = false;
};

// Steps every nEveryMs from nFromMs to nToMs, with nBytesPerSecond arriving
// on top of nStartBytes.
std::vector<CStep> Steady(int nFromMs, int nToMs, int nEveryMs, std::int64_t nStartBytes,
                          std::int64_t nBytesPerSecond) {
    std::vector<CStep> steps;
    for (int nMs = nFromMs; nMs <= nToMs; nMs += nEveryMs) {
        steps.push_back({nMs, nStartBytes + nBytesPerSecond * (nMs - nFromMs) / 1000});
    }
    return steps;
}

std::vector<CStep> Then(std::vector<CStep> first, const std::vector<CStep>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

CTransferRate Replay(const std::vector<CStep>& steps) {
    const CSteadyTime tStart{};
    CTransferRate rate;
    for (const CStep& step : steps) {
        const CSteadyTime t = tStart + milliseconds(step.nMs);
        if (step.nBytes < 0) {
            rate.SampleIdle(t);
        } else {
            rate.Sample(step.nBytes, t, step.bNew);
        }
    }
    return rate;
}

TEST(TransferRateTest, RateStallAndTimeLeftFollowTheBytesThatArrive) {
    constexpr std::int64_t kMiB = 1024 * 1024;
    struct CCase {
        const char* pszName;
        std::vector<CStep> steps;
        double dRate;  // bytes per second, within 1 %
        bool bStalled;
        std::int64_t nLeft;   // bytes still to come
        double dSecondsLeft;  // within 1 %; negative: none given
    };
    const std::vector<CCase> cases = {
        {"a steady pace", Steady(0, 10000, 250, 0, 1000), 1000, false, 5000, 5},
        {"less than a second measured is no pace yet", Steady(0, 750, 250, 0, 1000), 0, false, 5000,
         -1},
        // A resumed part of 40 MiB is on disk at the first look: it did not
        // arrive at 40 MiB in a moment.
        {"a resumed part is not counted", Steady(0, 6000, 500, 40 * kMiB, 2000), 2000, false, 4000,
         2},
        // The server started the file again from byte 0: no negative pace.
        {"a restart from byte 0",
         Then(Steady(0, 3000, 500, 0, 1000), Steady(3500, 9000, 500, 0, 1000)), 1000, false, 1000,
         1},
        // Another file with its own part on disk begins while the last one
        // ended with more bytes: the next file's part is not counted.
        {"the next file with a part of its own",
         Then(Then(Steady(0, 4000, 500, 0, 1000), {{4500, 8000, true}}),
              Steady(5000, 9500, 500, 8500, 1000)),
         1000, false, 0, -1},
        // The pace over the last five seconds, not since the start.
        {"the pace changes",
         Then(Steady(0, 10000, 500, 0, 100000), Steady(10500, 25000, 500, 1000000, 100)), 100,
         false, 1000, 10},
        // Nothing new for four seconds (the library still reports, with
        // the same count); the pace fades over the window meanwhile.
        {"stalled after four seconds",
         Then(Steady(0, 5000, 500, 0, 1000), Steady(5500, 9000, 500, 5000, 0)), 1000.0 / 5, true,
         1000, -1},
        {"not yet stalled just before",
         Then(Steady(0, 5000, 500, 0, 1000), Steady(5500, 8900, 100, 5000, 0)), 1500 / 5.4, false,
         1000, 1000 / (1500 / 5.4)},
        // Between transfers nothing is stalled, however long it takes.
        {"idle is not stalled", Then(Steady(0, 3000, 500, 0, 1000), {{3500, -1}, {60000, -1}}), 0,
         false, 1000, -1},
        // A transfer that resumes after idling starts its own count.
        {"after idle, bytes on disk are not news",
         Then(Then(Steady(0, 2000, 500, 0, 1000), {{2500, -1}, {20000, -1}}),
              Steady(20500, 30000, 500, 5 * kMiB, 1000)),
         1000, false, 60000, 60},
        {"longer than anyone waits gives no time left", Steady(0, 10000, 500, 0, 10), 10, false,
         4 * kMiB, -1},
    };
    for (const CCase& c : cases) {
        const CTransferRate rate = Replay(c.steps);
        EXPECT_NEAR(rate.BytesPerSecond(), c.dRate, c.dRate * 0.01 + 1e-9) << c.pszName;
        EXPECT_EQ(rate.IsStalled(), c.bStalled) << c.pszName;
        if (c.dSecondsLeft < 0) {
            EXPECT_LT(rate.SecondsLeft(c.nLeft), 0) << c.pszName;
        } else {
            EXPECT_NEAR(rate.SecondsLeft(c.nLeft), c.dSecondsLeft, c.dSecondsLeft * 0.01)
                << c.pszName;
        }
    }
}

}  // namespace
