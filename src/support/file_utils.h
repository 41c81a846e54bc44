#pragma once
// Small file and text helpers shared by the run, the transfers and the window.

#include <ctime>
#include <string>
#include <vector>

// Makes sure every folder named by `path` up to its last separator exists;
// the part after the last separator is not created.
void CreateDirectoryPath(const std::string& path);

// MD5 of the file as 32 lower-case hex digits; empty when it cannot be read.
std::string FileMd5Hex(const std::string& path);
// The same of an open file, read from its current offset to its end.
std::string FileMd5HexOfFd(int nFd);

// Text bytes as UTF-8 (byte-order marks for UTF-8 and UTF-16 honoured), CR LF
// turned into LF, cut at the first NUL.
std::string TextUtf8(const std::string& bytes);
// The whole file so; empty when it cannot be read.
std::string ReadTextFileUtf8(const std::string& path);

// Appends the pieces of `text` between occurrences of `separator` to `list`
// and returns how many were appended: 0 when the separator does not occur.
int SplitString(std::vector<std::string>& list, const std::string& text,
                const std::string& separator);

// Sets the last-access and last-write time of an existing, writable file to
// `fileTime` (seconds since 1970 UTC); does nothing otherwise.
void SetFileTimes(const std::string& path, std::time_t fileTime);
// The same for a file opened for writing; false when it is read-only or the
// times cannot be set.
bool SetFileTimesOfFd(int nFd, std::time_t fileTime);
