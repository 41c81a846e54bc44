// list and delete: the window's map list and its right-click prompt.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "app/cli/cli_commands.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "app/cli/terminal_toolkit.h"
#include "app/kestrel_update_dlg.h"
#include "support/platform.h"

namespace {

// The window's closing path (Exit): closes the database.
void CloseWindow(CKestrelUpdateDlg& dlg) {
    if (!dlg.IsClosed()) dlg.OnCancelButton();
}

void ReportUnreadDatabase(CKestrelUpdateDlg& dlg, CTerminalToolkit& toolkit) {
    toolkit.PrintMessage(ProgramLine(FormatTerminalText("cannot read the map database in %1; %2",
                                                        {dlg.UserFolder(), LogHint()})));
}

bool DatabaseOpen(CKestrelUpdateDlg& dlg, CTerminalToolkit& toolkit) {
    if (dlg.IsDatabaseOpen() && dlg.IsMapListRead()) return true;
    ReportUnreadDatabase(dlg, toolkit);
    return false;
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

// Columns lined up by the room their letters take on the terminal; names
// come from the service and are shown escaped.
void PrintMapTable(const CMemoryListView& maps) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> heading;
    for (int nCol = 0; nCol < maps.ColumnCount(); ++nCol)
        heading.push_back(maps.ColumnHeading(nCol));
    rows.push_back(heading);
    for (int nRow = 0; nRow < maps.GetItemCount(); ++nRow) {
        std::vector<std::string> cells;
        for (int nCol = 0; nCol < maps.ColumnCount(); ++nCol) {
            cells.push_back(EscapeControls(maps.GetItemText(nRow, nCol)));
        }
        rows.push_back(cells);
    }
    std::vector<int> widths(static_cast<std::size_t>(maps.ColumnCount()), 0);
    for (const auto& cells : rows) {
        for (std::size_t nCol = 0; nCol < cells.size(); ++nCol) {
            widths[nCol] = std::max(widths[nCol], DisplayWidth(cells[nCol]));
        }
    }
    for (const auto& cells : rows) {
        std::string strLine;
        for (std::size_t nCol = 0; nCol < cells.size(); ++nCol) {
            strLine += nCol + 1 < cells.size() ? PadToWidth(cells[nCol], widths[nCol]) + "  "
                                               : cells[nCol];
        }
        std::fputs((strLine + "\n").c_str(), stdout);
    }
}

// One serial a line, as a shell's completion reads them.
void PrintSerials(const CMemoryListView& maps) {
    std::string strOut;
    for (int nRow = 0; nRow < maps.GetItemCount(); ++nRow) {
        strOut += EscapeControls(maps.GetItemText(nRow, 0)) + "\n";
    }
    std::fputs(strOut.c_str(), stdout);
}

// A stored time in the machine's zone as ISO 8601 with its offset from UTC
// ("2024-06-15T12:00:00+02:00"), which a script can compare and convert
// wherever it runs; empty when the time cannot be shown.
std::string IsoLocalTime(std::int64_t nSeconds) {
    const auto tTime = static_cast<std::time_t>(nSeconds);
    std::tm local{};
    if (nSeconds < 0 || !platform::ToLocalTime(tTime, local)) return {};
    const long nOffset = static_cast<long>(platform::UtcFieldsToCalendarTime(local) - tTime);
    const long nMinutes = std::labs(nOffset) / 60;
    char szText[64];
    std::snprintf(szText, sizeof szText, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, nOffset < 0 ? '-' : '+', nMinutes / 60,
                  nMinutes % 60);
    return szText;
}

// The list as stored rather than as shown: a serial with no complete run
// yet has null, not the word the table shows in the user's language.
void PrintMapJson(const std::vector<CMapRecord>& records) {
    std::string strOut = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const CMapRecord& record = records[i];
        const std::string strDate = record.bHasDate ? IsoLocalTime(record.nDate) : std::string();
        strOut += std::string(i == 0 ? "\n" : ",\n") +
                  "  {\"serial\": " + JsonString(record.strSerial) +
                  ", \"name\": " + JsonString(record.strName) +
                  ", \"last_update\": " + (strDate.empty() ? "null" : JsonString(strDate)) + "}";
    }
    strOut += records.empty() ? "]\n" : "\n]\n";
    std::fputs(strOut.c_str(), stdout);
}

int RunList(const CCliOptions& options) {
    CTerminalToolkit toolkit(options.eVerbosity);
    CKestrelUpdateDlg dlg(toolkit);
    dlg.OnInitDialog();
    if (!DatabaseOpen(dlg, toolkit)) return kExitFailed;
    if (options.bSerials) {
        PrintSerials(toolkit.MapRows());
    } else if (options.bJson) {
        std::vector<CMapRecord> records;
        if (!dlg.ReadMapRecords(records)) {
            ReportUnreadDatabase(dlg, toolkit);
            CloseWindow(dlg);
            return kExitFailed;
        }
        PrintMapJson(records);
    } else {
        PrintMapTable(toolkit.MapRows());
    }
    std::fflush(stdout);
    CloseWindow(dlg);
    return kExitOk;
}

int RunDelete(const CCliOptions& options) {
    CTerminalToolkit toolkit(options.eVerbosity);
    CKestrelUpdateDlg dlg(toolkit);
    dlg.OnInitDialog();
    if (!DatabaseOpen(dlg, toolkit)) return kExitFailed;
    const int nRow = FindMapRow(toolkit.MapRows(), options.strSerial);
    if (nRow < 0) {
        toolkit.PrintMessage(ProgramLine(FormatTerminalText("no map with serial '%1' in the list",
                                                            {EscapeControls(options.strSerial)})));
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
    const std::string strShown = EscapeControls(strSerial);
    if (bGone) {
        toolkit.PrintInfo(FormatTerminalText("%1 deleted from the map list", {strShown}) + "\n");
    } else {
        toolkit.PrintMessage(
            ProgramLine(FormatTerminalText("could not delete %1; %2", {strShown, LogHint()})));
    }
    CloseWindow(dlg);
    return bGone ? kExitOk : kExitFailed;
}

}  // namespace

CCliCommand ListCommand() {
    return {"list", "list the known serials: serial, name, last update",
            [](CCommandLine& commandLine, CLI::App& command) {
                commandLine.AddJson(command,
                                    "print a JSON array instead, one object per serial: "
                                    "{\"serial\", \"name\", \"last_update\"}; the last is "
                                    "the time of the last complete update in ISO 8601 with "
                                    "the zone's offset, or null when there was none");
                commandLine.AddSerials(command);
            },
            RunList};
}

CCliCommand DeleteCommand() {
    return {"delete", "remove a serial from the list of known serials",
            [](CCommandLine& commandLine, CLI::App& command) {
                commandLine.AddSerial(command,
                                      "the map serial, as listed (letter case and "
                                      "blanks around it do not matter)");
            },
            RunDelete};
}
