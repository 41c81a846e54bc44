#pragma once
// The end of the program from outside the window: SIGTERM (shutdown,
// systemctl stop), SIGHUP (the terminal it was started from closed) and the
// desktop session's end. Each is the Cancel of a running update: the run is
// told to stop, every event loop ends (a box or the licence shown at that
// moment too), and main then waits for the run, which flushes and records
// what it did, before the process exits.

#include <QObject>

class CKestrelUpdateDlg;
class QSocketNotifier;

class CSessionEnd : public QObject {
public:
    // Takes SIGTERM and SIGHUP from now on (a signal only writes to a pipe
    // that the window's thread reads) and follows the session's end.
    explicit CSessionEnd(CKestrelUpdateDlg& dlg);
    // The signals end the process at once again.
    ~CSessionEnd() override;
    CSessionEnd(const CSessionEnd&) = delete;
    CSessionEnd& operator=(const CSessionEnd&) = delete;

    // True once the program was told to end.
    bool IsEnding() const { return m_bEnding; }
    // The exit status: 128 + the signal that ended the program, as a shell
    // reports it; 0 when none did.
    int ExitCode() const { return m_nSignal != 0 ? 128 + m_nSignal : 0; }

private:
    void End(int nSignal);
    void ReadSignals();

    CKestrelUpdateDlg& m_dlg;
    QSocketNotifier* m_pNotifier = nullptr;
    bool m_bEnding = false;
    int m_nSignal = 0;
};
