#include "app/window_launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "support/temp_folder.h"

namespace {

std::vector<std::string> Lines(const std::string& strText) {
    std::vector<std::string> lines;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);) lines.push_back(strLine);
    return lines;
}

// A program that writes down how it was started: its arguments one a line,
// the signals it ignores and where its standard input comes from.
std::string RecordingProgram(const CTempFolder& temp) {
    const std::string strProgram =
        temp.Write("window",
                   "#!/bin/sh\n"
                   "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                   "  grep '^SigIgn:' /proc/$$/status\n"
                   "  readlink /proc/$$/fd/0; } > \"$(dirname \"$0\")/started\"\n");
    ::chmod(strProgram.c_str(), 0755);
    return strProgram;
}

// The folder reaches the program as one argument, letters a shell would
// take apart included; what this process ignores is not passed on.
TEST(WindowLaunchTest, StartsTheProgramWithTheFolderAsOneArgument) {
    CTempFolder temp;
    const std::string strProgram = RecordingProgram(temp);
    const std::string strFolder = temp.Path("SD CARD/Brenntal Kestrel; $(touch spoilt) *");
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);

    std::string strError;
    const pid_t nPid = StartProgram(strProgram, {strProgram, "--dest", strFolder}, strError);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_GT(nPid, 0) << strError;
    int nStatus = 0;
    ASSERT_EQ(::waitpid(nPid, &nStatus, 0), nPid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);

    const std::vector<std::string> lines = Lines(CTempFolder::Read(temp.Path("started")));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "--dest");
    EXPECT_EQ(lines[1], strFolder);
    const unsigned long long nIgnored =
        std::stoull(lines[2].substr(lines[2].find('\t') + 1), nullptr, 16);
    EXPECT_EQ((nIgnored >> (SIGPIPE - 1)) & 1U, 0U) << lines[2];
    EXPECT_EQ(lines[3], "/dev/null");
    EXPECT_FALSE(std::filesystem::exists(temp.Path("spoilt")));
}

TEST(WindowLaunchTest, SaysWhyAProgramCannotStart) {
    CTempFolder temp;
    std::string strError;
    EXPECT_EQ(StartProgram(temp.Path("missing"), {temp.Path("missing")}, strError), -1);
    EXPECT_EQ(strError, std::strerror(ENOENT));
}

}  // namespace
