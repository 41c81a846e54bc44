#include "app/qt/media_watch.h"

#include <chrono>

#include "app/kestrel_update_dlg.h"

CMediaWatch::CMediaWatch(CKestrelUpdateDlg& dlg) : m_dlg(dlg) {
    connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
}

void CMediaWatch::Start(int nIntervalMs) { m_timer.start(nIntervalMs); }

void CMediaWatch::Poll() {
    // Never waits: the window's thread only takes what UDisks2's signals (or
    // the mount table) have said by now.
    if (m_changes.WaitForChange(std::chrono::milliseconds(0))) m_dlg.OnMediaChanged();
}
