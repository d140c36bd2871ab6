// telmora-test: backend
// A build for https://localhost talks to the backend where it serves, 127.0.0.1: another local
// user's program on [::1] at the backend's port (a name localhost also leads to) neither stops
// its requests nor gets a connection. The application's own transport and the real gateway.
#include "TelmoraCore/Backend/PortListeners.h"
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"

#include "support/AwaitTask.h"
#include "support/BackendScript.h"
#include "support/HeldPort.h"
#include "support/TestBackend.h"

#include <QtTest>

#include <vector>

class LocalhostBackendTest : public QObject {
    Q_OBJECT

private slots:
    void anotherUsersListenerOnTheIPv6LoopbackStopsNothing_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("localhost") << "localhost";
        QTest::newRow("localhost, capitals") << "LocalHost";
    }
    void anotherUsersListenerOnTheIPv6LoopbackStopsNothing() {
        QFETCH(QString, host);
        const QString other = BackendScript::otherUser();
        if (other.isEmpty()) QSKIP("another local user is played through runuser, which needs root");
        const TestBackend backend;
        QUrl url(backend.url());
        HeldPort listener(other, "::1", url.port());
        QVERIFY(listener.ok());
        url.setHost(host);
        url.setPath("/auth/v1/health");
        // The window would name no holder of the port: the backend has it.
        QVERIFY(!PortListeners::foreignHolder(url));

        URLSessionHTTPClient client(1048576, 60);
        HTTPRequest request;
        request.url = url;
        request.headers = {{"apikey", backend.publishableKey()}};
        // Sequential and side by side, on new connections and on kept ones.
        for (int round = 0; round < 10; ++round) {
            const auto result = awaitTask(client.send(request));
            QVERIFY2(result.ok(), qPrintable(result.errorText()));
            QCOMPARE(result.value->status, 200);
        }
        for (int round = 0; round < 3; ++round) {
            URLSessionHTTPClient fresh(1048576, 60);
            std::vector<QCoro::Task<HTTPResponse>> sent;
            for (int i = 0; i < 6; ++i) sent.push_back(fresh.send(request));
            for (auto& reply : sent) {
                const auto result = awaitTask(std::move(reply));
                QVERIFY2(result.ok(), qPrintable(result.errorText()));
                QCOMPARE(result.value->status, 200);
            }
        }
        QCOMPARE(listener.connections(), 0);
    }
};

QTEST_GUILESS_MAIN(LocalhostBackendTest)
#include "tst_LocalhostBackend.moc"
