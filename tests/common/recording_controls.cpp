/*
 * Records progress bar calls for tests; SetPos stores the position before calling m_onPos.
 */
#include "common/recording_controls.h"

void CRecordingProgressBar::SetRange(int nLower, int nUpper) {
    m_nLower = nLower;
    m_nUpper = nUpper;
}

void CRecordingProgressBar::SetPos(int nPos) {
    m_nPos = nPos;
    m_positions.push_back(nPos);
    if (m_onPos) m_onPos(nPos);
}
