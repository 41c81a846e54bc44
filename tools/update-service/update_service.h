#pragma once
// kestrel-update-service: serves a catalogue folder the way the maker's update
// service and data server do, on loopback only, with faults that tests switch on.
//
// Catalogue folder layout:
//   <catalogue>/www/...        served as is over HTTP (and HTTPS), with byte ranges.
//                              A request for X with no file X but a file X.in is
//                              served from X.in with @HTTP_BASE@, @HTTPS_BASE@ and
//                              @DATA_HOST@ replaced (see below).
//   <catalogue>/www/updatemanager/checkproduct/<SERIAL>[.in]
//                              the lookup reply for /updatemanager/checkproduct.php
//                              ?map=SERIAL (the decoded map value); a serial with
//                              no reply file, or one that is not a plain name, gets
//                              <catalogue>/www/updatemanager/checkproduct/_unknown[.in].
//   <catalogue>/tls/           the self-signed certificate and key, made on the
//                              first start when missing (cert.pem, key.pem).
// @HTTP_BASE@  -> "http://127.0.0.1:<http port>"
// @HTTPS_BASE@ -> "https://127.0.0.1:<https port>"
// @DATA_HOST@  -> "127.0.0.1:<http port>"
//
// Paths holding ".." or a backslash, or leading out of www/ (through links),
// get 403; a missing file or a folder gets 404. Files are streamed from disk
// and honour one byte range ("bytes=A-B", "A-", "-N"): 206 with Content-Range,
// or 416 with "Content-Range: bytes */SIZE" for a start past the end. Several
// ranges in one request get the whole file (200). A connection serves any
// number of requests, and replies leave at once (TCP_NODELAY), so that the
// service keeps up with a client that fetches many small files.
//
// Control requests on the HTTP port (not counted or logged as requests), for
// tests that run the service as a child process; each answers text/plain:
//   GET /_control/fault?prefix=P&kind=K[&bytes=N][&status=S][&times=T][&seed=R]
//       SetFault(P, ...); K is a kind's name below. Answers "ok" or 400.
//   GET /_control/clear              ClearFaults()
//   GET /_control/requests?prefix=P  RequestCount(P) as a decimal number
//   GET /_control/log                RequestLog(), one line each
//   GET /_control/clear-log          ClearRequestLog()

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a fault does to the answer of a request. "The answer" is what the
// request gets: the whole file, or the range asked for. Bytes sent past a
// file's end are zeros.
struct CServiceFault {
    enum EKind {
        None,              // "none"
        CloseAfter,        // "close-after": send m_nBytes of the answer, then drop the connection
        Stall,             // "stall": send m_nBytes of the answer, then nothing (until Stop)
        NoLength,          // "no-length": no Content-Length (the body is sent chunked)
        IgnoreRanges,      // "ignore-ranges": answer a range request with the whole file and 200
        ErrorPage,         // "error-page": answer with m_nStatus (default 500) and a small page
        Refuse,            // "refuse": close the connection without any answer
        DropRandom,        // "drop-random": drop the connection after a random number of bytes
                           // below the answer's length (and below m_nBytes when that is not 0),
                           // drawn from m_nSeed: each request takes the next draw, so the same
                           // requests meet the same offsets again
        Endless,           // "endless": the usual Content-Length, then bytes past it without end
        EndlessNoLength,   // "endless-no-length": no Content-Length, bytes without end
        LongerThanLength,  // "longer-than-length": the usual Content-Length, then m_nBytes more
                           // bytes (at least 1) on the connection
        LongerThanItem,    // "longer-than-item": the file as if it were m_nBytes (at least 1)
                           // longer; Content-Length and Content-Range count the extra bytes
        WrongContent,      // "wrong-content": the right length, but each byte from file
                           // offset m_nBytes on inverted
        Trickle,           // "trickle": the whole answer, but only m_nBytes (at least 1) a
                           // second of it
    };
    EKind m_eKind = None;
    std::int64_t m_nBytes = 0;
    int m_nStatus = 500;
    // How many matching requests get the fault; -1 for every one of them.
    int m_nTimes = -1;
    std::uint64_t m_nSeed = 0;  // for DropRandom
};
// The endless kinds go on until the client leaves or the service stops. An
// empty body gets no bytes past its end, except from endless-no-length.

// The names the control requests use for the kinds ("close-after", ...).
const char* FaultKindName(CServiceFault::EKind eKind);
bool ParseFaultKind(const std::string& strName, CServiceFault::EKind& eKind);

class CUpdateService {
public:
    explicit CUpdateService(std::string strCatalogueDir);
    ~CUpdateService();  // stops it
    CUpdateService(const CUpdateService&) = delete;
    CUpdateService& operator=(const CUpdateService&) = delete;

    // Listens on 127.0.0.1; a port of 0 takes a free one. False when it cannot
    // listen or cannot make its certificate, or when it is running already.
    // Stop() ends it cleanly, stalled and idle connections included.
    bool Start(int nHttpPort = 0, int nHttpsPort = 0);
    void Stop();

    int HttpPort() const;
    // The HTTP port named in the URLs it serves (documents, licence, data
    // host) instead of its own, for a relay in front of it; 0 for its own.
    void SetPublicHttpPort(int nPort);
    int HttpsPort() const;
    // PEM file that a client trusts to reach the HTTPS port (the self-signed
    // certificate, valid for 127.0.0.1 and localhost).
    std::string CaFile() const;

    // Faults apply to requests whose path (without the query) starts with
    // strPathPrefix; the newest matching fault wins.
    void SetFault(const std::string& strPathPrefix, const CServiceFault& fault);
    void ClearFaults();

    // Requests seen so far whose path starts with strPathPrefix.
    int RequestCount(const std::string& strPathPrefix = "/") const;
    // Every request seen so far: "GET <path>?<query> range=<Range header or empty>".
    std::vector<std::string> RequestLog() const;
    void ClearRequestLog();

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
