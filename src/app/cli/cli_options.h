#pragma once
// The command line of kestrel-update-cli: a subcommand with its arguments,
// plus the global options (help, version, the service settings) that may
// stand before or after it.

#include <string>
#include <vector>

#include "net/service_settings.h"

enum class ECliCommand { None, Update, List, Delete };

struct CCliOptions {
    ECliCommand eCommand = ECliCommand::None;
    bool bHelp = false;
    bool bVersion = false;
    std::string strSerial;
    std::string strDestPath;  // empty: the window's default destination
    bool bDestGiven = false;
    bool bForceUpdate = false;
    bool bMinScaleGiven = false;
    std::string strMinScale;  // the field's text, as typed
    bool bAcceptLicence = false;
};

// Reads argv[1..] into options and applies the settings options to
// `settings` in the order given. False with strError set for a usage error.
bool ParseCommandLine(const std::vector<std::string>& args, CCliOptions& options,
                      CServiceSettings& settings, std::string& strError);

// The --help text.
std::string UsageText();
