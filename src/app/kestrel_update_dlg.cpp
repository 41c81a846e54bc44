#include "app/kestrel_update_dlg.h"

#include "app/kestrel_update_app.h"
#include "support/file_utils.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "ui/localize.h"

CKestrelUpdateDlg::CKestrelUpdateDlg(CToolkit& toolkit)
    : m_run(toolkit, m_fields, m_db), m_toolkit(toolkit) {
    m_toolkit.SetEventSink(this);
}

CKestrelUpdateDlg::~CKestrelUpdateDlg() { m_toolkit.SetEventSink(nullptr); }

void CKestrelUpdateDlg::OnInitDialog() {
    UpdateData(false);
    m_fields.m_dMinScale = 0.6;
    SetUiLanguage(platform::UserInterfaceLanguage());
    m_db.SetNoDateText(LocalizeText("never"));
    m_toolkit.SetWindowTitle(LocalizeText("Kestrel Map Update"));

    CListView& files = m_toolkit.FileList();
    files.InsertColumn(0, LocalizeText("Name"), 150);
    files.InsertColumn(1, LocalizeText("Status"), 80);
    files.InsertColumn(2, LocalizeText("Date"), 70);
    files.InsertColumn(3, LocalizeText("Path"), 330);
    CListView& maps = m_toolkit.MapList();
    maps.InsertColumn(0, LocalizeText("Serial"), 120);
    maps.InsertColumn(1, LocalizeText("Name"), 290);
    maps.InsertColumn(2, LocalizeText("Last Update Download"), 150);

    m_toolkit.SetControlText(IDC_STATIC_SELECT, LocalizeText("Select map for update:"));
    m_toolkit.SetControlText(IDC_STATIC_SERIAL, LocalizeText("Add new map serial:"));
    m_toolkit.SetControlText(IDC_STATIC_DEST, LocalizeText("Dest Path:"));
    m_toolkit.SetControlText(IDOK, LocalizeText("Start Download"));
    m_toolkit.SetControlText(IDCANCEL, LocalizeText("Cancel"));
    m_toolkit.SetControlText(IDC_BUTTON_CHANGE, LocalizeText("Change.."));

    FindDefaultDestPath();
    m_strDefaultDest = m_fields.m_strDestPath;
    UpdateData(false);

    m_strUserFolder = platform::UserDataFolder();
    CreateDirectoryPath(m_strUserFolder);
    SetUpLogFile();
    m_bMapListRead =
        m_db.OpenMapDatabase(m_strUserFolder + "KestrelUpdate.db", maps, m_fields.m_dMinScale);
    UpdateData(false);
}

bool CKestrelUpdateDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate) return m_toolkit.TakeFields(m_fields);
    m_toolkit.ShowFields(m_fields);
    return true;
}

void CKestrelUpdateDlg::FindDefaultDestPath() {
    // A medium that already holds a device folder is surely the device.
    const std::vector<platform::CDeviceFolder> folders = platform::FindDeviceFolders();
    if (!folders.empty()) {
        m_fields.m_strDestPath = folders.front().strPath;
        return;
    }
    // Otherwise where the device folder would be on a removable medium. The
    // home folder or any other fixed disk is never offered: a run there
    // would treat the user's own files as the device's. With neither, the
    // field stays as it is (empty at start-up) for the user to choose.
    const std::string medium = platform::FindRemovableMedium();
    if (!medium.empty()) {
        m_fields.m_strDestPath = medium + (medium.back() == '/' ? "" : "/") + "Brenntal Kestrel";
    }
}

void CKestrelUpdateDlg::OnMediaChanged() {
    if (m_run.IsActive() || m_fields.m_strDestPath != m_strDefaultDest) return;
    const std::string strOld = m_strDefaultDest;
    FindDefaultDestPath();
    const std::string strNew = m_fields.m_strDestPath;
    m_fields.m_strDestPath = strOld;
    if (strNew == strOld || !m_toolkit.ReplaceDestPathText(strOld, strNew)) return;
    m_fields.m_strDestPath = strNew;
    m_strDefaultDest = strNew;
}

void CKestrelUpdateDlg::OnStart() { m_run.OnStart(); }

void CKestrelUpdateDlg::OnCheck() { m_run.OnStart(CUpdateRun::EMode::Check); }

bool CKestrelUpdateDlg::ReloadMapList() {
    m_bMapListRead = m_db.LoadInstalledMaps(m_toolkit.MapList(), m_fields.m_dMinScale);
    return m_bMapListRead;
}

void CKestrelUpdateDlg::OnCancelButton() {
    if (m_run.RequestCancel()) return;
    m_db.Close();
    m_toolkit.FileList().DeleteAllItems();
    m_toolkit.MapList().DeleteAllItems();
    m_bClosed = true;
    m_toolkit.EndDialog(IDCANCEL);
}

void CKestrelUpdateDlg::OnChangePath() {
    std::string strPath;
    if (!m_toolkit.BrowseForFolder(LocalizeText("Select Path to Kestrel Folder:"), strPath)) return;
    m_fields.m_strDestPath = strPath;
    UpdateData(false);
}

void CKestrelUpdateDlg::OnMapListClick(int nRow) {
    UpdateData(true);
    m_fields.m_strSerial = m_toolkit.MapList().GetItemText(nRow, 0);
    UpdateData(false);
}

void CKestrelUpdateDlg::OnMapListRightClick(int nRow) {
    const std::string strSerial = m_toolkit.MapList().GetItemText(nRow, 0);
    if (m_toolkit.MessageBox(LocalizeText("Delete Item"), LocalizeText("Map Download"),
                             EMessageButtons::OkCancel) == IDOK) {
        m_toolkit.MapList().DeleteItem(nRow);
        m_db.DeleteMap(strSerial);
    }
    UpdateData(false);
}
