#pragma once
// The command line of kestrel-update-cli: one command with its arguments,
// plus the global options (help, version, output level, the service
// settings) that may stand before or after it. Each command is an entry of
// the table in cli_commands.cpp; a new command is a new entry there.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/service_settings.h"

namespace CLI {
class App;
}

enum class EVerbosity { Quiet, Normal, Verbose };

// Everything the command line said, for whichever command runs.
struct CCliOptions {
    std::string strCommand;
    std::string strSerial;
    std::string strDestPath;  // empty: the window's default destination
    bool bDestGiven = false;
    bool bForceUpdate = false;
    bool bRehash = false;
    bool bOffline = false;  // update --offline
    bool bMinScaleGiven = false;
    std::string strMinScale;  // the field's text, as typed
    bool bAcceptLicence = false;
    bool bIgnoreSpace = false;
    bool bAllowMetered = false;
    bool bEject = false;       // update --eject
    bool bClearCache = false;  // cache --clear
    bool bJson = false;
    bool bSerials = false;
    bool bWatch = false;
    bool bOnce = false;
    EVerbosity eVerbosity = EVerbosity::Normal;
};

class CCommandLine;

// One command: its name, its line in the command list, what it adds to its
// own part of the command line, and what runs it with the service settings
// made at start-up (returning the exit code).
struct CCliCommand {
    const char* pszName;
    const char* pszSummary;
    std::function<void(CCommandLine&, CLI::App&)> addArguments;
    std::function<int(const CCliOptions&, const CServiceSettings&)> run;
};

class CCommandLine {
public:
    // The settings options are applied to `settings` as they are read.
    CCommandLine(CServiceSettings& settings, const std::vector<CCliCommand>& commands);
    ~CCommandLine();
    CCommandLine(const CCommandLine&) = delete;
    CCommandLine& operator=(const CCommandLine&) = delete;

    // Reads argv. True when a command is to run; otherwise the help, the
    // version or a usage error has been printed and nExit says how to end
    // (0, or 2 for a usage error).
    bool Parse(int argc, char** argv, int& nExit);
    const CCliOptions& Options() const { return m_options; }
    // The command chosen; nullptr before a successful Parse.
    const CCliCommand* Command() const { return m_pCommand; }

    // --- what a command may take -----------------------------------------------
    void AddSerial(CLI::App& command, const std::string& strHelp);
    void AddDest(CLI::App& command);
    void AddForce(CLI::App& command);
    void AddRehash(CLI::App& command);
    void AddOffline(CLI::App& command);
    void AddMinScale(CLI::App& command);
    void AddAcceptLicence(CLI::App& command);
    // --ignore-space and --allow-metered: the answers to the run's questions.
    void AddIgnoreSpace(CLI::App& command);
    void AddEject(CLI::App& command);
    void AddClearCache(CLI::App& command);
    void AddJson(CLI::App& command, const std::string& strHelp);
    void AddWatch(CLI::App& command);
    void AddOnce(CLI::App& command);
    void AddSerials(CLI::App& command);

private:
    void AddGlobalOptions();
    void AddSettingsOptions();
    void AddHelpCommand();
    // Prints the message, a suggestion if one fits, and where help is; returns 2.
    int UsageError(const std::string& strMessage, const std::string& strSuggestion) const;
    int ReportParseError(const std::exception& error);
    CLI::App* ChosenCommand() const;

    std::unique_ptr<CLI::App> m_pApp;
    CServiceSettings& m_settings;
    CCliOptions m_options;
    std::vector<CCliCommand> m_commands;
    const CCliCommand* m_pCommand = nullptr;
    std::string m_strHelpTopic;
    bool m_bVersion = false;
};
