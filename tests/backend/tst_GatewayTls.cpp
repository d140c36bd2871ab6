// telmora-test: backend
// The gateway proves who it is before a byte of a request: it speaks only TLS, with the
// certificate its data folder holds, which a client on this machine trusts alone.
#include "support/GatewaySocket.h"
#include "support/TestBackend.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the server sends until it closes or goes quiet for the time.
QByteArray readAll(int fd, int ms = 3000)
{
    QByteArray in;
    char buffer[4096];
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, ms) > 0;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        in.append(buffer, n);
    }
    return in;
}

} // namespace

class tst_GatewayTls : public QObject {
    Q_OBJECT

    QByteArray health(const TestBackend& backend) const
    {
        return "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend.publishableKey().toUtf8()
            + "\r\nConnection: close\r\n\r\n";
    }

private slots:
    // A request in plain HTTP gets no answer, and no byte of HTTP: the connection is closed.
    void plainHttpIsNotAnswered()
    {
        TestBackend backend;
        const int fd = connectTo(QUrl(backend.url()).port());
        QVERIFY(fd >= 0);
        const QByteArray request = health(backend);
        QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
        const QByteArray answer = readAll(fd);
        ::close(fd);
        QVERIFY2(!answer.contains("HTTP/"), answer.constData());
    }

    // Over TLS it answers a client that trusts the folder's certificate alone; a client that
    // trusts another certificate for the same names, or only the system's, or that asks for
    // TLS older than 1.2, finishes no handshake.
    void onlyTheFoldersCertificateIsServed_data()
    {
        QTest::addColumn<QString>("trust");
        QTest::addColumn<bool>("answered");
        QTest::newRow("the folder's certificate") << "folder" << true;
        QTest::newRow("another certificate of the same names") << "another" << false;
        QTest::newRow("the system's certificates") << "system" << false;
        QTest::newRow("the folder's certificate, at most TLS 1.1") << "old" << false;
    }
    void onlyTheFoldersCertificateIsServed()
    {
        QFETCH(QString, trust);
        QFETCH(bool, answered);
        TestBackend backend;
        QTemporaryDir dir;
        QString certificate = backend.certificatePath();
        if (trust == "another") {
            certificate = dir.filePath("another.pem");
            QCOMPARE(QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                                   "-nodes", "-days", "2", "-subj", "/CN=Telmora local backend",
                                                   "-addext", "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost",
                                                   "-keyout", dir.filePath("another.key"), "-out", certificate}),
                     0);
        } else if (trust == "system") {
            certificate = "/etc/ssl/certs/ca-certificates.crt";
        }
        const int fd = connectTo(QUrl(backend.url()).port());
        QVERIFY(fd >= 0);
        GatewaySocket tls(fd, certificate);
        if (trust == "old") {
            // The handshake as a client of TLS 1.0 and 1.1 alone would begin it.
            std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
            SSL_CTX_set_security_level(ctx.get(), 0);
            SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
            SSL_CTX_set_max_proto_version(ctx.get(), TLS1_1_VERSION);
            std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
            SSL_set_fd(ssl.get(), fd);
            QCOMPARE(SSL_connect(ssl.get()) == 1, answered);
            return;
        }
        QCOMPARE(tls.handshake(), answered);
        QVERIFY(!tls.plain());
        if (!answered)
            return;
        const QByteArray request = health(backend);
        QCOMPARE(tls.send(request.constData(), size_t(request.size())), ssize_t(request.size()));
        char buffer[256] = {};
        QVERIFY(tls.recv(buffer, sizeof buffer - 1) > 0);
        QVERIFY2(QByteArray(buffer).startsWith("HTTP/1.1 200"), buffer);
    }

    // What it shows is the folder's certificate itself, for the names a client of this machine
    // reaches it by.
    void theCertificateShownIsTheFolders()
    {
        TestBackend backend;
        QVERIFY2(backend.certificatePath().endsWith("/data/tls/certificate.pem"), qPrintable(backend.certificatePath()));
        QFile file(backend.certificatePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pem = file.readAll();
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> own(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
        QVERIFY(own);

        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
        const int fd = connectTo(QUrl(backend.url()).port());
        QVERIFY(fd >= 0);
        SSL_set_fd(ssl.get(), fd);
        QCOMPARE(SSL_connect(ssl.get()), 1); // nothing verified: what it shows is looked at
        std::unique_ptr<X509, decltype(&X509_free)> shown(SSL_get1_peer_certificate(ssl.get()), X509_free);
        ::close(fd);
        QVERIFY(shown);
        QCOMPARE(X509_cmp(shown.get(), own.get()), 0);
        QCOMPARE(X509_check_ip_asc(shown.get(), "127.0.0.1", 0), 1);
        QCOMPARE(X509_check_ip_asc(shown.get(), "::1", 0), 1);
        QCOMPARE(X509_check_host(shown.get(), "localhost", 0, 0, nullptr), 1);
        QVERIFY(SSL_version(ssl.get()) >= TLS1_2_VERSION);
    }
};

QTEST_GUILESS_MAIN(tst_GatewayTls)
#include "tst_GatewayTls.moc"
