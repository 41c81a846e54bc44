#pragma once
// The service's side of its client connections. The HTTP library hides the
// socket of a request; a few faults (drop a connection without an answer,
// notice that a stalled client went away) and a quick Stop need it. This finds
// the sockets among the process's open descriptors by their addresses.

#include <vector>

// Connected sockets of this process whose own port is nLocalPort and, when
// nRemotePort is not -1, whose peer's port is nRemotePort.
std::vector<int> FindConnectionSockets(int nLocalPort, int nRemotePort = -1);

// Ends both directions of the connection; the owner still closes it.
void ShutdownConnection(int nSocket);

// True when the peer has closed its side (or the socket failed).
bool PeerHasClosed(int nSocket);
