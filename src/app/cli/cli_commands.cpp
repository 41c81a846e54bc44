#include "app/cli/cli_commands.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/interrupt_handler.h"
#include "app/cli/terminal_toolkit.h"
#include "app/kestrel_update_dlg.h"
#include "support/log_file.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCancelled = 130;

std::string LogHint() { return "the log has the details: " + g_LogFilePath + "\n"; }

// The window's closing path (Exit): closes the database.
void CloseWindow(CKestrelUpdateDlg& dlg) {
    if (!dlg.IsClosed()) dlg.OnCancelButton();
}

bool DatabaseOpen(CKestrelUpdateDlg& dlg, CTerminalToolkit& toolkit) {
    if (dlg.IsDatabaseOpen() && dlg.IsMapListRead()) return true;
    toolkit.PrintMessage("kestrel-update-cli: cannot read the map database in " + dlg.UserFolder() +
                         "; " + LogHint());
    return false;
}

// A script must not read a partial update as a success: the exit code comes
// from the run's result, and every early end or failure gets a line.
int UpdateExitCode(CTerminalToolkit& toolkit, const CRunResult& result) {
    if (WasInterrupted() || result.WasCancelled()) {
        toolkit.PrintMessage("Cancelled.\n");
        return kExitCancelled;
    }
    switch (result.eEnd) {
        case ERunEnd::Finished:
            break;
        case ERunEnd::BadDestination:
        case ERunEnd::LookupFailed:
        case ERunEnd::CannotWriteLicence:
        case ERunEnd::FolderBusy:
        case ERunEnd::LicenceRefused:
            return kExitFailed;  // a message or the licence prompt has said why
        default:
            toolkit.PrintMessage("kestrel-update-cli: the run ended early; " + LogHint());
            return kExitFailed;
    }
    bool bFailed = false;
    for (const std::string& strUrl : result.failedDocuments) {
        toolkit.PrintMessage("kestrel-update-cli: update-info document not read: " + strUrl + "\n");
        bFailed = true;
    }
    if (const int nFailed = result.FailedItemCount(); nFailed > 0) {
        toolkit.PrintMessage("kestrel-update-cli: " + std::to_string(nFailed) +
                             " file(s) could not be installed\n");
        bFailed = true;
    }
    if (result.nRecordFailures > 0) {
        toolkit.PrintMessage("kestrel-update-cli: the map database could not record the serial\n");
        bFailed = true;
    }
    if (result.bMapListUnread) {
        toolkit.PrintMessage("kestrel-update-cli: the map database could not be read back\n");
        bFailed = true;
    }
    if (bFailed) toolkit.PrintMessage("kestrel-update-cli: the update is incomplete; " + LogHint());
    return bFailed ? kExitFailed : kExitOk;
}

std::string NormalisedSerial(std::string strSerial) {
    const std::size_t nFirst = strSerial.find_first_not_of(" \t\r\n");
    if (nFirst == std::string::npos) return {};
    strSerial = strSerial.substr(nFirst, strSerial.find_last_not_of(" \t\r\n") - nFirst + 1);
    for (char& c : strSerial) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return strSerial;
}

// The map list's row of the serial as typed or as the run stores it; -1 if none.
int FindMapRow(const CMemoryListView& maps, const std::string& strSerial) {
    const std::string strNormalised = NormalisedSerial(strSerial);
    for (int nRow = 0; nRow < maps.GetItemCount(); ++nRow) {
        const std::string strRow = maps.GetItemText(nRow, 0);
        if (strRow == strSerial || strRow == strNormalised) return nRow;
    }
    return -1;
}

void PrintMapList(const CMemoryListView& maps) {
    std::vector<std::size_t> widths;
    for (int nCol = 0; nCol < maps.ColumnCount(); ++nCol) {
        std::size_t nWidth = maps.ColumnHeading(nCol).size();
        for (int nRow = 0; nRow < maps.GetItemCount(); ++nRow) {
            nWidth = std::max(nWidth, maps.GetItemText(nRow, nCol).size());
        }
        widths.push_back(nWidth);
    }
    auto printRow = [&](auto cell) {
        std::string strLine;
        for (int nCol = 0; nCol < maps.ColumnCount(); ++nCol) {
            std::string strCell = cell(nCol);
            const bool bLast = nCol + 1 == maps.ColumnCount();
            if (!bLast) strCell.resize(std::max(strCell.size(), widths[nCol]), ' ');
            strLine += strCell + (bLast ? "\n" : "  ");
        }
        std::fputs(strLine.c_str(), stdout);
    };
    printRow([&](int nCol) { return maps.ColumnHeading(nCol); });
    for (int nRow = 0; nRow < maps.GetItemCount(); ++nRow) {
        printRow([&](int nCol) { return maps.GetItemText(nRow, nCol); });
    }
    std::fflush(stdout);
}

}  // namespace

int RunUpdateCommand(const CCliOptions& options) {
    CTerminalToolkit toolkit;
    CKestrelUpdateDlg dlg(toolkit);
    toolkit.SetAcceptLicence(options.bAcceptLicence);
    toolkit.SetRun(&dlg.Run());
    dlg.OnInitDialog();
    // What the user typed replaces what initialisation showed.
    toolkit.TypeSerial(options.strSerial);
    if (options.bDestGiven) toolkit.TypeDestPath(options.strDestPath);
    toolkit.CheckForceUpdate(options.bForceUpdate);
    if (options.bMinScaleGiven) toolkit.TypeMinScale(options.strMinScale);
    dlg.OnStart();
    toolkit.FinishOutput();
    const int nExit = UpdateExitCode(toolkit, dlg.Run().Result());
    CloseWindow(dlg);
    return nExit;
}

int RunListCommand() {
    CTerminalToolkit toolkit;
    CKestrelUpdateDlg dlg(toolkit);
    dlg.OnInitDialog();
    if (!DatabaseOpen(dlg, toolkit)) return kExitFailed;
    PrintMapList(toolkit.MapRows());
    CloseWindow(dlg);
    return kExitOk;
}

int RunDeleteCommand(const CCliOptions& options) {
    CTerminalToolkit toolkit;
    CKestrelUpdateDlg dlg(toolkit);
    dlg.OnInitDialog();
    if (!DatabaseOpen(dlg, toolkit)) return kExitFailed;
    const int nRow = FindMapRow(toolkit.MapRows(), options.strSerial);
    if (nRow < 0) {
        toolkit.PrintMessage("kestrel-update-cli: no map with serial '" + options.strSerial +
                             "' in the list\n");
        CloseWindow(dlg);
        return kExitFailed;
    }
    const std::string strSerial = toolkit.MapRows().GetItemText(nRow, 0);
    // As a right-click on the row with the question answered OK.
    toolkit.SetOkCancelAnswer(IDOK);
    dlg.OnMapListRightClick(nRow);
    // The window does not reload the list; reading it back shows whether the
    // database really let go of the serial.
    dlg.ReloadMapList();
    const bool bGone = FindMapRow(toolkit.MapRows(), strSerial) < 0;
    toolkit.PrintMessage(bGone ? strSerial + " deleted from the map list\n"
                               : "kestrel-update-cli: could not delete " + strSerial + "; " +
                                     LogHint());
    CloseWindow(dlg);
    return bGone ? kExitOk : kExitFailed;
}
