#include "TelmoraCore/Backend/PortListeners.h"

#include "TelmoraCore/Backend/URLComponents.h"
#include "common/Reach.h"

#include "common/Text.h"

#include <QFile>
#include <QNetworkInterface>

#include <cstring>
#include <memory>

#include <dirent.h>
#include <pwd.h>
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

// The listeners a connection to the URL may reach now; none for a URL of another machine.
QList<Listener> listenersAt(const QUrl& url) {
    if (!isHere(url))
        return {};
    QList<Listener> listeners;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"})
        listeners += parseTable(readProcFile(QString::fromLatin1(path)));
    return reachable(listeners, url.host(), portOf(url));
}

Holder holderOf(const Listener& listener) {
    return Holder{listener.port, listener.uid, userName(listener.uid), programHolding(listener.inode)};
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

int portOf(const QUrl& url) {
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

} // namespace PortListeners
