// kestrel-update: the window of the Kestrel updater.

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "app/kestrel_update_app.h"
#include "app/kestrel_update_dlg.h"
#include "app/qt/gui_options.h"
#include "app/qt/media_watch.h"
#include "app/qt/qt_display_locale.h"
#include "app/qt/qt_toolkit.h"
#include "app/qt/session_end.h"
#include "support/localize.h"
#include "support/platform.h"
#include "support/text_utils.h"

namespace {

constexpr int kExitUsage = 2;

int UsageError(const std::string& strError) {
    const std::string strTry = ReplaceAll(LocalizeText("Try '%1'."), "%1", "kestrel-update --help");
    std::fprintf(stderr, "kestrel-update: %s\n%s\n", strError.c_str(), strTry.c_str());
    return kExitUsage;
}

// Qt's own texts (the folder browser, the standard buttons) in the window's
// language. Without the translations installed they stay English.
void LoadQtTranslations(QTranslator& translator) {
    if (g_LangCode.empty() || g_LangCode == "EN") return;
    if (translator.load(QString("qtbase_") + QString::fromStdString(g_LangCode).toLower(),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&translator);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    CKestrelUpdateApp app;
    CGuiOptions options;
    std::string strError;
    // The help speaks the user's language too.
    SetUiLanguage(platform::UserInterfaceLanguage());
    // Before Qt: --help, --version and a bad option need no display.
    if (!ParseGuiCommandLine(args, options, app.Settings(), strError)) return UsageError(strError);
    if (options.bHelp) {
        std::fputs(GuiUsageText().c_str(), stdout);
        return 0;
    }
    if (options.bVersion) {
        std::printf("kestrel-update %s\n", KESTREL_VERSION);
        return 0;
    }
    if (!app.EnvironmentWarnings().empty()) {
        std::fputs(("kestrel-update: " + app.EnvironmentWarnings()).c_str(), stderr);
    }

    // Qt gets no arguments of ours; its own settings come from the environment.
    int nQtArgc = 1;
    QApplication qtApp(nQtArgc, argv);
    // Qt adopts the user's locale for the C library; numbers must keep their
    // point ("0.6") for the minimum scale and everything else the core reads.
    std::setlocale(LC_NUMERIC, "C");
    // Figures shown in the window follow Qt's locale instead.
    SetDisplayLocale(DisplayLocaleOf(QLocale()));
    QApplication::setApplicationName("kestrel-update");
    QApplication::setApplicationVersion(KESTREL_VERSION);
    QGuiApplication::setDesktopFileName("kestrel-update");
    QApplication::setWindowIcon(QIcon(":/kestrel-update.svg"));

    // The language (set above) before the window: its fixed labels are made in it.
    QTranslator qtTranslator;
    LoadQtTranslations(qtTranslator);

    app.InitInstance();
    CQtToolkit toolkit;
    CKestrelUpdateDlg dlg(toolkit, app.Settings());
    dlg.OnInitDialog();
    // What the command line gives replaces what initialisation showed.
    if (options.bSerialGiven) toolkit.TypeSerial(options.strSerial);
    if (options.bDestGiven) toolkit.TypeDestPath(options.strDestPath);
    // A card plugged in while the window is open: its device folder takes
    // the default destination's place (after the run, when one is going).
    CMediaWatch mediaWatch(dlg);
    mediaWatch.Start(1000);
    // SIGTERM, SIGHUP and the session's end cancel a run and end the window.
    CSessionEnd sessionEnd(dlg);
    toolkit.Window().exec();
    // The window closes through Exit/Cancel, which closes the database, or
    // from outside during a run: the run is waited for, so that what it
    // wrote is flushed and recorded before the process goes.
    dlg.CloseAfterRun();
    return sessionEnd.ExitCode();
}
