#pragma once
// What a traced run did to the medium: the strace log of kestrel-update-cli
// (strace -f -y -s 2: short data, whole time stamps) read into an ordered list of operations on the
// files beneath the device folder and on the map database, with every file tracked by identity (an
// inode: a path names one, a rename moves it, a descriptor keeps the one it opened).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CMediumOp {
    enum EKind {
        Create,     // a new file at strPath
        Data,       // its bytes changed: a write, a truncation, an allocation
        FlushFile,  // fsync or fdatasync of one file: its data written before it began
        FlushAll,   // syncfs of the medium, or sync: every file's data written before it began
        WriteBack,  // sync_file_range: starts write-back, waits for nothing, flushes nothing
        Rename,     // strPath onto strPath2
        Unlink,
        SetTime,
        MakeDir,
        Link,     // strPath2 made a second name of strPath
        DbWrite,  // a write to the map database or its journal
        DbFlush,  // fsync or fdatasync of the map database or its journal
        DbBegin,  // the journal created: a transaction starts
    };
    EKind eKind = Create;
    // Where in the log: operations are ordered by nKey. A data write counts
    // from its end, a flush takes effect at its end but covers only data
    // written before nCoverBefore (its start); the rest count from their start.
    std::size_t nKey = 0;
    std::size_t nCoverBefore = 0;
    std::string strCall;   // the traced call, for messages
    std::string strPath;   // relative to the device folder
    std::string strPath2;  // Rename, Link: the new name
    int nInode = -1;
    bool bExchange = false;
    std::int64_t nSize = -1;  // Data: the file's size after it
    bool bHasTime = false;    // SetTime: the modification time set
    std::int64_t nSec = 0;
    std::int64_t nNsec = 0;
};

struct CTracedInode {
    bool bOlder = false;             // on the medium before the run
    std::string strOlderPath;        // then: its path before the run, relative
    std::vector<std::string> names;  // every name it had, relative
    std::int64_t nInitialSize = 0;
    std::int64_t nFinalSize = 0;
};

struct CMediumTrace {
    std::vector<CMediumOp> ops;
    std::vector<CTracedInode> inodes;
    // Paths and inodes before and after the run.
    std::map<std::string, int> before;
    std::map<std::string, int> after;
    std::size_t nLines = 0;
    std::size_t nUnfinished = 0;  // calls split by another thread's
};

// Reads strLogPath, written by strace -f -y -s 0 over a run on strDevice
// (absolute, no trailing separator). initial lists the regular files beneath
// strDevice before the run, relative, with their sizes. False with strError
// when the log cannot be read.
bool ReadMediumTrace(const std::string& strLogPath, const std::string& strDevice,
                     const std::map<std::string, std::int64_t>& initial, CMediumTrace& trace,
                     std::string& strError);

// The system calls the log must hold, for strace -e trace=. Names that an
// architecture lacks are marked optional.
std::string TracedCalls();

// A partial download or a chart reduction's temporary, not a file the user
// sees.
bool IsTemporaryName(const std::string& strPath);
