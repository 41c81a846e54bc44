/*
 * Starts a program as a separate process with posix_spawn. StartWindowOn chooses the program and
 * its arguments and leaves the rest to StartProgram, which carries one error number through the
 * steps: each runs only while it is 0, and the first failure ends as -1 with its text.
 */
#include "app/window_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "support/platform.h"

extern char** environ;

namespace {

// Releases the spawn's attributes and file actions on every way out.
struct CSpawnSetup {
    // bReady means that both objects are initialised. When the second fails, the first is released
    // here, because the destructor then does nothing.
    CSpawnSetup() {
        bReady = posix_spawnattr_init(&attributes) == 0;
        if (bReady && posix_spawn_file_actions_init(&actions) != 0) {
            posix_spawnattr_destroy(&attributes);
            bReady = false;
        }
    }
    ~CSpawnSetup() {
        if (!bReady) return;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    bool bReady = false;
};

// What this process ignores (SIGPIPE) or catches is the window's own affair.
int SetDefaults(posix_spawnattr_t& attributes) {
    sigset_t defaults;
    sigset_t none;
    sigemptyset(&defaults);
    // Across an exec a caught signal returns to its default but an ignored one stays ignored, so
    // the child would otherwise inherit an ignored SIGPIPE.
    for (const int nSignal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&defaults, nSignal);
    }
    // The signal mask is inherited as well; the empty one unblocks whatever the calling thread had
    // blocked.
    sigemptyset(&none);
    short nFlags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
    nFlags |= POSIX_SPAWN_SETSID;
#endif
    int nResult = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (nResult == 0) nResult = posix_spawnattr_setsigmask(&attributes, &none);
    if (nResult == 0) nResult = posix_spawnattr_setflags(&attributes, nFlags);
    return nResult;
}

}  // namespace

std::string WindowProgram() {
    if (platform::RunsFromBuildTree()) return KESTREL_BUILD_WINDOW;
    return (std::filesystem::path(platform::ExecutablePath()).parent_path() / "kestrel-update")
        .string();
}

pid_t StartWindowOn(const std::string& strDeviceFolder, std::string& strError) {
    const std::string strProgram = WindowProgram();
    return StartProgram(strProgram, {strProgram, "--dest", strDeviceFolder}, strError);
}

pid_t StartProgram(const std::string& strProgram, const std::vector<std::string>& args,
                   std::string& strError) {
    CSpawnSetup setup;
    // The posix_spawn calls return their error number instead of setting errno. CSpawnSetup keeps
    // none, so ENOMEM stands for either failed initialisation.
    int nResult = setup.bReady ? 0 : ENOMEM;
    if (nResult == 0) nResult = SetDefaults(setup.attributes);
    if (nResult == 0) {
        nResult = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    std::vector<char*> argv;
    // The pointers borrow the strings of args, which outlive the spawn; the cast only meets the
    // signature, as posix_spawn does not write to them.
    for (const std::string& strArg : args) argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    pid_t nPid = -1;
    if (nResult == 0) {
        // The program is taken as a path, with no search through PATH.
        nResult = posix_spawn(&nPid, strProgram.c_str(), &setup.actions, &setup.attributes,
                              argv.data(), environ);
    }
    if (nResult != 0) {
        strError = std::strerror(nResult);
        return -1;
    }
    return nPid;
}
