#pragma once
// A progress bar of the window. Its text is the percentage, or the words
// the window logic gives it for the bytes behind the position ("12.3 of
// 54.9 MiB, 8.1 MiB/s, 0:42 left") or for a phase without bytes. It counts
// and measures nothing itself: the run's snapshot has every figure, and
// support/display_format words them.

#include <QProgressBar>
#include <QString>
#include <cstdint>

#include "ui/controls.h"

class CQtProgressBar : public QProgressBar, public CProgressBar {
public:
    explicit CQtProgressBar(QWidget* pParent = nullptr);

    void SetRange(int nLower, int nUpper) override;
    void SetPos(int nPos) override;
    void SetBytes(std::int64_t nDone, std::int64_t nExpected, const std::string& strText) override;
    void SetText(const std::string& strText) override;

private:
    // The text shown: the given words, or the percentage when there are none.
    void ShowText();

    QString m_text;
};
