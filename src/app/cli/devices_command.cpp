// devices: the device folders on mounted media, once or as they come and go,
// with what UDisks2 tells of their cards where it is on the system bus.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "app/cli/cli_commands.h"
#include "app/cli/interrupt_handler.h"
#include "app/cli/json_output.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "support/desktop/media_changes.h"
#include "support/display_format.h"
#include "support/localize.h"
#include "support/platform.h"

namespace {

using namespace std::chrono_literals;

// A negative count means the free space is unknown and shows as "?"; zero is a real answer and is
// formatted as a size like any other.
std::string FreeText(std::int64_t nFree) { return nFree < 0 ? "?" : FormatSize(nFree); }

// The eight keys are present for every folder, and what is unknown is null, so a reader need not
// test whether a key exists. Free space is null for a negative count; the last four fields are
// null together when no card is known. The list and the "appeared" event both take their fields
// from here, so they stay alike.
CJson JsonFields(const CFoundDeviceFolder& found, std::int64_t nFree) {
    const bool bKnown = found.bCardKnown;
    return {{"path", found.folder.strPath},
            {"mount_point", found.folder.strMountPoint},
            {"removable", found.folder.bRemovable},
            {"free_bytes", nFree < 0 ? CJson() : CJson(nFree)},
            {"label", bKnown ? CJson(found.strLabel) : CJson()},
            {"uuid", bKnown ? CJson(found.strUuid) : CJson()},
            {"size_bytes", bKnown ? CJson(found.nSize) : CJson()},
            {"ejectable", bKnown ? CJson(found.bEjectable) : CJson()}};
}

// Flushes after each text: into a pipe or a file stdout is fully buffered, and a --watch event
// would otherwise stay in the buffer long after the folder came or went.
void Print(const std::string& strText) {
    std::fputs(strText.c_str(), stdout);
    std::fflush(stdout);
}

// Finding no folder is an answer, not a failure, so each path ends with kExitOk.
int ListDevices(const CCliOptions& options) {
    const std::vector<CFoundDeviceFolder> folders = FindDeviceFoldersOnCards();
    // Comes before the test for an empty list: with --json, no folder still prints "[]", so stdout
    // holds a valid document even then.
    if (options.bJson) {
        std::vector<CJson> entries;
        for (const CFoundDeviceFolder& found : folders) {
            entries.push_back(JsonFields(found, platform::AvailableBytes(found.folder.strPath)));
        }
        Print(JsonArrayLines(entries));
        return kExitOk;
    }
    // The note goes to stderr, so a script that reads the table gets no output for no folders;
    // quiet output drops the note too.
    if (folders.empty()) {
        if (options.eVerbosity != EVerbosity::Quiet) {
            std::fputs(ProgramLine(TerminalText("no device folder found: no mounted medium holds "
                                                "\"Brenntal Kestrel\" with \"maps\""))
                           .c_str(),
                       stderr);
        }
        return kExitOk;
    }
    Print(DeviceFolderTable(folders));
    return kExitOk;
}

// The path is a folder's whole identity here. A change of its free space, label or UUID alone
// therefore makes no event in ReportChanges.
bool Contains(const std::vector<CFoundDeviceFolder>& folders, const std::string& strPath) {
    return std::any_of(folders.begin(), folders.end(), [&](const CFoundDeviceFolder& found) {
        return found.folder.strPath == strPath;
    });
}

// Compares two looks by path and prints one line for each difference, arrivals first. With A and B
// before and B and C after, it prints "appeared" for C, then "gone" for A, and nothing for B.
void ReportChanges(const std::vector<CFoundDeviceFolder>& before,
                   const std::vector<CFoundDeviceFolder>& after, bool bJson) {
    for (const CFoundDeviceFolder& found : after) {
        const platform::CDeviceFolder& folder = found.folder;
        if (Contains(before, folder.strPath)) continue;
        // Asked only for a folder that is new, so folders that stay cost no space query at every
        // look.
        const std::int64_t nFree = platform::AvailableBytes(folder.strPath);
        CJson event = {{"event", "appeared"}};
        // Merges the fields in beside "event"; JsonFields has no key of that name, so the event's
        // kind is not overwritten.
        event.update(JsonFields(found, nFree));
        Print(bJson ? JsonText(event) + "\n"
                    : FormatTerminalText("appeared: %1 (%2 free)",
                                         {EscapeControls(folder.strPath), FreeText(nFree)}) +
                          "\n");
    }
    // The event carries the path alone, taken from the earlier look: the medium may no longer be
    // there to be asked for anything else.
    for (const CFoundDeviceFolder& found : before) {
        const platform::CDeviceFolder& folder = found.folder;
        if (Contains(after, folder.strPath)) continue;
        Print(bJson ? JsonText({{"event", "gone"}, {"path", folder.strPath}}) + "\n"
                    : FormatTerminalText("gone: %1", {EscapeControls(folder.strPath)}) + "\n");
    }
}

// The table's rows: its heading, then a row a folder. The card's columns
// only where UDisks2 knows a card of one of the folders.
std::vector<std::vector<std::string>> TableRows(const std::vector<CFoundDeviceFolder>& folders) {
    // Decided once for the whole table, so that the heading and the rows have the same number of
    // cells: six with the card's columns, two without. DeviceFolderTable relies on that.
    const bool bCards =
        std::any_of(folders.begin(), folders.end(),
                    [](const CFoundDeviceFolder& found) { return found.bCardKnown; });
    std::vector<std::vector<std::string>> rows;
    if (bCards) {
        rows.push_back({TerminalText("Free"), TerminalText("Size"), TerminalText("Label"),
                        TerminalText("UUID"), TerminalText("Ejectable"),
                        TerminalText("Device folder")});
    } else {
        rows.push_back({TerminalText("Free"), TerminalText("Device folder")});
    }
    for (const CFoundDeviceFolder& found : folders) {
        // Mount points and labels carry the media's own names.
        std::vector<std::string> row{FreeText(platform::AvailableBytes(found.folder.strPath))};
        if (bCards && found.bCardKnown) {
            // The order must follow the heading: size, label, UUID, ejectable. The size is capped
            // at INT64_MAX before the cast, as a larger unsigned value would not fit the signed
            // type and could turn negative.
            row.insert(row.end(), {FormatSize(static_cast<std::int64_t>(
                                       std::min<std::uint64_t>(found.nSize, INT64_MAX))),
                                   EscapeControls(found.strLabel), EscapeControls(found.strUuid),
                                   found.bEjectable ? TerminalText("yes") : TerminalText("no")});
        } else if (bCards) {
            // A folder without a known card, in a table that has card columns, still fills all
            // four, or its path would slide under "Size".
            row.insert(row.end(), {"?", "", "", "?"});
        }
        row.push_back(EscapeControls(found.folder.strPath));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Runs until an interrupt is taken. Since `known` starts empty, the first look reports every
// folder already present as "appeared", and a reader of the events needs no separate list to begin
// with.
int WatchDevices(const CCliOptions& options) {
    desktop::CMediaChanges changes;
    std::vector<CFoundDeviceFolder> known;
    bool bLook = true;
    bool bFirst = true;
    while (!TakePendingInterrupt()) {
        if (bLook) {
            const std::vector<CFoundDeviceFolder> current = FindDeviceFoldersOnCards();
            ReportChanges(known, current, options.bJson);
            // The next look is compared with this one, so a change is reported once and not again
            // at each turn.
            known = current;
        }
        // Printed after the first look, so the folders already there come before it, and on
        // stderr, so it doesn't mix with the events on stdout.
        if (bFirst && !options.bJson && options.eVerbosity != EVerbosity::Quiet) {
            std::fputs(
                (std::string(TerminalText("watching for device folders; Ctrl-C ends")) + "\n")
                    .c_str(),
                stderr);
        }
        bFirst = false;
        // UDisks2 tells of every mount: a look follows its word alone. The
        // mount table tells of mounts too, but a folder can also be made on
        // a medium mounted already, which only a look finds.
        const bool bChanged = changes.WaitForChange(changes.FollowsUDisks() ? 2s : 1s);
        // Where UDisks2 is followed, a wait that ends without a change leads back only to the
        // interrupt test, with no look. Elsewhere each turn looks, whether or not the wait saw a
        // change.
        bLook = bChanged || !changes.FollowsUDisks();
    }
    // The loop has no other way out, so watching ends with a cancelled status, such as 130 after
    // Ctrl-C, and not with kExitOk.
    return CancelledExitCode();
}

int RunDevices(const CCliOptions& options) {
    return options.bWatch ? WatchDevices(options) : ListDevices(options);
}

}  // namespace

// Works in two passes, because a column's width is known only after its widest cell has been seen.
// An empty list is allowed: TableRows still gives the heading, so rows.front() exists and the
// result is the heading alone.
std::string DeviceFolderTable(const std::vector<CFoundDeviceFolder>& folders) {
    const std::vector<std::vector<std::string>> rows = TableRows(folders);
    std::vector<int> widths(rows.front().size(), 0);
    for (const auto& cells : rows) {
        for (std::size_t nCol = 0; nCol < cells.size(); ++nCol) {
            // Measured with DisplayWidth instead of the string's size, which counts bytes: "Küche"
            // takes six bytes in UTF-8 but five columns. The index stays in range because no row
            // has more cells than the heading.
            widths[nCol] = std::max(widths[nCol], DisplayWidth(cells[nCol]));
        }
    }
    std::string strOut;
    for (const auto& cells : rows) {
        // Stops before the last cell: the path is added without padding, so lines don't end in
        // blanks.
        for (std::size_t nCol = 0; nCol + 1 < cells.size(); ++nCol) {
            strOut += PadToWidth(cells[nCol], widths[nCol]) + "  ";
        }
        strOut += cells.back() + "\n";
    }
    return strOut;
}

CCliCommand DevicesCommand() {
    return {
        "devices",
        MarkText("list the device folders (\"Brenntal Kestrel\" with \"maps\") on mounted media, "
                 "with their free space"),
        [](CCommandLine& commandLine, CLI::App& command) {
            // This help text spells out the keys made by JsonFields and the events of
            // ReportChanges; a change to either must be made here as well.
            commandLine.AddJson(
                command, MarkText("print JSON instead: an array of objects {\"path\", "
                                  "\"mount_point\" (strings), \"removable\" (true or false), "
                                  "\"free_bytes\" (a number, null when unknown), and from "
                                  "UDisks2, null where it knows no card of the folder: "
                                  "\"label\", \"uuid\" (strings), \"size_bytes\" (a "
                                  "number), \"ejectable\" (true or false)}; with "
                                  "--watch one object per line with \"event\": \"appeared\" "
                                  "(and the fields above) or \"gone\" (and \"path\")"));
            commandLine.AddWatch(command);
            // The footer the command already has is read before footer() replaces it, and is put
            // back after this text.
            command.footer(std::string(MarkText(
                               "Media are looked for on removable drives and under /media, "
                               "/run/media and /mnt; a device folder found is the default "
                               "destination of update, check, verify and eject when it is the "
                               "only one. Where UDisks2 (the desktop's disk service) runs, the "
                               "list also shows each card's size, label and UUID, and whether "
                               "its drive can be ejected.")) +
                           "\n\n" + command.get_footer());
        },
        [](const CCliOptions& options, const CServiceSettings&) { return RunDevices(options); }};
}
