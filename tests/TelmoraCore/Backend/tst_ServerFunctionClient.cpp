/*
 * Runs the server-function client against a recording transport and a fixed token source, so a
 * test can see which request left and whether a token was asked for. Before each test, fresh
 * doubles are made and one 200 reply is queued; a test that needs another token or reply swaps the
 * member before it builds its client, which is handed the pointers at that moment. The tables give
 * the expected error as text, with an empty text standing for success. Refusals due before any
 * traffic are also checked by counting token calls and recorded requests.
 */
#include "TelmoraCore/Backend/ServerFunctionClient.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QUrlQuery>
#include <QtTest>

#include <limits>

namespace {
// 64 lower-case hex digits, the accepted form. The tables below make their near misses from it by
// cutting, lengthening or changing case.
const QString id = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
QString rejected(const QString& reason) { return errorText(TelmoraError::rejectedPayload(reason)); }
}  // namespace

// The server-function client's checks: method, identifier, origin, headers, reply size.
class ServerFunctionClientTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;
    std::shared_ptr<StaticTokenProvider> m_tokens;

    // Builds a new client from the members as they stand at the call. The two hosts differ, so a
    // request sent to the project URL instead of the web origin would show. The default limit is
    // 32 MiB (32 * 1024 * 1024 = 33554432).
    ServerFunctionClient client(QUrl origin = QUrl("https://web.example"), qint64 maximumBytes = 33554432) {
        return ServerFunctionClient(testConfiguration(QUrl("https://project.example"), origin, maximumBytes), m_tokens,
                                    m_http);
    }
    // The slash in the value has a meaning of its own in a URL, so the tests can show that it
    // comes back intact.
    const JSONValue payload = JSONValue::object({{"data", JSONValue::object({{"id", JSONValue::string("a/b")}})}});

private slots:
    void init() {
        m_http = std::make_shared<RecordingHTTPClient>();
        m_http->enqueue(200, R"({"result":1})");
        m_tokens = std::make_shared<StaticTokenProvider>();
    }

    void getCarriesThePayloadInTheQueryOnly() {
        // The temporary client lives until the end of the full expression, so it outlasts the task
        // that awaitTask runs to its end.
        const auto result = awaitTask(client().call(id, "GET", payload));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(*result.value, (ServerFunctionClient::Response{200, R"({"result":1})"}));
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(request.url.scheme() + "://" + request.url.host() + request.url.path(),
                 "https://web.example/_serverFn/" + id);
        // Decoding first makes this a check of the JSON text, whichever characters the client
        // chose to percent-encode.
        QCOMPARE(QUrlQuery(request.url).queryItemValue("payload", QUrl::FullyDecoded),
                 QStringLiteral(R"({"data":{"id":"a/b"}})"));
        // The whole map is compared, so an extra header fails as well: a GET without a body must
        // not name a content type.
        QCOMPARE(request.headers, (QMap<QString, QString>{{"authorization", "Bearer token-1"},
                                                          {"accept", "application/json"},
                                                          {"x-tsr-serverfn", "true"}}));
        QVERIFY(!request.body);
        // With redirects off, a 3xx reply cannot carry the bearer token on to another address.
        QVERIFY(!request.allowsRedirects);
    }

    void postCarriesThePayloadTwice() {
        QVERIFY(awaitTask(client().call(id, "POST", payload)).ok());
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.headers.value("content-type"), QStringLiteral("application/json"));
        QCOMPARE(*request.body, QByteArray(R"({"data":{"id":"a/b"}})"));
        // Compared with the body instead of a literal, which ties the two copies to each other.
        QCOMPARE(QUrlQuery(request.url).queryItemValue("payload", QUrl::FullyDecoded), QString::fromUtf8(*request.body));
    }

    void payloadWithHashTravelsEncoded() {
        // Unencoded, # would start the fragment, & would begin a new query item and + could be
        // read as a blank.
        const auto hashPayload = JSONValue::object({{"note", JSONValue::string("#1 & 2+3 = ?")}});
        QVERIFY(awaitTask(client().call(id, "GET", hashPayload)).ok());
        const QUrl& url = m_http->lastRequest().url;
        QVERIFY(!url.hasFragment());
        QVERIFY(url.query(QUrl::FullyEncoded).contains("%23"));
        QCOMPARE(QUrlQuery(url).queryItemValue("payload", QUrl::FullyDecoded), QString::fromUtf8(hashPayload.encoded()));
    }

    // Each row breaks one condition and keeps the others valid, so the expected text shows which
    // check refused it.
    void refusalsBeforeTheToken_data() {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QUrl>("origin");
        QTest::addColumn<QString>("error");
        const QUrl origin("https://web.example");
        const QString badIdentifier = rejected("invalid server-function identifier");
        QTest::newRow("PATCH") << id << "PATCH" << origin << rejected("unsupported server-function method");
        QTest::newRow("post in lower case") << id << "post" << origin << rejected("unsupported server-function method");
        QTest::newRow("upper-case hex digit") << id.toUpper() << "GET" << origin << badIdentifier;
        QTest::newRow("63 digits") << id.left(63) << "GET" << origin << badIdentifier;
        QTest::newRow("65 digits") << id + "a" << "GET" << origin << badIdentifier;
        QTest::newRow("letter beyond f") << id.left(63) + "g" << "GET" << origin << badIdentifier;
        // Three characters plus 61 digits make 64, so the length is right and the characters have
        // to be what refuses it.
        QTest::newRow("climbing identifier") << "../" + id.left(61) << "GET" << origin << badIdentifier;
        // An origin is scheme, host and optional port. A lone slash already counts as a path.
        QTest::newRow("origin with trailing slash")
            << id << "GET" << QUrl("https://web.example/") << rejected("invalid server-function origin");
        QTest::newRow("origin with a path")
            << id << "GET" << QUrl("https://web.example/app") << rejected("invalid server-function origin");
        QTest::newRow("plain http origin")
            << id << "POST" << QUrl("http://web.example")
            << rejected("insecure server-function origin: plain http only to a loopback host");
    }
    void refusalsBeforeTheToken() {
        QFETCH(QString, identifier);
        QFETCH(QString, method);
        QFETCH(QUrl, origin);
        QFETCH(QString, error);
        QCOMPARE(awaitTask(client(origin).call(identifier, method, payload)).errorText(), error);
        // No token call means the refusal came before the token was fetched, not merely before
        // sending.
        QCOMPARE(m_tokens->calls(), 0);
        QVERIFY(m_http->requests().isEmpty());
    }

    // The exception to the plain http refusal above; the port must also survive into the request
    // URL.
    void loopbackHTTPOriginIsAllowed() {
        QVERIFY(awaitTask(client(QUrl("http://127.0.0.1:3000")).call(id, "GET", payload)).ok());
        QCOMPARE(m_http->lastRequest().url.port(), 3000);
    }

    void nonFinitePayloadSendsNothing() {
        // JSON has no way to write NaN, so encoding fails, and it has to do so before a token is
        // fetched.
        const auto bad = JSONValue::object({{"x", JSONValue::number(std::numeric_limits<double>::quiet_NaN())}});
        const auto result = awaitTask(client().call(id, "POST", bad));
        QVERIFY(!result.ok());
        QVERIFY(!result.telmoraError());  // the encoder's own error
        QCOMPARE(m_tokens->calls(), 0);
        QVERIFY(m_http->requests().isEmpty());
    }

    void validatePathRefusals_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        const QString badPath = rejected("invalid server-function path");
        // %7B%7D is an encoded {}. The empty error marks the one row that must pass.
        QTest::newRow("accepted") << "/_serverFn/" + id + "?payload=%7B%7D" << "";
        QTest::newRow("raw hash") << "/_serverFn/" + id + "?payload=#x" << badPath;
        QTest::newRow("line feed") << "/_serverFn/" + id + "\n" << badPath;
        QTest::newRow("carriage return") << "/_serverFn/" + id + "\r" << badPath;
        QTest::newRow("backslash") << "/_serverFn/" + id + "?a=\\" << badPath;
        // The prefix (11), identifier (64) and "?p=" (3) come on top of 1048576 letters, 1048654
        // characters in all.
        QTest::newRow("over a mebi-character") << "/_serverFn/" + id + "?p=" + QString(1048576, 'a') << badPath;
        QTest::newRow("other prefix") << "/api/" + id << rejected("invalid server-function identifier");
        QTest::newRow("only question marks") << "???" << rejected("invalid server-function identifier");
        // Put straight after the origin, the @ would turn web.example into user info and the text
        // behind it into the host. Requiring the prefix first rules that out.
        QTest::newRow("host smuggled in") << "@attacker.example/_serverFn/" + id << rejected("invalid server-function identifier");
    }
    void validatePathRefusals() {
        QFETCH(QString, path);
        QFETCH(QString, error);
        // Stays empty when nothing is thrown, so the one comparison at the end covers both
        // accepted and refused paths.
        QString thrown;
        try {
            const QUrl url = client().validatePath(path);
            QCOMPARE(url.host(), QStringLiteral("web.example"));
        } catch (const TelmoraError& e) {
            thrown = errorText(e);
        }
        QCOMPARE(thrown, error);
    }

    void headerChecks_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("sent");
        // "Bearer " takes 7 characters, so 16384 - 7 letters give a header value of exactly 16384,
        // the longest still sent.
        QTest::newRow("token making the header 16384 characters") << QString(16384 - 7, 't') << true;
        QTest::newRow("one character too many") << QString(16384 - 6, 't') << false;
        QTest::newRow("line feed in the token") << "abc\ndef" << false;
        // A line break inside a value could end the header there and make the rest, X-Other: 1, a
        // header of its own.
        QTest::newRow("carriage return in the token") << "abc\rX-Other: 1" << false;
    }
    void headerChecks() {
        QFETCH(QString, token);
        QFETCH(bool, sent);
        m_tokens = std::make_shared<StaticTokenProvider>(token);
        const auto result = awaitTask(client().call(id, "GET", payload));
        QCOMPARE(result.errorText(), sent ? QString() : rejected("unsupported server-function header"));
        QCOMPARE(m_http->requests().size(), sent ? 1 : 0);
    }

    void replyChecks_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<QString>("error");
        QTest::newRow("200 at the limit") << 200 << 100 << "";
        QTest::newRow("200 over the limit") << 200 << 101 << rejected("response exceeds the size limit");
        // Both the status and the size are wrong here. The status must win, so that an expired
        // session is reported as such.
        QTest::newRow("401 over the limit: status first") << 401 << 150 << errorText(TelmoraError::sessionExpired());
        QTest::newRow("403") << 403 << 10 << errorText(TelmoraError::accessDenied());
        QTest::newRow("500") << 500 << 0 << errorText(TelmoraError::server(500));
    }
    void replyChecks() {
        QFETCH(int, status);
        QFETCH(int, bodySize);
        QFETCH(QString, error);
        // A new transport drops the reply queued by init, which would otherwise be answered ahead
        // of this row's.
        m_http = std::make_shared<RecordingHTTPClient>();
        m_http->enqueue(status, QByteArray(bodySize, 'x'));
        // The limit is lowered to 100 bytes and is inclusive: 100 pass, 101 are refused.
        const auto result = awaitTask(client(QUrl("https://web.example"), 100).call(id, "GET", payload));
        QCOMPARE(result.errorText(), error);
        if (error.isEmpty()) QCOMPARE(result.value->body.size(), bodySize);
    }

    void failingTokenSendsNothing() {
        // A provider built from an error fails when asked for a token, and that error must reach
        // the caller unchanged.
        m_tokens = std::make_shared<StaticTokenProvider>(TelmoraError::notAuthenticated());
        QCOMPARE(awaitTask(client().call(id, "GET", payload)).errorText(), errorText(TelmoraError::notAuthenticated()));
        QVERIFY(m_http->requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ServerFunctionClientTest)
#include "tst_ServerFunctionClient.moc"
