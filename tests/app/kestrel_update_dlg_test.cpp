// The main window's logic without a run: initialisation, the default
// destination, the map list's click and right-click, the folder browser and
// closing the window.

#include "app/kestrel_update_dlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/scripted_toolkit.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "support/temp_folder.h"
#include "ui/memory_list_view.h"

namespace fs = std::filesystem;

namespace {

// Runs the window's logic against a scripted toolkit: a test calls the handlers a real window
// would call and then reads what the dialog wrote into m_toolkit. SetUp points the environment,
// the mount table and the file system root into m_temp, so a test has to arrange its folders,
// mounts and variables before it calls Init or OnMediaChanged.
class KestrelUpdateDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_env["XDG_DATA_HOME"] = m_temp.Path("data");
        m_env["XDG_STATE_HOME"] = m_temp.Path("state");
        m_env["HOME"] = m_temp.Path("home");
        m_env["LANGUAGE"] = "en";
        // The lambda looks into m_env at the time of the call, so a test can change
        // m_env["LANGUAGE"] and the next Init sees it. A name that is not in the map comes back as
        // null instead of falling through to the real environment, which keeps the result
        // independent of the machine.
        platform::SetEnvironmentForTesting([this](const char* pszName) -> const char* {
            const auto it = m_env.find(pszName);
            return it == m_env.end() ? nullptr : it->second.c_str();
        });
        // The starting state is a machine with one disk mounted at / and no other medium. Tests
        // that need a card rewrite this mount table.
        fs::create_directories(m_temp.Path("root/proc"));
        m_temp.Write("root/proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
        platform::SetRootForTesting(m_temp.Path("root/"));
    }
    void TearDown() override {
        // The window goes first, while the environment and the root still point into m_temp. The
        // redirections and g_LogFilePath are global and would otherwise carry over into the next
        // test.
        m_pDlg.reset();
        platform::SetEnvironmentForTesting(nullptr);
        platform::SetRootForTesting("");
        g_LogFilePath.clear();
    }

    // Makes a fresh window and initialises it. The explicit reset matters because assigning the
    // new pointer alone would build the second window before destroying the first, with both on
    // the same toolkit for a moment. The returned reference ends with the next Init or reset.
    CKestrelUpdateDlg& Init() {
        m_pDlg.reset();  // a window leaves the toolkit when it goes
        m_pDlg = std::make_unique<CKestrelUpdateDlg>(m_toolkit, m_settings);
        m_pDlg->OnInitDialog();
        return *m_pDlg;
    }

    // A database left by an earlier start, with two known serials.
    void SeedDatabase() {
        // A first window is started just to learn which folder it uses. It is destroyed before the
        // database is opened directly, so that the two do not hold the file at the same time.
        const std::string strFolder = Init().UserFolder();
        m_pDlg.reset();
        CMapDatabase db;
        std::vector<CMapRecord> maps;
        double dMinScale = 0.6;
        db.OpenMapDatabase(strFolder + "KestrelUpdate.db", maps, dMinScale);
        db.RecordMapUpdate("ADE00001", "aip");
        db.RecordMapUpdate("XYZ00002", "Alps 2024");
        db.Close();
        // Wipes what the seeding window left in the toolkit, so the test's own Init starts from
        // blank records.
        m_toolkit = CScriptedToolkit();
    }

    std::vector<std::string> Headings(const CRecordingListView& list) const {
        std::vector<std::string> headings;
        for (const auto& column : list.m_columns) headings.push_back(column.strHeading);
        return headings;
    }

    CTempFolder m_temp;
    std::map<std::string, std::string> m_env;
    CScriptedToolkit m_toolkit;
    // No run here reaches a service.
    const CServiceSettings m_settings = DefaultServiceSettings();
    // Declared last and so destroyed first: the toolkit and the settings it was built with outlive
    // the window even without TearDown.
    std::unique_ptr<CKestrelUpdateDlg> m_pDlg;
};

TEST_F(KestrelUpdateDlgTest, InitialisationSpeaksTheUserInterfaceLanguage) {
    struct CCase {
        const char* pszLanguage;
        const char* pszTitle;
        const char* pszCancel;
        std::vector<std::string> fileHeadings;
        std::vector<std::string> mapHeadings;
    };
    // Spanish stands for a language without translations of its own and expects the same texts as
    // English, title included.
    const CCase cases[] = {
        {"de_DE.UTF-8",
         "Kestrel Vidozedodezi V1.11",
         "Abbruch",
         {"Bezeichnung", "Zustand", "Datum", "Pfad"},
         {"Seriennr.", "Bezeichnung", "Letzter Update Download"}},
        {"en_GB.UTF-8",
         "Kestrel Map Update",
         "Cancel",
         {"Name", "Status", "Date", "Path"},
         {"Serial", "Name", "Last Update Download"}},
        {"fr_FR.UTF-8",
         "Télécharger cartes pour Kestrel V1.11",
         "Annuler",
         {"Nom", "État", "Date", "Chemin"},
         {"Numéro de série", "Nom", "Dernière mise à jour"}},
        {"es_ES.UTF-8",
         "Kestrel Map Update",
         "Cancel",
         {"Name", "Status", "Date", "Path"},
         {"Serial", "Name", "Last Update Download"}},
    };
    // Each language gets a blank toolkit and a new window, so a heading or text left by the
    // previous language cannot satisfy the checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLanguage);
        m_env["LANGUAGE"] = c.pszLanguage;
        m_toolkit = CScriptedToolkit();
        Init();
        EXPECT_EQ(m_toolkit.m_strTitle, c.pszTitle);
        EXPECT_EQ(m_toolkit.m_controlTexts[IDCANCEL], c.pszCancel);
        EXPECT_EQ(Headings(m_toolkit.m_fileList), c.fileHeadings);
        EXPECT_EQ(Headings(m_toolkit.m_mapList), c.mapHeadings);
        EXPECT_EQ(m_toolkit.m_fileList.m_columns.at(3).nWidth, 330);
    }
    // The toolkit still holds the last case here, the Spanish one, so these three texts also check
    // the fall back to English.
    EXPECT_EQ(m_toolkit.m_controlTexts[IDOK], "Start Download");
    EXPECT_EQ(m_toolkit.m_controlTexts[IDC_BUTTON_CHANGE], "Change..");
    EXPECT_EQ(m_toolkit.m_controlTexts[IDC_STATIC_SERIAL], "Add new map serial:");
}

TEST_F(KestrelUpdateDlgTest, InitialisationOpensLogAndDatabaseInTheUserFolder) {
    SeedDatabase();
    Init();
    // The database lives under the data folder and the log under the state folder, each in its own
    // KestrelUpdater subfolder.
    const std::string folder = m_temp.Path("data/KestrelUpdater/");
    EXPECT_EQ(m_pDlg->UserFolder(), folder);
    EXPECT_EQ(g_LogFilePath, m_temp.Path("state/KestrelUpdater/KestrelUpdate_log.txt"));
    EXPECT_TRUE(fs::exists(folder + "KestrelUpdate.db"));
    ASSERT_EQ(m_toolkit.m_mapList.m_rows.size(), 2u);
    // The rows come in the reverse of the order SeedDatabase recorded them, and the stored name
    // "aip" is shown as "AIP - Germany". The size is asserted first because indexing an empty list
    // would be undefined.
    EXPECT_EQ(m_toolkit.m_mapList.m_rows[0].at(1), "Alps 2024");
    EXPECT_EQ(m_toolkit.m_mapList.m_rows[1].at(1), "AIP - Germany");
    // The scale has to reach both the number and its text in the field; 0.6 is the value
    // SeedDatabase passed when it opened the database.
    EXPECT_EQ(m_toolkit.m_shown.m_dMinScale, 0.6);
    EXPECT_EQ(m_toolkit.m_fieldTexts.m_strMinScale, "0.6");
}

// The logs of the old place (the data folder) move to the state folder once:
// only regular files, and never over a log that is already there.
TEST_F(KestrelUpdateDlgTest, LogsMoveFromTheOldPlaceOnce) {
    const std::string strOld = m_temp.Path("data/KestrelUpdater/");
    const std::string strNew = m_temp.Path("state/KestrelUpdater/");
    struct {
        const char* pszName;
        bool bNewLogThere;
        bool bOldIsLink;
        bool bMoved;
    } const cases[] = {
        {"first start after the move", false, false, true},
        {"a log in the new place already", true, false, false},
        {"a link in the old place", false, true, false},
    };
    for (const auto& c : cases) {
        // Both folders are emptied for each case, or the logs moved by the first case would count
        // as logs already in the new place.
        fs::remove_all(m_temp.Path("data"));
        fs::remove_all(m_temp.Path("state"));
        fs::create_directories(strOld);
        // The link case writes no second log, which is why the check on the old
        // KestrelUpdate_log.1.txt below has to exclude it.
        if (c.bOldIsLink) {
            m_temp.Write("elsewhere.txt", "someone's file\r\n");
            fs::create_symlink(m_temp.Path("elsewhere.txt"), strOld + "KestrelUpdate_log.txt");
        } else {
            m_temp.Write("data/KestrelUpdater/KestrelUpdate_log.txt", "old last\r\n");
            m_temp.Write("data/KestrelUpdater/KestrelUpdate_log.1.txt", "old before\r\n");
        }
        if (c.bNewLogThere) {
            fs::create_directories(strNew);
            m_temp.Write("state/KestrelUpdater/KestrelUpdate_log.txt", "new last\r\n");
        }
        Init();
        EXPECT_EQ(g_LogFilePath, strNew + "KestrelUpdate_log.txt") << c.pszName;
        EXPECT_TRUE(fs::is_directory(strNew)) << c.pszName;
        // The second log tells whether anything moved. In the case with a log already in the new
        // place it has no counterpart there, yet it must stay behind: one existing current log
        // holds back the whole move.
        EXPECT_EQ(fs::exists(strNew + "KestrelUpdate_log.1.txt"), c.bMoved) << c.pszName;
        EXPECT_EQ(fs::exists(strOld + "KestrelUpdate_log.1.txt"), !c.bMoved && !c.bOldIsLink)
            << c.pszName;
        // A link is neither moved nor followed: it must still be a link in the old folder
        // afterwards.
        EXPECT_EQ(fs::is_symlink(strOld + "KestrelUpdate_log.txt"), c.bOldIsLink) << c.pszName;
        if (c.bMoved) {
            EXPECT_EQ(CTempFolder::Read(strNew + "KestrelUpdate_log.txt"), "old last\r\n");
            EXPECT_EQ(CTempFolder::Read(strNew + "KestrelUpdate_log.1.txt"), "old before\r\n");
            EXPECT_FALSE(fs::exists(strOld + "KestrelUpdate_log.txt"));
        }
        if (c.bNewLogThere) {
            EXPECT_EQ(CTempFolder::Read(strNew + "KestrelUpdate_log.txt"), "new last\r\n");
        }
    }
}

TEST_F(KestrelUpdateDlgTest, DefaultDestinationIsTheFirstRemovableMedium) {
    // A home folder that looks like a device folder is still never offered.
    fs::create_directories(m_temp.Path("home/maps"));
    Init();
    EXPECT_EQ(m_toolkit.m_shown.m_strDestPath, "") << "no medium: nothing";
    // A serial is typed but no destination, so OnStart has to stop with a message and the result
    // BadDestination before it writes anything.
    m_toolkit.Type("ABC12345", "");
    m_pDlg->OnStart();
    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
    EXPECT_EQ(m_toolkit.m_boxes[0].strText,
              "Bad destination directory\nChoose the Kestrel Directory (normally 'Brenntal "
              "Kestrel')");
    EXPECT_EQ(m_pDlg->Result().eEnd, ERunEnd::BadDestination);
    // Counts the direct entries of the home folder. The one allowed is the maps folder made at the
    // top of this test.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp.Path("home")), fs::directory_iterator()),
              1)
        << "nothing written beside the home folder's maps";

    // The removable flag belongs to the disk sdb while the mount table names the partition sdb1,
    // so the lookup has to get from the partition to its disk.
    fs::create_directories(m_temp.Path("root/sys/block/sdb"));
    m_temp.Write("root/sys/block/sdb/removable", "1\n");
    // The mount point is not created on disk, so the default comes from the mount table and the
    // flag alone, with the device's folder name appended to the mount point.
    m_temp.Write("root/proc/mounts",
                 "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/pilot/KESTREL vfat rw 0 0\n");
    m_toolkit = CScriptedToolkit();
    Init();
    EXPECT_EQ(m_toolkit.m_shown.m_strDestPath, "/media/pilot/KESTREL/Brenntal Kestrel");
}

// A card plugged in while the window is open takes the default's place, but
// never over a folder the user typed or chose.
TEST_F(KestrelUpdateDlgTest, DeviceFolderThatAppearsReplacesOnlyTheDefault) {
    Init();
    const std::string strHome;  // no medium yet: no default
    ASSERT_EQ(m_toolkit.m_fieldTexts.m_strDestPath, strHome);
    // A mounted folder of this name with a maps folder inside counts as a device folder. No
    // removable flag is written in this test; the folder itself is what gets the card recognised.
    const std::string strDevice = m_temp.Path("root/media/card/Brenntal Kestrel");
    fs::create_directories(strDevice + "/maps");
    m_temp.Write("root/proc/mounts",
                 "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/card vfat rw 0 0\n");

    // The typed text is in the toolkit's field but not yet in Fields(). OnMediaChanged must
    // compare the text on screen with its default, or it would overwrite what the user has just
    // typed.
    m_toolkit.m_fieldTexts.m_strDestPath = "/typed/by/the/pilot";
    m_pDlg->OnMediaChanged();
    EXPECT_EQ(m_toolkit.m_fieldTexts.m_strDestPath, "/typed/by/the/pilot");
    // Leaving the field alone also means not taking the typed text over into the stored fields.
    EXPECT_EQ(m_pDlg->Fields().m_strDestPath, strHome);

    m_toolkit.m_fieldTexts.m_strDestPath = strHome;
    m_pDlg->OnMediaChanged();
    EXPECT_EQ(m_toolkit.m_fieldTexts.m_strDestPath, strDevice);
    EXPECT_EQ(m_pDlg->Fields().m_strDestPath, strDevice);

    m_toolkit.m_strBrowseResult = "/chosen";
    m_pDlg->OnChangePath();
    // The card is gone again. A chosen folder stays even when the new default would be empty.
    m_temp.Write("root/proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
    m_pDlg->OnMediaChanged();
    EXPECT_EQ(m_toolkit.m_fieldTexts.m_strDestPath, "/chosen");
}

// Two cards in the reader: the window does not guess which one is meant. The
// field stays empty and its note names both; the user chooses with Change..,
// and a folder the user set is never replaced.
TEST_F(KestrelUpdateDlgTest, SeveralDeviceFoldersLeaveTheDestinationToTheUser) {
    const std::string strFirst = m_temp.Path("root/media/pilot/KESTREL/Brenntal Kestrel");
    const std::string strSecond = m_temp.Path("root/media/pilot/SPARE/Brenntal Kestrel");
    fs::create_directories(strFirst + "/maps");
    fs::create_directories(strSecond + "/maps");
    const std::string strOne =
        "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/pilot/KESTREL vfat rw 0 0\n";
    // The second table extends the first, so KESTREL is listed before SPARE, and the note is
    // expected to name them in that order.
    const std::string strTwo = strOne + "/dev/sdc1 /media/pilot/SPARE vfat rw 0 0\n";
    const std::string strNote =
        "2 device folders found: " + strFirst + ", " + strSecond + "; choose one with Change..";

    m_temp.Write("root/proc/mounts", strTwo);
    Init();
    EXPECT_EQ(m_toolkit.m_shown.m_strDestPath, "");
    EXPECT_EQ(m_pDlg->Fields().m_strDestPath, "");
    EXPECT_EQ(m_toolkit.m_strDestPathNote, strNote);
    m_toolkit.m_strBrowseResult = strSecond;
    m_pDlg->OnChangePath();
    EXPECT_EQ(m_toolkit.m_fieldTexts.m_strDestPath, strSecond);

    // One card: it is the default. A second one plugged in empties the field
    // again, unless the user has set a folder by then.
    m_temp.Write("root/proc/mounts", strOne);
    m_toolkit = CScriptedToolkit();
    Init();
    EXPECT_EQ(m_toolkit.m_fieldTexts.m_strDestPath, strFirst);
    EXPECT_EQ(m_toolkit.m_strDestPathNote, "");
    m_temp.Write("root/proc/mounts", strTwo);
    m_pDlg->OnMediaChanged();
    EXPECT_EQ(m_toolkit.m_fieldTexts.m_strDestPath, "");
    EXPECT_EQ(m_pDlg->Fields().m_strDestPath, "");
    EXPECT_EQ(m_toolkit.m_strDestPathNote, strNote);
    // With one card left the choice is clear again, so the default comes back and the note is
    // cleared.
    m_temp.Write("root/proc/mounts", strOne);
    m_pDlg->OnMediaChanged();
    EXPECT_EQ(m_toolkit.m_fieldTexts.m_strDestPath, strFirst);
    EXPECT_EQ(m_toolkit.m_strDestPathNote, "");

    m_toolkit.m_strBrowseResult = "/chosen";
    m_pDlg->OnChangePath();
    m_temp.Write("root/proc/mounts", strTwo);
    m_pDlg->OnMediaChanged();
    EXPECT_EQ(m_toolkit.m_fieldTexts.m_strDestPath, "/chosen");
    EXPECT_EQ(m_toolkit.m_strDestPathNote, strNote) << "what is in the reader is still said";

    // In the window's language.
    m_env["LANGUAGE"] = "de";
    // Both cards are still mounted from the step above, so a new window has the note to show at
    // once.
    m_toolkit = CScriptedToolkit();
    Init();
    EXPECT_EQ(m_toolkit.m_strDestPathNote, "2 Geräteordner gefunden: " + strFirst + ", " +
                                               strSecond + "; einen mit Ändern.. wählen");
}

TEST_F(KestrelUpdateDlgTest, MapListClickTakesTheFieldsThenCopiesTheSerial) {
    SeedDatabase();
    Init();
    m_toolkit.Type("typed", "/somewhere", true, "0.35");
    // The handler first reads the whole form and then puts the row's serial over the typed one.
    // Path, force flag and scale must survive the click, with the text "0.35" arriving as the
    // number 0.35.
    m_pDlg->OnMapListClick(1);
    EXPECT_EQ(m_pDlg->Fields().m_strSerial, m_toolkit.m_mapList.m_rows[1].at(0));
    EXPECT_EQ(m_pDlg->Fields().m_strDestPath, "/somewhere");
    EXPECT_TRUE(m_pDlg->Fields().m_bForceUpdate);
    EXPECT_EQ(m_pDlg->Fields().m_dMinScale, 0.35);
    EXPECT_EQ(m_toolkit.m_shown.m_strSerial, m_pDlg->Fields().m_strSerial);

    m_pDlg->OnMapListClick(-1);  // below the last row
    EXPECT_EQ(m_toolkit.m_shown.m_strSerial, "");
}

TEST_F(KestrelUpdateDlgTest, RightClickDeletesOnlyWhenConfirmed) {
    SeedDatabase();
    Init();
    const std::string serial = m_toolkit.m_mapList.m_rows[0].at(0);

    // The box's answer has to be scripted before the click, because the handler asks and acts
    // within the same call.
    m_toolkit.m_nBoxAnswer = IDCANCEL;
    m_pDlg->OnMapListRightClick(0);
    ASSERT_EQ(m_toolkit.m_boxes.size(), 1u);
    EXPECT_EQ(m_toolkit.m_boxes[0].strText, "Delete Item");
    EXPECT_EQ(m_toolkit.m_boxes[0].strTitle, "Map Download");
    EXPECT_EQ(m_toolkit.m_boxes[0].buttons, EMessageButtons::OkCancel);
    EXPECT_EQ(m_toolkit.m_mapList.m_rows.size(), 2u);

    m_toolkit.m_nBoxAnswer = IDOK;
    m_pDlg->OnMapListRightClick(0);
    EXPECT_EQ(m_toolkit.m_mapList.m_rows.size(), 1u);
    // The click may just have taken the row off the screen; reading the list again from the
    // database shows that the record went too.
    m_pDlg->ReloadMapList();
    ASSERT_EQ(m_toolkit.m_mapList.m_rows.size(), 1u) << "the row is gone from the database too";
    EXPECT_NE(m_toolkit.m_mapList.m_rows[0].at(0), serial);
}

TEST_F(KestrelUpdateDlgTest, ChangePathTakesTheChosenFolderOnly) {
    Init();
    const std::string before = m_pDlg->Fields().m_strDestPath;
    // No browse result has been scripted yet, which the toolkit reports as a cancelled browser.
    m_pDlg->OnChangePath();  // the browser is cancelled
    EXPECT_EQ(m_pDlg->Fields().m_strDestPath, before);

    m_toolkit.m_strBrowseResult = "/media/card/Brenntal Kestrel";
    m_pDlg->OnChangePath();
    EXPECT_EQ(m_toolkit.m_shown.m_strDestPath, "/media/card/Brenntal Kestrel");
}

TEST_F(KestrelUpdateDlgTest, CancelWhileIdleClosesTheWindow) {
    SeedDatabase();
    Init();
    // With no run in progress the button closes at once: the list is emptied, the database closed
    // and IDCANCEL handed back as the window's result. Seeding gives the list rows to lose.
    m_pDlg->OnCancelButton();
    EXPECT_EQ(m_toolkit.m_nEndResult, IDCANCEL);
    EXPECT_TRUE(m_pDlg->IsClosed());
    EXPECT_TRUE(m_toolkit.m_mapList.m_rows.empty());
    EXPECT_FALSE(m_pDlg->IsDatabaseOpen());
}

}  // namespace
