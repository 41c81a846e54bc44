#pragma once
// The program's one log file: a line per call, time-stamped, thread-tagged.

#include <cstdio>
#include <mutex>
#include <string>

// Full path of the log file; empty until the window sets it. Calls made
// before that write nothing. Setting another path later closes the file and
// starts a new log there (the program sets it once; tests set one per case).
// Starting a log moves the file found at the path to the same name with ".1"
// before its extension (KestrelUpdate_log.1.txt), replacing an older one.
extern std::string g_LogFilePath;

class CSTLogFile {
public:
    // The process-wide log; tries to open the file whenever it is not open.
    static CSTLogFile* GetInstance();
    virtual ~CSTLogFile();

    CSTLogFile(const CSTLogFile&) = delete;
    CSTLogFile& operator=(const CSTLogFile&) = delete;

    // Writes one formatted line (the message must be at most 1023 bytes and
    // the whole line at most 1024 bytes, otherwise it is dropped whole).
    void WriteMessage(const std::string& message);

    static constexpr size_t kMaxMessage = 1023;
    static constexpr size_t kMaxLine = 1024;

private:
    CSTLogFile() = default;
    void TryOpen();
    void WriteLine(const std::string& message);
    void Close();
    void CloseFile();

    std::recursive_mutex m_lock;
    int m_nFd = -1;
    int m_bOpen = 0;
    // Set once "Log finished" is written: nothing reopens the log at exit.
    bool m_bFinished = false;
    std::string m_strOpenPath;

    friend struct CSTLogFileCloser;
};

// printf-style lines. Both take UTF-8 text and behave alike.
void Log(CSTLogFile* pLog, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogW(CSTLogFile* pLog, const char* format, ...) __attribute__((format(printf, 2, 3)));
