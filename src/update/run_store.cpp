/*
 * Lets a run copy item files from a local store instead of fetching them, and adds newly fetched
 * files to that store. CountHeld notes which planned fetches the store can serve, CheckAhead hands
 * the large ones to m_checks, and Take then copies an entry out, using a finished check where
 * there is one. In the other direction Follow and Keep pass open files to m_keeper, and m_followed
 * ties the two together by id. Open comes first and Close last; in between, failures are reported
 * to the caller or logged once.
 */
#include "update/run_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "cache/store_key.h"
#include "cache/verified_copy.h"
#include "support/log_file.h"
#include "support/size_math.h"

void CRunStore::Open(const std::string& strFolder, std::int64_t nLimitBytes) {
    m_bFailureLogged = false;
    m_strFolder = strFolder;
    if (strFolder.empty() || nLimitBytes <= 0) return;
    // The keeper is opened only after the store has opened, so errno belongs to whichever of the
    // two failed.
    if (!m_store.Open(strFolder, nLimitBytes) || !m_keeper.Open(strFolder, nLimitBytes)) {
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: the store of item files in %s is not used: %s\n",
            strFolder.c_str(), std::strerror(errno));
        // Keeps Close and NoteFailure from logging again in this run.
        m_bFailureLogged = true;
    }
}

void CRunStore::Close() {
    // The checks were started on m_store, so they end before it is closed below.
    m_checks.Stop();
    m_followed.clear();
    const CStoreKeeper::CTotals totals = m_keeper.Finish();
    if (totals.nDropped > 0 && !m_bFailureLogged) {
        m_bFailureLogged = true;
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: the store in %s did not keep %zu of %zu files (%s); the "
            "update went on without them\n",
            m_strFolder.c_str(), totals.nDropped, totals.nDropped + totals.nKept,
            totals.nFirstErrno != 0 ? std::strerror(totals.nFirstErrno) : "no room or a mismatch");
    }
    m_store.Close();
}

void CRunStore::Keep(CStoreFd file, const DLITEM& item, int nFollowed) {
    if (!IsOn() || !m_keeper.IsOn()) return;
    if (!file.IsValid()) {
        Unfollow(nFollowed);
        NoteFailure("keep", item);
        return;
    }
    // An id that was never followed, or was unfollowed since, becomes -1, so the keeper is not
    // pointed to a copy begun earlier.
    if (m_followed.erase(nFollowed) == 0) nFollowed = -1;
    m_keeper.Add(std::move(file), item.strHash, item.nSize, nFollowed);
}

bool CRunStore::Follow(int nId, const DLITEM& item, const std::function<int()>& openFile) {
    if (!IsOn() || !m_keeper.IsOn() || item.nSize < kFollowFromBytes) return false;
    // The insertion succeeds only for a new id, so openFile is not called again while the id is
    // followed. If opening fails the id is taken out, and a later call may try again.
    if (m_followed.insert(nId).second) {
        CStoreFd file(openFile());
        if (!file.IsValid()) {
            m_followed.erase(nId);
            return false;
        }
        m_keeper.Follow(nId, std::move(file), item.strHash, item.nSize);
    } else {
        // The keeper got the open file with the first call; this one only reports that more may
        // have arrived.
        m_keeper.Follow(nId, CStoreFd(), item.strHash, item.nSize);
    }
    return true;
}

void CRunStore::Unfollow(int nId) {
    if (m_followed.erase(nId) > 0) m_keeper.Unfollow(nId);
}

// The decision at an index belongs to the item at the same index. The old counts and keys go
// first, so the plan can be counted again.
void CRunStore::CountHeld(const std::vector<DLITEM>& items, CUpdatePlan& plan) {
    plan.nFromStore = 0;
    plan.nFromStoreBytes = 0;
    m_heldKeys.clear();
    if (!IsOn()) return;
    for (std::size_t i = 0; i < items.size() && i < plan.decisions.size(); ++i) {
        if (plan.decisions[i].eAction != EItemAction::Fetch ||
            !m_store.Holds(items[i].strHash, items[i].nSize)) {
            continue;
        }
        ++plan.nFromStore;
        plan.nFromStoreBytes = SaturatingAddSize(plan.nFromStoreBytes, items[i].nSize);
        // A small entry costs less to check on the run's thread than to
        // hand to another.
        std::optional<CItemKey> key = MakeItemKey(items[i].strHash, items[i].nSize);
        if (key && key->nSize >= kCheckAheadFromBytes) m_heldKeys.push_back(std::move(*key));
    }
}

void CRunStore::CheckAhead() {
    // The clear below leaves the list empty in either case: after the move, or when the store is
    // off and the keys go unused.
    if (IsOn()) m_checks.Start(m_store, std::move(m_heldKeys));
    m_heldKeys.clear();
}

CRunStore::ETake CRunStore::Take(const DLITEM& item, const std::function<int()>& openTarget) {
    if (!IsOn()) return ETake::None;
    // An entry checked ahead is copied as it is; any other is checked on
    // its way out.
    const std::optional<CItemKey> key = MakeItemKey(item.strHash, item.nSize);
    CEntryChecks::CChecked checked =
        key ? m_checks.Take(key->strDigest, key->nSize) : CEntryChecks::CChecked{};
    using EState = CEntryChecks::CChecked::EState;
    if (checked.eState == EState::Missing) return ETake::None;
    if (checked.eState == EState::Damaged) return DropDamaged(item);
    // In any other state the entry was not checked ahead, so it is looked up here and CopyVerified
    // digests it during the copy.
    const bool bChecked = checked.eState == EState::Verified;
    const CStoreFd entry(bChecked ? checked.file.Release()
                                  : m_store.Find(item.strHash, item.nSize));
    if (!entry.IsValid()) return ETake::None;
    // Opened only now, so a miss in the store leaves the destination untouched.
    CStoreFd target(openTarget());
    if (!target.IsValid()) return ETake::WriteFailed;
    ECopyCheck eCheck = bChecked
                            ? CopyChecked(entry.Get(), target.Get(), item.nSize)
                            : CopyVerified(entry.Get(), target.Get(), item.strHash, item.nSize);
    // Saved because the close that follows may change errno. A failed close only overrides a
    // verified copy: a damaged one stays Damaged, so its entry is still removed.
    int nErrno = errno;
    // A medium may report a failed write only when the file is closed.
    if (::close(target.Release()) != 0 && eCheck == ECopyCheck::Verified) {
        eCheck = ECopyCheck::WriteFailed;
        nErrno = errno;
    }
    switch (eCheck) {
        case ECopyCheck::Verified:
            return ETake::Copied;
        case ECopyCheck::Damaged:
            return DropDamaged(item);
        case ECopyCheck::WriteFailed:
            break;
    }
    // The caller reads the reason for WriteFailed from errno.
    errno = nErrno;
    return ETake::WriteFailed;
}

CRunStore::ETake CRunStore::DropDamaged(const DLITEM& item) {
    Log(CSTLogFile::GetInstance(),
        "CKestrelUpdateDlg::OnStart: the stored copy of %s is damaged, fetching it\n",
        item.strPath.c_str());
    m_store.Remove(item.strHash, item.nSize);
    return ETake::Damaged;
}

void CRunStore::NoteFailure(const char* pszWhat, const DLITEM& item) {
    if (m_bFailureLogged) return;
    m_bFailureLogged = true;
    Log(CSTLogFile::GetInstance(),
        "CKestrelUpdateDlg::OnStart: the store in %s cannot %s %s (%s); the update goes on "
        "without it\n",
        m_strFolder.c_str(), pszWhat, item.strPath.c_str(),
        errno != 0 ? std::strerror(errno) : "no room");
}
