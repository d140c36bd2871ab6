/*
 * Checks the PostgREST client from both sides: the exact request each operation sends, and what it
 * makes of the reply. A test queues replies in the order they are to be answered, awaits a call
 * and then reads the recorded request. URLs are compared in encoded form and headers as whole
 * maps, so anything extra fails too. Success is an empty error text; a failure is matched by the
 * text of the expected error. Where the client has to stop early, the tests also check that no
 * request was recorded and, for unfiltered writes, that no token was asked for.
 */
#include "TelmoraCore/Backend/SupabaseRESTClient.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QtTest>

#include <limits>

namespace {

// A minimal row: the client only relies on `fromJson`.
struct NamedRow {
    QString id;
    QString name;

    // Throws instead of returning a half-filled row, which is how one bad row can fail a whole
    // reply.
    static NamedRow fromJson(const QJsonValue& json) {
        const QJsonObject object = json.toObject();
        if (!json.isObject() || !object.value("id").isString()) throw TelmoraError::decoding();
        // Only the id is required. A missing name becomes an empty string, which the delete test
        // relies on for {"id":"i-1"}.
        return {object.value("id").toString(), object.value("name").toString()};
    }
    // Memberwise equality lets QCOMPARE compare single rows and whole lists.
    bool operator==(const NamedRow&) const = default;
};

using Headers = QMap<QString, QString>;
using Filters = QList<PostgRESTFilter>;

// The encoded form is plain ASCII, so Latin-1 loses nothing. A decoded URL could hide whether a
// character was escaped.
QString encodedURL(const HTTPRequest& request) { return QString::fromLatin1(request.url.toEncoded()); }

}  // namespace

// Request building, status mapping and decoding of the PostgREST client, over a recording transport.
class SupabaseRESTClientTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;
    // Swapped for a failing provider in some tests. It also counts token calls and notes which
    // tokens were to be renewed.
    std::shared_ptr<StaticTokenProvider> m_tokens;

    // Uses the members as they stand at the call, so a test must replace them before it calls
    // this.
    SupabaseRESTClient client(QUrl url = QUrl("https://project.example")) {
        return SupabaseRESTClient(testConfiguration(url), m_tokens, m_http);
    }

    const Headers baseHeaders{{"apikey", "sb_publishable_test"},
                              {"Authorization", "Bearer token-1"},
                              {"Accept", "application/json"}};

    // Inserting a map overwrites equal keys, so an entry in extra wins over a base header of the
    // same name.
    Headers with(Headers extra) const {
        Headers all = baseHeaders;
        all.insert(extra);
        return all;
    }

private slots:
    void init() {
        // Nothing is queued here. Tests that look only at the request rely on the transport's
        // default reply, which select accepts as a list.
        m_http = std::make_shared<RecordingHTTPClient>();
        m_tokens = std::make_shared<StaticTokenProvider>();
    }

    void headersAreTheThreeCommonOnes() {
        const auto result = awaitTask(client().headers());
        QVERIFY(result.ok());
        QCOMPARE(*result.value, baseHeaders);
        // Building one set of headers asks for the token once.
        QCOMPARE(m_tokens->calls(), 1);
    }

    // The expected URLs fix the order: select, then the filters as listed, then order, limit and
    // offset. Count does not appear in the URL; it becomes a header.
    void selectBuildsItsQueryInFixedOrder_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<Filters>("filters");
        QTest::addColumn<std::optional<QString>>("order");
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::addColumn<std::optional<qint64>>("offset");
        QTest::addColumn<bool>("count");
        QTest::addColumn<QString>("url");

        // A table cell must have exactly its column's type, so the absent values are typed
        // variables and not a bare std::nullopt.
        const std::optional<QString> noOrder;
        const std::optional<qint64> none;
        QTest::newRow("only select") << "accounts" << "*" << Filters{} << noOrder << none << none << false
                                     << "https://project.example/rest/v1/accounts?select=*";
        QTest::newRow("empty column text still sent") << "accounts" << "" << Filters{} << noOrder << none << none
                                                      << false << "https://project.example/rest/v1/accounts?select=";
        // The third page of 25 rows: offset 50 skips two full pages.
        QTest::newRow("ledger page with count")
            << "bookkeeping_transactions" << "*" << Filters{PostgRESTFilter::eq("business_id", "b-1")}
            << std::optional<QString>("transaction_date.desc,created_at.desc") << std::optional<qint64>(25)
            << std::optional<qint64>(50) << true
            << "https://project.example/rest/v1/bookkeeping_transactions?select=*&business_id=eq.b-1"
               "&order=transaction_date.desc,created_at.desc&limit=25&offset=50";
        // Two filters share the column vouchers.voucher_date, and both must survive as the two
        // ends of an inclusive range; a map keyed by column would lose one. The three-argument
        // form takes column, value and operator, giving voucher_id=is.null, while raw adds no
        // operator to its value.
        QTest::newRow("every filter form, in list order")
            << "voucher_lines" << "id,vouchers!inner(voucher_date,business_id)"
            << Filters{PostgRESTFilter::gte("vouchers.voucher_date", "2025-01-01"),
                       PostgRESTFilter::lte("vouchers.voucher_date", "2025-12-31"),
                       PostgRESTFilter::notNull("receipt_id"),
                       PostgRESTFilter("voucher_id", "null", "is"),
                       PostgRESTFilter::raw("or", "(name.ilike.*ab*,email.ilike.*ab*)")}
            << noOrder << none << none << false
            << "https://project.example/rest/v1/voucher_lines?select=id,vouchers!inner(voucher_date,business_id)"
               "&vouchers.voucher_date=gte.2025-01-01&vouchers.voucher_date=lte.2025-12-31"
               "&receipt_id=not.is.null&voucher_id=is.null&or=(name.ilike.*ab*,email.ilike.*ab*)";
        // A bare + may be read as a blank by the server, so it has to travel as %2B. The ö becomes
        // its two UTF-8 bytes, %C3%B6. The dot after eq stays, since it separates operator and
        // value.
        QTest::newRow("plus, blank, ampersand and non-ASCII are encoded")
            << "customers" << "*" << Filters{PostgRESTFilter::eq("name", "A+B & Söner=1#")} << noOrder << none
            << none << false
            << "https://project.example/rest/v1/customers?select=*&name=eq.A%2BB%20%26%20S%C3%B6ner%3D1%23";
        // Zero is a value, not a missing one, so the client has to test whether the optional is
        // set and not whether its number is nonzero.
        QTest::newRow("limit 0 is sent, offset without limit")
            << "customers" << "*" << Filters{} << noOrder << std::optional<qint64>(0) << std::optional<qint64>(10)
            << false << "https://project.example/rest/v1/customers?select=*&limit=0&offset=10";
    }
    void selectBuildsItsQueryInFixedOrder() {
        QFETCH(QString, table);
        QFETCH(QString, columns);
        QFETCH(Filters, filters);
        QFETCH(std::optional<QString>, order);
        QFETCH(std::optional<qint64>, limit);
        QFETCH(std::optional<qint64>, offset);
        QFETCH(bool, count);
        QFETCH(QString, url);

        const auto result = awaitTask(client().select<NamedRow>(table, columns, filters, order, limit, offset, count));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        // Exactly one request, even with count: the total comes with the same reply, not from a
        // second query.
        QCOMPARE(m_http->requests().size(), 1);
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(encodedURL(request), url);
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(request.headers, count ? with({{"Prefer", "count=exact"}}) : baseHeaders);
        QVERIFY(!request.body);
        QVERIFY(!request.allowsRedirects);
    }

    // The configured URL gives only scheme, host and port. Its path /base/path, query old=1 and
    // fragment must all go, while port 8443 stays.
    void urlReplacesTheConfiguredPathAndQuery() {
        const auto c = client(QUrl("https://project.example:8443/base/path?old=1#frag"));
        QCOMPARE(QString::fromLatin1(c.url("/rest/v1/rpc/next_invoice_number").toEncoded()),
                 QStringLiteral("https://project.example:8443/rest/v1/rpc/next_invoice_number"));
        QCOMPARE(QString::fromLatin1(c.url("/rest/v1/accounts", {{"select", "*"}}).toEncoded()),
                 QStringLiteral("https://project.example:8443/rest/v1/accounts?select=*"));
    }

    // An empty refusal marks a URL that must work. Plain http is accepted for loopback only, since
    // the headers carry the user's token.
    void backendURLMustNotSendCredentialsInTheClear_data() {
        QTest::addColumn<QUrl>("base");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("https anywhere") << QUrl("https://project.example") << "";
        QTest::newRow("http to 127.0.0.1") << QUrl("http://127.0.0.1:54321") << "";
        QTest::newRow("http to localhost") << QUrl("http://localhost:54321") << "";
        QTest::newRow("http to ::1") << QUrl("http://[::1]:54321") << "";
        QTest::newRow("http to another host")
            << QUrl("http://project.example") << "insecure supabase url: plain http only to a loopback host";
        // A private network address is still another machine, so it is refused like a public one.
        QTest::newRow("http to a LAN address")
            << QUrl("http://192.168.1.10:54321") << "insecure supabase url: plain http only to a loopback host";
        // Without a scheme QUrl reads the text as a relative path, which leaves the host empty.
        QTest::newRow("no host") << QUrl("project.example") << "invalid supabase url";
    }
    void backendURLMustNotSendCredentialsInTheClear() {
        QFETCH(QUrl, base);
        QFETCH(QString, refusal);
        const auto result = awaitTask(client(base).select<NamedRow>("accounts", "*"));
        if (refusal.isEmpty()) {
            QVERIFY2(result.ok(), qPrintable(result.errorText()));
            QCOMPARE(m_http->lastRequest().url.host(), base.host());
        } else {
            QCOMPARE(result.errorText(), errorText(TelmoraError::rejectedPayload(refusal)));
            QVERIFY(m_http->requests().isEmpty());
        }
    }

    // The pairs 199/200 and 299/300 mark the edges of the success range, 200 to 299 inclusive.
    void statusMapping_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        const QByteArray message = R"({"message":"duplicate key"})";
        QTest::newRow("199") << 199 << message << errorText(TelmoraError::server(199, "duplicate key"));
        QTest::newRow("200") << 200 << QByteArray("[]") << "";
        QTest::newRow("299") << 299 << QByteArray("[]") << "";
        QTest::newRow("300") << 300 << message << errorText(TelmoraError::server(300, "duplicate key"));
        QTest::newRow("302 never followed") << 302 << QByteArray() << errorText(TelmoraError::server(302));
        // 401 and 403 have errors of their own, and the message in the body is dropped for them.
        QTest::newRow("401 despite a message") << 401 << message << errorText(TelmoraError::sessionExpired());
        QTest::newRow("403 despite a message") << 403 << message << errorText(TelmoraError::accessDenied());
        QTest::newRow("409 with message") << 409 << message << errorText(TelmoraError::server(409, "duplicate key"));
        // A body that is not JSON yields no message, so the expected error carries the status
        // alone.
        QTest::newRow("500 plain text") << 500 << QByteArray("boom") << errorText(TelmoraError::server(500));
    }
    void statusMapping() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QString thrown;
        try {
            // Reports only by throwing, so thrown stays empty for a status that passes.
            SupabaseRESTClient::validate(status, body);
        } catch (const TelmoraError& e) {
            thrown = errorText(e);
        }
        QCOMPARE(thrown, error);
        // The operations check the status the same way.
        m_http->enqueue(status, body);
        // The success rows carry [] as their body because select, unlike validate, also has to
        // decode it.
        QCOMPARE(awaitTask(client().select<NamedRow>("accounts", "*")).errorText(), error);
    }

    void errorMessageExtraction_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("message");
        const QString text240 = QString(240, 'a');
        // 240 letters each with a combining accent: 480 code units, 240 characters.
        QString accented240;
        // Each round adds one visible character made of two UTF-16 units. A limit on
        // QString::size() would see 480 and pass the text over, so the limit of 240 has to count
        // whole characters.
        for (int i = 0; i < 240; ++i) accented240 += QStringLiteral("e\u0301");
        const auto json = [](const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
        QTest::newRow("message") << json({{"message", "nope"}}) << std::optional<QString>("nope");
        QTest::newRow("message before msg") << json({{"msg", "second"}, {"message", "first"}})
                                            << std::optional<QString>("first");
        // A value that is not a string is passed over, not turned into "42", and the search goes
        // on to the next key.
        QTest::newRow("msg a number, error a text") << json({{"msg", 42}, {"error", "bad"}})
                                                    << std::optional<QString>("bad");
        // In the JSON text "error" comes first, since QJsonObject sorts its keys. Getting the
        // description shows that the client looks by its own priority and not by position.
        QTest::newRow("error_description before error")
            << json({{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}})
            << std::optional<QString>("Invalid login credentials");
        QTest::newRow("240 characters taken") << json({{"message", text240}}) << std::optional<QString>(text240);
        // A text that is too long is not cut to 240; the next known key is tried instead.
        QTest::newRow("241 characters passed over")
            << json({{"message", text240 + "a"}, {"msg", "short"}}) << std::optional<QString>("short");
        QTest::newRow("240 accented characters taken")
            << json({{"message", accented240}}) << std::optional<QString>(accented240);
        // An empty string still ends the search: the result is "" and neither "x" nor nothing.
        QTest::newRow("empty text qualifies") << json({{"message", ""}, {"msg", "x"}}) << std::optional<QString>("");
        QTest::newRow("no known key") << json({{"code", "23505"}}) << std::optional<QString>();
        QTest::newRow("array") << QByteArray(R"(["message"])") << std::optional<QString>();
        QTest::newRow("plain text") << QByteArray("Internal Server Error") << std::optional<QString>();
        QTest::newRow("empty") << QByteArray() << std::optional<QString>();
    }
    void errorMessageExtraction() {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, message);
        // Compares optionals, so an empty message and no message at all count as different
        // results.
        QCOMPARE(SupabaseRESTClient::errorMessage(body), message);
    }

    void serverErrorKeepsTheHint() {
        const QByteArray body =
            QString(R"({"code":"P0001","message":"Räkenskapsåret 2025 är stängt.","details":null,)"
                    R"("hint":"telmora.refusal"})")
                .toUtf8();
        // Goes through a whole select, to show that the hint survives from the reply body into the
        // error the caller gets.
        m_http->enqueue(400, body);
        const auto result = awaitTask(client().select<NamedRow>("accounts", "*"));
        const std::optional<TelmoraError> error = result.telmoraError();
        QVERIFY(error);
        QCOMPARE(error->hint(), std::optional<QString>("telmora.refusal"));
        // With this hint in the reply, refusal() gives the server's message word for word,
        // non-ASCII letters included.
        QCOMPARE(error->refusal(), std::optional<QString>("Räkenskapsåret 2025 är stängt."));
        // A null hint counts as no hint.
        QCOMPARE(SupabaseRESTClient::errorHint(R"({"message":"x","hint":null})"), std::nullopt);
    }

    // The total is what follows the slash in a Content-Range such as 0-24/3573. Anything but plain
    // digits there gives no total, which is distinct from a total of 0.
    void totalCountFromContentRange_data() {
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::newRow("range and total") << std::optional<QString>("0-24/3573") << std::optional<qint64>(3573);
        QTest::newRow("unknown total") << std::optional<QString>("0-24/*") << std::optional<qint64>();
        QTest::newRow("empty result") << std::optional<QString>("*/0") << std::optional<qint64>(0);
        QTest::newRow("trailing slash") << std::optional<QString>("0-24/") << std::optional<qint64>();
        // Without a slash the whole text is taken as the total.
        QTest::newRow("no slash") << std::optional<QString>("57") << std::optional<qint64>(57);
        // QString's own number parsing skips leading blanks, so it alone would give 12 here.
        QTest::newRow("blank before total") << std::optional<QString>("0-24/ 12") << std::optional<qint64>();
        QTest::newRow("no header") << std::optional<QString>() << std::optional<qint64>();
    }
    void totalCountFromContentRange() {
        QFETCH(std::optional<QString>, header);
        QFETCH(std::optional<qint64>, total);
        HTTPResponse response{206, {}, "[]"};
        // Inserted only when the row has a value, so "no header" tests a missing entry and not an
        // empty one.
        if (header) response.headers.insert("content-range", *header);
        QCOMPARE(SupabaseRESTClient::totalCount(response), total);
    }

    void selectDecodesRowsAndTotal() {
        m_http->enqueue(200, R"([{"id":"a","name":"Kassa"},{"id":"b","name":"Bank"}])", {{"content-range", "0-1/2"}});
        const auto rows = awaitTask(client().select<NamedRow>("accounts", "*"));
        QVERIFY2(rows.ok(), qPrintable(rows.errorText()));
        QCOMPARE(rows.value->rows, (QList<NamedRow>{{"a", "Kassa"}, {"b", "Bank"}}));
        QCOMPARE(rows.value->totalCount, std::optional<qint64>(2));  // reported even without count

        m_http->enqueue(200, "[]", {{"content-range", "*/0"}});
        // The arguments after the columns are filters, order, limit, offset and count: this asks
        // for at most 10 rows, without an offset, and with the total.
        const auto empty = awaitTask(client().select<NamedRow>("accounts", "*", {}, {}, 10, {}, true));
        QVERIFY(empty.ok());
        QVERIFY(empty.value->rows.isEmpty());
        QCOMPARE(empty.value->totalCount, std::optional<qint64>(0));
    }

    void badRepliesFailAsDecoding_data() {
        QTest::addColumn<QByteArray>("body");
        // The object would be a good row by itself, but select requires an array around its rows.
        QTest::newRow("object instead of array") << QByteArray(R"({"id":"a"})");
        // The first row is good and the second has a number as id. The caller must get an error,
        // not a list that is silently one row short.
        QTest::newRow("one bad row fails the reply") << QByteArray(R"([{"id":"a"},{"id":7}])");
        QTest::newRow("not JSON") << QByteArray("<html>");
        // No body is not the same as an empty list, which the server writes as [].
        QTest::newRow("empty body") << QByteArray();
    }
    void badRepliesFailAsDecoding() {
        QFETCH(QByteArray, body);
        m_http->enqueue(200, body);
        QCOMPARE(awaitTask(client().select<NamedRow>("accounts", "*")).errorText(),
                 errorText(TelmoraError::decoding()));
    }

    void failingTokenProviderSendsNothing() {
        m_tokens = std::make_shared<StaticTokenProvider>(TelmoraError::notAuthenticated());
        QCOMPARE(awaitTask(client().select<NamedRow>("accounts", "*")).errorText(),
                 errorText(TelmoraError::notAuthenticated()));
        // Both the reading and the calling path are tried; the provider's error must come through
        // either one unchanged.
        QCOMPARE(awaitTask(client().rpc<JSONValue>("next_invoice_number", {})).errorText(),
                 errorText(TelmoraError::notAuthenticated()));
        QVERIFY(m_http->requests().isEmpty());
    }

    // A token the backend's clock has run out (ours is behind) is renewed once and the request
    // sent again, unchanged but for the token, before anything reaches the caller.
    void a401IsSentOnceMoreWithARenewedToken_data() {
        // An absent value stands for a provider that has no new token to give.
        QTest::addColumn<std::optional<QString>>("renewal");
        // The replies in the order they are answered. Their number is also the number of requests
        // expected, so {401, 401} says that there is no third attempt.
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QString>("error");
        QTest::newRow("renewed, then answered") << std::optional<QString>("token-2") << QList<int>{401, 200} << "";
        QTest::newRow("renewed, still refused")
            << std::optional<QString>("token-2") << QList<int>{401, 401} << errorText(TelmoraError::sessionExpired());
        QTest::newRow("cannot renew") << std::optional<QString>() << QList<int>{401}
                                      << errorText(TelmoraError::sessionExpired());
    }
    void a401IsSentOnceMoreWithARenewedToken() {
        QFETCH(std::optional<QString>, renewal);
        QFETCH(QList<int>, statuses);
        QFETCH(QString, error);
        m_tokens->renewal = renewal;
        for (int status : statuses) m_http->enqueue(status, status == 200 ? QByteArray("{}") : QByteArray());
        // A call with a body is used on purpose, so that the repeated request has to carry the
        // body again.
        const auto result = awaitTask(client().rpc<JSONValue>("send_invoice", {{"_id", JSONValue::string("i-1")}}));
        QCOMPARE(result.errorText(), error);
        QCOMPARE(m_http->requests().size(), statuses.size());
        // The provider is told which token was refused, and is asked once only, even when the
        // renewed token is refused too.
        QCOMPARE(m_tokens->renewedFrom, QStringList{"token-1"});
        const HTTPRequest& first = m_http->requests().first();
        QCOMPARE(first.headers, with({{"Content-Type", "application/json"}}));
        if (statuses.size() == 2) {
            // Starts from the first request and changes one header. Comparing the whole then
            // proves that method, URL and body were repeated as they were.
            HTTPRequest expected = first;
            expected.headers.insert("Authorization", "Bearer token-2");
            QCOMPARE(m_http->lastRequest(), expected);
        }
    }

    void transportErrorsPassUnchanged() {
        // The transport fails here instead of answering, so there is no status to map and the
        // error must pass through as it is.
        m_http->enqueueError(TelmoraError::network());
        QCOMPARE(awaitTask(client().select<NamedRow>("accounts", "*")).errorText(), errorText(TelmoraError::network()));
    }

    void rpcSendsItsParametersAsOneObject() {
        m_http->enqueue(200, R"({"transaction_id":"t-1","voucher_id":"v-1"})");
        // The parameters mix text, a fraction, a nested array and null. The null has to be sent as
        // an explicit key, not left out.
        const auto result = awaitTask(client().rpc<JSONValue>(
            "post_bookkeeping_transaction",
            {{"_business_id", JSONValue::string("b-1")}, {"_gross", JSONValue::number(125.5)},
             {"_lines", JSONValue::array({JSONValue::integer(1)})}, {"_note", JSONValue::null()}}));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(*result.value, JSONValue::object({{"transaction_id", JSONValue::string("t-1")},
                                                   {"voucher_id", JSONValue::string("v-1")}}));
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("POST"));
        QCOMPARE(encodedURL(request), QStringLiteral("https://project.example/rest/v1/rpc/post_bookkeeping_transaction"));
        QCOMPARE(request.headers, with({{"Content-Type", "application/json"}}));
        // Decoded before comparing, so this line checks the values; how they are written is
        // checked next.
        QCOMPARE(JSONValue::decode(*request.body),
                 JSONValue::object({{"_business_id", JSONValue::string("b-1")}, {"_gross", JSONValue::number(125.5)},
                                    {"_lines", JSONValue::array({JSONValue::integer(1)})},
                                    {"_note", JSONValue::null()}}));
        // None of the values contains a blank, so any blank or line feed found would come from
        // formatting.
        QVERIFY(!request.body->contains(' ') && !request.body->contains('\n'));  // compact
    }

    void rpcResults() {
        // An empty parameter object is still a body.
        m_http->enqueue(200, R"("v-2")");
        // A function may return a bare JSON string, and the caller gets its text without the
        // quotes.
        const auto text = awaitTask(client().rpc<QString>("reverse_voucher", {}));
        QCOMPARE(text.value, std::optional<QString>("v-2"));
        QCOMPARE(*m_http->lastRequest().body, QByteArray("{}"));

        m_http->enqueue(200, "7");
        QCOMPARE(awaitTask(client().rpc<JSONValue>("next_invoice_number", {})).value,
                 std::optional<JSONValue>(JSONValue::integer(7)));

        m_http->enqueue(204, "");
        // EmptyResponse accepts whatever the body holds: nothing with a 204 here, an object with a
        // 200 below.
        QVERIFY(awaitTask(client().rpc<EmptyResponse>("f", {})).ok());
        m_http->enqueue(200, R"({"anything":[1,2]})");
        QVERIFY(awaitTask(client().rpc<EmptyResponse>("f", {})).ok());
        m_http->enqueue(200, "");
        // The same empty body is an error once the caller expects a result, for a row type and for
        // JSONValue alike.
        QCOMPARE(awaitTask(client().rpc<NamedRow>("f", {})).errorText(), errorText(TelmoraError::decoding()));
        m_http->enqueue(200, "");
        QCOMPARE(awaitTask(client().rpc<JSONValue>("f", {})).errorText(), errorText(TelmoraError::decoding()));
    }

    void nonFiniteNumberSendsNothing() {
        // JSON cannot write infinity, so encoding the body fails before there is a request to
        // send.
        const auto result = awaitTask(
            client().rpc<JSONValue>("f", {{"_amount", JSONValue::number(std::numeric_limits<double>::infinity())}}));
        QVERIFY(!result.ok());
        QVERIFY(!result.telmoraError());  // the encoder's own error, unchanged
        QVERIFY(m_http->requests().isEmpty());
    }

    void insertReturnsTheFirstRow() {
        // Two rows come back, so that taking the first and ignoring the other can be told apart
        // from needing exactly one.
        m_http->enqueue(201, R"([{"id":"c-1","name":"Acme"},{"id":"c-2","name":"Other"}])");
        const auto row = awaitTask(client().insert<NamedRow>("customers", {{"name", JSONValue::string("Acme")}}));
        QCOMPARE(row.value, std::optional<NamedRow>(NamedRow{"c-1", "Acme"}));
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("POST"));
        QCOMPARE(encodedURL(request), QStringLiteral("https://project.example/rest/v1/customers"));
        // Prefer: return=representation asks PostgREST to send the written rows back. Without it
        // there would be no row in the reply to decode.
        QCOMPARE(request.headers, with({{"Content-Type", "application/json"}, {"Prefer", "return=representation"}}));
        QCOMPARE(*request.body, QByteArray(R"({"name":"Acme"})"));

        m_http->enqueue(201, "[]");
        // An insert has to produce a row, so an empty array is an error here, unlike in the update
        // below.
        QCOMPARE(awaitTask(client().insert<NamedRow>("customers", {})).errorText(), errorText(TelmoraError::decoding()));
    }

    void updateSendsFiltersAndValues() {
        m_http->enqueue(200, "[]");
        // The values come first and the filters second: the values go into the body, the filters
        // into the URL.
        const auto rows = awaitTask(client().update<NamedRow>(
            "bookkeeping_transactions", {{"customer_id", JSONValue::string("c-1")}},
            {PostgRESTFilter::eq("id", "t-1"), PostgRESTFilter::eq("business_id", "b-1")}));
        QVERIFY(rows.ok());
        QVERIFY(rows.value->isEmpty());  // nothing matched: not an error
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("PATCH"));
        // PostgREST joins query filters with a logical and, so only a row matching both id and
        // business_id is changed.
        QCOMPARE(encodedURL(request),
                 QStringLiteral("https://project.example/rest/v1/bookkeeping_transactions?id=eq.t-1&business_id=eq.b-1"));
        QCOMPARE(request.headers, with({{"Content-Type", "application/json"}, {"Prefer", "return=representation"}}));
        QCOMPARE(*request.body, QByteArray(R"({"customer_id":"c-1"})"));
    }

    void deleteSendsNoBody() {
        m_http->enqueue(200, R"([{"id":"i-1"}])");
        const auto rows = awaitTask(client().delete_<NamedRow>("invoice_lines", {PostgRESTFilter::eq("invoice_id", "i-1")}));
        // The reply has no name, which NamedRow turns into an empty string.
        QCOMPARE(rows.value, std::optional<QList<NamedRow>>(QList<NamedRow>{NamedRow{"i-1", ""}}));
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("DELETE"));
        QCOMPARE(encodedURL(request), QStringLiteral("https://project.example/rest/v1/invoice_lines?invoice_id=eq.i-1"));
        // There is no body, so no Content-Type goes out, but the deleted rows are still asked for.
        QCOMPARE(request.headers, with({{"Prefer", "return=representation"}}));
        QVERIFY(!request.body);
    }

    void unfilteredWritesAreRefusedBeforeTheToken() {
        // This provider fails when asked. Getting the refusal text and not its error already shows
        // that the filter check comes first.
        m_tokens = std::make_shared<StaticTokenProvider>(TelmoraError::notAuthenticated());
        // Without a filter, PostgREST would apply the write to every row the user may change, so
        // an empty filter list is refused in the client.
        QCOMPARE(awaitTask(client().update<NamedRow>("customers", {{"name", JSONValue::string("x")}}, {})).errorText(),
                 errorText(TelmoraError::rejectedPayload("update requires a filter")));
        QCOMPARE(awaitTask(client().delete_<NamedRow>("customers", {})).errorText(),
                 errorText(TelmoraError::rejectedPayload("delete requires a filter")));
        QCOMPARE(m_tokens->calls(), 0);
        QVERIFY(m_http->requests().isEmpty());
    }
};

// The guiless main makes a QCoreApplication, which gives the tests an event loop without needing a
// display.
QTEST_GUILESS_MAIN(SupabaseRESTClientTest)
#include "tst_SupabaseRESTClient.moc"
