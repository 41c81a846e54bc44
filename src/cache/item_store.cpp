#include "cache/item_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "net/threaded_md5.h"
#include "support/file_utils.h"
#include "support/size_math.h"

namespace {

constexpr int kTempNameTries = 8;
constexpr int kPlaceTries = 3;

// The store's lock file, held (CStoreFlock) exclusively while entries are evicted or cleared, so
// that two programs sharing the store do not remove entries under each
// other's count, and while stale temporary files are swept; shared while a
// writer makes its temporary file and locks it, so that a sweep never takes
// a file between the two for one whose writer has gone.
int OpenLockFile(int nFolder) {
    CStoreFd file(::openat(
        nFolder, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat info {};
    if (!file.IsValid() || ::fstat(file.Get(), &info) != 0) return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return file.Release();
}

// A new temporary file, locked by this writer for as long as it is open.
// The caller holds the store's lock shared.
int CreateTempFile(int nTemp, std::string& strName) {
    for (int i = 0; i < kTempNameTries; ++i) {
        strName = NewTempFileName();
        if (strName.empty()) return -1;
        CStoreFd file(::openat(nTemp, strName.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.IsValid()) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0) return file.Release();
        ::unlinkat(nTemp, strName.c_str(), 0);
        return -1;
    }
    return -1;
}

// A file without a name in nFolder: it goes with its descriptor, and with a
// crash, unless it is linked; -1 where the file system makes none.
int CreateUnnamedFile(int nFolder) {
    return ::openat(nFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Gives the unnamed file nFd the name strTo in nTo, replacing nothing. A
// process without the right to link a descriptor does it through /proc.
bool LinkUnnamedAt(int nFd, int nTo, const std::string& strTo) {
    if (::linkat(nFd, "", nTo, strTo.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    const std::string strSelf = "/proc/self/fd/" + std::to_string(nFd);
    return ::linkat(AT_FDCWD, strSelf.c_str(), nTo, strTo.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Renames without replacing; on a file system without renameat2's flag, a
// link and an unlink do the same.
bool RenameNoReplaceAt(int nFrom, const std::string& strFrom, int nTo, const std::string& strTo) {
    if (::renameat2(nFrom, strFrom.c_str(), nTo, strTo.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::linkat(nFrom, strFrom.c_str(), nTo, strTo.c_str(), 0) != 0) return false;
    ::unlinkat(nFrom, strFrom.c_str(), 0);
    return true;
}

bool SyncFolder(int nFolder) { return ::fsync(nFolder) == 0 || errno == EINVAL; }

bool OlderUse(const CFoundEntry& a, const CFoundEntry& b) {
    if (a.tUsed.tv_sec != b.tUsed.tv_sec) return a.tUsed.tv_sec < b.tUsed.tv_sec;
    if (a.tUsed.tv_nsec != b.tUsed.tv_nsec) return a.tUsed.tv_nsec < b.tUsed.tv_nsec;
    return a.key.strDigest < b.key.strDigest;
}

}  // namespace

// --- the writer ---------------------------------------------------------------

CStoreWriter::CStoreWriter(CItemStore& store, CItemKey key, CStoreFd file, std::string strTempName)
    : m_pStore(&store),
      m_key(std::move(key)),
      m_file(std::move(file)),
      m_strTempName(std::move(strTempName)),
      m_pMd5(std::make_unique<CThreadedMd5>()) {}

CStoreWriter::CStoreWriter() = default;

CStoreWriter::~CStoreWriter() { Abandon(); }

CStoreWriter::CStoreWriter(CStoreWriter&& other) noexcept { MoveFrom(other); }

CStoreWriter& CStoreWriter::operator=(CStoreWriter&& other) noexcept {
    if (this != &other) {
        Abandon();
        MoveFrom(other);
    }
    return *this;
}

void CStoreWriter::MoveFrom(CStoreWriter& other) {
    m_pStore = std::exchange(other.m_pStore, nullptr);
    m_key = std::move(other.m_key);
    m_file = std::move(other.m_file);
    m_strTempName = std::move(other.m_strTempName);
    m_pMd5 = std::move(other.m_pMd5);
    m_nWritten = std::exchange(other.m_nWritten, 0);
    m_bFailed = std::exchange(other.m_bFailed, false);
    m_bChecked = std::exchange(other.m_bChecked, false);
    m_bSourceChecked = std::exchange(other.m_bSourceChecked, false);
    m_bHashFromFile = std::exchange(other.m_bHashFromFile, false);
}

bool CStoreWriter::Write(const void* pData, size_t nBytes) {
    if (!IsActive() || m_bFailed) return false;
    if (static_cast<std::uint64_t>(nBytes) > static_cast<std::uint64_t>(m_key.nSize - m_nWritten) ||
        !WriteAll(m_file.Get(), pData, nBytes)) {
        m_bFailed = true;
        return false;
    }
    m_pMd5->Update(pData, nBytes);
    m_nWritten += static_cast<std::int64_t>(nBytes);
    return true;
}

void CStoreWriter::StartWriteBack() const {
    if (IsActive()) ::sync_file_range(m_file.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool CStoreWriter::CopyFrom(int nFrom) { return AppendFrom(nFrom, m_key.nSize); }

void CStoreWriter::MarkSourceChecked() { m_bSourceChecked = true; }

bool CStoreWriter::AppendFrom(int nFrom, std::int64_t nUpTo) {
    if (nUpTo > m_key.nSize || !IsActive() || m_bFailed) return false;
    std::int64_t nOffset = m_nWritten;
    std::int64_t nKernelBytes = 0;
    // The buffer's bytes go through Write, which digests them and counts
    // them; the kernel's are counted here and digested from the file.
    const EFileCopy eEnd = CopyFileBytes(
        nFrom, nOffset, nUpTo, m_file.Get(),
        [this](const char* pData, size_t nBytes) { return Write(pData, nBytes); }, nKernelBytes);
    m_nWritten += nKernelBytes;
    if (nKernelBytes > 0) m_bHashFromFile = true;
    return eEnd == EFileCopy::Done && IsActive() && !m_bFailed;
}

std::string CStoreWriter::WrittenDigest() {
    if (!m_bHashFromFile) return m_pMd5->Hex();
    if (::lseek(m_file.Get(), 0, SEEK_SET) != 0) return {};
    return FileMd5HexOfFd(m_file.Get());
}

bool CStoreWriter::Check() {
    if (!IsActive()) return false;
    if (!m_bChecked) {
        // A kernel copy of bytes the caller checked is the same bytes; one
        // made through this process's buffer was digested on the way anyway.
        const bool bKnown = m_bSourceChecked && m_bHashFromFile;
        m_bChecked = !m_bFailed && m_nWritten == m_key.nSize &&
                     (bKnown || WrittenDigest() == m_key.strDigest);
    }
    if (!m_bChecked) Abandon();
    return m_bChecked;
}

bool CStoreWriter::Commit() {
    if (!Check()) return false;
    if (::fdatasync(m_file.Get()) != 0 || !m_pStore->PlaceEntry(*this, true)) {
        Abandon();
        return false;
    }
    m_strTempName.clear();
    m_file.Reset();
    m_pStore->Evict(m_key.nSize);
    return true;
}

void CStoreWriter::Abandon() {
    if (!IsActive()) return;
    if (!m_strTempName.empty()) ::unlinkat(m_pStore->m_temp.Get(), m_strTempName.c_str(), 0);
    m_strTempName.clear();
    m_file.Reset();
}

// --- the store ----------------------------------------------------------------

namespace {
bool g_bNamedFilesForTesting = false;

// No running total: the next Evict counts the entries. A lock file that
// cannot even be emptied leaves an old total, which a count corrects.
void DropRunningTotal(int nLockFd) {
    if (::ftruncate(nLockFd, 0) != 0) return;
}

// The running total of the store's bytes, kept in the lock file under its
// lock; -1 when there is none yet.
std::int64_t ReadRunningTotal(int nLockFd) {
    std::int64_t nTotal = -1;
    return ::pread(nLockFd, &nTotal, sizeof nTotal, 0) == sizeof nTotal && nTotal >= 0 ? nTotal
                                                                                       : -1;
}

void WriteRunningTotal(int nLockFd, std::int64_t nTotal) {
    if (::pwrite(nLockFd, &nTotal, sizeof nTotal, 0) != sizeof nTotal) {
        // Unknown from here on: the next program counts the entries again.
        DropRunningTotal(nLockFd);
    }
}
}  // namespace

CItemStore::CItemStore(std::int64_t nFreeMarginBytes)
    : m_nFreeMarginBytes(NonNegativeSize(nFreeMarginBytes)) {}

bool CItemStore::Open(const std::string& strFolder, std::int64_t nLimitBytes) {
    Close();
    if (nLimitBytes <= 0) return true;
    CStoreFd folder(OpenStoreRoot(strFolder, true));
    if (!folder.IsValid()) return false;
    CStoreFd items(OpenStoreFolder(folder.Get(), "items", true));
    CStoreFd temp(OpenStoreFolder(folder.Get(), "tmp", true));
    CStoreFd lock(items.IsValid() && temp.IsValid() ? OpenLockFile(folder.Get()) : -1);
    if (!lock.IsValid()) return false;
    m_folder = std::move(folder);
    m_items = std::move(items);
    m_temp = std::move(temp);
    m_lock = std::move(lock);
    m_nLimitBytes = nLimitBytes;
    SweepStaleTemps();
    return true;
}

void CItemStore::Close() {
    m_nLimitBytes = 0;
    m_bCounted = false;
    m_lock.Reset();
    m_temp.Reset();
    m_items.Reset();
    m_folder.Reset();
}

void CItemStore::SweepStaleTemps() {
    // A writer holds its file's lock while it lives: a file nobody holds was
    // left by a writer that ended without a word.
    CStoreFlock lock(m_lock.Get(), LOCK_EX);
    ForEachName(m_temp.Get(), [&](const std::string& name) {
        if (!IsTempFileName(name)) return;
        CStoreFd file(OpenRegularFileAt(m_temp.Get(), name));
        if (file.IsValid() && ::flock(file.Get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(m_temp.Get(), name.c_str(), 0);
        }
    });
}

void CItemStore::UseNamedFilesForTesting(bool bNamed) { g_bNamedFilesForTesting = bNamed; }

bool CItemStore::HasRoomFor(std::int64_t nBytes) const {
    const std::int64_t nFree = FreeBytesOf(m_folder.Get());
    return nFree >= 0 && nFree >= SaturatingAddSize(nBytes, m_nFreeMarginBytes);
}

CStoreWriter CItemStore::Begin(std::string_view digest, std::int64_t nSize) {
    const std::optional<CItemKey> key = MakeItemKey(digest, nSize);
    if (!IsOn() || !key || nSize > m_nLimitBytes || !HasRoomFor(nSize)) return {};
    // An unnamed file needs no name in tmp/ nor a lock against the sweep:
    // a crash takes it along.
    std::string strTempName;
    CStoreFd file(m_bUnnamedFiles && !g_bNamedFilesForTesting ? CreateUnnamedFile(m_temp.Get())
                                                              : -1);
    if (!file.IsValid()) {
        if (!g_bNamedFilesForTesting) m_bUnnamedFiles = false;
        CStoreFlock lock(m_lock.Get(), LOCK_SH);
        file.Reset(CreateTempFile(m_temp.Get(), strTempName));
    }
    if (!file.IsValid()) return {};
    return CStoreWriter(*this, *key, std::move(file), std::move(strTempName));
}

bool CItemStore::AddCopy(int nFd, std::string_view digest, std::int64_t nSize) {
    CStoreWriter writer = CheckedCopy(nFd, digest, nSize);
    return writer.Commit();
}

CStoreWriter CItemStore::CheckedCopy(int nFd, std::string_view digest, std::int64_t nSize,
                                     bool bCheckedByCaller) {
    struct stat info {};
    if (nFd < 0 || ::fstat(nFd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != nSize) {
        return {};
    }
    CStoreWriter writer = Begin(digest, nSize);
    writer.m_bSourceChecked = bCheckedByCaller;
    if (!writer.IsActive() || !writer.CopyFrom(nFd) || !writer.Check()) return {};
    return writer;
}

bool CItemStore::FlushForPlacing() const {
    // A link that did not reach the medium before a crash only loses its
    // entry (an unnamed file goes with the crash, a named one is swept); the
    // bytes under a name that did must be there, so they are flushed first.
    return IsOn() && ::syncfs(m_folder.Get()) == 0 && HasRoomFor(0);
}

std::size_t CItemStore::PlaceFlushed(std::vector<CStoreWriter>& writers) {
    std::vector<CStoreWriter> batch = std::move(writers);
    writers.clear();
    if (!IsOn()) return 0;
    std::size_t nPlaced = 0;
    std::int64_t nAddedBytes = 0;
    for (CStoreWriter& writer : batch) {
        if (!writer.IsActive() || !writer.m_bChecked || !PlaceEntry(writer, false)) continue;
        writer.m_strTempName.clear();
        writer.m_file.Reset();
        nAddedBytes = SaturatingAddSize(nAddedBytes, writer.m_key.nSize);
        ++nPlaced;
    }
    if (nPlaced > 0) Evict(nAddedBytes);
    return nPlaced;
}

bool CItemStore::AddCopy(const std::string& strPath, std::string_view digest, std::int64_t nSize) {
    CStoreFd file(
        ::open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return file.IsValid() && AddCopy(file.Get(), digest, nSize);
}

bool CItemStore::PlaceEntry(const CStoreWriter& writer, bool bSyncFolders) {
    // A batch looks at the room once for all its entries.
    if (bSyncFolders && !HasRoomFor(0)) return false;
    const std::string strFolder = EntryFolderName(writer.m_key);
    CStoreFd folder(OpenStoreFolder(m_items.Get(), strFolder, false));
    if (!folder.IsValid() && errno == ENOENT) {
        folder.Reset(OpenStoreFolder(m_items.Get(), strFolder, true));
        if (folder.IsValid() && bSyncFolders && !SyncFolder(m_items.Get())) return false;
    }
    if (!folder.IsValid()) return false;
    const std::string strName = EntryFileName(writer.m_key);
    // An entry of another program may be in the way, and be evicted while
    // this one looks at it: then the rename is tried again.
    const bool bUnnamed = writer.m_strTempName.empty();
    for (int nTry = 0; nTry < kPlaceTries; ++nTry) {
        if (bUnnamed
                ? LinkUnnamedAt(writer.m_file.Get(), folder.Get(), strName)
                : RenameNoReplaceAt(m_temp.Get(), writer.m_strTempName, folder.Get(), strName)) {
            return !bSyncFolders || SyncFolder(folder.Get());
        }
        if (errno != EEXIST) return false;
        struct stat info {};
        if (StatRegularFileAt(folder.Get(), strName, info)) {
            // Stored by another program just now: the same checked bytes.
            if (info.st_size != writer.m_key.nSize) return false;
            if (!bUnnamed) ::unlinkat(m_temp.Get(), writer.m_strTempName.c_str(), 0);
            const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
            ::utimensat(folder.Get(), strName.c_str(), times, AT_SYMLINK_NOFOLLOW);
            return true;
        }
        if (errno != ENOENT) return false;  // a link or a folder: not ours, left alone
    }
    return false;
}

int CItemStore::Find(std::string_view digest, std::int64_t nSize) {
    const std::optional<CItemKey> key = MakeItemKey(digest, nSize);
    if (!IsOn() || !key) return -1;
    CStoreFd folder(OpenStoreFolder(m_items.Get(), EntryFolderName(*key), false));
    if (!folder.IsValid()) return -1;
    CStoreFd file(OpenRegularFileAt(folder.Get(), EntryFileName(*key)));
    struct stat info {};
    if (!file.IsValid() || ::fstat(file.Get(), &info) != 0 || info.st_size != nSize) return -1;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(file.Get(), times);
    return file.Release();
}

bool CItemStore::Holds(std::string_view digest, std::int64_t nSize) const {
    const std::optional<CItemKey> key = MakeItemKey(digest, nSize);
    if (!IsOn() || !key) return false;
    CStoreFd folder(OpenStoreFolder(m_items.Get(), EntryFolderName(*key), false));
    struct stat info {};
    return folder.IsValid() && StatRegularFileAt(folder.Get(), EntryFileName(*key), info) &&
           info.st_size == nSize;
}

bool CItemStore::RemoveEntry(const CItemKey& key) {
    CStoreFd folder(OpenStoreFolder(m_items.Get(), EntryFolderName(key), false));
    const std::string strName = EntryFileName(key);
    struct stat info {};
    if (!folder.IsValid() || !StatRegularFileAt(folder.Get(), strName, info) ||
        ::unlinkat(folder.Get(), strName.c_str(), 0) != 0) {
        return false;
    }
    return true;
}

bool CItemStore::Remove(std::string_view digest, std::int64_t nSize) {
    const std::optional<CItemKey> key = MakeItemKey(digest, nSize);
    if (!IsOn() || !key || !RemoveEntry(*key)) return false;
    ForgetRunningTotal();
    return true;
}

std::int64_t CItemStore::Size() const {
    std::int64_t nTotal = 0;
    if (!IsOn()) return nTotal;
    for (const CFoundEntry& entry : ScanEntries(m_items.Get())) {
        nTotal = SaturatingAddSize(nTotal, entry.key.nSize);
    }
    return nTotal;
}

std::vector<CStoreEntry> CItemStore::Entries() const {
    if (!IsOn()) return {};
    std::vector<CFoundEntry> found = ScanEntries(m_items.Get());
    std::sort(found.begin(), found.end(),
              [](const CFoundEntry& a, const CFoundEntry& b) { return OlderUse(b, a); });
    std::vector<CStoreEntry> entries;
    entries.reserve(found.size());
    for (CFoundEntry& entry : found) entries.push_back({std::move(entry.key), entry.tUsed.tv_sec});
    return entries;
}

bool CItemStore::Clear() {
    if (!IsOn()) return true;
    CStoreFlock lock(m_lock.Get(), LOCK_EX);
    bool bAll = true;
    // The folders stay: a writer of another program may be renaming into one.
    for (const CFoundEntry& entry : ScanEntries(m_items.Get())) bAll &= RemoveEntry(entry.key);
    DropRunningTotal(m_lock.Get());
    m_bCounted = false;
    return bAll;
}

void CItemStore::ForgetRunningTotal() {
    CStoreFlock lock(m_lock.Get(), LOCK_EX);
    DropRunningTotal(m_lock.Get());
    m_bCounted = false;
}

void CItemStore::Evict(std::int64_t nAddedBytes) {
    CStoreFlock lock(m_lock.Get(), LOCK_EX);
    if (m_bCounted) {
        const std::int64_t nKnown = ReadRunningTotal(m_lock.Get());
        if (nKnown >= 0) {
            const std::int64_t nTotal = SaturatingAddSize(nKnown, nAddedBytes);
            if (nTotal <= m_nLimitBytes) {
                WriteRunningTotal(m_lock.Get(), nTotal);
                return;
            }
        }
    }
    std::vector<CFoundEntry> found = ScanEntries(m_items.Get());
    std::int64_t nTotal = 0;
    for (const CFoundEntry& entry : found) nTotal = SaturatingAddSize(nTotal, entry.key.nSize);
    if (nTotal > m_nLimitBytes) {
        std::sort(found.begin(), found.end(), OlderUse);
        for (const CFoundEntry& entry : found) {
            if (nTotal <= m_nLimitBytes) break;
            if (RemoveEntry(entry.key)) nTotal -= entry.key.nSize;
        }
    }
    WriteRunningTotal(m_lock.Get(), nTotal);
    m_bCounted = true;
}
