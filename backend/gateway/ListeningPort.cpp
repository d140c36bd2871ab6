// How the gateway has its port and keeps it through a switch: bound alone, adopted, shared with
// an earlier build's gateway and steered here, then listened on alone again.
#include "ListeningPort.h"

#include "common/ProcNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace gateway {

namespace {

using Clock = std::chrono::steady_clock;

// The sockets whose local end is on the port, at any address (IPv4 and IPv6), as the kernel
// lists them: listening, connected or closing (TIME_WAIT).
std::vector<common::TcpSocket> socketsOn(int port) { return common::tcpSocketsOn(port); }

constexpr std::string_view kListening = common::tcpListening;

// The listeners on the port that count for it used at the host: those a connection there
// reaches, or that keep a bind there out (common/Reach.h). Others, on another address of the
// loopback, are no one's the gateway shares its port with.
int listenersOn(const std::string& host, int port)
{
    int count = 0;
    for (const auto& s : socketsOn(port))
        count += common::listensFor(s, host);
    return count;
}

// The sockets (inodes) this process holds.
std::set<unsigned long> ownSockets() { return common::socketsHeldBy(::getpid()); }

long micros(Clock::time_point from, Clock::time_point to)
{
    return long(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool ipv4(const std::string& host, int port, sockaddr_in& addr)
{
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    return ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1;
}

// A listening socket on host:port for this process alone (SO_REUSEADDR only), or with
// SO_REUSEPORT beside others; -1 when the port cannot be had so.
int listenOn(const std::string& host, int port, bool sharing)
{
    sockaddr_in addr;
    if (!ipv4(host, port, addr))
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (sharing)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, int(kMaxConnections)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void reuseAddress(socket_t sock)
{
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void reuseAddressAndPort(socket_t sock)
{
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
}

// A connection made to the port from here arrives on this listening socket: true once it did.
// Connections of clients accepted meanwhile are kept for serving.
bool arrivesHere(int listener, const std::string& host, int port, std::vector<int>& accepted)
{
    sockaddr_in addr;
    if (!ipv4(host == "0.0.0.0" ? "127.0.0.1" : host, port, addr))
        return false;
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0
        || ::getsockname(probe, reinterpret_cast<sockaddr*>(&from), &len) != 0) {
        ::close(probe);
        return false;
    }
    bool arrived = false;
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    while (!arrived && Clock::now() < until) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        for (;;) {
            sockaddr_in peer{};
            socklen_t peerLen = sizeof peer;
            const int c = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
            if (c < 0)
                break;
            if (peer.sin_port == from.sin_port && peer.sin_addr.s_addr == from.sin_addr.s_addr) {
                arrived = true;
                // Reset rather than closed: a closing connection left on the port would keep it
                // shared a minute longer.
                const linger reset{1, 0};
                ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::close(c);
            } else {
                accepted.push_back(c);
            }
        }
    }
    ::close(probe);
    return arrived;
}

} // namespace

ListeningPort::ListeningPort()
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
}

ListeningPort::~ListeningPort()
{
    closing_ = true;
    if (watcher_.joinable())
        watcher_.join();
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

int ListeningPort::bindAlone(const std::string& host, int port, std::chrono::milliseconds wait)
{
    host_ = host;
    const auto until = Clock::now() + wait;
    int bound = bindOnce(host, port);
    while (bound < 0 && port != 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        bound = bindOnce(host, port);
    }
    port_ = bound;
    return bound;
}

int ListeningPort::bindOnce(const std::string& host, int port)
{
    // The library's own options add SO_REUSEPORT, with which a second process of the same user
    // binds the same port and the kernel splits the connections between both. SO_REUSEADDR
    // alone lets a restart bind beside its predecessor's closing connections, and no more.
    set_socket_options(reuseAddress);
    if (port == 0) {
        const int bound = bind_to_any_port(host);
        return bound > 0 ? bound : -1;
    }
    if (bind_to_port(host, port))
        return port;
    // Gateways of earlier builds listened with SO_REUSEPORT alone: once one has stopped
    // listening, its connections still open or closing (TIME_WAIT, a minute) keep such a bind
    // out. With nothing listening, the gateway binds beside them with SO_REUSEPORT, and a
    // reuseport program gives every connection to the group's first socket, this one; once
    // those connections are gone it listens alone again (see watchShared).
    if (listenersOn(host, port) != 0)
        return -1;
    if (bind_to_port(host, port))
        return port; // the listener that kept it out has just gone
    set_socket_options(reuseAddressAndPort);
    if (!bind_to_port(host, port))
        return -1;
    if (steerTo(0) && listenersOn(host, port) == 1) {
        shared_ = true;
        return port;
    }
    ::close(svr_sock_.exchange(INVALID_SOCKET)); // another listener came first: its group, not ours
    return -1;
}

bool ListeningPort::steerTo(int index)
{
    sock_filter to{BPF_RET | BPF_K, 0, 0, uint32_t(index)};
    sock_fprog program{1, &to};
    return ::setsockopt(svr_sock_, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0;
}

int ListeningPort::adopt(int listener)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) {
        ::close(listener);
        return -1;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    host_ = text;
    port_ = ntohs(addr.sin_port);
    nonBlocking(listener);
    int reusePort = 0;
    len = sizeof reusePort;
    // Handed over while its gateway still shared the port with an earlier build's.
    shared_ = ::getsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &reusePort, &len) == 0 && reusePort;
    svr_sock_ = listener;
    return port_;
}

int ListeningPort::takeFromEarlier(const std::string& host, int port, long pid)
{
    host_ = host;
    port_ = port;
    std::set<unsigned long> earlier;
    for (const auto& s : socketsOn(port))
        if (common::listensFor(s, host))
            earlier.insert(s.inode);
    if (earlier.empty() || !common::listensOn(pid, port, host)) {
        if (!earlier.empty())
            return -1; // another process's port: the gateway goes on as it is
        ::kill(pid_t(pid), SIGTERM); // it no longer listens
        return bindAlone(host, port, std::chrono::seconds(10));
    }
    const int fd = listenOn(host, port, true);
    if (fd < 0) {
        // It listens for itself alone, as builds that bound without SO_REUSEPORT did: the port
        // comes free the moment it stops listening.
        ::kill(pid_t(pid), SIGTERM);
        return bindAlone(host, port, std::chrono::seconds(10));
    }
    svr_sock_ = fd;
    // This socket's place in the port's group: the earlier ones come first.
    bool steered = false;
    for (int index = int(earlier.size()); !steered && index >= 0; --index)
        steered = steerTo(index) && arrivesHere(fd, host, port, early_);
    if (!steered) {
        ::close(svr_sock_.exchange(INVALID_SOCKET));
        for (int c : early_)
            ::close(c);
        early_.clear();
        return -1;
    }
    shared_ = true;
    // Connections already waiting for the earlier gateway are taken by it before it stops.
    const auto until = Clock::now() + std::chrono::seconds(1);
    for (bool waiting = true; waiting && Clock::now() < until;) {
        waiting = false;
        for (const auto& s : socketsOn(port))
            waiting = waiting || (earlier.count(s.inode) && s.rxQueue > 0);
        if (waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid_t(pid), SIGTERM);
    return port;
}

void ListeningPort::wake(char command)
{
    while (::write(wake_[1], &command, 1) < 0 && errno == EINTR) {
    }
}

// Sharing the port: once the earlier gateway's listening socket has gone, this one is the
// group's first; once its connections have gone too (closing ones included, whose SO_REUSEPORT
// alone keeps a socket for itself out of the port), this one listens alone again.
void ListeningPort::watchShared(std::chrono::milliseconds pause)
{
    auto waitUntil = [this](auto done) {
        const auto until = Clock::now() + std::chrono::minutes(15);
        while (!closing_ && Clock::now() < until) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    const auto resume = Clock::now() + pause;
    if (!waitUntil([&] { return Clock::now() >= resume; }))
        return;
    if (!waitUntil([this] { return listenersOn(host_, port_) <= 1; }))
        return;
    wake('R');
    std::set<std::pair<std::string, std::string>> others;
    const auto own = ownSockets();
    for (const auto& s : socketsOn(port_))
        if (s.state != kListening && !own.count(s.inode))
            others.insert({s.local, s.remote});
    const bool gone = waitUntil([&] {
        const auto held = ownSockets();
        for (const auto& s : socketsOn(port_))
            if (s.state != kListening && !held.count(s.inode) && others.count({s.local, s.remote}))
                return false;
        return true;
    });
    if (gone)
        wake('X');
}

bool ListeningPort::steerHere(const Clients& serve)
{
    std::vector<int> accepted;
    bool steered = false;
    for (int index = 0; index < 8 && !steered; ++index)
        steered = steerTo(index) && arrivesHere(svr_sock_, host_, port_, accepted);
    for (int c : accepted)
        serve(c);
    return steered;
}

void ListeningPort::listenAloneAgain(const Clients& serve)
{
    if (listenersOn(host_, port_) != 1) {
        std::fprintf(stderr,
                     "telmora-backend: another process listens on port %d too; new connections stay steered here until it "
                     "has gone\n",
                     port_);
        return;
    }
    sockaddr_in addr;
    if (!ipv4(host_, port_, addr))
        return;
    const int fresh = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int yes = 1;
    ::setsockopt(fresh, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fresh, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // What is waiting is accepted first; the port is then closed for the two calls between.
    const int shared = svr_sock_;
    for (int c; (c = ::accept4(shared, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        serve(c);
    const auto closed = Clock::now();
    ::close(shared);
    const bool alone = ::bind(fresh, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0
                    && ::listen(fresh, int(kMaxConnections)) == 0;
    const auto open = Clock::now();
    if (alone) {
        svr_sock_ = fresh;
        shared_ = false;
        std::fprintf(stderr, "telmora-backend: listening on port %d alone (closed for %ld us)\n", port_, micros(closed, open));
        return;
    }
    ::close(fresh);
    int again = listenOn(host_, port_, true);
    svr_sock_ = again;
    // Whatever took the port in between came first in the group: steer past it.
    if (again >= 0 && steerHere(serve)) {
        std::fprintf(stderr, "telmora-backend: cannot listen on port %d alone; sharing it again\n", port_);
        return;
    }
    std::fprintf(stderr, "telmora-backend: lost port %d: %s\n", port_, std::strerror(errno));
    if (again >= 0)
        ::close(again);
    svr_sock_ = INVALID_SOCKET;
}

void ListeningPort::beginServing(const Clients& serve)
{
    for (int c : early_)
        serve(c);
    early_.clear();
    if (svr_sock_ != INVALID_SOCKET)
        nonBlocking(svr_sock_);
    if (shared_)
        watcher_ = std::thread([this] { watchShared(std::chrono::milliseconds(0)); });
}

bool ListeningPort::followPort(char command, const Clients& serve)
{
    if (command == 'R') {
        // Alone in the group now, at its first place unless another socket joined it.
        steerHere(serve);
    } else if (command == 'X') {
        listenAloneAgain(serve);
        if (svr_sock_ != INVALID_SOCKET && shared_) {
            // Another process listened on the port meanwhile: once it has gone, try again.
            if (watcher_.joinable())
                watcher_.join();
            watcher_ = std::thread([this] { watchShared(std::chrono::seconds(1)); });
        }
    }
    return svr_sock_ != INVALID_SOCKET;
}

void ListeningPort::closeListener()
{
    closing_ = true;
    if (svr_sock_ != INVALID_SOCKET)
        ::close(svr_sock_.exchange(INVALID_SOCKET));
}

void ListeningPort::stopWatching()
{
    if (watcher_.joinable())
        watcher_.join();
}

bool ListeningPort::widenBacklog(int backlog) { return svr_sock_ != INVALID_SOCKET && ::listen(svr_sock_, backlog) == 0; }

} // namespace gateway
