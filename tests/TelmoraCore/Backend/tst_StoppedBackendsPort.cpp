// telmora-test: backend
// The owner's backend stopped with requests in flight, while another local user's program loops
// binding its port: the requests the gateway answered went to the owner's backend, and those Qt
// held back behind its connections, or tries again, reach no one else. The application's own
// transport, the real gateway and scripts/backend stop, on an instance of this test's own.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include "support/AwaitTask.h"
#include "support/BackendScript.h"
#include "support/HeldPort.h"
#include "support/LifecycleSupport.h"
#include "support/SignInRequest.h"

#include <QtTest>

#include <functional>
#include <vector>

class StoppedBackendsPortTest : public QObject {
    Q_OBJECT

    const QString key = TelmoraConfiguration(Bundle::main()).publishableKey;

    // A sign-in as the application sends it, numbered.
    static HTTPRequest signIn(const QUrl& base, int n) {
        HTTPRequest request = passwordSignIn(base);
        request.url.setQuery(QStringLiteral("grant_type=password&request=%1").arg(n));
        return request;
    }

private slots:
    void requestsInFlightAtStopReachNoOneElse() {
        const QString other = BackendScript::otherUser();
        if (other.isEmpty()) QSKIP("another local user is played through runuser, which needs root");
        TELMORA_PLACE(Lifecycle::Place, place, QStringLiteral("root"));
        const QString data = place.folder("books");
        const int port = Lifecycle::freePort();
        const Lifecycle::Run started = place.script({"start", "--data", data, "--port", QString::number(port), "--gateway",
                                                     Lifecycle::gatewayBinary(), "--key", key});
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        // The certificate the backend made, as scripts/launch names it to the application.
        qputenv("TELMORA_BACKEND_CERTIFICATE", QFile::encodeName(data + "/tls/certificate.pem"));
        // Where the application talks to its own backend, at this port.
        QUrl url = TelmoraConfiguration::builtInSupabaseURL();
        url.setHost("127.0.0.1");
        url.setPort(port);

        // Binds over and over, and listens as soon as the port is free.
        HeldPort taker(other, "127.0.0.1", port, {"--take"}, false);
        // 24 at a time, round after round, from before the stop on.
        constexpr int inFlight = 24;
        URLSessionHTTPClient client(33554432, 60);
        // Each round: 24 sent at once; `answered` is called when the first has ended, while the
        // others are in flight or held back by Qt behind its connections.
        const auto send = [](URLSessionHTTPClient* client, QUrl base, int first,
                             const std::function<void()>* answered) -> QCoro::Task<int> {
            std::vector<QCoro::Task<HTTPResponse>> running;
            for (int n = first; n < first + inFlight; ++n) running.push_back(client->send(signIn(base, n)));
            int served = 0;
            for (auto& task : running) {
                try {
                    co_await std::move(task);
                    ++served;
                } catch (...) {
                }
                (*answered)();
            }
            co_return served;
        };
        // The owner's backend answers, over the pinned connection.
        const auto before = awaitTask(client.send(signIn(url, -1)));
        QVERIFY2(before.ok(), qPrintable(before.errorText()));
        std::unique_ptr<QProcess> stop;
        const std::function<void()> stopping = [&] {
            if (!stop) stop = place.launch({"stop", "--data", data});
        };
        // Until a round after the other user's program has the port (a gateway that stops
        // answers what its connections still bring).
        int requests = 0, answered = 0;
        for (bool taken = false; !taken && requests < 100 * inFlight; requests += inFlight) {
            taken = taker.ok();
            answered += valueOf(awaitTask(send(&client, url, requests, &stopping)), "the requests");
        }
        QVERIFY(taker.ok());
        QVERIFY(stop->state() == QProcess::NotRunning || stop->waitForFinished(120000));
        QCOMPARE(stop->exitStatus(), QProcess::NormalExit);
        QVERIFY2(stop->exitCode() == 0, stop->readAllStandardError().constData());
        taker.end();
        qInfo("%d of %d requests answered", answered, requests);

        const QByteArray received = taker.received();
        int reached = 0;
        for (int n = 0; n < requests; ++n)
            reached += received.contains(QStringLiteral("grant_type=password&request=%1 ").arg(n).toUtf8()) ? 1 : 0;
        QVERIFY2(reached == 0, qPrintable(QStringLiteral("%1 of %2 requests reached the other user's program")
                                              .arg(reached).arg(requests)));
        QCOMPARE(received.count("Hemligt-lösen-1"), 0);
        QCOMPARE(received.count("Bearer eyJ"), 0);
    }
};

QTEST_GUILESS_MAIN(StoppedBackendsPortTest)
#include "tst_StoppedBackendsPort.moc"
