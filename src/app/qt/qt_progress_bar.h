#pragma once
// A progress bar of the window. The file bar also shows the bytes of the
// transfer and its rate as its text ("12.3 of 54.9 MiB, 8.1 MiB/s").

#include <QElapsedTimer>
#include <QProgressBar>
#include <QString>
#include <cstdint>
#include <deque>

#include "ui/controls.h"

// The text of a transfer: bytes done, of bytes expected when known (-1 when
// not), and the rate when one is known (negative when not).
QString FormatTransferText(std::int64_t nDone, std::int64_t nExpected, double dBytesPerSecond);

class CQtProgressBar : public QProgressBar, public CProgressBar {
public:
    explicit CQtProgressBar(QWidget* pParent = nullptr);

    void SetRange(int nLower, int nUpper) override;
    void SetPos(int nPos) override;
    void SetBytes(std::int64_t nDone, std::int64_t nExpected) override;

private:
    struct CSample {
        qint64 nMs;
        std::int64_t nBytes;
    };
    void ResetTransfer();
    double Rate() const;

    QElapsedTimer m_clock;
    std::deque<CSample> m_samples;  // the last few seconds of the transfer
    std::int64_t m_nLastDone = -1;
    std::int64_t m_nLastExpected = -1;
    qint64 m_nLastTextMs = -1;
};
