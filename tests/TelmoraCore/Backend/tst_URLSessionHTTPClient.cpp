/*
 * Checks the HTTP transport against real servers on the loopback interface, both by what the
 * caller gets back and by what reached the other end. One server serves the whole run: its routes
 * are registered before it starts, and its handlers run on the server's own threads, so what they
 * share with the tests is behind a mutex or atomic. A test builds a request, waits for the
 * client's task and compares the response or the error's text, then often looks at the recorded
 * requests. The tests about who holds a port start listeners of their own, some run as another
 * user, and skip themselves where that user can't be played. At the end the handlers still stalled
 * are let go.
 */
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"

#include "TelmoraCore/Backend/PortListeners.h"
#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Backend/SupabaseStorageClient.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include "support/AwaitTask.h"
#include "support/BackendScript.h"
#include "support/DroppingRelay.h"
#include "support/HeldPort.h"
#include "support/LocalHTTPServer.h"
#include "support/RecordingHTTPClient.h"
#include "support/SignInRequest.h"
#include "support/TestCertificate.h"

#include <QElapsedTimer>
#include <QSet>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// 32 MiB, 32 * 1024 * 1024 bytes. The size test writes this number and the one after it into its
// paths as digits, so a change here has to be made there too.
constexpr qint64 limit = 33554432;
// Used by the /steady route and by the test that checks the reply's size, so the two agree. In 16
// KiB pieces it makes 64 of them, and 64 * 20 ms is 1.28 s; a smaller value could bring the
// transfer under the 750 ms that test demands.
constexpr size_t steadyBytes = 1024 * 1024;

// A copy of what a handler was given, because the server's request object is gone once the handler
// has returned. The target is the path and query as they stood on the request line, still encoded,
// so tests can compare the encoding itself.
struct SeenRequest {
    std::string method;
    std::string target;
    httplib::Headers headers;
    std::string body;
};

}  // namespace

// The transport against a real HTTP server on the loopback interface.
class URLSessionHTTPClientTest : public QObject {
    Q_OBJECT

    LocalHTTPServer m_server;
    // Guards m_release and m_seen, which the test's thread and the server's threads both touch.
    // The atomics below do without it.
    std::mutex m_mutex;
    std::condition_variable m_released;
    // Set once, in cleanupTestCase, and not reset: from then on stall() returns at once.
    bool m_release = false;
    // Grows over the whole run and is not cleared between tests. A test therefore looks at the
    // last entry, compares the size before and after, or searches for a target that only it has
    // used.
    std::vector<SeenRequest> m_seen;
    // Counts over all rows of the redirect test, which expects it to be zero each time.
    std::atomic<int> m_targetHits{0};
    // Bytes /endless-counted has handed to its connection, started from zero at each request to
    // that route.
    std::atomic<qint64> m_counted{0};
    // Set by the server's thread when the endless reply is over; m_counted is final only after
    // that.
    std::atomic<bool> m_countingEnded{false};

    // Runs on a server thread. The handlers call it before they fill in the answer, so once a
    // client has its response the request is already in the list.
    void record(const httplib::Request& req) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back({req.method, req.target, req.headers, req.body});
    }
    // Returns a copy, so the caller can read it after the lock is gone. At least one request must
    // have been recorded: back() on an empty vector is undefined.
    SeenRequest lastSeen() {
        std::lock_guard lock(m_mutex);
        return m_seen.back();
    }
    // Blocks a handler until the test ends (or 20 s pass).
    void stall() {
        // The wait gives up the mutex while it sleeps, so other handlers can still record
        // requests. The condition is tested before the first sleep too, which covers a release
        // that came before this call as well as wake-ups without cause.
        std::unique_lock lock(m_mutex);
        m_released.wait_for(lock, std::chrono::seconds(20), [this] { return m_release; });
    }

    // The identity the transport pins, for a server of the owner's made here.
    static QSslConfiguration ownersTLS() {
        // Starts from a copy of the default configuration and adds certificate and key. A file
        // that can't be opened leaves its part unset, which shows up later as a failed handshake
        // rather than here. The key is read as an elliptic curve key, so it has to be of that kind
        // in the file.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QFile certificate(TestCertificate::certificatePath()), key(TestCertificate::keyPath());
        if (certificate.open(QIODevice::ReadOnly)) tls.setLocalCertificate(QSslCertificate(&certificate));
        if (key.open(QIODevice::ReadOnly)) tls.setPrivateKey(QSslKey(&key, QSsl::Ec));
        return tls;
    }

    // Leaves the method at the struct's default, which the routes registered with Get answer.
    // Tests that need another method, a body or headers set them on the returned copy.
    static HTTPRequest get(const QUrl& url) {
        HTTPRequest request;
        request.url = url;
        return request;
    }

    // The request whose password, key and token the tests below look for in what a listener
    // received.
    static HTTPRequest signIn(const QUrl& url) { return passwordSignIn(url); }

    // The request ended unsent because another user's program holds the port: the owner reads
    // who that is, that nothing went there and how to free the port.
    static void checkHeldBy(const AwaitedError& result, HeldPort& listener, const QString& user) {
        // A failing check leaves only this helper, not the test that called it. The callers have
        // it as their last statement, so nothing goes on after a failure.
        const std::optional<TelmoraError> error = result.telmoraError();
        QVERIFY2(error, qPrintable(result.errorText()));
        // Linux keeps at most 15 characters of a program's name, and this is exactly 15, the start
        // of a longer one. The message can only show what the kernel kept.
        const QString program = QStringLiteral("telmora-test-li");  // the name the kernel keeps
        QCOMPARE(*error, TelmoraError::portHeld(listener.port(), user, program));
        const QString words = error->userMessage();
        // The pieces are looked for one by one so that a failure prints the whole message; the
        // comparison below then holds the text to the translated one, with port, user and program
        // in that order.
        for (const QString& part : {QString::number(listener.port()), user, program, QStringLiteral("skickades ingenting"),
                                    QStringLiteral("scripts/backend start")})
            QVERIFY2(words.contains(part), qPrintable(words));
        QCOMPARE(words, L10n::format("error.portHeldByProgram", {QString::number(listener.port()), user, program}));
        // No connection is a stricter demand than no bytes: a client that connected and then
        // thought better of it would pass the second check and fail this one.
        QCOMPARE(listener.connections(), 0);
        QCOMPARE(listener.received(), QByteArray());
    }

private slots:
    // Qt Test runs this once before the first test. The routes go in before the server starts,
    // since its threads read the route table from then on.
    void initTestCase() {
        auto& s = m_server.server();
        // The location is relative and the answer has a body of its own, so the test can tell this
        // response, body included, from the one behind the redirect.
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/target");
            res.set_content("moved", "text/plain");
        });
        s.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
            ++m_targetHits;
            res.set_content("followed", "text/plain");
        });
        s.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "sid=secret; Path=/");
            res.set_content("{}", "application/json");
        });
        // The number in the path is the body's size: /bytes/11 gives eleven times 'x'. The pattern
        // lets only digits through to stoul.
        s.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
        });
        // The provider is called again as long as it returns true and nothing marks the end, so
        // the reply stops only when a write fails because the client has gone.
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                const std::string chunk(64 * 1024, 'y');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        // Endless too, counting what went into the connection, until the client is gone.
        s.Get("/endless-counted", [this](const httplib::Request&, httplib::Response& res) {
            m_counted = 0;
            m_countingEnded = false;
            // A piece is counted only after its write went through, so the total is what the
            // server got rid of, not what the client read: the kernel's buffers are in it too. The
            // last function is called when the reply is released, whether it succeeded or not.
            res.set_chunked_content_provider(
                "application/octet-stream",
                [this](size_t, httplib::DataSink& sink) {
                    const std::string chunk(64 * 1024, 'z');
                    if (!sink.write(chunk.data(), chunk.size())) return false;
                    m_counted += qint64(chunk.size());
                    return true;
                },
                [this](bool) { m_countingEnded = true; });
        });
        // The server sends status and headers only once the handler has returned, so waiting here
        // keeps back the whole answer while the connection stays open.
        s.Get("/stall-before-headers", [this](const httplib::Request&, httplib::Response& res) {
            stall();
            res.set_content("late", "text/plain");
        });
        s.Get("/stall-in-body", [this](const httplib::Request&, httplib::Response& res) {
            // The first call, at offset 0, sends seven bytes, and the headers with status 200 go
            // out before them. The next call comes with offset 7 and waits; false then breaks the
            // reply off instead of ending it properly.
            res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write("partial", 7);
                stall();
                return false;
            });
        });
        // Never silent for long, never done for seconds: a byte every 50 ms of a 100-byte body.
        s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            // With the length given, the provider is called until 100 bytes are out. One byte
            // every 50 ms makes about 5 s, far past the 0.3 s the client is given, yet no single
            // silence comes near that time.
            res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return sink.write("t", 1);
            });
        });
        // Steady and slow: 1 MiB in 16 KiB pieces, one every 20 ms (about 1.3 s in all).
        s.Get("/steady", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(steadyBytes, "application/octet-stream",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         // The length is what is still to be sent, so the smaller
                                         // of the two keeps the last piece within the announced
                                         // size.
                                         const std::string piece(std::min<size_t>(length, 16 * 1024), 's');
                                         (void)offset;
                                         return sink.write(piece.data(), piece.size());
                                     });
        });
        // Mixed-case names and a status other than 200, so that the test sees both handed on.
        s.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
            res.status = 206;
            res.set_header("Content-Range", "0-24/3573");
            res.set_header("X-Mixed-Case", "Value");
            res.set_content("[]", "application/json");
        });
        // The same body for every status, so the test can check that a failure keeps what the
        // server said about it.
        s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content(R"({"message":"nope"})", "application/json");
        });
        // One handler for all four methods, so a test can change the method without changing the
        // path. Recording comes before the answer; see record().
        const auto echo = [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("echo", "text/plain");
        };
        s.Get("/echo", echo);
        // An empty JSON array is an answer both the REST client and the storage client accept,
        // which lets their own requests be recorded here.
        const auto emptyRows = [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("[]", "application/json");
        };
        s.Get(R"(/rest/v1/(.*))", emptyRows);
        s.Post(R"(/storage/v1/(.*))", emptyRows);
        s.Post("/echo", echo);
        s.Patch("/echo", echo);
        s.Delete("/echo", echo);
        // The port is known only from here on, so each test and each data function may ask the
        // server for its URL or port. If this check fails, Qt Test runs none of the tests.
        QVERIFY(m_server.start());
    }

    void cleanupTestCase() {
        {
            // The flag changes under the mutex, so a handler can't test it and go to sleep in
            // between and so miss the wake-up. Without this step a stalled handler would keep its
            // thread for the rest of its 20 s.
            std::lock_guard lock(m_mutex);
            m_release = true;
        }
        m_released.notify_all();
    }

    // Both rows expect the same result: the caller's flag doesn't make the transport follow a
    // redirect.
    void redirectIsReturnedNotFollowed_data() {
        QTest::addColumn<bool>("allowsRedirects");
        QTest::newRow("redirects not allowed") << false;
        QTest::newRow("redirects allowed by the caller") << true;
    }
    void redirectIsReturnedNotFollowed() {
        QFETCH(bool, allowsRedirects);
        URLSessionHTTPClient client(limit, 60);
        auto request = get(m_server.url("/redirect"));
        request.allowsRedirects = allowsRedirects;
        const auto result = awaitTask(client.send(request));
        QVERIFY(result.ok());
        QCOMPARE(result.value->status, 302);
        QCOMPARE(result.value->headers.value("location"), QStringLiteral("/target"));
        QCOMPARE(result.value->body, QByteArrayLiteral("moved"));
        // The 302 alone would not show that nobody asked for the target as well.
        QCOMPARE(m_targetHits.load(), 0);
    }

    // Both requests go through one client to the same host, and the cookie's path covers /echo, so
    // a client that kept cookies would send this one back.
    void cookieIsNeverSentBack() {
        URLSessionHTTPClient client(limit, 60);
        const auto first = awaitTask(client.send(get(m_server.url("/set-cookie"))));
        QVERIFY(first.ok());
        QCOMPARE(first.value->status, 200);
        QVERIFY(awaitTask(client.send(get(m_server.url("/echo")))).ok());
        QVERIFY(!lastSeen().headers.count("Cookie"));
    }

    // The rows lie on both sides of the limit: 10 bytes with a maximum of 10 are accepted, 11 are
    // refused. The maximum itself is thus still allowed.
    void sizeLimitIsOnTheWholeBody_data() {
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exactly 32 MiB") << limit << "/bytes/33554432" << true;
        QTest::newRow("one byte over 32 MiB") << limit << "/bytes/33554433" << false;
        QTest::newRow("small limit, exactly") << qint64(10) << "/bytes/10" << true;
        QTest::newRow("small limit, one over") << qint64(10) << "/bytes/11" << false;
        QTest::newRow("empty body") << qint64(10) << "/bytes/0" << true;
        // Never ends: only stopping once the limit is passed lets this return.
        QTest::newRow("endless body") << qint64(1024 * 1024) << "/endless" << false;
    }
    void sizeLimitIsOnTheWholeBody() {
        QFETCH(qint64, maximum);
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        URLSessionHTTPClient client(maximum, 60);
        const auto result = awaitTask(client.send(get(m_server.url(path))));
        if (accepted) {
            QVERIFY(result.ok());
            // The expected size is the last part of the path, so "/bytes/10" must give 10 bytes.
            // That each of them is an 'x' is checked next, since a body of the right length could
            // still hold wrong bytes.
            QCOMPARE(result.value->body.size(), path.section('/', -1).toLongLong());
            QVERIFY(std::all_of(result.value->body.cbegin(), result.value->body.cend(), [](char c) { return c == 'x'; }));
        } else {
            // A body over the limit is an error of its own kind, not a lost contact and not a
            // shortened response.
            QCOMPARE(result.errorText(), errorText(TelmoraError::rejectedPayload("response exceeds the size limit")));
        }
    }

    // While the application is busy, the transport reads no further ahead than a bounded buffer:
    // a server that sends without end cannot fill the memory before the limit is seen.
    void aBusyClientReadsNoFurtherAhead() {
        const qint64 maximum = 1024 * 1024;
        URLSessionHTTPClient client(maximum, 60);
        // The timer fires inside the event loop that awaitTask runs and puts this thread to sleep
        // for 800 ms. The client lives on the same thread, so it handles nothing meanwhile while
        // the server goes on writing.
        QTimer::singleShot(20, [] { QThread::msleep(800); });
        const auto result = awaitTask(client.send(get(m_server.url("/endless-counted"))));
        QCOMPARE(result.errorText(), errorText(TelmoraError::rejectedPayload("response exceeds the size limit")));
        // The server learns that the client is gone only when a write fails, some time after the
        // error came back here. Waiting for the end of the reply keeps the count from growing
        // while it is compared. The bound, 64 times 1 MiB, leaves ample room for buffers, yet a
        // reply read without restraint would pass it.
        QTRY_VERIFY(m_countingEnded);
        // The limit, the transport's buffer and what the kernel holds of the connection.
        QVERIFY2(m_counted < 64 * maximum, qPrintable(QString::number(m_counted)));
    }

    void stalledServerFailsWithNetwork_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("before the headers") << "/stall-before-headers";
        QTest::newRow("in the body, after status 200") << "/stall-in-body";
        QTest::newRow("a body that trickles past the time-out") << "/trickle";
    }
    void stalledServerFailsWithNetwork() {
        QFETCH(QString, path);
        // 0.3 s is shorter than every stall here, and the trickling body has no silence that long.
        // A clock that started afresh with each byte would let that one through until its end, so
        // the row shows that progress has to be more than a byte now and then.
        URLSessionHTTPClient client(limit, 0.3);
        const auto result = awaitTask(client.send(get(m_server.url(path))));
        QCOMPARE(result.errorText(), errorText(TelmoraError::network()));
    }

    // A backend here that runs but does not answer in time is said to be busy, not stopped: it
    // proved itself by the pinned handshake, or the owner's own program holds the port and took
    // the connection. Where nothing listens it is said to be stopped, as before.
    void aBackendThatRunsButDoesNotAnswerIsBusy_data() {
        QTest::addColumn<QString>("path"); // on the pinned server; empty: a listener of the owner's that never answers
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("busy");
        QTest::newRow("handshake done, no answer") << "/stall-before-headers" << true << true;
        QTest::newRow("handshake done, the body stalls") << "/stall-in-body" << true << true;
        QTest::newRow("taken by the owner's listener, no handshake") << "" << true << true;
        QTest::newRow("nothing listens") << "" << false << false;
    }
    void aBackendThatRunsButDoesNotAnswerIsBusy() {
        QFETCH(QString, path);
        QFETCH(bool, listening);
        QFETCH(bool, busy);
        QTcpServer silent;
        // Holds only where a path is given; for the rows with an empty path it is replaced below.
        QUrl url = m_server.url(path);
        if (path.isEmpty()) {
            // No port is named, so the system picks a free one. The listener speaks no TLS: a
            // connection to it is taken, and the handshake then waits until the time is up.
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            // The port has to be read before the listener is closed. In the row where nothing
            // listens, closing it then leaves a port that was free a moment ago and refuses
            // connections.
            url = QUrl(QStringLiteral("https://127.0.0.1:%1/rest/v1/businesses").arg(silent.serverPort()));
            if (!listening)
                silent.close();
        }
        URLSessionHTTPClient client(limit, 0.5);
        const auto result = awaitTask(client.send(get(url)));
        const std::optional<TelmoraError> error = result.telmoraError();
        QVERIFY2(error, qPrintable(result.errorText()));
        // Both cases are the same kind of error, so code that branches on the kind treats them
        // alike; only the words for the user differ.
        QCOMPARE(error->kind(), TelmoraError::Kind::network);
        const QString words = error->userMessage();
        QCOMPARE(words, L10n::string(busy ? "error.localServerBusy" : "error.localServerStopped"));
        if (busy)
            QVERIFY2(!words.contains(QStringLiteral("inte igång")) && !words.contains(QStringLiteral("Öppna Telmora igen")),
                     qPrintable(words));
    }

    // A transfer that keeps moving at a useful rate finishes, however far past the time-out:
    // a large receipt over a slow link is stored, and its reply read, both ways.
    void aSteadyTransferFinishesPastTheTimeOut_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("steady reply") << false;
        QTest::newRow("steady upload") << true;
    }
    void aSteadyTransferFinishesPastTheTimeOut() {
        QFETCH(bool, upload);
        // Takes the request body in steadily, 64 KiB every 2 ms, then answers its size. A small
        // receive buffer, as on a slow link, so the client sees the bytes go as they are read
        // (what the client's own buffers hold still goes in silence at the end).
        LocalHTTPServer slowReader;
        // Set before the server starts, so that it is in force on the listening socket, from which
        // accepted connections take their buffer size. With a large buffer the kernel would
        // swallow much of the body at once and the client would see little progress after that.
        slowReader.server().set_socket_options([](int socket) {
            const int size = 64 * 1024;
            ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        });
        slowReader.server().Post("/steady-upload", [](const httplib::Request&, httplib::Response& res,
                                                      const httplib::ContentReader& content) {
            // The body comes in pieces of whatever size the server reads, so they are added up
            // until 64 KiB are reached and only then is there a rest. 32 MiB hold 512 such
            // portions, and 512 * 2 ms makes about 1 s, twice the time-out. The reader returns
            // only when the body is through, so the total is complete when it is written into the
            // answer.
            size_t total = 0;
            size_t sinceRest = 0;
            content([&](const char*, size_t length) {
                total += length;
                sinceRest += length;
                if (sinceRest >= 64 * 1024) {
                    sinceRest = 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                return true;
            });
            res.set_content(std::to_string(total), "text/plain");
        });
        QVERIFY(slowReader.start());
        URLSessionHTTPClient client(limit, 0.5);
        HTTPRequest request = get(upload ? slowReader.url("/steady-upload") : m_server.url("/steady"));
        const QByteArray body(32 * 1024 * 1024, 'u');
        if (upload) {
            request.method = "POST";
            request.body = body;
            request.headers.insert("Content-Type", "application/octet-stream");
        }
        QElapsedTimer timer;
        timer.start();
        const auto result = awaitTask(client.send(std::move(request)));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        // The time-out is 500 ms, so this makes sure that the transfer really ran past it. On a
        // machine where it went faster the test would otherwise pass without having shown
        // anything.
        QVERIFY2(timer.elapsed() > 750, "the transfer was not slower than the time-out");
        // The upload's answer is the number of bytes the server counted, so equality with the
        // body's size shows that it all arrived; the download is measured by the size of what came
        // back.
        QCOMPARE(result.value->status, 200);
        if (upload)
            QCOMPARE(result.value->body, QByteArray::number(body.size()));
        else
            QCOMPARE(result.value->body.size(), qsizetype(steadyBytes));
    }

    void unreachableServerFailsWithNetwork_data() {
        QTest::addColumn<QUrl>("url");
        // Started only to get a port the system considers free. The server goes away when this
        // function returns, before the rows are run, and its port then refuses connections. The
        // URL in the row is a copy and lives on.
        LocalHTTPServer closed;
        QVERIFY(closed.start());
        const QUrl refused = closed.url("/");  // stops listening when `closed` goes away
        QTest::newRow("connection refused") << refused;
        // These two name no HTTP server to ask, and fail with the same error as a refused
        // connection.
        QTest::newRow("not an HTTP URL") << QUrl("file:///etc/hostname");
        QTest::newRow("relative URL") << QUrl("/rest/v1/accounts");
    }
    void unreachableServerFailsWithNetwork() {
        QFETCH(QUrl, url);
        URLSessionHTTPClient client(limit, 5);
        QCOMPARE(awaitTask(client.send(get(url))).errorText(), errorText(TelmoraError::network()));
    }

    // A gateway that is switched or restarted refuses connections for a moment. A refused
    // request never reached it, so it is sent again for a few seconds, whatever its method, and
    // arrives once; one that is still refused after that fails as a lost contact does.
    void aRefusedConnectionIsTriedAgain_data() {
        QTest::addColumn<QString>("method");
        // Without a value there is no body at all, which is not the same as an empty one; the
        // request's own body field makes the same distinction.
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::addColumn<int>("listensAfter");  // milliseconds; -1: never within the test
        QTest::newRow("GET, listening after 1.5 s") << "GET" << std::optional<QByteArray>() << 1500;
        QTest::newRow("POST with body, listening after 1.5 s") << "POST" << std::optional<QByteArray>(R"({"a":1})") << 1500;
        QTest::newRow("PATCH with body, listening after 0.2 s") << "PATCH" << std::optional<QByteArray>(R"({"b":2})") << 200;
        QTest::newRow("DELETE, listening after 1 s") << "DELETE" << std::optional<QByteArray>() << 1000;
        QTest::newRow("POST with body, refused throughout") << "POST" << std::optional<QByteArray>(R"({"a":1})") << -1;
    }
    void aRefusedConnectionIsTriedAgain() {
        QFETCH(QString, method);
        QFETCH(std::optional<QByteArray>, body);
        QFETCH(int, listensAfter);
        // The relay stands in front of the shared server and can refuse connections while that
        // server keeps running, so a test can open and close the way in without restarting
        // anything.
        DroppingRelay relay(m_server.url(""));
        relay.setUnreachable(true);
        QTimer reopen;  // goes before the relay does
        reopen.setSingleShot(true);
        QObject::connect(&reopen, &QTimer::timeout, [&relay] { relay.setUnreachable(false); });
        // The timer runs in the event loop of awaitTask, so the way opens while the request is
        // pending. With -1 it isn't started, and each attempt is refused.
        if (listensAfter >= 0) reopen.start(listensAfter);

        // A fresh identifier marks the requests of this row, because the list of recorded ones
        // still holds those of earlier tests.
        const QString target = "/echo?attempt=" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        URLSessionHTTPClient client(limit, 60);
        HTTPRequest request = get(QUrl(relay.url().toString() + target));
        request.method = method;
        request.body = body;
        if (body) request.headers.insert("Content-Type", "application/json");
        const auto result = awaitTask(client.send(request));

        // Counts under the mutex over the whole list: looking only at the last entry would not
        // show a request that arrived twice.
        const auto arrived = [&] {
            std::lock_guard lock(m_mutex);
            return std::count_if(m_seen.cbegin(), m_seen.cend(), [&](const SeenRequest& seen) {
                return seen.target == target.toStdString();
            });
        }();
        if (listensAfter < 0) {
            QCOMPARE(result.errorText(), errorText(TelmoraError::network()));
            QCOMPARE(arrived, 0);
            return;
        }
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->status, 200);
        QCOMPARE(result.value->body, QByteArrayLiteral("echo"));
        // Arrived once by the server's list and once by the relay's own count, which looks for the
        // start of the request line, such as "POST /echo?attempt=...". A retry that sent a write
        // twice would show up here.
        QCOMPARE(arrived, 1);
        QCOMPARE(relay.count((method + " " + target).toUtf8()), 1);
        const SeenRequest seen = lastSeen();
        QCOMPARE(QString::fromStdString(seen.method), method);
        // A request without a body is compared as an empty one, since the server records an empty
        // string for it.
        QCOMPARE(QByteArray::fromStdString(seen.body), body.value_or(QByteArray()));
    }

    // A backend on this machine that cannot prove it is the owner's is sent nothing: no
    // certificate to pin, a server whose certificate is not the one pinned, plain http.
    void aBackendThatCannotProveItselfGetsNothing_data() {
        QTest::addColumn<QString>("pin");  // "": the test's own; else what is pinned instead
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("error");
        // Data functions run after initTestCase, so the port is already settled when this text is
        // made.
        const QString unproven = errorText(TelmoraError::backendUnproven(m_server.port()));
        QTest::newRow("no certificate") << "missing" << "https" << errorText(TelmoraError::noBackendCertificate());
        QTest::newRow("another certificate") << "another" << "https" << unproven;
        QTest::newRow("plain http") << "" << "http" << unproven;
    }
    void aBackendThatCannotProveItselfGetsNothing() {
        QFETCH(QString, pin);
        QFETCH(QString, scheme);
        QFETCH(QString, error);
        // The certificate to pin is found through this variable, which belongs to the whole
        // process. The old value is kept so that the tests after this one pin the shared server's
        // certificate again.
        const QByteArray own = qgetenv("TELMORA_BACKEND_CERTIFICATE");
        QTemporaryDir elsewhere;
        if (pin == "another") QVERIFY(TestCertificate::make(elsewhere.path() + "/tls"));
        // For "another" the new directory holds a certificate made just now, while the server goes
        // on using its own. For "missing" nothing was written there, so the path leads to no file.
        if (!pin.isEmpty()) qputenv("TELMORA_BACKEND_CERTIFICATE", QFile::encodeName(elsewhere.path() + "/tls/certificate.pem"));
        // A guard rather than a last line, because a failing QCOMPARE returns from the middle of
        // the test and the variable has to be put back then too.
        const auto restore = qScopeGuard([&] { qputenv("TELMORA_BACKEND_CERTIFICATE", own); });
        const auto before = [this] { std::lock_guard lock(m_mutex); return m_seen.size(); }();
        // A sign-in, to a route that notes what reaches it.
        HTTPRequest request = signIn(m_server.url(""));
        // The sign-in keeps its headers and its body, and only the address changes: /echo records
        // what it gets, so a single request getting through would raise the count taken above.
        request.url.setPath("/echo");
        request.url.setQuery(QString());
        request.url.setScheme(scheme);
        URLSessionHTTPClient client(limit, 60);
        const auto result = awaitTask(client.send(request));
        QCOMPARE(result.errorText(), error);
        QVERIFY(result.telmoraError()->userMessage().contains(QStringLiteral("skickades ingenting")));
        std::lock_guard lock(m_mutex);
        QCOMPARE(m_seen.size(), before);
    }

    // Another user's program on the port of a backend on this machine is not the owner's
    // backend: it gets no connection at all, so neither key, token nor password.
    void nothingGoesToAnotherUsersProgram_data() {
        QTest::addColumn<QString>("listensAt");
        QTest::addColumn<QString>("host");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << "127.0.0.1";
        QTest::newRow("any IPv4 address, asked at 127.0.0.1") << "0.0.0.0" << "127.0.0.1";
        QTest::newRow("::1") << "::1" << "::1";
        QTest::newRow("any address, asked at localhost") << "::" << "localhost";
        QTest::newRow("127.0.0.1, asked at localhost") << "127.0.0.1" << "localhost";
    }
    void nothingGoesToAnotherUsersProgram() {
        QFETCH(QString, listensAt);
        QFETCH(QString, host);
        const QString other = BackendScript::otherUser();
        if (other.isEmpty()) QSKIP("another local user is played through runuser, which needs root");
        HeldPort listener(other, listensAt);
        QVERIFY(listener.ok());
        // The port comes from the listener and only the host is replaced, so the request names the
        // address the row asks for.
        QUrl url = listener.url();
        url.setHost(host);
        URLSessionHTTPClient client(limit, 60);
        checkHeldBy(awaitTask(client.send(signIn(url))), listener, other);
    }

    // The owner's backend on the port at 127.0.0.1 and another user's program on it at ::1: a
    // connection to localhost goes to 127.0.0.1 alone, where the backend serves, so the owner's
    // backend is served and the other program gets nothing.
    void anotherUsersProgramBesideTheOwnersGetsNothing() {
        const QString other = BackendScript::otherUser();
        if (other.isEmpty()) QSKIP("another local user is played through runuser, which needs root");
        // Port 0 leaves the choice to the system. The listener has the identity the transport
        // pins, so the handshake with it succeeds.
        HeldPort owners(QStringLiteral("root"), "127.0.0.1", 0, HeldPort::ownersIdentity());
        QVERIFY(owners.ok());
        // The same port number at another address, which two programs can hold side by side. A
        // client that tried the addresses of localhost in turn could end up here.
        HeldPort taker(other, "::1", owners.port());
        QVERIFY(taker.ok());
        QUrl url = owners.url();
        url.setHost("localhost");
        URLSessionHTTPClient client(limit, 60);
        const auto result = awaitTask(client.send(signIn(url)));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->status, 200);
        // The listener's bytes may come in a little after the client has its answer, so this waits
        // for them. The password is expected at the one listener, and the checks below show that
        // nothing of it went to the other.
        QTRY_VERIFY(owners.received().contains("Hemligt-lösen-1"));
        QCOMPARE(taker.connections(), 0);
        QCOMPARE(taker.received(), QByteArray());
    }

    // A request that goes well reads none of the kernel's socket tables, on a new connection or
    // one kept alive: those are read only to name who holds the port once something failed.
    void aRequestThatGoesWellReadsNoSocketTable_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::newRow("a read") << "GET" << std::optional<QByteArray>();
        QTest::newRow("a write with its body") << "POST" << std::optional<QByteArray>(R"({"a":1})");
    }
    void aRequestThatGoesWellReadsNoSocketTable() {
        QFETCH(QString, method);
        QFETCH(std::optional<QByteArray>, body);
        URLSessionHTTPClient client(limit, 60);
        // The counter runs on through all tests, some of which do make the transport read the
        // tables, so only the difference counts.
        const int before = PortListeners::tableReads();
        // The first round needs a new connection and the later ones can use it again, so both ways
        // are covered by one client.
        for (int n = 0; n < 3; ++n) {
            HTTPRequest request = get(m_server.url("/echo"));
            request.method = method;
            request.body = body;
            const auto result = awaitTask(client.send(request));
            QVERIFY2(result.ok(), qPrintable(result.errorText()));
            QCOMPARE(result.value->status, 200);
        }
        QCOMPARE(PortListeners::tableReads(), before);
    }

    // The owner's program (here root's, which is the owner's too) is served as before.
    void theOwnersProgramIsServed() {
        if (::geteuid() != 0) QSKIP("the owner's program is played through runuser, which needs root");
        HeldPort listener(QStringLiteral("root"), "127.0.0.1", 0, HeldPort::ownersIdentity());
        QVERIFY(listener.ok());
        URLSessionHTTPClient client(limit, 60);
        const auto result = awaitTask(client.send(signIn(listener.url())));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->status, 200);
        // The counterpart to the checks for empty listeners: password and token do arrive where
        // the program is the owner's. Without it, a transport that sent nothing to anyone would
        // pass those.
        QTRY_VERIFY(listener.received().contains("Hemligt-lösen-1"));
        QVERIFY(listener.received().contains("Authorization: Bearer eyJ"));
    }

    // The port changes hands while the application runs: the owner's backend answered and
    // stopped and another user took its port, or took it while a refused request was being
    // tried again. The next attempt is asked anew and sends nothing.
    void aPortTakenMidSessionGetsNothing_data() {
        QTest::addColumn<bool>("whileRefused");
        QTest::newRow("after the owner's backend answered") << false;
        QTest::newRow("while a refused request is tried again") << true;
    }
    void aPortTakenMidSessionGetsNothing() {
        QFETCH(bool, whileRefused);
        const QString other = BackendScript::otherUser();
        if (other.isEmpty()) QSKIP("another local user is played through runuser, which needs root");
        // Held by pointer so that the listener can be ended in the middle of the test, which frees
        // its port for the other user.
        auto owners = std::make_unique<HeldPort>(QStringLiteral("root"), "127.0.0.1", 0, HeldPort::ownersIdentity());
        QVERIFY(owners->ok());
        // Copied while the listener still exists; its port is used again after it has gone.
        const QUrl url = owners->url();
        URLSessionHTTPClient client(limit, 60);
        // One successful sign-in first, so the client has already found this port good and may
        // still have a connection to it. Neither may count for the next request.
        if (!whileRefused) QVERIFY(awaitTask(client.send(signIn(url))).ok());
        owners.reset();

        std::unique_ptr<HeldPort> taker;
        const auto take = [&] { taker = std::make_unique<HeldPort>(other, "127.0.0.1", url.port()); };
        QTimer later;
        later.setSingleShot(true);
        QObject::connect(&later, &QTimer::timeout, take);
        // In the second row nothing listens for the first 700 ms, so the request is refused and
        // waits to be sent again when the other program appears. The timer was made after the
        // taker it fills, and so goes away before it.
        if (whileRefused) later.start(700); else take();
        const auto result = awaitTask(client.send(signIn(url)));
        // Checked before the taker is used, since it exists only if the timer has fired by the
        // time the request ended.
        QVERIFY(taker && taker->ok());
        checkHeldBy(result, *taker, other);
    }

    // The owner's backend goes away with a request unanswered and another user takes its port
    // at once: Qt's network layer sends the request again by itself, on a new connection, which
    // is looked at too (with a body and without).
    void aRequestQtSendsAgainIsLookedAtAgain_data() {
        QTest::addColumn<bool>("withBody");
        QTest::newRow("a sign-in with its password") << true;
        QTest::newRow("a read with the token only") << false;
    }
    void aRequestQtSendsAgainIsLookedAtAgain() {
        QFETCH(bool, withBody);
        const QString other = BackendScript::otherUser();
        if (other.isEmpty()) QSKIP("another local user is played through runuser, which needs root");
        // A server inside the test rather than a separate program, because the port has to change
        // hands at an exact point of the exchange, which only a look at the arriving bytes can
        // give.
        QSslServer owners;
        owners.setSslConfiguration(ownersTLS());
        QVERIFY(owners.listen(QHostAddress::LocalHost));
        const int port = owners.serverPort();
        HTTPRequest request = signIn(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port)));
        if (!withBody) {
            request.method = "GET";
            request.body.reset();
        }
        // How the server knows that the request is complete: with a body, when the bytes received
        // end with it; without one, when they end with the empty line after the headers.
        const QByteArray end = request.body.value_or("\r\n\r\n");
        std::unique_ptr<HeldPort> taker;
        QByteArray seen;
        // Nothing here blocks: the server runs in the same event loop as the client, on the test's
        // thread, while awaitTask waits.
        QObject::connect(&owners, &QTcpServer::pendingConnectionAvailable, &owners, [&] {
            QTcpSocket* socket = owners.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                // The request may come in several pieces, so they are collected and the end is
                // looked for in the whole. The check for the taker keeps the change of hands from
                // happening twice.
                seen += socket->readAll();
                if (taker || !seen.endsWith(end)) return;
                // The whole request is in: the backend stops unanswered, its port changes hands.
                owners.close();
                // The order matters. Closing the listener frees the port, the other program takes
                // it, and only then is the connection cut. The client thus learns of the loss when
                // the port is already in other hands, and its immediate second attempt meets the
                // new holder.
                taker = std::make_unique<HeldPort>(other, "127.0.0.1", port);
                socket->abort();
            });
        });
        URLSessionHTTPClient client(limit, 60);
        const auto result = awaitTask(client.send(request));
        // Shows that the first sending really took place, so what is checked below concerns the
        // repeated one.
        QVERIFY(seen.contains("Authorization: Bearer eyJ"));
        QVERIFY(taker && taker->ok());
        checkHeldBy(result, *taker, other);
    }

    // The owner's backend is down and sign-ins are tried again while another user's program
    // opens and closes a listener on its port, a look at the port before a connection can miss:
    // no password, key or token reaches that program, and no request it got is said to have sent
    // nothing.
    void aListenerThatComesAndGoesGetsNoSecret_data() {
        QTest::addColumn<int>("openMicroseconds");
        QTest::addColumn<int>("closedMicroseconds");
        QTest::newRow("2 ms open, 2 ms closed") << 2000 << 2000;
        QTest::newRow("0.5 ms open, 5 ms closed") << 500 << 5000;
    }
    void aListenerThatComesAndGoesGetsNoSecret() {
        QFETCH(int, openMicroseconds);
        QFETCH(int, closedMicroseconds);
        const QString other = BackendScript::otherUser();
        if (other.isEmpty()) QSKIP("another local user is played through runuser, which needs root");
        // The two numbers are how long the listener stays open and closed in turn, in
        // microseconds. The system picks the port once, and the rounds go on at it.
        HeldPort taker(other, "127.0.0.1", 0,
                       {"--toggle", QString::number(openMicroseconds), QString::number(closedMicroseconds)});
        QVERIFY(taker.ok());
        // Where the application talks to its own backend, at this port.
        QUrl url = TelmoraConfiguration::builtInSupabaseURL();
        // Scheme and path stay those of the built-in address; only host and port are pointed at
        // the listener.
        url.setHost("127.0.0.1");
        url.setPort(taker.port());

        constexpr int requests = 150;
        URLSessionHTTPClient client(limit, 60);
        QSet<int> saidNothingSent;
        // The lambda captures nothing: what a coroutine needs after its first suspension has to be
        // in its parameters, which are kept with it, while captures belong to the lambda object.
        const auto send = [](URLSessionHTTPClient* client, QUrl base, int first, int count) -> QCoro::Task<QList<AwaitedError>> {
            // A task starts running when it is made, so all of the batch are under way before the
            // first is waited for.
            std::vector<QCoro::Task<HTTPResponse>> running;
            for (int n = first; n < first + count; ++n) {
                HTTPRequest request = signIn(base);
                // The number tells the sign-ins apart, so what the listener received can be set
                // against what each caller was told.
                request.url.setQuery(QStringLiteral("grant_type=password&request=%1").arg(n));
                running.push_back(client->send(std::move(request)));
            }
            QList<AwaitedError> results;
            for (auto& task : running) {
                AwaitedError result;
                // Each failure is kept with its own request. Otherwise the first exception would
                // leave the loop, and the results of the rest of the batch would be lost.
                try {
                    co_await std::move(task);
                } catch (...) {
                    result.error = std::current_exception();
                }
                results.append(result);
            }
            co_return results;
        };
        // Six at a time, as many as Qt's network layer connects to one host.
        for (int first = 0; first < requests; first += 6) {
            // The last batch takes what is left. 150 requests make 25 batches of six, the last
            // beginning at 144; another total would simply end in a smaller one.
            const int count = std::min(6, requests - first);
            const QList<AwaitedError> results = valueOf(awaitTask(send(&client, url, first, count)), "the sign-ins");
            for (int i = 0; i < count; ++i) {
                const std::optional<TelmoraError> error = results[i].telmoraError();
                // The index in the batch plus its start gives the number in the query, as i = 2 in
                // the batch from 12 is request 14.
                if (error && error->userMessage().contains(QStringLiteral("skickades ingenting")))
                    saidNothingSent.insert(first + i);
            }
        }
        // The listener is ended before its bytes are read, so the record is complete and doesn't
        // grow during the checks.
        taker.end();
        const QByteArray received = taker.received();
        QList<int> reached;
        // The space after the number is the one that ends the target on the request line. Without
        // it, request 1 would also be found in 10 and in 100.
        for (int n = 0; n < requests; ++n)
            if (received.contains(QStringLiteral("grant_type=password&request=%1 ").arg(n).toUtf8())) reached.append(n);
        // Comes before the check that nothing arrived at all, so that if something did, a message
        // denying it is reported first.
        for (const int n : reached) QVERIFY2(!saidNothingSent.contains(n), "a request that was sent was said to have sent nothing");
        QVERIFY2(reached.isEmpty(), qPrintable(QStringLiteral("%1 of %2 sign-ins reached the other user's program")
                                                   .arg(reached.size()).arg(requests)));
        // The secrets are looked for in the raw bytes as well, which would also find them in a
        // request cut off before or without a recognisable request line.
        QCOMPARE(received.count("Hemligt-lösen-1"), 0);
        QCOMPARE(received.count("Bearer eyJ"), 0);
        QCOMPARE(received.count("sb_publishable_nyckel"), 0);
    }

    void clientGoingAwayCancels_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("while the answer is awaited") << false;
        QTest::newRow("while a refused connection waits to be tried again") << true;
    }
    void clientGoingAwayCancels() {
        QFETCH(bool, refused);
        DroppingRelay relay(m_server.url(""));
        relay.setUnreachable(refused);
        // Held by pointer so that it can be destroyed while its own task is still pending.
        auto client = std::make_unique<URLSessionHTTPClient>(limit, 60);
        QTimer goAway;
        goAway.setSingleShot(true);
        QObject::connect(&goAway, &QTimer::timeout, [&client] { client.reset(); });
        // 200 ms is enough for the request to be waiting, and far less than the 20 s stall or the
        // client's 60 s, so it is the client's end that finishes the task.
        goAway.start(200);
        const QUrl url(refused ? relay.url().toString() + "/echo" : m_server.url("/stall-before-headers"));
        const auto result = awaitTask(client->send(get(url)));
        // The caller has to be told, and told the right thing: a task left hanging would block
        // here, and a lost contact would be wrong, since the server did nothing.
        QCOMPARE(result.errorText(), errorText(TelmoraError::cancelled()));
    }

    void failureStatusesAreResponses_data() {
        QTest::addColumn<int>("status");
        // Client and server errors alike; each row is named after its status.
        for (int status : {400, 401, 403, 404, 409, 500, 503}) QTest::addRow("%d", status) << status;
    }
    void failureStatusesAreResponses() {
        QFETCH(int, status);
        URLSessionHTTPClient client(limit, 60);
        const auto result = awaitTask(client.send(get(m_server.url(QStringLiteral("/status/%1").arg(status)))));
        // A status is not a failure of the transport. Whoever sent the request gets the status
        // with the body and decides what it means.
        QVERIFY(result.ok());
        QCOMPARE(result.value->status, status);
        QCOMPARE(result.value->body, QByteArrayLiteral(R"({"message":"nope"})"));
    }

    void responseHeaderNamesAreLowerCased() {
        URLSessionHTTPClient client(limit, 60);
        const auto result = awaitTask(client.send(get(m_server.url("/headers"))));
        QVERIFY(result.ok());
        QCOMPARE(result.value->status, 206);
        QCOMPARE(result.value->headers.value("content-range"), QStringLiteral("0-24/3573"));
        QCOMPARE(result.value->headers.value("x-mixed-case"), QStringLiteral("Value"));
        // Goes over all names, so the headers the server adds by itself are covered as well as the
        // two set by the route. Lookups elsewhere can then use the lower-case name without regard
        // to how a server writes it.
        for (const QString& name : result.value->headers.keys()) QCOMPARE(name, name.toLower());
    }

    void requestGoesOutAsWritten_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::newRow("GET without body") << "GET" << std::optional<QByteArray>();
        QTest::newRow("POST without body") << "POST" << std::optional<QByteArray>();
        QTest::newRow("DELETE without body") << "DELETE" << std::optional<QByteArray>();
        QTest::newRow("POST with body") << "POST" << std::optional<QByteArray>(R"({"a":1})");
        QTest::newRow("PATCH with body") << "PATCH" << std::optional<QByteArray>(R"({"b":2})");
        QTest::newRow("DELETE with body") << "DELETE" << std::optional<QByteArray>(R"({"prefixes":["u/a.pdf"]})");
    }
    void requestGoesOutAsWritten() {
        QFETCH(QString, method);
        QFETCH(std::optional<QByteArray>, body);
        URLSessionHTTPClient client(limit, 60);
        // The %2B stands for a plus sign within the value. If it were decoded on the way, the
        // server would see a bare plus, which reads as a space in a query; if it were encoded
        // again, it would arrive as %252B.
        HTTPRequest request = get(m_server.url("/echo?select=*&name=eq.a%2Bb"));
        request.method = method;
        request.headers = {{"apikey", "key-1"}, {"Authorization", "Bearer t"}};
        if (body) {
            request.body = body;
            request.headers.insert("Content-Type", "application/json");
        }
        const auto result = awaitTask(client.send(request));
        QVERIFY(result.ok());
        QCOMPARE(result.value->status, 200);

        const SeenRequest seen = lastSeen();
        QCOMPARE(QString::fromStdString(seen.method), method);
        QCOMPARE(QString::fromStdString(seen.target), QStringLiteral("/echo?select=*&name=eq.a%2Bb"));
        QCOMPARE(seen.headers.find("apikey")->second, std::string("key-1"));
        QCOMPARE(seen.headers.find("Authorization")->second, std::string("Bearer t"));
        QVERIFY(!seen.headers.count("Cookie"));
        if (body) {
            // Exactly one, so the transport doesn't put a content type of its own beside the
            // caller's.
            QCOMPARE(seen.headers.count("Content-Type"), size_t(1));
            QCOMPARE(seen.headers.find("Content-Type")->second, std::string("application/json"));
            QCOMPARE(QByteArray::fromStdString(seen.body), *body);
        } else {
            // Without a body no content type may be invented either, for a POST as little as for a
            // GET.
            QVERIFY(!seen.headers.count("Content-Type"));
            QVERIFY(seen.body.empty());
        }
    }

    // What the clients build reaches a server as PostgREST syntax, unchanged after decoding.
    void clientQueriesArriveUnchanged() {
        // Shared, because the REST client and the storage client below both send through this one
        // transport.
        auto http = std::make_shared<URLSessionHTTPClient>(limit, 60);
        auto tokens = std::make_shared<StaticTokenProvider>();
        const auto configuration = testConfiguration(m_server.url(""));
        const SupabaseRESTClient rest(configuration, tokens, http);
        // The values hold characters that mean something in a query. Sent as they are, the plus in
        // "A+B & Co=1" would become a space and the & would cut the value off, so they arrive
        // whole only if the client encodes them.
        const QList<PostgRESTFilter> filters{PostgRESTFilter::eq("name", "A+B & Co=1"),
                                             PostgRESTFilter::raw("or", R"((name.ilike."*a, b*",email.ilike.*ö*))")};
        QVERIFY(awaitTask(rest.select<EmptyResponse>("customers", "id,name", filters, "name.asc", 5)).ok());
        SeenRequest seen = lastSeen();
        httplib::Request parsed;
        // Takes the part after the question mark and splits and decodes it as the server library
        // does for its handlers, so the comparison is with what a server would understand, not
        // with one particular way of encoding.
        httplib::detail::parse_query_text(seen.target.substr(seen.target.find('?') + 1), parsed.params);
        const auto param = [&](const char* name) { return QString::fromStdString(parsed.params.find(name)->second); };
        QCOMPARE(param("select"), QStringLiteral("id,name"));
        QCOMPARE(param("name"), QStringLiteral("eq.A+B & Co=1"));
        QCOMPARE(param("or"), QStringLiteral(R"((name.ilike."*a, b*",email.ilike.*ö*))"));
        QCOMPARE(param("order"), QStringLiteral("name.asc"));
        QCOMPARE(param("limit"), QStringLiteral("5"));

        const SupabaseStorageClient storage(configuration, tokens, http);
        QVERIFY(awaitTask(storage.upload(SupabaseStorageClient::documentsBucket, "u-1/receipts/kvitto 1 (ö).pdf",
                                         AttachmentMimeType::pdf, "%PDF-1.7"))
                    .ok());
        seen = lastSeen();
        // The path is decoded before it is compared, so the spaces, the brackets and the ö may be
        // encoded in any valid way. The false leaves a plus sign alone, since it stands for a
        // space only in a query.
        QCOMPARE(QString::fromStdString(httplib::detail::decode_url(seen.target, false)),
                 QStringLiteral("/storage/v1/object/bookkeeping-documents/u-1/receipts/kvitto 1 (ö).pdf"));
        QCOMPARE(seen.headers.find("Content-Type")->second, std::string("application/pdf"));
        QCOMPARE(seen.body, std::string("%PDF-1.7"));
    }

    void headerWithLineBreakIsRefusedUnsent() {
        URLSessionHTTPClient client(limit, 60);
        // The count is taken before the request is made and compared at the end: the error alone
        // would not show that nothing was sent.
        const auto before = [this] { std::lock_guard lock(m_mutex); return m_seen.size(); }();
        HTTPRequest request = get(m_server.url("/echo"));
        // On the wire the line break would end this header and begin another one, X-Injected. The
        // request is refused as a whole rather than sent with the value altered.
        request.headers = {{"Authorization", "Bearer t\r\nX-Injected: 1"}};
        QCOMPARE(awaitTask(client.send(request)).errorText(),
                 errorText(TelmoraError::rejectedPayload("invalid request header")));
        std::lock_guard lock(m_mutex);
        QCOMPARE(m_seen.size(), before);
    }
};

// An application object without a graphical interface, which gives the client and the timers the
// event loop they need. The include after it brings in the code Qt's moc makes for a Q_OBJECT
// class defined in a source file.
QTEST_GUILESS_MAIN(URLSessionHTTPClientTest)
#include "tst_URLSessionHTTPClient.moc"
