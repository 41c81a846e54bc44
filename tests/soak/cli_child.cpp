/*
 * Runs a program as a child process, waits for it against two deadlines and reports how it ended
 * and what it printed. ServiceSettingsOf turns a service's ports and certificate file into
 * settings, ChildEnvironment lays such settings over a filtered copy of this process's
 * environment, and RunCliChild passes the resulting list on as the child's whole environment.
 * RunCliChild blocks its caller until the child has been reaped or has failed to start.
 */
#include "soak/cli_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "soak/soak_catalogue.h"
#include "update_service.h"

extern char** environ;

std::map<std::string, std::string> ServiceSettingsOf(const CUpdateService& service,
                                                     const std::string& strDemMd5,
                                                     const std::string& strHdrMd5) {
    const std::string strHttp = std::to_string(service.HttpPort());
    return {
        {"KESTREL_SERVICE_HOST", "127.0.0.1"},
        {"KESTREL_SERVICE_HTTPS_PORT", std::to_string(service.HttpsPort())},
        {"KESTREL_SERVICE_HTTP_PORT", strHttp},
        {"KESTREL_DATA_HOST", "127.0.0.1:" + strHttp},
        {"KESTREL_CA_FILE", service.CaFile()},
        {"KESTREL_DEM_MD5", strDemMd5},
        {"KESTREL_HDR_MD5", strHdrMd5},
    };
}

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
    // Keyed by name, so a later value replaces an earlier one and the child gets one entry per
    // name.
    std::map<std::string, std::string> vars;
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string strEntry = *p;
        // Only the first equals sign splits: "A=b=c" becomes the name A with the value "b=c".
        const std::size_t nEquals = strEntry.find('=');
        if (nEquals == std::string::npos) continue;
        const std::string strName = strEntry.substr(0, nEquals);
        // LC_ variables would override the LANG set below. Dropping the KESTREL_ ones keeps the
        // caller's own settings, such as KESTREL_SOAK_SEED, out of the child.
        if (strName.starts_with("KESTREL_") || strName.starts_with("LC_") ||
            strName == "LANGUAGE" || strName == "XDG_DATA_HOME" || strName == "XDG_STATE_HOME" ||
            strName == "XDG_CACHE_HOME" || strName == "PAGER")
            continue;
        vars[strName] = strEntry.substr(nEquals + 1);
    }
    // The messages the checks read are the English ones.
    vars.insert_or_assign("LANG", std::string(1, 'C'));
    // Goes last so that the caller wins, even over LANG, and can set a name dropped above, such as
    // XDG_DATA_HOME.
    for (const auto& [strName, strValue] : extra) vars[strName] = strValue;
    std::vector<std::string> entries;
    for (const auto& [strName, strValue] : vars) entries.push_back(strName + "=" + strValue);
    return entries;
}

CCliRunOutcome RunCliChild(const std::string& strExe, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, std::chrono::milliseconds killAfter,
                           std::chrono::milliseconds bound, const std::string& strOutPath,
                           const std::string& strErrPath) {
    CCliRunOutcome outcome;
    std::vector<std::string> argStrings{strExe};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = env;
    // These pointers lead into argStrings, which must not change or go away before the spawn.
    std::vector<char*> argv;
    for (std::string& str : argStrings) argv.push_back(str.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& str : envStrings) envp.push_back(str.data());
    envp.push_back(nullptr);

    // posix_spawn: the service's threads run in this process, so nothing but
    // the exec may happen in the child.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A prompt in the child reads end of file at once instead of waiting for input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, strOutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, strErrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int nSpawn =
        posix_spawn(&pid, strExe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number; the outcome then keeps its defaults, with bStarted
    // false.
    if (nSpawn != 0) return outcome;
    outcome.bStarted = true;

    int nStatus = 0;
    for (;;) {
        const pid_t nDone = ::waitpid(pid, &nStatus, WNOHANG);
        if (nDone == pid) break;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // With killAfter 500 ms, the first poll past 500 ms kills and sets bKilled; with 0, only
        // the bound ends the run, as bHung. If both have passed, bKilled wins.
        const bool bKillNow = killAfter.count() > 0 && elapsed >= killAfter;
        if (bKillNow || elapsed >= bound) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &nStatus, 0);
            outcome.bKilled = bKillNow;
            outcome.bHung = !bKillNow;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    outcome.dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(nStatus)) {
        outcome.bExited = true;
        outcome.nExit = WEXITSTATUS(nStatus);
        // It ended by itself just before the kill landed.
        outcome.bKilled = false;
        outcome.bHung = false;
    } else if (WIFSIGNALED(nStatus)) {
        // A child ended by our SIGKILL arrives here too: nSignal is 9, nExit stays -1 and the flag
        // set in the loop stands.
        outcome.nSignal = WTERMSIG(nStatus);
    }
    // Read only after the child is reaped, so nothing it writes can be missed.
    outcome.strOut = ReadWholeFile(strOutPath);
    outcome.strErr = ReadWholeFile(strErrPath);
    return outcome;
}
