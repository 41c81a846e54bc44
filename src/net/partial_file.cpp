/*
 * Works out how many bytes a downloaded file may have and handles its descriptor, from opening
 * through writing to reading it back. OpenPartFile hands out a descriptor only for a regular file
 * with a single name, which a CFd can then own. WriteAll and StartWriteBack work on the open
 * descriptor, and HashExisting feeds an existing part into the digest so that a fetch can go on
 * from its end.
 */
#include "net/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <new>

#include "net/threaded_md5.h"

namespace url_transfer {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    if (a < 0) a = 0;
    if (b < 0) b = 0;
    // Compares before adding, since signed overflow is undefined; both values are at least 0 here,
    // so kInt64Max - b cannot overflow either.
    return a > kInt64Max - b ? kInt64Max : a + b;
}

std::int64_t DeclaredBytes(std::int64_t nSize) { return nSize > 0 ? nSize : 0; }

std::int64_t FileBound(const CFileFetch& fetch, std::int64_t nDeclaredSize) {
    if (fetch.m_nMaxBytes >= 0) return fetch.m_nMaxBytes;
    std::int64_t nDeclared = DeclaredBytes(nDeclaredSize);
    if (nDeclared == 0) return kUnknownSizeBound;
    // With 1,000,000 bytes declared, a sixteenth is 62,500, so the floor of 65,536 wins and the
    // bound is 1,065,536. From 1 MiB upwards the sixteenth is at least as large as the floor.
    return SaturatingAdd(nDeclared, std::max(kMinSlackBytes, nDeclared / kSlackDivisor));
}

CFd::~CFd() {
    if (m_nFd >= 0) close(m_nFd);
}

bool CFd::Close() {
    int nFd = m_nFd;
    // Forgotten before the close, so that the destructor cannot close the same number again, even
    // when this close fails.
    m_nFd = -1;
    return nFd < 0 || close(nFd) == 0;
}

namespace {

bool IsPlainFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

}  // namespace

int OpenPartFile(const std::string& strPath) {
    for (int nTry = 0; nTry < 3; ++nTry) {
        struct stat st {};
        if (lstat(strPath.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            if (!IsPlainFile(st)) {
                if (unlink(strPath.c_str()) != 0 && errno != ENOENT) return -1;
            } else {
                // O_NONBLOCK: a pipe swapped in meanwhile must not block the open.
                int nFd = open(strPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (nFd >= 0) {
                    // Checks what was really opened, since the name may have come to mean another
                    // file after lstat.
                    if (fstat(nFd, &st) == 0 && IsPlainFile(st)) {
                        fcntl(nFd, F_SETFL, fcntl(nFd, F_GETFL) & ~O_NONBLOCK);
                        return nFd;
                    }
                    close(nFd);
                    continue;  // swapped meanwhile: look again
                }
                if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;
                return -1;
            }
        } else if (errno != ENOENT) {
            return -1;
        }
        // O_EXCL fails with EEXIST if anything took the name since the look above, and the loop
        // then starts over.
        int nFd = open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (nFd >= 0 || errno != EEXIST) return nFd;
    }
    errno = EEXIST;
    return -1;
}

size_t WriteAll(int nFd, const char* pData, size_t nBytes) {
    size_t nWritten = 0;
    while (nWritten < nBytes) {
        ssize_t n = write(nFd, pData + nWritten, nBytes - nWritten);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        nWritten += static_cast<size_t>(n);
    }
    return nWritten;
}

void StartWriteBack(int nFd, std::int64_t nFrom, std::int64_t nBytes) {
#ifdef __linux__
    // Errors are of no consequence: the flush at the end still writes all.
    sync_file_range(nFd, static_cast<off_t>(nFrom), static_cast<off_t>(nBytes),
                    SYNC_FILE_RANGE_WRITE);
#else
    (void)nFd;
    (void)nFrom;
    (void)nBytes;
#endif
}

bool HashExisting(int nFd, std::int64_t nSize, CThreadedMd5& md5,
                  const CTransferProgress& progress) {
    md5.Restart();
    std::unique_ptr<char[]> pBuffer(new (std::nothrow) char[kHashBlockBytes]);
    if (!pBuffer) return false;
    std::int64_t nSinceReport = 0;
    while (md5.Bytes() < nSize) {
        size_t nWant = static_cast<size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(kHashBlockBytes), nSize - md5.Bytes()));
        ssize_t nRead = pread(nFd, pBuffer.get(), nWant, static_cast<off_t>(md5.Bytes()));
        if (nRead < 0 && errno == EINTR) continue;
        // A read of 0 means the file is shorter than nSize; without this exit the loop would never
        // end.
        if (nRead <= 0) return false;
        md5.Update(pBuffer.get(), static_cast<size_t>(nRead));
        nSinceReport += nRead;
        if (progress && nSinceReport >= kReportEveryBytes) {
            progress(-1, -1);  // the read goes on whatever the answer: it is local
            nSinceReport = 0;
        }
    }
    return true;
}

}  // namespace url_transfer
