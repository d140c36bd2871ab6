// Serving the gateway's connections: the accepting loop beside the handover socket, and each
// connection's request loop, whose reads end at the request's deadlines and body limit.
#include "Server.h"

#include "Database.h"
#include "Handover.h"

#include "common/SocketDiag.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <openssl/err.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace gateway {

namespace {

using Clock = std::chrono::steady_clock;

thread_local ConnectionState* threadConnection = nullptr;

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
    DeadlineStream(int fd, SSL* ssl, const ConnectionLimits& limits, ConnectionState& state)
        : fd_(fd), ssl_(ssl), limits_(limits), state_(state) {}

    // Waits for the next request to begin; false when the client went quiet or away.
    bool awaitRequest() { return buffered() || waitFor(fd_, POLLIN, limits_.idle.count()) > 0; }

    // A request begins: its headers' deadline counts from `from` (the accept for the first).
    void startRequest(Clock::time_point from)
    {
        start_ = from;
        bodyStarted_ = false;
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

    bool is_readable() const override { return buffered() || waitFor(fd_, POLLIN, timeLeft()) > 0; }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, limits_.write.count()) > 0; }

    ssize_t read(char* ptr, size_t size) override
    {
        if (size == 0)
            return 0;
        if (!inHeaders_ && !bodyStarted_) {
            // The body's rate counts from its first read, after the routing's own work.
            bodyStarted_ = true;
            bodyStart_ = Clock::now();
        }
        if (!pending_.empty()) {
            *ptr = pending_.front();
            pending_.erase(0, 1);
            return 1;
        }
        if (off_ == len_) {
            const ssize_t n = receive();
            if (n <= 0)
                return n;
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
        if (ssl_)
            return tlsWrite(ptr, size);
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
    // Bytes read from the client but not yet taken: here, or decrypted in the TLS layer.
    bool buffered() const { return off_ < len_ || (ssl_ && SSL_pending(ssl_) > 0); }

    // The next bytes from the client into buffer_, within the request's deadlines: their count,
    // 0 when the client closed, -1 on a fault or at a deadline.
    ssize_t receive()
    {
        for (;;) {
            const bool pending = ssl_ && SSL_pending(ssl_) > 0;
            const long left = timeLeft();
            if (!pending && (left <= 0 || waitFor(fd_, POLLIN, left) <= 0))
                return -1;
            if (!ssl_) {
                ssize_t n;
                do n = ::recv(fd_, buffer_, sizeof buffer_, 0);
                while (n < 0 && errno == EINTR);
                return n < 0 ? -1 : n;
            }
            ERR_clear_error();
            const int n = SSL_read(ssl_, buffer_, int(sizeof buffer_));
            if (n > 0)
                return n;
            switch (SSL_get_error(ssl_, n)) {
            case SSL_ERROR_WANT_READ:
                continue; // a record not yet whole, or one without data
            case SSL_ERROR_WANT_WRITE:
                if (waitFor(fd_, POLLOUT, limits_.write.count()) <= 0)
                    return -1;
                continue;
            case SSL_ERROR_ZERO_RETURN:
                return 0;
            default:
                return -1;
            }
        }
    }

    ssize_t tlsWrite(const char* ptr, size_t size)
    {
        for (;;) {
            ERR_clear_error();
            const int n = SSL_write(ssl_, ptr, int(std::min<size_t>(size, 1 << 20)));
            if (n > 0)
                return n;
            switch (SSL_get_error(ssl_, n)) {
            case SSL_ERROR_WANT_WRITE:
                if (waitFor(fd_, POLLOUT, limits_.write.count()) <= 0)
                    return -1;
                continue;
            case SSL_ERROR_WANT_READ:
                if (waitFor(fd_, POLLIN, limits_.write.count()) <= 0)
                    return -1;
                continue;
            default:
                return -1;
            }
        }
    }

    long timeLeft() const
    {
        const auto now = Clock::now();
        auto deadline = start_ + (inHeaders_ ? limits_.headers : limits_.request);
        if (!inHeaders_ && bodyStarted_ && limits_.bodyBytesPerSecond > 0) {
            // What has arrived buys time at the least rate, on top of the first `read`.
            const auto earned = std::chrono::milliseconds(state_.bodyRead * 1000 / limits_.bodyBytesPerSecond);
            deadline = std::min(deadline, bodyStart_ + limits_.read + earned);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        return std::min<long>(left, limits_.read.count());
    }

    int fd_;
    SSL* ssl_; // null: the connection is plain
    const ConnectionLimits& limits_;
    ConnectionState& state_;
    Clock::time_point start_ = Clock::now(), bodyStart_ = start_;
    bool bodyStarted_ = false;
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

// The server's side of the handshake, within the deadline for a request's headers from the
// accept: a client that does not finish it in time, or speaks no TLS, is given nothing.
bool handshake(SSL* ssl, int fd, const ConnectionLimits& limits, Clock::time_point accepted)
{
    const auto deadline = accepted + limits.headers;
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_accept(ssl);
        if (rc == 1) {
            // Nothing answers the client's last handshake bytes, so their acknowledgement would
            // wait the kernel's delay (some 40 ms), and with it a client's request held until
            // then (Nagle's rule, Qt's sockets): acknowledged now.
            const int now = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &now, sizeof now);
            return true;
        }
        const int error = SSL_get_error(ssl, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return false;
        const long left = std::min<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count(), limits.read.count());
        if (left <= 0 || waitFor(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left) <= 0)
            return false;
    }
}

using common::Freer;

bool onLoopback(const sockaddr_storage& addr)
{
    if (addr.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(addr).sin_addr.s_addr) >> 24) == 127;
    if (addr.ss_family != AF_INET6)
        return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

// Told in the owner's log when another's connections are first turned away, and again at most
// once a minute while they are.
void sayShareFull(const Peer& peer)
{
    static std::atomic<long long> said{0};
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    long long last = said.load();
    if (now - last < 60 && last != 0)
        return;
    if (!said.compare_exchange_strong(last, now))
        return;
    std::fprintf(stderr,
                 "telmora-backend: connections of %s are closed unserved: they hold their share (%zu at once, %zu for all "
                 "but the folder's owner)\n",
                 peer.who.c_str(), kOthersEach, kOthersAll);
}

} // namespace

ConnectionState* currentConnection() { return threadConnection; }

Server::Server(ConnectionLimits limits) : limits_(limits) {}

Server::~Server()
{
    if (tls_)
        SSL_CTX_free(tls_);
}

bool Server::useTls(const common::TlsIdentity& identity, std::string& why)
{
    std::unique_ptr<SSL_CTX, Freer<SSL_CTX_free>> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
        why = "the TLS library cannot be set up";
        return false;
    }
    const common::Certificate cert = common::certificateOf(identity.certificate);
    const common::PrivateKey key = common::privateKeyOf(identity.key);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // No session tickets: a client is sent nothing but answers to what it asked (a handshake on
    // this machine is cheap).
    SSL_CTX_set_num_tickets(ctx.get(), 0);
    if (!cert || !key || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1
        || SSL_CTX_check_private_key(ctx.get()) != 1) {
        ERR_clear_error();
        why = "the folder's certificate and key cannot be used for TLS";
        return false;
    }
    if (tls_)
        SSL_CTX_free(tls_);
    tls_ = ctx.release();
    return true;
}

void Server::stopAccepting() { wake('S'); }

namespace {

// Whether the kernel tells whose a loopback connection's other end is (sock_diag may be missing,
// or closed to the program): asked once, of a connection of this process's own.
bool kernelTellsPeers()
{
    static const bool tells = [] {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int accepted = -1;
        bool found = false;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (listener >= 0 && client >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0
            && ::listen(listener, 1) == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) == 0
            && ::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0
            && (accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
            const auto peer = common::tcpPeerOf(accepted);
            found = peer && peer->uid == ::geteuid();
        }
        for (const int fd : {accepted, client, listener})
            if (fd >= 0)
                ::close(fd);
        if (!found)
            std::fprintf(stderr, "telmora-backend: the kernel does not tell whose program a connection on this machine "
                                 "comes from (sock_diag); every local connection is served as the folder owner's\n");
        return found;
    }();
    return tells;
}

} // namespace

Peer Server::peerOf(int sock) const
{
    Peer peer;
    // Whatever address it came from, a peer whose socket is on this machine is a local user's.
    if (const auto local = common::tcpPeerOf(sock)) {
        peer.who = "uid " + std::to_string(local->uid);
        peer.owners = local->uid == 0 || local->uid == ::geteuid() || (owner_ >= 0 && local->uid == uid_t(owner_));
        return peer;
    }
    peer.owners = false;
    peer.who = "loopback";
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && !onLoopback(addr)) {
        int port = 0;
        addressOf(sock, true, peer.who, port);
    } else if (!kernelTellsPeers()) {
        // Where the kernel cannot tell, local connections are served as before there were
        // shares, rather than the owner's held to another's.
        peer.owners = true;
    }
    return peer;
}

void Server::serve(int handoverSocket)
{
    std::unique_ptr<httplib::TaskQueue> queue(new_task_queue());
    // Whose a connection is is told before it takes a thread: another's past its share is closed
    // at once, holding nothing.
    const Clients serveLater = [this, &queue](int c) {
        const auto accepted = Clock::now();
        Peer peer = peerOf(c);
        if (!peer.owners && !others_.take(peer.who)) {
            sayShareFull(peer);
            ::close(c);
            return;
        }
        queue->enqueue([this, c, peer = std::move(peer), accepted] {
            serveConnection(c, peer, accepted);
            if (!peer.owners)
                others_.give(peer.who);
        });
    };
    beginServing(serveLater);
    bool accepting = svr_sock_ != INVALID_SOCKET;
    while (accepting) {
        pollfd fds[3] = {{svr_sock_, POLLIN, 0}, {wakeFd(), POLLIN, 0}, {handoverSocket, POLLIN, 0}};
        if (::poll(fds, handoverSocket >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            char commands[16];
            const ssize_t n = ::read(wakeFd(), commands, sizeof commands);
            for (ssize_t i = 0; i < n; ++i) {
                if (commands[i] == 'S')
                    accepting = false;
                else if (accepting)
                    accepting = followPort(commands[i], serveLater);
            }
            if (!accepting)
                break;
            continue; // the listening socket may be another one now
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            for (int round = 0; round < 64; ++round) {
                const int c = ::accept4(svr_sock_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    serveLater(c);
                    continue;
                }
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (errno == EINVAL || errno == EBADF) {
                    std::fprintf(stderr, "telmora-backend: port %d no longer listens\n", port());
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
                    std::fprintf(stderr, "telmora-backend: handed port %d over; finishing the connections open here\n", port());
                }
                ::close(c);
            }
        }
    }
    draining_ = true;
    closeListener();
    if (handoverSocket >= 0)
        ::close(handoverSocket);
    stopWatching();
    queue->shutdown();
}

void closeAfterResponse(httplib::Response& res)
{
    if (threadConnection)
        threadConnection->closeAfter = true;
    res.set_header("Connection", "close");
}

std::string limitedClient(const httplib::Request& req)
{
    if (threadConnection && !threadConnection->peer.owners)
        return threadConnection->peer.who;
    return req.remote_addr;
}

bool Server::process_and_close_socket(socket_t sock) { return serveConnection(sock, peerOf(sock), Clock::now()); }

bool Server::serveConnection(int sock, const Peer& peer, Clock::time_point accepted)
{
    ConnectionState state;
    state.socket = sock;
    state.peer = peer;
    threadConnection = &state;
    std::unique_ptr<SSL, Freer<SSL_free>> ssl;
    if (tls_) {
        ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
        ssl.reset(SSL_new(tls_));
        if (!ssl || SSL_set_fd(ssl.get(), sock) != 1 || !handshake(ssl.get(), sock, limits_, accepted)) {
            ERR_clear_error();
            threadConnection = nullptr;
            ::close(sock);
            return false;
        }
    }
    watchClientSocket(sock);
    DeadlineStream stream(sock, ssl.get(), limits_, state);
    bool ok = false, drained = false;
    // A connection lies idle until its client sends again or its idle time ends, also once the
    // gateway no longer accepts: its client may be sending at this moment. A request that
    // begins then is the connection's last.
    for (size_t left = limits_.requestsPerConnection; left > 0 && stream.awaitRequest(); --left) {
        stream.startRequest(left == limits_.requestsPerConnection ? accepted : Clock::now());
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
    threadConnection = nullptr;
    if (ssl) {
        ERR_clear_error();
        SSL_shutdown(ssl.get()); // the client learns the answers were whole
        ERR_clear_error();
    }
    // A client told to close may have sent more already, which closing at once would answer
    // with a reset that can destroy the answer on its way.
    if (state.closeAfter || drained)
        lingeringClose(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

} // namespace gateway
