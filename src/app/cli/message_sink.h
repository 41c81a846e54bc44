#pragma once
// Where a command's lines for the user go: the terminal's own output, or,
// under --json, standard error beside the JSON on standard output.

#include <string>

class CMessageSink {
public:
    virtual ~CMessageSink() = default;
    // A line for the user (ending in "\n"), said whatever the output level.
    virtual void PrintMessage(const std::string& strText) = 0;
    // A remark that --quiet leaves out.
    virtual void PrintInfo(const std::string& strText) = 0;
};
