#include "app/cli/cli_options.h"

#include "ui/toolkit.h"

namespace {

ECliCommand CommandFromName(const std::string& strName) {
    if (strName == "update") return ECliCommand::Update;
    if (strName == "list") return ECliCommand::List;
    if (strName == "delete") return ECliCommand::Delete;
    return ECliCommand::None;
}

// Walks the arguments; options take their value as "--opt VALUE" or "--opt=VALUE".
class CArgReader {
public:
    CArgReader(const std::vector<std::string>& args, CCliOptions& options,
               CServiceSettings& settings)
        : m_args(args), m_options(options), m_settings(settings) {}

    bool Read(std::string& strError) {
        std::vector<std::string> positionals;
        bool bOptionsEnded = false;
        for (m_nIndex = 0; m_nIndex < m_args.size(); ++m_nIndex) {
            const std::string& strArg = m_args[m_nIndex];
            if (bOptionsEnded || strArg.size() < 2 || strArg[0] != '-') {
                positionals.push_back(strArg);
            } else if (strArg == "--") {
                bOptionsEnded = true;
            } else if (!ReadOption(strArg, strError)) {
                return false;
            }
        }
        return ReadPositionals(positionals, strError);
    }

private:
    bool ReadOption(const std::string& strArg, std::string& strError) {
        std::string strName = strArg;
        std::string strValue;
        bool bInlineValue = false;
        const std::size_t nEqual = strArg.find('=');
        if (strArg.rfind("--", 0) == 0 && nEqual != std::string::npos) {
            strName = strArg.substr(0, nEqual);
            strValue = strArg.substr(nEqual + 1);
            bInlineValue = true;
        }
        if (IsFlag(strName)) {
            if (bInlineValue) {
                strError = "option " + strName + " takes no value";
                return false;
            }
            SetFlag(strName);
            return true;
        }
        if (!IsValueOption(strName)) {
            strError = "unknown option '" + strName + "'";
            return false;
        }
        if (!bInlineValue && !NextValue(strName, strValue, strError)) return false;
        return SetValue(strName, strValue, strError);
    }

    static bool IsFlag(const std::string& strName) {
        return strName == "--help" || strName == "-h" || strName == "--version" ||
               strName == "--force" || strName == "--accept-licence" ||
               strName == "--accept-license";
    }

    static bool IsValueOption(const std::string& strName) {
        return strName == "--dest" || strName == "--min-scale" || IsSettingsOption(strName);
    }

    void SetFlag(const std::string& strName) {
        if (strName == "--help" || strName == "-h") m_options.bHelp = true;
        if (strName == "--version") m_options.bVersion = true;
        if (strName == "--force") m_options.bForceUpdate = true;
        if (strName == "--accept-licence" || strName == "--accept-license") {
            m_options.bAcceptLicence = true;
        }
    }

    bool NextValue(const std::string& strName, std::string& strValue, std::string& strError) {
        if (m_nIndex + 1 >= m_args.size()) {
            strError = "option " + strName + " needs a value";
            return false;
        }
        strValue = m_args[++m_nIndex];
        return true;
    }

    bool SetValue(const std::string& strName, const std::string& strValue, std::string& strError) {
        if (strName == "--dest") {
            if (strValue.empty()) {
                strError = "option --dest needs a folder";
                return false;
            }
            m_options.strDestPath = strValue;
            m_options.bDestGiven = true;
            return true;
        }
        if (strName == "--min-scale") return SetMinScale(strValue, strError);
        return ApplyOption(m_settings, strName, strValue, strError);
    }

    // The field's own validation, checked before anything runs so that a bad
    // value is a usage error rather than a run with the old setting.
    bool SetMinScale(const std::string& strValue, std::string& strError) {
        double dValue = 0.0;
        switch (TakeMinScale(strValue, dValue)) {
            case EMinScaleTake::Ok:
                m_options.strMinScale = strValue;
                m_options.bMinScaleGiven = true;
                return true;
            case EMinScaleTake::NotANumber:
                strError = "--min-scale: '" + strValue + "' is not a number";
                return false;
            case EMinScaleTake::OutOfRange:
                strError = "--min-scale: " + strValue + " lies outside 0.1 to 1.0";
                return false;
        }
        return false;
    }

    bool ReadPositionals(const std::vector<std::string>& positionals, std::string& strError) {
        if (positionals.empty()) return true;  // --help / --version, or a usage error later
        m_options.eCommand = CommandFromName(positionals[0]);
        const std::size_t nArgs = positionals.size() - 1;
        switch (m_options.eCommand) {
            case ECliCommand::None:
                strError = "unknown command '" + positionals[0] + "'";
                return false;
            case ECliCommand::List:
                if (nArgs == 0) return true;
                strError = "list takes no arguments";
                return false;
            case ECliCommand::Update:
            case ECliCommand::Delete:
                if (nArgs != 1) {
                    strError = positionals[0] + " needs exactly one SERIAL";
                    return false;
                }
                m_options.strSerial = positionals[1];
                return true;
        }
        return false;
    }

    const std::vector<std::string>& m_args;
    CCliOptions& m_options;
    CServiceSettings& m_settings;
    std::size_t m_nIndex = 0;
};

// Options that only the update command uses are refused elsewhere, so that a
// mistyped command line never silently ignores what the user asked for.
bool CheckCommandOptions(const CCliOptions& options, std::string& strError) {
    if (options.bHelp || options.bVersion) return true;
    if (options.eCommand == ECliCommand::None) {
        strError = "no command given";
        return false;
    }
    const bool bUpdateOptions = options.bDestGiven || options.bForceUpdate ||
                                options.bMinScaleGiven || options.bAcceptLicence;
    if (options.eCommand != ECliCommand::Update && bUpdateOptions) {
        strError = "--dest, --force, --min-scale and --accept-licence belong to update";
        return false;
    }
    return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CCliOptions& options,
                      CServiceSettings& settings, std::string& strError) {
    CArgReader reader(args, options, settings);
    return reader.Read(strError) && CheckCommandOptions(options, strError);
}

std::string UsageText() {
    return "Usage: kestrel-update-cli [OPTIONS] COMMAND [ARGS]\n"
           "\n"
           "Brings the data folder of a Kestrel device up to date from the update service.\n"
           "\n"
           "Commands:\n"
           "  update SERIAL [--dest DIR] [--force] [--min-scale X] [--accept-licence]\n"
           "                 update the device folder DIR (the folder that holds \"maps\";\n"
           "                 default: \"Brenntal Kestrel\" on the first removable medium)\n"
           "                 for the map serial SERIAL\n"
           "  list           list the known serials: serial, name, last update\n"
           "  delete SERIAL  remove a serial from the list of known serials\n"
           "\n"
           "Options of update:\n"
           "  --dest DIR          the device folder\n"
           "  --force             fetch every file, also those that are up to date\n"
           "  --min-scale X       AIP Min. Scale : smallest chart reduction, 0.1 to 1.0\n"
           "                      (stored; default: the stored value, first 0.6)\n"
           "  --accept-licence    accept the product's licence without showing it; without\n"
           "                      it the licence is shown and asked for on a terminal, and\n"
           "                      refused when there is no terminal\n"
           "\n"
           "Settings (each also read from the environment variable named):\n" +
           SettingsOptionsHelp() +
           "\n"
           "Other options:\n"
           "  -h, --help          show this text\n"
           "  --version           show the version\n"
           "\n"
           "Ctrl-C cancels a run; a second Ctrl-C ends at once (a partly fetched file\n"
           "stays beside its target and is resumed by the next run).\n"
           "\n"
           "Exit status: 0 finished, 1 the run ended early or a file failed (a message\n"
           "says why), 2 usage error, 130 cancelled.\n";
}
