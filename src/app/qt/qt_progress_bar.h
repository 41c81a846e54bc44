#pragma once
// A progress bar of the window. The file bar also shows the bytes of the
// transfer, its rate and the time left as its text ("12.3 of 54.9 MiB,
// 8.1 MiB/s, 0:42 left"), or "stalled" when nothing has arrived for a while,
// by the rules the terminal's bars follow.

#include <QProgressBar>
#include <QString>
#include <cstdint>
#include <functional>

#include "support/transfer_rate.h"
#include "ui/controls.h"

// The text of a transfer in the window's language: bytes done, of bytes
// expected when known (-1 when not), the rate when one is known (negative
// when not) or "stalled", and the time left when known (negative when not).
QString FormatTransferText(std::int64_t nDone, std::int64_t nExpected, double dBytesPerSecond,
                           bool bStalled = false, double dSecondsLeft = -1);

class CQtProgressBar : public QProgressBar, public CProgressBar {
public:
    explicit CQtProgressBar(QWidget* pParent = nullptr);

    void SetRange(int nLower, int nUpper) override;
    void SetPos(int nPos) override;
    void SetBytes(std::int64_t nDone, std::int64_t nExpected) override;
    void EndBytes() override;
    void SetText(const std::string& strText) override;

    // Where the bar reads the time; tests set a clock of their own.
    using CClock = std::function<CSteadyTime()>;
    void SetClock(CClock clock) { m_clock = std::move(clock); }

private:
    void ResetTransfer();

    CClock m_clock;
    CTransferRate m_rate;
    std::int64_t m_nLastDone = -1;
    std::int64_t m_nLastExpected = -1;
    CSteadyTime m_tLastText{};
    bool m_bTextShown = false;
};
