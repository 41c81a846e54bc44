#pragma once
// Runs a program as a child process and measures it the same way whatever
// it is, ours or a reference tool: wall time from just before the fork to
// the child's end, its CPU time and its peak resident memory (from wait4).

#include <string>
#include <utility>
#include <vector>

struct CChildCommand {
    using CEnv = std::vector<std::pair<std::string, std::string>>;

    CChildCommand(std::vector<std::string> args, std::string strDir = "",
                  std::string strStdout = "/dev/null", std::string strStderr = "/dev/null",
                  CEnv env = {})
        : m_args(std::move(args)),
          m_strDir(std::move(strDir)),
          m_strStdout(std::move(strStdout)),
          m_strStderr(std::move(strStderr)),
          m_env(std::move(env)) {}

    std::vector<std::string> m_args;  // the program (looked up on PATH) and its arguments
    std::string m_strDir;             // working folder; empty: ours
    std::string m_strStdout;
    std::string m_strStderr;
    CEnv m_env;  // set for the child only
};

struct CSample {
    double m_dWall = 0;     // seconds
    double m_dCpu = 0;      // seconds, user and system
    double m_dPeakMiB = 0;  // peak resident memory
    int m_nExit = -1;       // exit status, -1 when it did not exit normally
    bool m_bOk = false;     // exited with 0 and passed the caller's check
};

CSample RunTimed(const CChildCommand& command);

// The middle value (the mean of the two middle ones for an even count); 0
// for none.
double Median(std::vector<double> values);
