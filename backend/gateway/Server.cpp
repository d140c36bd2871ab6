#include "Server.h"

#include "Database.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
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

// Sockets listening on the port, at any address (IPv4 and IPv6).
int listenersOn(int port)
{
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                ++count;
        }
    }
    return count;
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

int Server::bindAlone(const std::string& host, int port, std::chrono::milliseconds wait)
{
    const auto until = Clock::now() + wait;
    int bound = bindOnce(host, port);
    while (bound < 0 && port != 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        bound = bindOnce(host, port);
    }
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
    // reuseport program gives every connection to the group's first socket, this one: a
    // process that joins the port later gets none.
    if (listenersOn(port) != 0)
        return -1;
    set_socket_options(reuseAddressAndPort);
    if (!bind_to_port(host, port))
        return -1;
    sock_filter first{BPF_RET | BPF_K, 0, 0, 0};
    sock_fprog program{1, &first};
    if (::setsockopt(svr_sock_, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0
        && listenersOn(port) == 1)
        return port;
    ::close(svr_sock_.exchange(INVALID_SOCKET)); // another listener came first: its group, not ours
    return -1;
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
    bool ok = false;
    for (size_t left = limits_.requestsPerConnection; left > 0 && svr_sock_ != INVALID_SOCKET && stream.awaitRequest();
         --left) {
        stream.startRequest();
        bool closed = false;
        try {
            ok = process_request(stream, left == 1, closed, nullptr);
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
        if (!ok || closed || state.closeAfter)
            break;
    }
    watchClientSocket(-1);
    tlsConnection = nullptr;
    if (state.closeAfter)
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
