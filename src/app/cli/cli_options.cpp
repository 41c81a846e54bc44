/*
 * Builds the CLI11 parser from the command table, fills the options and service settings from the
 * arguments, and turns parse errors into usage messages with exit code 2. The constructor
 * registers the global options, the settings and the commands, whose addArguments call back into
 * the Add methods here. Parse then runs CLI11, whose callbacks write into m_options and
 * m_settings, and picks the chosen entry of the table. It returns true when a command is to be
 * run; after help, the version or a usage error it returns false with the exit code in nExit.
 */
#include "app/cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "app/cli/terminal_texts.h"
#include "command_line/command_line_help.h"
#include "support/localize.h"
#include "support/min_scale.h"
#include "ui/toolkit.h"

using command_line_help::CWrappingFormatter;
using command_line_help::NearestName;
using command_line_help::OptionNamesOf;

namespace {

constexpr const char* kProgram = "kestrel-update-cli";
// Has to stay equal to the kExitUsage of cli_commands.h, which commands return for several device
// folders. Including that header here would make the name ambiguous.
constexpr int kExitUsage = 2;
// CLI11 names the group of options itself; the help's formatter looks the
// name up like any other text.
[[maybe_unused]] constexpr const char* kLibraryGroupName = MarkText("Options");

// A setting's help ends with its variable's name in brackets, which stays.
std::string TranslatedSettingHelp(const std::string& strHelp) {
    // The last " (" is taken, so brackets inside the text itself stay with the part that is
    // translated: "a (b) (VAR)" splits into "a (b)" and " (VAR)". The translations must therefore
    // be keyed by the text without its variable.
    const std::size_t nVariable = strHelp.rfind(" (");
    if (nVariable == std::string::npos) return TerminalText(strHelp.c_str());
    return TerminalText(strHelp.substr(0, nVariable).c_str()) + strHelp.substr(nVariable);
}

}  // namespace

CCommandLine::CCommandLine(CServiceSettings& settings, const std::vector<CCliCommand>& commands)
    : m_pApp(std::make_unique<CLI::App>(
          MarkText(
              "Brings the data folder of a Kestrel device up to date from the update service."),
          kProgram)),
      m_settings(settings),
      m_commands(commands) {
    // CLI11 subcommands copy the formatter, the help flag and the option defaults of their parent
    // when they are created, so these are set before the first add_subcommand; set later, they
    // would not reach the commands.
    CLI::App& app = *m_pApp;
    auto pFormatter =
        std::make_shared<CWrappingFormatter>(std::string(kProgram) + " [OPTIONS] COMMAND [ARGS]");
    // Help texts are registered untranslated, merely marked by MarkText, and looked up here when
    // the help is printed.
    pFormatter->SetTranslation(
        [](const std::string& strText) { return std::string(TerminalText(strText.c_str())); });
    app.formatter(pFormatter);
    app.set_help_flag("-h,--help", MarkText("show this text"));
    // No command at all is let through, so that --version can stand alone; Parse reports a missing
    // command itself. The maximum of one keeps a later word that equals a command's name from
    // starting a second command, which is what lets "help check" read "check" as its argument.
    app.require_subcommand(0, 1);
    // The last of an option given twice counts, as it always did.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    AddGlobalOptions();
    AddSettingsOptions();
    for (const CCliCommand& command : m_commands) {
        CLI::App* pCommand = app.add_subcommand(command.pszName, command.pszSummary);
        pCommand->group(TerminalText("Commands"));
        // Global options may follow the command.
        pCommand->fallthrough();
        // Must come before addArguments: check and verify put their own text in front of what
        // get_footer() returns then, and would lose this paragraph if it were set afterwards.
        pCommand->footer(MarkText(
            "Global options (-q, -v and the settings) may stand before or after the command; see "
            "kestrel-update-cli --help."));
        command.addArguments(*this, *pCommand);
    }
    AddHelpCommand();
    app.footer(std::string(MarkText("'kestrel-update-cli help COMMAND' or 'kestrel-update-cli "
                                    "COMMAND --help' shows a command's arguments and options.")) +
               "\n\n" +
               MarkText("Ctrl-C cancels a run; a second Ctrl-C ends at once (a partly fetched file "
                        "stays beside its target and is resumed by the next run). SIGTERM and "
                        "SIGHUP cancel a run as the first Ctrl-C does.") +
               "\n\n" +
               MarkText("The messages follow the language of LANGUAGE, LC_ALL, LC_MESSAGES or LANG "
                        "(German, English or French).") +
               "\n\n" +
               MarkText("Exit status: 0 done, 1 the run ended early or something failed (a message "
                        "says what), 2 usage error or several device folders found without --dest, "
                        "3 check: updates are available, 4 verify: a copy does not match, "
                        "130 cancelled by Ctrl-C, 143 by SIGTERM, 129 by SIGHUP."));
}

// Defined here, where CLI/CLI.hpp is included, because the unique_ptr in m_pApp needs the complete
// CLI::App to delete it.
CCommandLine::~CCommandLine() = default;

void CCommandLine::AddGlobalOptions() {
    CLI::App& app = *m_pApp;
    app.add_flag("--version", m_bVersion, MarkText("show the version"));
    // --quiet and --verbose write the same field, so a run has one verbosity and not a mixture of
    // both.
    app.add_flag_callback(
        "-q,--quiet", [this] { m_options.eVerbosity = EVerbosity::Quiet; },
        MarkText("only what failed: nothing at all after a run without failures"));
    app.add_flag_callback(
        "-v,--verbose", [this] { m_options.eVerbosity = EVerbosity::Verbose; },
        MarkText("also the log's path and the path of each item"));
}

void CCommandLine::AddSettingsOptions() {
    for (const CSettingsOption& setting : SettingsOptions()) {
        // Copied because the callback runs during Parse, long after this loop's setting is gone;
        // the lambda keeps its own copy of the name.
        const std::string strName = setting.strName;
        m_pApp
            ->add_option_function<std::string>(
                strName,
                [this, strName](const std::string& strValue) {
                    // ApplyOption's own text is dropped in favour of the translated message below.
                    // The exception leaves through CLI11 to ReportParseError, so a bad setting
                    // ends as a usage error before a command runs.
                    std::string strIgnored;
                    if (!ApplyOption(m_settings, strName, strValue, strIgnored)) {
                        throw CLI::ValidationError(
                            FormatTerminalText("bad value for %1: %2", {strName, strValue}));
                    }
                },
                TranslatedSettingHelp(setting.strHelp))
            ->type_name(setting.strArgument)
            ->group(MarkText("Settings (each also read from the environment variable named)"));
    }
}

void CCommandLine::AddHelpCommand() {
    CLI::App* pHelp =
        m_pApp->add_subcommand("help", MarkText("show the help of a command, or this text"));
    pHelp->group(TerminalText("Commands"));
    pHelp->fallthrough();
    // Not required: without a topic m_strHelpTopic stays empty and Parse prints the general help.
    pHelp->add_option("COMMAND", m_strHelpTopic, MarkText("the command"));
}

void CCommandLine::AddSerial(CLI::App& command, const std::string& strHelp) {
    // A missing serial makes CLI11 raise RequiredError, which ReportParseError words as, for
    // example, "check needs a SERIAL".
    command.add_option("SERIAL", m_options.strSerial, strHelp)->required();
}

void CCommandLine::AddDest(CLI::App& command) {
    command
        .add_option_function<std::string>(
            "--dest",
            [this](const std::string& strValue) {
                // An empty value, as from --dest "" with an unset shell variable, is refused
                // because an empty path means that no device folder was found. Past this check,
                // bDestGiven set implies a path that is not empty, and ChooseDestination then
                // skips its search.
                if (strValue.empty())
                    throw CLI::ValidationError(TerminalText("--dest needs a folder"));
                m_options.strDestPath = strValue;
                m_options.bDestGiven = true;
            },
            MarkText(
                "the device folder, the one that holds \"maps\" (default: the \"Brenntal Kestrel\" "
                "folder with \"maps\" on a mounted medium when only one is found; see the devices "
                "command)"))
        ->type_name("DIR");
}

void CCommandLine::AddForce(CLI::App& command) {
    command.add_flag("--force", m_options.bForceUpdate,
                     MarkText("fetch every file, also those that are up to date"));
}

void CCommandLine::AddRehash(CLI::App& command) {
    command.add_flag(
        "--rehash", m_options.bRehash,
        MarkText("read every copy on the device for its digest, also those whose size, time "
                 "and id still match what this program installed"));
}

void CCommandLine::AddOffline(CLI::App& command) {
    command.add_flag(
        "--offline", m_options.bOffline,
        MarkText("repair the card without the update service: read the documents an earlier "
                 "complete update kept on this computer, read every copy on the device, and copy "
                 "each file that is missing or wrong from the store of verified files; nothing "
                 "is fetched, and a file the store does not hold is listed as not repaired"));
}

void CCommandLine::AddMinScale(CLI::App& command) {
    command
        .add_option_function<std::string>(
            "--min-scale",
            [this](const std::string& strValue) {
                // The field's own validation, checked before anything runs so
                // that a bad value is a usage error rather than a run with the
                // old setting.
                double dValue = 0.0;
                // The number in dValue serves the check alone; the options keep the text as typed.
                // Both failing cases throw, so strMinScale and bMinScaleGiven are set together or
                // not at all.
                switch (TakeMinScale(strValue, dValue)) {
                    case EMinScaleTake::Ok:
                        m_options.strMinScale = strValue;
                        m_options.bMinScaleGiven = true;
                        return;
                    case EMinScaleTake::NotANumber:
                        throw CLI::ValidationError(
                            FormatTerminalText("--min-scale: '%1' is not a number", {strValue}));
                    // The limits stand as words in this message and in the help text below, so a
                    // change of the range TakeMinScale accepts has to be repeated in both.
                    case EMinScaleTake::OutOfRange:
                        throw CLI::ValidationError(FormatTerminalText(
                            "--min-scale: %1 lies outside 0.1 to 1.0", {strValue}));
                }
            },
            FormatTerminalText("AIP Min. Scale : smallest chart reduction, 0.1 to 1.0 (stored; "
                               "default: the stored value, first %1)",
                               {FormatMinScale(kDefaultMinScale)}))
        ->type_name("X");
}

void CCommandLine::AddAcceptLicence(CLI::App& command) {
    // Two spellings of one flag; either sets bAcceptLicence.
    command.add_flag(
        "--accept-licence,--accept-license", m_options.bAcceptLicence,
        MarkText("accept the product's licence without showing it; without it the licence is "
                 "shown through $PAGER (or less) and asked for on a terminal, and refused "
                 "when there is no terminal"));
}

void CCommandLine::AddEject(CLI::App& command) {
    command.add_flag("--eject", m_options.bEject,
                     MarkText("once the run has flushed the card, unmount it and power its drive "
                              "off through UDisks2, as the eject command does"));
}

void CCommandLine::AddIgnoreSpace(CLI::App& command) {
    command.add_flag(
        "--ignore-space", m_options.bIgnoreSpace,
        MarkText("go on when the medium looks too small for the files to fetch (without it "
                 "the update stops before writing anything)"));
    // Registered together with --ignore-space, so a command that calls AddIgnoreSpace takes both
    // options.
    command.add_flag("--allow-metered", m_options.bAllowMetered,
                     MarkText("fetch over a metered connection without asking, however much the "
                              "update fetches (see --metered-limit)"));
}

void CCommandLine::AddJson(CLI::App& command, const std::string& strHelp) {
    // The caller supplies the help because the printed object differs by command: check lists all
    // records, verify the mismatching ones.
    command.add_flag("--json", m_options.bJson, strHelp);
}

void CCommandLine::AddWatch(CLI::App& command) {
    command.add_flag(
        "--watch", m_options.bWatch,
        MarkText("keep running and print each device folder as it appears or goes, until "
                 "Ctrl-C (exit status 130)"));
}

void CCommandLine::AddClearCache(CLI::App& command) {
    command.add_flag("--clear", m_options.bClearCache,
                     MarkText("remove every file from the store"));
}

void CCommandLine::AddOnce(CLI::App& command) {
    command.add_flag("--once", m_options.bOnce,
                     MarkText("look once at the device folders found now, then exit (exit status "
                              "0, or 1 when none was found or a check could not be made); its "
                              "notices offer no action"));
}

void CCommandLine::AddSerials(CLI::App& command) {
    CLI::Option* pSerials = command.add_flag(
        "--serials", m_options.bSerials,
        MarkText("print only the serials, one a line (what shell completion offers)"));
    // The two options exclude each other only if --json is already registered, so a command has to
    // call AddJson before AddSerials. In the other order get_option_no_throw gives null and both
    // would be accepted together.
    if (CLI::Option* pJson = command.get_option_no_throw("--json")) pSerials->excludes(pJson);
}

CLI::App* CCommandLine::ChosenCommand() const {
    // Called without an argument, get_subcommands gives the commands found on the command line;
    // with an empty filter, as in the calls with {}, it gives every registered one. At most one
    // can be found here, so the front is the choice.
    const std::vector<CLI::App*> chosen = m_pApp->get_subcommands();
    return chosen.empty() ? nullptr : chosen.front();
}

// Writes up to three lines to stderr, which keeps stdout free for results: the message, a
// suggestion unless it is empty, and where to find help. It returns the exit code, so callers can
// pass the result straight on.
int CCommandLine::UsageError(const std::string& strMessage,
                             const std::string& strSuggestion) const {
    std::string strOut = std::string(kProgram) + ": " + strMessage + "\n";
    if (!strSuggestion.empty()) {
        strOut += FormatTerminalText("Did you mean '%1'?", {strSuggestion}) + "\n";
    }
    const CLI::App* pCommand = ChosenCommand();
    // After a mistake within check the hint is 'kestrel-update-cli check --help'. Without a
    // command, or for the help command itself, it is the general 'kestrel-update-cli --help'.
    const std::string strHelp =
        std::string(kProgram) + (pCommand != nullptr && pCommand->get_name() != "help"
                                     ? " " + pCommand->get_name() + " --help"
                                     : " --help");
    strOut += FormatTerminalText("Try '%1'.", {strHelp}) + "\n";
    std::fputs(strOut.c_str(), stderr);
    return kExitUsage;
}

// Rewords CLI11's exceptions by their type. A branch that finds nothing to name falls through to
// the last line, which shows the library's own message.
int CCommandLine::ReportParseError(const std::exception& error) {
    CLI::App* pCommand = ChosenCommand();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // true includes what the subcommands left over, since an unknown word may be kept by the
        // command or by the program. The first one is reported, the rest are not mentioned.
        const std::vector<std::string> extras = m_pApp->remaining(true);
        const std::string strExtra = extras.empty() ? std::string() : extras.front();
        // A lone "-" is treated as a plain word, not as an option.
        if (strExtra.size() > 1 && strExtra[0] == '-') {
            // The value is cut off before names are compared: "--frce=1" is looked up and reported
            // as "--frce".
            std::string strName = strExtra.substr(0, strExtra.find('='));
            std::vector<std::string> candidates = OptionNamesOf(*m_pApp, false);
            if (pCommand != nullptr) {
                // Suggestions come from the global options and the chosen command's own, the ones
                // that would be accepted in this place.
                const std::vector<std::string> own = OptionNamesOf(*pCommand, false);
                candidates.insert(candidates.end(), own.begin(), own.end());
            }
            // An option of another command is no typing error: say whose it is.
            for (const CLI::App* pOther : m_pApp->get_subcommands({})) {
                const std::vector<std::string> names = OptionNamesOf(*pOther, true);
                if (pOther != pCommand &&
                    std::find(names.begin(), names.end(), strName) != names.end()) {
                    return UsageError(
                        FormatTerminalText("%1 is an option of %2", {strName, pOther->get_name()}),
                        "");
                }
            }
            return UsageError(FormatTerminalText("unknown option '%1'", {strName}),
                              NearestName(strName, candidates));
        }
        // Without a command the stray word is taken for a mistyped one. The candidates come from
        // the parser and so include "help", which is not in m_commands.
        if (pCommand == nullptr) {
            std::vector<std::string> commands;
            for (const CLI::App* pOther : m_pApp->get_subcommands({}))
                commands.push_back(pOther->get_name());
            return UsageError(FormatTerminalText("unknown command '%1'", {strExtra}),
                              NearestName(strExtra, commands));
        }
        // The command has already taken the arguments it knows: in "check A B" the serial is A,
        // and the message names B.
        return UsageError(
            FormatTerminalText("%1 takes no argument '%2'", {pCommand->get_name(), strExtra}), "");
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && pCommand != nullptr) {
        for (const CLI::Option* pOption : pCommand->get_options()) {
            // The first required option without a value is named; the count is needed because
            // other required ones may have been given.
            if (pOption->get_required() && pOption->count() == 0) {
                return UsageError(
                    FormatTerminalText("%1 needs a %2",
                                       {pCommand->get_name(), pOption->get_name(true, false)}),
                    "");
            }
        }
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        // Only this program's own checks raise these, with their own words.
        return UsageError(error.what(), "");
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        // CLI11 starts the message with the option's name.
        const std::string strWhat = error.what();
        // A message that begins "--dest:" gives "--dest". The test for a leading dash keeps other
        // wordings from being presented as an option's name.
        const std::string strName = strWhat.substr(0, strWhat.find(':'));
        if (strName.rfind("-", 0) == 0) {
            return UsageError(FormatTerminalText("option %1 needs a value", {strName}), "");
        }
    }
    return UsageError(error.what(), "");
}

// Runs the parser and then settles help, version and a missing command, in that order. The option
// callbacks have already written their values when app.parse returns.
bool CCommandLine::Parse(int argc, char** argv, int& nExit) {
    CLI::App& app = *m_pApp;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler has to stand first or a request for
        // help would be reported as an error. app.help() shows the chosen command's help if there
        // is one, else the program's.
        std::fputs(app.help().c_str(), stdout);
        nExit = 0;
        return false;
    } catch (const CLI::ParseError& error) {
        nExit = ReportParseError(error);
        return false;
    }
    CLI::App* pChosen = ChosenCommand();
    if (pChosen != nullptr && pChosen->get_name() == "help") {
        if (m_strHelpTopic.empty()) {
            // Not app.help(): that would give the help command's own.
            std::fputs(
                app.get_formatter()->make_help(&app, kProgram, CLI::AppFormatMode::Normal).c_str(),
                stdout);
            nExit = 0;
            return false;
        }
        for (const CLI::App* pCommand : app.get_subcommands({})) {
            if (pCommand->get_name() == m_strHelpTopic) {
                // The program's name is passed as a prefix so that the usage line shows the whole
                // call, not just the command.
                std::fputs(pCommand->help(kProgram).c_str(), stdout);
                nExit = 0;
                return false;
            }
        }
        std::vector<std::string> commands;
        for (const CCliCommand& command : m_commands) commands.push_back(command.pszName);
        nExit = UsageError(FormatTerminalText("unknown command '%1'", {m_strHelpTopic}),
                           NearestName(m_strHelpTopic, commands));
        return false;
    }
    // Tested before the missing command, so that --version works alone. A parse error still comes
    // first: "check --version" without a serial is a usage error.
    if (m_bVersion) {
        std::printf("%s %s\n", kProgram, KESTREL_VERSION);
        nExit = 0;
        return false;
    }
    if (pChosen == nullptr) {
        nExit = UsageError(TerminalText("no command given"), "");
        return false;
    }
    // m_pCommand points into m_commands, so that container must not change while the pointer is in
    // use. "help" was dealt with above, and the other subcommands were all registered from this
    // table, so the name is found.
    for (const CCliCommand& command : m_commands) {
        if (pChosen->get_name() == command.pszName) m_pCommand = &command;
    }
    m_options.strCommand = pChosen->get_name();
    return m_pCommand != nullptr;
}
