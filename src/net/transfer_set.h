#pragma once
// Several fetches at once on one multi handle of the transfer library, which
// keeps the connections to a host open and reuses them from one fetch to the
// next. Each fetch is a CFileTransfer with every rule of a single file fetch
// (its own partial file, digest, bounds, resumption and attempts) or a
// CTextTransfer with those of a text fetch; the set only runs them side by
// side on the calling thread. Given a share,
// the set takes and leaves its connections there, for the run's other
// fetches to reuse.

#include <curl/curl.h>

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "net/file_transfer.h"
#include "net/text_transfer.h"

class CTransferSet {
public:
    // A fetch that has ended: the caller's id and its result (FileFromUrl's
    // for a file).
    struct CEnded {
        std::size_t nId = 0;
        int nResult = 0;
    };

    // At most nMaxInFlight fetches at once (at least 1); hShare, if given,
    // must outlive the set.
    explicit CTransferSet(int nMaxInFlight, CURLSH* hShare = nullptr);
    // Stops what is still in flight, as cancelled.
    ~CTransferSet();
    CTransferSet(const CTransferSet&) = delete;
    CTransferSet& operator=(const CTransferSet&) = delete;

    int Capacity() const { return m_nCapacity; }
    std::size_t InFlight() const { return m_inFlight.size() + m_endedEarly.size(); }
    bool IsFull() const { return InFlight() >= static_cast<std::size_t>(m_nCapacity); }
    bool IsEmpty() const { return InFlight() == 0; }

    // Starts the fetch under nId (not in use). A fetch that ends before its
    // first request (a refused URL, a part that cannot be opened) is
    // reported by the next Run.
    void Start(std::size_t nId, std::unique_ptr<CFileTransfer> pTransfer);
    void Start(std::size_t nId, std::unique_ptr<CTextTransfer> pTransfer);
    // Runs the fetches in flight until at least one has ended or nWaitMs
    // have passed; appends those that ended. Progress callbacks are called
    // from inside.
    void Run(int nWaitMs, std::vector<CEnded>& ended);
    // Every fetch in flight ends at once as cancelled (42; the partial files
    // stay), appended in the order of their ids.
    void StopAll(std::vector<CEnded>& ended);
    // The file fetch in flight under nId, or null.
    const CFileTransfer* Find(std::size_t nId) const;
    // Connections the set's fetches had to open (the others were reused).
    long ConnectionsOpened() const { return m_nConnectionsOpened; }

private:
    // A fetch on its handle; pFile is the same fetch when it is a file's.
    struct CSlot {
        std::unique_ptr<CTransferSteps> pTransfer;
        const CFileTransfer* pFile = nullptr;
        CURL* hCurl = nullptr;
    };
    CURL* TakeHandle();
    void StartSlot(std::size_t nId, CSlot slot);
    // Ends the slot's fetch: its handle goes back to the idle ones.
    void Release(std::map<std::size_t, CSlot>::iterator it, std::vector<CEnded>& ended);
    void ReadMessages(std::vector<CEnded>& ended);

    const int m_nCapacity;
    CURLM* m_hMulti = nullptr;
    CURLSH* m_hShare = nullptr;
    long m_nConnectionsOpened = 0;
    std::map<std::size_t, CSlot> m_inFlight;
    std::vector<CEnded> m_endedEarly;
    // Handles of ended fetches, kept for the next ones.
    std::vector<CURL*> m_idle;
};
