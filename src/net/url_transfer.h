#pragma once
// Fetching one URL into a text or a file with libcurl: four attempts,
// resumption of a partial file, progress on the file bar and Cancel.

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "support/controls.h"

// Handed to the progress callback. The run's running flag lives here; the
// Cancel button clears it to stop a transfer at its next progress report.
struct PROGRESSINFO {
    CProgressBar* m_pProgressFile = nullptr;
    CProgressBar* m_pProgressTotal = nullptr;
    bool m_bRunning = false;
    // Drained at every progress report so the window stays responsive.
    CMessagePump* m_pPump = nullptr;
    // The file being fetched: bytes on disk (a resumed part included) and the
    // bytes expected in all (-1 while unknown).
    std::int64_t m_nFileBytes = 0;
    std::int64_t m_nFileExpected = -1;
    // Where the current attempt resumed the partial file.
    std::int64_t m_nResumeOffset = 0;
};

// Expected size of the file being fetched; drives the file bar when the server
// announces no length.
extern double g_ExpectedFileSize;

// The reply body (bytes as received), or empty after four failed attempts.
std::string CStringFromUrl(CURL* hCurl, const std::string& strUrl);

// Fetches strUrl into strPath. 0 complete, 42 cancelled, 23 the file cannot be
// opened for writing, otherwise the libcurl code of the fourth failed attempt.
int FileFromUrl(CURL* hCurl, const std::string& strUrl, std::string strPath, PROGRESSINFO& info);
