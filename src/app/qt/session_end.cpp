#include "app/qt/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include "app/kestrel_update_dlg.h"
#include "support/log_file.h"

namespace {

// A signal can arrive on any thread and may do almost nothing: it writes its
// number here, and the window's thread does the rest.
int g_aSignalPipe[2] = {-1, -1};

void OnSignal(int nSignal) {
    const int nSavedErrno = errno;
    const unsigned char cSignal = static_cast<unsigned char>(nSignal);
    (void)!::write(g_aSignalPipe[1], &cSignal, 1);
    errno = nSavedErrno;
}

constexpr int kSignals[] = {SIGTERM, SIGHUP};

}  // namespace

CSessionEnd::CSessionEnd(CKestrelUpdateDlg& dlg) : m_dlg(dlg) {
    if (::pipe2(g_aSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_pNotifier = new QSocketNotifier(g_aSignalPipe[0], QSocketNotifier::Read, this);
        connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { ReadSignals(); });
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int nSignal : kSignals) {
            // Started under nohup: a hangup stays ignored.
            struct sigaction inherited {};
            if (::sigaction(nSignal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
                continue;
            }
            ::sigaction(nSignal, &action, nullptr);
        }
    }
    // The session manager asks the program to save its work before the
    // session ends; for an update that is to stop it in order.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { End(0); });
    connect(qGuiApp, &QCoreApplication::aboutToQuit, this, [this] { End(0); });
}

CSessionEnd::~CSessionEnd() {
    if (m_pNotifier == nullptr) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int nSignal : kSignals) {
        struct sigaction current {};
        if (::sigaction(nSignal, nullptr, &current) == 0 && current.sa_handler == OnSignal) {
            ::sigaction(nSignal, &action, nullptr);
        }
    }
    delete m_pNotifier;
    ::close(g_aSignalPipe[0]);
    ::close(g_aSignalPipe[1]);
    g_aSignalPipe[0] = g_aSignalPipe[1] = -1;
}

void CSessionEnd::ReadSignals() {
    unsigned char aSignals[16];
    ssize_t nRead = 0;
    while ((nRead = ::read(g_aSignalPipe[0], aSignals, sizeof aSignals)) > 0) {
        for (ssize_t i = 0; i < nRead; ++i) End(aSignals[i]);
    }
}

void CSessionEnd::End(int nSignal) {
    // The first end decides; a repeated signal does not cut the stop short.
    if (m_bEnding) return;
    m_bEnding = true;
    m_nSignal = nSignal;
    if (nSignal != 0) {
        Log(CSTLogFile::GetInstance(), "kestrel-update: %s received; cancelling any run\n",
            nSignal == SIGTERM ? "SIGTERM" : "SIGHUP");
    }
    m_dlg.OnSessionEnd();
    // Every loop ends, a modal box's or the licence viewer's too, so that
    // main can wait for the run.
    QCoreApplication::exit(ExitCode());
}
