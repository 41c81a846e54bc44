#pragma once
// What the transfers of one run share: open connections, TLS sessions and
// name lookups. A run's text fetches and every fetch of its transfer set
// attach their handles to it, so a connection opened for a document serves
// the items from the same host and no second handshake is paid for it.
// Used from one thread only (no lock functions); every handle attached to it
// must be cleaned up before it is.

#include <curl/curl.h>

class CConnectionShare {
public:
    CConnectionShare();
    ~CConnectionShare();
    CConnectionShare(const CConnectionShare&) = delete;
    CConnectionShare& operator=(const CConnectionShare&) = delete;

    // Null when the transfer library could not make one: each handle then
    // keeps its own connections, as without a share.
    CURLSH* Handle() const { return m_hShare; }
    // Attaches hCurl (not in a transfer) to the share, if there is one.
    void Attach(CURL* hCurl) const;

private:
    CURLSH* m_hShare = nullptr;
};
