#pragma once
// Servers on loopback for answers the update service does not give: a
// canned reply per connection (a redirect, a wrong range, a body without
// end), and a listener that never answers at all. Header-only: only
// *_test.cpp files are built into the test program.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nettest {

// A socket listening on 127.0.0.1 at a free port; -1 when it cannot listen.
inline int ListenOnLoopback(int& nPort) {
    int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    if (nSocket < 0 || bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(nSocket, 8) != 0 ||
        getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
        if (nSocket >= 0) close(nSocket);
        return -1;
    }
    nPort = ntohs(address.sin_port);
    return nSocket;
}

// Takes connections into the kernel's queue and never reads or answers: the
// client's connect succeeds and its request waits for ever.
class CSilentListener {
public:
    CSilentListener() { m_nSocket = ListenOnLoopback(m_nPort); }
    ~CSilentListener() {
        if (m_nSocket >= 0) close(m_nSocket);
    }
    CSilentListener(const CSilentListener&) = delete;
    CSilentListener& operator=(const CSilentListener&) = delete;
    std::string Url(const std::string& strPath) const {
        return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
    }

private:
    int m_nSocket = -1;
    int m_nPort = 0;
};

// Answers the n-th connection with the n-th reply (the last one repeats) and
// closes it. A reply with m_bEndless sends its body over and over until the
// client hangs up.
class CCannedServer {
public:
    struct CReply {
        std::string m_strHead;  // status line and headers, with the blank line
        std::string m_strBody;
        bool m_bEndless = false;
        // Above 0: the body leaves one byte at a time, this many milliseconds
        // apart (a server that trickles just fast enough not to stall).
        int m_nTrickleMs = 0;
    };

    explicit CCannedServer(std::vector<CReply> replies) : m_replies(std::move(replies)) {
        m_nSocket = ListenOnLoopback(m_nPort);
        if (m_nSocket < 0 || pipe(m_stopPipe) != 0) return;
        m_thread = std::thread([this] { Serve(); });
    }
    ~CCannedServer() {
        if (m_thread.joinable()) {
            [[maybe_unused]] ssize_t n = write(m_stopPipe[1], "x", 1);
            m_thread.join();
        }
        for (int nFd : {m_nSocket, m_stopPipe[0], m_stopPipe[1]}) {
            if (nFd >= 0) close(nFd);
        }
    }
    CCannedServer(const CCannedServer&) = delete;
    CCannedServer& operator=(const CCannedServer&) = delete;

    std::string Url(const std::string& strPath) const {
        return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
    }
    // The head of every request received, in order.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    // Waits until nFd is ready for nEvents or a stop is asked; false on stop.
    bool Wait(int nFd, short nEvents) const {
        pollfd fds[2] = {{nFd, nEvents, 0}, {m_stopPipe[0], POLLIN, 0}};
        while (poll(fds, 2, -1) < 0) {
        }
        return (fds[1].revents & POLLIN) == 0;
    }

    // Sleeps nMs unless a stop is asked; false on stop.
    bool Pause(int nMs) const {
        pollfd fd{m_stopPipe[0], POLLIN, 0};
        return poll(&fd, 1, nMs) == 0;
    }

    bool SendBody(int nFd, const CReply& reply) const {
        if (reply.m_nTrickleMs <= 0) return SendAll(nFd, reply.m_strBody);
        for (char c : reply.m_strBody) {
            if (!Pause(reply.m_nTrickleMs) || !SendAll(nFd, std::string(1, c))) return false;
        }
        return true;
    }

    bool SendAll(int nFd, const std::string& str) const {
        for (size_t nSent = 0; nSent < str.size();) {
            if (!Wait(nFd, POLLOUT)) return false;
            ssize_t n = send(nFd, str.data() + nSent, str.size() - nSent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            nSent += static_cast<size_t>(n);
        }
        return true;
    }

    void Serve() {
        for (size_t nConnection = 0;; ++nConnection) {
            if (!Wait(m_nSocket, POLLIN)) return;
            int nFd = accept4(m_nSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (nFd < 0) continue;
            std::string strRequest;
            char buffer[4096];
            while (strRequest.find("\r\n\r\n") == std::string::npos && Wait(nFd, POLLIN)) {
                ssize_t n = recv(nFd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                strRequest.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(strRequest.substr(0, strRequest.find("\r\n\r\n")));
            }
            const CReply& reply = m_replies[std::min(nConnection, m_replies.size() - 1)];
            if (SendAll(nFd, reply.m_strHead)) {
                while (SendBody(nFd, reply) && reply.m_bEndless) {
                }
            }
            close(nFd);
        }
    }

    std::vector<CReply> m_replies;
    int m_nSocket = -1;
    int m_nPort = 0;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<std::string> m_requests;
};

}  // namespace nettest
