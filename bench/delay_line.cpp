// kestrel-bench-delay: a TCP relay on loopback that holds every byte for a
// fixed time in each direction, so that a local service looks like one at
// the far end of a long link (20 ms each way: a 40 ms round trip).
//
//   kestrel-bench-delay --delay-ms MS --listen N --ports-file OUT --targets-file IN
//
// It listens on N free ports of 127.0.0.1 and writes them, one line each,
// to OUT once all of them listen. A connection to the k-th of them is relayed
// to the port on the k-th line of IN, read when the connection comes, so
// that the service behind it may start after the relay (it has to name the
// relay's port in the URLs it serves). It runs until it is killed. A new
// connection also waits one round trip before its first byte goes on, as its
// handshake would over the link; the data then flows with the delay but
// without any bandwidth limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The two sockets of one relayed connection; closed when the last of its
// four threads lets go.
struct CConnection {
    int m_nClient = -1;
    int m_nServer = -1;
    ~CConnection() {
        if (m_nClient >= 0) close(m_nClient);
        if (m_nServer >= 0) close(m_nServer);
    }
};

// One direction: the reader stamps each piece with the time it may leave,
// the writer sends it then. An empty piece marks the end.
struct CDirection {
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::pair<Clock::time_point, std::string>> m_pieces;
};

void Reader([[maybe_unused]] std::shared_ptr<CConnection> pConn, std::shared_ptr<CDirection> pDir,
            int nFrom, Clock::duration delay, Clock::time_point tEarliest) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = read(nFrom, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        std::string strPiece = n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : "";
        const Clock::time_point tLeave = std::max(Clock::now() + delay, tEarliest);
        {
            std::lock_guard<std::mutex> lock(pDir->m_mutex);
            pDir->m_pieces.emplace_back(tLeave, std::move(strPiece));
        }
        pDir->m_cv.notify_one();
        if (n <= 0) return;
    }
}

void Writer(std::shared_ptr<CConnection> pConn, std::shared_ptr<CDirection> pDir, int nTo) {
    for (;;) {
        std::pair<Clock::time_point, std::string> piece;
        {
            std::unique_lock<std::mutex> lock(pDir->m_mutex);
            pDir->m_cv.wait(lock, [&] { return !pDir->m_pieces.empty(); });
            piece = std::move(pDir->m_pieces.front());
            pDir->m_pieces.pop_front();
        }
        std::this_thread::sleep_until(piece.first);
        if (piece.second.empty()) {
            shutdown(nTo, SHUT_WR);  // the other side's end, passed on
            return;
        }
        size_t nSent = 0;
        while (nSent < piece.second.size()) {
            const ssize_t n =
                send(nTo, piece.second.data() + nSent, piece.second.size() - nSent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The receiver is gone: end both directions.
                shutdown(pConn->m_nClient, SHUT_RDWR);
                shutdown(pConn->m_nServer, SHUT_RDWR);
                return;
            }
            nSent += static_cast<size_t>(n);
        }
    }
}

int ConnectTo(int nPort) {
    const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    if (nSocket < 0 ||
        connect(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (nSocket >= 0) close(nSocket);
        return -1;
    }
    return nSocket;
}

void NoDelay(int nSocket) {
    const int nOn = 1;
    setsockopt(nSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
}

void Relay(int nClient, int nTargetPort, Clock::duration delay) {
    auto pConn = std::make_shared<CConnection>();
    pConn->m_nClient = nClient;
    pConn->m_nServer = ConnectTo(nTargetPort);
    if (pConn->m_nServer < 0) return;  // the client sees its connection closed
    NoDelay(pConn->m_nClient);
    NoDelay(pConn->m_nServer);
    // The handshake's round trip, paid before the first request arrives.
    const Clock::time_point tOpen = Clock::now() + 3 * delay;
    auto pUp = std::make_shared<CDirection>();
    auto pDown = std::make_shared<CDirection>();
    std::thread(Reader, pConn, pUp, pConn->m_nClient, delay, tOpen).detach();
    std::thread(Writer, pConn, pUp, pConn->m_nServer).detach();
    std::thread(Reader, pConn, pDown, pConn->m_nServer, delay, Clock::time_point{}).detach();
    std::thread(Writer, pConn, pDown, pConn->m_nClient).detach();
}

int Listen(int& nPort) {
    const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int nOn = 1;
    setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    if (nSocket < 0 || bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(nSocket, 64) != 0 ||
        getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
        return -1;
    }
    nPort = ntohs(address.sin_port);
    return nSocket;
}

// The port on line nLine (from 0) of the file; 0 when there is none.
int TargetPort(const std::string& strFile, std::size_t nLine) {
    std::FILE* pFile = std::fopen(strFile.c_str(), "r");
    if (pFile == nullptr) return 0;
    int nPort = 0;
    for (std::size_t i = 0; i <= nLine; ++i) {
        if (std::fscanf(pFile, "%d", &nPort) != 1) nPort = 0;
    }
    std::fclose(pFile);
    return nPort > 0 && nPort <= 65535 ? nPort : 0;
}

}  // namespace

int main(int argc, char** argv) {
    long nDelayMs = -1;
    int nListen = 0;
    std::string strPortsFile, strTargetsFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string strArg = argv[i];
        if (strArg == "--delay-ms")
            nDelayMs = std::atol(argv[i + 1]);
        else if (strArg == "--listen")
            nListen = std::atoi(argv[i + 1]);
        else if (strArg == "--ports-file")
            strPortsFile = argv[i + 1];
        else if (strArg == "--targets-file")
            strTargetsFile = argv[i + 1];
        else
            nDelayMs = -1, i = argc;
    }
    if (argc % 2 != 1 || nDelayMs < 0 || nListen < 1 || strPortsFile.empty() ||
        strTargetsFile.empty()) {
        std::fprintf(stderr,
                     "usage: kestrel-bench-delay --delay-ms MS --listen N --ports-file OUT "
                     "--targets-file IN\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const Clock::duration delay = std::chrono::milliseconds(nDelayMs);
    std::string strPorts;
    std::vector<std::thread> acceptors;
    for (int k = 0; k < nListen; ++k) {
        int nPort = 0;
        const int nSocket = Listen(nPort);
        if (nSocket < 0) {
            std::perror("kestrel-bench-delay: listen");
            return 1;
        }
        strPorts += std::to_string(nPort) + "\n";
        acceptors.emplace_back([nSocket, k, strTargetsFile, delay] {
            for (;;) {
                const int nClient = accept4(nSocket, nullptr, nullptr, SOCK_CLOEXEC);
                if (nClient < 0) continue;
                const int nTarget = TargetPort(strTargetsFile, static_cast<std::size_t>(k));
                if (nTarget == 0) {
                    close(nClient);
                    continue;
                }
                Relay(nClient, nTarget, delay);
            }
        });
    }
    // Written whole under another name, then renamed: a reader never sees half of it.
    const std::string strTemp = strPortsFile + ".tmp";
    if (FILE* pFile = std::fopen(strTemp.c_str(), "w")) {
        std::fputs(strPorts.c_str(), pFile);
        std::fclose(pFile);
        std::rename(strTemp.c_str(), strPortsFile.c_str());
    }
    for (std::thread& t : acceptors) t.join();
    return 0;
}
