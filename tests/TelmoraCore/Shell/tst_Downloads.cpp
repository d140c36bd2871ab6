/*
 * Runs the two ways of downloading a file from the backend's origin against a local server and a
 * recording client. downloadData fetches by itself and maps the reply to bytes or an error;
 * invoiceDownloader returns a function that sends through a given client and accepts nothing but
 * status 200. Both compare the URL with the backend's origin before they send. The server's routes
 * are set up once in initTestCase, before the server starts, and the tests depend on its address.
 */
#include "TelmoraCore/Shell/Downloads.h"

#include "support/AwaitTask.h"
#include "support/LocalHTTPServer.h"
#include "support/RecordingHTTPClient.h"

#include <QtTest>

#include <mutex>
#include <set>

// Downloads of signed URLs: status rules, the size limit, no redirects, and the backend origin.
class DownloadsTest : public QObject {
    Q_OBJECT

    LocalHTTPServer m_server;
    // The allowed origin; set after the server has started, because its address holds the server's
    // port.
    QUrl m_backend;

private slots:
    void initTestCase() {
        auto& s = m_server.server();
        s.Get("/file", [](const httplib::Request&, httplib::Response& r) { r.set_content("%PDF-1.7", "application/pdf"); });
        s.Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content(R"({"message": "Object not found"})", "application/json");
        });
        s.Get("/expired", [](const httplib::Request&, httplib::Response& r) { r.status = 401; });
        // Points at a route that works, so a client that followed the redirect would come back
        // with the PDF and fail the test.
        s.Get("/moved", [](const httplib::Request&, httplib::Response& r) {
            r.status = 302;
            r.set_header("Location", "/file");
        });
        // One byte over the limit, the smallest body that has to be refused.
        s.Get("/huge", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string(Downloads::maximumBytes + 1, 'x'), "application/octet-stream");
        });
        // Answers with what it saw: "sent" if the request carried an authorization or cookie
        // header, otherwise "none".
        s.Get("/credentials", [](const httplib::Request& q, httplib::Response& r) {
            r.set_content(q.has_header("Authorization") || q.has_header("Cookie") ? "sent" : "none", "text/plain");
        });
        QVERIFY(m_server.start());
        m_backend = m_server.url("/");
    }

    // Any 2xx passes, even with an empty body, while a 302 is an error in its own right. The text
    // of the 404 error comes from the message field of the server's JSON.
    void downloadData_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<TelmoraError>>("error");
        using E = std::optional<TelmoraError>;
        QTest::newRow("200") << "/file" << QByteArray("%PDF-1.7") << E();
        QTest::newRow("204 passes as 2xx") << "/empty" << QByteArray() << E();
        QTest::newRow("no credentials sent") << "/credentials" << QByteArray("none") << E();
        QTest::newRow("404") << "/missing" << QByteArray() << E(TelmoraError::server(404, QStringLiteral("Object not found")));
        QTest::newRow("401") << "/expired" << QByteArray() << E(TelmoraError::sessionExpired());
        QTest::newRow("redirect not followed") << "/moved" << QByteArray() << E(TelmoraError::server(302));
        QTest::newRow("over the size limit") << "/huge" << QByteArray()
                                             << E(TelmoraError::rejectedPayload(QStringLiteral("response exceeds the size limit")));
    }
    void downloadData() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<TelmoraError>, error);
        const auto result = awaitTask(Downloads::downloadData(m_server.url(path), m_backend));
        // A download that succeeded has no error, so rows with an empty optional check success
        // here and the bytes below.
        QCOMPARE(result.telmoraError(), error);
        if (!error)
            QCOMPARE(*result.value, body);
    }

    // Downloads one after another go over one connection kept alive: a download costs no
    // handshake of its own.
    void downloadsShareOneConnection() {
        LocalHTTPServer server;
        // The server closes a kept-alive connection after this many requests. 100 is far above the
        // four sent, so a second connection would be the client's doing.
        server.server().set_keep_alive_max_count(100);
        // The handler runs on a thread of the server while the test thread reads the set, so both
        // take the lock.
        std::mutex mutex;
        std::set<int> clientPorts; // of the connections a file was asked on
        server.server().Get("/file", [&](const httplib::Request& q, httplib::Response& r) {
            std::lock_guard lock(mutex);
            // Each open connection has its own port on the client's side, so the size of the set
            // tells how many connections were used.
            clientPorts.insert(q.remote_port);
            r.set_content("%PDF-1.7", "application/pdf");
        });
        QVERIFY(server.start());
        for (int n = 0; n < 4; ++n) {
            const auto result = awaitTask(Downloads::downloadData(server.url("/file"), server.url("/")));
            QVERIFY2(result.ok(), qPrintable(result.errorText()));
        }
        std::lock_guard lock(mutex);
        QCOMPARE(clientPorts.size(), size_t(1));
    }

    // These rows need the port of the running server, which is there because initTestCase runs
    // before the data functions.
    void otherOriginsAreRefusedBeforeSending_data() {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("other host") << QUrl("http://example.org/file");
        QTest::newRow("other port") << QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(m_server.port() + 1));
        QTest::newRow("other scheme") << QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(m_server.port()));
        QTest::newRow("file") << QUrl("file:///etc/passwd");
    }
    void otherOriginsAreRefusedBeforeSending() {
        QFETCH(QUrl, url);
        const TelmoraError refusal = TelmoraError::rejectedPayload(QStringLiteral("download outside the backend"));
        QCOMPARE(awaitTask(Downloads::downloadData(url, m_backend)).telmoraError(), std::optional<TelmoraError>(refusal));
        // Nothing is enqueued: the refusal must come before the client is used, which the empty
        // request list confirms.
        auto http = std::make_shared<RecordingHTTPClient>();
        const auto invoice = Downloads::invoiceDownloader(http, m_backend);
        QCOMPARE(awaitTask(invoice(url)).telmoraError(), std::optional<TelmoraError>(refusal));
        QVERIFY(http->requests().isEmpty());
    }

    void invoiceDownloaderWantsExactly200_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("passes");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("204") << 204 << false;
        QTest::newRow("304") << 304 << false;
        QTest::newRow("404") << 404 << false;
    }
    // The URL only has to pass the origin check; the reply comes from the recording client, not
    // from the server. A status other than 200 becomes a network error, whatever it was, where
    // downloadData would accept 204 and report 404 as such.
    void invoiceDownloaderWantsExactly200() {
        QFETCH(int, status);
        QFETCH(bool, passes);
        auto http = std::make_shared<RecordingHTTPClient>();
        http->enqueue(status, "pdf");
        const auto result = awaitTask(Downloads::invoiceDownloader(http, m_backend)(m_server.url("/file")));
        if (passes)
            QCOMPARE(*result.value, QByteArray("pdf"));
        else
            QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::network()));
        QCOMPARE(http->lastRequest().method, QStringLiteral("GET"));
        // An empty header list shows that no authorization goes along with the request.
        QVERIFY(http->lastRequest().headers.isEmpty());
    }
};

QTEST_GUILESS_MAIN(DownloadsTest)
#include "tst_Downloads.moc"
