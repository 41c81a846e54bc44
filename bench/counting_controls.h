#pragma once
// What a window does on every progress report, minus the painting: the bar
// keeps its position and the pump counts its calls.

#include "support/controls.h"

class CCountingBar : public CProgressBar {
public:
    void SetRange(int, int) override {}
    void SetPos(int nPos) override { m_nPos = nPos; }
    int m_nPos = 0;
};

class CCountingPump : public CMessagePump {
public:
    void PumpMessages() override { ++m_nCalls; }
    long m_nCalls = 0;
};
