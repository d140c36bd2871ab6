#include "TelmoraCore/Backend/PortListeners.h"

#include "TelmoraCore/Backend/URLComponents.h"
#include "common/Accounts.h"
#include "common/ProcNet.h"
#include "common/Reach.h"
#include "common/SocketDiag.h"
#include "common/Text.h"

#include <QNetworkInterface>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PortListeners {

namespace {

// An address as the backend's rule holds it (backend/common/Reach.h) and as Qt's: a v4-mapped
// one is its IPv4 address.
QHostAddress qtAddress(const common::IpAddress& a) {
    if (common::isIpv4(a))
        return QHostAddress(quint32(a[12]) << 24 | quint32(a[13]) << 16 | quint32(a[14]) << 8 | a[15]);
    Q_IPV6ADDR bytes{};
    std::memcpy(bytes.c, a.data(), a.size());
    return QHostAddress(bytes);
}

common::IpAddress ipAddress(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        const unsigned char bytes[4] = {quint8(v4 >> 24), quint8(v4 >> 16), quint8(v4 >> 8), quint8(v4)};
        return common::ipv4Address(bytes);
    }
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    common::IpAddress a;
    std::memcpy(a.data(), bytes.c, a.size());
    return a;
}

// The addresses a connection to the host may go to.
std::vector<common::IpAddress> addressesOf(const QString& host) { return common::addressesOf(host.toStdString()); }

// The URL names this machine: loopback, or an address of one of its interfaces.
bool isHere(const QUrl& url) {
    if (URLComponents::isOnThisMachine(url))
        return true;
    const std::vector<common::IpAddress> addresses = addressesOf(url.host());
    if (addresses.empty())
        return false;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    for (const common::IpAddress& address : addresses)
        for (const QHostAddress& mine : own)
            if (qtAddress(address).isEqual(mine, QHostAddress::ConvertV4MappedToIPv4))
                return true;
    return false;
}

// Outside text, as a sentence may hold it (common::visible): a user's or a program's name is
// shown as text, never as what it would do.
QString shown(const std::string& text) { return QString::fromUtf8(common::visible(text)); }

// The name of a process holding the socket, among those this user may look into.
std::optional<QString> programHolding(unsigned long inode) {
    const std::vector<pid_t> holders = common::socketHolders(inode);
    if (holders.empty())
        return std::nullopt;
    const std::string comm = common::commOf(holders.front());
    if (comm.empty())
        return std::nullopt;
    return shown(comm);
}

// A socket of the table as a listener; none for another state or an address it cannot read.
std::optional<Listener> listenerOf(const common::TcpSocket& socket) {
    const std::optional<common::IpAddress> address =
        common::tableAddress(std::string_view(socket.local).substr(0, socket.local.rfind(':')));
    if (socket.state != common::tcpListening || !address)
        return std::nullopt;
    return Listener{qtAddress(*address), socket.localPort, socket.uid, socket.inode};
}

} // namespace

QList<Listener> parseTable(QByteArrayView table) {
    QList<Listener> out;
    for (const common::TcpSocket& socket : common::parseTcpTable(std::string_view(table.data(), size_t(table.size()))))
        if (const std::optional<Listener> listener = listenerOf(socket))
            out.append(*listener);
    return out;
}

QList<Listener> reachable(const QList<Listener>& listeners, const QString& host, int port) {
    const std::vector<common::IpAddress> targets = addressesOf(host);
    QList<Listener> out;
    for (const Listener& listener : listeners) {
        if (listener.port == port && common::reaches(ipAddress(listener.address), targets))
            out.append(listener);
    }
    return out;
}

namespace {

std::atomic<int> tablesRead{0};

// The listeners a connection to the URL may reach now; none for a URL of another machine.
QList<Listener> listenersAt(const QUrl& url) {
    if (!isHere(url))
        return {};
    const int port = portOf(url);
    QList<Listener> listeners;
    ++tablesRead;
    for (const common::TcpSocket& socket : common::tcpSocketsOn(port))
        if (const std::optional<Listener> listener = listenerOf(socket))
            listeners.append(*listener);
    // Where the connection goes: localhost to the backend's address alone (as the client connects).
    return reachable(listeners, QString::fromStdString(common::connectionHost(url.host().toStdString())), port);
}

Holder holderOf(const Listener& listener) {
    return Holder{listener.port, listener.uid, shown(common::userName(listener.uid)), programHolding(listener.inode)};
}

using common::SocketLookup;

// The listening socket that a connection to the address and port reaches now, as the kernel
// looks it up for a connection arriving on the loopback device (sock_diag, for that one socket):
// the cost of one message, where writing a table walks every bucket of the kernel's.
SocketLookup listenerReached(const common::IpAddress& address, int port, Listener& found) {
    sockaddr_storage local{}, remote{};
    const bool v4 = common::isIpv4(address);
    if (v4) {
        auto& own = reinterpret_cast<sockaddr_in&>(local);
        own.sin_family = AF_INET;
        own.sin_port = htons(quint16(port));
        std::memcpy(&own.sin_addr, address.data() + 12, 4);
        reinterpret_cast<sockaddr_in&>(remote).sin_family = AF_INET;
    } else {
        auto& own = reinterpret_cast<sockaddr_in6&>(local);
        own.sin6_family = AF_INET6;
        own.sin6_port = htons(quint16(port));
        std::memcpy(&own.sin6_addr, address.data(), 16);
        reinterpret_cast<sockaddr_in6&>(remote).sin6_family = AF_INET6;
    }
    // The other side is none, which leaves the kernel only the listeners there.
    static const unsigned loopback = ::if_nametoindex("lo");
    common::SocketEntry entry;
    const SocketLookup lookup = common::lookUpTcpSocket(reinterpret_cast<const sockaddr*>(&local),
                                                        reinterpret_cast<const sockaddr*>(&remote), loopback, entry);
    if (lookup != SocketLookup::found)
        return lookup;
    if (entry.state != common::kTcpListening)
        return SocketLookup::none;
    found = Listener{qtAddress(address), port, entry.uid, entry.inode};
    return SocketLookup::found;
}

// Whether the kernel answers such lookups here: it says "no such socket" too where it has no
// handler for them, so it is asked once for a listener of this process's own.
bool kernelLooksUp() {
    static const bool answers = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        struct stat self {};
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0 || ::fstat(fd, &self) != 0)
            return false;
        const unsigned char loopback[4] = {127, 0, 0, 1};
        Listener found;
        return listenerReached(common::ipv4Address(loopback), ntohs(at.sin_port), found) == SocketLookup::found &&
               found.inode == self.st_ino;
    }();
    return answers;
}

} // namespace

std::optional<Holder> foreignHolder(const QUrl& url) {
    const uid_t self = ::geteuid();
    for (const Listener& listener : listenersAt(url)) {
        if (listener.uid == self || listener.uid == 0)
            continue;
        return holderOf(listener);
    }
    return std::nullopt;
}

std::optional<Holder> foreignListener(const QUrl& url) {
    if (!isHere(url))
        return std::nullopt;
    if (!kernelLooksUp())
        return foreignHolder(url);
    const uid_t self = ::geteuid();
    const int port = portOf(url);
    // Where the connection goes: localhost to the backend's address alone (as the client connects).
    for (const common::IpAddress& address : addressesOf(QString::fromStdString(common::connectionHost(url.host().toStdString())))) {
        Listener listener;
        switch (listenerReached(address, port, listener)) {
        case SocketLookup::none:
            break;
        case SocketLookup::unanswered:
            return foreignHolder(url);
        case SocketLookup::found:
            if (listener.uid != self && listener.uid != 0)
                return holderOf(listener);
            break;
        }
    }
    return std::nullopt;
}

std::optional<Holder> holder(const QUrl& url) {
    if (std::optional<Holder> foreign = foreignHolder(url))
        return foreign;
    const QList<Listener> listeners = listenersAt(url);
    for (const Listener& listener : listeners)
        if (listener.uid == 0)
            return holderOf(listener);
    if (listeners.isEmpty())
        return std::nullopt;
    return holderOf(listeners.first());
}

int tableReads() { return tablesRead; }

int portOf(const QUrl& url) { return URLComponents::portOf(url); }

} // namespace PortListeners
