// Temporary no-op implementations so that every layer links while the support
// layer is being written. Each function moves to its real unit and leaves here.
#include <cstdarg>

#include "support/file_utils.h"
#include "support/log_file.h"
#include "support/platform.h"

std::string g_LogFilePath;
CSTLogFile* CSTLogFile::GetInstance() {
    // Made on the first call, so the pointer is never null and is the same for every caller, even
    // during the start-up of other static objects.
    static CSTLogFile log;
    return &log;
}
CSTLogFile::~CSTLogFile() = default;
void CSTLogFile::WriteMessage(const std::string&) {}
// The arguments after the format are never read, so nothing is formatted.
void Log(CSTLogFile*, const char*, ...) {}
void LogW(CSTLogFile*, const char*, ...) {}

void CreateDirectoryPath(const std::string&) {}
std::string FileMd5Hex(const std::string&) { return {}; }
std::string ReadTextFileUtf8(const std::string&) { return {}; }
// The vector is left as it was, not cleared.
int SplitString(std::vector<std::string>&, const std::string&, const std::string&) { return 0; }
void SetFileTimes(const std::string&, std::time_t) {}

namespace platform {
// No file operation here touches the disk: nothing exists, and each rename or deletion reports
// failure.
bool PathExists(const std::string&) { return false; }
bool RenameNoReplace(const std::string&, const std::string&) { return false; }
bool DeleteFile(const std::string&) { return false; }
// The time is not written, so a caller must test the result before using it.
bool GetLastWriteTime(const std::string&, std::time_t&) { return false; }
bool MakeCalendarTime(const std::tm&, int, std::time_t&) { return false; }
bool ToLocalTime(std::time_t, std::tm&) { return false; }
std::time_t UtcFieldsToCalendarTime(const std::tm&) { return 0; }
long PresentUtcOffsetSeconds() { return 0; }
std::string UserDataFolder() { return {}; }
std::string FindRemovableMedium() { return {}; }
std::string HomeFolder() { return {}; }
// 9 is English.
int UserInterfaceLanguage() { return 9; }
void SetRootForTesting(const std::string&) {}
void SetEnvironmentForTesting(std::function<const char*(const char*)>) {}
// Every variable reads as unset, whatever lookup was handed in above.
const char* GetEnv(const char*) { return nullptr; }
}  // namespace platform
