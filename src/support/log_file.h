#pragma once
// The program's one log file: a line per call, time-stamped, thread-tagged.

#include <cstdio>
#include <mutex>
#include <string>

// Full path of the log file; empty until start-up sets it. Calls made before
// that write nothing. The file is opened at the first line written, and lines
// are added to what it holds: looking at the map list or checking a device
// keeps the log of the last update. StartNewLog (at the start of an update
// run) begins a new file instead and keeps the previous ones under numbered
// names (KestrelUpdate_log.1.txt is the newest of them). Setting another path
// later closes the file; the next line opens the file at the new path.
extern std::string g_LogFilePath;

// Receives every message logged, whether or not a file takes it: tests see
// what was logged without reading a file back.
class CLogSink {
public:
    virtual ~CLogSink() = default;
    // The message as logged (its own line ends included), without the time
    // stamp. Called under the log's lock, from the logging thread.
    virtual void OnLogMessage(const std::string& strMessage) = 0;
};

class CSTLogFile {
public:
    // The process-wide log. Lets go of the file when g_LogFilePath has changed.
    static CSTLogFile* GetInstance();
    virtual ~CSTLogFile();

    // Begins a new log at g_LogFilePath with its header, keeping the previous
    // kKeptLogs logs: the current file becomes ".1", ".1" becomes ".2" and so
    // on; the oldest goes. Only regular files are moved.
    void StartNewLog();
    // The file this process has written lines to, or empty when it has
    // written none (nothing logged yet, or the file could not be opened).
    std::string WrittenPath();
    // The errno of the last failed attempt to open the file; 0 if none failed.
    int OpenError();
    // Also hands every message to pSink from now on; nullptr stops that.
    // The file is written as before.
    void SetSink(CLogSink* pSink);

    CSTLogFile(const CSTLogFile&) = delete;
    CSTLogFile& operator=(const CSTLogFile&) = delete;

    // Writes one formatted line (the message must be at most 1023 bytes and
    // the whole line at most 1024 bytes, otherwise it is dropped whole).
    void WriteMessage(const std::string& message);

    static constexpr size_t kMaxMessage = 1023;
    static constexpr size_t kMaxLine = 1024;
    static constexpr int kKeptLogs = 5;

private:
    CSTLogFile() = default;
    void TryOpen();
    void ReleaseChangedPath();
    void WriteLine(const std::string& message);
    void Close();
    void CloseFile();

    std::recursive_mutex m_lock;
    int m_nFd = -1;
    int m_bOpen = 0;
    // Set once "Log finished" is written: nothing reopens the log at exit.
    bool m_bFinished = false;
    std::string m_strOpenPath;
    int m_nOpenError = 0;
    CLogSink* m_pSink = nullptr;

    friend struct CSTLogFileCloser;
};

// The name of the nth previous log: "KestrelUpdate_log.txt" has
// "KestrelUpdate_log.2.txt" for n = 2.
std::string NumberedLogPath(const std::string& strPath, int n);

// printf-style lines. Both take UTF-8 text and behave alike.
void Log(CSTLogFile* pLog, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogW(CSTLogFile* pLog, const char* format, ...) __attribute__((format(printf, 2, 3)));
