/*
 * Drives several fetches on one libcurl multi handle, in the calling thread. Start puts a fetch on
 * an easy handle and into m_inFlight; Run then performs the transfers, and ReadMessages turns each
 * finished attempt into either another attempt or a Release, which reports the result and frees
 * the handle for reuse. A fetch that ends before its first request waits in m_endedEarly until Run
 * or StopAll hands it out. Transfers advance only inside Run, so the caller must keep calling it
 * while fetches are in flight.
 */
#include "net/transfer_set.h"

#include <algorithm>
#include <chrono>

#include "support/log_file.h"

CTransferSet::CTransferSet(int nMaxInFlight, CURLSH* hShare)
    : m_nCapacity(std::max(1, nMaxInFlight)), m_hMulti(curl_multi_init()), m_hShare(hShare) {
    if (m_hMulti != nullptr) {
        // No more connections to one host than fetches at once, and all of
        // them kept for reuse.
        curl_multi_setopt(m_hMulti, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(m_nCapacity));
        curl_multi_setopt(m_hMulti, CURLMOPT_MAXCONNECTS, static_cast<long>(m_nCapacity));
    }
}

CTransferSet::~CTransferSet() {
    std::vector<CEnded> ended;
    // The order matters: StopAll takes the handles off the multi handle and into m_idle, so that
    // they are all cleaned up before the multi handle is.
    StopAll(ended);
    for (CURL* hCurl : m_idle) curl_easy_cleanup(hCurl);
    if (m_hMulti != nullptr) curl_multi_cleanup(m_hMulti);
}

CURL* CTransferSet::TakeHandle() {
    if (m_idle.empty()) {
        CURL* hCurl = curl_easy_init();
        // Set once: resetting the handle's options before each attempt keeps it.
        if (hCurl != nullptr && m_hShare != nullptr)
            curl_easy_setopt(hCurl, CURLOPT_SHARE, m_hShare);
        return hCurl;
    }
    CURL* hCurl = m_idle.back();
    m_idle.pop_back();
    return hCurl;
}

void CTransferSet::Start(std::size_t nId, std::unique_ptr<CFileTransfer> pTransfer) {
    CSlot slot;
    slot.pFile = pTransfer.get();
    slot.pTransfer = std::move(pTransfer);
    StartSlot(nId, std::move(slot));
}

void CTransferSet::Start(std::size_t nId, std::unique_ptr<CTextTransfer> pTransfer) {
    CSlot slot;
    slot.pTransfer = std::move(pTransfer);
    StartSlot(nId, std::move(slot));
}

void CTransferSet::StartSlot(std::size_t nId, CSlot slot) {
    CURL* hCurl = m_hMulti != nullptr ? TakeHandle() : nullptr;
    if (hCurl == nullptr) {
        Log(CSTLogFile::GetInstance(),
            slot.pFile ? "CKestrelUpdateDlg::FileFromUrl: no transfer handle\n"
                       : "CKestrelUpdateDlg::CStringFromUrl: no transfer handle\n");
        m_endedEarly.push_back({nId, CURLE_FAILED_INIT});
        return;
    }
    if (!slot.pTransfer->BeginAttempt(hCurl)) {
        m_endedEarly.push_back({nId, slot.pTransfer->Result()});
        m_idle.push_back(hCurl);
        return;
    }
    curl_multi_add_handle(m_hMulti, hCurl);
    slot.hCurl = hCurl;
    m_inFlight[nId] = std::move(slot);
}

void CTransferSet::Release(std::map<std::size_t, CSlot>::iterator it, std::vector<CEnded>& ended) {
    ended.push_back({it->first, it->second.pTransfer->Result()});
    CURL* hCurl = it->second.hCurl;
    // The fetch lets go of the handle before the handle serves another.
    m_inFlight.erase(it);
    m_idle.push_back(hCurl);
}

void CTransferSet::ReadMessages(std::vector<CEnded>& ended) {
    int nQueued = 0;
    while (CURLMsg* pMessage = curl_multi_info_read(m_hMulti, &nQueued)) {
        if (pMessage->msg != CURLMSG_DONE) continue;
        CURL* hCurl = pMessage->easy_handle;
        // The handle and the result are copied out now, because the message is no longer valid
        // once its handle is removed from the multi handle.
        const CURLcode eResult = pMessage->data.result;
        long nConnects = 0;
        // Counted per attempt: a fetch that opens a connection on each of two attempts adds 2, one
        // on a reused connection adds 0.
        if (curl_easy_getinfo(hCurl, CURLINFO_NUM_CONNECTS, &nConnects) == CURLE_OK)
            m_nConnectionsOpened += nConnects;
        auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                               [hCurl](const auto& slot) { return slot.second.hCurl == hCurl; });
        curl_multi_remove_handle(m_hMulti, hCurl);
        if (it == m_inFlight.end()) continue;
        CTransferSteps& transfer = *it->second.pTransfer;
        // A failed attempt is followed at once by the next, on the same handle.
        if (transfer.EndAttempt(eResult) && transfer.BeginAttempt(hCurl)) {
            curl_multi_add_handle(m_hMulti, hCurl);
            continue;
        }
        Release(it, ended);
    }
}

void CTransferSet::Run(int nWaitMs, std::vector<CEnded>& ended) {
    // Taken before the early ends are appended, so that they count as ended: the loop then
    // performs once and returns without polling.
    const std::size_t nBefore = ended.size();
    ended.insert(ended.end(), m_endedEarly.begin(), m_endedEarly.end());
    m_endedEarly.clear();
    if (m_hMulti == nullptr) return;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    while (!m_inFlight.empty()) {
        int nRunning = 0;
        curl_multi_perform(m_hMulti, &nRunning);
        ReadMessages(ended);
        if (ended.size() > nBefore) return;
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tEnd) return;
        const int nLeftMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tNow).count());
        // The time left is cut to whole milliseconds, so 0.4 ms would become 0 and the loop would
        // spin; at least 1 ms is asked for.
        curl_multi_poll(m_hMulti, nullptr, 0, std::max(1, nLeftMs), nullptr);
    }
}

void CTransferSet::StopAll(std::vector<CEnded>& ended) {
    ended.insert(ended.end(), m_endedEarly.begin(), m_endedEarly.end());
    m_endedEarly.clear();
    while (!m_inFlight.empty()) {
        auto it = m_inFlight.begin();
        // Off the multi handle first, so that libcurl no longer drives the transfer while the
        // fetch is cancelled and destroyed.
        curl_multi_remove_handle(m_hMulti, it->second.hCurl);
        it->second.pTransfer->Cancel();
        Release(it, ended);
    }
}

const CFileTransfer* CTransferSet::Find(std::size_t nId) const {
    auto it = m_inFlight.find(nId);
    // The id of a text fetch gives null too, as its slot has no pFile.
    return it == m_inFlight.end() ? nullptr : it->second.pFile;
}
