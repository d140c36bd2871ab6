// How the gateway has its port, on its library alone: an earlier build's gateway, which
// listened with SO_REUSEPORT, leaves a connection it still answers after its listener closed,
// which keeps a socket for one process alone out of the port. The gateway then binds beside it
// and steers every connection to itself, unless a listener it would share the port with is
// there: one that counts for 127.0.0.1 by the one rule of who holds a port. A listener on
// another address of the loopback, or on ::1, is none.
#include "ListeningPort.h"
#include "support/LoopbackSockets.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using LoopbackSockets::listenWith;

namespace {

// A socket listening at the address (IPv4 or IPv6) on the port, or -1.
int listenAt(const QString& address, int port)
{
    sockaddr_storage addr{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    const QByteArray text = address.toLatin1();
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof *v6;
    } else {
        return -1;
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class tst_GatewayListeningPort : public QObject {
    Q_OBJECT

private slots:
    void aListenerElsewhereOnTheLoopbackSharesNothing_data()
    {
        QTest::addColumn<QString>("other"); // where another program listens on the port (empty: nowhere)
        QTest::newRow("no other listener") << "";
        QTest::newRow("another loopback address") << "127.0.0.2";
        QTest::newRow("the IPv6 loopback") << "::1";
    }
    void aListenerElsewhereOnTheLoopbackSharesNothing()
    {
        QFETCH(QString, other);
        const LoopbackSockets::LeftConnection left;
        QVERIFY(left.ok());
        const int port = left.port;
        const int elsewhere = other.isEmpty() ? -1 : listenAt(other, port);
        auto closeElsewhere = qScopeGuard([&] {
            if (elsewhere >= 0)
                ::close(elsewhere);
        });
        QVERIFY(other.isEmpty() || elsewhere >= 0);
        // Kept out alone: the earlier gateway's connection holds the port.
        QCOMPARE(listenWith(port, {SO_REUSEADDR}), -1);

        gateway::ListeningPort gatewayPort;
        QCOMPARE(gatewayPort.bindAlone("127.0.0.1", port), port);
    }
};

QTEST_GUILESS_MAIN(tst_GatewayListeningPort)
#include "tst_GatewayListeningPort.moc"
