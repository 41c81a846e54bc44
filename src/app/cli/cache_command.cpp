// cache: what the store of verified files holds, and --clear to empty it.

#include <CLI/CLI.hpp>
#include <limits>

#include "app/cli/cli_commands.h"
#include "app/cli/terminal_run.h"
#include "app/cli/terminal_strings.h"
#include "app/cli/terminal_texts.h"
#include "app/store_products.h"
#include "cache/item_store.h"
#include "support/display_format.h"
#include "support/localize.h"
#include "support/platform.h"

namespace {

// The count is passed twice: as a number it picks the singular or plural wording, as text it fills
// %1.
std::string FilesAndBytes(int nFiles, std::int64_t nBytes) {
    return FormatTerminalPlural("%1 file, %2", "%1 files, %2", static_cast<unsigned long>(nFiles),
                                {std::to_string(nFiles), FormatSize(nBytes)});
}

// One line per kept product, then the entries none of them names.
std::string ProductLines(const CStoreShares& shares) {
    // Stays empty when there is neither a kept product nor an unnamed file, so the listing then
    // ends after its totals line.
    std::string strLines;
    for (const CProductShare& product : shares.products) {
        strLines += "  " +
                    FormatTerminalText("%1 %2: %3",
                                       {product.strSerial, EscapeControls(product.strProductName),
                                        FilesAndBytes(product.nFiles, product.nBytes)}) +
                    "\n";
    }
    if (shares.nUnnamedFiles > 0) {
        strLines +=
            "  " +
            FormatTerminalText("not named by any kept product: %1",
                               {FilesAndBytes(shares.nUnnamedFiles, shares.nUnnamedBytes)}) +
            "\n";
    }
    return strLines;
}

// Settles a switched-off store first, then opens the store, then either empties it or lists it.
// Every failure ends with kExitFailed; a store that is switched off is no failure.
int RunCache(const CCliOptions& options, const CServiceSettings& settings) {
    CTerminalRun terminal(options.eVerbosity, false, false);
    const std::string strFolder = platform::UserCacheFolder();
    // --clear empties a store an earlier run filled, whatever the limit now.
    if (settings.m_nCacheLimitBytes <= 0 && !options.bClearCache) {
        terminal.PrintInfo(std::string(TerminalText("the store of verified files is off "
                                                    "(--cache-limit 0; 2G, say, turns it on)")) +
                           "\n");
        return kExitOk;
    }
    CItemStore store;
    // A limit of 0 or less gets this far only with --clear. The largest 64-bit value then takes
    // its place, so Open is given a positive limit either way.
    const std::int64_t nOpenLimit = settings.m_nCacheLimitBytes > 0
                                        ? settings.m_nCacheLimitBytes
                                        : std::numeric_limits<std::int64_t>::max();
    // The empty folder name is tested first, so Open is never called with it.
    if (strFolder.empty() || !store.Open(strFolder, nOpenLimit)) {
        terminal.PrintMessage(ProgramLine(FormatTerminalText(
            "the store of verified files cannot be opened: %1", {EscapeControls(strFolder)})));
        return kExitFailed;
    }
    if (options.bClearCache) {
        // Count and size are taken before Clear, because the message below reports what the store
        // held until then.
        const std::size_t nEntries = store.Entries().size();
        const std::int64_t nBytes = store.Size();
        // On a partial failure the figures taken above would overstate what was removed, so the
        // message names only the folder.
        if (!store.Clear()) {
            terminal.PrintMessage(ProgramLine(FormatTerminalText(
                "not every file could be removed from %1", {EscapeControls(strFolder)})));
            return kExitFailed;
        }
        terminal.PrintInfo(
            FormatTerminalPlural(
                "removed %1 file (%2) from %3", "removed %1 files (%2) from %3", nEntries,
                {std::to_string(nEntries), FormatSize(nBytes), EscapeControls(strFolder)}) +
            "\n");
        return kExitOk;
    }
    // Only a positive limit leads here, since a store that is off has already returned, so "at
    // most" names a real bound. The entry count both picks the wording and fills %1.
    const std::size_t nEntries = store.Entries().size();
    // The listing is the command's output, on standard output.
    std::fputs(
        (FormatTerminalPlural(
             "%1 file, %2 of at most %3, in %4", "%1 files, %2 of at most %3, in %4", nEntries,
             {std::to_string(nEntries), FormatSize(store.Size()),
              FormatSize(settings.m_nCacheLimitBytes), EscapeControls(strFolder)}) +
         "\n" + ProductLines(ShareStoreByProduct(store, strFolder, settings)))
            .c_str(),
        stdout);
    return kExitOk;
}

}  // namespace

// Bundles the command's name, its summary, the function that sets up its options and help, and
// RunCache, which does the work with the options and settings it is handed.
CCliCommand CacheCommand() {
    return {"cache", MarkText("show what the store of verified files holds (--clear empties it)"),
            [](CCommandLine& commandLine, CLI::App& command) {
                commandLine.AddClearCache(command);
                // The present footer is read while the argument is being built, before footer()
                // replaces it, so whatever text the command already had follows this paragraph
                // after a blank line.
                command.footer(
                    std::string(MarkText(
                        "Every file that verified on its way to a card is also kept in the "
                        "user's cache folder, keyed by its digest and size, up to "
                        "--cache-limit; an update of another card with the same product takes "
                        "it from there instead of fetching it again. A complete update also "
                        "keeps the product's update-info documents and licence there, which "
                        "update --offline repairs a card from; below the totals, each kept "
                        "product's line counts the files its updates install (the elevation "
                        "files too), and the last line those no kept product names. --clear "
                        "removes the files and leaves the kept documents.")) +
                    "\n\n" + command.get_footer());
            },
            RunCache};
}
