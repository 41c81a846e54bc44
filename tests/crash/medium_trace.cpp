/*
 * Turns a strace log of a program into a list of operations on the files beneath one device
 * folder, with the names and sizes those files had before and after. ReadMediumTrace first has
 * ReadRawCalls join and split the log lines into CRawCall records, then passes them one by one to
 * a CTraceReader, which follows descriptors, names and sizes and appends a CMediumOp for what
 * matters. Start must run before the first Handle and Finish after the last one, since they take
 * the snapshots of names. A file is known throughout by its index in the trace's inode list, so it
 * keeps its identity across renames and links. Sorting by key comes last, once the state no longer
 * depends on the order of the calls.
 */
#include "crash/medium_trace.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

namespace {

// Negative, so it can't match a descriptor in the table, and Resolve takes any negative directory
// argument as the working folder.
constexpr int kAtFdCwd = -100;

// One complete call. nStart and nEnd are the same line unless the call was interrupted, in which
// case they are the lines of its two halves.
struct CRawCall {
    std::size_t nStart = 0;  // log lines, from 1
    std::size_t nEnd = 0;
    std::string strName;
    std::vector<std::string> args;
    std::string strReturn;  // "19</path>", "0", "-1 ENOENT (...)"
    std::string strText;    // for messages
};

// Splits "a, {b, c}, "d, e"" at the commas outside brackets, strings and
// -y decorations.
std::vector<std::string> SplitArgs(const std::string& strArgs) {
    // The positions in the result have to match the positions in the system call, because Handle
    // picks arguments by index. An iovec list in brackets therefore counts as one argument.
    std::vector<std::string> args;
    std::string strCurrent;
    int nDepth = 0;
    bool bString = false;
    bool bDecoration = false;
    for (std::size_t i = 0; i < strArgs.size(); ++i) {
        const char ch = strArgs[i];
        if (bString) {
            strCurrent += ch;
            // An escaped character is copied together with its backslash, so that \" doesn't end
            // the string. The escapes themselves are undone later by ParseString.
            if (ch == '\\' && i + 1 < strArgs.size())
                strCurrent += strArgs[++i];
            else if (ch == '"')
                bString = false;
            continue;
        }
        if (bDecoration) {
            strCurrent += ch;
            if (ch == '>') bDecoration = false;
            continue;
        }
        // A '<' opens a decoration only straight after a digit or AT_FDCWD, as in 19</a, b>. The
        // comma and any brackets in such a path are then copied as plain text.
        if (ch == '"') {
            bString = true;
        } else if (ch == '<' && !strCurrent.empty() &&
                   (std::isdigit(static_cast<unsigned char>(strCurrent.back())) ||
                    strCurrent.ends_with("AT_FDCWD"))) {
            bDecoration = true;
        } else if (ch == '(' || ch == '[' || ch == '{') {
            ++nDepth;
        } else if (ch == ')' || ch == ']' || ch == '}') {
            --nDepth;
        } else if (ch == ',' && nDepth == 0) {
            const std::size_t nFirst = strCurrent.find_first_not_of(' ');
            // An empty argument between two commas is kept as "", which holds the later ones at
            // their index.
            args.push_back(nFirst == std::string::npos ? "" : strCurrent.substr(nFirst));
            strCurrent.clear();
            continue;
        }
        strCurrent += ch;
    }
    const std::size_t nFirst = strCurrent.find_first_not_of(' ');
    // With nothing left there is no last argument, so the empty list of sync() gives an empty
    // vector and not one empty string.
    if (nFirst != std::string::npos) args.push_back(strCurrent.substr(nFirst));
    return args;
}

// "19</a/b>" -> 19 and "/a/b"; "AT_FDCWD</x>" -> kAtFdCwd and "/x".
bool ParseFd(const std::string& strArg, int& nFd, std::string& strPath) {
    // The path is cleared even on failure, while nFd is written only on success. Callers that
    // ignore the result rely on the value they gave nFd beforehand.
    strPath.clear();
    const std::size_t nOpen = strArg.find('<');
    const std::string strNumber = strArg.substr(0, nOpen);
    if (strNumber == "AT_FDCWD") {
        nFd = kAtFdCwd;
    } else {
        // Also turns away results such as "?", which Handle then ignores. "-1 ENOENT (...)" passes
        // here as -1 and is dropped by Handle's own test.
        if (strNumber.empty() ||
            (!std::isdigit(static_cast<unsigned char>(strNumber[0])) && strNumber[0] != '-'))
            return false;
        nFd = std::atoi(strNumber.c_str());
    }
    if (nOpen != std::string::npos) {
        const std::size_t nClose = strArg.find('>', nOpen);
        strPath = strArg.substr(
            nOpen + 1, nClose == std::string::npos ? std::string::npos : nClose - nOpen - 1);
        // The suffix is 10 characters with its space. Without it the path equals the one stored at
        // open, so Lookup still recognises a file that was unlinked while open.
        if (strPath.ends_with(" (deleted)")) strPath.resize(strPath.size() - 10);
    }
    return true;
}

// strace's quoted string, its escapes undone; nullopt for NULL.
std::optional<std::string> ParseString(const std::string& strArg) {
    if (strArg.empty() || strArg[0] != '"') return std::nullopt;
    std::string strOut;
    for (std::size_t i = 1; i < strArg.size(); ++i) {
        const char ch = strArg[i];
        // Stops at the closing quote, so whatever strace puts after it, such as the dots of a
        // shortened string, is left out.
        if (ch == '"') break;
        if (ch != '\\' || i + 1 >= strArg.size()) {
            strOut += ch;
            continue;
        }
        const char next = strArg[++i];
        if (next >= '0' && next <= '7') {
            int nValue = 0;
            int nDigits = 0;
            // Up to three octal digits make one byte: \101 gives 1, then 8, then 65, which is 'A'.
            // A UTF-8 letter arrives as several such escapes and is put together byte by byte.
            while (nDigits < 3 && i < strArg.size() && strArg[i] >= '0' && strArg[i] <= '7') {
                nValue = nValue * 8 + (strArg[i] - '0');
                ++i;
                ++nDigits;
            }
            // The loop above stops one past the last digit, and the for loop steps on again.
            // Without this step back the next character would be lost.
            --i;
            strOut += static_cast<char>(nValue);
        } else if (next == 'x' && i + 2 < strArg.size()) {
            strOut += static_cast<char>(std::strtol(strArg.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            static const std::map<char, char> kEscapes = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'},
                                                          {'v', '\v'}, {'f', '\f'}, {'a', '\a'}};
            const auto it = kEscapes.find(next);
            // Anything not in the table stands for itself, which covers \" and \\.
            strOut += it == kEscapes.end() ? next : it->second;
        }
    }
    return strOut;
}

// Works on the text alone and doesn't look at the file system, so symbolic links are not followed.
// "/a/./b//../c" leaves the parts a and c and gives "/a/c"; a ".." at the root is dropped, and
// nothing left gives "/".
std::string Normalise(const std::string& strPath) {
    std::vector<std::string> parts;
    std::size_t nPos = 0;
    while (nPos <= strPath.size()) {
        const std::size_t nSlash = strPath.find('/', nPos);
        const std::string strPart =
            strPath.substr(nPos, nSlash == std::string::npos ? std::string::npos : nSlash - nPos);
        if (strPart == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!strPart.empty() && strPart != ".") {
            parts.push_back(strPart);
        }
        if (nSlash == std::string::npos) break;
        nPos = nSlash + 1;
    }
    std::string strOut;
    for (const std::string& strPart : parts) strOut += "/" + strPart;
    return strOut.empty() ? "/" : strOut;
}

// Base 0 takes decimal, 0x and octal forms. Reading stops at the first character that doesn't fit,
// so "19</path>" gives 19, and text without a number gives 0.
std::int64_t ParseNumber(const std::string& strArg) {
    return std::strtoll(strArg.c_str(), nullptr, 0);
}

struct COpenFile {
    std::string strPath;  // absolute, as opened
    int nInode = -1;      // a file beneath the device folder
    bool bDb = false;     // the map database or its journal
    // The position for sequential writes: set by lseek and moved on by the bytes written. The
    // pwrite family takes its offset from the arguments and leaves this alone.
    std::int64_t nOffset = 0;
};

class CTraceReader {
public:
    // Keeps a reference to the trace, which has to outlive the reader.
    CTraceReader(const std::string& strDevice, CMediumTrace& trace)
        : m_strDevice(strDevice), m_trace(trace) {}

    // Gives each file already on the medium an inode entry. The keys of the map must be paths
    // relative to the device folder, because later lookups go through Relative.
    void Start(const std::map<std::string, std::int64_t>& initial) {
        for (const auto& [strPath, nSize] : initial) {
            CTracedInode inode;
            inode.bOlder = true;
            inode.strOlderPath = strPath;
            inode.names.push_back(strPath);
            inode.nInitialSize = nSize;
            inode.nFinalSize = nSize;
            m_trace.inodes.push_back(inode);
            m_names[strPath] = static_cast<int>(m_trace.inodes.size()) - 1;
            m_sizes.push_back(nSize);
        }
        // Copied before any call is handled, as m_names changes from here on.
        m_trace.before = m_names;
    }

    void Handle(const CRawCall& call) {
        const std::string& n = call.strName;
        int nRetFd = -1;
        std::string strRetPath;
        const bool bRetFd = ParseFd(call.strReturn, nRetFd, strRetPath);
        const std::int64_t nRet = ParseNumber(call.strReturn);
        // A failed call changed nothing, so it leaves no operation and no state behind.
        if (!bRetFd || nRet < 0) return;
        const auto& a = call.args;
        if (n == "openat" || n == "open" || n == "creat" || n == "openat2") {
            HandleOpen(call, nRetFd, strRetPath);
        } else if (n == "close") {
            // Uses ArgFd and not Lookup, which would add an entry for an unknown descriptor just
            // to have it erased.
            if (int nFd; ArgFd(a, 0, nFd)) m_fds.erase(nFd);
        } else if (n == "dup" || n == "dup2" || n == "dup3" ||
                   (n == "fcntl" && a.size() > 1 && a[1].starts_with("F_DUPFD"))) {
            // The new number gets its own entry, replacing whatever it stood for before, as dup2
            // onto an open descriptor does.
            if (const COpenFile* pFile = Lookup(a, 0)) m_fds[nRetFd] = *pFile;
        } else if (n == "lseek") {
            if (COpenFile* pFile = Lookup(a, 0)) pFile->nOffset = nRet;
        } else if (n == "write" || n == "writev" || n == "sendfile") {
            if (COpenFile* pFile = Lookup(a, 0); pFile && nRet > 0) {
                // Moved first, so that the offset now is the end of the written range, which is
                // what DataOp wants. A write of zero bytes is not recorded.
                pFile->nOffset += nRet;
                DataOp(call, *pFile, pFile->nOffset, false);
            }
        } else if (n == "pwrite64" || n == "pwritev" || n == "pwritev2") {
            if (COpenFile* pFile = Lookup(a, 0); pFile && nRet > 0 && a.size() >= 4)
                DataOp(call, *pFile, ParseNumber(a[3]) + nRet, false);
        } else if (n == "copy_file_range") {
            // The output descriptor is argument 2 here, after the input descriptor and its offset.
            // For sendfile above it is argument 0.
            if (COpenFile* pFile = Lookup(a, 2); pFile && nRet > 0) {
                pFile->nOffset += nRet;
                DataOp(call, *pFile, pFile->nOffset, false);
            }
        } else if (n == "ftruncate") {
            if (COpenFile* pFile = Lookup(a, 0); pFile && a.size() > 1)
                DataOp(call, *pFile, ParseNumber(a[1]), true);
        } else if (n == "truncate") {
            // No descriptor is involved, so the file is found by name and a temporary COpenFile
            // carries its inode to DataOp.
            const std::string strPath = Resolve(call, kAtFdCwd, "", 0);
            if (const auto it = m_names.find(Relative(strPath)); it != m_names.end()) {
                COpenFile file;
                file.nInode = it->second;
                DataOp(call, file, a.size() > 1 ? ParseNumber(a[1]) : 0, true);
            }
        } else if (n == "fallocate") {
            if (COpenFile* pFile = Lookup(a, 0); pFile && a.size() >= 4) {
                const bool bKeepSize = a[1].find("KEEP_SIZE") != std::string::npos;
                // An end of -1 is never above the current size, so with KEEP_SIZE the operation is
                // recorded but the size stays. Otherwise offset 4096 and length 8192 give an end
                // of 12288.
                DataOp(call, *pFile, bKeepSize ? -1 : ParseNumber(a[2]) + ParseNumber(a[3]), false);
            }
        } else if (n == "fsync" || n == "fdatasync") {
            if (const COpenFile* pFile = Lookup(a, 0)) {
                if (pFile->nInode >= 0)
                    Push(call, CMediumOp::FlushFile, pFile->nInode);
                else if (pFile->bDb)
                    Push(call, CMediumOp::DbFlush, -1);
            }
        } else if (n == "syncfs") {
            int nFd = -1;
            std::string strPath;
            // Tested with IsOnMedium because the descriptor may be the device folder itself, which
            // IsBeneath leaves out.
            if (!a.empty() && ParseFd(a[0], nFd, strPath) && IsOnMedium(strPath))
                Push(call, CMediumOp::FlushAll, -1);
        } else if (n == "sync") {
            Push(call, CMediumOp::FlushAll, -1);
        } else if (n == "sync_file_range") {
            if (const COpenFile* pFile = Lookup(a, 0); pFile && pFile->nInode >= 0)
                Push(call, CMediumOp::WriteBack, pFile->nInode);
        } else if (n == "rename" || n == "renameat" || n == "renameat2") {
            // The *at forms put a directory descriptor before each path, which shifts the path
            // arguments from 0 and 1 to 1 and 3.
            const bool bAt = n != "rename";
            const std::string strFrom = Resolve(call, bAt ? 0 : -1, "", bAt ? 1 : 0);
            const std::string strTo = Resolve(call, bAt ? 2 : -1, "", bAt ? 3 : 1);
            HandleRename(call, strFrom, strTo,
                         n == "renameat2" && a.size() > 4 &&
                             a[4].find("RENAME_EXCHANGE") != std::string::npos);
        } else if (n == "unlink" || n == "unlinkat") {
            const bool bAt = n == "unlinkat";
            // Removing a folder is not an unlink here; m_names holds files only.
            if (bAt && a.size() > 2 && a[2].find("AT_REMOVEDIR") != std::string::npos) return;
            const std::string strPath = Resolve(call, bAt ? 0 : -1, "", bAt ? 1 : 0);
            const std::string strRelative = Relative(strPath);
            if (const auto it = m_names.find(strRelative); it != m_names.end()) {
                CMediumOp& op = Push(call, CMediumOp::Unlink, it->second);
                op.strPath = strRelative;
                // Only the name goes. The inode entry and its size stay, so writes through a
                // descriptor still open are credited to the same file.
                m_names.erase(it);
            }
        } else if (n == "utimensat") {
            HandleSetTime(call);
        } else if (n == "mkdir" || n == "mkdirat") {
            const bool bAt = n == "mkdirat";
            const std::string strPath = Resolve(call, bAt ? 0 : -1, "", bAt ? 1 : 0);
            if (IsBeneath(strPath)) Push(call, CMediumOp::MakeDir, -1).strPath = Relative(strPath);
        } else if (n == "link" || n == "linkat") {
            const bool bAt = n == "linkat";
            const std::string strFrom = Resolve(call, bAt ? 0 : -1, "", bAt ? 1 : 0);
            const std::string strTo = Resolve(call, bAt ? 2 : -1, "", bAt ? 3 : 1);
            const auto it = m_names.find(Relative(strFrom));
            if (it != m_names.end() && IsBeneath(strTo)) {
                CMediumOp& op = Push(call, CMediumOp::Link, it->second);
                op.strPath = Relative(strFrom);
                op.strPath2 = Relative(strTo);
                // Both names now lead to one inode index, so a write through either changes the
                // same size.
                m_names[op.strPath2] = it->second;
                m_trace.inodes[static_cast<std::size_t>(it->second)].names.push_back(op.strPath2);
            }
        }
    }

    void Finish() {
        m_trace.after = m_names;
        for (std::size_t i = 0; i < m_trace.inodes.size(); ++i)
            m_trace.inodes[i].nFinalSize = m_sizes[i];
    }

private:
    bool IsOnMedium(const std::string& strPath) const {
        // The added slash keeps a neighbour out: with the device /mnt/sd, the path /mnt/sd2/x is
        // not on the medium. The device path must therefore come without a trailing slash.
        return strPath == m_strDevice || strPath.starts_with(m_strDevice + "/");
    }
    bool IsBeneath(const std::string& strPath) const {
        return strPath.starts_with(m_strDevice + "/");
    }
    std::string Relative(const std::string& strPath) const {
        // Paths outside the folder all become "", which callers treat as not found, so the initial
        // map must not hold an empty name.
        return IsBeneath(strPath) ? strPath.substr(m_strDevice.size() + 1) : std::string();
    }
    static bool IsDbPath(const std::string& strPath) {
        return strPath.ends_with("/KestrelUpdate.db") ||
               strPath.ends_with("/KestrelUpdate.db-journal") ||
               strPath.ends_with("/KestrelUpdate.db-wal");
    }

    static bool ArgFd(const std::vector<std::string>& args, std::size_t nIndex, int& nFd) {
        std::string strPath;
        return nIndex < args.size() && ParseFd(args[nIndex], nFd, strPath);
    }

    // The open file an argument names; one opened before the log began, or
    // in another process, is taken by the path strace shows for it.
    COpenFile* Lookup(const std::vector<std::string>& args, std::size_t nIndex) {
        int nFd = -1;
        std::string strPath;
        if (nIndex >= args.size() || !ParseFd(args[nIndex], nFd, strPath)) return nullptr;
        // An entry is trusted if strace shows no path, the path from the open, or the file's
        // present name after a rename. For a file on the medium any other path means the number
        // now stands for something else, and the entry is built anew below.
        auto it = m_fds.find(nFd);
        if (it != m_fds.end() && (strPath.empty() || it->second.strPath == strPath ||
                                  it->second.nInode < 0 || CurrentPath(it->second) == strPath))
            return &it->second;
        if (strPath.empty()) return nullptr;
        COpenFile file;
        file.strPath = strPath;
        file.bDb = IsDbPath(strPath);
        if (const auto name = m_names.find(Relative(strPath)); name != m_names.end())
            file.nInode = name->second;
        m_fds[nFd] = file;
        // The pointer leads into a std::map, so it stays valid while other descriptors are added,
        // until this one is erased.
        return &m_fds[nFd];
    }

    std::string CurrentPath(const COpenFile& file) const {
        // With several links the first name in map order is returned; an unlinked file gives an
        // empty string.
        for (const auto& [strName, nInode] : m_names)
            if (nInode == file.nInode) return m_strDevice + "/" + strName;
        return {};
    }

    // The absolute path of the call's path argument nPathArg, relative to the
    // directory descriptor argument nDirArg (-1: the working folder).
    std::string Resolve(const CRawCall& call, int nDirArg, const std::string& strGiven,
                        std::size_t nPathArg) {
        std::string strPath = strGiven;
        if (strPath.empty()) {
            if (nPathArg >= call.args.size()) return {};
            const auto text = ParseString(call.args[nPathArg]);
            if (!text) return {};
            strPath = *text;
        }
        if (strPath.starts_with("/proc/")) {
            // /proc/self/fd/N/rest, as the chart library's files are named.
            const std::size_t nFdPos = strPath.find("/fd/");
            if (nFdPos != std::string::npos) {
                // If descriptor 7 was opened as /m/charts, then /proc/self/fd/7/a.part becomes
                // /m/charts/a.part. Without a slash after the number the path is the descriptor's
                // own.
                const std::size_t nNumber = nFdPos + 4;
                const std::size_t nSlash = strPath.find('/', nNumber);
                const int nFd = std::atoi(strPath.substr(nNumber, nSlash - nNumber).c_str());
                const auto it = m_fds.find(nFd);
                if (it != m_fds.end())
                    return Normalise(it->second.strPath +
                                     (nSlash == std::string::npos ? "" : strPath.substr(nSlash)));
            }
            return Normalise(strPath);
        }
        if (strPath.starts_with("/")) return Normalise(strPath);
        std::string strBase;
        if (nDirArg >= 0 && static_cast<std::size_t>(nDirArg) < call.args.size()) {
            int nFd = -1;
            // The result can be ignored: on failure nFd stays -1 and the base stays empty, which
            // leads to the fallback.
            ParseFd(call.args[static_cast<std::size_t>(nDirArg)], nFd, strBase);
            if (strBase.empty()) {
                if (const auto it = m_fds.find(nFd); it != m_fds.end())
                    strBase = it->second.strPath;
            }
        }
        if (strBase.empty()) strBase = m_strCwd;
        return Normalise(strBase + "/" + strPath);
    }

    // Appends an operation and returns it for the caller to complete. The reference points into a
    // vector, so it must be used before the next Push.
    CMediumOp& Push(const CRawCall& call, CMediumOp::EKind eKind, int nInode) {
        CMediumOp op;
        op.eKind = eKind;
        op.nInode = nInode;
        op.strCall = call.strText.size() > 300 ? call.strText.substr(0, 300) + "..." : call.strText;
        const bool bAtEnd = eKind == CMediumOp::Data || eKind == CMediumOp::FlushFile ||
                            eKind == CMediumOp::FlushAll || eKind == CMediumOp::DbWrite ||
                            eKind == CMediumOp::DbFlush;
        op.nKey = bAtEnd ? call.nEnd : call.nStart;
        // The start line whatever the kind, so a flush keyed by its end still tells where it
        // began.
        op.nCoverBefore = call.nStart;
        if (nInode >= 0) {
            const auto& names = m_trace.inodes[static_cast<std::size_t>(nInode)].names;
            // The newest name recorded for the inode. Callers that work on a particular name
            // overwrite it.
            if (!names.empty()) op.strPath = names.back();
        }
        m_trace.ops.push_back(op);
        return m_trace.ops.back();
    }

    // nEnd is the end of the written range, or the new size for a truncation. At size 100, a write
    // ending at 130 grows the file to 130 and one ending at 70 leaves it at 100, while truncating
    // to 30 sets 30.
    void DataOp(const CRawCall& call, const COpenFile& file, std::int64_t nEnd, bool bTruncate) {
        if (file.bDb) {
            Push(call, CMediumOp::DbWrite, -1);
            return;
        }
        if (file.nInode < 0) return;
        std::int64_t& nSize = m_sizes[static_cast<std::size_t>(file.nInode)];
        if (bTruncate)
            nSize = nEnd;
        else if (nEnd > nSize)
            nSize = nEnd;
        Push(call, CMediumOp::Data, file.nInode).nSize = nSize;
    }

    void HandleOpen(const CRawCall& call, int nFd, const std::string& strPath) {
        const std::string strFlags =
            call.strName == "creat" ? std::string("O_CREAT|O_TRUNC") : call.strText;
        COpenFile file;
        file.strPath = strPath;
        file.bDb = IsDbPath(strPath);
        if (file.bDb && strPath.ends_with("-journal") &&
            strFlags.find("O_CREAT") != std::string::npos)
            Push(call, CMediumOp::DbBegin, -1);
        // A folder gets no inode, but its path is still stored below so that Resolve can use the
        // descriptor as a base.
        const bool bDirectory = strFlags.find("O_DIRECTORY") != std::string::npos;
        const std::string strRelative = Relative(strPath);
        if (!strRelative.empty() && !bDirectory) {
            const auto it = m_names.find(strRelative);
            if (it != m_names.end()) {
                file.nInode = it->second;
                if (strFlags.find("O_TRUNC") != std::string::npos) DataOp(call, file, 0, true);
            } else {
                // A name not known so far is recorded as a new file, so the initial map has to
                // list the files that were already there.
                CTracedInode inode;
                inode.names.push_back(strRelative);
                m_trace.inodes.push_back(inode);
                m_sizes.push_back(0);
                file.nInode = static_cast<int>(m_trace.inodes.size()) - 1;
                m_names[strRelative] = file.nInode;
                Push(call, CMediumOp::Create, file.nInode);
            }
        }
        // Replaces any earlier entry for this number.
        m_fds[nFd] = file;
    }

    void HandleRename(const CRawCall& call, const std::string& strFrom, const std::string& strTo,
                      bool bExchange) {
        const std::string strFromRel = Relative(strFrom);
        const std::string strToRel = Relative(strTo);
        const auto it = m_names.find(strFromRel);
        if (strFromRel.empty() || it == m_names.end()) return;
        const int nInode = it->second;
        if (strToRel.empty()) {  // moved off the medium: gone from it
            Push(call, CMediumOp::Unlink, nInode).strPath = strFromRel;
            m_names.erase(it);
            return;
        }
        CMediumOp& op = Push(call, CMediumOp::Rename, nInode);
        op.strPath = strFromRel;
        op.strPath2 = strToRel;
        op.bExchange = bExchange;
        const auto target = m_names.find(strToRel);
        if (bExchange && target != m_names.end()) {
            // Only the indices change places; both names remain. After the swap target holds the
            // moved inode and it the other one, so each gets its new name added to its history.
            std::swap(it->second, target->second);
            m_trace.inodes[static_cast<std::size_t>(target->second)].names.push_back(strToRel);
            m_trace.inodes[static_cast<std::size_t>(it->second)].names.push_back(strFromRel);
            return;
        }
        m_names.erase(it);
        // If another file had this name, it loses it here, but its inode entry and size remain in
        // the trace.
        m_names[strToRel] = nInode;
        m_trace.inodes[static_cast<std::size_t>(nInode)].names.push_back(strToRel);
    }

    void HandleSetTime(const CRawCall& call) {
        const auto& a = call.args;
        if (a.size() < 3) return;
        int nInode = -1;
        // futimens reaches the kernel as utimensat with a NULL path, so the file is the descriptor
        // itself.
        if (a[1] == "NULL") {
            if (const COpenFile* pFile = Lookup(a, 0)) nInode = pFile->nInode;
        } else {
            const auto it = m_names.find(Relative(Resolve(call, 0, "", 1)));
            if (it != m_names.end()) nInode = it->second;
        }
        if (nInode < 0) return;
        CMediumOp& op = Push(call, CMediumOp::SetTime, nInode);
        // [{atime}, {mtime}]: the second one.
        const std::size_t nSecond = a[2].find("tv_sec=", a[2].find("tv_sec=") + 1);
        if (nSecond != std::string::npos && a[2] != "NULL") {
            const std::size_t nNsec = a[2].find("tv_nsec=", nSecond);
            const std::string strSec = a[2].substr(nSecond + 7);
            // Symbolic values such as UTIME_NOW don't start with a digit, so for them bHasTime is
            // not set.
            if (std::isdigit(static_cast<unsigned char>(strSec[0])) && nNsec != std::string::npos &&
                std::isdigit(static_cast<unsigned char>(a[2][nNsec + 8]))) {
                op.bHasTime = true;
                op.nSec = ParseNumber(strSec);
                op.nNsec = ParseNumber(a[2].substr(nNsec + 8));
            }
        }
    }

    std::string m_strDevice;
    std::string m_strCwd = "/";
    CMediumTrace& m_trace;
    // Present names relative to the device folder, each with its index into m_trace.inodes.
    // Several names may share an index, and an unlinked file has none.
    std::map<std::string, int> m_names;
    // Present sizes, parallel to m_trace.inodes: whatever adds to one must add to the other.
    std::vector<std::int64_t> m_sizes;
    std::map<int, COpenFile> m_fds;
};

// "PID name(args) = ret", with the halves of a call that another thread
// interrupted put together again.
bool ReadRawCalls(const std::string& strLogPath, std::vector<CRawCall>& calls, std::size_t& nLines,
                  std::size_t& nUnfinished) {
    std::ifstream in(strLogPath);
    if (!in) return false;
    // The first half of an interrupted call and its line, by PID. A thread can be inside only one
    // call at a time, so one entry for each is enough.
    std::map<std::string, std::pair<std::string, std::size_t>> pending;
    std::string strLine;
    nLines = 0;
    while (std::getline(in, strLine)) {
        ++nLines;
        const std::size_t nPidEnd = strLine.find(' ');
        if (nPidEnd == std::string::npos) continue;
        const std::string strPid = strLine.substr(0, nPidEnd);
        // Skips all the spaces, as strace pads short PIDs.
        std::string strRest = strLine.substr(strLine.find_first_not_of(' ', nPidEnd));
        std::size_t nStart = nLines;
        if (strRest.ends_with(" <unfinished ...>")) {
            pending[strPid] = {strRest.substr(0, strRest.size() - 17), nLines};
            // Counts each interrupted call, including those joined again later.
            ++nUnfinished;
            continue;
        }
        if (strRest.starts_with("<... ")) {
            const std::size_t nResumed = strRest.find(" resumed>");
            const auto it = pending.find(strPid);
            if (nResumed == std::string::npos || it == pending.end()) continue;
            // "fsync(7" and "<... fsync resumed>) = 0" become "fsync(7) = 0"; 17 and 9 are the
            // lengths of the two markers cut away.
            strRest = it->second.first + strRest.substr(nResumed + 9);
            nStart = it->second.second;
            pending.erase(it);
        }
        // A resumed call pads its result: ")             = 0".
        const std::size_t nOpen = strRest.find('(');
        // Searched from the end, since an argument string may hold " = " as well.
        const std::size_t nSign = strRest.rfind(" = ");
        const std::size_t nClose =
            nSign == std::string::npos ? std::string::npos : strRest.find_last_not_of(' ', nSign);
        if (nOpen == std::string::npos || nClose == std::string::npos || nClose <= nOpen ||
            strRest[nClose] != ')') {
            // Signal and exit notices don't have the form of a call and are passed over here.
            continue;
        }
        CRawCall call;
        call.nStart = nStart;
        call.nEnd = nLines;
        call.strName = strRest.substr(0, nOpen);
        call.args = SplitArgs(strRest.substr(nOpen + 1, nClose - nOpen - 1));
        call.strReturn = strRest.substr(nSign + 3);
        call.strText = strRest;
        calls.push_back(std::move(call));
    }
    return true;
}

}  // namespace

bool ReadMediumTrace(const std::string& strLogPath, const std::string& strDevice,
                     const std::map<std::string, std::int64_t>& initial, CMediumTrace& trace,
                     std::string& strError) {
    // Emptied first, so nothing from an earlier log remains, even when reading fails.
    trace = CMediumTrace();
    std::vector<CRawCall> calls;
    if (!ReadRawCalls(strLogPath, calls, trace.nLines, trace.nUnfinished)) {
        strError = "cannot read " + strLogPath;
        return false;
    }
    CTraceReader reader(strDevice, trace);
    reader.Start(initial);
    // In the order the calls began: descriptors and names as the program saw
    // them. The operations are then put in the order their effects count.
    for (const CRawCall& call : calls) reader.Handle(call);
    reader.Finish();
    // Stable, so operations with equal keys, such as two from one call, stay in the order they
    // were pushed.
    std::stable_sort(trace.ops.begin(), trace.ops.end(),
                     [](const CMediumOp& a, const CMediumOp& b) { return a.nKey < b.nKey; });
    return true;
}

// The list for strace's trace filter, where a leading '?' lets it accept a name the architecture
// doesn't have. A call newly handled in Handle must be added here too, or it won't show up in the
// log.
std::string TracedCalls() {
    return "openat,?open,?creat,?openat2,close,dup,?dup2,dup3,fcntl,lseek,write,writev,pwrite64,"
           "pwritev,?pwritev2,?sendfile,?copy_file_range,ftruncate,?truncate,?fallocate,fsync,"
           "fdatasync,syncfs,?sync,?sync_file_range,?rename,renameat,?renameat2,?unlink,unlinkat,"
           "utimensat,?mkdir,mkdirat,?link,linkat";
}

bool IsTemporaryName(const std::string& strPath) {
    const std::size_t nSlash = strPath.rfind('/');
    // Only the last component counts: "a/x.part" is temporary, "x.part/a" is not.
    const std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    return strName.ends_with(".part") || strName.find(".reduce-") != std::string::npos;
}
