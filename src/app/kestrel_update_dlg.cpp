#include "app/kestrel_update_dlg.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "app/bar_texts.h"
#include "app/default_destination.h"
#include "app/eject_text.h"
#include "app/item_cause_text.h"
#include "app/kestrel_update_app.h"
#include "app/list_dates.h"
#include "app/run_request.h"
#include "cache/document_set.h"
#include "support/display_format.h"
#include "support/localize.h"
#include "support/log_file.h"
#include "support/min_scale.h"
#include "support/platform.h"
#include "support/size_math.h"
#include "support/text_utils.h"

namespace {

// The values are column indexes and have to match the order in which OnInitDialog inserts the
// columns.
enum EFileColumn { ColName = 0, ColStatus = 1, ColDate = 2, ColPath = 3 };

bool IsRemoval(EItemStatus eStatus) {
    return eStatus == EItemStatus::Revoked || eStatus == EItemStatus::Deleted;
}

// What the closing box adds below its first lines: the counts, and when
// something failed the first failure's cause and where the log is.
std::string RunAccount(const CRunResult& result) {
    // Counted as the terminal counts them: a removal an earlier run carried
    // out removes nothing now.
    const CRunCounts counts = result.Counts();
    // Each count in the form its number takes ("0 supprimé", "2 supprimés").
    const auto form = [](int nCount) { return static_cast<unsigned long>(std::max(nCount, 0)); };
    const auto fill = [](const char* pszForm, int nCount) {
        return FillPlaceholders(pszForm, {std::to_string(nCount)});
    };
    std::string strText =
        fill(LocalizePlural("%1 fetched", "%1 fetched", form(counts.nFetched)), counts.nFetched) +
        ", " +
        fill(LocalizePlural("%1 up to date", "%1 up to date", form(counts.nUpToDate)),
             counts.nUpToDate) +
        ", " +
        fill(LocalizePlural("%1 removed", "%1 removed", form(counts.nRemoved)), counts.nRemoved) +
        ", " + fill(LocalizePlural("%1 failed", "%1 failed", form(counts.nFailed)), counts.nFailed);
    if (counts.nFromStore > 0) {
        strText +=
            "\n" + FillPlaceholders(
                       LocalizePlural("%1 of them (%2) from the store of verified files",
                                      "%1 of them (%2) from the store of verified files",
                                      static_cast<unsigned long>(counts.nFromStore)),
                       {std::to_string(counts.nFromStore), FormatSize(counts.nBytesFromStore)});
    }
    const auto failed =
        std::find_if(result.items.begin(), result.items.end(),
                     [](const CItemOutcome& item) { return IsItemFailure(item.eStatus); });
    if (failed != result.items.end()) {
        const std::string strCause = ItemCauseText(failed->cause);
        strText += "\n" + (strCause.empty() ? failed->strName
                                            : FillPlaceholders(LocalizeText("%1: %2"),
                                                               {failed->strName, strCause}));
    }
    if (result.HasFailures()) {
        const std::string strLog = CSTLogFile::GetInstance()->WrittenPath();
        if (!strLog.empty())
            strText += "\n" + FillPlaceholders(LocalizeText("The log is %1"), {strLog});
    }
    return strText;
}

}  // namespace

CKestrelUpdateDlg::CKestrelUpdateDlg(CToolkit& toolkit, const CServiceSettings& settings)
    : m_toolkit(toolkit), m_settings(settings) {
    m_toolkit.SetEventSink(this);
}

CKestrelUpdateDlg::~CKestrelUpdateDlg() {
    // Closing the window during a run: the run stops at its next check, and
    // nothing of it outlives the window.
    m_bCancel = true;
    // The background work uses this object through its captured pointer, so it has to end before
    // the members are destroyed. The cancel flag set above keeps the wait short.
    m_toolkit.WaitForBackground();
    m_toolkit.SetEventSink(nullptr);
}

void CKestrelUpdateDlg::OnInitDialog() {
    UpdateData(false);
    m_fields.m_dMinScale = kDefaultMinScale;
    SetUiLanguage(platform::UserInterfaceLanguage());
    m_toolkit.SetWindowTitle(LocalizeText("Kestrel Map Update"));

    CListView& files = m_toolkit.FileList();
    files.InsertColumn(ColName, LocalizeText("Name"), 150);
    files.InsertColumn(ColStatus, LocalizeText("Status"), 80);
    files.InsertColumn(ColDate, LocalizeText("Date"), 70);
    files.InsertColumn(ColPath, LocalizeText("Path"), 330);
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

    m_strUserFolder = OpenUserFolder();
    SetUpLogFile();
    m_bMapListRead =
        m_db.OpenMapDatabase(MapDatabasePath(m_strUserFolder), m_maps, m_fields.m_dMinScale);
    ShowMapRecords();
    UpdateData(false);
}

void CKestrelUpdateDlg::ShowMapRecords() {
    CListView& maps = m_toolkit.MapList();
    maps.DeleteAllItems();
    int nRow = 0;
    for (const CMapRecord& record : m_maps) {
        const int nItem = maps.InsertItem(nRow++, record.strSerial);
        if (nItem < 0) continue;
        maps.SetItemText(nItem, 1, record.strName);
        maps.SetItemText(nItem, 2, MapDateText(record));
    }
}

// True takes the controls' contents into m_fields and returns whether they were valid; false
// writes m_fields to the controls and cannot fail. Showing overwrites what was typed since the
// last take.
bool CKestrelUpdateDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate) return m_toolkit.TakeFields(m_fields);
    m_toolkit.ShowFields(m_fields);
    return true;
}

void CKestrelUpdateDlg::FindDefaultDestPath() {
    const std::vector<platform::CDeviceFolder> folders = platform::FindDeviceFolders();
    NoteDeviceFolders(folders);
    m_fields.m_strDestPath = DefaultDestPath(folders, m_fields.m_strDestPath);
}

void CKestrelUpdateDlg::NoteDeviceFolders(const std::vector<platform::CDeviceFolder>& folders) {
    if (folders.size() < 2) {
        m_toolkit.SetDestPathNote({});
        return;
    }
    std::string strPaths;
    for (const platform::CDeviceFolder& folder : folders) {
        if (!strPaths.empty()) strPaths += ", ";
        strPaths += folder.strPath;
    }
    m_toolkit.SetDestPathNote(
        FillPlaceholders(LocalizeText("%1 device folders found: %2; choose one with Change.."),
                         {std::to_string(folders.size()), strPaths}));
}

void CKestrelUpdateDlg::OnMediaChanged() {
    if (m_bRunActive) {
        m_bMediaChangePending = true;
        return;
    }
    const std::vector<platform::CDeviceFolder> folders = platform::FindDeviceFolders();
    // Which cards are in the reader is said whatever the field holds.
    NoteDeviceFolders(folders);
    if (m_fields.m_strDestPath != m_strDefaultDest) return;
    const std::string strOld = m_strDefaultDest;
    const std::string strNew = DefaultDestPath(folders, strOld);
    if (strNew == strOld || !m_toolkit.ReplaceDestPathText(strOld, strNew)) return;
    m_fields.m_strDestPath = strNew;
    m_strDefaultDest = strNew;
}

void CKestrelUpdateDlg::OnStart() { StartRun(CRunRequest::EMode::Install); }

void CKestrelUpdateDlg::OnCheck() { StartRun(CRunRequest::EMode::Check); }

void CKestrelUpdateDlg::StartRun(CRunRequest::EMode eMode, const CWindowFields* pFixed) {
    // The message loop can deliver Start while a run is active.
    if (m_bRunActive) return;
    m_bRunActive = true;
    m_bCancel = false;
    m_result = CRunResult();
    m_toolkit.BeginWaitCursor();
    m_toolkit.FileList().DeleteAllItems();
    m_rowStatuses.clear();
    m_ePhase = ERunPhase::Idle;
    m_toolkit.FileBar().SetRange(0, 100);
    m_toolkit.TotalBar().SetRange(0, 100);
    // The total counts this run's bytes only: nothing yet.
    m_nTotalPos = 0;
    m_bFileShown = false;
    m_toolkit.TotalBar().SetPos(0);
    // Start would be ignored until the run's end; the button says so.
    m_toolkit.EnableControl(
        IDOK, false, LocalizeText("An update is running. Wait for it to end, or cancel it."));
    UpdateData(true);  // the run goes on even when validation fails
    if (pFixed != nullptr) {
        m_fields.m_strSerial = pFixed->m_strSerial;
        m_fields.m_strDestPath = pFixed->m_strDestPath;
        UpdateData(false);
    }
    m_toolkit.SetControlText(IDCANCEL, LocalizeText("Cancel"));
    if (!m_toolkit.RunsInBackground()) m_toolkit.PumpMessages();

    const CRunRequest request = MakeRunRequest(m_fields, eMode, false, m_settings, m_strUserFolder);
    m_runRequest = request;
    m_bEjectAsked = false;
    m_bRepairAsked = false;
    m_toolkit.RunInBackground(
        [this, request] {
            m_result = m_run.Execute(request, *this, *this, m_bCancel);
            // Only now has the run let the card go: its folder is closed.
            if (m_bEjectAsked) EjectCard(request.strDestPath);
        },
        [this] { EndRun(); });
}

void CKestrelUpdateDlg::EjectCard(const std::string& strFolder) {
    const desktop::CEjectResult result = desktop::EjectDeviceFolder(strFolder);
    LogEjectOutcome(result, strFolder);
    const std::string strText = WithCapitalFirst(EjectOutcomeText(result, strFolder));
    m_toolkit.CallOnUi([&] {
        m_toolkit.MessageBox(strText, LocalizeText("Kestrel Map Update"), EMessageButtons::Ok);
    });
}

void CKestrelUpdateDlg::EndRun() {
    m_ePhase = ERunPhase::Idle;
    // A transfer cut short (cancelled, failed) is not stalled or running now:
    // its bytes stay, its pace goes.
    if (m_bFileShown) {
        m_toolkit.FileBar().SetBytes(m_fileShown.nBytes, m_fileShown.nSize,
                                     FileBarText(m_fileShown, false));
    }
    if (m_result.eEnd == ERunEnd::LicenceRefused) {
        // Nothing was fetched: the bars say so, and so does the box.
        m_toolkit.FileBar().SetPos(0);
        m_toolkit.FileBar().SetText({});
        m_nTotalPos = 0;
        m_toolkit.TotalBar().SetPos(0);
        m_toolkit.MessageBox(LocalizeText("Licence not accepted; nothing was installed."),
                             LocalizeText("Licence contract"), EMessageButtons::Ok);
    }
    m_toolkit.SetControlText(IDCANCEL, LocalizeText("Exit"));
    m_toolkit.EnableControl(IDOK, true, {});
    m_fields.m_strSerial = m_result.strSerial;
    UpdateData(false);
    if (!ReloadMapList()) m_result.bMapListUnread = true;
    m_toolkit.EndWaitCursor();
    m_bRunActive = false;
    if (m_bMediaChangePending) {
        m_bMediaChangePending = false;
        OnMediaChanged();
    }
    if (m_bRepairAsked) {
        m_bRepairAsked = false;
        CWindowFields repair;
        repair.m_strSerial = m_result.strSerial;
        repair.m_strDestPath = m_runRequest.strDestPath;
        StartRun(CRunRequest::EMode::Offline, &repair);
    }
}

bool CKestrelUpdateDlg::ReloadMapList() {
    // The list is shown even when reading fails, so the window always matches what m_maps holds
    // now.
    m_bMapListRead = m_db.LoadInstalledMaps(m_maps, m_fields.m_dMinScale);
    ShowMapRecords();
    return m_bMapListRead;
}

// The button has two meanings: during a run it only asks the run to stop, and otherwise it closes
// the database, empties the lists and ends the dialog. Leaving during a run thus takes a second
// click after the run has ended.
void CKestrelUpdateDlg::OnCancelButton() {
    if (m_bRunActive) {
        // The run stops at its next check; the window stays.
        m_bCancel = true;
        return;
    }
    m_db.Close();
    m_toolkit.FileList().DeleteAllItems();
    m_toolkit.MapList().DeleteAllItems();
    m_bClosed = true;
    m_toolkit.EndDialog(IDCANCEL);
}

void CKestrelUpdateDlg::OnCloseRequest() {
    if (!m_bRunActive) {
        OnCancelButton();
        return;
    }
    // A key pressed again while the question is open asks nothing more.
    if (m_bAskingToCancel) return;
    m_bAskingToCancel = true;
    const int nAnswer =
        m_toolkit.MessageBox(LocalizeText("Cancel the update?"), LocalizeText("Kestrel Map Update"),
                             EMessageButtons::YesNo);
    m_bAskingToCancel = false;
    // The run may have ended while the question was open.
    if (nAnswer == IDYES && m_bRunActive) m_bCancel = true;
}

void CKestrelUpdateDlg::OnSessionEnd() {
    m_bSessionEnding = true;
    if (m_bClosed) return;
    OnCancelButton();
}

void CKestrelUpdateDlg::CloseAfterRun() {
    m_bCancel = true;
    m_toolkit.WaitForBackground();
    if (m_bRunActive) {
        m_bRunActive = false;
        m_toolkit.EndWaitCursor();
    }
    if (!m_bClosed) OnCancelButton();
}

void CKestrelUpdateDlg::OnChangePath() {
    std::string strPath;
    if (!m_toolkit.BrowseForFolder(LocalizeText("Select Path to Kestrel Folder:"), strPath)) return;
    // m_strDefaultDest is left unchanged, so a folder that differs from the proposal is not
    // replaced by a later media change.
    m_fields.m_strDestPath = strPath;
    UpdateData(false);
}

void CKestrelUpdateDlg::OnMapListClick(int nRow) {
    // Takes the other controls first, so that showing the fields again changes the serial and
    // keeps what was typed elsewhere.
    UpdateData(true);
    m_fields.m_strSerial = m_toolkit.MapList().GetItemText(nRow, 0);
    UpdateData(false);
}

void CKestrelUpdateDlg::OnMapListRightClick(int nRow) {
    // The serial is read before the row is deleted, since afterwards the same row number would
    // name the next map.
    const std::string strSerial = m_toolkit.MapList().GetItemText(nRow, 0);
    if (m_toolkit.MessageBox(LocalizeText("Delete Item"), LocalizeText("Map Download"),
                             EMessageButtons::OkCancel) == IDOK) {
        m_toolkit.MapList().DeleteItem(nRow);
        if (nRow >= 0 && static_cast<std::size_t>(nRow) < m_maps.size()) {
            m_maps.erase(m_maps.begin() + nRow);
        }
        m_db.DeleteMap(strSerial);
    }
    UpdateData(false);
}

// --- the run's events, shown -------------------------------------------------

void CKestrelUpdateDlg::OnPhase(ERunPhase ePhase) {
    m_toolkit.PostToUi([this, ePhase] {
        m_ePhase = ePhase;
        // The documents' count gives way to the transfers' bytes.
        if (ePhase == ERunPhase::Licence || ePhase == ERunPhase::Items) {
            m_toolkit.FileBar().SetText({});
        }
    });
}

void CKestrelUpdateDlg::OnDocument(int nDocument, int nDocuments) {
    // The documents have no bytes the total counts: the file bar's text says
    // where the run is.
    m_toolkit.PostToUi([this, nDocument, nDocuments] {
        m_toolkit.FileBar().SetText(
            FillPlaceholders(LocalizeText("update-info document %1 of %2"),
                             {std::to_string(nDocument), std::to_string(nDocuments)}));
    });
}

void CKestrelUpdateDlg::OnItemAdded(int nIndex, const DLITEM& item) {
    // The texts are copied into the posted function because it can run after the item reference
    // has ceased to be valid.
    m_toolkit.PostToUi([this, nIndex, strName = item.strName, strDate = ListDate(item.strTimestamp),
                        strPath = item.strPath] {
        CListView& files = m_toolkit.FileList();
        files.InsertItem(nIndex, strName);
        files.SetItemText(nIndex, ColDate, strDate);
        files.SetItemText(nIndex, ColPath, strPath);
        if (static_cast<std::size_t>(nIndex) >= m_rowStatuses.size()) {
            m_rowStatuses.resize(static_cast<std::size_t>(nIndex) + 1, EItemStatus::None);
        }
    });
}

void CKestrelUpdateDlg::OnItem(int nIndex, EItemStatus eStatus) {
    m_toolkit.PostToUi([this, nIndex, eStatus] {
        if (nIndex >= 0 && static_cast<std::size_t>(nIndex) < m_rowStatuses.size()) {
            m_rowStatuses[static_cast<std::size_t>(nIndex)] = eStatus;
        }
        // Revocations and deletions show no status.
        if (IsRemoval(eStatus)) return;
        CListView& files = m_toolkit.FileList();
        // The list's statuses are the same words in every language; the
        // terminal's translated ones share the catalogue, so none is asked.
        files.SetItemText(nIndex, ColStatus, ItemStatusText(eStatus));
        files.RedrawNow();
    });
}

void CKestrelUpdateDlg::OnProgress(const CRunProgress& progress) {
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        m_latestProgress = progress;
        if (m_bProgressPosted) return;
        m_bProgressPosted = true;
    }
    m_toolkit.PostToUi([this] { ShowProgress(); });
}

void CKestrelUpdateDlg::ShowProgress() {
    CRunProgress progress;
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        m_bProgressPosted = false;
        progress = m_latestProgress;
    }
    // The licence fetched beside the documents leaves their count in view.
    if (m_ePhase == ERunPhase::Documents) return;
    if (const CRecordProgress* pFile = progress.FileRecord()) ShowFileRecord(*pFile);
    if (progress.ePhase != ERunPhase::Items) return;
    if (!m_rowStatuses.empty() && !IsRemoval(m_rowStatuses.back())) {
        m_toolkit.FileList().EnsureVisible(static_cast<int>(m_rowStatuses.size()) - 1);
    }
    ShowTotal(progress);
}

void CKestrelUpdateDlg::ShowFileRecord(const CRecordProgress& record) {
    m_fileShown = record;
    m_bFileShown = true;
    CProgressBar& bar = m_toolkit.FileBar();
    bar.SetPos(record.Percent());
    bar.SetBytes(record.nBytes, record.nSize, FileBarText(record, true));
}

void CKestrelUpdateDlg::ShowTotal(const CRunProgress& progress) {
    CProgressBar& bar = m_toolkit.TotalBar();
    bar.SetBytes(progress.nDone, progress.nTotal, TotalBarText(progress));
    const int nPos = progress.TotalPercent();
    if (nPos <= m_nTotalPos) return;
    m_nTotalPos = nPos;
    bar.SetPos(nPos);
}

void CKestrelUpdateDlg::OnComplete() {
    m_toolkit.PostToUi([this] {
        m_toolkit.FileBar().SetPos(100);
        // A file cut short before the end would contradict the full bar.
        if (m_bFileShown && m_fileShown.nSize >= 0 && m_fileShown.nBytes < m_fileShown.nSize) {
            m_bFileShown = false;
            m_toolkit.FileBar().SetText({});
        }
    });
}

void CKestrelUpdateDlg::OnMessage(const CRunMessage& message) {
    // The box keeps its words; the cause, where the run knows one, goes
    // below them.
    const std::string strCause = WithCapitalFirst(RunMessageCauseText(message));
    const EMessageButtons buttons =
        CanRepairAfter(message) ? EMessageButtons::OkRepair : EMessageButtons::Ok;
    // The run waits for the box, as it waits for the user's OK in the window.
    m_toolkit.CallOnUi([&] {
        if (m_toolkit.MessageBox(message.strText, message.strTitle, buttons, strCause) ==
            IDREPAIR) {
            m_bRepairAsked = true;
        }
    });
}

bool CKestrelUpdateDlg::CanRepairAfter(const CRunMessage& message) const {
    return message.eCode == ERunMessage::LookupFailed &&
           message.eLookup == ELookupOutcome::ConnectionFailed &&
           IsWantOfNetwork(message.transfer) && m_runRequest.eMode == CRunRequest::EMode::Install &&
           CKeptDocuments(m_runRequest.strCacheFolder).Has(NormaliseSerial(m_runRequest.strSerial));
}

void CKestrelUpdateDlg::OnClosingMessage(const CRunMessage& message, const CRunResult& result) {
    // The window is going: the run's end is in the log.
    if (m_bSessionEnding) return;
    // A run that ended before the items has nothing to count.
    const std::string strBox =
        result.items.empty() ? message.strText : message.strText + "\n\n" + RunAccount(result);
    // A card that holds all the run wrote can be taken out from here.
    const EMessageButtons buttons =
        result.bMediumFlushed ? EMessageButtons::OkEject : EMessageButtons::Ok;
    m_toolkit.CallOnUi([&] {
        m_bEjectAsked = m_toolkit.MessageBox(strBox, message.strTitle, buttons) == IDEJECT;
    });
}

void CKestrelUpdateDlg::OnPoll() {
    // A run on the window's own thread lets the window handle its messages
    // (Cancel above all); on a worker thread the window handles them anyway.
    if (!m_toolkit.RunsInBackground()) m_toolkit.PumpMessages();
}

bool CKestrelUpdateDlg::AcceptLicence(const std::string& strTitle, const std::string& strText) {
    bool bAccepted = false;
    m_toolkit.CallOnUi([&] { bAccepted = m_toolkit.ShowTextViewer(strTitle, strText) == IDOK; });
    return bAccepted;
}

bool CKestrelUpdateDlg::GoOnWhenMetered(std::int64_t nFetchBytes, std::int64_t /*nLimit*/) {
    const std::string strText = FillPlaceholders(
        LocalizeText("The network connection is metered (a mobile link or a phone's hotspot).\n"
                     "This update fetches %1.\nFetch it now?"),
        {FormatSize(nFetchBytes)});
    bool bGoOn = false;
    m_toolkit.CallOnUi([&] {
        bGoOn = m_toolkit.MessageBox(strText, LocalizeText("Kestrel Map Update"),
                                     EMessageButtons::YesNo) == IDYES;
    });
    return bGoOn;
}

bool CKestrelUpdateDlg::GoOnWhenShort(const CUpdatePlan& /*plan*/, const std::string& strText,
                                      const std::string& strTitle) {
    bool bGoOn = false;
    m_toolkit.CallOnUi([&] {
        bGoOn = m_toolkit.MessageBox(strText, strTitle, EMessageButtons::OkCancel) == IDOK;
    });
    return bGoOn;
}
