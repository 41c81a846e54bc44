// list and delete: the window's map list and its right-click prompt, on the
// records of the map database.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "app/cli/cli_commands.h"
#include "app/cli/json_output.h"
#include "app/cli/terminal_run.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "support/localize.h"
#include "support/platform.h"

namespace {

// Both commands call this before they touch session.Maps(). On failure the user has already been
// told when it returns, so the caller only has to return kExitFailed; the text goes through
// PrintMessage and therefore appears under --quiet too.
bool DatabaseOpen(CTerminalSession& session, CTerminalRun& terminal) {
    if (session.Open()) return true;
    terminal.PrintMessage(ProgramLine(FormatTerminalText("cannot read the map database in %1; %2",
                                                         {session.UserFolder(), LogHint()})));
    return false;
}

// The map list's columns as the window heads them.
std::vector<std::string> MapHeadings() {
    return {LocalizeText("Serial"), LocalizeText("Name"), LocalizeText("Last Update Download")};
}

// One record as table cells, in the order of MapHeadings. The two must change together:
// PrintMapTable sizes its widths by the headings, and a row with more cells than headings would
// index past them.
std::vector<std::string> Cells(const CTerminalSession& session, const CMapRecord& record) {
    return {record.strSerial, record.strName, session.DateText(record)};
}

// Cuts blanks off both ends and raises a to z to capitals, so " ab12\n" becomes "AB12": the first
// letter is at 1, the last at 4, which makes a length of 4. Input of nothing but blanks gives an
// empty string. Only ASCII letters change, whatever the locale.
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
int FindMapRow(const std::vector<CMapRecord>& maps, const std::string& strSerial) {
    // The text as typed is compared as well as its normalised form, so a stored serial that is not
    // all capitals can still be found by typing it exactly. The rows themselves are not
    // normalised.
    const std::string strNormalised = NormalisedSerial(strSerial);
    for (std::size_t nRow = 0; nRow < maps.size(); ++nRow) {
        const std::string& strRow = maps[nRow].strSerial;
        if (strRow == strSerial || strRow == strNormalised) return static_cast<int>(nRow);
    }
    return -1;
}

// Columns lined up by the room their letters take on the terminal; names
// come from the service and are shown escaped.
void PrintMapTable(const CTerminalSession& session) {
    std::vector<std::vector<std::string>> rows;
    // The headings are an ordinary first row: they count towards the widths, rows.front() exists
    // even for an empty list, and such a list prints as the headings alone.
    rows.push_back(MapHeadings());
    for (const CMapRecord& record : session.Maps()) {
        std::vector<std::string> cells;
        for (const std::string& strCell : Cells(session, record)) {
            // Escaping comes before measuring, because an escaped name can be longer than the
            // stored one and the widths must fit what is printed.
            cells.push_back(EscapeControls(strCell));
        }
        rows.push_back(cells);
    }
    std::vector<int> widths(rows.front().size(), 0);
    for (const auto& cells : rows) {
        for (std::size_t nCol = 0; nCol < cells.size(); ++nCol) {
            widths[nCol] = std::max(widths[nCol], DisplayWidth(cells[nCol]));
        }
    }
    for (const auto& cells : rows) {
        std::string strLine;
        for (std::size_t nCol = 0; nCol < cells.size(); ++nCol) {
            // Each column but the last is padded to its widest cell plus two blanks, so after a
            // column 9 wide the next one starts 11 further on. The last is left unpadded, so that
            // lines get no trailing blanks.
            strLine += nCol + 1 < cells.size() ? PadToWidth(cells[nCol], widths[nCol]) + "  "
                                               : cells[nCol];
        }
        std::fputs((strLine + "\n").c_str(), stdout);
    }
}

// One serial a line, as a shell's completion reads them.
void PrintSerials(const std::vector<CMapRecord>& maps) {
    // An empty list prints nothing at all, with no heading or message that a completion could take
    // for a serial.
    std::string strOut;
    for (const CMapRecord& record : maps) strOut += EscapeControls(record.strSerial) + "\n";
    std::fputs(strOut.c_str(), stdout);
}

// The list as stored rather than as shown: a serial with no complete run
// yet has null, not the word the table shows in the user's language.
void PrintMapJson(const std::vector<CMapRecord>& records) {
    std::vector<CJson> entries;
    for (const CMapRecord& record : records) {
        // An empty date string stands for "no date" and becomes null below. Serial and name go in
        // as stored, without EscapeControls, unlike in the table.
        const std::string strDate = record.bHasDate ? IsoLocalTime(record.nDate) : std::string();
        entries.push_back({{"serial", record.strSerial},
                           {"name", record.strName},
                           {"last_update", strDate.empty() ? CJson() : CJson(strDate)}});
    }
    std::fputs(JsonArrayLines(entries).c_str(), stdout);
}

// When both are set, bSerials wins over bJson; the table is what is left when neither is given. A
// database that cannot be read ends the command before anything reaches standard output.
int RunList(const CCliOptions& options) {
    CTerminalRun terminal(options.eVerbosity, false, false);
    CTerminalSession session;
    if (!DatabaseOpen(session, terminal)) return kExitFailed;
    if (options.bSerials) {
        PrintSerials(session.Maps());
    } else if (options.bJson) {
        PrintMapJson(session.Maps());
    } else {
        PrintMapTable(session);
    }
    std::fflush(stdout);
    return kExitOk;
}

// Looks the serial up, deletes it, then looks again; the exit code follows from that second look
// and not from the call to Delete. An unknown serial fails without touching the database records.
int RunDelete(const CCliOptions& options) {
    CTerminalRun terminal(options.eVerbosity, false, false);
    CTerminalSession session;
    if (!DatabaseOpen(session, terminal)) return kExitFailed;
    const int nRow = FindMapRow(session.Maps(), options.strSerial);
    if (nRow < 0) {
        terminal.PrintMessage(ProgramLine(FormatTerminalText("no map with serial '%1' in the list",
                                                             {EscapeControls(options.strSerial)})));
        return kExitFailed;
    }
    // The serial is copied out as the list spells it, which may differ from what was typed, and
    // Delete gets that spelling. A copy also stays valid whatever Delete and Reload do to the
    // records; nRow must not be used after them.
    const std::string strSerial = session.Maps()[static_cast<std::size_t>(nRow)].strSerial;
    session.Delete(strSerial);
    // Reading the list back shows whether the database really let go of the
    // serial.
    session.Reload();
    const bool bGone = FindMapRow(session.Maps(), strSerial) < 0;
    const std::string strShown = EscapeControls(strSerial);
    if (bGone) {
        // Success is a mere remark, so under --quiet only the exit code tells of it, while the
        // failure below is printed at any level.
        terminal.PrintInfo(FormatTerminalText("%1 deleted from the map list", {strShown}) + "\n");
    } else {
        terminal.PrintMessage(
            ProgramLine(FormatTerminalText("could not delete %1; %2", {strShown, LogHint()})));
    }
    return bGone ? kExitOk : kExitFailed;
}

}  // namespace

// The first function registers the command's options while the command line is set up; the second
// is what main calls as run once parsing has succeeded. The service settings are ignored, as
// listing needs only the map database.
CCliCommand ListCommand() {
    return {"list", MarkText("list the known serials: serial, name, last update"),
            [](CCommandLine& commandLine, CLI::App& command) {
                commandLine.AddJson(
                    command, MarkText("print a JSON array instead, one object per serial: "
                                      "{\"serial\", \"name\", \"last_update\"}; the last is "
                                      "the time of the last complete update in ISO 8601 with "
                                      "the zone's offset, or null when there was none"));
                commandLine.AddSerials(command);
            },
            [](const CCliOptions& options, const CServiceSettings&) { return RunList(options); }};
}

// Built like ListCommand. The promise in the help text about letter case and blanks is kept by
// NormalisedSerial, so the two have to change together.
CCliCommand DeleteCommand() {
    return {MarkText("delete"), MarkText("remove a serial from the list of known serials"),
            [](CCommandLine& commandLine, CLI::App& command) {
                commandLine.AddSerial(command,
                                      MarkText("the map serial, as listed (letter case and "
                                               "blanks around it do not matter)"));
            },
            [](const CCliOptions& options, const CServiceSettings&) { return RunDelete(options); }};
}
