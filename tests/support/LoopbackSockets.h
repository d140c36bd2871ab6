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
// As root, the process moves to a network of its own, its loopback alone, where the ports this
// build talks to are free whatever other tests hold; an ordinary user stays. False (said on
// stderr) when root's move failed.
bool ownNetworkAsRoot();

} // namespace LoopbackSockets
