/*
 * Runs an HTTP and an HTTPS server on loopback over one catalogue, with shared faults and a shared
 * request log. Start makes sure of the certificate, configures and binds both servers, and only
 * then gives each a listening thread. A worker logs the request, then either passes it to the
 * control endpoint or resolves a body from the catalogue and writes it with whatever fault the
 * table hands out. Stop raises a flag for answers in progress, ends both servers and joins their
 * threads, after which Start may be called again.
 */
#include "update_service.h"

#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "catalogue_files.h"
#include "connection_sockets.h"
#include "control_endpoint.h"
#include "response_writer.h"
#include "self_signed_cert.h"
#include "service_faults.h"

namespace {

constexpr char kLoopback[] = "127.0.0.1";
// For each server, not for both together. A kept-alive connection holds its worker for as long as
// it lasts, so a seventeenth connection to one server waits until another ends.
constexpr size_t kWorkerThreads = 16;
// A client may keep one connection for all its requests, as a run does; the
// library's default closes it after five.
constexpr size_t kUnlimitedKeepAlive = std::numeric_limits<size_t>::max();
constexpr auto kStartWait = std::chrono::seconds(5);

bool StartsWith(const std::string& str, const std::string& strPrefix) {
    return str.compare(0, strPrefix.size(), strPrefix) == 0;
}

// The target still carries the query, and a missing Range header leaves the end empty: "GET
// /a.bin?x=1 range=bytes=0-99" or "GET /a.bin range=".
std::string LogLine(const httplib::Request& req) {
    return req.method + " " + req.target + " range=" + req.get_header_value("Range");
}

}  // namespace

struct CUpdateService::CImpl {
    std::string m_strCatalogue;
    std::string m_strWww;
    std::string m_strTls;
    std::unique_ptr<httplib::Server> m_pHttp;
    std::unique_ptr<httplib::SSLServer> m_pHttps;
    std::thread m_httpThread;
    std::thread m_httpsThread;
    // The two own ports are plain ints: they are written before the listening threads start and
    // reset after these are joined, so workers only ever read them. The public port is atomic
    // because it can be changed while requests are being served.
    int m_nHttpPort = 0;
    std::atomic<int> m_nPublicHttpPort{0};
    int m_nHttpsPort = 0;
    std::atomic<bool> m_bStopping{false};
    CFaultTable m_faults;
    CRequestLog m_requests;

    bool Bind(httplib::Server& server, int nPort, int& nBoundPort);
    void Configure(httplib::Server& server, bool bControl);
    void HandleGet(const httplib::Request& req, httplib::Response& res);
    void Listen(httplib::Server& server, std::thread& thread);
    bool WaitUntilRunning() const;
    void StopServer(std::unique_ptr<httplib::Server>& pServer, std::thread& thread, int nPort);
};

// Port 0 lets the system choose, and nBoundPort receives the choice; the library reports failure
// there with a negative number.
bool CUpdateService::CImpl::Bind(httplib::Server& server, int nPort, int& nBoundPort) {
    if (nPort == 0) {
        nBoundPort = server.bind_to_any_port(kLoopback);
        return nBoundPort > 0;
    }
    nBoundPort = nPort;
    return server.bind_to_port(kLoopback, nPort);
}

void CUpdateService::CImpl::Configure(httplib::Server& server, bool bControl) {
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // Headers and body leave in separate writes; with Nagle's algorithm the
    // body would wait for the client's delayed acknowledgement (about 40 ms
    // per reply on a reused connection).
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(kUnlimitedKeepAlive);
    // Runs before a route is matched, so a request whose method has no handler is logged as well.
    // Unhandled tells the library to carry on with routing.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        if (!StartsWith(req.path, kControlPrefix)) m_requests.Add(req.path, LogLine(req));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get(".*", [this, bControl](const httplib::Request& req, httplib::Response& res) {
        if (StartsWith(req.path, kControlPrefix)) {
            if (bControl) {
                HandleControl(req, res, m_faults, m_requests);
            } else {
                // Over HTTPS a control path is just a missing page. The empty CRequestFault keeps
                // the fault table out of it, so such a request uses up none of a fault's times.
                WriteBody(req, res, ErrorBody(404), CRequestFault{}, m_bStopping);
            }
            return;
        }
        HandleGet(req, res);
    });
}

void CUpdateService::CImpl::HandleGet(const httplib::Request& req, httplib::Response& res) {
    CTemplateValues values;
    // With a public port of 9000 and an own port of 8080, both the HTTP base and the data host
    // name 9000; the HTTPS base keeps its own port in either case.
    const int nPublic = m_nPublicHttpPort != 0 ? m_nPublicHttpPort.load() : m_nHttpPort;
    values.m_strHttpBase = "http://127.0.0.1:" + std::to_string(nPublic);
    values.m_strHttpsBase = "https://127.0.0.1:" + std::to_string(m_nHttpsPort);
    values.m_strDataHost = "127.0.0.1:" + std::to_string(nPublic);
    CBody body = ResolveCatalogueBody(m_strWww, req.path, req.get_param_value("map"), values);
    // Take is called once for each request that gets here, since every call uses up a time and a
    // draw.
    WriteBody(req, res, std::move(body), m_faults.Take(req.path), m_bStopping);
}

// The thread keeps a reference to the server, so the server must outlive it; StopServer joins
// before it destroys.
void CUpdateService::CImpl::Listen(httplib::Server& server, std::thread& thread) {
    thread = std::thread([&server] {
        // Writing to a connection the client has dropped must fail, not end
        // the process; the library's worker threads inherit this mask.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        server.listen_after_bind();
    });
}

// Polls until both servers are in their accept loops, or gives up after kStartWait. Both pointers
// must be set, as they are dereferenced without a test.
bool CUpdateService::CImpl::WaitUntilRunning() const {
    auto tEnd = std::chrono::steady_clock::now() + kStartWait;
    while (!(m_pHttp->is_running() && m_pHttps->is_running())) {
        if (std::chrono::steady_clock::now() > tEnd) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A null pServer means there is nothing to stop, which lets Stop run twice or after a Start that
// failed early. The order matters: stop() ends accepting, the shutdowns free the workers, the join
// waits for them, and only then is the server destroyed.
void CUpdateService::CImpl::StopServer(std::unique_ptr<httplib::Server>& pServer,
                                       std::thread& thread, int nPort) {
    if (!pServer) return;
    pServer->stop();
    // Idle keep-alive connections would hold a worker (and so the join) for
    // seconds; ending them lets the workers go at once.
    for (int nSocket : FindConnectionSockets(nPort)) ShutdownConnection(nSocket);
    // Not joinable when Start failed before Listen, for example on a port already in use.
    if (thread.joinable()) thread.join();
    pServer.reset();
}

CUpdateService::CUpdateService(std::string strCatalogueDir) : m_pImpl(std::make_unique<CImpl>()) {
    m_pImpl->m_strCatalogue = std::move(strCatalogueDir);
    m_pImpl->m_strWww = m_pImpl->m_strCatalogue + "/www";
    m_pImpl->m_strTls = m_pImpl->m_strCatalogue + "/tls";
}

CUpdateService::~CUpdateService() { Stop(); }

bool CUpdateService::Start(int nHttpPort, int nHttpsPort) {
    CImpl& impl = *m_pImpl;
    // m_pHttp doubles as the mark of a running service; StopServer resets it.
    if (impl.m_pHttp) return false;
    if (!EnsureSelfSignedCertificate(impl.m_strTls)) return false;
    impl.m_bStopping = false;
    impl.m_pHttp = std::make_unique<httplib::Server>();
    impl.m_pHttps = std::make_unique<httplib::SSLServer>(CertificatePath(impl.m_strTls).c_str(),
                                                         PrivateKeyPath(impl.m_strTls).c_str());
    // Configured before binding: the socket options go to the listening
    // socket, and the connections it accepts inherit them.
    impl.Configure(*impl.m_pHttp, true);
    impl.Configure(*impl.m_pHttps, false);
    // Both ports are bound before either server listens, because a page served over HTTP may
    // already name the HTTPS port.
    bool bOk = impl.m_pHttps->is_valid() && impl.Bind(*impl.m_pHttp, nHttpPort, impl.m_nHttpPort) &&
               impl.Bind(*impl.m_pHttps, nHttpsPort, impl.m_nHttpsPort);
    if (bOk) {
        impl.Listen(*impl.m_pHttp, impl.m_httpThread);
        impl.Listen(*impl.m_pHttps, impl.m_httpsThread);
        bOk = impl.WaitUntilRunning();
    }
    // Undoes a partial start: the servers are destroyed and the ports return to 0, so that a later
    // Start begins afresh.
    if (!bOk) Stop();
    return bOk;
}

void CUpdateService::Stop() {
    CImpl& impl = *m_pImpl;
    // Raised before the joins below: WriteBody is handed this flag, and a stalled or endless
    // answer, which lasts until the service stops, would otherwise keep its worker and block the
    // join.
    impl.m_bStopping = true;
    // The listener's thread may not have reached its loop yet; stop() is a
    // no-op until it has, so wait for it first.
    if (impl.m_httpThread.joinable() || impl.m_httpsThread.joinable()) impl.WaitUntilRunning();
    // StopServer takes a pointer to the base class by reference, which a unique_ptr to SSLServer
    // cannot bind to, so ownership moves to a local one. This has to follow WaitUntilRunning,
    // which still reads m_pHttps.
    std::unique_ptr<httplib::Server> pHttps(std::move(impl.m_pHttps));
    impl.StopServer(impl.m_pHttp, impl.m_httpThread, impl.m_nHttpPort);
    impl.StopServer(pHttps, impl.m_httpsThread, impl.m_nHttpsPort);
    // Cleared only after the joins, since workers read the ports while building replies.
    impl.m_nHttpPort = 0;
    impl.m_nHttpsPort = 0;
}

int CUpdateService::HttpPort() const { return m_pImpl->m_nHttpPort; }
void CUpdateService::SetPublicHttpPort(int nPort) { m_pImpl->m_nPublicHttpPort = nPort; }
int CUpdateService::HttpsPort() const { return m_pImpl->m_nHttpsPort; }
// Only builds the path; the file is sure to be there once Start has succeeded.
std::string CUpdateService::CaFile() const { return CertificatePath(m_pImpl->m_strTls); }

// Works before Start too, and Stop clears neither the faults nor the log, so both carry over a
// restart of the same object.
void CUpdateService::SetFault(const std::string& strPathPrefix, const CServiceFault& fault) {
    m_pImpl->m_faults.Set(strPathPrefix, fault);
}

void CUpdateService::ClearFaults() { m_pImpl->m_faults.Clear(); }

int CUpdateService::RequestCount(const std::string& strPathPrefix) const {
    return m_pImpl->m_requests.Count(strPathPrefix);
}

std::vector<std::string> CUpdateService::RequestLog() const { return m_pImpl->m_requests.Lines(); }

void CUpdateService::ClearRequestLog() { m_pImpl->m_requests.Clear(); }
