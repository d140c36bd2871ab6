// The URL rules every client of the application takes: which hosts are this machine (those the
// backend's certificate names, as the lifecycle takes them), where a connection to one goes,
// a URL's port and its origin.
#include "TelmoraCore/Backend/URLComponents.h"

#include "support/TestCertificate.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

class URLComponentsTest : public QObject {
    Q_OBJECT

private slots:
    // This machine is what the backend's certificate is made for: 127.0.0.1, ::1 and localhost.
    // Another address of the loopback, another spelling of one or a name that only starts as
    // localhost is not: no certificate names it, so no pin could hold there.
    void thisMachineIsWhatTheCertificateNames_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("here");
        QTest::newRow("127.0.0.1") << "https://127.0.0.1:54321" << true;
        QTest::newRow("::1") << "https://[::1]:54321" << true;
        QTest::newRow("127.0.0.1, written short") << "https://127.1:54321" << true;
        QTest::newRow("127.0.0.1, as one number") << "http://2130706433:54321" << true;
        QTest::newRow("::1, written long") << "https://[0:0:0:0:0:0:0:1]:54321" << true;
        QTest::newRow("localhost") << "https://localhost:54321" << true;
        QTest::newRow("localhost, capitals") << "http://LocalHost/" << true;
        QTest::newRow("another loopback address") << "https://127.0.0.2:54321" << false;
        QTest::newRow("the end of the loopback") << "http://127.255.255.254" << false;
        QTest::newRow("v4-mapped") << "https://[::ffff:127.0.0.1]:54321" << false;
        QTest::newRow("the wildcard") << "http://0.0.0.0:54321" << false;
        QTest::newRow("a name of localhost's") << "https://localhost.localdomain" << false;
        QTest::newRow("a name that starts as localhost") << "https://localhost.example" << false;
        QTest::newRow("another machine") << "https://project.example" << false;
        QTest::newRow("the local network") << "http://192.168.1.20:54321" << false;
    }
    void thisMachineIsWhatTheCertificateNames() {
        QFETCH(QString, url);
        QFETCH(bool, here);
        QCOMPARE(URLComponents::isOnThisMachine(QUrl(url)), here);
        // Plain http goes nowhere else.
        QCOMPARE(URLComponents::isPlainHTTPOffLoopback(QUrl(url)), url.startsWith("http:") && !here);
    }

    // The backend's certificate names this machine by exactly those names.
    void theCertificateNamesThisMachine() {
        QTemporaryDir dir;
        QVERIFY(TestCertificate::make(dir.path() + "/tls"));
        const QList<QSslCertificate> made = QSslCertificate::fromPath(dir.path() + "/tls/certificate.pem");
        QCOMPARE(made.size(), 1);
        QStringList names;
        for (const QString& name : made.first().subjectAlternativeNames().values()) {
            const QHostAddress address(name);
            if (address.protocol() == QAbstractSocket::IPv6Protocol)
                names.append("[" + address.toString() + "]");
            else
                names.append(name);
        }
        names.sort();
        QCOMPARE(names, (QStringList{"127.0.0.1", "[::1]", "localhost"}));
        for (const QString& name : names)
            QVERIFY2(URLComponents::isOnThisMachine(QUrl("https://" + name + ":54321")), qPrintable(name));
    }

    // A connection to localhost goes to the backend's address alone, whatever else the name
    // leads to; every other URL is connected to as it is.
    void aConnectionToLocalhostGoesToTheBackendsAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("connected");
        QTest::newRow("localhost") << "https://localhost:54321/auth/v1/token?grant_type=password"
                                   << "https://127.0.0.1:54321/auth/v1/token?grant_type=password";
        QTest::newRow("localhost, capitals") << "https://LOCALHOST:8080/" << "https://127.0.0.1:8080/";
        QTest::newRow("127.0.0.1") << "https://127.0.0.1:54321/rest/v1/x" << "https://127.0.0.1:54321/rest/v1/x";
        QTest::newRow("::1") << "https://[::1]:54321/" << "https://[::1]:54321/";
        QTest::newRow("another machine") << "https://project.example/rest/v1/x" << "https://project.example/rest/v1/x";
    }
    void aConnectionToLocalhostGoesToTheBackendsAddress() {
        QFETCH(QString, url);
        QFETCH(QString, connected);
        QCOMPARE(URLComponents::connectionURL(QUrl(url)), QUrl(connected));
    }

    void portsAreTheSchemesWhereNoneIsNamed_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("port");
        QTest::newRow("https") << "https://project.example/x" << 443;
        QTest::newRow("HTTPS") << "HTTPS://project.example" << 443;
        QTest::newRow("http") << "http://127.0.0.1" << 80;
        QTest::newRow("named") << "https://127.0.0.1:54321" << 54321;
        QTest::newRow("another scheme") << "ftp://project.example" << -1;
    }
    void portsAreTheSchemesWhereNoneIsNamed() {
        QFETCH(QString, url);
        QFETCH(int, port);
        QCOMPARE(URLComponents::portOf(QUrl(url)), port);
    }

    void anOriginIsSchemeHostAndPort_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("same"); // as https://project.example
        QTest::newRow("a path and a query") << "https://project.example/storage/v1/x?token=t" << true;
        QTest::newRow("capitals") << "HTTPS://Project.Example/x" << true;
        QTest::newRow("the scheme's port named") << "https://project.example:443/x" << true;
        QTest::newRow("another port") << "https://project.example:8443/x" << false;
        QTest::newRow("plain http") << "http://project.example/x" << false;
        QTest::newRow("http's port") << "https://project.example:80/x" << false;
        QTest::newRow("another host") << "https://project.example.attacker.example/x" << false;
        QTest::newRow("a user before the host") << "https://project.example@attacker.example/x" << false;
    }
    void anOriginIsSchemeHostAndPort() {
        QFETCH(QString, url);
        QFETCH(bool, same);
        const QUrl origin(QStringLiteral("https://project.example"));
        QCOMPARE(URLComponents::isSameOrigin(QUrl(url), origin), same);
        QCOMPARE(URLComponents::isSameOrigin(origin, QUrl(url)), same);
    }
};

QTEST_GUILESS_MAIN(URLComponentsTest)
#include "tst_URLComponents.moc"
