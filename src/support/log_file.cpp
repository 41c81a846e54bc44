#include "support/log_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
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

// Moves the logs one number up to make room for a new one: ".4" replaces
// ".5", ... and the current log becomes ".1". Only regular files are moved,
// so that a path that names a folder by mistake does not carry the folder
// away. A current log that cannot be moved is deleted, so that the new log
// still starts a file of its own.
void SetPreviousLogsAside(const std::string& strPath) {
    struct stat info {};
    for (int n = CSTLogFile::kKeptLogs - 1; n >= 1; --n) {
        const std::string strOlder = NumberedLogPath(strPath, n);
        if (lstat(strOlder.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            std::rename(strOlder.c_str(), NumberedLogPath(strPath, n + 1).c_str());
        }
    }
    if (lstat(strPath.c_str(), &info) != 0) return;
    if (S_ISREG(info.st_mode) &&
        std::rename(strPath.c_str(), NumberedLogPath(strPath, 1).c_str()) == 0) {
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

std::string NumberedLogPath(const std::string& strPath, int n) {
    const size_t nSlash = strPath.rfind('/');
    const size_t nNameStart = nSlash == std::string::npos ? 0 : nSlash + 1;
    const size_t nDot = strPath.rfind('.');
    const std::string strNumber = "." + std::to_string(n);
    if (nDot == std::string::npos || nDot <= nNameStart) return strPath + strNumber;
    return strPath.substr(0, nDot) + strNumber + strPath.substr(nDot);
}

CSTLogFile* CSTLogFile::GetInstance() {
    static CSTLogFile* s_pLog = new CSTLogFile;
    static CSTLogFileCloser s_closer{s_pLog};
    s_pLog->ReleaseChangedPath();
    return s_pLog;
}

CSTLogFile::~CSTLogFile() { Close(); }

void CSTLogFile::ReleaseChangedPath() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bOpen && m_strOpenPath != g_LogFilePath) CloseFile();
}

void CSTLogFile::StartNewLog() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bFinished) return;
    CloseFile();
    if (g_LogFilePath.empty()) return;
    // Should neither the move nor the delete work, the new log is appended
    // to the old file.
    SetPreviousLogsAside(g_LogFilePath);
    TryOpen();
}

std::string CSTLogFile::WrittenPath() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_bOpen ? m_strOpenPath : std::string();
}

int CSTLogFile::OpenError() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_nOpenError;
}

void CSTLogFile::SetSink(CLogSink* pSink) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_pSink = pSink;
}

void CSTLogFile::TryOpen() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bFinished) return;
    if (m_bOpen && m_strOpenPath == g_LogFilePath) return;
    CloseFile();
    if (g_LogFilePath.empty()) return;

    // Never written through a symbolic link: the log goes where its path says.
    int nFd = open(g_LogFilePath.c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (nFd >= 0) {
        struct stat info {};
        if (fstat(nFd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(nFd);
            nFd = -1;
            errno = EINVAL;
        }
    }
    if (nFd < 0) {
        m_nOpenError = errno;
        return;
    }
    m_nOpenError = 0;
    m_nFd = nFd;
    m_bOpen = 1;
    m_strOpenPath = g_LogFilePath;

    std::tm local{};
    unsigned nMillis = 0;
    LocalNow(local, nMillis);
    // The file's own header: no message of the program, so not for the sink.
    WriteLine("=============================================");
    char szStarted[CSTLogFile::kMaxMessage + 1];
    const int nLength = std::snprintf(
        szStarted, sizeof szStarted,
        "Log is started on %02u.%02u.%04u, at %02u:%02u:%02u:%03u, executable: %s "
        "(ProcID: 0x%08x), compile time : %s %s",
        static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_mon + 1),
        static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_hour),
        static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec), nMillis,
        ExecutablePath().c_str(), static_cast<unsigned>(getpid()), __DATE__, __TIME__);
    if (nLength >= 0 && static_cast<size_t>(nLength) <= kMaxMessage) WriteLine(szStarted);
}

void CSTLogFile::WriteMessage(const std::string& message) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (message.size() > kMaxMessage) return;
    if (m_pSink != nullptr) m_pSink->OnLogMessage(message);
    // Opened at the first line, so that a command that logs nothing leaves
    // the file as it was.
    if (!m_bOpen) TryOpen();
    if (!m_bOpen) return;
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
    if (m_bOpen) WriteLine("Log finished");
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
