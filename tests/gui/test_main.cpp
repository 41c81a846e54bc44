// The GUI tests need a QApplication; they run on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <clocale>

namespace {

QtMessageHandler g_defaultHandler = nullptr;

// The offscreen platform says at every size change that it cannot pass size
// hints on to a window manager; that is no news to a test.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains("does not support propagateSizeHints")) return;
    g_defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    g_defaultHandler = qInstallMessageHandler(FilterMessages);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // As kestrel-update does: numbers keep their point whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
