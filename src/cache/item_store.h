#pragma once
// A store of item files that verified on their way to a card, kept in a
// folder of the user's cache, so that a file fetched once need not be fetched
// again for another card. An entry is keyed by the digest the service gave
// and the size; it is written to a temporary file, checked against its key,
// flushed and only then renamed into place, so that a reader (another program
// too) sees a whole entry or none, and a crash never leaves a wrong one.
//
// The store's folder holds
//   lock                      locked while entries are evicted
//   tmp/                      files being written: unnamed ones where the file
//                             system has them, else <random>.tmp, each locked
//                             by its writer
//   items/<ab>/<digest>-<size> the entries; the modification time is the last use
//   documents/                not touched here
// Every operation works relative to the store's open folder, on regular files
// only, and follows no symbolic link; anything there that the store did not
// make is left alone and not counted.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cache/store_files.h"
#include "cache/store_key.h"

class CItemStore;
class CThreadedMd5;

// An entry being written as its bytes arrive. Abandoned (its temporary file
// removed) unless Commit succeeds. The store outlives its writers.
class CStoreWriter {
public:
    CStoreWriter();
    ~CStoreWriter();
    CStoreWriter(CStoreWriter&& other) noexcept;
    CStoreWriter& operator=(CStoreWriter&& other) noexcept;
    CStoreWriter(const CStoreWriter&) = delete;
    CStoreWriter& operator=(const CStoreWriter&) = delete;

    // False for a writer the store refused (off, a bad key, no room) and
    // after Commit or Abandon.
    bool IsActive() const { return m_file.IsValid(); }
    // The bytes written so far.
    std::int64_t Written() const { return m_nWritten; }
    // Appends the bytes; false when they cannot be written or go beyond the
    // key's size (the writer then commits nothing).
    bool Write(const void* pData, size_t nBytes);
    // Starts writing what was written back to the disk, without waiting, so
    // that a later flush finds less to do.
    void StartWriteBack() const;
    // Appends the bytes of the regular file nFrom that follow those written,
    // at the same offsets, up to nUpTo: a file still growing is followed.
    // False when nFrom ends before nUpTo or a write fails.
    bool AppendFrom(int nFrom, std::int64_t nUpTo);
    // Every byte was copied from one file whose bytes the caller has checked
    // against the key: Check does not read them back.
    void MarkSourceChecked();
    // Checks the size and the digest of what was written against the key
    // (once: a writer that passed is not read again). False, and the writer
    // abandoned, when they differ.
    bool Check();
    // Checks the entry, flushes the file, renames it into place and then
    // keeps the store within its limit. False (and nothing stored) when any
    // of it fails.
    bool Commit();
    void Abandon();

private:
    friend class CItemStore;
    CStoreWriter(CItemStore& store, CItemKey key, CStoreFd file, std::string strTempName);
    // Appends the first m_key.nSize bytes of the regular file nFrom.
    bool CopyFrom(int nFrom);
    // The digest of what was written; empty when it cannot be had.
    std::string WrittenDigest();
    void MoveFrom(CStoreWriter& other);

    CItemStore* m_pStore = nullptr;
    CItemKey m_key;
    CStoreFd m_file;
    std::string m_strTempName;
    std::unique_ptr<CThreadedMd5> m_pMd5;
    std::int64_t m_nWritten = 0;
    bool m_bFailed = false;
    bool m_bChecked = false;
    // The bytes copied from were checked against the key by the caller.
    bool m_bSourceChecked = false;
    // Bytes were copied by the kernel, past the digest: it is read back.
    bool m_bHashFromFile = false;
};

// An entry as a listing shows it.
struct CStoreEntry {
    CItemKey key;
    std::time_t tLastUse = 0;
};

// One object is used by one thread at a time, but for Find and Holds, which
// other threads may call beside the rest; programs (and objects) sharing the
// folder are safe with each other.
class CItemStore {
public:
    // What the file system holding the store keeps free after any entry.
    static constexpr std::int64_t kDefaultFreeMarginBytes = std::int64_t{1} << 30;

    explicit CItemStore(std::int64_t nFreeMarginBytes = kDefaultFreeMarginBytes);
    ~CItemStore() = default;
    CItemStore(const CItemStore&) = delete;
    CItemStore& operator=(const CItemStore&) = delete;

    // Opens the store in strFolder, made 0700 with its missing parents. A
    // folder that is a symbolic link, or that belongs to another user, is
    // refused (false). With nLimitBytes 0 (or less) the store is off: nothing
    // is touched, Open says true and every call after it stores or finds
    // nothing. Files a crashed writer left are removed here.
    bool Open(const std::string& strFolder, std::int64_t nLimitBytes);
    void Close();
    // Open with a limit above 0.
    bool IsOn() const { return m_nLimitBytes > 0 && m_folder.IsValid(); }

    // A writer for the entry, or an inactive one when the store is off, the
    // key is not valid, the size is beyond the limit or the file system would
    // keep less than the margin free.
    CStoreWriter Begin(std::string_view digest, std::int64_t nSize);
    // The entry copied from a finished file (from its start), with the same
    // checks as a writer's Commit.
    bool AddCopy(int nFd, std::string_view digest, std::int64_t nSize);
    bool AddCopy(const std::string& strPath, std::string_view digest, std::int64_t nSize);
    // A writer holding a checked copy of the finished file nFd, not yet
    // flushed nor in place (for PlaceAll); an inactive one when the copy
    // cannot be made or does not match the key. With bCheckedByCaller the
    // caller has just checked the file's bytes against the digest, and a copy
    // the kernel made is not read back to be checked again (an entry is
    // checked once more whenever it is copied out: see CopyVerified).
    CStoreWriter CheckedCopy(int nFd, std::string_view digest, std::int64_t nSize,
                             bool bCheckedByCaller = false);
    // Puts checked writers' entries in place together, in two steps: one
    // flush of the store's file system makes all their bytes durable (false
    // when it fails, or the file system is left without its margin), and
    // only after it is each linked into place. PlaceFlushed uses the
    // writers up and says how many entries were placed. The flush may run
    // on another thread while this object is used.
    bool FlushForPlacing() const;
    std::size_t PlaceFlushed(std::vector<CStoreWriter>& writers);

    // The entry opened for reading (a regular file of the key's size), its
    // use recorded; -1 when there is none. The caller closes it.
    int Find(std::string_view digest, std::int64_t nSize);
    // There is an entry of the key (a regular file of its size); its use is
    // not recorded and its bytes are not read.
    bool Holds(std::string_view digest, std::int64_t nSize) const;
    // Removes the entry (found damaged, say); false when it was not there.
    bool Remove(std::string_view digest, std::int64_t nSize);

    // The bytes of all entries.
    std::int64_t Size() const;
    // The entries, the last used first.
    std::vector<CStoreEntry> Entries() const;
    // Removes every entry; true when none is left.
    bool Clear();

    // Test hook: write named files in tmp/, as on a file system without
    // unnamed ones.
    static void UseNamedFilesForTesting(bool bNamed);

private:
    friend class CStoreWriter;
    bool HasRoomFor(std::int64_t nBytes) const;
    // Renames the writer's checked, flushed file into place; with
    // bSyncFolders the rename itself is made durable too.
    bool PlaceEntry(const CStoreWriter& writer, bool bSyncFolders);
    bool RemoveEntry(const CItemKey& key);
    void SweepStaleTemps();
    // Drops the least recently used entries until the store is within its
    // limit, nAddedBytes having just been added. The entries are counted
    // (read from the folders) once per Open and whenever the running total is
    // beyond the limit, so that filling a store costs no scan of it per entry.
    void Evict(std::int64_t nAddedBytes);
    // Entries went: the running total is counted again at the next Evict.
    void ForgetRunningTotal();

    const std::int64_t m_nFreeMarginBytes;
    std::int64_t m_nLimitBytes = 0;
    // This object has counted the entries once since Open: from then on the
    // lock file's running total (kept by every program under the lock) says
    // whether the store is beyond its limit.
    bool m_bCounted = false;
    // New entries are written as unnamed files (O_TMPFILE) until the file
    // system refuses one; then as named files in tmp/.
    bool m_bUnnamedFiles = true;
    CStoreFd m_folder;
    CStoreFd m_items;
    CStoreFd m_temp;
    CStoreFd m_lock;
};
