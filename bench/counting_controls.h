#pragma once
// What a front end does on every progress report, minus the painting: the
// bar keeps its position and the reports are counted.

#include <cstdint>

#include "net/url_transfer.h"

struct CCountingProgress {
    int m_nPos = 0;
    long m_nCalls = 0;

    CTransferProgress Callback() {
        return [this](std::int64_t nDone, std::int64_t nExpected) {
            ++m_nCalls;
            if (nDone >= 0) m_nPos = TransferPercent(nDone, nExpected);
            return ETransferStep::Continue;
        };
    }
};
