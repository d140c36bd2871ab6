#include "TelmoraCore/Backend/PortListeners.h"

#include "TelmoraCore/Backend/URLComponents.h"
#include "common/Reach.h"

#include "common/Text.h"

#include <QFile>
#include <QNetworkInterface>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PortListeners {

namespace {

// The kernel's state number of a listening socket.
constexpr QByteArrayView listening = "0A";

bool readHex(QByteArrayView text, quint32& value) {
    if (text.isEmpty() || text.size() > 8)
        return false;
    bool ok = false;
    value = QByteArray(text.data(), text.size()).toUInt(&ok, 16);
    return ok;
}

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

QByteArray readProcFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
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

QString userName(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? size_t(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name[0])
        return QString::fromUtf8(common::visible(found->pw_name));
    return QString::number(uid);
}

// The name of a process holding the socket, among those this user may look into. A name is
// the program's own choice: it is shown as text (common::visible), never as what it would do.
std::optional<QString> programHolding(unsigned long inode) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc || inode == 0)
        return std::nullopt;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    while (const dirent* process = ::readdir(proc.get())) {
        if (process->d_name[0] < '1' || process->d_name[0] > '9')
            continue;
        const std::string folder = std::string("/proc/") + process->d_name;
        std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((folder + "/fd").c_str()), ::closedir);
        if (!fds)
            continue;
        while (const dirent* fd = ::readdir(fds.get())) {
            if (fd->d_name[0] == '.')
                continue;
            char target[64];
            const ssize_t n = ::readlink((folder + "/fd/" + fd->d_name).c_str(), target, sizeof target);
            if (n != ssize_t(wanted.size()) || wanted.compare(0, wanted.size(), target, size_t(n)) != 0)
                continue;
            QByteArray comm = readProcFile(QString::fromStdString(folder + "/comm"));
            if (comm.endsWith('\n'))
                comm.chop(1);
            if (comm.isEmpty())
                return std::nullopt;
            return QString::fromUtf8(common::visible(std::string_view(comm.constData(), size_t(comm.size()))));
        }
    }
    return std::nullopt;
}

} // namespace

QList<Listener> parseTable(QByteArrayView table) {
    QList<Listener> out;
    for (const QByteArray& line : QByteArray(table.data(), table.size()).split('\n')) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() < 10 || w[3] != listening)
            continue;
        const qsizetype colon = w[1].lastIndexOf(':');
        if (colon < 0)
            continue;
        const std::optional<common::IpAddress> address =
            common::tableAddress(std::string_view(w[1].constData(), size_t(colon)));
        quint32 port = 0;
        bool uidOk = false, inodeOk = false;
        const uint uid = w[7].toUInt(&uidOk, 10);
        const unsigned long inode = w[9].toULong(&inodeOk, 10);
        if (!address || w[1].size() - colon - 1 != 4 || !readHex(QByteArrayView(w[1]).sliced(colon + 1), port) ||
            port == 0 || !uidOk || !inodeOk)
            continue;
        out.append(Listener{qtAddress(*address), int(port), uid_t(uid), inode});
    }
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
    QList<Listener> listeners;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        ++tablesRead;
        listeners += parseTable(readProcFile(QString::fromLatin1(path)));
    }
    return reachable(listeners, url.host(), portOf(url));
}

Holder holderOf(const Listener& listener) {
    return Holder{listener.port, listener.uid, userName(listener.uid), programHolding(listener.inode)};
}

enum class Lookup { found, none, unanswered };

// The listening socket that a connection to the address and port reaches now, as the kernel
// looks it up for a connection arriving on the loopback device (sock_diag, for that one socket):
// the cost of one message, where writing a table walks every bucket of the kernel's.
Lookup listenerReached(const common::IpAddress& address, int port, Listener& found) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return Lookup::unanswered;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    inet_diag_req_v2& request = message.request;
    const bool v4 = common::isIpv4(address);
    request.sdiag_family = v4 ? AF_INET : AF_INET6;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    // The socket's own side is the address a connection goes to; the other side is none, which
    // leaves the kernel only the listeners there.
    request.id.idiag_sport = htons(quint16(port));
    std::memcpy(request.id.idiag_src, address.data() + (v4 ? 12 : 0), v4 ? 4 : 16);
    static const unsigned loopback = ::if_nametoindex("lo");
    request.id.idiag_if = loopback;
    request.id.idiag_cookie[0] = request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return Lookup::unanswered;
    // The kernel answers while it takes the message in.
    alignas(nlmsghdr) char answer[8192];
    const ssize_t n = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (n < 0 || !NLMSG_OK(header, size_t(n)))
        return Lookup::unanswered;
    if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
        return static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == -ENOENT ? Lookup::none : Lookup::unanswered;
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return Lookup::unanswered;
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (socket->idiag_state != TCP_LISTEN)
        return Lookup::none;
    found = Listener{qtAddress(address), port, uid_t(socket->idiag_uid), socket->idiag_inode};
    return Lookup::found;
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
        return listenerReached(common::ipv4Address(loopback), ntohs(at.sin_port), found) == Lookup::found &&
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
    for (const common::IpAddress& address : addressesOf(url.host())) {
        Listener listener;
        switch (listenerReached(address, port, listener)) {
        case Lookup::none:
            break;
        case Lookup::unanswered:
            return foreignHolder(url);
        case Lookup::found:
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

int portOf(const QUrl& url) {
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

} // namespace PortListeners
