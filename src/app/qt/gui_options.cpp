#include "app/qt/gui_options.h"

#include "app/kestrel_update_app.h"

namespace {

// "--name VALUE" or "--name=VALUE"; false when the value is missing.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& strName,
               std::string& strValue, std::string& strError) {
    const std::string& strArg = args[i];
    if (strArg.size() > strName.size()) {
        strValue = strArg.substr(strName.size() + 1);
    } else if (i + 1 < args.size()) {
        strValue = args[++i];
    } else {
        strError = "option " + strName + " needs a value";
        return false;
    }
    if (strValue.empty()) {
        strError = "option " + strName + " needs a value";
        return false;
    }
    return true;
}

bool IsOption(const std::string& strArg, const std::string& strName) {
    return strArg == strName || strArg.rfind(strName + "=", 0) == 0;
}

}  // namespace

bool ParseGuiCommandLine(std::vector<std::string> args, CGuiOptions& options,
                         CServiceSettings& settings, std::string& strError) {
    CServiceSettings taken = settings;
    if (!TakeSettingsOptions(args, taken, strError)) return false;
    CGuiOptions parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& strArg = args[i];
        if (strArg == "--help" || strArg == "-h") {
            parsed.bHelp = true;
        } else if (strArg == "--version") {
            parsed.bVersion = true;
        } else if (IsOption(strArg, "--serial")) {
            if (!TakeValue(args, i, "--serial", parsed.strSerial, strError)) return false;
            parsed.bSerialGiven = true;
        } else if (IsOption(strArg, "--dest")) {
            if (!TakeValue(args, i, "--dest", parsed.strDestPath, strError)) return false;
            parsed.bDestGiven = true;
        } else if (strArg.size() > 1 && strArg[0] == '-') {
            strError = "unknown option '" + strArg.substr(0, strArg.find('=')) + "'";
            return false;
        } else {
            strError = "unexpected argument '" + strArg + "'";
            return false;
        }
    }
    options = parsed;
    settings = taken;
    return true;
}

std::string GuiUsageText() {
    return "Usage: kestrel-update [OPTIONS]\n"
           "\n"
           "Opens the window that brings the data folder of a Kestrel device up to date\n"
           "from the update service.\n"
           "\n"
           "Options:\n"
           "  --serial SERIAL     put SERIAL into the serial field\n"
           "  --dest DIR          put DIR into the destination field (the device folder\n"
           "                      that holds \"maps\"; default: the first \"Brenntal\n"
           "                      Kestrel\" folder with \"maps\" on a mounted medium, else\n"
           "                      \"Brenntal Kestrel\" on the first removable medium)\n"
           "\n"
           "Settings (each also read from the environment variable named):\n" +
           SettingsOptionsHelp() +
           "\n"
           "Other options:\n"
           "  -h, --help          show this text\n"
           "  --version           show the version\n"
           "\n"
           "Qt takes its own settings from the environment (QT_QPA_PLATFORM,\n"
           "QT_SCALE_FACTOR and the like), not from the command line.\n";
}
