#pragma once
// The partial file of a file fetch: how large it may grow, how it is opened
// (never through a link), written and read back into its digest.

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/url_transfer.h"

class CThreadedMd5;

namespace url_transfer {

// A declared size should be exact; the slack only forgives a document a
// little behind its file. Small files get a fixed floor instead.
constexpr std::int64_t kMinSlackBytes = 64 * 1024;
constexpr std::int64_t kSlackDivisor = 16;
// With no declared size: the largest file a FAT32 medium can hold.
constexpr std::int64_t kUnknownSizeBound = 0xFFFFFFFFll;
// Reading back a resumed part: block size, and how often the caller hears of it.
constexpr size_t kHashBlockBytes = 1024 * 1024;
constexpr std::int64_t kReportEveryBytes = 8 * 1024 * 1024;

// a + b with negatives taken as 0, saturating instead of overflowing.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b);
// The declared size as a byte count: a negative size counts as 0 (not known).
std::int64_t DeclaredBytes(std::int64_t nSize);
// The most bytes the fetch's file may have (see FileFromUrl).
std::int64_t FileBound(const CFileFetch& fetch, std::int64_t nDeclaredSize);

// A file descriptor that is closed when it goes.
class CFd {
public:
    explicit CFd(int nFd = -1) : m_nFd(nFd) {}
    ~CFd();
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_nFd; }
    // Closes now; false when the close reports an error (data not written).
    bool Close();

private:
    int m_nFd;
};

// Opens the partial file for reading and writing. A symlink, a hard link to
// another name, a pipe or any other non-plain entry in its place is removed
// and a new file made; nothing is ever opened through a link. -1 with errno
// set when no plain file can be had (a folder in the way, no rights).
int OpenPartFile(const std::string& strPath);
// The bytes written; fewer than nBytes after an error.
size_t WriteAll(int nFd, const char* pData, size_t nBytes);

// Starts writing the file's bytes [nFrom, nFrom + nBytes) to the medium
// without waiting for them, so that the flush at the end of a run finds
// little left to do: the medium is written while the rest of the file still
// arrives. Only a hint; where the system has no such call, nothing happens.
void StartWriteBack(int nFd, std::int64_t nFrom, std::int64_t nBytes);
// How much is written before the written bytes are sent on to the medium.
constexpr std::int64_t kWriteBackEveryBytes = 32 * 1024 * 1024;
// A multiple of every page size in use.
constexpr std::int64_t kWriteBackAlignBytes = 64 * 1024;
// Hashes the first nSize bytes of the file, telling the caller now and then
// that the transfer is busy, so that a large part read back does not look
// like a hang.
bool HashExisting(int nFd, std::int64_t nSize, CThreadedMd5& md5,
                  const CTransferProgress& progress);

}  // namespace url_transfer
