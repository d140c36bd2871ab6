// Who listens on a port of this machine, read from the kernel's tables or looked up for one
// socket: the table's lines as this machine (little-endian) writes them, which listeners a
// connection to a host may reach, and another user's real listener told from the owner's.
#include "TelmoraCore/Backend/PortListeners.h"

#include "support/BackendScript.h"
#include "support/HeldPort.h"

#include <QNetworkInterface>
#include <QtTest>

#include <unistd.h>

using PortListeners::Listener;

Q_DECLARE_METATYPE(QList<Listener>)

namespace {

const QByteArray heading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One line of a table: the local address and port in the table's hex, the state, uid and inode.
QByteArray line(const char* local, const char* state, int uid, int inode)
{
    return QByteArray("   0: ") + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 "
           + QByteArray::number(uid) + "        0 " + QByteArray::number(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

Listener at(const char* address, int port, int uid = 994, int inode = 1)
{
    return Listener{QHostAddress(QString::fromLatin1(address)), port, uid_t(uid), static_cast<unsigned long>(inode)};
}

} // namespace

class PortListenersTest : public QObject {
    Q_OBJECT

private slots:
    void tableLinesAreRead_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QList<Listener>>("listeners");
        // 0xD431 is 54321; the addresses as this (little-endian) machine writes them.
        QTest::newRow("IPv4 on loopback") << heading + line("0100007F:D431", "0A", 994, 4711)
                                          << QList<Listener>{at("127.0.0.1", 54321, 994, 4711)};
        QTest::newRow("IPv4 wildcard") << heading + line("00000000:1F90", "0A", 0, 12)
                                       << QList<Listener>{at("0.0.0.0", 8080, 0, 12)};
        QTest::newRow("IPv4 of an interface") << line("020200C0:D431", "0A", 1000, 5)
                                              << QList<Listener>{at("192.0.2.2", 54321, 1000, 5)};
        QTest::newRow("IPv6 loopback") << line("00000000000000000000000001000000:D431", "0A", 1000, 7)
                                       << QList<Listener>{at("::1", 54321, 1000, 7)};
        QTest::newRow("IPv6 wildcard") << line("00000000000000000000000000000000:D431", "0A", 994, 8)
                                       << QList<Listener>{at("::", 54321, 994, 8)};
        QTest::newRow("IPv6 of an interface") << line("000000FD000000000000000002000000:0050", "0A", 33, 9)
                                              << QList<Listener>{at("fd00::2", 80, 33, 9)};
        QTest::newRow("v4-mapped, read as IPv4") << line("0000000000000000FFFF00000100007F:D431", "0A", 994, 10)
                                                 << QList<Listener>{at("127.0.0.1", 54321, 994, 10)};
        QTest::newRow("listening only") << heading + line("0100007F:D431", "01", 994, 1) + line("0100007F:D431", "06", 994, 0)
                                               + line("0100007F:D431", "08", 994, 2) + line("0100007F:D431", "0A", 994, 3)
                                        << QList<Listener>{at("127.0.0.1", 54321, 994, 3)};
        QTest::newRow("every port kept") << line("0100007F:D431", "0A", 994, 1) + line("0100007F:D432", "0A", 0, 2)
                                         << QList<Listener>{at("127.0.0.1", 54321, 994, 1), at("127.0.0.1", 54322, 0, 2)};
        QTest::newRow("lines it cannot read") << heading + "garbage\n\n" + line("0100007F", "0A", 994, 1)
                                                     + line("0100007G:D431", "0A", 994, 2) + line("01007F:D431", "0A", 994, 3)
                                                     + line("0100007F:0000", "0A", 994, 4) + line("0100007F:D4310", "0A", 994, 5)
                                                     + QByteArray("   0: 0100007F:D431 00000000:0000 0A 00000000:00000000\n")
                                              << QList<Listener>{};
        QTest::newRow("empty") << QByteArray() << QList<Listener>{};
    }
    void tableLinesAreRead()
    {
        QFETCH(QByteArray, table);
        QFETCH(QList<Listener>, listeners);
        const QList<Listener> read = PortListeners::parseTable(table);
        QCOMPARE(read.size(), listeners.size());
        for (qsizetype i = 0; i < read.size(); ++i) {
            QCOMPARE(read[i].address, listeners[i].address);
            QCOMPARE(read[i].port, listeners[i].port);
            QCOMPARE(read[i].uid, listeners[i].uid);
            QCOMPARE(read[i].inode, listeners[i].inode);
        }
    }

    void aConnectionReachesItsAddressOrAWildcard_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QList<int>>("reached"); // inodes
        QTest::newRow("127.0.0.1") << "127.0.0.1" << 54321 << QList<int>{1, 2, 3};
        QTest::newRow("::1") << "::1" << 54321 << QList<int>{2, 3, 4};
        QTest::newRow("localhost") << "localhost" << 54321 << QList<int>{1, 2, 3, 4};
        QTest::newRow("v4-mapped host") << "::ffff:127.0.0.1" << 54321 << QList<int>{1, 2, 3};
        QTest::newRow("another loopback address") << "127.0.0.2" << 54321 << QList<int>{2, 3, 6};
        QTest::newRow("another port") << "127.0.0.1" << 54322 << QList<int>{7};
        QTest::newRow("a port nobody holds") << "127.0.0.1" << 5432 << QList<int>{};
    }
    void aConnectionReachesItsAddressOrAWildcard()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QList<int>, reached);
        const QList<Listener> listeners{at("127.0.0.1", 54321, 994, 1), at("0.0.0.0", 54321, 994, 2),
                                        at("::", 54321, 994, 3),        at("::1", 54321, 994, 4),
                                        at("127.0.0.2", 54321, 994, 6),
                                        at("127.0.0.1", 54322, 994, 7)};
        QList<int> inodes;
        for (const Listener& l : PortListeners::reachable(listeners, host, port))
            inodes.append(int(l.inode));
        QCOMPARE(inodes, reached);
    }

    // Another user's program on a port of this machine is found at every name of this machine;
    // a URL of another machine is not looked up at all.
    void anotherUsersListenerIsFoundOnThisMachineOnly_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("found");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("::1") << "::1" << true;
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol) {
                QTest::newRow("an address of this machine's") << address.toString() << true;
                break;
            }
        }
        QTest::newRow("a hosted backend") << "project.example" << false;
        QTest::newRow("an address of another machine") << "198.51.100.7" << false;
    }
    void anotherUsersListenerIsFoundOnThisMachineOnly()
    {
        QFETCH(QString, host);
        QFETCH(bool, found);
        const QString other = BackendScript::otherUser();
        if (other.isEmpty())
            QSKIP("another local user is played through runuser, which needs root");
        HeldPort listener(other, "::");
        QVERIFY(listener.ok());
        QUrl url;
        url.setScheme("http");
        url.setHost(host);
        url.setPort(listener.port());
        const std::optional<PortListeners::Holder> holder = PortListeners::foreignHolder(url);
        QCOMPARE(holder.has_value(), found);
        if (!found)
            return;
        QCOMPARE(holder->port, listener.port());
        QCOMPARE(holder->user, other);
        // Root may look into every process: the program is named (its name as the kernel keeps it).
        QCOMPARE(holder->program, std::optional<QString>(QStringLiteral("telmora-test-li")));
    }

    // A program names itself: a name that would break the owner's line, move the cursor or turn
    // the direction of the words after it is written as text, every character of it seen.
    void aProgramsOwnNameIsShownAsText_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a line break") << QByteArray("li\nbackend: ok") << QStringLiteral("li\\nbackend: ok");
        QTest::newRow("a direction override") << QByteArray("li\u202Egnp.exe") << QStringLiteral("li\\u202Egnp.exe");
        QTest::newRow("a direction isolate") << QByteArray("li\u2067x\u2069") << QStringLiteral("li\\u2067x\\u2069");
        QTest::newRow("a terminal's escape") << QByteArray("\x1b[2Jli") << QStringLiteral("\\x1B[2Jli");
        QTest::newRow("a C1 control") << QByteArray("li\xc2\x9b" "2J") << QStringLiteral("li\\u009B2J");
        QTest::newRow("a tab and a delete") << QByteArray("l\ti\x7f") << QStringLiteral("l\\ti\\x7F");
        QTest::newRow("a plain name") << QByteArray("nc") << QStringLiteral("nc");
        // The kernel keeps 15 bytes of a name: one cut inside a character ends in a byte that is none.
        QTest::newRow("a name cut inside a character") << QByteArray("abcdefghijklmn\u202E") << QStringLiteral("abcdefghijklmn\\xE2");
    }
    void aProgramsOwnNameIsShownAsText()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        const QString other = BackendScript::otherUser();
        if (other.isEmpty())
            QSKIP("another local user is played through runuser, which needs root");
        HeldPort listener(other, "127.0.0.1", 0,
                          name.isEmpty() ? QStringList() : QStringList{"--name", QString::fromLocal8Bit(name)});
        QVERIFY(listener.ok());
        const std::optional<PortListeners::Holder> holder = PortListeners::foreignHolder(listener.url());
        QVERIFY(holder);
        QCOMPARE(holder->program, std::optional<QString>(shown));
        QCOMPARE(holder->user, other);
    }

    // Before a connection the kernel is asked for the one listener that connection would reach,
    // and no table is read: another user's program is found where a connection would go to it
    // (its own address, a wildcard of either family, localhost's either address), and is none
    // where a connection would not; the owner's own (here root's) is no other user's.
    void theListenerAConnectionReachesIsLookedUp_data()
    {
        QTest::addColumn<bool>("others");
        QTest::addColumn<QString>("listensAt");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("found");
        QTest::newRow("at 127.0.0.1") << true << "127.0.0.1" << "127.0.0.1" << true;
        QTest::newRow("any IPv4 address, asked at 127.0.0.1") << true << "0.0.0.0" << "127.0.0.1" << true;
        QTest::newRow("any address, asked at 127.0.0.1") << true << "::" << "127.0.0.1" << true;
        QTest::newRow("at ::1") << true << "::1" << "::1" << true;
        // localhost is connected to at 127.0.0.1 alone.
        QTest::newRow("at ::1, asked at localhost") << true << "::1" << "localhost" << false;
        QTest::newRow("at 127.0.0.1, asked at localhost") << true << "127.0.0.1" << "localhost" << true;
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol) {
                QTest::newRow("any address, asked at an address of this machine's") << true << "::" << address.toString()
                                                                                     << true;
                break;
            }
        }
        QTest::newRow("at ::1, asked at 127.0.0.1") << true << "::1" << "127.0.0.1" << false;
        QTest::newRow("at 127.0.0.2, asked at 127.0.0.1") << true << "127.0.0.2" << "127.0.0.1" << false;
        QTest::newRow("the owner's, at 127.0.0.1") << false << "127.0.0.1" << "127.0.0.1" << false;
    }
    void theListenerAConnectionReachesIsLookedUp()
    {
        QFETCH(bool, others);
        QFETCH(QString, listensAt);
        QFETCH(QString, host);
        QFETCH(bool, found);
        const QString other = BackendScript::otherUser();
        if (other.isEmpty())
            QSKIP("another local user is played through runuser, which needs root");
        HeldPort listener(others ? other : QStringLiteral("root"), listensAt);
        QVERIFY(listener.ok());
        QUrl url = listener.url();
        url.setHost(host);
        const int tablesBefore = PortListeners::tableReads();
        const std::optional<PortListeners::Holder> holder = PortListeners::foreignListener(url);
        QCOMPARE(PortListeners::tableReads(), tablesBefore);
        QCOMPARE(holder.has_value(), found);
        if (!found)
            return;
        QCOMPARE(holder->port, listener.port());
        QCOMPARE(holder->user, other);
        QCOMPARE(holder->program, std::optional<QString>(QStringLiteral("telmora-test-li")));
    }

    // The owner's own program, and root's, are the owner's (here both are root's).
    void theOwnersListenerIsTheOwners()
    {
        if (::geteuid() != 0)
            QSKIP("the owner's program is played through runuser, which needs root");
        HeldPort listener(QStringLiteral("root"), "127.0.0.1");
        QVERIFY(listener.ok());
        QVERIFY(!PortListeners::foreignHolder(listener.url()));
    }
};

QTEST_GUILESS_MAIN(PortListenersTest)
#include "tst_PortListeners.moc"
