#pragma once
// The pace of a transfer as the run's snapshots tell it: bytes per second over
// the last few seconds, "stalled" once nothing has arrived for a while, and
// the time left at the current pace. Pure logic: the caller says what time
// it is, so that the rules can be checked without waiting.

#include <chrono>
#include <cstdint>
#include <deque>

using CSteadyTime = std::chrono::steady_clock::time_point;

class CTransferRate {
public:
    // The rate is measured over this span, so that it follows a change of pace.
    static constexpr std::chrono::seconds kRateWindow{5};
    // Longer than a busy server's pause between chunks, short enough to tell.
    static constexpr std::chrono::seconds kStallAfter{4};
    // Beyond this no one waits for a time left: none is given.
    static constexpr double kLongestWait = 100.0 * 3600;

    // A transfer has nBytes on disk at tNow. A new transfer (bNew), or fewer
    // bytes than before (it started again from byte 0), begins a new count:
    // what is on disk already (a part resumed) did not arrive just now.
    void Sample(std::int64_t nBytes, CSteadyTime tNow, bool bNew = false);
    // No transfer is on at tNow: the rate fades, nothing is stalled.
    void SampleIdle(CSteadyTime tNow);

    // Bytes per second over the last few seconds; 0 while not known (less
    // than a second measured).
    double BytesPerSecond() const;
    // A transfer is on, and nothing has arrived for kStallAfter.
    bool IsStalled() const;
    // Seconds until nBytesLeft more have arrived at the current pace;
    // negative when not known: no pace yet, stalled, nothing left, or longer
    // than kLongestWait.
    double SecondsLeft(std::int64_t nBytesLeft) const;

private:
    struct CSample {
        CSteadyTime t;
        std::int64_t nReceived;
    };
    void Keep(CSteadyTime tNow);

    std::deque<CSample> m_samples;
    std::int64_t m_nReceived = 0;  // bytes that arrived while measured, all transfers
    std::int64_t m_nLastBytes = 0;
    bool m_bTransfer = false;
    CSteadyTime m_tLastArrival{};
    CSteadyTime m_tNow{};
};
