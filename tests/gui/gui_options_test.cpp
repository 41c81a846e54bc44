// kestrel-update's command line: the shared settings options, the fields it
// fills, --help and --version, and usage errors with exit status 2.

#include "app/qt/gui_options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/localize.h"

namespace {

// Checks the command line at two levels: in process, by calling ParseGuiCommandLine and
// GuiUsageText, and from outside, by running the built program through a shell and reading its
// output and exit status. Tables of cases drive the tests, and SCOPED_TRACE names the case that
// failed. The interface language is state shared by the whole process, so tests that change it set
// it back to 0 before they go on; the English texts expected here rely on that.
TEST(GuiOptionsTest, CommandLinesAreReadOrRefused) {
    struct CCase {
        std::vector<std::string> args;
        std::string strError;  // empty: accepted
    };
    // An option and its value may come as two arguments or joined by an equals sign. For
    // "--frob=1" the error names only the part before the sign, and "--serial=" counts as a
    // missing value just as a trailing "--dest" does.
    const std::vector<CCase> cases = {
        {{}, ""},
        {{"--serial", "ABC12345", "--dest=/media/card/Brenntal Kestrel"}, ""},
        {{"--service-host", "127.0.0.1", "--service-https-port=8443", "-h"}, ""},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--frob=1"}, "unknown option '--frob'"},
        {{"update"}, "unexpected argument 'update'"},
        {{"--dest"}, "option --dest needs a value"},
        {{"--serial="}, "option --serial needs a value"},
        {{"--service-https-port", "none"}, "bad value for --service-https-port: none"},
    };
    for (const CCase& c : cases) {
        // The first case has no arguments, so args[0] may be read only after the empty check.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        // Fresh settings for each case keep a host accepted in one from showing up in the next.
        CServiceSettings settings = DefaultServiceSettings();
        const CServiceSettings before = settings;
        CGuiOptions options;
        std::string strError;
        EXPECT_EQ(ParseGuiCommandLine(c.args, options, settings, strError), c.strError.empty());
        EXPECT_EQ(strError, c.strError);
        if (!c.strError.empty()) {
            EXPECT_EQ(settings.m_strServiceHost, before.m_strServiceHost);
        }
    }

    // The table checks only acceptance and messages; this second pass checks where the values
    // land, mixing both spellings. No shell splits the arguments here, so the folder name with a
    // space stays whole.
    CServiceSettings settings = DefaultServiceSettings();
    CGuiOptions options;
    std::string strError;
    ASSERT_TRUE(ParseGuiCommandLine({"--serial", "ABC12345", "--dest=/media/card/Brenntal Kestrel",
                                     "--service-host=127.0.0.1", "--service-https-port", "8443"},
                                    options, settings, strError));
    EXPECT_TRUE(options.bSerialGiven);
    EXPECT_EQ(options.strSerial, "ABC12345");
    EXPECT_TRUE(options.bDestGiven);
    EXPECT_EQ(options.strDestPath, "/media/card/Brenntal Kestrel");
    EXPECT_EQ(settings.m_strServiceHost, "127.0.0.1");
    EXPECT_EQ(settings.m_nHttpsPort, 8443);
}

// The refusals speak the user's language, with the option or value as typed.
TEST(GuiOptionsTest, RefusalsSpeakTheUsersLanguage) {
    struct CCase {
        int nLanguage;
        std::vector<std::string> args;
        std::string strError;
    };
    const std::vector<CCase> cases = {
        {7, {"--frob=1"}, "unbekannte Option '--frob'"},
        {7, {"update"}, "unerwartetes Argument 'update'"},
        {12, {"--dest"}, "l'option --dest attend une valeur"},
        {12, {"--service-https-port", "none"}, "valeur invalide pour --service-https-port : none"},
    };
    // The message is put into words during the parse, so the language must be set before it. The
    // reset can follow at once, because strError already holds the finished text.
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        SetUiLanguage(c.nLanguage);
        CServiceSettings settings = DefaultServiceSettings();
        CGuiOptions options;
        std::string strError;
        EXPECT_FALSE(ParseGuiCommandLine(c.args, options, settings, strError));
        SetUiLanguage(0);
        EXPECT_EQ(strError, c.strError);
    }
}

// Runs the program with its output and error output together; no display is
// needed for any of these.
int RunProgram(const std::string& strArgs, std::string& strOutput) {
    // The quotes keep a program path with spaces as one word, while strArgs is left for the shell
    // to split. Error output is merged in because popen's pipe carries standard output only.
    const std::string strCommand = std::string("'") + KESTREL_GUI_EXE + "' " + strArgs + " 2>&1";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr) return -1;
    std::array<char, 4096> buffer{};
    std::size_t nRead = 0;
    // Reads to the end before pclose, so the program can't block on a full pipe or lose its reader
    // while still writing.
    while ((nRead = std::fread(buffer.data(), 1, buffer.size(), pPipe)) > 0) {
        strOutput.append(buffer.data(), nRead);
    }
    const int nStatus = pclose(pPipe);
    // An exit status lies between 0 and 255, so -1 can't match an expected one; it stands for a
    // failed popen or an end by signal.
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

TEST(GuiOptionsTest, ProgramAnswersHelpVersionAndUsageErrors) {
    struct CCase {
        std::string strArgs;
        int nExit;
        std::string strOutput;  // found in the output
    };
    const std::vector<CCase> cases = {
        {"--help", 0, "Usage: kestrel-update [OPTIONS]"},
        {"--help", 0, "--service-host"},
        {"--version", 0, std::string("kestrel-update ") + KESTREL_VERSION + "\n"},
        {"--bogus", 2, "kestrel-update: unknown option '--bogus'\nTry 'kestrel-update --help'."},
        {"--ca-file", 2, "option --ca-file needs a value"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.strArgs);
        std::string strOutput;
        EXPECT_EQ(RunProgram(c.strArgs, strOutput), c.nExit);
        EXPECT_NE(strOutput.find(c.strOutput), std::string::npos) << strOutput;
    }
}

// kestrel-update --help in German and French: no English sentence left,
// every option and variable named as typed, within 80 columns.
TEST(GuiOptionsTest, HelpSpeaksTheUsersLanguage) {
    const char* const english[] = {"Usage:",         "Opens the window", "put SERIAL",
                                   "put DIR",        "Settings (",       "Other options",
                                   "show this text", "show the version", "Qt takes",
                                   "host name",      "expected MD5",     "longest fetch"};
    for (const int nLanguage : {7, 12}) {
        SCOPED_TRACE(nLanguage);
        SetUiLanguage(nLanguage);
        const std::string strHelp = GuiUsageText();
        SetUiLanguage(0);
        for (const char* pszEnglish : english) {
            EXPECT_EQ(strHelp.find(pszEnglish), std::string::npos) << pszEnglish << "\n" << strHelp;
        }
        for (const CSettingsOption& option : SettingsOptions()) {
            // The help must end in a bracketed variable name. Without " (" in it, rfind gives npos
            // and substr throws.
            const std::string strVariable = option.strHelp.substr(option.strHelp.rfind(" ("));
            // A setting added later is translated too.
            const std::string strEnglish = option.strHelp.substr(0, option.strHelp.rfind(" ("));
            SetUiLanguage(nLanguage);
            // Text equal to its English source counts as untranslated.
            EXPECT_NE(LocalizeText(strEnglish.c_str()), strEnglish) << option.strName;
            SetUiLanguage(0);
            EXPECT_NE(strHelp.find("  " + option.strName + " " + option.strArgument),
                      std::string::npos)
                << option.strName;
            // Strips the space and both brackets: " (ABC)" has 6 characters, so substr(2, 3)
            // leaves "ABC".
            EXPECT_NE(strHelp.find(strVariable.substr(2, strVariable.size() - 3)),
                      std::string::npos)
                << strVariable;
        }
        for (const char* pszOption : {"--serial SERIAL", "--dest DIR", "--help", "--version"}) {
            EXPECT_NE(strHelp.find(pszOption), std::string::npos) << pszOption;
        }
        std::istringstream lines(strHelp);
        for (std::string strLine; std::getline(lines, strLine);) {
            std::size_t nColumns = 0;
            // Counts characters, not bytes, by skipping UTF-8 continuation bytes: "ä" is C3 A4,
            // where C3 counts and A4, masked to 80, does not.
            for (const char c : strLine) nColumns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            EXPECT_LE(nColumns, 80u) << strLine;
        }
    }
}

}  // namespace
