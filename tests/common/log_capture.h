#pragma once
// The messages logged while a test runs, caught on their way to the log
// without a file: a test that wants to see a line asks for it here.

#include <mutex>
#include <string>
#include <vector>

#include "support/log_file.h"

class CLogCapture : public CLogSink {
public:
    CLogCapture() { CSTLogFile::GetInstance()->SetSink(this); }
    ~CLogCapture() override { CSTLogFile::GetInstance()->SetSink(nullptr); }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    void OnLogMessage(const std::string& strMessage) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(strMessage);
    }

    // The messages so far, each without the line ends it ended in.
    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> messages = m_messages;
        for (std::string& strMessage : messages) {
            while (!strMessage.empty() && (strMessage.back() == '\n' || strMessage.back() == '\r'))
                strMessage.pop_back();
        }
        return messages;
    }
    // The messages so far, one a line.
    std::string Text() const {
        std::string strText;
        for (const std::string& strMessage : Messages()) strText += strMessage + "\n";
        return strText;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
};
