/*
 * Checks that a failed request makes a BackendWatch start its quiet health check, and that an
 * answer ends the check with one answered() signal. Each test wraps clients with watch() and sends
 * through the wrappers, which share the state of their one watch: a failure seen through one
 * client can be cleared by an answer to another. Replies are scripted on the recording client
 * before the request that takes them, and awaitTask brings a send to its end.
 */
#include "TelmoraCore/Shell/BackendWatch.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QSignalSpy>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <chrono>

// Registered with Qt's meta-type system so that a test data table can hold an optional error as a
// column and QFETCH can read it back.
Q_DECLARE_METATYPE(std::optional<TelmoraError>)

namespace {
// Answers every request, a while after it was sent.
class SlowClient final : public HTTPClient {
public:
    QCoro::Task<HTTPResponse> send(HTTPRequest) override {
        // The pause suspends the coroutine without blocking the thread, so a test can send and
        // finish other requests while this one is still on its way.
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
        co_return HTTPResponse{200, {}, QByteArrayLiteral("[]")};
    }
};
} // namespace

// What a request finds of the backend starts a quiet check, or does not; the check asks the
// backend's health, quietly, until it answers, and then says so once.
class BackendWatchTest : public QObject {
    Q_OBJECT

private slots:
    // Rows with an error leave the status at 0, which is not used: the test enqueues either the
    // error or the status. The 503 row has no error, since a reply with a bad status still shows
    // that something answered.
    void aRequestThatFindsTheBackendAwayStartsTheCheck_data() {
        QTest::addColumn<std::optional<TelmoraError>>("found"); // none: the backend answered
        QTest::addColumn<int>("status");                      // of the answer
        QTest::addColumn<bool>("watches");
        QTest::newRow("no answer") << std::optional(TelmoraError::network()) << 0 << true;
        QTest::newRow("no answer in time, busy") << std::optional(TelmoraError::network().busy()) << 0 << true;
        QTest::newRow("another user's program on the port")
            << std::optional(TelmoraError::portHeld(54321, QStringLiteral("eve"))) << 0 << true;
        QTest::newRow("a program that cannot prove itself")
            << std::optional(TelmoraError::backendUnproven(54321)) << 0 << false;
        QTest::newRow("refused") << std::optional(TelmoraError::accessDenied()) << 0 << false;
        QTest::newRow("an answer, 503 included") << std::optional<TelmoraError>() << 503 << false;
    }
    void aRequestThatFindsTheBackendAwayStartsTheCheck() {
        QFETCH(std::optional<TelmoraError>, found);
        QFETCH(int, status);
        QFETCH(bool, watches);
        auto client = std::make_shared<RecordingHTTPClient>();
        BackendWatch watch(testConfiguration(QUrl(QStringLiteral("https://127.0.0.1:54321"))), 50);
        QSignalSpy answered(&watch, &BackendWatch::answered);
        // Sending through the wrapper is what lets the watch see the outcome; the same client
        // stays at hand to script replies and to read what was sent.
        const std::shared_ptr<HTTPClient> watched = watch.watch(client);
        if (found)
            client->enqueueError(*found);
        else
            client->enqueue(status);
        HTTPRequest request;
        request.url = QUrl(QStringLiteral("https://127.0.0.1:54321/rest/v1/businesses"));
        QCOMPARE(awaitTask(watched->send(request)).ok(), !found.has_value());
        QCOMPARE(watch.isWatching(), watches);
        if (!watches) {
            // 200 is four times the 50 given to the watch, time enough for a wrongly started check
            // to show up as a second request.
            QTest::qWait(200);
            QCOMPARE(client->requests().size(), 1);
            QCOMPARE(answered.count(), 0);
            return;
        }
        // Away at the first look, answering at the second: asked no more after that.
        client->enqueueError(TelmoraError::network());
        // Both replies are queued before the event loop runs again, so the check finds them in
        // this order: the first look fails, the second gets 200.
        client->enqueue(200);
        QTRY_COMPARE(answered.count(), 1);
        QVERIFY(!watch.isWatching());
        QTest::qWait(200);
        // One request of the test plus two looks make 3; a fourth during the extra wait would mean
        // the check went on after the answer.
        QCOMPARE(client->requests().size(), 3);
        for (const HTTPRequest& asked : client->requests().mid(1)) {
            QCOMPARE(asked.method, QStringLiteral("GET"));
            QCOMPARE(asked.url, QUrl(QStringLiteral("https://127.0.0.1:54321/auth/v1/health")));
            QCOMPARE(asked.headers.value(QStringLiteral("apikey")), QStringLiteral("sb_publishable_test"));
            QVERIFY(!asked.body);
        }
        QCOMPARE(answered.count(), 1);
    }

    // Any request's answer ends the check at once, before the quiet request asks.
    void anAnswerOfAnyRequestEndsTheCheck() {
        auto client = std::make_shared<RecordingHTTPClient>();
        // With 60000 the quiet request does not come due during the test, so the end of the check
        // can be credited to the answer on the other client.
        BackendWatch watch(testConfiguration(QUrl(QStringLiteral("https://127.0.0.1:54321"))), 60000);
        QSignalSpy answered(&watch, &BackendWatch::answered);
        const std::shared_ptr<HTTPClient> storage = watch.watch(client);
        const std::shared_ptr<HTTPClient> rest = watch.watch(std::make_shared<RecordingHTTPClient>());
        client->enqueueError(TelmoraError::network());
        HTTPRequest request;
        request.url = QUrl(QStringLiteral("https://127.0.0.1:54321/storage/v1/object/x"));
        QVERIFY(!awaitTask(storage->send(request)).ok());
        QVERIFY(watch.isWatching());
        request.url = QUrl(QStringLiteral("https://127.0.0.1:54321/rest/v1/businesses"));
        // Nothing was enqueued on this second client, which then answers with success by itself.
        QVERIFY(awaitTask(rest->send(request)).ok());
        QVERIFY(!watch.isWatching());
        QCOMPARE(answered.count(), 1);
        QCOMPARE(client->requests().size(), 1);
    }

    // An answer to a request sent before the backend was found away (it was on its way then)
    // says nothing of the backend now: the check goes on.
    void anAnswerSentBeforeTheBackendWasAwayEndsNoCheck() {
        auto failing = std::make_shared<RecordingHTTPClient>();
        BackendWatch watch(testConfiguration(QUrl(QStringLiteral("https://127.0.0.1:54321"))), 60000);
        QSignalSpy answered(&watch, &BackendWatch::answered);
        const std::shared_ptr<HTTPClient> storage = watch.watch(failing);
        const std::shared_ptr<HTTPClient> slow = watch.watch(std::make_shared<SlowClient>());
        HTTPRequest request;
        request.url = QUrl(QStringLiteral("https://127.0.0.1:54321/rest/v1/businesses"));
        // The task starts running at the call, so this request is under way before the failure
        // below. It took its request by value, so giving request a new url afterwards does not
        // alter it.
        auto earlier = slow->send(request);
        failing->enqueueError(TelmoraError::network());
        request.url = QUrl(QStringLiteral("https://127.0.0.1:54321/storage/v1/object/x"));
        QVERIFY(!awaitTask(storage->send(request)).ok());
        QVERIFY(watch.isWatching());
        // Waits out the rest of the 300 ms. The answer arrives after the failure but was sent
        // before it, so the check must still be on.
        QCOMPARE(awaitTask(std::move(earlier)).value->status, 200);
        QVERIFY(watch.isWatching());
        QCOMPARE(answered.count(), 0);
        // One sent since does end it.
        request.url = QUrl(QStringLiteral("https://127.0.0.1:54321/rest/v1/businesses"));
        QVERIFY(awaitTask(slow->send(request)).ok());
        QVERIFY(!watch.isWatching());
        QCOMPARE(answered.count(), 1);
    }
};

QTEST_MAIN(BackendWatchTest)
#include "tst_BackendWatch.moc"
