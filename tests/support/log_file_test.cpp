/*
 * Checks the program's log file: its header and line format, how older logs are set aside, and
 * what happens when the path cannot be used. The tests steer the log through the global
 * g_LogFilePath, which takes effect at the next CSTLogFile::GetInstance(), and then read the file
 * back from disk. Log adds to an existing file, while StartNewLog first moves the older logs up by
 * one number. What happens at program exit is tested in forked children, because the closing line
 * is written only then.
 */
#include "support/log_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "common/log_capture.h"
#include "support/temp_folder.h"

namespace {

// The first header line, which the tests also search for to see where a header begins.
const std::string kEquals(45, '=');

// Gives each test an empty folder and a log path in it. The file does not exist until a first line
// is written.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override { g_LogFilePath = m_strLog; }
    // An empty path closes the log before the folder goes.
    void TearDown() override {
        g_LogFilePath.clear();
        // Setting the global does nothing by itself; this call is what makes the log take up the
        // empty path.
        CSTLogFile::GetInstance();
    }

    // Reads the file while the log may still have it open, so a line must have reached the file by
    // the time Log returns.
    std::string Content() const { return CTempFolder::Read(m_strLog); }

    // The lines of the log split at CR LF.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::string content = Content();
        size_t nStart = 0;
        // Only the pair CR LF ends a line. A lone line feed inside a message stays part of its
        // line, which the sink test relies on.
        for (size_t nEnd; (nEnd = content.find("\r\n", nStart)) != std::string::npos;
             nStart = nEnd + 2) {
            lines.push_back(content.substr(nStart, nEnd - nStart));
        }
        // nStart is now just past the last CR LF. For "a\r\nb" it would be 3 with a size of 4, and
        // the rest would be reported; an empty file passes with no lines.
        EXPECT_EQ(nStart, content.size()) << "log does not end in CR LF";
        return lines;
    }

    // Must stay ahead of m_strLog: members are initialised in the order of their declaration, and
    // m_strLog asks m_temp for its path.
    CTempFolder m_temp;
    std::string m_strLog = m_temp.Path("KestrelUpdate_log.txt");
};

// The calling thread's id as the log prints it: eight upper-case hex digits, padded with zeros.
// The process id in the header is in lower case instead.
std::string HexThreadId() {
    char buffer[16];
    snprintf(buffer, sizeof(buffer), "%08X", static_cast<unsigned>(gettid()));
    return buffer;
}

TEST_F(LogFileTest, StartsWithHeaderAndWritesTimeStampedLines) {
    Log(CSTLogFile::GetInstance(), "hello %d %s", 42, "world");

    std::vector<std::string> lines = Lines();
    // Two header lines and the message.
    ASSERT_EQ(lines.size(), 3u);
    // The part in front of each line's text: the time, a number in brackets and the thread id. It
    // holds for all three lines because the same thread writes them.
    const std::string stamp = R"(\d\d:\d\d:\d\d\(\d+\),thr 0x)" + HexThreadId() + " : ";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + kEquals))) << lines[0];
    std::smatch match;
    // The two groups catch the executable's path and the process id. The day of the compile time
    // may be padded with a blank, as __DATE__ does it.
    ASSERT_TRUE(std::regex_match(
        lines[1], match,
        std::regex(stamp + R"(Log is started on \d\d\.\d\d\.\d{4}, at \d\d:\d\d:\d\d:\d{3}, )"
                           R"(executable: (.+) \(ProcID: 0x([0-9a-f]{8})\), )"
                           R"(compile time : [A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d)")))
        << lines[1];
    EXPECT_EQ(match[1].str(), std::filesystem::read_symlink("/proc/self/exe").string());
    // The header has the process id in hex, so it is read back with base 16 before the comparison.
    EXPECT_EQ(std::stoul(match[2].str(), nullptr, 16), static_cast<unsigned long>(getpid()));
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + "hello 42 world"))) << lines[2];
}

TEST_F(LogFileTest, LinesAreAddedToTheLogOfTheLastRun) {
    // A start that runs no update (the map list, a check) keeps the last
    // run's log and adds its own lines after a header of its own.
    m_temp.Write("KestrelUpdate_log.txt", "last run\r\n");
    // Taking the instance must leave the file as it is; the header is written along with the first
    // message.
    CSTLogFile::GetInstance();
    EXPECT_EQ(Content(), "last run\r\n") << "opened without a line to write";
    EXPECT_EQ(CSTLogFile::GetInstance()->WrittenPath(), "");
    Log(CSTLogFile::GetInstance(), "checked");
    const std::vector<std::string> lines = Lines();
    // The old line, two header lines and the new message.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "last run");
    EXPECT_NE(lines[1].find(kEquals), std::string::npos);
    EXPECT_NE(lines[3].find(" : checked"), std::string::npos);
    EXPECT_EQ(CSTLogFile::GetInstance()->WrittenPath(), m_strLog);
    // Adding to a log sets nothing aside; only StartNewLog makes numbered files.
    EXPECT_FALSE(std::filesystem::exists(NumberedLogPath(m_strLog, 1)));
}

TEST_F(LogFileTest, ANewLogKeepsFivePreviousOnes) {
    // The logs present before a run starts (0 the current one, n its ".n"
    // name), and which of their texts each name holds after it.
    struct {
        const char* pszName;
        std::vector<int> present;
        std::vector<int> kept;  // at .1, .2 ...: the text of the log it was; -1: none
    } const cases[] = {
        {"first run", {}, {-1, -1, -1, -1, -1, -1}},
        {"one before", {0}, {0, -1, -1, -1, -1, -1}},
        {"a gap", {0, 2}, {0, -1, 2, -1, -1, -1}},
        {"only older ones", {1, 2}, {-1, 1, 2, -1, -1, -1}},
        {"the fifth goes", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, -1}},
    };
    int nCase = 0;
    for (const auto& c : cases) {
        // A folder for each case, so that no numbered log of one case is counted in the next.
        const std::string strDir = m_temp.Path("case" + std::to_string(nCase++) + "/");
        std::filesystem::create_directory(strDir);
        const std::string strLog = strDir + "KestrelUpdate_log.txt";
        // The text names the log it was written to, which shows afterwards where each one went.
        const auto Text = [](int n) { return "log " + std::to_string(n) + "\r\n"; };
        for (int n : c.present) {
            std::ofstream(n == 0 ? strLog : NumberedLogPath(strLog, n), std::ios::binary)
                << Text(n);
        }

        // Has to come before GetInstance(), or StartNewLog would work on the log of the previous
        // case.
        g_LogFilePath = strLog;
        CSTLogFile::GetInstance()->StartNewLog();
        Log(CSTLogFile::GetInstance(), "new run");

        // Goes one past the five kept logs, to see that no sixth appears.
        for (int n = 1; n <= 6; ++n) {
            const std::string strKept = NumberedLogPath(strLog, n);
            // The list starts at index 0 and the names at .1, hence n - 1.
            const int nWas = c.kept[static_cast<size_t>(n - 1)];
            EXPECT_EQ(std::filesystem::exists(strKept), nWas >= 0) << c.pszName << " ." << n;
            if (nWas >= 0) {
                EXPECT_EQ(CTempFolder::Read(strKept), Text(nWas)) << c.pszName;
            }
        }
        const std::string strNew = CTempFolder::Read(strLog);
        EXPECT_EQ(strNew.find("log "), std::string::npos) << c.pszName;
        // The equals signs must follow the first " : " at once, three characters on. That places
        // the header's first line at the very start of the file.
        EXPECT_EQ(strNew.find(kEquals), strNew.find(" : ") + 3) << c.pszName;
        EXPECT_NE(strNew.find(" : new run\r\n"), std::string::npos) << c.pszName;
    }
}

TEST_F(LogFileTest, WhatCannotBeSetAsideIsNotCarriedAway) {
    // A ".1" name taken by a folder: the previous log cannot move there and
    // goes; the folder stays.
    m_temp.Write("KestrelUpdate_log.txt", "previous start\r\n");
    // The number goes in front of the extension: log 1 of KestrelUpdate_log.txt is
    // KestrelUpdate_log.1.txt.
    std::filesystem::create_directory(m_temp.Path("KestrelUpdate_log.1.txt"));
    CSTLogFile::GetInstance()->StartNewLog();
    Log(CSTLogFile::GetInstance(), "new");
    EXPECT_TRUE(std::filesystem::is_directory(m_temp.Path("KestrelUpdate_log.1.txt")));
    // The old text must not turn up in the new log either, although there was no place to keep it.
    EXPECT_EQ(Content().find("previous start"), std::string::npos);
    EXPECT_NE(Content().find(" : new\r\n"), std::string::npos);

    // A log path that names a folder: the folder is not moved to ".1".
    const std::string strFolder = m_temp.Path("userdata");
    std::filesystem::create_directory(strFolder);
    g_LogFilePath = strFolder;
    CSTLogFile::GetInstance()->StartNewLog();
    Log(CSTLogFile::GetInstance(), "lost");
    EXPECT_TRUE(std::filesystem::is_directory(strFolder));
    EXPECT_FALSE(std::filesystem::exists(strFolder + ".1"));
    // A folder cannot be opened for writing, so the message is dropped and no path is reported as
    // written.
    EXPECT_EQ(CSTLogFile::GetInstance()->WrittenPath(), "");
}

TEST_F(LogFileTest, NeverWritesThroughALink) {
    // A symbolic link at the log's path (or at an older log's name) leads
    // elsewhere: what it points to is left alone.
    m_temp.Write("elsewhere.txt", "not a log\r\n");
    std::filesystem::create_symlink(m_temp.Path("elsewhere.txt"), m_strLog);
    std::filesystem::create_symlink(m_temp.Path("elsewhere.txt"), NumberedLogPath(m_strLog, 1));
    // Without StartNewLog the link is still at the path. The log must refuse to open it and report
    // an error, not follow it and add to its target.
    Log(CSTLogFile::GetInstance(), "appended");
    EXPECT_EQ(CSTLogFile::GetInstance()->WrittenPath(), "");
    EXPECT_NE(CSTLogFile::GetInstance()->OpenError(), 0);

    // Starting a new log clears the link out of the way, so the next message goes into a plain
    // file at the same path.
    CSTLogFile::GetInstance()->StartNewLog();
    Log(CSTLogFile::GetInstance(), "new run");
    // Still the exact text from the start: neither the adding nor the setting aside has touched
    // the target.
    EXPECT_EQ(CTempFolder::Read(m_temp.Path("elsewhere.txt")), "not a log\r\n");
    EXPECT_FALSE(std::filesystem::is_symlink(m_strLog));
    EXPECT_NE(Content().find(" : new run\r\n"), std::string::npos);
    EXPECT_EQ(CSTLogFile::GetInstance()->WrittenPath(), m_strLog);
}

TEST_F(LogFileTest, TheNextRunKeepsAFailedRunsWholeLog) {
    // Two runs of the program, one after the other: the first one's log,
    // down to its last line, is beside the second one's.
    for (const char* pszRun : {"first run failed", "second run"}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_LogFilePath = m_strLog;
            CSTLogFile::GetInstance()->StartNewLog();
            Log(CSTLogFile::GetInstance(), "%s", pszRun);
            // std::exit runs the handlers that write "Log finished", which _exit would skip. It
            // does not unwind the stack or run TearDown, so the child leaves the temporary folder
            // to the parent.
            std::exit(0);
        }
        int nStatus = 0;
        // The second run may only start once the first has ended and closed its log; the pass or
        // fail of the child comes back as its exit status.
        ASSERT_EQ(waitpid(child, &nStatus, 0), child);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    }
    const std::string strKept = CTempFolder::Read(m_temp.Path("KestrelUpdate_log.1.txt"));
    EXPECT_NE(strKept.find(" : first run failed\r\n"), std::string::npos);
    // The closing line was written at the first run's exit, so its presence shows that the log was
    // kept down to the end.
    EXPECT_NE(strKept.find(" : Log finished\r\n"), std::string::npos);
    EXPECT_EQ(strKept.find("second run"), std::string::npos);
    EXPECT_NE(Content().find(" : second run\r\n"), std::string::npos);
    EXPECT_EQ(Content().find("first run"), std::string::npos);
}

TEST_F(LogFileTest, CallsBeforeThePathIsSetWriteNothingAndDoNotBlockOpening) {
    g_LogFilePath.clear();
    // GetInstance() must give a usable object even without a path; the message is dropped, not
    // held back for later.
    Log(CSTLogFile::GetInstance(), "too early");
    g_LogFilePath = m_strLog;
    Log(CSTLogFile::GetInstance(), "in time");
    std::vector<std::string> lines = Lines();
    // Two header lines and "in time": the early call has not used up the header.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find(" : in time"), std::string::npos);
    EXPECT_EQ(Content().find("too early"), std::string::npos);
}

TEST_F(LogFileTest, OverlongLinesAreDroppedWhole) {
    CSTLogFile* pLog = CSTLogFile::GetInstance();
    // The first message brings the header with it. Written here, it stays out of the lengths
    // measured in the loop.
    Log(pLog, "x");
    // Length of a line around an empty message, taken from a written one.
    const size_t nFrame = Lines().back().size() - 1 + 2;
    // kMaxLine counts the whole line, with the stamp in front and CR LF at the end. nFits is the
    // longest message that still gets through, and one character more drops the line entirely.
    const size_t nFits = CSTLogFile::kMaxLine - nFrame;
    struct {
        size_t nLength;
        bool bWritten;
    } const cases[] = {{10, true}, {nFits, true}, {nFits + 1, false}, {1000, false}, {2000, false}};
    for (const auto& c : cases) {
        // The log only grows, so whatever follows the old length was added by this one call.
        std::string before = Content();
        std::string message(c.nLength, 'm');
        Log(pLog, "%s", message.c_str());
        std::string added = Content().substr(before.size());
        if (c.bWritten) {
            EXPECT_EQ(added.size(), nFrame + c.nLength);
            EXPECT_NE(added.find(" : " + message + "\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(added, "") << c.nLength;
        }
    }
}

// A test sees what was logged without a file: the sink gets each message as
// logged, from any thread, whether a file takes it or not; the file's own
// header lines are no messages.
TEST_F(LogFileTest, ASinkSeesEveryMessageWithOrWithoutAFile) {
    g_LogFilePath.clear();
    std::vector<std::string> messages;
    {
        CLogCapture capture;
        Log(CSTLogFile::GetInstance(), "before the path %d", 1);
        EXPECT_FALSE(std::filesystem::exists(m_strLog)) << "no file without a path";
        g_LogFilePath = m_strLog;
        LogW(CSTLogFile::GetInstance(), "transfer done\n");
        // Joined at once, so the worker's message has a fixed place in the order checked below.
        std::thread([] { Log(CSTLogFile::GetInstance(), "from a worker"); }).join();
        // One character over the limit for a message: neither the sink nor the file gets it, not
        // even cut short.
        Log(CSTLogFile::GetInstance(), "%s", std::string(CSTLogFile::kMaxMessage + 1, 'x').c_str());
        // Copied out because the capture ends with this block.
        messages = capture.Messages();
        // Text() ends each message with one line feed, and "transfer done\n", which brought its
        // own, does not get a second.
        EXPECT_EQ(capture.Text(), "before the path 1\ntransfer done\nfrom a worker\n");
    }
    EXPECT_EQ(messages,
              (std::vector<std::string>{"before the path 1", "transfer done", "from a worker"}));
    Log(CSTLogFile::GetInstance(), "after the capture");
    // The file is written as ever, header included.
    const std::vector<std::string> lines = Lines();
    // Two header lines and three messages. The one logged before the path was set reached the sink
    // but not the file.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find(kEquals), std::string::npos);
    EXPECT_NE(lines[2].find(" : transfer done\n"), std::string::npos);
    EXPECT_NE(lines[4].find(" : after the capture"), std::string::npos);
}

// The log adds its CR LF whatever the message ends in, so "transfer done\n" is followed by
// "\n\r\n" in the file.
TEST_F(LogFileTest, MessageLineEndsAreKept) {
    struct {
        const char* pszMessage;
        const char* pszEnding;
    } const cases[] = {
        {"transfer done\n", " : transfer done\n\r\n"},
        {"first\r\nsecond", " : first\r\nsecond\r\n"},
    };
    for (const auto& c : cases) {
        Log(CSTLogFile::GetInstance(), "%s", c.pszMessage);
        std::string content = Content();
        std::string ending = c.pszEnding;
        ASSERT_GE(content.size(), ending.size());
        // Only the tail is compared, since the file also holds the header and the earlier
        // messages.
        EXPECT_EQ(content.substr(content.size() - ending.size()), ending);
    }
}

TEST_F(LogFileTest, LogFinishedIsTheLastLineAtExit) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_LogFilePath = m_strLog;
        Log(CSTLogFile::GetInstance(), "child at work");
        std::exit(0);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(child, &nStatus, 0), child);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);

    std::vector<std::string> lines = Lines();
    // Two header lines, the child's message and the closing line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[2].find(" : child at work"), std::string::npos);
    // Any eight digits will do for the thread id: it is the child's, which the parent's
    // HexThreadId() cannot give.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(.*,thr 0x[0-9A-F]{8} : Log finished)")))
        << lines[3];
}

TEST_F(LogFileTest, UnusablePathLeavesTheLogClosedAndIsRetried) {
    const std::string inMissingFolder = m_temp.Path("later/KestrelUpdate_log.txt");
    // Two paths that cannot be opened as a file: one in a folder that does not exist, and an
    // existing folder.
    for (const std::string& path : {inMissingFolder, m_temp.Path()}) {
        g_LogFilePath = path;
        Log(CSTLogFile::GetInstance(), "lost");
        EXPECT_EQ(CSTLogFile::GetInstance()->WrittenPath(), "") << path;
        EXPECT_NE(CSTLogFile::GetInstance()->OpenError(), 0) << path;
    }
    // The log must not create the missing folder by itself.
    EXPECT_FALSE(std::filesystem::exists(inMissingFolder));

    g_LogFilePath = inMissingFolder;
    std::filesystem::create_directory(m_temp.Path("later"));
    // No reset is needed after a failure; the next call tries to open the path again.
    Log(CSTLogFile::GetInstance(), "kept");
    std::string content = CTempFolder::Read(inMissingFolder);
    EXPECT_NE(content.find(" : kept\r\n"), std::string::npos);
    EXPECT_EQ(CSTLogFile::GetInstance()->WrittenPath(), inMissingFolder);
    // A successful open clears the error of the attempts before it.
    EXPECT_EQ(CSTLogFile::GetInstance()->OpenError(), 0);
    EXPECT_EQ(content.find("lost"), std::string::npos);
}

}  // namespace
