#include "support/log_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

std::string g_LogFilePath;

// Closes the log at process exit. The instance itself is never destroyed, so
// that a line logged from some other static destructor after this one still
// finds a valid object (it is simply not written).
struct CSTLogFileCloser {
    CSTLogFile* m_pLog;
    ~CSTLogFileCloser() { m_pLog->Close(); }
};

namespace {

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    ssize_t nLength = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return nLength > 0 ? std::string(buffer, static_cast<size_t>(nLength)) : std::string();
}

long long PerformanceCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void LocalNow(std::tm& local, unsigned& nMillis) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    localtime_r(&now.tv_sec, &local);
    nMillis = static_cast<unsigned>(now.tv_nsec / 1000000);
}

// The previous start's log keeps its name and extension with ".1" between:
// "KestrelUpdate_log.txt" becomes "KestrelUpdate_log.1.txt".
std::string PreviousLogPath(const std::string& strPath) {
    const size_t nSlash = strPath.rfind('/');
    const size_t nNameStart = nSlash == std::string::npos ? 0 : nSlash + 1;
    const size_t nDot = strPath.rfind('.');
    if (nDot == std::string::npos || nDot <= nNameStart) return strPath + ".1";
    return strPath.substr(0, nDot) + ".1" + strPath.substr(nDot);
}

// The previous start's log moves aside instead of being deleted, so that the
// record of a failed update survives the next try; the one before that goes.
// Only a regular file is moved: a path that names a folder by mistake must
// not carry the folder away. What cannot be moved is deleted as before.
void SetPreviousLogAside(const std::string& strPath) {
    struct stat info {};
    if (lstat(strPath.c_str(), &info) != 0) return;
    if (S_ISREG(info.st_mode) &&
        std::rename(strPath.c_str(), PreviousLogPath(strPath).c_str()) == 0) {
        return;
    }
    unlink(strPath.c_str());
}

void LogV(CSTLogFile* pLog, const char* format, va_list args) {
    if (pLog == nullptr) return;
    char buffer[CSTLogFile::kMaxMessage + 1];
    int nLength = vsnprintf(buffer, sizeof(buffer), format, args);
    if (nLength < 0 || static_cast<size_t>(nLength) > CSTLogFile::kMaxMessage) return;
    pLog->WriteMessage(std::string(buffer, static_cast<size_t>(nLength)));
}

}  // namespace

CSTLogFile* CSTLogFile::GetInstance() {
    static CSTLogFile* s_pLog = new CSTLogFile;
    static CSTLogFileCloser s_closer{s_pLog};
    s_pLog->TryOpen();
    return s_pLog;
}

CSTLogFile::~CSTLogFile() { Close(); }

void CSTLogFile::TryOpen() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bFinished) return;
    if (m_bOpen && m_strOpenPath == g_LogFilePath) return;
    CloseFile();
    if (g_LogFilePath.empty()) return;

    // One log per start, the previous one kept beside it. Should neither the
    // move nor the delete work, the new log is appended to the old file.
    SetPreviousLogAside(g_LogFilePath);
    int nFd = open(g_LogFilePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (nFd < 0) return;
    m_nFd = nFd;
    m_bOpen = 1;
    m_strOpenPath = g_LogFilePath;

    std::tm local{};
    unsigned nMillis = 0;
    LocalNow(local, nMillis);
    LogW(this, "=============================================");
    LogW(this,
         "Log is started on %02u.%02u.%04u, at %02u:%02u:%02u:%03u, executable: %s "
         "(ProcID: 0x%08x), compile time : %s %s",
         static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_mon + 1),
         static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_hour),
         static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec), nMillis,
         ExecutablePath().c_str(), static_cast<unsigned>(getpid()), __DATE__, __TIME__);
}

void CSTLogFile::WriteMessage(const std::string& message) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bOpen || message.size() > kMaxMessage) return;
    WriteLine(message);
}

void CSTLogFile::WriteLine(const std::string& message) {
    // The time stamp is taken under the lock so that lines stay in time order.
    std::tm local{};
    unsigned nMillis = 0;
    LocalNow(local, nMillis);
    char head[96];
    int nHead = snprintf(head, sizeof(head),
                         "%02u:%02u:%02u(%lld),thr 0x%08X : ", static_cast<unsigned>(local.tm_hour),
                         static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                         PerformanceCounter(), static_cast<unsigned>(gettid()));
    if (nHead < 0) return;
    std::string line(head, static_cast<size_t>(nHead));
    line += message;
    line += "\r\n";
    if (line.size() > kMaxLine) return;
    // O_APPEND puts every line at the end; a short write is not retried.
    [[maybe_unused]] ssize_t nWritten = write(m_nFd, line.data(), line.size());
}

void CSTLogFile::CloseFile() {
    if (m_nFd >= 0) close(m_nFd);
    m_nFd = -1;
    m_bOpen = 0;
    m_strOpenPath.clear();
}

void CSTLogFile::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bOpen) LogW(this, "Log finished");
    CloseFile();
    m_bFinished = true;
}

void Log(CSTLogFile* pLog, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(pLog, format, args);
    va_end(args);
}

void LogW(CSTLogFile* pLog, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(pLog, format, args);
    va_end(args);
}
