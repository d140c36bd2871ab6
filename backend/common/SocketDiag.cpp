#include "SocketDiag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace common {

namespace {

// The address and port of an end in the table's form (network order); false for a family the
// table of TCP sockets does not hold.
bool endOf(const sockaddr* end, int family, __be32 (&address)[4], __be16& port)
{
    if (!end || end->sa_family != family)
        return false;
    if (family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(end);
        address[0] = a->sin_addr.s_addr;
        port = a->sin_port;
    } else {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(end);
        std::memcpy(address, &a->sin6_addr, sizeof a->sin6_addr);
        port = a->sin6_port;
    }
    return true;
}

} // namespace

SocketLookup lookUpTcpSocket(const sockaddr* local, const sockaddr* remote, unsigned interface, SocketEntry& found)
{
    if (!local || (local->sa_family != AF_INET && local->sa_family != AF_INET6))
        return SocketLookup::unanswered;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST; // one socket, not a dump of the table
    ask.request.sdiag_family = __u8(local->sa_family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    ask.request.id.idiag_if = interface;
    ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!endOf(local, local->sa_family, ask.request.id.idiag_src, ask.request.id.idiag_sport)
        || !endOf(remote, local->sa_family, ask.request.id.idiag_dst, ask.request.id.idiag_dport))
        return SocketLookup::unanswered;

    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return SocketLookup::unanswered;
    // The kernel answers at once; a bound keeps a stuck answer from holding the caller.
    const timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do sent = ::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    alignas(nlmsghdr) char answer[8192];
    ssize_t got = -1;
    if (sent == ssize_t(sizeof ask))
        do got = ::recv(fd, answer, sizeof answer, 0);
        while (got < 0 && errno == EINTR);
    ::close(fd);
    const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
    if (got <= 0 || !NLMSG_OK(h, size_t(got)))
        return SocketLookup::unanswered;
    if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
        return static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT ? SocketLookup::none
                                                                            : SocketLookup::unanswered;
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return SocketLookup::unanswered;
    const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    found = SocketEntry{uid_t(entry->idiag_uid), entry->idiag_inode, entry->idiag_state};
    return SocketLookup::found;
}

std::optional<SocketEntry> tcpSocketAt(const sockaddr* local, const sockaddr* remote)
{
    SocketEntry found;
    if (lookUpTcpSocket(local, remote, 0, found) != SocketLookup::found)
        return std::nullopt;
    return found;
}

std::optional<SocketEntry> tcpPeerOf(int connected)
{
    sockaddr_storage local{}, remote{};
    socklen_t localLength = sizeof local, remoteLength = sizeof remote;
    if (::getsockname(connected, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
        || ::getpeername(connected, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0)
        return std::nullopt;
    // The peer's socket has the ends the other way round. A listener found instead is no
    // peer's; one that no process holds any more (closed, or a minisocket of the closing
    // state) tells no user (the kernel gives such ones uid 0).
    const auto peer = tcpSocketAt(reinterpret_cast<sockaddr*>(&remote), reinterpret_cast<sockaddr*>(&local));
    if (!peer || peer->state == kTcpListening || peer->inode == 0)
        return std::nullopt;
    return peer;
}

} // namespace common
