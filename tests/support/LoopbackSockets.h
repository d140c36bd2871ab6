#pragma once
// TCP sockets on 127.0.0.1 for the tests of who may listen on a gateway's port.
#include <QList>

#include <netinet/in.h>

namespace LoopbackSockets {

sockaddr_in loopback(int port);
// A socket listening on 127.0.0.1:port with these options (1 each), or -1 when the bind fails.
int listenWith(int port, const QList<int>& options);
// The port the socket is bound to (0: none).
int portOf(int fd);
// As an earlier build's gateway leaves its port: a connection it still answers, its listener
// (SO_REUSEPORT alone) closed, which keeps a socket for one process alone out of the port.
// Closed with it.
struct LeftConnection {
    LeftConnection();
    ~LeftConnection();
    LeftConnection(const LeftConnection&) = delete;
    LeftConnection& operator=(const LeftConnection&) = delete;
    bool ok() const { return served >= 0; }
    int port = 0, client = -1, served = -1;
};
// As root, the process moves to a network of its own, its loopback alone, where the ports this
// build talks to are free whatever other tests hold; an ordinary user stays. False (said on
// stderr) when root's move failed.
bool ownNetworkAsRoot();

} // namespace LoopbackSockets
