// The peer of a loopback connection looked up in the kernel's socket table: the user whose
// program holds the other end, and nothing once no program holds it.
#include "support/BackendScript.h"
#include "support/LoopbackSockets.h"
#include "support/UserChild.h"

#include "common/SocketDiag.h"

#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Each connection here has both ends on this machine, so the kernel's table lists the peer's
// socket as well as the test's own.
class tst_SocketDiag : public QObject {
    Q_OBJECT

private slots:
    void thePeersUserIsFound_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("heldOn"); // the peer's program still holds its socket
        QTest::newRow("the test's own peer") << "" << true;
        QTest::newRow("another user's peer") << "other" << true;
        QTest::newRow("another user's peer, closed") << "other" << false;
    }
    void thePeersUserIsFound()
    {
        QFETCH(QString, who);
        QFETCH(bool, heldOn);
        const QString user = who.isEmpty() ? QString() : BackendScript::otherUser();
        // Without root otherUser() is empty, so the two rows that name a user skip, while the row
        // with an empty who still runs as the test's own user.
        if (!who.isEmpty() && user.isEmpty())
            QSKIP("another local user is played through setuid, which needs root");
        const int listener = LoopbackSockets::listenWith(0, {});
        QVERIFY(listener >= 0);
        const int port = LoopbackSockets::portOf(listener);
        UserChild peer(user, [port, heldOn](const std::function<void()>& ready) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in to = LoopbackSockets::loopback(port);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
                return 1;
            // The handshake completes in the listener's backlog, so the peer may close before the
            // test calls accept(), which still returns the connection. Closing ahead of ready()
            // means no program holds that end by the time of the lookup.
            if (!heldOn)
                ::close(fd);
            ready();
            ::pause();
            return 0;
        });
        QVERIFY(peer.started());
        QVERIFY(peer.waitReady(10000));
        const int served = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        QVERIFY(served >= 0);
        // The lookup starts from the descriptor, so served must stay open until it has answered.
        const auto found = common::tcpPeerOf(served);
        ::close(served);
        if (!heldOn) {
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        // An empty who leaves the peer with the test's effective uid.
        QCOMPARE(long(found->uid), who.isEmpty() ? long(::geteuid()) : uidOf(user));
        QVERIFY(found->inode != 0);
        QCOMPARE(found->state, 1);
    }

    // A listener is no connection's peer: its own end is found as the listener it is.
    void aListenerIsFoundAsOne()
    {
        const int listener = LoopbackSockets::listenWith(0, {});
        QVERIFY(listener >= 0);
        const sockaddr_in at = LoopbackSockets::loopback(LoopbackSockets::portOf(listener));
        // Nothing here connects from port 40000, so no connection matches this pair and only the
        // listener can answer.
        sockaddr_in anyone = LoopbackSockets::loopback(40000);
        const auto found = common::tcpSocketAt(reinterpret_cast<const sockaddr*>(&at), reinterpret_cast<const sockaddr*>(&anyone));
        struct stat st {};
        // The inode number of a socket descriptor is the one the kernel's table shows; it has to
        // be read before the listener is closed.
        QVERIFY(::fstat(listener, &st) == 0);
        ::close(listener);
        QVERIFY(found);
        QCOMPARE(found->state, common::kTcpListening);
        QCOMPARE(found->inode, (unsigned long)st.st_ino);
        QCOMPARE(found->uid, ::geteuid());
    }
};

QTEST_GUILESS_MAIN(tst_SocketDiag)
#include "tst_SocketDiag.moc"
