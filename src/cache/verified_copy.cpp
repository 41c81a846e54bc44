/*
 * Copies an entry to an open destination and tells a bad entry from a failed write. One function
 * hashes the blocks as it copies them; the other skips hashing and leaves the transfer to
 * CopyFileBytes. Bytes are written before the verdict is known, so the output counts only when the
 * result is Verified.
 */
#include "cache/verified_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "cache/store_files.h"
#include "cache/store_key.h"
#include "net/threaded_md5.h"

namespace {

constexpr size_t kCopyBlock = 1 << 20;

}  // namespace

ECopyCheck CopyChecked(int nEntryFd, int nToFd, std::int64_t nSize) {
    std::int64_t nOffset = 0;
    std::int64_t nKernelBytes = 0;
    switch (CopyFileBytes(
        nEntryFd, nOffset, nSize, nToFd,
        [nToFd](const char* pData, size_t nBytes) { return WriteAll(nToFd, pData, nBytes); },
        nKernelBytes)) {
        case EFileCopy::Done:
            return ECopyCheck::Verified;
        case EFileCopy::SourceEnded:
            return ECopyCheck::Damaged;
        case EFileCopy::WriteFailed:
            break;
    }
    return ECopyCheck::WriteFailed;
}

ECopyCheck CopyVerified(int nEntryFd, int nToFd, std::string_view digest, std::int64_t nSize) {
    const std::optional<CItemKey> key = MakeItemKey(digest, nSize);
    // A malformed digest or negative size ends here, before anything is written.
    if (!key) return ECopyCheck::Damaged;
    CThreadedMd5 md5;
    const auto pBuffer = std::make_unique<char[]>(kCopyBlock);
    off_t nOffset = 0;
    while (nOffset < nSize) {
        // With 2500000 bytes the reads ask for 1048576, 1048576 and then 402848.
        const auto nWant = static_cast<size_t>(std::min<std::int64_t>(nSize - nOffset, kCopyBlock));
        const ssize_t nRead = ::pread(nEntryFd, pBuffer.get(), nWant, nOffset);
        if (nRead < 0 && errno == EINTR) continue;
        // Zero means the entry ended before nSize bytes.
        if (nRead <= 0) return ECopyCheck::Damaged;
        if (!WriteAll(nToFd, pBuffer.get(), static_cast<size_t>(nRead))) {
            return ECopyCheck::WriteFailed;
        }
        md5.Update(pBuffer.get(), static_cast<size_t>(nRead));
        // Advances by what was read, as pread may return less than asked.
        nOffset += nRead;
    }
    // A byte past the size means the entry is not the file its key names.
    char extra = 0;
    // Only end of file gives 0; a read error gives -1 and also counts as damage.
    if (::pread(nEntryFd, &extra, 1, nOffset) != 0) return ECopyCheck::Damaged;
    return md5.Hex() == key->strDigest ? ECopyCheck::Verified : ECopyCheck::Damaged;
}
