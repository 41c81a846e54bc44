/*
 * Creates a libcurl share handle, attaches easy handles to it and frees it in the destructor.
 */
#include "net/connection_share.h"

#include <initializer_list>

CConnectionShare::CConnectionShare() : m_hShare(curl_share_init()) {
    if (m_hShare == nullptr) return;
    // Each curl_share_setopt call adds just one kind of data, hence the loop.
    for (curl_lock_data eData :
         {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
        curl_share_setopt(m_hShare, CURLSHOPT_SHARE, eData);
    }
}

CConnectionShare::~CConnectionShare() {
    if (m_hShare != nullptr) curl_share_cleanup(m_hShare);
}

void CConnectionShare::Attach(CURL* hCurl) const {
    if (m_hShare != nullptr && hCurl != nullptr) curl_easy_setopt(hCurl, CURLOPT_SHARE, m_hShare);
}
