/*
 * Passes a running gateway's listening sockets to another process over a Unix socket, so the
 * listener stays open while the process serving it changes. The newcomer calls take(), which sends
 * a greeting and receives the descriptors with a line naming the sender's pid; the running side
 * answers it in give(). The connection then stays open in Taken until confirm() reports success,
 * and give() returns true only once that word arrives. listen() creates the socket on which such
 * requests come in.
 */
#include "Handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace gateway::handover {

namespace {

constexpr int kWaitMs = 5000;
constexpr char kHello[] = "telmora-handover 1\n";
constexpr char kTaken[] = "taken\n";

sockaddr_un address()
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kPath, sizeof addr.sun_path - 1);
    return addr;
}

// Goes by the user id the kernel recorded for the peer, not by anything the peer sends; a failed
// lookup counts as a refusal.
bool trusted(int fd)
{
    ucred peer{};
    socklen_t len = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && (peer.uid == ::geteuid() || peer.uid == 0);
}

// One line (without its newline) within the wait; empty when none came.
std::string readLine(int fd)
{
    std::string line;
    while (line.size() < 256) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0)
            return {};
        char c;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        if (c == '\n')
            return line;
        line += c;
    }
    return {};
}

bool sendAll(int fd, const char* text)
{
    const size_t size = std::strlen(text);
    // Without MSG_NOSIGNAL, a peer that has gone would end this process with SIGPIPE.
    return ::send(fd, text, size, MSG_NOSIGNAL) == ssize_t(size);
}

// A version of these lines this build speaks: the first, or a later one (which keeps them).
bool spoken(const std::string& line, const std::string& word)
{
    // With the word "telmora-handover", "telmora-handover 2 99" passes as version 2, while
    // "telmora-handover x" reads as 0 and is refused.
    if (line.rfind(word + " ", 0) != 0)
        return false;
    return std::atoi(line.c_str() + word.size() + 1) >= 1;
}

bool isListening(int fd, int family)
{
    int accepting = 0, domain = 0;
    socklen_t len = sizeof accepting;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 || !accepting)
        return false;
    len = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0)
        return false;
    return family == AF_UNIX ? domain == AF_UNIX : domain == AF_INET || domain == AF_INET6;
}

} // namespace

// On success the caller owns every descriptor in `taken`, and `handover` is -1 when only the
// listener was sent. On failure all are closed and `why` holds the reason.
bool take(Taken& taken, std::string& why)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = address();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        why = std::string("no gateway answers on ") + kPath + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    auto fail = [&](const char* reason) {
        why = reason;
        ::close(fd);
        return false;
    };
    if (!trusted(fd))
        return fail("the gateway on the handover socket is another user's");
    if (!sendAll(fd, kHello))
        return fail("the gateway on the handover socket went away");

    char line[256] = {};
    iovec io{line, sizeof line - 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    pollfd p{fd, POLLIN, 0};
    ssize_t n = -1;
    if (::poll(&p, 1, kWaitMs) > 0)
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    int fds[2] = {-1, -1};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n > 0 && c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // The payload length gives the number of descriptors: 8 bytes of 4-byte ints make 2.
            // Each one is already open in this process, so those not kept must be closed.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int got;
                std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
                if (i < 2 && fds[i] < 0)
                    fds[i] = got;
                else
                    ::close(got);
            }
        }
    }
    const std::string text(line, n > 0 ? size_t(n) : 0);
    const bool versionOk = spoken(text.substr(0, text.find('\n')), "telmora-handover");
    if (!versionOk || fds[0] < 0 || !isListening(fds[0], AF_INET) || (fds[1] >= 0 && !isListening(fds[1], AF_UNIX))) {
        for (int f : fds)
            if (f >= 0)
                ::close(f);
        return fail(n <= 0 ? "the gateway on the handover socket sent nothing" : "the gateway on the handover socket sent no listening socket");
    }
    // In "telmora-handover 1 4321" the search starts at the version and finds the space after it,
    // giving 4321; without a second space the pid is 0.
    const size_t pidAt = text.find(' ', std::strlen("telmora-handover "));
    taken.pid = pidAt == std::string::npos ? 0 : std::atol(text.c_str() + pidAt + 1);
    taken.listener = fds[0];
    taken.handover = fds[1];
    taken.connection = fd;
    return true;
}

// Must follow take() within kWaitMs, or give() stops waiting and returns false; closing the
// connection unconfirmed has the same result. A repeated call does nothing.
void confirm(Taken& taken)
{
    if (taken.connection < 0)
        return;
    sendAll(taken.connection, kTaken);
    ::close(taken.connection);
    taken.connection = -1;
}

int listen(std::string& why)
{
    const sockaddr_un addr = address();
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (answered) {
        why = std::string("another gateway serves this folder (it answers on ") + kPath + ")";
        return -1;
    }
    ::unlink(kPath); // left by a gateway that ended
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Creates the socket file without access for group or others. The mask applies to the whole
    // process, so it is put back right after bind.
    const mode_t mask = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, 4) != 0) {
        why = std::string("cannot listen on ") + kPath + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The caller's own descriptors stay open whatever the result, since sending them only duplicates
// them into the peer.
bool give(int connection, int listener, int handoverSocket)
{
    if (!trusted(connection) || !spoken(readLine(connection), "telmora-handover"))
        return false;
    const std::string line = "telmora-handover 1 " + std::to_string(::getpid()) + "\n";
    iovec io{const_cast<char*>(line.data()), line.size()};
    // The order matters: take() reads the first as the listener and the second as the handover
    // socket.
    const int fds[2] = {listener, handoverSocket};
    const size_t count = handoverSocket >= 0 ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    // Trimmed to the descriptors really sent, so that a handoverSocket of -1 is never passed to
    // the kernel.
    msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds, count * sizeof(int));
    if (::sendmsg(connection, &msg, MSG_NOSIGNAL) != ssize_t(line.size()))
        return false;
    // readLine() drops the newline, so the comparison leaves out the last byte of kTaken.
    return readLine(connection) == std::string(kTaken, std::strlen(kTaken) - 1);
}

} // namespace gateway::handover
