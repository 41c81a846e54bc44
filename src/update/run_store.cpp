#include "update/run_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cache/verified_copy.h"
#include "support/log_file.h"
#include "support/size_math.h"

void CRunStore::Open(const std::string& strFolder, std::int64_t nLimitBytes) {
    m_bFailureLogged = false;
    m_strFolder = strFolder;
    if (strFolder.empty() || nLimitBytes <= 0) return;
    if (!m_store.Open(strFolder, nLimitBytes) || !m_keeper.Open(strFolder, nLimitBytes)) {
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: the store of item files in %s is not used: %s\n",
            strFolder.c_str(), std::strerror(errno));
        m_bFailureLogged = true;
    }
}

void CRunStore::Close() {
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

void CRunStore::Keep(CStoreFd file, const DLITEM& item) {
    if (!IsOn() || !m_keeper.IsOn()) return;
    if (!file.IsValid()) {
        NoteFailure("keep", item);
        return;
    }
    m_keeper.Add(std::move(file), item.strHash, item.nSize);
}

void CRunStore::CountHeld(const std::vector<DLITEM>& items, CUpdatePlan& plan) const {
    plan.nFromStore = 0;
    plan.nFromStoreBytes = 0;
    if (!IsOn()) return;
    for (std::size_t i = 0; i < items.size() && i < plan.decisions.size(); ++i) {
        if (plan.decisions[i].eAction != EItemAction::Fetch ||
            !m_store.Holds(items[i].strHash, items[i].nSize)) {
            continue;
        }
        ++plan.nFromStore;
        plan.nFromStoreBytes = SaturatingAddSize(plan.nFromStoreBytes, items[i].nSize);
    }
}

CRunStore::ETake CRunStore::Take(const DLITEM& item, const std::function<int()>& openTarget) {
    if (!IsOn()) return ETake::None;
    const CStoreFd entry(m_store.Find(item.strHash, item.nSize));
    if (!entry.IsValid()) return ETake::None;
    CStoreFd target(openTarget());
    if (!target.IsValid()) return ETake::WriteFailed;
    ECopyCheck eCheck = CopyVerified(entry.Get(), target.Get(), item.strHash, item.nSize);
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
            Log(CSTLogFile::GetInstance(),
                "CKestrelUpdateDlg::OnStart: the stored copy of %s is damaged, fetching it\n",
                item.strPath.c_str());
            m_store.Remove(item.strHash, item.nSize);
            return ETake::Damaged;
        case ECopyCheck::WriteFailed:
            break;
    }
    errno = nErrno;
    return ETake::WriteFailed;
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
