#pragma once
// Fetching one URL into a text or a file with libcurl: four attempts, and
// progress reported as numbers to a callback that may stop the transfer. A broken or hostile server
// cannot hold a transfer for ever (connect time-out and a stall bound on every attempt, and one
// time bound over all the attempts of a text), cannot
// send without end (bounded bodies), and cannot lead the transfer to another protocol (http and
// https only, redirects not followed).
//
// A file is fetched into a partial file that retries and later runs resume,
// that is never written through a symlink, and whose MD5 is computed while
// its bytes arrive (by a second thread once the file passes a few MiB, so
// that hashing and transfer overlap).

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>

class CDeviceRoot;

// What every attempt of every transfer is allowed. The protocols (http and
// https only, no redirects followed) are not among them: no caller may widen
// them.
struct CTransferOptions {
    // CA bundle trusted for TLS; empty: the system's.
    std::string m_strCaFile;
    long m_nConnectSeconds = 15;
    // An attempt fails when fewer than m_nLowSpeedBytes a second arrive for
    // m_nLowSpeedSeconds in a row: the server has stalled, and the retry
    // resumes as after a broken connection.
    long m_nLowSpeedBytes = 100;
    long m_nLowSpeedSeconds = 15;
    // The most a text fetch (a lookup, a document, the licence) may last in
    // all, over all its attempts together; 0 for no bound. Each attempt gets
    // what is left, and none begins once it has passed. A server that trickles
    // just above the stall bound would otherwise hold the fetch for hours.
    long m_nTextTotalSeconds = 60;
};

// What a progress report asks of the transfer.
enum class ETransferStep { Continue, Stop };
// Called on the transfer's thread while it waits for bytes. nDone is the
// bytes so far (a file's bytes on disk, a resumed part included) and
// nExpected the whole (-1 while unknown); nDone is -1 while the transfer is
// busy with something else than receiving (reading back a resumed part).
// Stop ends the transfer at once as cancelled.
using CTransferProgress = std::function<ETransferStep(std::int64_t nDone, std::int64_t nExpected)>;

// Percent of nDone in nExpected, halves rounded up, within 0 to 100 (0 while
// either is unknown).
int TransferPercent(std::int64_t nDone, std::int64_t nExpected);

// Why the last attempt of a fetch failed, for a front end that says it in
// words and for the log.
struct CTransferError {
    int m_nCode = 0;          // the libcurl code (0: no failure)
    std::string m_strDetail;  // the library's own words for it, when it gave any
    int m_nErrno = 0;         // the system's error when the file could not be written
    // The TLS library's verdict on the peer's certificate (OpenSSL's
    // X509_V_* code; 0 when it was accepted or none was looked at).
    long m_nVerifyResult = 0;
    // The answer's HTTP status, when an answer came.
    long m_nHttpStatus = 0;
};

// A certificate the peer showed and that was refused: such a fetch is not
// tried again, since every attempt would meet the same certificate.
bool IsCertificateFailure(int nCode);
enum class ECertificateProblem { NotTrusted, WrongName, Expired };
// What was wrong with a refused certificate: the TLS library's verdict, or
// for a name the transfer library checked itself, its code.
ECertificateProblem CertificateProblem(const CTransferError& error);

// The reply body (bytes as received), or empty after four failed attempts.
// Replies over 16 MiB fail. With a progress callback, Stop ends the fetch at
// once (empty result, no further attempt, no log line). With bFailOnHttpError, an answer with an
// HTTP status of 400 or more is a failed fetch: empty result, one log line,
// no further attempt; without it the error page is the result. The attempts
// together are bounded by the options' m_nTextTotalSeconds (no attempt begins
// once it has passed); a refused certificate is not tried again. pError, when given, says why the
// last attempt failed.
std::string CStringFromUrl(CURL* hCurl, const std::string& strUrl,
                           const CTransferOptions& options = {},
                           const CTransferProgress& progress = {}, bool bFailOnHttpError = false,
                           CTransferError* pError = nullptr);

// What a caller asks of one file fetch, and what it learns from it.
struct CFileFetch {
    // In: fetch from byte 0 even when a partial file is there (for a file
    // whose resumed copy failed its digest).
    bool m_bFromZero = false;
    // In: the most bytes the file may have; -1 to derive the bound from the
    // declared size (see FileFromUrl).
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
    // Out: the partial file was emptied or removed during the fetch (a
    // restart from byte 0): what was read of it before is not its content.
    bool m_bEmptied = false;
    // Out: bytes that arrived and were written to the partial file by this
    // fetch, over all its attempts (what a retry or a restart wrote again
    // counts again); a resumed part's earlier bytes are not among them.
    std::int64_t m_nWrittenBytes = 0;
    // Out: why the fetch failed (when it did not return 0).
    CTransferError m_error;
    // Out: the HTTP status of the last answer (0: none came).
    long m_nHttpStatus = 0;
};

// Fetches strUrl into the partial file strPath (folders created as needed).
// A file already there is resumed from its end by the first attempt, unless
// m_bFromZero; when the server answers with the whole file instead of the
// range, the file is started again from byte 0 with that answer. A symlink,
// a hard link or anything else but a plain file at strPath is removed and
// replaced, never written through.
// nDeclaredSize is the file's size as its document gives it (0 or less: not
// known); it stands for the whole in progress reports while the server
// announces no length.
// The body is bounded: by m_nMaxBytes when given; else by the declared size
// plus a sixteenth of it (at least 64 KiB); else, when no size is declared,
// by 4 GiB - 1 (the largest file a FAT32 medium holds). A body that is
// announced or found larger fails the attempt and its partial file is
// removed, so nothing over the bound stays on the medium.
// Result: 0 complete, 42 stopped by the progress callback (the partial file
// stays), 23 the file
// cannot be opened for writing, 1 a URL that is not http or https, 3 a URL
// too long or not plain ASCII; otherwise the libcurl code of the fourth
// failed attempt (63 for a body over the bound). A redirect (the body is not
// the file) and a refused certificate end the fetch at once: 22 and the
// library's code. Each failed attempt is logged, and so is a resumption of a
// part left by an earlier fetch.
int FileFromUrl(CURL* hCurl, const std::string& strUrl, std::string strPath,
                std::int64_t nDeclaredSize, const CTransferOptions& options,
                const CTransferProgress& progress, CFileFetch* pFetch = nullptr);
