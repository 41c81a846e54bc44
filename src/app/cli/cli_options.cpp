#include "app/cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "app/cli/terminal_texts.h"
#include "support/text_utils.h"
#include "ui/toolkit.h"

namespace {

constexpr const char* kProgram = "kestrel-update-cli";
constexpr int kExitUsage = 2;
constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kNameColumn = 26;

// Lines of at most nWidth bytes, broken at blanks; line breaks in the text stay.
std::vector<std::string> WrapWords(const std::string& strText, std::size_t nWidth) {
    std::vector<std::string> lines;
    std::istringstream paragraphs(strText);
    std::string strParagraph;
    while (std::getline(paragraphs, strParagraph)) {
        // Leading blanks indent every line of the paragraph (examples, lists).
        const std::size_t nIndent =
            std::min(strParagraph.find_first_not_of(' '), strParagraph.size());
        const std::string strIndent(nIndent, ' ');
        std::istringstream words(strParagraph.substr(nIndent));
        std::string strWord;
        std::string strLine;
        while (words >> strWord) {
            if (!strLine.empty() && nIndent + strLine.size() + 1 + strWord.size() > nWidth) {
                lines.push_back(strIndent + strLine);
                strLine.clear();
            }
            strLine += (strLine.empty() ? "" : " ") + strWord;
        }
        lines.push_back(strLine.empty() ? std::string() : strIndent + strLine);
    }
    return lines;
}

std::string Wrapped(const std::string& strText, std::size_t nWidth = kHelpWidth) {
    std::string strOut;
    for (const std::string& strLine : WrapWords(strText, nWidth)) strOut += strLine + "\n";
    return strOut;
}

// CLI11's layout, with every line kept within 80 columns.
class CWrappingFormatter : public CLI::Formatter {
public:
    CWrappingFormatter() {
        column_width(kNameColumn);
        label("Positionals", "Arguments");
        label("Subcommands", "Commands");
    }

    std::string make_help(const CLI::App* pApp, std::string strName,
                          CLI::AppFormatMode eMode) const override {
        // One blank line between the parts, never two.
        std::string strHelp = CLI::Formatter::make_help(pApp, std::move(strName), eMode);
        for (std::size_t nAt; (nAt = strHelp.find("\n\n\n")) != std::string::npos;) {
            strHelp.erase(nAt, 1);
        }
        return strHelp;
    }
    std::string make_option(const CLI::Option* pOption, bool bPositional) const override {
        // An argument is named by its name alone; the usage line says it is needed.
        return Row(bPositional ? pOption->get_name(true, false)
                               : make_option_name(pOption, false) + make_option_opts(pOption),
                   make_option_desc(pOption));
    }
    std::string make_subcommand(const CLI::App* pCommand) const override {
        return Row(pCommand->get_display_name(), pCommand->get_description());
    }
    std::string make_description(const CLI::App* pApp) const override {
        const std::string strText = pApp->get_description();
        return strText.empty() ? std::string() : Wrapped(strText) + "\n";
    }
    std::string make_footer(const CLI::App* pApp) const override {
        const std::string strText = pApp->get_footer();
        return strText.empty() ? std::string() : Wrapped(strText);
    }
    std::string make_usage(const CLI::App* pApp, std::string strName) const override {
        if (pApp->get_parent() == nullptr) {
            return "Usage: " + std::string(kProgram) + " [OPTIONS] COMMAND [ARGS]\n";
        }
        return CLI::Formatter::make_usage(pApp, strName);
    }

private:
    static std::string Row(const std::string& strName, const std::string& strHelp) {
        std::string strOut = "  " + strName;
        const std::vector<std::string> lines = WrapWords(strHelp, kHelpWidth - kNameColumn);
        if (strOut.size() + 1 > kNameColumn && !lines.empty())
            strOut += "\n" + std::string(kNameColumn, ' ');
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) strOut += "\n" + std::string(kNameColumn, ' ');
            if (i == 0 && strOut.size() < kNameColumn) strOut.resize(kNameColumn, ' ');
            strOut += lines[i];
        }
        return strOut + "\n";
    }
};

// One settings option as the service settings describe it in their help.
struct CSettingsOption {
    std::string strName;
    std::string strArgument;
    std::string strHelp;
};

// The settings know their options and describe them one per line
// ("  --name ARG   what it is (VARIABLE)"); only names they accept are taken.
std::vector<CSettingsOption> SettingsOptions() {
    std::vector<CSettingsOption> options;
    std::istringstream lines(SettingsOptionsHelp());
    std::string strLine;
    while (std::getline(lines, strLine)) {
        std::istringstream fields(strLine);
        CSettingsOption option;
        if (!(fields >> option.strName >> option.strArgument)) continue;
        std::getline(fields, option.strHelp);
        option.strHelp = Trim(option.strHelp);
        if (IsSettingsOption(option.strName)) options.push_back(option);
    }
    return options;
}

int EditDistance(const std::string& a, const std::string& b) {
    // Damerau-Levenshtein (optimal string alignment): a swap is one slip.
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int nCost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + nCost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The names of an app's options ("--dest", "-h"). For suggestions only the
// first long name counts: another spelling (--accept-license) is no second one.
std::vector<std::string> OptionNamesOf(const CLI::App& app, bool bAllSpellings) {
    std::vector<std::string> names;
    for (const CLI::Option* pOption : app.get_options()) {
        if (pOption->get_positional()) continue;
        const std::vector<std::string>& longNames = pOption->get_lnames();
        for (std::size_t i = 0; i < longNames.size() && (i == 0 || bAllSpellings); ++i) {
            names.push_back("--" + longNames[i]);
        }
        for (const std::string& strName : pOption->get_snames()) names.push_back("-" + strName);
    }
    return names;
}

}  // namespace

std::string NearestName(const std::string& strTyped, const std::vector<std::string>& candidates) {
    std::string strBest;
    int nBest = 0;
    std::vector<std::string> starts;
    for (const std::string& strCandidate : candidates) {
        if (strTyped.size() >= 3 && strCandidate.rfind(strTyped, 0) == 0)
            starts.push_back(strCandidate);
        const int nDistance = EditDistance(strTyped, strCandidate);
        // One slip in a short name, two in a longer one; never more than half.
        const int nAllowed = std::min<int>(strCandidate.size() >= 6 ? 2 : 1,
                                           static_cast<int>(strCandidate.size()) / 2);
        if (nDistance <= nAllowed && (strBest.empty() || nDistance < nBest)) {
            strBest = strCandidate;
            nBest = nDistance;
        }
    }
    if (strBest.empty() && starts.size() == 1) return starts.front();
    return strBest;
}

CCommandLine::CCommandLine(CServiceSettings& settings, const std::vector<CCliCommand>& commands)
    : m_pApp(std::make_unique<CLI::App>(
          "Brings the data folder of a Kestrel device up to date from the update service.",
          kProgram)),
      m_settings(settings),
      m_commands(commands) {
    CLI::App& app = *m_pApp;
    app.formatter(std::make_shared<CWrappingFormatter>());
    app.set_help_flag("-h,--help", "show this text");
    app.require_subcommand(0, 1);
    // The last of an option given twice counts, as it always did.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    AddGlobalOptions();
    AddSettingsOptions();
    for (const CCliCommand& command : m_commands) {
        CLI::App* pCommand = app.add_subcommand(command.pszName, command.pszSummary);
        pCommand->group("Commands");
        // Global options may follow the command.
        pCommand->fallthrough();
        pCommand->footer(
            std::string("Global options (-q, -v and the settings) may stand before or after "
                        "the command; see ") +
            kProgram + " --help.");
        command.addArguments(*this, *pCommand);
    }
    AddHelpCommand();
    app.footer(
        "'kestrel-update-cli help COMMAND' or 'kestrel-update-cli COMMAND --help' shows a "
        "command's arguments and options.\n"
        "\n"
        "Ctrl-C cancels a run; a second Ctrl-C ends at once (a partly fetched file stays beside "
        "its target and is resumed by the next run).\n"
        "\n"
        "The messages follow the language of LANGUAGE, LC_ALL, LC_MESSAGES or LANG (German, "
        "English or French).\n"
        "\n"
        "Exit status: 0 done, 1 the run ended early or something failed (a message says what), "
        "2 usage error, 130 cancelled by Ctrl-C.");
}

CCommandLine::~CCommandLine() = default;

void CCommandLine::AddGlobalOptions() {
    CLI::App& app = *m_pApp;
    app.add_flag("--version", m_bVersion, "show the version");
    app.add_flag_callback(
        "-q,--quiet", [this] { m_options.eVerbosity = EVerbosity::Quiet; },
        "only errors and the last line; no bars");
    app.add_flag_callback(
        "-v,--verbose", [this] { m_options.eVerbosity = EVerbosity::Verbose; },
        "also the log's path and the path of each item");
}

void CCommandLine::AddSettingsOptions() {
    for (const CSettingsOption& setting : SettingsOptions()) {
        const std::string strName = setting.strName;
        m_pApp
            ->add_option_function<std::string>(
                strName,
                [this, strName](const std::string& strValue) {
                    std::string strIgnored;
                    if (!ApplyOption(m_settings, strName, strValue, strIgnored)) {
                        throw CLI::ValidationError(
                            FormatTerminalText("bad value for %1: %2", {strName, strValue}));
                    }
                },
                setting.strHelp)
            ->type_name(setting.strArgument)
            ->group("Settings (each also read from the environment variable named)");
    }
}

void CCommandLine::AddHelpCommand() {
    CLI::App* pHelp = m_pApp->add_subcommand("help", "show the help of a command, or this text");
    pHelp->group("Commands");
    pHelp->fallthrough();
    pHelp->add_option("COMMAND", m_strHelpTopic, "the command");
}

void CCommandLine::AddSerial(CLI::App& command, const std::string& strHelp) {
    command.add_option("SERIAL", m_options.strSerial, strHelp)->required();
}

void CCommandLine::AddDest(CLI::App& command) {
    command
        .add_option_function<std::string>(
            "--dest",
            [this](const std::string& strValue) {
                if (strValue.empty())
                    throw CLI::ValidationError(TerminalText("--dest needs a folder"));
                m_options.strDestPath = strValue;
                m_options.bDestGiven = true;
            },
            "the device folder, the one that holds \"maps\" (default: the first \"Brenntal "
            "Kestrel\" folder with \"maps\" on a mounted medium; see the devices command)")
        ->type_name("DIR");
}

void CCommandLine::AddForce(CLI::App& command) {
    command.add_flag("--force", m_options.bForceUpdate,
                     "fetch every file, also those that are up to date");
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
                switch (TakeMinScale(strValue, dValue)) {
                    case EMinScaleTake::Ok:
                        m_options.strMinScale = strValue;
                        m_options.bMinScaleGiven = true;
                        return;
                    case EMinScaleTake::NotANumber:
                        throw CLI::ValidationError(
                            FormatTerminalText("--min-scale: '%1' is not a number", {strValue}));
                    case EMinScaleTake::OutOfRange:
                        throw CLI::ValidationError(FormatTerminalText(
                            "--min-scale: %1 lies outside 0.1 to 1.0", {strValue}));
                }
            },
            "AIP Min. Scale : smallest chart reduction, 0.1 to 1.0 (stored; default: the stored "
            "value, first 0.6)")
        ->type_name("X");
}

void CCommandLine::AddAcceptLicence(CLI::App& command) {
    command.add_flag("--accept-licence,--accept-license", m_options.bAcceptLicence,
                     "accept the product's licence without showing it; without it the licence is "
                     "shown through $PAGER (or less) and asked for on a terminal, and refused "
                     "when there is no terminal");
}

void CCommandLine::AddJson(CLI::App& command, const std::string& strHelp) {
    command.add_flag("--json", m_options.bJson, strHelp);
}

void CCommandLine::AddWatch(CLI::App& command) {
    command.add_flag("--watch", m_options.bWatch,
                     "keep running and print each device folder as it appears or goes, until "
                     "Ctrl-C (exit status 130)");
}

CLI::App* CCommandLine::ChosenCommand() const {
    const std::vector<CLI::App*> chosen = m_pApp->get_subcommands();
    return chosen.empty() ? nullptr : chosen.front();
}

int CCommandLine::UsageError(const std::string& strMessage,
                             const std::string& strSuggestion) const {
    std::string strOut = std::string(kProgram) + ": " + strMessage + "\n";
    if (!strSuggestion.empty()) {
        strOut += FormatTerminalText("Did you mean '%1'?", {strSuggestion}) + "\n";
    }
    const CLI::App* pCommand = ChosenCommand();
    const std::string strHelp =
        std::string(kProgram) + (pCommand != nullptr && pCommand->get_name() != "help"
                                     ? " " + pCommand->get_name() + " --help"
                                     : " --help");
    strOut += FormatTerminalText("Try '%1'.", {strHelp}) + "\n";
    std::fputs(strOut.c_str(), stderr);
    return kExitUsage;
}

int CCommandLine::ReportParseError(const std::exception& error) {
    CLI::App* pCommand = ChosenCommand();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::vector<std::string> extras = m_pApp->remaining(true);
        const std::string strExtra = extras.empty() ? std::string() : extras.front();
        if (strExtra.size() > 1 && strExtra[0] == '-') {
            std::string strName = strExtra.substr(0, strExtra.find('='));
            std::vector<std::string> candidates = OptionNamesOf(*m_pApp, false);
            if (pCommand != nullptr) {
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
        if (pCommand == nullptr) {
            std::vector<std::string> commands;
            for (const CLI::App* pOther : m_pApp->get_subcommands({}))
                commands.push_back(pOther->get_name());
            return UsageError(FormatTerminalText("unknown command '%1'", {strExtra}),
                              NearestName(strExtra, commands));
        }
        return UsageError(
            FormatTerminalText("%1 takes no argument '%2'", {pCommand->get_name(), strExtra}), "");
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && pCommand != nullptr) {
        for (const CLI::Option* pOption : pCommand->get_options()) {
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
        const std::string strName = strWhat.substr(0, strWhat.find(':'));
        if (strName.rfind("-", 0) == 0) {
            return UsageError(FormatTerminalText("option %1 needs a value", {strName}), "");
        }
    }
    return UsageError(error.what(), "");
}

bool CCommandLine::Parse(int argc, char** argv, int& nExit) {
    CLI::App& app = *m_pApp;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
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
    if (m_bVersion) {
        std::printf("%s %s\n", kProgram, KESTREL_VERSION);
        nExit = 0;
        return false;
    }
    if (pChosen == nullptr) {
        nExit = UsageError(TerminalText("no command given"), "");
        return false;
    }
    for (const CCliCommand& command : m_commands) {
        if (pChosen->get_name() == command.pszName) m_pCommand = &command;
    }
    m_options.strCommand = pChosen->get_name();
    return m_pCommand != nullptr;
}
