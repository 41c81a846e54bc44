// devices: the device folders on mounted media, once or as they come and go.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "app/cli/cli_commands.h"
#include "app/cli/interrupt_handler.h"
#include "app/cli/json_output.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "support/display_format.h"
#include "support/localize.h"
#include "support/mount_watcher.h"
#include "support/platform.h"

namespace {

using namespace std::chrono_literals;

std::string FreeText(std::int64_t nFree) { return nFree < 0 ? "?" : FormatSize(nFree); }

CJson JsonFields(const platform::CDeviceFolder& folder, std::int64_t nFree) {
    return {{"path", folder.strPath},
            {"mount_point", folder.strMountPoint},
            {"removable", folder.bRemovable},
            {"free_bytes", nFree < 0 ? CJson() : CJson(nFree)}};
}

void Print(const std::string& strText) {
    std::fputs(strText.c_str(), stdout);
    std::fflush(stdout);
}

int ListDevices(const CCliOptions& options) {
    const std::vector<platform::CDeviceFolder> folders = platform::FindDeviceFolders();
    if (options.bJson) {
        std::vector<CJson> entries;
        for (const platform::CDeviceFolder& folder : folders) {
            entries.push_back(JsonFields(folder, platform::AvailableBytes(folder.strPath)));
        }
        Print(JsonArrayLines(entries));
        return kExitOk;
    }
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

bool Contains(const std::vector<platform::CDeviceFolder>& folders, const std::string& strPath) {
    return std::any_of(folders.begin(), folders.end(), [&](const platform::CDeviceFolder& folder) {
        return folder.strPath == strPath;
    });
}

void ReportChanges(const std::vector<platform::CDeviceFolder>& before,
                   const std::vector<platform::CDeviceFolder>& after, bool bJson) {
    for (const platform::CDeviceFolder& folder : after) {
        if (Contains(before, folder.strPath)) continue;
        const std::int64_t nFree = platform::AvailableBytes(folder.strPath);
        CJson event = {{"event", "appeared"}};
        event.update(JsonFields(folder, nFree));
        Print(bJson ? JsonText(event) + "\n"
                    : FormatTerminalText("appeared: %1 (%2 free)",
                                         {EscapeControls(folder.strPath), FreeText(nFree)}) +
                          "\n");
    }
    for (const platform::CDeviceFolder& folder : before) {
        if (Contains(after, folder.strPath)) continue;
        Print(bJson ? JsonText({{"event", "gone"}, {"path", folder.strPath}}) + "\n"
                    : FormatTerminalText("gone: %1", {EscapeControls(folder.strPath)}) + "\n");
    }
}

int WatchDevices(const CCliOptions& options) {
    CMountWatcher watcher;
    std::vector<platform::CDeviceFolder> known;
    bool bFirst = true;
    while (!TakePendingInterrupt()) {
        const std::vector<platform::CDeviceFolder> current = platform::FindDeviceFolders();
        ReportChanges(known, current, options.bJson);
        known = current;
        if (bFirst && !options.bJson && options.eVerbosity != EVerbosity::Quiet) {
            std::fputs(
                (std::string(TerminalText("watching for device folders; Ctrl-C ends")) + "\n")
                    .c_str(),
                stderr);
        }
        bFirst = false;
        // A mount wakes the wait at once; the folder can also be made on a
        // medium mounted already, which only a look finds.
        watcher.WaitForChange(watcher.HasChangeEvents() ? 2s : 1s);
    }
    return CancelledExitCode();
}

int RunDevices(const CCliOptions& options) {
    return options.bWatch ? WatchDevices(options) : ListDevices(options);
}

}  // namespace

std::string DeviceFolderTable(const std::vector<platform::CDeviceFolder>& folders) {
    std::vector<std::pair<std::string, std::string>> rows{
        {TerminalText("Free"), TerminalText("Device folder")}};
    for (const platform::CDeviceFolder& folder : folders) {
        // Mount points carry the media's own labels.
        rows.emplace_back(FreeText(platform::AvailableBytes(folder.strPath)),
                          EscapeControls(folder.strPath));
    }
    int nWidth = 0;
    for (const auto& row : rows) nWidth = std::max(nWidth, DisplayWidth(row.first));
    std::string strOut;
    for (const auto& [strFree, strPath] : rows)
        strOut += PadToWidth(strFree, nWidth) + "  " + strPath + "\n";
    return strOut;
}

CCliCommand DevicesCommand() {
    return {
        "devices",
        MarkText("list the device folders (\"Brenntal Kestrel\" with \"maps\") on mounted media, "
                 "with their free space"),
        [](CCommandLine& commandLine, CLI::App& command) {
            commandLine.AddJson(
                command, MarkText("print JSON instead: an array of objects {\"path\", "
                                  "\"mount_point\" (strings), \"removable\" (true or false), "
                                  "\"free_bytes\" (a number, null when unknown)}; with "
                                  "--watch one object per line with \"event\": \"appeared\" "
                                  "(and the fields above) or \"gone\" (and \"path\")"));
            commandLine.AddWatch(command);
            command.footer(
                std::string(
                    MarkText("Media are looked for on removable drives and under /media, "
                             "/run/media and /mnt; a device folder found is the default "
                             "destination of update, check and verify when it is the only one.")) +
                "\n\n" + command.get_footer());
        },
        [](const CCliOptions& options, const CServiceSettings&) { return RunDevices(options); }};
}
