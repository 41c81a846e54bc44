#pragma once
// Fetching one URL into a text or a file with libcurl: four attempts,
// progress on the file bar and Cancel. A broken or hostile server cannot hold
// a transfer for ever (connect time-out and a stall bound on every attempt),
// cannot send without end (bounded bodies), and cannot lead the transfer to
// another protocol (http and https only, redirects not followed).
//
// A file is fetched into a partial file that retries and later runs resume,
// that is never written through a symlink, and whose MD5 is computed while
// its bytes arrive (by a second thread once the file passes a few MiB, so
// that hashing and transfer overlap).

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/controls.h"

class CDeviceRoot;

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
    // When set, asked at every progress report of a file transfer (about
    // once a second while it stalls): false stops the transfer as Cancel
    // does. For what only the caller can judge, such as whether the medium
    // the file goes to is still there; the caller keeps it cheap.
    std::function<bool()> m_fnKeepGoing;
};

// Declared size of the file being fetched (the item's size from its
// document; 0 when not known). It drives the file bar when the server
// announces no length, and bounds the body a file fetch accepts.
extern double g_ExpectedFileSize;

// Time limits of every attempt of every transfer. Process-wide so that tests
// can shorten the stall bound.
struct CTransferTimeouts {
    long m_nConnectSeconds = 15;
    // An attempt fails when fewer than m_nLowSpeedBytes a second arrive for
    // m_nLowSpeedSeconds in a row: the server has stalled, and the retry
    // resumes as after a broken connection.
    long m_nLowSpeedBytes = 100;
    long m_nLowSpeedSeconds = 15;
    // The most one attempt of a text fetch (a lookup, a document) may last
    // in all; 0 for no bound. A server that trickles just above the stall
    // bound would otherwise hold an attempt for hours.
    long m_nTextTotalSeconds = 60;
};
extern CTransferTimeouts g_TransferTimeouts;

// Why the last attempt of a fetch failed, for a front end that says it in
// words and for the log.
struct CTransferError {
    int m_nCode = 0;          // the libcurl code (0: no failure)
    std::string m_strDetail;  // the library's own words for it, when it gave any
    int m_nErrno = 0;         // the system's error when the file could not be written
};

// A certificate the peer showed and that was refused: such a fetch is not
// tried again, since every attempt would meet the same certificate.
bool IsCertificateFailure(int nCode);
enum class ECertificateProblem { NotTrusted, WrongName, Expired };
// What was wrong with a refused certificate, read from the library's words.
ECertificateProblem CertificateProblem(const CTransferError& error);

// The reply body (bytes as received), or empty after four failed attempts.
// Replies over 16 MiB fail. With pInfo, the message pump is drained during
// the fetch and a cleared running flag stops it at once (empty result, no
// further attempt, no log line). With bFailOnHttpError, an answer with an
// HTTP status of 400 or more is a failed fetch: empty result, one log line,
// no further attempt; without it the error page is the result. Every attempt
// is bounded by g_TransferTimeouts.m_nTextTotalSeconds; a refused certificate
// is not tried again. pError, when given, says why the last attempt failed.
std::string CStringFromUrl(CURL* hCurl, const std::string& strUrl, PROGRESSINFO* pInfo = nullptr,
                           bool bFailOnHttpError = false, CTransferError* pError = nullptr);

// What a caller asks of one file fetch, and what it learns from it.
struct CFileFetch {
    // In: fetch from byte 0 even when a partial file is there (for a file
    // whose resumed copy failed its digest).
    bool m_bFromZero = false;
    // In: the most bytes the file may have; -1 to derive the bound from
    // g_ExpectedFileSize (see FileFromUrl).
    std::int64_t m_nMaxBytes = -1;
    // In: the most one attempt may last in all, in seconds; 0 for no bound
    // (an item file may be large and slow; a licence text is neither).
    long m_nTimeLimitSeconds = 0;
    // In: the device folder that strPath lies in. The partial file and its
    // folders are then made, opened and removed only through it, never
    // through a link and never outside it.
    const CDeviceRoot* m_pRoot = nullptr;
    // Out: the MD5 of the file as written, 32 lower-case hexadecimal digits,
    // when the fetch returned 0 (empty otherwise, or when it could not be
    // computed).
    std::string m_strMd5;
    // Out: bytes of the final file that an earlier fetch or run had left in
    // the partial file (0 when this fetch wrote all of it).
    std::int64_t m_nResumedFrom = 0;
    // Out: why the fetch failed (when it did not return 0).
    CTransferError m_error;
};

// Fetches strUrl into the partial file strPath (folders created as needed).
// A file already there is resumed from its end by the first attempt, unless
// m_bFromZero; when the server answers with the whole file instead of the
// range, the file is started again from byte 0 with that answer. A symlink,
// a hard link or anything else but a plain file at strPath is removed and
// replaced, never written through.
// The body is bounded: by m_nMaxBytes when given; else by the declared size
// plus a sixteenth of it (at least 64 KiB); else, when no size is declared,
// by 4 GiB - 1 (the largest file a FAT32 medium holds). A body that is
// announced or found larger fails the attempt and its partial file is
// removed, so nothing over the bound stays on the medium.
// Result: 0 complete, 42 cancelled or stopped by info.m_fnKeepGoing (the
// partial file stays), 23 the file cannot be opened for writing, 1 a URL
// that is not http or https, 3 a URL too long or not plain ASCII; otherwise
// the libcurl code of the fourth failed attempt (63 for a body over the
// bound). A redirect (the body is not the file) and a refused certificate
// end the fetch at once: 22 and the library's code. Each failed attempt is
// logged, and so is a resumption of a part left by an earlier fetch.
int FileFromUrl(CURL* hCurl, const std::string& strUrl, std::string strPath, PROGRESSINFO& info,
                CFileFetch* pFetch = nullptr);
