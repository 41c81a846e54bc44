#include "app/qt/gui_options.h"

#include <sstream>

#include "app/kestrel_update_app.h"
#include "support/localize.h"
#include "support/text_utils.h"

namespace {

// "--name VALUE" or "--name=VALUE"; false when the value is missing.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& strName,
               std::string& strValue, std::string& strError) {
    // The caller has matched args[i] with IsOption, so a longer argument has '=' right after the
    // name: "--dest=/mnt/a" gives "/mnt/a" from position 7. Otherwise the next argument is the
    // value, and i is left on it so that the caller's loop skips it.
    const std::string& strArg = args[i];
    if (strArg.size() > strName.size()) {
        strValue = strArg.substr(strName.size() + 1);
    } else if (i + 1 < args.size()) {
        strValue = args[++i];
    } else {
        strError = ReplaceAll(LocalizeText("option %1 needs a value"), "%1", strName);
        return false;
    }
    if (strValue.empty()) {
        strError = ReplaceAll(LocalizeText("option %1 needs a value"), "%1", strName);
        return false;
    }
    return true;
}

// The '=' belongs to the prefix, so "--destination=x" is not taken for "--dest".
bool IsOption(const std::string& strArg, const std::string& strName) {
    return strArg == strName || strArg.rfind(strName + "=", 0) == 0;
}

constexpr std::size_t kHelpColumn = 22;
constexpr std::size_t kWidth = 80;

// Columns a UTF-8 text takes on a terminal (every character one, as in the
// languages of the help).
std::size_t Columns(const std::string& strText) {
    std::size_t nColumns = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are left out: the two bytes of "ü" count
    // as one column.
    for (const char c : strText) nColumns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return nColumns;
}

// strLead, then the words of strText from column nColumn on, wrapped within
// kWidth columns; a lead too long for its column puts the text below it.
std::string Wrapped(const std::string& strLead, const std::string& strText, std::size_t nColumn) {
    std::string strOut;
    std::string strLine = strLead;
    // At least two blanks must separate lead and text. With column 22, "  --serial SERIAL" (17
    // columns) keeps its text beside it, while a lead of 21 columns gets a line of its own.
    if (!strLine.empty() && Columns(strLine) + 2 > nColumn) {
        strOut += strLine + "\n";
        strLine.clear();
    }
    std::istringstream words(strText);
    std::string strWord;
    bool bFirst = true;
    while (words >> strWord) {
        // The first word of a line is never moved on: one wider than the line overruns it instead
        // of pushing out an empty line.
        if (!bFirst && Columns(strLine) + 1 + Columns(strWord) > kWidth) {
            strOut += strLine + "\n";
            strLine.clear();
            bFirst = true;
        }
        if (bFirst) {
            // Pads from the lead's end on the first line (17 columns get 5 blanks), from zero on
            // later ones.
            strLine +=
                std::string(nColumn > Columns(strLine) ? nColumn - Columns(strLine) : 0, ' ');
        } else {
            strLine += ' ';
        }
        strLine += strWord;
        bFirst = false;
    }
    return strOut + strLine + "\n";
}

std::string OptionHelp(const char* pszOption, const char* pszKey) {
    return Wrapped(std::string("  ") + pszOption, LocalizeText(pszKey), kHelpColumn);
}

}  // namespace

bool ParseGuiCommandLine(std::vector<std::string> args, CGuiOptions& options,
                         CServiceSettings& settings, std::string& strError) {
    CServiceSettings taken = settings;
    // Has to come first: the loop below refuses every option it does not know, so the settings
    // options must be gone from args by then.
    if (!TakeSettingsOptions(args, taken, strError)) return false;
    CGuiOptions parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& strArg = args[i];
        if (strArg == "--help" || strArg == "-h") {
            // Parsing goes on after --help: a bad argument behind it still makes the whole call
            // fail.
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
            // A lone "-" is no option and is reported below as an unexpected argument. The message
            // names the option without its value: "--foo=bar" gives '--foo'.
            strError = ReplaceAll(LocalizeText("unknown option '%1'"), "%1",
                                  strArg.substr(0, strArg.find('=')));
            return false;
        } else {
            strError = ReplaceAll(LocalizeText("unexpected argument '%1'"), "%1", strArg);
            return false;
        }
    }
    options = parsed;
    settings = taken;
    return true;
}

std::string GuiUsageText() {
    // In the user's language; the option names, the variables and Qt's own
    // names stay as they are typed.
    std::string strHelp =
        std::string(LocalizeText("Usage: kestrel-update [OPTIONS]")) + "\n\n" +
        Wrapped("",
                LocalizeText("Opens the window that brings the data folder "
                             "of a Kestrel device up to date from the "
                             "update service."),
                0) +
        "\n" + LocalizeText("Options:") + "\n" +
        OptionHelp("--serial SERIAL", MarkText("put SERIAL into the serial field")) +
        OptionHelp("--dest DIR", MarkText("put DIR into the destination field (the device folder "
                                          "that holds \"maps\"; default: the \"Brenntal Kestrel\" "
                                          "folder with \"maps\" on a mounted medium when only one "
                                          "is found, none when several are, else \"Brenntal "
                                          "Kestrel\" on the first removable medium)")) +
        "\n" +
        LocalizeText(
            "Settings (each also read from the environment "
            "variable named):") +
        "\n";
    for (const CSettingsOption& option : SettingsOptions()) {
        // The help ends with its variable's name in brackets, which stays.
        const std::size_t nVariable = option.strHelp.rfind(" (");
        const std::string strText =
            nVariable == std::string::npos
                ? std::string(LocalizeText(option.strHelp.c_str()))
                : LocalizeText(option.strHelp.substr(0, nVariable).c_str()) +
                      option.strHelp.substr(nVariable);
        strHelp += Wrapped("  " + option.strName + " " + option.strArgument, strText, kHelpColumn);
    }
    return strHelp + "\n" + LocalizeText("Other options:") + "\n" +
           OptionHelp("-h, --help", MarkText("show this text")) +
           OptionHelp("--version", MarkText("show the version")) + "\n" +
           Wrapped("",
                   LocalizeText("Qt takes its own settings from the environment (QT_QPA_PLATFORM, "
                                "QT_SCALE_FACTOR and the like), not from the command line."),
                   0);
}
