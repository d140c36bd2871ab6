#include "LoopbackSockets.h"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace LoopbackSockets {

sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int listenWith(int port, const QList<int>& options)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // Set before bind, as SO_REUSEPORT counts only for sockets that had it when they bound.
    for (int option : options)
        ::setsockopt(fd, SOL_SOCKET, option, &yes, sizeof yes);
    const sockaddr_in addr = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int portOf(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? ntohs(addr.sin_port) : 0;
}

LeftConnection::LeftConnection()
{
    const int earlier = listenWith(0, {SO_REUSEPORT});
    if (earlier < 0)
        return;
    port = portOf(earlier);
    const sockaddr_in addr = loopback(port);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the connect from the listener's backlog, so one thread can connect
    // first and accept afterwards.
    if (::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        served = ::accept4(earlier, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(earlier);
}

LeftConnection::~LeftConnection()
{
    for (int fd : {served, client})
        if (fd >= 0)
            ::close(fd);
}

bool ownNetworkAsRoot()
{
    if (::geteuid() != 0)
        return true;
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
        std::perror("a network of its own");
        return false;
    }
    return true;
}

} // namespace LoopbackSockets
