#pragma once
// The few services of the operating system the program needs, behind one narrow
// interface. Tests point them at a fake file-system root and a fake environment.

#include <ctime>
#include <functional>
#include <string>

namespace platform {

// --- files -------------------------------------------------------------------
// True when a file, folder or anything else exists at `path`.
bool PathExists(const std::string& path);
// Renames `from` to `to`, failing (false) when `to` exists already.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Deletes a file; false when there was nothing to delete or it failed.
bool DeleteFile(const std::string& path);
// Last-write time (seconds since 1970 UTC) of exactly that entry; false when
// the entry cannot be looked up.
bool GetLastWriteTime(const std::string& path, std::time_t& tLastWrite);

// --- local time (the C library's rules of the machine's zone) ---------------
// mktime of a local date and time with the given daylight-saving flag
// (1, 0, or -1 to let the library decide); false when it cannot be converted.
bool MakeCalendarTime(const std::tm& local, int nIsDst, std::time_t& tResult);
// localtime of a calendar time; false when it cannot be converted.
bool ToLocalTime(std::time_t t, std::tm& local);
// The broken-down fields read as a UTC date and time (timegm).
std::time_t UtcFieldsToCalendarTime(const std::tm& fields);
// The zone's offset from UTC in seconds at the present moment, daylight
// saving included when it is in force now.
long PresentUtcOffsetSeconds();

// --- the user's machine ------------------------------------------------------
// The per-user folder, ending in a separator: $XDG_DATA_HOME/KestrelUpdater/
// (default ~/.local/share/KestrelUpdater/). Not created here.
std::string UserDataFolder();
// Mount point of the first removable medium, ending in a separator, or empty
// when none is mounted.
std::string FindRemovableMedium();
// The user's home folder (fallback destination), ending in a separator.
std::string HomeFolder();
// User-interface language as a primary language number: 7 German, 9 English
// (also for C, POSIX and nothing set), 12 French, another value for any other
// language.
int UserInterfaceLanguage();

// --- test hooks --------------------------------------------------------------
// Prefix for the system files consulted (/proc/mounts, /sys/block, /media,
// /run/media); empty for the real root.
void SetRootForTesting(const std::string& root);
// Replaces getenv; pass nullptr to restore it.
void SetEnvironmentForTesting(std::function<const char*(const char*)> lookup);
// getenv through the hook above.
const char* GetEnv(const char* name);

}  // namespace platform
