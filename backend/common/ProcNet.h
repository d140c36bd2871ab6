#pragma once
// The kernel's tables of TCP sockets (/proc/net/tcp and tcp6) and the sockets a process holds
// (/proc/P/fd), as both programs read them to tell who listens on a port.
#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// A socket whose local end is on a port, at any address: listening, connected or closing.
struct TcpSocket {
    std::string local, remote; // address:port in the table's hex
    std::string state;         // "0A": listening
    int localPort = -1;
    unsigned long rxQueue = 0; // of a listening socket: connections waiting to be accepted
    unsigned long inode = 0;   // 0 for a closing one, which no process holds
    uid_t uid = 0;             // the user whose program made it
    int remotePort = -1;       // of a connection: the port at its other end
};
inline constexpr std::string_view tcpListening = "0A";

// The sockets of one table's text (its heading and lines it cannot read left out).
std::vector<TcpSocket> parseTcpTable(std::string_view table);
// The sockets on the port in both of this machine's tables.
std::vector<TcpSocket> tcpSocketsOn(int port);
// The client ends of the open connections (and those being opened) to the port at the host, in
// one table's text; each is listed with the user who made it.
std::vector<TcpSocket> parseConnectionsTo(std::string_view table, int port, std::string_view host);
// ... in both of this machine's tables.
std::vector<TcpSocket> connectionsTo(int port, std::string_view host);
// The socket is a listener that counts for its port used at the host (Reach.h): one a
// connection there reaches, or that keeps a bind there out.
bool listensFor(const TcpSocket& socket, std::string_view host);
// The host of a port used at a wildcard, for which every listener on the port counts.
inline constexpr std::string_view anyAddress = "0.0.0.0";
// The inodes of the sockets in the table listening on the port for the host.
std::vector<unsigned long> parseListeners(std::string_view table, int port, std::string_view host = anyAddress);
// The inodes of the sockets listening on the port for the host, in both tables.
std::vector<unsigned long> listenersOn(int port, std::string_view host = anyAddress);

// The sockets (inodes) the process holds; none where this user may not look into it.
std::set<unsigned long> socketsHeldBy(long pid);
// The process holds a socket listening on the port for the host.
bool listensOn(long pid, int port, std::string_view host = anyAddress);
// The processes holding the socket, among those this user may look into.
std::vector<pid_t> socketHolders(unsigned long inode);
// The process's command name as the kernel keeps it (15 bytes at most, the program's own
// choice); empty when it is gone or closed to this user.
std::string commOf(pid_t pid);

} // namespace common
