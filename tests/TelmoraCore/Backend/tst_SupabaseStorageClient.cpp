/*
 * Drives the storage client through uploads, removals and signed URLs, and compares both the
 * recorded requests and the results it hands back. A test queues the replies it wants in the
 * transport, awaits one client operation, then reads the request from the transport and the calls
 * from the token provider. Those two fakes are shared state: init() replaces them, and client()
 * wires up whichever ones the fixture holds at that moment, so replies and token settings have to
 * be in place before the operation runs. Failures are mostly compared as text through errorText().
 */
#include "TelmoraCore/Backend/SupabaseStorageClient.h"

#include "TelmoraCore/Domain/L10n.h"
#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
using Headers = QMap<QString, QString>;
const QString bucket = SupabaseStorageClient::documentsBucket;
// Compares the encoded form because QUrl's default display text turns %20 back into a space and
// would hide an escaping mistake.
QString encodedURL(const HTTPRequest& request) { return QString::fromLatin1(request.url.toEncoded()); }
QString invalidPath() { return errorText(TelmoraError::rejectedPayload("invalid storage path")); }
}  // namespace

// Uploads, removals and signed URLs of the storage client, over a recording transport.
class SupabaseStorageClientTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;
    // The fixture keeps its own reference to both fakes, so their records can still be read after
    // a temporary client() is gone.
    std::shared_ptr<StaticTokenProvider> m_tokens;

    // Builds a new client at each call, over the current m_tokens and m_http; several clients
    // within one test therefore add to the same recordings.
    SupabaseStorageClient client(QUrl url = QUrl("https://project.example")) {
        return SupabaseStorageClient(testConfiguration(url), m_tokens, m_http);
    }

    // Tests copy this map, add the headers of their operation and compare it whole, so an
    // unexpected extra header fails just as a missing one does.
    const Headers baseHeaders{{"apikey", "sb_publishable_test"},
                              {"Authorization", "Bearer token-1"},
                              {"Accept", "application/json"}};

private slots:
    // Qt Test runs this before each test function and again before each data row, so the counts
    // and the request list start afresh for every row.
    void init() {
        m_http = std::make_shared<RecordingHTTPClient>();
        m_tokens = std::make_shared<StaticTokenProvider>();
    }

    void pathValidation_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("user folder and file") << "u-1/receipts/kvitto 1.pdf" << true;
        QTest::newRow("512 characters") << QString(512, 'a') << true;
        QString accented;  // 512 characters of 1024 code units
        // Each round adds an e and a combining acute accent: two UTF-16 units, one visible
        // character. The limit of 512 thus counts visible characters; a check on QString::size()
        // would see 1024 and refuse this row.
        for (int i = 0; i < 512; ++i) accented += QStringLiteral("e\u0301");
        QTest::newRow("512 accented characters") << accented << true;
        // Together with the 512 row this fixes the boundary: 512 passes, 513 does not.
        QTest::newRow("513 characters") << QString(513, 'a') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("leading slash") << "/u-1/a.pdf" << false;
        QTest::newRow("trailing slash") << "u-1/" << false;
        QTest::newRow("doubled slash") << "u-1//a.pdf" << false;
        // Resolved as a URL path, this would leave the user's own folder and name a file under
        // u-2.
        QTest::newRow("two dots") << "../u-2/a.pdf" << false;
        QTest::newRow("backslash") << "u-1\\a.pdf" << false;
        // Left unescaped in a URL, the question mark would end the path at u-1/a.pdf and turn x=1
        // into a query.
        QTest::newRow("question mark") << "u-1/a.pdf?x=1" << false;
        QTest::newRow("line feed") << "u-1/a\n.pdf" << false;
        // Unicode joins CR LF into one visible character, so a check that goes character by
        // character and looks for a lone line feed could miss it. Hence a row apart from the plain
        // line feed.
        QTest::newRow("carriage return and line feed") << "u-1/a\r\n.pdf" << false;
    }
    void pathValidation() {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        // Stays empty when validatePath() returns normally, which is what an accepted row expects.
        QString thrown;
        try {
            SupabaseStorageClient::validatePath(path);
        } catch (const TelmoraError& e) {
            thrown = errorText(e);
        }
        QCOMPARE(thrown, accepted ? QString() : invalidPath());
        // Every operation checks first, before the token and before sending.
        if (!accepted) {
            // Upload and signedURL are tried here; remove has the same check in
            // removeWithOneBadPathSendsNothing().
            QCOMPARE(awaitTask(client().upload(bucket, path, AttachmentMimeType::pdf, "%PDF")).errorText(), invalidPath());
            QCOMPARE(awaitTask(client().signedURL(bucket, path)).errorText(), invalidPath());
            QCOMPARE(m_tokens->calls(), 0);
            QVERIFY(m_http->requests().isEmpty());
        }
    }

    void uploadSendsTheBytesWithTheirType() {
        // The byte 0x89 is not valid UTF-8 on its own and CR LF is prone to newline translation,
        // so the body comparison below fails if the bytes are ever handled as text.
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);
        m_http->enqueue(200, R"({"Key":"bookkeeping-documents/u-1/receipts/a b.png"})");
        const auto result = awaitTask(client().upload(bucket, "u-1/receipts/a b.png", AttachmentMimeType::png, png));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("POST"));
        // The space becomes %20 while the slashes stay as separators between folders.
        QCOMPARE(encodedURL(request),
                 QStringLiteral("https://project.example/storage/v1/object/bookkeeping-documents/u-1/receipts/a%20b.png"));
        Headers expected = baseHeaders;
        // With x-upsert false the storage service refuses to overwrite an existing object; the 409
        // row of statusMapping() covers how that answer is reported.
        expected.insert({{"Content-Type", "image/png"}, {"x-upsert", "false"}, {"Cache-Control", "no-store"}});
        QCOMPARE(request.headers, expected);
        QCOMPARE(*request.body, png);
        // A followed redirect could carry the file and the bearer token to another address.
        QVERIFY(!request.allowsRedirects);
    }

    // As with the tables: a token the backend says has run out is renewed and the upload sent again.
    void uploadAnswered401GoesAgainWithARenewedToken() {
        m_tokens->renewal = QStringLiteral("token-2");
        // Replies are used in the order queued: the 401 meets the first attempt, the 200 the
        // repeated one.
        m_http->enqueue(401, R"({"message":"jwt expired"})");
        m_http->enqueue(200, R"({"Key":"bookkeeping-documents/u-1/r.pdf"})");
        const QByteArray pdf("%PDF-1.4");
        const auto result = awaitTask(client().upload(bucket, "u-1/r.pdf", AttachmentMimeType::pdf, pdf));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(m_http->requests().size(), 2);
        QCOMPARE(m_http->lastRequest().headers.value("Authorization"), QStringLiteral("Bearer token-2"));
        QCOMPARE(*m_http->lastRequest().body, pdf);
        // One entry means one renewal, and it names the token that was refused, token-1, not the
        // new one.
        QCOMPARE(m_tokens->renewedFrom, QStringList{"token-1"});
    }

    void removeSendsOneBatch() {
        // No reply is queued, so this relies on the transport's answer to an unqueued request
        // counting as success.
        const auto result = awaitTask(client().remove({"u-1/receipts/a.pdf", "u-1/invoices/faktura-0001.pdf"}, bucket));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(m_http->requests().size(), 1);
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("DELETE"));
        // The URL ends at the bucket; the paths travel in the JSON body, which is what lets one
        // request cover several files.
        QCOMPARE(encodedURL(request), QStringLiteral("https://project.example/storage/v1/object/bookkeeping-documents"));
        Headers expected = baseHeaders;
        expected.insert("Content-Type", "application/json");
        QCOMPARE(request.headers, expected);
        QCOMPARE(*request.body, QByteArray(R"({"prefixes":["u-1/receipts/a.pdf","u-1/invoices/faktura-0001.pdf"]})"));
    }

    void removeOfNothingAsksNothing() {
        // Replaced before client() is called, since the client receives the provider held at that
        // time. With this error in the provider, asking for a token would spoil the result as well
        // as the count.
        m_tokens = std::make_shared<StaticTokenProvider>(TelmoraError::notAuthenticated());
        QVERIFY(awaitTask(client().remove({}, bucket)).ok());
        QCOMPARE(m_tokens->calls(), 0);
        QVERIFY(m_http->requests().isEmpty());
    }

    void removeWithOneBadPathSendsNothing() {
        // The first path is valid and still isn't removed: the whole batch is checked before
        // anything is sent.
        QCOMPARE(awaitTask(client().remove({"u-1/a.pdf", "../u-2/b.pdf"}, bucket)).errorText(), invalidPath());
        QCOMPARE(m_tokens->calls(), 0);
        QVERIFY(m_http->requests().isEmpty());
    }

    void signedURLRequest() {
        // The service answers with a path relative to /storage/v1, so the client has to put the
        // base URL and that prefix in front.
        m_http->enqueue(200, R"({"signedURL":"/object/sign/bookkeeping-documents/u-1/a%20b.pdf?token=abc.def"})");
        const auto result = awaitTask(client().signedURL(bucket, "u-1/a b.pdf", 60));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        // The escape in the reply is kept as it is; encoding it a second time would give
        // a%2520b.pdf. The token query survives the joining too.
        QCOMPARE(QString::fromLatin1(result.value->toEncoded()),
                 QStringLiteral("https://project.example/storage/v1/object/sign/bookkeeping-documents/u-1/a%20b.pdf"
                                "?token=abc.def"));
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("POST"));
        QCOMPARE(encodedURL(request),
                 QStringLiteral("https://project.example/storage/v1/object/sign/bookkeeping-documents/u-1/a%20b.pdf"));
        Headers expected = baseHeaders;
        expected.insert("Content-Type", "application/json");
        QCOMPARE(request.headers, expected);
        QCOMPARE(*request.body, QByteArray(R"({"expiresIn":60})"));
    }

    void signedURLStaysOnTheBackend_data() {
        QTest::addColumn<QUrl>("base");
        QTest::addColumn<QString>("signedURL");
        QTest::addColumn<QString>("url");    // empty: refused
        QTest::addColumn<QString>("error");  // when refused
        const QString outside = errorText(TelmoraError::rejectedPayload("signed url outside the storage service"));
        const QUrl hosted("https://project.example");
        QTest::newRow("absolute, same origin, unchanged")
            << hosted << "https://project.example/storage/v1/object/sign/b/u-1/a.pdf?token=t"
            << "https://project.example/storage/v1/object/sign/b/u-1/a.pdf?token=t" << "";
        // 443 is the default port of https, so this is the same origin as the base without a port.
        // The URL is returned as received, with :443 still in it.
        QTest::newRow("absolute, default port written out")
            << hosted << "https://project.example:443/storage/v1/object/sign/b/a.pdf?token=t"
            << "https://project.example:443/storage/v1/object/sign/b/a.pdf?token=t" << "";
        QTest::newRow("relative, configured path replaced")
            << QUrl("http://127.0.0.1:54321/ignored/") << "/object/sign/b/u-1/a.pdf?token=t"
            << "http://127.0.0.1:54321/storage/v1/object/sign/b/u-1/a.pdf?token=t" << "";
        QTest::newRow("absolute, other host") << hosted << "https://attacker.example/x?token=t" << "" << outside;
        QTest::newRow("absolute, other scheme") << hosted << "http://project.example/x" << "" << outside;
        QTest::newRow("absolute, other port") << hosted << "https://project.example:8443/x" << "" << outside;
        // Starts with a slash, yet a URL resolver reads the part after // as a host, so testing
        // for a leading slash is not enough.
        QTest::newRow("host-relative") << hosted << "//attacker.example/object/sign/x" << "" << outside;
        // Behind /storage/v1 the two climbs cancel object and v1, giving
        // /storage/rest/v1/businesses: same host, but no longer below /storage/v1.
        QTest::newRow("climbs out of storage") << hosted << "/object/../../rest/v1/businesses" << "" << outside;
        // %2e is an encoded dot in either letter case, and URL resolution treats such a segment
        // like a plain "..", so the climb must be recognised in this form too.
        QTest::newRow("encoded climb") << hosted << "/object/%2e%2e/%2E%2E/auth/v1/user" << "" << outside;
        // Appended as text, this would run into the prefix as /storage/v1object/sign/b/a.pdf.
        QTest::newRow("no leading slash") << hosted << "object/sign/b/a.pdf" << "" << outside;
        // The port is not a number, so the text fails to parse; that counts as an undecodable
        // reply, not as a URL outside the storage service.
        QTest::newRow("not a URL") << hosted << "https://project.example:port/" << ""
                                   << errorText(TelmoraError::decoding());
    }
    void signedURLStaysOnTheBackend() {
        QFETCH(QUrl, base);
        QFETCH(QString, signedURL);
        QFETCH(QString, url);
        QFETCH(QString, error);
        m_http->enqueue(200, QJsonDocument(QJsonObject{{"signedURL", signedURL}}).toJson(QJsonDocument::Compact));
        const auto result = awaitTask(client(base).signedURL(bucket, "u-1/a.pdf"));
        if (url.isEmpty()) {
            QCOMPARE(result.errorText(), error);
        } else {
            QVERIFY2(result.ok(), qPrintable(result.errorText()));
            QCOMPARE(QString::fromLatin1(result.value->toEncoded()), url);
        }
        // 600 is the lifetime sent when the caller gives none. It is checked for refused rows as
        // well, since the refusal comes from the reply, after the request has gone out.
        QCOMPARE(*m_http->lastRequest().body, QByteArray(R"({"expiresIn":600})"));
    }

    void signedURLReplyMustDecode_data() {
        QTest::addColumn<QByteArray>("body");
        // JSON keys are case-sensitive: signedUrl does not stand in for signedURL.
        QTest::newRow("other key") << QByteArray(R"({"signedUrl":"/object/sign/x"})");
        QTest::newRow("not text") << QByteArray(R"({"signedURL":7})");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("empty") << QByteArray();
    }
    void signedURLReplyMustDecode() {
        QFETCH(QByteArray, body);
        m_http->enqueue(200, body);
        QCOMPARE(awaitTask(client().signedURL(bucket, "u-1/a.pdf")).errorText(), errorText(TelmoraError::decoding()));
    }

    void statusMapping_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // A 404 gets the app's own localized text in place of the server's message, unlike the 400
        // and 409 rows, which pass the message on.
        QTest::newRow("404 is the missing file")
            << 404 << QByteArray(R"({"message":"Object not found"})")
            << errorText(TelmoraError::server(404, L10n::string("receipts.missingFile")));
        QTest::newRow("403") << 403 << QByteArray(R"({"message":"x"})") << errorText(TelmoraError::accessDenied());
        // No renewal is set on the token provider, unlike in
        // uploadAnswered401GoesAgainWithARenewedToken(), so the 401 ends as an expired session.
        QTest::newRow("401") << 401 << QByteArray() << errorText(TelmoraError::sessionExpired());
        QTest::newRow("400 with message") << 400 << QByteArray(R"({"message":"Invalid key"})")
                                          << errorText(TelmoraError::server(400, "Invalid key"));
        // The text comes from "message"; the "error" field next to it does not show up in the
        // result.
        QTest::newRow("409 exists") << 409 << QByteArray(R"({"error":"Duplicate","message":"The resource already exists"})")
                                    << errorText(TelmoraError::server(409, "The resource already exists"));
        // The body is not JSON, so there is no message to take and the error carries the status
        // alone.
        QTest::newRow("500 without message") << 500 << QByteArray("oops") << errorText(TelmoraError::server(500));
    }
    void statusMapping() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // Were the lookup to return the key itself for want of a text, expected and actual would
        // agree on that key and the 404 row would pass unnoticed.
        QVERIFY(L10n::string("receipts.missingFile") != "receipts.missingFile");
        // Upload, remove and signedURL must report a given status alike; each round queues its own
        // reply because a queued one serves a single request.
        for (int operation = 0; operation < 3; ++operation) {
            m_http->enqueue(status, body);
            const auto c = client();
            const QString thrown =
                operation == 0   ? awaitTask(c.upload(bucket, "u-1/a.pdf", AttachmentMimeType::pdf, "%PDF")).errorText()
                : operation == 1 ? awaitTask(c.remove({"u-1/a.pdf"}, bucket)).errorText()
                                 : awaitTask(c.signedURL(bucket, "u-1/a.pdf")).errorText();
            QCOMPARE(thrown, error);
        }
    }

    // A file the database keeps (a sent invoice's, a booked receipt's): its Swedish refusal
    // reaches the failure mappers as one.
    void refusalKeepsItsHint() {
        const QString text = "Filen hör till en skickad faktura och kan inte tas bort";
        // The hint is what sets this apart from the plain 400 row in statusMapping(); the message
        // then comes back through refusal() unchanged.
        const QByteArray body = QJsonDocument(QJsonObject{{"statusCode", "400"}, {"error", "Refused"},
                                                          {"message", text}, {"hint", "telmora.refusal"}})
                                    .toJson();
        m_http->enqueue(400, body);
        const auto removed = awaitTask(client().remove({"u-1/a.pdf"}, bucket));
        QCOMPARE(removed.telmoraError()->refusal(), std::optional<QString>(text));
        m_http->enqueue(400, body);
        const auto replaced = awaitTask(client().upload(bucket, "u-1/a.pdf", AttachmentMimeType::pdf, "%PDF"));
        QCOMPARE(replaced.telmoraError()->refusal(), std::optional<QString>(text));
    }

    void insecureBackendIsRefusedUnsent() {
        // The host is not a loopback one, so plain http is turned down before the file or the
        // token can leave unencrypted.
        const auto result = awaitTask(client(QUrl("http://project.example")).upload(bucket, "u-1/a.pdf",
                                                                                      AttachmentMimeType::pdf, "%PDF"));
        QCOMPARE(result.errorText(),
                 errorText(TelmoraError::rejectedPayload("insecure supabase url: plain http only to a loopback host")));
        QVERIFY(m_http->requests().isEmpty());
    }

    void bucketGoesIntoTheURLUnchecked() {
        // An empty path leaves no trailing slash after the bucket, the same URL shape that
        // remove() sends to.
        QCOMPARE(QString::fromLatin1(client().objectURL("other-bucket", "").toEncoded()),
                 QStringLiteral("https://project.example/storage/v1/object/other-bucket"));
    }
};

// Starts a QCoreApplication, so the tests run without a display. The moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(SupabaseStorageClientTest)
#include "tst_SupabaseStorageClient.moc"
