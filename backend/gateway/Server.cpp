#include "Server.h"

#include "Database.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Handover.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace gateway {

namespace {

using Clock = std::chrono::steady_clock;

thread_local ConnectionState* tlsConnection = nullptr;

int waitFor(int fd, short events, long timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, int(std::max(0L, timeoutMs)));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) ? 1 : n < 0 ? -1 : 0;
    }
}

void addressOf(int fd, bool peer, std::string& ip, int& port)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

// A socket stream whose reads end at the request's deadlines and limits.
class DeadlineStream : public httplib::Stream {
public:
    DeadlineStream(int fd, const ConnectionLimits& limits, ConnectionState& state)
        : fd_(fd), limits_(limits), state_(state) {}

    // Waits for the next request to begin; false when the client went quiet or away.
    bool awaitRequest() { return off_ < len_ || waitFor(fd_, POLLIN, limits_.idle.count()) > 0; }

    void startRequest()
    {
        start_ = Clock::now();
        inHeaders_ = true;
        inRequestLine_ = true;
        inQuery_ = false;
        headerBytes_ = 0;
        endMatch_ = 0;
        state_.bodyLimit = 0;
        state_.contentLimit = 0;
        state_.bodyRead = 0;
        state_.overLimit = false;
        state_.bodyExpected = false;
        state_.bodyDone = false;
    }

    bool headersEnded() const { return !inHeaders_; }

    bool is_readable() const override { return off_ < len_ || waitFor(fd_, POLLIN, timeLeft()) > 0; }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, limits_.write.count()) > 0; }

    ssize_t read(char* ptr, size_t size) override
    {
        if (size == 0)
            return 0;
        if (!pending_.empty()) {
            *ptr = pending_.front();
            pending_.erase(0, 1);
            return 1;
        }
        if (off_ == len_) {
            long left = timeLeft();
            if (left <= 0 || waitFor(fd_, POLLIN, left) <= 0)
                return -1;
            ssize_t n;
            do n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n < 0 ? -1 : 0;
            off_ = 0;
            len_ = size_t(n);
        }
        size_t n = std::min(size, len_ - off_);
        if (inRequestLine_) {
            // A "?" within the query is valid in a URL, but the server would refuse the request
            // line; it reaches the query parser percent-encoded (and decoded there) instead.
            char c = buffer_[off_];
            ++off_;
            if (++headerBytes_ > limits_.headerBytes)
                return -1;
            if (c == '\n')
                inRequestLine_ = false;
            endMatch_ = c == '\r' ? 1 : c == '\n' && endMatch_ == 1 ? 2 : 0;
            if (c == '?' && inQuery_) {
                *ptr = '%';
                pending_ = "3F";
                return 1;
            }
            inQuery_ = inQuery_ || c == '?';
            *ptr = c;
            return 1;
        }
        if (inHeaders_) {
            // The headers end at the first empty line; count up to it only.
            static const char kEnd[] = "\r\n\r\n";
            for (size_t i = 0; i < n; ++i) {
                char c = buffer_[off_ + i];
                endMatch_ = c == kEnd[endMatch_] ? endMatch_ + 1 : (c == '\r' ? 1 : 0);
                if (endMatch_ == 4) {
                    n = i + 1;
                    inHeaders_ = false;
                    break;
                }
            }
            headerBytes_ += n;
            if (headerBytes_ > limits_.headerBytes)
                return -1;
        } else {
            if (state_.bodyRead + n > state_.bodyLimit) {
                state_.overLimit = true;
                state_.closeAfter = true;
                return -1;
            }
            state_.bodyRead += n;
        }
        std::memcpy(ptr, buffer_ + off_, n);
        off_ += n;
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n;
        do n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n < 0 ? -1 : n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    long timeLeft() const
    {
        auto deadline = start_ + (inHeaders_ ? limits_.headers : limits_.request);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return std::min<long>(left, limits_.read.count());
    }

    int fd_;
    const ConnectionLimits& limits_;
    ConnectionState& state_;
    Clock::time_point start_ = Clock::now();
    bool inHeaders_ = true;
    bool inRequestLine_ = true, inQuery_ = false;
    std::string pending_;
    size_t headerBytes_ = 0;
    int endMatch_ = 0;
    char buffer_[16384];
    size_t off_ = 0, len_ = 0;
};

// After answering a request whose body was left unread: stop sending, then take in what the
// client still sends for a moment, so that closing does not reset the connection before the
// client has read the answer.
void lingeringClose(int fd)
{
    ::shutdown(fd, SHUT_WR);
    auto until = Clock::now() + std::chrono::seconds(2);
    char sink[16384];
    for (;;) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || waitFor(fd, POLLIN, left) <= 0)
            break;
        ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            break;
    }
}

// The sockets whose local end is on the port, at any address (IPv4 and IPv6), as the kernel
// lists them: listening, connected or closing (TIME_WAIT).
struct PortSocket {
    std::string local, remote, state;
    unsigned long rxQueue = 0; // of a listening socket: connections waiting to be accepted
    unsigned long inode = 0;   // 0 for a closing one, which no process holds
};

std::vector<PortSocket> socketsOn(int port)
{
    std::vector<PortSocket> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            PortSocket s;
            std::string slot, queues, timer, retransmits, uid, timeout;
            fields >> slot >> s.local >> s.remote >> s.state >> queues >> timer >> retransmits >> uid >> timeout >> s.inode;
            const auto colon = s.local.rfind(':');
            if (colon == std::string::npos || std::stoi(s.local.substr(colon + 1), nullptr, 16) != port)
                continue;
            const auto q = queues.find(':');
            if (q != std::string::npos)
                s.rxQueue = std::stoul(queues.substr(q + 1), nullptr, 16);
            out.push_back(s);
        }
    }
    return out;
}

constexpr const char* kListening = "0A";

int listenersOn(int port)
{
    int count = 0;
    for (const auto& s : socketsOn(port))
        count += s.state == kListening;
    return count;
}

// The sockets (inodes) this process, or another one, holds.
std::set<unsigned long> socketsOf(const std::string& pid)
{
    std::set<unsigned long> out;
    const std::string dir = "/proc/" + pid + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d)
        return out;
    while (dirent* e = ::readdir(d.get())) {
        char target[64] = {};
        const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1)
            out.insert(inode);
    }
    return out;
}

bool holdsListener(long pid, int port)
{
    const auto held = socketsOf(std::to_string(pid));
    for (const auto& s : socketsOn(port))
        if (s.state == kListening && held.count(s.inode))
            return true;
    return false;
}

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

} // namespace

ConnectionState* currentConnection() { return tlsConnection; }

Server::Server(ConnectionLimits limits) : limits_(limits)
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
}

Server::~Server()
{
    draining_ = true;
    if (watcher_.joinable())
        watcher_.join();
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

int Server::bindAlone(const std::string& host, int port, std::chrono::milliseconds wait)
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

int Server::bindOnce(const std::string& host, int port)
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
    // those connections are gone it listens alone again (see serve).
    if (listenersOn(port) != 0)
        return -1;
    if (bind_to_port(host, port))
        return port; // the listener that kept it out has just gone
    set_socket_options(reuseAddressAndPort);
    if (!bind_to_port(host, port))
        return -1;
    if (steerTo(0) && listenersOn(port) == 1) {
        shared_ = true;
        return port;
    }
    ::close(svr_sock_.exchange(INVALID_SOCKET)); // another listener came first: its group, not ours
    return -1;
}

bool Server::steerTo(int index)
{
    sock_filter to{BPF_RET | BPF_K, 0, 0, uint32_t(index)};
    sock_fprog program{1, &to};
    return ::setsockopt(svr_sock_, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0;
}

int Server::adopt(int listener)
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

namespace {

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

int Server::takeFromEarlier(const std::string& host, int port, long pid)
{
    host_ = host;
    port_ = port;
    std::set<unsigned long> earlier;
    for (const auto& s : socketsOn(port))
        if (s.state == kListening)
            earlier.insert(s.inode);
    if (earlier.empty() || !holdsListener(pid, port)) {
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

void Server::wake(char command)
{
    while (::write(wake_[1], &command, 1) < 0 && errno == EINTR) {
    }
}

void Server::stopAccepting() { wake('S'); }

// Sharing the port: once the earlier gateway's listening socket has gone, this one is the
// group's first; once its connections have gone too (closing ones included, whose SO_REUSEPORT
// alone keeps a socket for itself out of the port), this one listens alone again.
void Server::watchShared(std::chrono::milliseconds pause)
{
    auto waitUntil = [this](auto done) {
        const auto until = Clock::now() + std::chrono::minutes(15);
        while (!draining_ && Clock::now() < until) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    const auto resume = Clock::now() + pause;
    if (!waitUntil([&] { return Clock::now() >= resume; }))
        return;
    if (!waitUntil([this] { return listenersOn(port_) <= 1; }))
        return;
    wake('R');
    std::set<std::pair<std::string, std::string>> others;
    const auto own = socketsOf("self");
    for (const auto& s : socketsOn(port_))
        if (s.state != kListening && !own.count(s.inode))
            others.insert({s.local, s.remote});
    const bool gone = waitUntil([&] {
        const auto held = socketsOf("self");
        for (const auto& s : socketsOn(port_))
            if (s.state != kListening && !held.count(s.inode) && others.count({s.local, s.remote}))
                return false;
        return true;
    });
    if (gone)
        wake('X');
}

bool Server::steerHere(httplib::TaskQueue& queue)
{
    std::vector<int> accepted;
    bool steered = false;
    for (int index = 0; index < 8 && !steered; ++index)
        steered = steerTo(index) && arrivesHere(svr_sock_, host_, port_, accepted);
    for (int c : accepted)
        queue.enqueue([this, c] { process_and_close_socket(c); });
    return steered;
}

void Server::listenAloneAgain(httplib::TaskQueue& queue)
{
    if (listenersOn(port_) != 1) {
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
        queue.enqueue([this, c] { process_and_close_socket(c); });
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
    if (again >= 0 && steerHere(queue)) {
        std::fprintf(stderr, "telmora-backend: cannot listen on port %d alone; sharing it again\n", port_);
        return;
    }
    std::fprintf(stderr, "telmora-backend: lost port %d: %s\n", port_, std::strerror(errno));
    if (again >= 0)
        ::close(again);
    svr_sock_ = INVALID_SOCKET;
}

void Server::serve(int handoverSocket)
{
    std::unique_ptr<httplib::TaskQueue> queue(new_task_queue());
    for (int c : early_)
        queue->enqueue([this, c] { process_and_close_socket(c); });
    early_.clear();
    if (svr_sock_ != INVALID_SOCKET)
        nonBlocking(svr_sock_);
    if (shared_)
        watcher_ = std::thread([this] { watchShared(std::chrono::milliseconds(0)); });
    bool accepting = svr_sock_ != INVALID_SOCKET;
    while (accepting) {
        pollfd fds[3] = {{svr_sock_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {handoverSocket, POLLIN, 0}};
        if (::poll(fds, handoverSocket >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            char commands[16];
            const ssize_t n = ::read(wake_[0], commands, sizeof commands);
            for (ssize_t i = 0; i < n; ++i) {
                if (commands[i] == 'S')
                    accepting = false;
                else if (commands[i] == 'R' && accepting) {
                    // Alone in the group now, at its first place unless another socket joined it.
                    steerHere(*queue);
                } else if (commands[i] == 'X' && accepting) {
                    listenAloneAgain(*queue);
                    accepting = svr_sock_ != INVALID_SOCKET;
                    if (accepting && shared_) {
                        // Another process listened on the port meanwhile: once it has gone, try again.
                        if (watcher_.joinable())
                            watcher_.join();
                        watcher_ = std::thread([this] { watchShared(std::chrono::seconds(1)); });
                    }
                }
            }
            if (!accepting)
                break;
            continue; // the listening socket may be another one now
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            for (int round = 0; round < 64; ++round) {
                const int c = ::accept4(svr_sock_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    queue->enqueue([this, c] { process_and_close_socket(c); });
                    continue;
                }
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (errno == EINVAL || errno == EBADF) {
                    std::fprintf(stderr, "telmora-backend: port %d no longer listens\n", port_);
                    accepting = false;
                }
                break; // EAGAIN: the other gateway took it, during a handover
            }
        }
        if (handoverSocket >= 0 && (fds[2].revents & POLLIN)) {
            const int c = ::accept4(handoverSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (handover::give(c, svr_sock_, handoverSocket)) {
                    accepting = false;
                    std::fprintf(stderr, "telmora-backend: handed port %d over; finishing the connections open here\n", port_);
                }
                ::close(c);
            }
        }
    }
    draining_ = true;
    if (svr_sock_ != INVALID_SOCKET)
        ::close(svr_sock_.exchange(INVALID_SOCKET));
    if (handoverSocket >= 0)
        ::close(handoverSocket);
    if (watcher_.joinable())
        watcher_.join();
    queue->shutdown();
}

void closeAfterResponse(httplib::Response& res)
{
    if (tlsConnection)
        tlsConnection->closeAfter = true;
    res.set_header("Connection", "close");
}

bool Server::widenBacklog(int backlog) { return svr_sock_ != INVALID_SOCKET && ::listen(svr_sock_, backlog) == 0; }

bool Server::process_and_close_socket(socket_t sock)
{
    ConnectionState state;
    state.socket = sock;
    tlsConnection = &state;
    watchClientSocket(sock);
    DeadlineStream stream(sock, limits_, state);
    bool ok = false, drained = false;
    // A connection lies idle until its client sends again or its idle time ends, also once the
    // gateway no longer accepts: its client may be sending at this moment. A request that
    // begins then is the connection's last.
    for (size_t left = limits_.requestsPerConnection; left > 0 && stream.awaitRequest(); --left) {
        stream.startRequest();
        bool closed = false;
        drained = draining_;
        const bool last = left == 1 || drained;
        try {
            ok = process_request(stream, last, closed, nullptr);
        } catch (...) {
            ok = false; // thrown outside the routing's handlers: end this connection, not the server
        }
        // A large body leaves freed memory with the allocator; give it back.
        if (state.bodyRead > (1u << 20))
            ::malloc_trim(0);
        if (state.bodyExpected && !state.bodyDone)
            state.closeAfter = true; // the rest of an unread body would be taken for the next request
        if (!stream.headersEnded())
            break; // headers cut off at their deadline or size: nothing more is read from this client
        if (!ok || closed || last || state.closeAfter)
            break;
    }
    watchClientSocket(-1);
    tlsConnection = nullptr;
    // A client told to close may have sent more already, which closing at once would answer
    // with a reset that can destroy the answer on its way.
    if (state.closeAfter || drained)
        lingeringClose(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

ConnectionThreads::ConnectionThreads(size_t warm, size_t max) : max_(std::max(max, size_t(1)))
{
    std::lock_guard lock(m_);
    for (size_t i = 0; i < std::min(warm, max_); ++i)
        threads_.emplace_back([this] { work(); });
}

ConnectionThreads::~ConnectionThreads() { shutdown(); }

void ConnectionThreads::enqueue(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_);
        jobs_.push_back(std::move(fn));
        if (!stopping_ && jobs_.size() > idle_ && threads_.size() < max_)
            threads_.emplace_back([this] { work(); });
    }
    cv_.notify_one();
}

void ConnectionThreads::shutdown()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_);
        stopping_ = true;
        threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

void ConnectionThreads::work()
{
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(m_);
            ++idle_;
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty())
                return;
            fn = std::move(jobs_.front());
            jobs_.pop_front();
        }
        fn();
    }
}

} // namespace gateway
