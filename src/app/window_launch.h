#pragma once
// Starts the window, kestrel-update, on a device folder from another program
// (a notice's action): as a process of its own, in a session of its own so
// that a Ctrl-C or the end of its starter does not reach it, without a shell,
// the folder an argument of its own whatever its letters.

#include <sys/types.h>

#include <string>
#include <vector>

// The window's program: the build tree's for a program run from there,
// otherwise the one installed beside the program.
std::string WindowProgram();

// Starts WindowProgram() with "--dest" and strDeviceFolder. The child's pid,
// or -1 with strError set; the caller reaps it.
pid_t StartWindowOn(const std::string& strDeviceFolder, std::string& strError);

// Starts strProgram with args (argv[0] is the program itself) through
// posix_spawn: standard input from /dev/null, the signals set to their
// defaults, this process's environment.
pid_t StartProgram(const std::string& strProgram, const std::vector<std::string>& args,
                   std::string& strError);
