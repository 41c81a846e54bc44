#pragma once
// Follows media being mounted and unmounted while the window is open, and
// tells the window logic, which decides what a change means (a card plugged
// in during a run waits for the run's end). What it hears comes from
// UDisks2's signals, or from the mount table where UDisks2 is not on the
// system bus (desktop::CMediaChanges).

#include <QObject>
#include <QTimer>

#include "support/desktop/media_changes.h"

class CKestrelUpdateDlg;

class CMediaWatch : public QObject {
public:
    explicit CMediaWatch(CKestrelUpdateDlg& dlg);

    // Takes what has changed every nIntervalMs on the window's thread.
    void Start(int nIntervalMs);
    // Looks once: a change since the last look goes to the window.
    void Poll();

private:
    CKestrelUpdateDlg& m_dlg;
    desktop::CMediaChanges m_changes;
    QTimer m_timer;
};
