#pragma once
// Follows media being mounted and unmounted while the window is open, and
// tells the window logic, which decides what a change means (a card plugged
// in during a run waits for the run's end).

#include <QObject>
#include <QTimer>

#include "support/mount_watcher.h"

class CKestrelUpdateDlg;

class CMediaWatch : public QObject {
public:
    explicit CMediaWatch(CKestrelUpdateDlg& dlg);

    // Looks at the mount table every nIntervalMs on the window's thread.
    void Start(int nIntervalMs);
    // Looks once: a change since the last look goes to the window.
    void Poll();

private:
    CKestrelUpdateDlg& m_dlg;
    CMountWatcher m_mounts;
    QTimer m_timer;
};
