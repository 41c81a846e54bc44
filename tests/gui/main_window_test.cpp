// The Qt window against the local update service and a real map database:
// start-up, the map list's clicks, whole runs, Cancel and the close box,
// languages, the minimum scale's validation, the keyboard. Modal dialogs are
// answered by answers queued before they come up: each answer posts a click
// (or a key, or the close box) that the dialog's own event loop delivers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "app/kestrel_update_dlg.h"
#include "app/qt/kestrel_licence.h"
#include "app/qt/media_watch.h"
#include "app/qt/qt_toolkit.h"
#include "app/qt/session_end.h"
#include "common/service_fixture.h"
#include "store/map_database.h"
#include "support/file_utils.h"
#include "support/localize.h"
#include "support/platform.h"
#include "ui/memory_list_view.h"

namespace fs = std::filesystem;

namespace {

// What a modal dialog showed as it came up.
struct CSeenDialog {
    std::string strKind;  // "box", "viewer" or "folder"
    std::string strTitle;
    std::string strText;
    std::vector<std::string> buttons;    // captions
    bool bIcon = false;                  // the box's or a button's
    bool bBusyCursor = false;            // the run's wait cursor was on
    bool bOkIsDefaultWithFocus = false;  // viewer only
    bool bReadOnlyWrapping = false;      // viewer only
};

using CAnswer = std::function<void(QDialog&)>;

// A click as the user's: queued, so that it arrives in the dialog's own loop.
void ClickLater(QAbstractButton* pButton) {
    // A missing button fails the test here and returns with nothing queued. The button is also the
    // context of the queued call, so the click runs on the button's own thread, even when another
    // thread asks for it, and is dropped if the button is destroyed first.
    ASSERT_NE(pButton, nullptr);
    QMetaObject::invokeMethod(
        pButton, [pButton] { pButton->click(); }, Qt::QueuedConnection);
}

// The window manager's close box: a close request to the window.
void SendCloseBox(QWidget& widget) {
    // The event goes to the native window behind the widget, so the widget must have been shown
    // before. sendEvent returns once the event is handled, which is why it may live on the stack.
    QCloseEvent event;
    QCoreApplication::sendEvent(widget.windowHandle(), &event);
}

// Unlike SendCloseBox this returns at once. The widget is the call's context as well as its
// captured reference, so a widget destroyed in the meantime cancels the call.
void CloseBoxLater(QWidget& widget) {
    QMetaObject::invokeMethod(
        &widget, [&widget] { SendCloseBox(widget); }, Qt::QueuedConnection);
}

// postEvent takes ownership of the event and deletes it after delivery, so it has to come from new
// and must not be touched afterwards.
void KeyLater(QWidget& widget, Qt::Key key) {
    QCoreApplication::postEvent(&widget, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
}

// Builds an answer for a message box. On another kind of dialog the reference cast throws, and a
// button the box does not have comes back as null, which ClickLater reports.
CAnswer Press(QMessageBox::StandardButton button) {
    return [button](QDialog& dialog) {
        ClickLater(dynamic_cast<QMessageBox&>(dialog).button(button));
    };
}

CAnswer AcceptLicence() {
    return [](QDialog& dialog) { ClickLater(dynamic_cast<CKestrelLicence&>(dialog).OkButton()); };
}

std::vector<std::string> Headings(const QTreeWidget& list) {
    std::vector<std::string> headings;
    for (int i = 0; i < list.columnCount(); ++i) {
        headings.push_back(list.headerItem()->text(i).toStdString());
    }
    return headings;
}

std::string Text(const QLineEdit* pField) { return pField->text().toStdString(); }

std::string FileBytes(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class MainWindowTest : public CServiceTest {
protected:
    void SetUp() override {
        CServiceTest::SetUp();
        for (const char* pszName : kLanguageVariables) {
            const char* pszValue = std::getenv(pszName);
            // Only variables that were set are stored. TearDown can so tell a variable that was
            // empty from one that did not exist, and restores or removes it accordingly.
            if (pszValue != nullptr) m_savedEnv[pszName] = pszValue;
            unsetenv(pszName);
        }
        // English is the starting point for each test. A test that wants another language changes
        // the environment before OpenWindow, which reads the language once.
        setenv("LANGUAGE", "en", 1);
    }

    // The window goes first, before the base fixture takes down what it set up. An answer still
    // queued here means that an expected dialog was never shown, which fails the test.
    void TearDown() override {
        CloseWindow();
        for (const char* pszName : kLanguageVariables) {
            const auto it = m_savedEnv.find(pszName);
            if (it != m_savedEnv.end()) {
                setenv(pszName, it->second.c_str(), 1);
            } else {
                unsetenv(pszName);
            }
        }
        EXPECT_TRUE(m_answers.empty()) << m_answers.size() << " dialog(s) never came up";
        CServiceTest::TearDown();
    }

    void OpenWindow() {
        // As the program does: the fixed labels are made in the language.
        SetUiLanguage(platform::UserInterfaceLanguage());
        m_pToolkit = std::make_unique<CQtToolkit>();
        m_pToolkit->SetModalHook([this](QDialog& dialog) { OnModal(dialog); });
        m_pDlg = std::make_unique<CKestrelUpdateDlg>(*m_pToolkit, Settings());
        m_pDlg->OnInitDialog();
        Window().show();
        QCoreApplication::processEvents();
    }

    // The dialog holds on to the toolkit it was given, so it is destroyed first. Calling this
    // twice is harmless, as happens when a test closes its window and TearDown follows.
    void CloseWindow() {
        m_pDlg.reset();
        m_pToolkit.reset();
    }

    // Valid only between OpenWindow and CloseWindow; the toolkit pointer is null outside that
    // span.
    CMainWindow& Window() { return m_pToolkit->Window(); }

    // The run goes on a worker thread: the window handles its events until
    // it has shown the run's end.
    void WaitForRunEnd() {
        QElapsedTimer clock;
        clock.start();
        // Handles events in slices of at most 50 ms and gives up after 120000 ms, two minutes, so
        // a run that hangs fails the test instead of blocking it. The ASSERT below leaves only
        // this helper, not the test that called it.
        while (m_pDlg->IsRunActive() && clock.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        ASSERT_FALSE(m_pDlg->IsRunActive()) << "the run did not end";
    }
    CQtListView& Maps() { return Window().MapList(); }
    CQtListView& Files() { return Window().FileList(); }

    // The answer to the next modal dialog.
    void Expect(CAnswer answer) { m_answers.push_back(std::move(answer)); }

    // Reads what the dialog shows, then applies one answer. The answers only queue their click,
    // key or close request, because the dialog's own event loop has to deliver it. A dialog that
    // is none of the three known types keeps an empty strKind.
    void OnModal(QDialog& dialog) {
        CSeenDialog seen;
        seen.strTitle = dialog.windowTitle().toStdString();
        seen.bBusyCursor = QApplication::overrideCursor() != nullptr;
        if (auto* pBox = dynamic_cast<QMessageBox*>(&dialog)) {
            seen.strKind = "box";
            seen.strText = pBox->text().toStdString();
            // A box can carry an icon as a standard kind or as a pixmap of its own, so both are
            // looked at, and the buttons' icons are added in the loop below.
            seen.bIcon = pBox->icon() != QMessageBox::NoIcon || !pBox->iconPixmap().isNull();
            for (QAbstractButton* pButton : pBox->buttons()) {
                seen.buttons.push_back(pButton->text().toStdString());
                seen.bIcon = seen.bIcon || !pButton->icon().isNull();
            }
        } else if (auto* pViewer = dynamic_cast<CKestrelLicence*>(&dialog)) {
            seen.strKind = "viewer";
            seen.strText = pViewer->TextField()->toPlainText().toStdString();
            seen.buttons = {pViewer->OkButton()->text().toStdString(),
                            pViewer->CancelButton()->text().toStdString()};
            // focusWidget gives the child that holds the focus within this dialog, even if the
            // dialog is not the active window, so the check does not depend on the desktop's
            // window activation.
            seen.bOkIsDefaultWithFocus =
                pViewer->OkButton()->isDefault() && pViewer->focusWidget() == pViewer->OkButton();
            seen.bReadOnlyWrapping =
                pViewer->TextField()->isReadOnly() &&
                pViewer->TextField()->lineWrapMode() == QPlainTextEdit::WidgetWidth;
        } else if (dynamic_cast<QFileDialog*>(&dialog) != nullptr) {
            seen.strKind = "folder";
        }
        m_seen.push_back(seen);
        if (m_answers.empty()) {
            ADD_FAILURE() << "unexpected dialog \"" << seen.strTitle << "\": " << seen.strText;
            // With no answer waiting, the dialog would keep its event loop going for good. The
            // queued reject closes it, and the test goes on with the failure noted.
            QMetaObject::invokeMethod(
                &dialog, [&dialog] { dialog.reject(); }, Qt::QueuedConnection);
            return;
        }
        // The answer is copied and removed before it is called, so the queue already stands at the
        // next dialog's answer while this one runs.
        const CAnswer answer = m_answers.front();
        m_answers.pop_front();
        answer(dialog);
    }

    // Serials and names as an earlier run of the program left them.
    void SeedDatabase(const std::vector<std::pair<std::string, std::string>>& maps,
                      double dMinScale) {
        // Tests call this before OpenWindow, so that start-up finds the rows. The database object
        // is local and is gone on return, before the program opens the same file.
        CMapDatabase db;
        std::vector<CMapRecord> records;
        ASSERT_TRUE(db.OpenMapDatabase(DatabasePath(), records, dMinScale));
        for (const auto& [serial, name] : maps) ASSERT_TRUE(db.RecordMapUpdate(serial, name));
        ASSERT_TRUE(db.SaveMinScale(dMinScale));
    }

    // Opens the database file anew, so the result is what was stored and not what the window's
    // list shows. A set is returned because the order of the records does not matter to the tests.
    std::set<std::string> StoredSerials() const {
        CMapDatabase db;
        std::vector<CMapRecord> records;
        double dMinScale = 0.6;
        EXPECT_TRUE(db.OpenMapDatabase(DatabasePath(), records, dMinScale));
        std::set<std::string> serials;
        for (const CMapRecord& record : records) serials.insert(record.strSerial);
        return serials;
    }

    // The file name is appended without a separator, so this relies on the folder ending in one.
    static std::string DatabasePath() { return platform::UserDataFolder() + "KestrelUpdate.db"; }

    // Another device folder with its "maps" folder, for one case of a table.
    std::string NewDevice(const std::string& strName) const {
        const std::string strDevice = TempDir() + "/" + strName + "/Brenntal Kestrel";
        // Creates the missing parent folders as well. Only "maps" is inside at first, so whatever
        // else a test finds there was written by the run.
        fs::create_directories(strDevice + "/maps");
        return strDevice;
    }

    void TypeInto(QLineEdit* pField, const std::string& strText) {
        // Typed keys go in at the cursor, so the old text has to be removed first. The rest
        // arrives as key events, as it would from a user.
        pField->clear();
        QTest::keyClicks(pField, QString::fromStdString(strText));
    }

    QPoint RowPoint(CQtListView& list, int nRow) {
        // A negative row means the empty space under the rows: the middle of the list, 2 pixels
        // above its lower edge. This holds as long as the rows do not fill the list.
        if (nRow < 0) return {list.viewport()->width() / 2, list.viewport()->height() - 2};
        return list.visualItemRect(list.topLevelItem(nRow)).center();
    }

    void ClickRow(CQtListView& list, int nRow) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, RowPoint(list, nRow));
    }

    void RightClickRow(CQtListView& list, int nRow) {
        const QPoint pos = RowPoint(list, nRow);
        // The position is given relative to the viewport and to the screen. sendEvent returns only
        // when the event is handled, so a prompt opened by it has already been answered, and its
        // effect can be checked on the next line.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list.viewport()->mapToGlobal(pos));
        QCoreApplication::sendEvent(list.viewport(), &event);
    }

    // Looks for an exact match in the first column and returns the first row found, or -1 if there
    // is none.
    int FindFileRow(const std::string& strName) {
        for (int nRow = 0; nRow < Files().GetItemCount(); ++nRow) {
            if (Files().GetItemText(nRow, 0) == strName) return nRow;
        }
        return -1;
    }

    static constexpr const char* kLanguageVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES",
                                                         "LANG"};
    std::map<std::string, std::string> m_savedEnv;
    // Declared before m_pDlg on purpose: members are destroyed in reverse order, so the dialog
    // would go before its toolkit even without CloseWindow.
    std::unique_ptr<CQtToolkit> m_pToolkit;
    std::unique_ptr<CKestrelUpdateDlg> m_pDlg;
    std::deque<CAnswer> m_answers;
    std::vector<CSeenDialog> m_seen;
};

TEST_F(MainWindowTest, StartUpListsTheKnownMapsAndTheirClicksCopyOrDelete) {
    SeedDatabase({{"ABC12345", "Alps 2024"}, {"KES00042", "Österreich Süd"}}, 0.35);
    OpenWindow();

    EXPECT_EQ(Window().windowTitle().toStdString(), "Kestrel Map Update");
    EXPECT_EQ(Headings(Maps()),
              (std::vector<std::string>{"Serial", "Name", "Last Update Download"}));
    EXPECT_EQ(Headings(Files()), (std::vector<std::string>{"Name", "Status", "Date", "Path"}));
    ASSERT_EQ(Maps().GetItemCount(), 2);
    // Gathered by serial, so the test does not depend on the order in which the list shows the two
    // maps.
    std::map<std::string, std::string> names;
    for (int nRow = 0; nRow < 2; ++nRow)
        names[Maps().GetItemText(nRow, 0)] = Maps().GetItemText(nRow, 1);
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"ABC12345", "Alps 2024"},
                                                         {"KES00042", "Österreich Süd"}}));
    EXPECT_EQ(Text(Window().MinScaleField()), "0.35");
    EXPECT_EQ(Window().focusWidget(), Window().StartButton());
    EXPECT_FALSE(Window().windowIcon().pixmap(32).isNull()) << "the icon is drawn";

    // A click takes what was typed, then copies the row's serial.
    TypeInto(Window().DestField(), "/typed/before/the/click");
    ClickRow(Maps(), 1);
    EXPECT_EQ(Text(Window().SerialField()), Maps().GetItemText(1, 0));
    EXPECT_EQ(Text(Window().DestField()), "/typed/before/the/click");
    ClickRow(Maps(), -1);
    EXPECT_EQ(Text(Window().SerialField()), "") << "below the last row there is no serial";

    // The right-click prompt: Cancel keeps the row, OK deletes it here and stored.
    Expect(Press(QMessageBox::Cancel));
    RightClickRow(Maps(), 0);
    ASSERT_EQ(m_seen.size(), 1u);
    EXPECT_EQ(m_seen[0].strKind, "box");
    EXPECT_EQ(m_seen[0].strText, "Delete Item");
    EXPECT_EQ(m_seen[0].strTitle, "Map Download");
    EXPECT_EQ(m_seen[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_FALSE(m_seen[0].bIcon);
    EXPECT_EQ(Maps().GetItemCount(), 2);
    EXPECT_EQ(StoredSerials(), (std::set<std::string>{"ABC12345", "KES00042"}));

    const std::string strDeleted = Maps().GetItemText(0, 0);
    // Deleting row 0 moves this row up into its place, so its serial is noted before the click.
    const std::string strKept = Maps().GetItemText(1, 0);
    Expect(Press(QMessageBox::Ok));
    RightClickRow(Maps(), 0);
    ASSERT_EQ(Maps().GetItemCount(), 1);
    EXPECT_EQ(Maps().GetItemText(0, 0), strKept);
    EXPECT_EQ(StoredSerials(), std::set<std::string>{strKept});
}

TEST_F(MainWindowTest, FullRunShowsRowsStatusesAndBarsThenExit) {
    // One transfer at a time: the file bar shows each file's bytes in turn.
    Settings().m_nParallelTransfers = 1;
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    OpenWindow();
    TypeInto(Window().SerialField(), "abc12345");
    TypeInto(Window().DestField(), DestPath());
    Expect(AcceptLicence());
    Expect(Press(QMessageBox::Ok));
    QTest::mouseClick(Window().StartButton(), Qt::LeftButton);
    WaitForRunEnd();

    ASSERT_EQ(m_seen.size(), 2u);
    const CSeenDialog& viewer = m_seen[0];
    EXPECT_EQ(viewer.strKind, "viewer");
    EXPECT_EQ(viewer.strTitle, "Licence contract");
    EXPECT_EQ(viewer.strText, ReadTextFileUtf8(Catalogue().WwwPath("licence/agreement_EN.txt")));
    EXPECT_EQ(viewer.buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_TRUE(viewer.bOkIsDefaultWithFocus);
    EXPECT_TRUE(viewer.bReadOnlyWrapping);
    EXPECT_TRUE(viewer.bBusyCursor) << "the run shows the wait cursor";
    const CSeenDialog& finished = m_seen[1];
    EXPECT_EQ(finished.strText,
              "Download finished\nThe medium may now be removed.\n\n14 fetched, 0 up to date, "
              "0 removed, 0 failed");
    EXPECT_EQ(finished.strTitle, "Kestrel Update");
    // The run flushed the card: it can be taken out from the box.
    EXPECT_EQ(finished.buttons, (std::vector<std::string>{"OK", "Eject"}));
    EXPECT_FALSE(finished.bIcon);

    // One row per record, every file in place, the elevation files last.
    const int nRows = Files().GetItemCount();
    ASSERT_EQ(nRows, static_cast<int>(pProduct->m_items.size()) + 2);
    for (const CSampleItem& item : pProduct->m_items) {
        SCOPED_TRACE(item.m_strId);
        const int nRow = FindFileRow(item.m_strLogicalName);
        ASSERT_GE(nRow, 0);
        const bool bFile = item.m_eKind == CSampleItem::File;
        EXPECT_EQ(Files().GetItemText(nRow, 1), bFile ? "OK" : "");
        if (bFile) {
            EXPECT_TRUE(fs::exists(DestPath() + "/" + item.m_strInstallPath));
        }
    }
    EXPECT_EQ(Files().GetItemText(nRows - 2, 0), "W020N90.DEM");
    EXPECT_EQ(Files().GetItemText(nRows - 2, 1), "OK");
    EXPECT_EQ(Files().GetItemText(nRows - 1, 0), "W020N90.HDR");
    EXPECT_EQ(Files().GetItemText(nRows - 1, 1), "OK");
    const QRect lastRow = Files().visualItemRect(Files().topLevelItem(nRows - 1));
    EXPECT_TRUE(lastRow.top() >= 0 && lastRow.bottom() < Files().viewport()->height())
        << "the last row worked on is in view";

    EXPECT_EQ(Window().FileBar().value(), 100);
    EXPECT_EQ(Window().TotalBar().value(), 100);
    // The file bar's bytes during a transfer are seen where the transfer is
    // held in the middle (WindowAnswersDuringASlowTransfer...): a file that
    // arrives faster than the window repaints may never show its bytes.

    EXPECT_EQ(Window().CancelButton()->text().toStdString(), "Exit");
    EXPECT_EQ(Text(Window().SerialField()), "ABC12345");
    ASSERT_EQ(Maps().GetItemCount(), 1);
    EXPECT_EQ(Maps().GetItemText(0, 1), "Alps 2024");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Window().isVisible());
}

TEST_F(MainWindowTest, CancelDuringATransferStopsTheRunAndOnlyASecondOneCloses) {
    // One transfer at a time: the test follows the last row's transfer.
    Settings().m_nParallelTransfers = 1;
    struct CCase {
        const char* pszName;
        std::function<void(CMainWindow&)> pressLater;  // during the run
        std::function<void(CMainWindow&)> pressNow;    // once it has ended
        bool bAsks;                                    // asks whether to cancel, answered Yes
    };
    const std::vector<CCase> cases = {
        {"Cancel button", [](CMainWindow& w) { ClickLater(w.CancelButton()); },
         [](CMainWindow& w) { QTest::mouseClick(w.CancelButton(), Qt::LeftButton); }, false},
        {"close box", [](CMainWindow& w) { CloseBoxLater(w); },
         [](CMainWindow& w) { SendCloseBox(w); }, true},
        {"Escape", [](CMainWindow& w) { KeyLater(w, Qt::Key_Escape); },
         [](CMainWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strDevice = NewDevice(c.pszName);
        // The tile stalls part-way, so that the press lands in the middle of
        // it however fast the loopback is.
        CServiceFault stall;
        stall.m_eKind = CServiceFault::Stall;
        stall.m_nBytes = 8000000;
        Service().SetFault("/iPhone/W020N90.DEM", stall);
        OpenWindow();
        // Pressed while the elevation tile comes in; the press reaches the
        // window at the transfer's next drain of the message queue.
        bool bPressed = false;
        bool bStartEnabled = true;
        std::string strStartTip;
        QObject::connect(&Window().FileBar(), &QProgressBar::valueChanged, [&](int nValue) {
            const int nLast = Files().GetItemCount() - 1;
            if (bPressed || nValue < 1 || nValue > 50 ||
                Files().GetItemText(nLast, 0) != "W020N90.DEM" ||
                Files().GetItemText(nLast, 1) != "Loading..") {
                return;
            }
            bPressed = true;
            bStartEnabled = Window().StartButton()->isEnabled();
            strStartTip = Window().StartButton()->toolTip().toStdString();
            c.pressLater(Window());
        });
        TypeInto(Window().SerialField(), Catalogue().m_strSerial);
        TypeInto(Window().DestField(), strDevice);
        Expect(AcceptLicence());
        if (c.bAsks) Expect(Press(QMessageBox::Yes));
        Expect(Press(QMessageBox::Ok));  // the run says it was cancelled
        QTest::mouseClick(Window().StartButton(), Qt::LeftButton);
        WaitForRunEnd();
        WaitForRunEnd();

        EXPECT_TRUE(bPressed);
        EXPECT_FALSE(bStartEnabled) << "Start waits for the run's end";
        EXPECT_EQ(strStartTip, "An update is running. Wait for it to end, or cancel it.");
        EXPECT_TRUE(Window().StartButton()->isEnabled());
        EXPECT_TRUE(Window().isVisible()) << "the window stays open";
        EXPECT_FALSE(m_pDlg->IsClosed());
        const int nDem = FindFileRow("W020N90.DEM");
        ASSERT_GE(nDem, 0);
        EXPECT_EQ(Files().GetItemText(nDem, 1), "Canceled");
        EXPECT_EQ(Files().GetItemCount(), nDem + 1) << "nothing after the cancelled item";
        EXPECT_FALSE(fs::exists(strDevice + "/data/dem/w020n90.dem"));
        EXPECT_TRUE(fs::exists(strDevice + "/data/dem/w020n90.dem.part")) << "kept for resuming";
        EXPECT_EQ(Window().CancelButton()->text().toStdString(), "Exit");

        c.pressNow(Window());
        EXPECT_FALSE(Window().isVisible());
        EXPECT_EQ(Window().result(), IDCANCEL);
        EXPECT_TRUE(m_pDlg->IsClosed());
        ASSERT_EQ(m_seen.size(), c.bAsks ? 3u : 2u);
        if (c.bAsks) {
            EXPECT_EQ(m_seen[1].strText, "Cancel the update?");
            EXPECT_EQ(m_seen[1].buttons, (std::vector<std::string>{"Yes", "No"}));
        }
        // What the run wrote before the cancel is on the medium all the same.
        EXPECT_EQ(m_seen.back().strText.substr(0, m_seen.back().strText.find("\n\n")),
                  "Download cancelled\nThe medium may now be removed.");
        EXPECT_LT(Window().TotalBar().value(), 100) << "the bars stay where the run stopped";
        // The bytes stay too, but no pace: nothing is coming any more.
        const std::string strFileText = Window().FileBar().text().toStdString();
        EXPECT_NE(strFileText.find(" MiB"), std::string::npos) << strFileText;
        EXPECT_EQ(strFileText.find(", "), std::string::npos) << strFileText;
        m_seen.clear();
        CloseWindow();
    }
}

// The run goes on a worker thread: while a transfer waits for bytes, the
// window answers at once (here a call queued from another thread, as an
// accessibility bridge makes), and the total bar follows the bytes.
// SIGTERM and SIGHUP end the window as Cancel ends a run: the run is waited
// for, keeps the older copy and the partial file, records what it installed,
// and the program's status is the one a shell reports for the signal. A
// dialog up at that moment does not hold the end back. One process per case:
// once the program has been told to end, its thread runs no event loop again.
struct CSignalCase {
    const char* pszName;
    int nSignal;
    bool bDuringLicence;  // else during the tile's transfer
};

void PrintTo(const CSignalCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class MainWindowSignalTest : public MainWindowTest,
                             public ::testing::WithParamInterface<CSignalCase> {};

TEST_P(MainWindowSignalTest, SignalCancelsTheRunAndEndsTheWindowOnceItHasStopped) {
    const CSignalCase& c = GetParam();
    Settings().m_nParallelTransfers = 1;
    const std::string strDevice = NewDevice("device");
    const std::string strDem = strDevice + "/data/dem/w020n90.dem";
    fs::create_directories(fs::path(strDem).parent_path());
    { std::ofstream(strDem) << "the older copy of the tile"; }
    CServiceFault stall;
    stall.m_eKind = CServiceFault::Stall;
    stall.m_nBytes = 8000000;
    Service().SetFault("/iPhone/W020N90.DEM", stall);
    OpenWindow();
    CSessionEnd end(*m_pDlg);
    const auto signal = [&c] { ::kill(::getpid(), c.nSignal); };
    bool bSent = false;
    if (c.bDuringLicence) {
        // Sent while the viewer's own loop runs.
        Expect([&](QDialog& dialog) {
            bSent = true;
            QMetaObject::invokeMethod(&dialog, signal, Qt::QueuedConnection);
        });
    } else {
        Expect(AcceptLicence());
        QObject::connect(&Window().FileBar(), &QProgressBar::valueChanged, [&](int nValue) {
            const int nLast = Files().GetItemCount() - 1;
            if (bSent || nValue < 1 || Files().GetItemText(nLast, 0) != "W020N90.DEM") return;
            bSent = true;
            signal();
        });
    }
    TypeInto(Window().SerialField(), Catalogue().m_strSerial);
    TypeInto(Window().DestField(), strDevice);
    QTest::mouseClick(Window().StartButton(), Qt::LeftButton);
    QElapsedTimer clock;
    clock.start();
    while (!end.IsEnding() && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_TRUE(end.IsEnding());
    EXPECT_TRUE(bSent);
    // What main does once the window's loop has ended.
    m_pDlg->CloseAfterRun();
    EXPECT_TRUE(m_pDlg->IsClosed());
    EXPECT_FALSE(m_pToolkit->IsWorking()) << "the run was waited for";
    EXPECT_EQ(end.ExitCode(), 128 + c.nSignal);
    std::ifstream in(strDem);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the older copy of the tile");
    if (c.bDuringLicence) {
        // The signal closed the question: a cancel, not the user's refusal.
        EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::Cancelled);
        return;
    }
    EXPECT_TRUE(m_pDlg->Result().WasCancelled());
    EXPECT_TRUE(fs::exists(strDem + ".part")) << "kept for resuming";
    // What it installed before the signal is in the record of the medium.
    sqlite3* pDb = nullptr;
    ASSERT_EQ(sqlite3_open_v2(DatabasePath().c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* pStmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(pDb, "SELECT count(*) FROM installed", -1, &pStmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(pStmt), SQLITE_ROW);
    EXPECT_GT(sqlite3_column_int(pStmt, 0), 0);
    sqlite3_finalize(pStmt);
    sqlite3_close(pDb);
}

INSTANTIATE_TEST_SUITE_P(Signals, MainWindowSignalTest,
                         ::testing::Values(CSignalCase{"SigtermDuringATransfer", SIGTERM, false},
                                           CSignalCase{"SighupWithTheLicenceShown", SIGHUP, true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(MainWindowTest, WindowAnswersDuringASlowTransferAndTheTotalFollowsTheBytes) {
    // One transfer at a time: the test follows the last row's transfer.
    Settings().m_nParallelTransfers = 1;
    CServiceFault stall;
    stall.m_eKind = CServiceFault::Stall;
    stall.m_nBytes = 8000000;  // of the tile's 57.6 MB
    Service().SetFault("/iPhone/W020N90.DEM", stall);
    OpenWindow();
    int nTotalAtTile = -1;
    std::atomic<bool> bStalled{false};
    QObject::connect(&Window().FileBar(), &QProgressBar::valueChanged, [&](int nValue) {
        const int nLast = Files().GetItemCount() - 1;
        if (nLast < 0 || Files().GetItemText(nLast, 0) != "W020N90.DEM") return;
        if (nTotalAtTile < 0) nTotalAtTile = Window().TotalBar().value();
        if (nValue >= 13) bStalled = true;  // the 8 MB before the stall are in
    });
    std::atomic<long long> nSlowestMs{-1};
    std::atomic<int> nTotalDuringStall{-1};
    std::string strFileBarDuringStall;  // written and read on the UI thread
    std::thread probe([&] {
        const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!bStalled && std::chrono::steady_clock::now() < tGiveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        long long nSlowest = 0;
        for (int n = 0; n < 5 && bStalled; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const auto tAsked = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(
                &Window(),
                [&] {
                    nTotalDuringStall = Window().TotalBar().value();
                    strFileBarDuringStall = Window().FileBar().text().toStdString();
                    (void)Files().GetItemText(Files().GetItemCount() - 1, 1);
                },
                Qt::BlockingQueuedConnection);
            const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - tAsked)
                                 .count();
            nSlowest = std::max<long long>(nSlowest, nMs);
        }
        nSlowestMs = nSlowest;
        ClickLater(Window().CancelButton());
    });
    TypeInto(Window().SerialField(), Catalogue().m_strSerial);
    TypeInto(Window().DestField(), DestPath());
    Expect(AcceptLicence());
    Expect(Press(QMessageBox::Ok));  // the box that closes the cancelled run
    QTest::mouseClick(Window().StartButton(), Qt::LeftButton);
    WaitForRunEnd();
    probe.join();

    ASSERT_TRUE(bStalled) << "the tile's transfer was reached";
    // Generous: the point is that the answer does not wait for the network.
    EXPECT_GE(nSlowestMs, 0);
    EXPECT_LT(nSlowestMs, 500) << "a queued call waited for the transfer";
    EXPECT_GT(nTotalDuringStall, nTotalAtTile + 5) << "the total moved with the tile's bytes";
    EXPECT_TRUE(QRegularExpression(R"(^\d+\.\d of 54\.9 MiB)")
                    .match(QString::fromStdString(strFileBarDuringStall))
                    .hasMatch())
        << "the file bar shows the tile's bytes: " << strFileBarDuringStall;
    ASSERT_EQ(m_seen.size(), 2u);
    EXPECT_EQ(m_seen[1].strText.substr(0, m_seen[1].strText.find("\n\n")),
              "Download cancelled\nThe medium may now be removed.");
    EXPECT_EQ(Files().GetItemText(FindFileRow("W020N90.DEM"), 1), "Canceled");
}

// The card is changed during a run (the first one's mount goes, another
// comes): the destination does not change under the run; once the window has
// shown the run's end, the new card's device folder is the destination.
TEST_F(MainWindowTest, CardChangedDuringARunIsTakenWhenTheRunEnds) {
    // One transfer at a time: the test follows the last row's transfer.
    Settings().m_nParallelTransfers = 1;
    const std::string strRoot = TempDir() + "/root";
    const std::string strFirst = strRoot + "/media/pilot/FIRST/Brenntal Kestrel";
    const std::string strSecond = strRoot + "/media/pilot/SECOND/Brenntal Kestrel";
    fs::create_directories(strFirst + "/maps");
    fs::create_directories(strSecond + "/maps");
    fs::create_directories(strRoot + "/proc");
    const auto mount = [&](const std::string& strCard) {
        std::ofstream(strRoot + "/proc/mounts")
            << "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/pilot/" << strCard << " vfat rw 0 0\n";
    };
    mount("FIRST");
    platform::SetRootForTesting(strRoot);
    struct CRootReset {
        ~CRootReset() { platform::SetRootForTesting(""); }
    } rootReset;

    CServiceFault stall;
    stall.m_eKind = CServiceFault::Stall;
    stall.m_nBytes = 8000000;
    Service().SetFault("/iPhone/W020N90.DEM", stall);
    OpenWindow();
    ASSERT_EQ(Text(Window().DestField()), strFirst) << "the card's folder is the default";
    CMediaWatch media(*m_pDlg);

    // Swapped while the elevation tile comes in; the window looks at once.
    bool bSwapped = false;
    std::string strDestDuringRun;
    QObject::connect(&Window().FileBar(), &QProgressBar::valueChanged, [&](int nValue) {
        const int nLast = Files().GetItemCount() - 1;
        if (bSwapped || nValue < 1 || Files().GetItemText(nLast, 0) != "W020N90.DEM") return;
        bSwapped = true;
        mount("SECOND");
        media.Poll();
        strDestDuringRun = Text(Window().DestField());
        ClickLater(Window().CancelButton());
    });
    TypeInto(Window().SerialField(), Catalogue().m_strSerial);
    Expect(AcceptLicence());
    Expect(Press(QMessageBox::Ok));  // the run says it was cancelled
    QTest::mouseClick(Window().StartButton(), Qt::LeftButton);
    WaitForRunEnd();

    ASSERT_TRUE(bSwapped);
    EXPECT_EQ(strDestDuringRun, strFirst) << "the destination changed under the run";
    EXPECT_TRUE(fs::exists(strFirst + "/data/dem/w020n90.dem.part")) << "the run kept its card";
    EXPECT_EQ(Text(Window().DestField()), strSecond);
    EXPECT_EQ(m_pDlg->Fields().m_strDestPath, strSecond);

    // Back to idle, a change is taken at once.
    mount("FIRST");
    media.Poll();
    EXPECT_EQ(Text(Window().DestField()), strFirst);
}

// Each case sets one environment variable, opens a new window and compares its texts with the
// table. The three cases use LANGUAGE, LC_ALL and LANG, so each of these is shown to work when it
// is the only one set.
TEST_F(MainWindowTest, CaptionsFollowTheLanguageEnvironment) {
    struct CCase {
        const char* pszVariable;
        const char* pszValue;
        std::vector<std::string> controls;  // title, Start, Cancel, labels 1009, 1008, 1010, Change
        std::vector<std::string> mapHeadings;
        std::vector<std::string> fileHeadings;
        std::vector<std::string> prompt;  // text, title, buttons
        std::vector<std::string> fixed;   // the labels of the bars and options, the check box
    };
    const std::vector<CCase> cases = {
        {"LANGUAGE",
         "de",
         {"Kestrel Vidozedodezi V1.11", "Download starten", "Abbruch",
          "Karte zum Update auswählen:", "Seriennummer hinzufügen:", "Zielpfad:", "Ändern.."},
         {"Seriennr.", "Bezeichnung", "Letzter Update Download"},
         {"Bezeichnung", "Zustand", "Datum", "Pfad"},
         {"Eintrag löschen ?", "Kartendownload", "OK", "Abbruch"},
         {"Datei:", "Gesamt:", "AIP Min. Maßstab:", "Alles neu laden"}},
        {"LC_ALL",
         "fr_FR.UTF-8",
         {"Télécharger cartes pour Kestrel V1.11", "Démarrer", "Annuler",
          "Sélectionner carte pour mise à jour:", "Ajouter le numéro de série:", "Destination:",
          "Modifier.."},
         {"Numéro de série", "Nom", "Dernière mise à jour"},
         {"Nom", "État", "Date", "Chemin"},
         {"Supprimer l'entrée ?", "Télécharger cartes", "OK", "Annuler"},
         {"Fichier:", "Global:", "Échelle min. AIP:", "Tout retélécharger"}},
        {"LANG",
         "en_GB.UTF-8",
         {"Kestrel Map Update", "Start Download", "Cancel",
          "Select map for update:", "Add new map serial:", "Dest Path:", "Change.."},
         {"Serial", "Name", "Last Update Download"},
         {"Name", "Status", "Date", "Path"},
         {"Delete Item", "Map Download", "OK", "Cancel"},
         {"File:", "Total:", "AIP Min. Scale :", "Force Update All"}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszValue);
        // SetUp left LANGUAGE at "en" and removed the others. With it gone, only this case's
        // variable is set.
        unsetenv("LANGUAGE");
        setenv(c.pszVariable, c.pszValue, 1);
        OpenWindow();
        // The control behind an identifier can be a button or a label, and the two have no common
        // way to read their text, so the type is tried first.
        auto text = [this](int nId) {
            QWidget* pControl = Window().Control(nId);
            if (auto* pButton = qobject_cast<QAbstractButton*>(pControl)) {
                return pButton->text().toStdString();
            }
            return qobject_cast<QLabel*>(pControl)->text().toStdString();
        };
        EXPECT_EQ((std::vector<std::string>{Window().windowTitle().toStdString(), text(IDOK),
                                            text(IDCANCEL), text(IDC_STATIC_SELECT),
                                            text(IDC_STATIC_SERIAL), text(IDC_STATIC_DEST),
                                            text(IDC_BUTTON_CHANGE)}),
                  c.controls);
        EXPECT_EQ(Headings(Maps()), c.mapHeadings);
        EXPECT_EQ(Headings(Files()), c.fileHeadings);
        // These labels are found through the widget they belong to, their buddy. Where a widget
        // has no such label, the empty string makes the comparison fail.
        auto labelOf = [this](QWidget* pBuddy) {
            for (QLabel* pLabel : Window().findChildren<QLabel*>()) {
                if (pLabel->buddy() == pBuddy) return pLabel->text().toStdString();
            }
            return std::string();
        };
        EXPECT_EQ(
            (std::vector<std::string>{labelOf(&Window().FileBar()), labelOf(&Window().TotalBar()),
                                      labelOf(Window().MinScaleField()),
                                      Window().ForceBox()->text().toStdString()}),
            c.fixed);
        // The field's name for screen readers is its label without the colon: "Add new map
        // serial:" becomes "Add new map serial". The colon is a single byte in UTF-8, so pop_back
        // cannot cut a letter in half.
        std::string strLabel = c.controls[4];
        strLabel.pop_back();
        EXPECT_EQ(Window().SerialField()->accessibleName().toStdString(), strLabel);

        // Nothing cut off: every caption and heading has the room it asks for.
        for (QWidget* pWidget : Window().findChildren<QWidget*>()) {
            if (qobject_cast<QAbstractButton*>(pWidget) || qobject_cast<QLabel*>(pWidget)) {
                EXPECT_GE(pWidget->width(), pWidget->sizeHint().width())
                    << pWidget->accessibleName().toStdString();
            }
        }
        for (CQtListView* pList : {&Maps(), &Files()}) {
            // The last column is left out. The others must be wider than their heading's text, and
            // not just as wide.
            for (int i = 0; i + 1 < pList->columnCount(); ++i) {
                EXPECT_GT(pList->columnWidth(i), pList->header()->fontMetrics().horizontalAdvance(
                                                     pList->headerItem()->text(i)));
            }
        }

        // A message box's Cancel speaks the language too.
        Expect(Press(QMessageBox::Cancel));
        // The list is empty here, as no database was seeded, and the prompt comes up all the same
        // for a click below the rows.
        RightClickRow(Maps(), -1);
        ASSERT_EQ(m_seen.size(), 1u);
        EXPECT_EQ((std::vector<std::string>{m_seen[0].strText, m_seen[0].strTitle,
                                            m_seen[0].buttons.at(0), m_seen[0].buttons.at(1)}),
                  c.prompt);
        m_seen.clear();
        CloseWindow();
        // Removes what this case added, so that the next one does not find two variables set.
        unsetenv(c.pszVariable);
    }
}

TEST_F(MainWindowTest, MinimumScaleIsValidatedAtEachTake) {
    OpenWindow();
    // In order: a failed take leaves the member as the table says, and the
    // show after the click writes the member back into the field.
    struct CCase {
        const char* pszTyped;
        EMinScaleTake eTake;
        const char* pszShownAfter;
    };
    // The first text is no number, so the member keeps its 0.6 and the field goes back to it. 1.5
    // and 0.05 are numbers and do reach the member, although they are refused as out of range, so
    // they stay in the field. Blanks around a number are ignored, and 1.0 is still within the
    // range but is shown as "1".
    const std::vector<CCase> cases = {
        {"abc", EMinScaleTake::NotANumber, "0.6"},
        {"1.5", EMinScaleTake::OutOfRange, "1.5"},
        {"0.05", EMinScaleTake::OutOfRange, "0.05"},
        {" 0.25 ", EMinScaleTake::Ok, "0.25"},
        {"1.0", EMinScaleTake::Ok, "1"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszTyped);
        m_seen.clear();
        TypeInto(Window().MinScaleField(), c.pszTyped);
        // An answer is queued only where a message is expected. A message in an accepted case
        // would be reported as unexpected by OnModal.
        if (c.eTake != EMinScaleTake::Ok) Expect(Press(QMessageBox::Ok));
        ClickRow(Maps(), -1);  // a click in the map list takes the fields

        if (c.eTake == EMinScaleTake::Ok) {
            EXPECT_TRUE(m_seen.empty());
        } else {
            ASSERT_EQ(m_seen.size(), 1u);
            EXPECT_EQ(m_seen[0].strText, MinScaleMessage(c.eTake));
            EXPECT_EQ(m_seen[0].strTitle, "Kestrel Map Update");
            EXPECT_EQ(m_seen[0].buttons, std::vector<std::string>{"OK"});
            EXPECT_FALSE(m_seen[0].bIcon);
            // After a refusal the focus must be in the field that has to be corrected, although
            // the click was in the map list.
            EXPECT_EQ(Window().focusWidget(), Window().MinScaleField());
        }
        EXPECT_EQ(Text(Window().MinScaleField()), c.pszShownAfter);
    }
}

TEST_F(MainWindowTest, RefusedLicenceEndsTheRunWithNothingInstalled) {
    setenv("LANGUAGE", "de", 1);
    struct CCase {
        const char* pszName;
        CAnswer refuse;
    };
    const std::vector<CCase> cases = {
        {"Cancel",
         [](QDialog& d) { ClickLater(dynamic_cast<CKestrelLicence&>(d).CancelButton()); }},
        {"Escape", [](QDialog& d) { KeyLater(d, Qt::Key_Escape); }},
        {"close box", [](QDialog& d) { CloseBoxLater(d); }},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strDevice = NewDevice(c.pszName);
        OpenWindow();
        TypeInto(Window().SerialField(), Catalogue().m_strSerial);
        TypeInto(Window().DestField(), strDevice);
        Expect(c.refuse);
        Expect(Press(QMessageBox::Ok));
        QTest::keyClick(Window().SerialField(), Qt::Key_Return);  // Enter in a field starts
        WaitForRunEnd();

        ASSERT_EQ(m_seen.size(), 2u) << "the licence and the refusal";
        // The refusal is told, and the bars show that nothing was fetched.
        EXPECT_EQ(m_seen[1].strText, "Lizenz nicht angenommen; es wurde nichts installiert.");
        EXPECT_EQ(m_seen[1].strTitle, "Lizenzvereinbarung");
        EXPECT_EQ(Window().TotalBar().value(), 0);
        EXPECT_EQ(Window().FileBar().value(), 0);
        EXPECT_EQ(m_seen[0].strKind, "viewer");
        EXPECT_EQ(m_seen[0].strTitle, "Lizenzvereinbarung");
        EXPECT_EQ(m_seen[0].buttons, (std::vector<std::string>{"OK", "Abbruch"}));
        EXPECT_TRUE(m_seen[0].bOkIsDefaultWithFocus);
        EXPECT_EQ(Files().GetItemCount(), 0);
        std::set<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(strDevice)) {
            entries.insert(fs::relative(entry.path(), strDevice).string());
        }
        EXPECT_EQ(entries, (std::set<std::string>{"maps", "license.txt"}));
        EXPECT_EQ(Window().CancelButton()->text().toStdString(), "Beenden");
        EXPECT_TRUE(Window().isVisible());
        m_seen.clear();
        CloseWindow();
    }
    EXPECT_EQ(Service().RequestCount("/files/"), 0);
    EXPECT_EQ(Service().RequestCount("/iPhone/"), 0);
}

// A lookup that finds no network, for a serial whose documents a complete
// update kept, offers in its box to repair the card from the files on this
// computer, which puts the card right without a request to the service. An
// answer with an error status, or a serial with nothing kept, gets OK alone.
TEST_F(MainWindowTest, FailedLookupOffersTheRepairForWantOfNetworkWithKeptDocuments) {
    Settings().m_nCacheLimitBytes = std::int64_t{1} << 30;
    const CSampleProduct* pProduct = Catalogue().FindProduct(Catalogue().m_strSerial);
    ASSERT_NE(pProduct, nullptr);
    OpenWindow();
    TypeInto(Window().SerialField(), Catalogue().m_strSerial);
    TypeInto(Window().DestField(), DestPath());
    Expect(AcceptLicence());
    Expect(Press(QMessageBox::Ok));
    QTest::mouseClick(Window().StartButton(), Qt::LeftButton);
    WaitForRunEnd();
    ASSERT_FALSE(m_pDlg->Result().HasFailures());
    const CSampleItem* pDamaged = pProduct->FindItem("alps_north.map");
    ASSERT_NE(pDamaged, nullptr);
    const std::string strDamaged = DestPath() + "/" + pDamaged->m_strInstallPath;
    std::ofstream(strDamaged, std::ios::binary | std::ios::trunc) << "not the map";

    const std::string strRepair = "Repair from the files on this computer";
    const int nServicePort = Settings().m_nHttpsPort;
    struct CCase {
        const char* pszName;
        std::string strSerial;
        bool bNoService;  // the lookup goes where nothing listens
        bool bOffered;
    };
    const CCase cases[] = {
        {"an error status", Catalogue().m_strSerial, false, false},
        {"nothing kept", Catalogue().m_strSecondSerial, true, false},
        {"no connection", Catalogue().m_strSerial, true, true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_seen.clear();
        Settings().m_nHttpsPort = c.bNoService ? 1 : nServicePort;
        CServiceFault errorPage;
        errorPage.m_eKind = CServiceFault::ErrorPage;
        errorPage.m_nStatus = 503;
        if (!c.bNoService) Service().SetFault("/updatemanager/checkproduct.php", errorPage);
        TypeInto(Window().SerialField(), c.strSerial);
        if (c.bOffered) {
            Expect([&strRepair](QDialog& dialog) {
                for (QAbstractButton* pButton : dynamic_cast<QMessageBox&>(dialog).buttons()) {
                    if (pButton->text().toStdString() == strRepair) ClickLater(pButton);
                }
            });
        }
        Expect(Press(QMessageBox::Ok));
        const int nRequests = Service().RequestCount("/");
        QTest::mouseClick(Window().StartButton(), Qt::LeftButton);
        WaitForRunEnd();
        Service().ClearFaults();

        ASSERT_GE(m_seen.size(), 1u);
        EXPECT_EQ(m_seen[0].strTitle, "Map Download");
        EXPECT_EQ(m_seen[0].buttons, c.bOffered ? (std::vector<std::string>{"OK", strRepair})
                                                : std::vector<std::string>{"OK"});
        if (!c.bOffered) continue;
        EXPECT_EQ(m_seen[0].strText, "Connection failed");
        ASSERT_EQ(m_seen.size(), 2u) << "the repair's closing box";
        EXPECT_EQ(m_seen[1].strText.substr(0, m_seen[1].strText.find('\n')), "Repair finished");
        EXPECT_NE(m_seen[1].strText.find("\n1 fetched, "), std::string::npos) << m_seen[1].strText;
        EXPECT_EQ(FileBytes(strDamaged),
                  FileBytes(Catalogue().WwwPath("files/" + pProduct->m_strSerial + "/" +
                                                pDamaged->m_strId)));
        EXPECT_EQ(Service().RequestCount("/"), nRequests) << "the repair asked the service nothing";
        EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::Finished);
        EXPECT_EQ(Text(Window().SerialField()), Catalogue().m_strSerial);
        EXPECT_EQ(Text(Window().DestField()), DestPath());
    }
}

TEST_F(MainWindowTest, EverythingWorksFromTheKeyboard) {
    SeedDatabase({{"ABC12345", "Alps 2024"}, {"KES00042", "Österreich Süd"}}, 0.6);
    OpenWindow();

    // Tab order as the original's, every stop named for a screen reader.
    std::vector<QWidget*> order;
    QWidget* pWidget = Window().StartButton();
    // Follows the focus chain once around, starting and ending at the Start button. The chain also
    // contains widgets that Tab does not stop at, hidden ones and ones of other windows, which are
    // skipped. The limit of 20 entries ends the walk should it collect stops without coming back.
    do {
        if ((pWidget->focusPolicy() & Qt::TabFocus) && pWidget->isVisibleTo(&Window()) &&
            pWidget->window() == &Window()) {
            order.push_back(pWidget);
        }
        pWidget = pWidget->nextInFocusChain();
    } while (pWidget != Window().StartButton() && order.size() < 20);
    EXPECT_EQ(order, (std::vector<QWidget*>{Window().StartButton(), Window().CancelButton(),
                                            Window().SerialField(), Window().DestField(),
                                            Window().ChangeButton(), &Files(), &Maps(),
                                            Window().MinScaleField(), Window().ForceBox()}));
    for (QWidget* pControl : order) EXPECT_FALSE(pControl->accessibleName().isEmpty());
    EXPECT_FALSE(Window().FileBar().accessibleName().isEmpty());
    EXPECT_FALSE(Window().TotalBar().accessibleName().isEmpty());

    // Space and the arrows choose a map as a click does; Delete asks to remove it.
    Maps().setFocus();
    // Making a row current is not choosing it: the serial must stay empty until Space is pressed.
    // The Down arrow afterwards moves on and chooses in one step.
    Maps().setCurrentItem(Maps().topLevelItem(0));
    EXPECT_EQ(Text(Window().SerialField()), "");
    QTest::keyClick(&Maps(), Qt::Key_Space);
    EXPECT_EQ(Text(Window().SerialField()), Maps().GetItemText(0, 0));
    QTest::keyClick(&Maps(), Qt::Key_Down);
    EXPECT_EQ(Text(Window().SerialField()), Maps().GetItemText(1, 0));
    // Cancelled, so that both maps are still in the list for the steps below.
    Expect(Press(QMessageBox::Cancel));
    QTest::keyClick(&Maps(), Qt::Key_Delete);
    ASSERT_EQ(m_seen.size(), 1u);
    EXPECT_EQ(m_seen[0].strText, "Delete Item");
    EXPECT_EQ(Maps().GetItemCount(), 2);

    // Enter in a field or a list starts a run.
    for (QWidget* pFocus : std::initializer_list<QWidget*>{Window().SerialField(), &Maps()}) {
        m_seen.clear();
        // A serial the service does not know ends the run with one error box and no licence, so
        // the same short run can be started twice, once from the field and once from the list.
        TypeInto(Window().SerialField(), Catalogue().m_strUnknownSerial);
        TypeInto(Window().DestField(), DestPath());
        Expect(Press(QMessageBox::Ok));
        pFocus->setFocus();
        QTest::keyClick(pFocus, Qt::Key_Return);
        WaitForRunEnd();
        ASSERT_EQ(m_seen.size(), 1u);
        EXPECT_EQ(m_seen[0].strText, "Download Error: " + Catalogue().m_strUnknownReason);
        EXPECT_EQ(Window().CancelButton()->text().toStdString(), "Exit");
    }

    // Escape is Cancel: idle, it closes the window.
    QTest::keyClick(&Window(), Qt::Key_Escape);
    EXPECT_FALSE(Window().isVisible());
    EXPECT_EQ(Window().result(), IDCANCEL);
    EXPECT_TRUE(m_pDlg->IsClosed());
}

TEST_F(MainWindowTest, ChangeTakesTheChosenFolderOnly) {
    OpenWindow();
    const std::string strBefore = Text(Window().DestField());
    const std::string strChosen = NewDevice("chosen");

    struct CCase {
        const char* pszName;
        bool bChoose;
        std::string strShownAfter;
    };
    // The cancelled case has to come first, because it expects the destination shown at start-up,
    // which the second case replaces.
    const std::vector<CCase> cases = {{"cancelled", false, strBefore}, {"chosen", true, strChosen}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_seen.clear();
        const bool bChoose = c.bChoose;
        Expect([bChoose, strChosen](QDialog& d) {
            auto& browser = dynamic_cast<QFileDialog&>(d);
            // The lambda runs later, in the folder dialog's own loop, after the answer has
            // returned. It therefore keeps its own copies of the choice and the path.
            QMetaObject::invokeMethod(
                &browser,
                [&browser, bChoose, strChosen] {
                    if (!bChoose) {
                        browser.reject();
                        return;
                    }
                    browser.selectFile(QString::fromStdString(strChosen));
                    // QFileDialog declares accept as protected, while in QDialog it is public. The
                    // cast makes the call possible, and as accept is virtual, QFileDialog's own
                    // version still runs and takes up the selected folder.
                    static_cast<QDialog&>(browser).accept();  // the Choose button's path
                },
                Qt::QueuedConnection);
        });
        QTest::mouseClick(Window().ChangeButton(), Qt::LeftButton);
        // The click returns only after the folder dialog has closed, so the result can be checked
        // without waiting.
        ASSERT_EQ(m_seen.size(), 1u);
        EXPECT_EQ(m_seen[0].strKind, "folder");
        EXPECT_EQ(m_seen[0].strTitle, "Select Path to Kestrel Folder:");
        EXPECT_EQ(Text(Window().DestField()), c.strShownAfter);
    }
}

}  // namespace
