/*
 * Reads the kernel's TCP tables and the descriptor links under /proc to tell who listens on a
 * port, who connects to one and which process holds a socket. The functions given a table's text
 * parse and choose; their counterparts read both the IPv4 and the IPv6 table and pass over one
 * that cannot be read. The inode joins the two sources: listensOn seeks a matching listener's
 * inode among a process's descriptors, and socketHolders goes from an inode through the numbered
 * processes. Nothing is kept between calls, and the reads within one call may see different
 * moments.
 */
#include "ProcNet.h"

#include "Files.h"
#include "Port.h"
#include "Reach.h"
#include "Text.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace common {

std::vector<TcpSocket> parseTcpTable(std::string_view table)
{
    std::vector<TcpSocket> out;
    eachLine(table, [&](std::string_view line) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        const auto w = words(line);
        // The inode is the tenth column. The heading has words enough to pass here and falls out
        // below, its second word holding no colon.
        if (w.size() < 10)
            return;
        // The last colon parts address from port: 0100007F:1F90 gives port 0x1F90, 8080.
        const size_t colon = w[1].rfind(':'), queue = w[4].find(':'), remoteColon = w[2].rfind(':');
        unsigned long port = 0, rx = 0, inode = 0, remote = 0, uid = 0;
        if (colon == std::string_view::npos || !readNumber(w[1].substr(colon + 1), 16, port) || !isPort(port)
            || !readNumber(w[7], 10, uid) || !readNumber(w[9], 10, inode))
            return;
        // readNumber leaves the digits before a bad one in rx, hence the reset; an unreadable
        // queue costs the count, not the socket.
        if (queue != std::string_view::npos && !readNumber(w[4].substr(queue + 1), 16, rx))
            rx = 0;
        // A remote end without a usable port does not drop the line; it is kept with remotePort
        // -1.
        const bool remoteRead = remoteColon != std::string_view::npos && readNumber(w[2].substr(remoteColon + 1), 16, remote)
            && isPort(remote);
        out.push_back({std::string(w[1]), std::string(w[2]), std::string(w[3]), int(port), rx, inode, uid_t(uid),
                       remoteRead ? int(remote) : -1});
    });
    return out;
}

std::vector<TcpSocket> tcpSocketsOn(int port)
{
    std::vector<TcpSocket> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
        if (const auto text = readFile(table))
            for (TcpSocket& s : parseTcpTable(*text))
                if (s.localPort == port)
                    out.push_back(std::move(s));
    return out;
}

std::vector<TcpSocket> parseConnectionsTo(std::string_view table, int port, std::string_view host)
{
    // A name that is neither an address nor localhost gives an empty list, so nothing matches it.
    const std::vector<IpAddress> at = addressesOf(host);
    std::vector<TcpSocket> out;
    for (TcpSocket& s : parseTcpTable(table)) {
        // Open or being opened: a closing one holds nothing at the other end.
        if (s.remotePort != port || (s.state != "01" && s.state != "02"))
            continue;
        // Addresses are compared for equality, with no wildcard rule as in listensFor; an
        // IPv4-mapped entry of tcp6 equals its IPv4 form.
        const std::optional<IpAddress> to = tableAddress(std::string_view(s.remote).substr(0, s.remote.rfind(':')));
        if (to && std::find(at.begin(), at.end(), *to) != at.end())
            out.push_back(std::move(s));
    }
    return out;
}

std::vector<TcpSocket> connectionsTo(int port, std::string_view host)
{
    std::vector<TcpSocket> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
        if (const auto text = readFile(table))
            for (TcpSocket& s : parseConnectionsTo(*text, port, host))
                out.push_back(std::move(s));
    return out;
}

bool listensFor(const TcpSocket& socket, std::string_view host)
{
    if (socket.state != tcpListening || socket.inode == 0)
        return false;
    const std::optional<IpAddress> bound = tableAddress(std::string_view(socket.local).substr(0, socket.local.rfind(':')));
    // For a host without addresses reaches is false, even when the listener is bound to a
    // wildcard.
    return bound && reaches(*bound, addressesOf(host));
}

std::vector<unsigned long> parseListeners(std::string_view table, int port, std::string_view host)
{
    std::vector<unsigned long> inodes;
    for (const TcpSocket& s : parseTcpTable(table))
        if (s.localPort == port && listensFor(s, host))
            inodes.push_back(s.inode);
    return inodes;
}

std::vector<unsigned long> listenersOn(int port, std::string_view host)
{
    std::vector<unsigned long> inodes;
    for (const TcpSocket& s : tcpSocketsOn(port))
        if (listensFor(s, host))
            inodes.push_back(s.inode);
    return inodes;
}

std::set<unsigned long> socketsHeldBy(long pid)
{
    std::set<unsigned long> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d)
        return out;
    constexpr std::string_view socket = "socket:[";
    while (const dirent* e = ::readdir(d.get())) {
        if (e->d_name[0] == '.')
            continue;
        char target[64];
        // readlink ends the target with no zero byte, so the view takes its length from n; a
        // failed call, as for a descriptor closed meanwhile, gives an empty view.
        const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target);
        const std::string_view t(target, n > 0 ? size_t(n) : 0);
        unsigned long inode = 0;
        // At least one character must stand between the prefix and the bracket: socket:[4242]
        // yields 4242.
        if (t.size() > socket.size() + 1 && t.substr(0, socket.size()) == socket && t.back() == ']'
            && readNumber(t.substr(socket.size(), t.size() - socket.size() - 1), 10, inode))
            out.insert(inode);
    }
    return out;
}

bool listensOn(long pid, int port, std::string_view host)
{
    const std::vector<unsigned long> listening = listenersOn(port, host);
    if (listening.empty())
        return false;
    // The descriptors are read only once a listener is known; a process that cannot be looked into
    // counts as holding none.
    const std::set<unsigned long> held = socketsHeldBy(pid);
    for (unsigned long inode : listening)
        if (held.count(inode))
            return true;
    return false;
}

std::vector<pid_t> socketHolders(unsigned long inode)
{
    std::vector<pid_t> pids;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    // Inode 0 marks sockets without a holder, so it identifies none.
    if (!proc || inode == 0)
        return pids;
    while (const dirent* e = ::readdir(proc.get())) {
        unsigned long pid = 0;
        // Every numbered process has its descriptors read, which makes this costly; several may
        // hold one socket, as after a fork.
        if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && readNumber(e->d_name, 10, pid) && socketsHeldBy(long(pid)).count(inode))
            pids.push_back(pid_t(pid));
    }
    return pids;
}

std::string commOf(pid_t pid)
{
    auto text = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!text)
        return {};
    while (!text->empty() && text->back() == '\n')
        text->pop_back();
    return *text;
}

} // namespace common
