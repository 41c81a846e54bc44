#pragma once
// The command line of kestrel-update: the settings options both programs
// share, what to put into the serial and destination fields, --help and
// --version.

#include <string>
#include <vector>

#include "net/service_settings.h"

struct CGuiOptions {
    bool bHelp = false;
    bool bVersion = false;
    bool bSerialGiven = false;
    std::string strSerial;
    bool bDestGiven = false;
    std::string strDestPath;
};

// False with strError set for an unknown option, a missing or bad value or an
// argument that is no option; settings then stay as they were.
bool ParseGuiCommandLine(std::vector<std::string> args, CGuiOptions& options,
                         CServiceSettings& settings, std::string& strError);
std::string GuiUsageText();
