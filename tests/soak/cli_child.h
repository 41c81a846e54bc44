#pragma once
// kestrel-update-cli as a child process that the soak can kill at a chosen
// moment, as a pulled cable, a flat battery or the OOM killer would.

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct CCliRunOutcome {
    bool bStarted = false;
    bool bExited = false;  // ended by itself, with nExit
    int nExit = -1;
    int nSignal = 0;       // the signal that ended it, when it did not exit
    bool bKilled = false;  // we sent SIGKILL (at the chosen moment)
    bool bHung = false;    // outlived the bound and was killed for it
    double dSeconds = 0;
    std::string strOut;
    std::string strErr;
};

class CUpdateService;

// The settings that point the program at a running local service, with the
// digests of the elevation files it serves.
std::map<std::string, std::string> ServiceSettingsOf(const CUpdateService& service,
                                                     const std::string& strDemMd5,
                                                     const std::string& strHdrMd5);

// The process's environment without the entries that would change how the
// program speaks or where it keeps its files, plus `extra`.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra);

// Runs strExe with args, standard input from /dev/null and its outputs into
// strOutPath and strErrPath (kept for a post-mortem). Sends SIGKILL once
// killAfter has passed (never when it is zero or less), or once bound has
// passed (marked as hung).
CCliRunOutcome RunCliChild(const std::string& strExe, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, std::chrono::milliseconds killAfter,
                           std::chrono::milliseconds bound, const std::string& strOutPath,
                           const std::string& strErrPath);
