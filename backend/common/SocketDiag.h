#pragma once
// One TCP socket of this machine looked up in the kernel's socket table by its two ends
// (sock_diag over netlink): a lookup by the kernel's hash, which costs the same however many
// sockets the machine holds, where reading /proc/net/tcp walks all of them.
#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace common {

struct SocketEntry {
    uid_t uid = 0;           // the user who made the socket
    unsigned long inode = 0; // 0 for one no process holds (closing)
    int state = 0;           // the kernel's TCP state (1 established, kTcpListening)
};

inline constexpr int kTcpListening = 10;

// The socket whose own end is `local` and whose peer is `remote` (IPv4 or IPv6, port in
// each), as the kernel finds it for a packet from remote to local: a connection's socket, or
// else the listener there. Nothing when there is none or the table cannot be asked.
std::optional<SocketEntry> tcpSocketAt(const sockaddr* local, const sockaddr* remote);

// The same lookup, for a packet arriving on the interface (its index; 0 for any), telling a
// socket that is not there (none) from a table that did not answer.
enum class SocketLookup { found, none, unanswered };
SocketLookup lookUpTcpSocket(const sockaddr* local, const sockaddr* remote, unsigned interface, SocketEntry& found);

// The socket at the other end of a connected TCP socket of this process, when that end is
// on this machine (a connection over the loopback): whose it is. Nothing when the peer is
// elsewhere, or no process holds its socket any more.
std::optional<SocketEntry> tcpPeerOf(int connected);

} // namespace common
