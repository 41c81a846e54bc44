// The part of the run that works with the documents a complete update keeps
// beside the store of verified item files (cache/document_set.h): keeping
// them at the end of such an update, and a repair that reads them instead of
// asking the service. A repair goes the way of an update from the documents
// on: the same reader, a plan that reads every copy, the licence written where
// an update writes it, and every file that is missing or wrong copied from
// the store through the store's own path; nothing is fetched.

#include <curl/curl.h>

#include <cerrno>
#include <cstring>

#include "cache/document_set.h"
#include "support/localize.h"
#include "support/log_file.h"
#include "support/text_utils.h"
#include "update/product_lookup.h"
#include "update/update_run.h"

bool CUpdateRun::ReadKeptSet(CLookupResult& lookup) {
    // Cancel is looked at from here on, as from the lookup of an update.
    m_bRunning = true;
    const std::string& strSerial = m_result.strSerial;
    const CKeptDocuments kept(m_request.strCacheFolder);
    const CKeptDocuments::ERead eRead = kept.Read(strSerial, m_keptSet);
    if (eRead == CKeptDocuments::ERead::Read) {
        lookup = ReadLookupReply(m_keptSet.strLookupReply, m_request.settings.UpdateInfoBase());
        if (lookup.eOutcome == ELookupOutcome::Success &&
            lookup.urls.size() == m_keptSet.documents.size()) {
            return true;
        }
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: the kept lookup reply of %s does not read\n",
            strSerial.c_str());
    } else if (eRead == CKeptDocuments::ERead::Damaged) {
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: the kept documents of %s in %s cannot be read: %s\n",
            strSerial.c_str(), m_request.strCacheFolder.c_str(), std::strerror(errno));
    } else if (eRead == CKeptDocuments::ERead::Unsafe) {
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: no documents are kept for a serial such as %s\n",
            strSerial.c_str());
    }
    CRunMessage message;
    message.eCode = ERunMessage::NoKeptDocuments;
    message.strPath = m_request.strCacheFolder;
    message.strDetail = strSerial;
    EndWithMessage(ERunEnd::NoKeptDocuments, message,
                   FillPlaceholders(LocalizeText("No update-info documents of %1 are kept on this "
                                                 "computer.\nA card can be repaired without the "
                                                 "update service only after a complete update "
                                                 "of %1 with the store of verified files on."),
                                    {strSerial}));
    return false;
}

bool CUpdateRun::ReadKeptDocuments() {
    // No serial is recorded in the map database: the service was not asked,
    // so its date of the last update is left as the last update set it.
    EnterPhase(ERunPhase::Documents);
    const int nDocuments = static_cast<int>(m_keptSet.documents.size());
    for (int k = 1; k <= nDocuments; ++k) {
        const CKeptDocument& document = m_keptSet.documents[static_cast<std::size_t>(k - 1)];
        m_pObserver->OnDocument(k, nDocuments);
        m_pObserver->OnPoll();
        if (!IsRunning()) return false;
        ParseDocument(document.strUrl, document.strBytes);
        m_pObserver->OnDocumentRead(k, nDocuments);
    }
    m_pObserver->OnPoll();
    return IsRunning();
}

bool CUpdateRun::WriteKeptLicence() {
    if (!IsRunning()) {
        m_result.eEnd = ERunEnd::Cancelled;
        return false;
    }
    m_licenceFetch = CTextFetch();
    m_licenceFetch.m_strText = m_keptSet.strLicenceText;
    std::string strShown;
    return PutLicence(CURLE_OK, strShown);
}

void CUpdateRun::KeepDocuments(const CLookupResult& lookup) {
    if (m_request.eMode != CRunRequest::EMode::Install || m_request.nCacheLimitBytes <= 0 ||
        m_request.strCacheFolder.empty()) {
        return;
    }
    // Only a complete update is kept: every document arrived and read, every
    // item in place, and the licence accepted with them in hand.
    if (!m_result.failedDocuments.empty() || m_result.FailedItemCount() > 0 ||
        m_nLicenceResult != CURLE_OK || m_arrivedDocuments.size() != lookup.urls.size()) {
        return;
    }
    const std::string& strSerial = m_result.strSerial;
    if (!IsKeepableSerial(strSerial)) {
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: no folder is named after a serial such as %s; its "
            "documents are not kept\n",
            strSerial.c_str());
        return;
    }
    CDocumentSet set;
    set.strLookupReply = lookup.strReply;
    set.documents = std::move(m_arrivedDocuments);
    set.strLicenceUrl = m_strLicenceUrl;
    set.strLicenceText = m_licenceFetch.m_strText;
    if (!CKeptDocuments(m_request.strCacheFolder).Keep(strSerial, set)) {
        Log(CSTLogFile::GetInstance(),
            "CKestrelUpdateDlg::OnStart: the documents of %s are not kept in %s: %s\n",
            strSerial.c_str(), m_request.strCacheFolder.c_str(), std::strerror(errno));
    }
}
