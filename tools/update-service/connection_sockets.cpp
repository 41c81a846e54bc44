/*
 * Finds the process's own TCP connections by walking its descriptor table in /proc and comparing
 * port numbers. The descriptors returned are still owned by whoever opened them, and a number may
 * be reused once its owner closes it, so use the result promptly.
 */
#include "connection_sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

struct CDirCloser {
    void operator()(DIR* p) const { closedir(p); }
};

// Converts from network to host byte order; other address families give -1.
int PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

bool Matches(int nFd, int nLocalPort, int nRemotePort) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t nLocalLength = sizeof local;
    socklen_t nPeerLength = sizeof peer;
    // Also sorts out descriptors that are not sockets, as the call fails on them.
    if (getsockname(nFd, reinterpret_cast<sockaddr*>(&local), &nLocalLength) != 0) return false;
    if (PortOf(local) != nLocalPort) return false;
    // A listening socket has no peer.
    if (getpeername(nFd, reinterpret_cast<sockaddr*>(&peer), &nPeerLength) != 0) return false;
    return nRemotePort == -1 || PortOf(peer) == nRemotePort;
}

}  // namespace

std::vector<int> FindConnectionSockets(int nLocalPort, int nRemotePort) {
    std::vector<int> sockets;
    std::unique_ptr<DIR, CDirCloser> pDir(opendir("/proc/self/fd"));
    if (!pDir) return sockets;
    int nDirFd = dirfd(pDir.get());
    while (dirent* pEntry = readdir(pDir.get())) {
        char* pEnd = nullptr;
        long nFd = std::strtol(pEntry->d_name, &pEnd, 10);
        // Skips "." and "..", which are not numbers, and the descriptor that this walk itself has
        // open.
        if (pEnd == pEntry->d_name || *pEnd != '\0' || nFd == nDirFd) continue;
        if (Matches(static_cast<int>(nFd), nLocalPort, nRemotePort)) {
            sockets.push_back(static_cast<int>(nFd));
        }
    }
    return sockets;
}

void ShutdownConnection(int nSocket) { shutdown(nSocket, SHUT_RDWR); }

bool PeerHasClosed(int nSocket) {
    // POLLRDHUP has to be asked for, while the other three flags are reported regardless. The
    // timeout of 0 makes this a check that doesn't wait.
    pollfd entry{nSocket, POLLRDHUP, 0};
    if (poll(&entry, 1, 0) < 0) return true;
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}
