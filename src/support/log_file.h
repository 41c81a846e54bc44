#pragma once
// The program's one log file: a line per call, time-stamped, thread-tagged.

#include <cstdio>
#include <mutex>
#include <string>

// Full path of the log file; empty until the window sets it. Calls made
// before that write nothing.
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

private:
    CSTLogFile() = default;
    void TryOpen();
    void WriteLine(const std::string& message);
    void Close();

    std::recursive_mutex m_lock;
    std::FILE* m_pFile = nullptr;
    int m_bOpen = 0;

    friend struct CSTLogFileCloser;
};

// printf-style lines. Both take UTF-8 text.
void Log(CSTLogFile* pLog, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogW(CSTLogFile* pLog, const char* format, ...) __attribute__((format(printf, 2, 3)));
