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
// ranges in one request get the whole file (200).
//
// Control requests on the HTTP port (not counted or logged as requests), for
// tests that run the service as a child process; each answers text/plain:
//   GET /_control/fault?prefix=P&kind=K[&bytes=N][&status=S][&times=T]
//       SetFault(P, ...); K is one of none, close-after, stall, no-length,
//       ignore-ranges, error-page, refuse. Answers "ok" or 400.
//   GET /_control/clear              ClearFaults()
//   GET /_control/requests?prefix=P  RequestCount(P) as a decimal number
//   GET /_control/log                RequestLog(), one line each
//   GET /_control/clear-log          ClearRequestLog()

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CServiceFault {
    enum EKind {
        None,
        CloseAfter,    // send m_nBytes of the body, then drop the connection
        Stall,         // send m_nBytes of the body, then send nothing (until Stop)
        NoLength,      // no Content-Length (the body is sent chunked/until close)
        IgnoreRanges,  // answer a range request with the whole file and 200
        ErrorPage,     // answer with m_nStatus (default 500) and a small HTML page
        Refuse,        // close the connection without any answer
    };
    EKind m_eKind = None;
    std::int64_t m_nBytes = 0;
    int m_nStatus = 500;
    // How many matching requests get the fault; -1 for every one of them.
    int m_nTimes = -1;
};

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
