/*
 * Checks queued store entries on a few threads, in the caller's order, and hands each over with
 * its state and, when it verified, its open file. Start fills the queue, Work claims the next
 * index under the mutex, reads and digests without it, then stores the result, and Take waits for
 * that result and frees its place. One condition variable carries every change, so each waiter
 * tests its own condition again. Takes have to follow the order of the keys, since passing a key
 * gives it up.
 */
#include "cache/entry_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "support/file_utils.h"
#include "support/size_math.h"

namespace {

std::string KeyName(const std::string& strDigest, std::int64_t nSize) {
    return strDigest + "-" + std::to_string(nSize);
}

}  // namespace

void CEntryChecks::Start(CItemStore& store, std::vector<CItemKey> keys) {
    Stop();
    m_pStore = &store;
    m_keys = std::move(keys);
    m_results.clear();
    m_results.resize(m_keys.size());
    m_pending.clear();
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        // A key queued twice keeps both places: keys A, B, A give A the indexes 0 and 2, one for
        // each Take.
        m_pending[KeyName(m_keys[i].strDigest, m_keys[i].nSize)].push_back(i);
    }
    m_nNext = m_nTaken = m_nAhead = 0;
    m_nBytesAhead = 0;
    m_bStopping = false;
    if (m_keys.empty()) return;
    for (int i = 0; i < kThreads; ++i) m_threads.emplace_back([this] { Work(); });
}

void CEntryChecks::Stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_changed.notify_all();
    // The threads use m_keys and m_results outside the lock, so both stay untouched until the last
    // one has ended.
    for (std::thread& thread : m_threads) thread.join();
    m_threads.clear();
    m_results.clear();
    m_pending.clear();
    m_keys.clear();
}

bool CEntryChecks::MayCheckNext() const {
    // The bytes are compared before the next entry is added, so one entry may pass the limit: with
    // 255 MiB ahead, a 1 GiB entry is still claimed.
    return m_nNext < m_keys.size() && m_nAhead < kMostAhead && m_nBytesAhead < kMostBytesAhead;
}

void CEntryChecks::Work() {
    for (;;) {
        std::size_t nIndex = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_bStopping || MayCheckNext(); });
            if (m_bStopping) return;
            nIndex = m_nNext++;
            m_results[nIndex].bClaimed = true;
            ++m_nAhead;
            m_nBytesAhead = SaturatingAddSize(m_nBytesAhead, m_keys[nIndex].nSize);
        }
        const CItemKey& key = m_keys[nIndex];
        CChecked checked;
        checked.file.Reset(m_pStore->Find(key.strDigest, key.nSize));
        if (!checked.file.IsValid()) {
            checked.eState = CChecked::EState::Missing;
        } else {
            // Find opened a regular file of the key's size; a byte more or
            // another digest is not the file the key names.
            char extra = 0;
            // Reading at offset nSize gives 0 only at the end of the file, which shows that it has
            // not grown past its key.
            const bool bWhole = FileMd5HexOfFd(checked.file.Get()) == key.strDigest &&
                                ::pread(checked.file.Get(), &extra, 1, key.nSize) == 0;
            checked.eState = bWhole ? CChecked::EState::Verified : CChecked::EState::Damaged;
            if (!bWhole) checked.file.Reset();
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_results[nIndex].bDone = true;
            m_results[nIndex].checked = std::move(checked);
        }
        m_changed.notify_all();
    }
}

CEntryChecks::CChecked CEntryChecks::Take(const std::string& strDigest, std::int64_t nSize) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto found = m_pending.find(KeyName(strDigest, nSize));
    if (found == m_pending.end()) return {};
    std::deque<std::size_t>& indexes = found->second;
    while (!indexes.empty() && indexes.front() < m_nTaken) indexes.pop_front();
    if (indexes.empty()) return {};
    const std::size_t nIndex = indexes.front();
    indexes.pop_front();
    // The keys before it will not be asked for: those no thread has reached
    // are not checked at all, the others' files are closed.
    m_nNext = std::max(m_nNext, nIndex);
    for (; m_nTaken < nIndex; ++m_nTaken) GiveUp(lock, m_nTaken);
    // Every claimed key before nIndex has now given back its place, so if nIndex is still
    // unclaimed nothing is ahead, and a thread sleeping at the limit can claim it.
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_results[nIndex].bDone || m_bStopping; });
    CChecked checked = std::move(m_results[nIndex].checked);
    GiveUp(lock, nIndex);
    m_nTaken = nIndex + 1;
    m_changed.notify_all();
    return checked;
}

void CEntryChecks::GiveUp(std::unique_lock<std::mutex>& lock, std::size_t nIndex) {
    CResult& result = m_results[nIndex];
    // An unclaimed key was never counted ahead, and one given up was already subtracted.
    if (!result.bClaimed || result.bGivenUp) return;
    m_changed.wait(lock, [&] { return result.bDone || m_bStopping; });
    if (!result.bDone) return;
    result.checked.file.Reset();
    result.bGivenUp = true;
    --m_nAhead;
    m_nBytesAhead -= m_keys[nIndex].nSize;
}
