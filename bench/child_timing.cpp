/*
 * Forks a child that sets up its folder, environment and output before becoming the requested
 * program, while the parent waits and turns the kernel's usage figures into a sample. Setup
 * failures reach the parent only as exit codes.
 */
#include "child_timing.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// The opened descriptor closes on exec, but its dup2 copy stays open for the program. If the open
// fails, the inherited output remains.
void Redirect(const std::string& strPath, int nFd) {
    const int nFile = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFile >= 0) dup2(nFile, nFd);
}

}  // namespace

CSample RunTimed(const CChildCommand& command) {
    std::vector<char*> argv;
    for (const std::string& strArg : command.m_args)
        argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    CSample sample;
    const auto tStart = std::chrono::steady_clock::now();
    const pid_t nPid = fork();
    if (nPid == 0) {
        // Comes first, so relative output paths resolve inside the new folder.
        if (!command.m_strDir.empty() && chdir(command.m_strDir.c_str()) != 0) _exit(126);
        for (const auto& [strName, strValue] : command.m_env)
            setenv(strName.c_str(), strValue.c_str(), 1);
        Redirect(command.m_strStdout, STDOUT_FILENO);
        Redirect(command.m_strStderr, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // A failed fork returns the defaults: exit -1, not ok.
    if (nPid < 0) return sample;
    int nStatus = 0;
    rusage usage{};
    // Retries when a signal interrupts the wait.
    while (wait4(nPid, &nStatus, 0, &usage) < 0) {
    }
    sample.m_dWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    sample.m_dCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    sample.m_dPeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
    sample.m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    sample.m_bOk = sample.m_nExit == 0;
    return sample;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // {1, 2, 3, 4} gives (2 + 3) / 2 = 2.5.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
