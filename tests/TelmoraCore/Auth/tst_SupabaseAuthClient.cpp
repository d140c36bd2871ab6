/*
 * Drives SupabaseAuthClient against a recording HTTP client and checks both sides of each
 * exchange: the request that goes out, and the session, user or TelmoraError made from the
 * scripted answer. A new http and tokens pair is made before each data row, and client() wraps
 * that pair, so a test queues its answer on http first, awaits the call, and then reads what was
 * recorded. The request and refusal tables carry the wire contract: exact URL, headers and JSON
 * body on the way out, and the order in which status and message text decide the error on the way
 * back.
 */
#include "TelmoraCore/Auth/SupabaseAuthClient.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>

#include <functional>

Q_DECLARE_METATYPE(std::optional<TelmoraError>)

namespace {

// Serves twice in the expected headers: as apikey on every request, and as the Bearer credential
// of the calls that are made without a user token.
const QString key = QStringLiteral("sb_publishable_test_key");

TelmoraConfiguration configuration()
{
    return TelmoraConfiguration(QUrl("http://127.0.0.1:54321"), key, QUrl("https://telmora.example"),
                                "telmora-native", "app", 3600.0, 33554432);
}

// Fixed to UTC, so that no expected expiry depends on the time zone of the machine running the
// tests.
QDateTime at(qint64 unixSeconds) { return QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC); }

// Builds the smallest answer that decodes into a session, an access token and a user with an id,
// then lays extra over it. Neither expiry nor refresh token is included, so a row that wants one
// has to add it.
QByteArray tokenAnswer(QJsonObject extra = {})
{
    QJsonObject answer{{"access_token", "access-1"}, {"user", QJsonObject{{"id", "user-1"}, {"email", "a@b.se"}}}};
    // insert() replaces a key that is already there, so extra can override the defaults as well as
    // add to them.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        answer.insert(it.key(), it.value());
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// A request without a body reads as an empty object here, the same as a body of {}. A test that
// cares about the difference has to look at request.body itself, as requests() does.
QJsonObject bodyOf(const HTTPRequest& request) { return QJsonDocument::fromJson(request.body.value_or("")).object(); }

using Operation = std::function<Awaited<void>(const SupabaseAuthClient&)>;

// Keeps the error and discards the value, so that calls returning a session or a user fit the same
// Operation type as those that return nothing.
template <class T> Awaited<void> dropValue(Awaited<T> result) { return Awaited<void>{result.error}; }

} // namespace

// Lets the test table hold an Operation in a QVariant. It stands outside the unnamed namespace
// because the macro specialises a Qt template and must be used at global scope.
Q_DECLARE_METATYPE(Operation)

class SupabaseAuthClientTest : public QObject {
    Q_OBJECT
    std::shared_ptr<RecordingHTTPClient> http;
    // Answers "never-used" if asked for a token. It is shared with the client so that requests()
    // can count the calls made to it.
    std::shared_ptr<StaticTokenProvider> tokens;

    // Builds a new client at each call, but always on the current http and tokens. Two calls in
    // one test therefore draw on the same queue of answers and add to the same list of requests.
    SupabaseAuthClient client() const { return SupabaseAuthClient{SupabaseRESTClient(configuration(), tokens, http)}; }

private slots:
    // Qt Test runs this before every data row, so request counts start at zero and an answer left
    // over from one row cannot reach the next.
    void init()
    {
        http = std::make_shared<RecordingHTTPClient>();
        tokens = std::make_shared<StaticTokenProvider>(QStringLiteral("never-used"));
    }

    void requests_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QJsonObject>("body"); // empty: no body at all
        const QDateTime now = at(1'700'000'000);
        const QUrl redirect("telmora-native://app/reset-password?state=abc");

        // The blanks and capitals of the address and the non-ASCII letter of the password are
        // expected back unchanged: the client neither trims nor lowers what the user typed.
        QTest::newRow("password") << Operation([=](const SupabaseAuthClient& c) {
            return dropValue(awaitTask(c.signInWithPassword(" A@b.se ", "pw Ö", now)));
        }) << "POST" << "http://127.0.0.1:54321/auth/v1/token?grant_type=password" << key
                                  << QJsonObject{{"email", " A@b.se "}, {"password", "pw Ö"}};
        QTest::newRow("refresh") << Operation([=](const SupabaseAuthClient& c) {
            return dropValue(awaitTask(c.refreshSession("r-1", now)));
        }) << "POST" << "http://127.0.0.1:54321/auth/v1/token?grant_type=refresh_token" << key
                                 << QJsonObject{{"refresh_token", "r-1"}};
        // Code and verifier are both plain strings, so the compiler would accept them swapped. The
        // distinct values make such a swap show up in the body.
        QTest::newRow("pkce") << Operation([=](const SupabaseAuthClient& c) {
            return dropValue(awaitTask(c.exchangeCodeForSession("code-1", "verifier-1", now)));
        }) << "POST" << "http://127.0.0.1:54321/auth/v1/token?grant_type=pkce" << key
                              << QJsonObject{{"auth_code", "code-1"}, {"code_verifier", "verifier-1"}};
        // The redirect is expected twice, in the query and in the body. In the query the "=" of
        // its own state=abc becomes %3D, which keeps it part of the redirect_to value; in the body
        // the URL stands as written. create_user is false, so asking for a link must not ask for a
        // new account.
        QTest::newRow("magic link") << Operation([=](const SupabaseAuthClient& c) {
            return awaitTask(c.sendMagicLink("a@b.se", "challenge-1", QUrl("telmora-native://app/dashboard?state=abc")));
        }) << "POST" << "http://127.0.0.1:54321/auth/v1/otp?redirect_to=telmora-native://app/dashboard?state%3Dabc" << key
                                    << QJsonObject{{"email", "a@b.se"},
                                                   {"create_user", false},
                                                   {"code_challenge", "challenge-1"},
                                                   {"code_challenge_method", "s256"},
                                                   {"redirect_to", "telmora-native://app/dashboard?state=abc"}};
        // Takes the same challenge and redirect as the magic link, but the body must not hold
        // create_user: bodies are compared whole, so an extra key fails the row.
        QTest::newRow("recovery") << Operation([=](const SupabaseAuthClient& c) {
            return awaitTask(c.sendPasswordRecovery("a@b.se", "challenge-1", redirect));
        }) << "POST" << "http://127.0.0.1:54321/auth/v1/recover?redirect_to=telmora-native://app/reset-password?state%3Dabc" << key
                                  << QJsonObject{{"email", "a@b.se"},
                                                 {"code_challenge", "challenge-1"},
                                                 {"code_challenge_method", "s256"},
                                                 {"redirect_to", "telmora-native://app/reset-password?state=abc"}};
        // The credential is now the user's token while apikey stays the publishable key. The empty
        // object stands for a POST that has no body.
        QTest::newRow("logout") << Operation([=](const SupabaseAuthClient& c) { return awaitTask(c.logout("user-token")); })
                                << "POST" << "http://127.0.0.1:54321/auth/v1/logout" << "user-token" << QJsonObject{};
        QTest::newRow("user") << Operation([=](const SupabaseAuthClient& c) {
            return dropValue(awaitTask(c.fetchUser("user-token")));
        }) << "GET" << "http://127.0.0.1:54321/auth/v1/user" << "user-token" << QJsonObject{};
    }

    // Runs one row's operation and compares the single request it leaves behind with the row's
    // columns, field by field.
    void requests()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, method);
        QFETCH(QString, url);
        QFETCH(QString, credential);
        QFETCH(QJsonObject, body);
        // The id is added at the top level, beside the nested user, so this one answer decodes
        // both as a session and as a user.
        http->enqueue(200, tokenAnswer({{"id", "user-1"}})); // also a user object for fetchUser
        // The wait happens inside the operation, so the temporary client lives until the result is
        // there.
        const Awaited<void> result = operation(client());
        QVERIFY(result.ok());
        // Checked before lastRequest() is read: it proves that there is a request to read, and
        // that the call did not send a second one.
        QCOMPARE(http->requests().size(), 1);
        const HTTPRequest& request = http->lastRequest();
        QCOMPARE(request.method, method);
        // Fully encoded, because the default form of toString() is meant for reading and can show
        // some escapes decoded, which would blur the %3D that the redirect rows look for.
        QCOMPARE(request.url.toString(QUrl::FullyEncoded), url);
        QVERIFY(!request.allowsRedirects);
        QMap<QString, QString> headers{{"apikey", key}, {"Accept", "application/json"}, {"Authorization", "Bearer " + credential}};
        if (!body.isEmpty())
            headers.insert("Content-Type", "application/json");
        // The whole map is compared, so an unexpected header fails the test just as a missing one
        // does. Content-Type belongs there only when a body is sent.
        QCOMPARE(request.headers, headers);
        // bodyOf() cannot tell a missing body from an empty object, so presence is checked on its
        // own.
        QCOMPARE(request.body.has_value(), !body.isEmpty());
        QCOMPARE(bodyOf(request), body);
        // The Bearer value must come from the key or from the token passed in. These calls must
        // not ask the token provider.
        QCOMPARE(tokens->calls(), 0);
    }

    void refusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<TelmoraError>("expected");
        // One-key answers. The rows vary the key between error_description, msg, message and
        // error, since the text has to be found under each of them.
        const auto text = [](const char* k, const QString& v) {
            return QJsonDocument(QJsonObject{{k, v}}).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("400 credentials, capitals") << 400 << text("error_description", "INVALID Login Credentials")
                                                   << TelmoraError::invalidCredentials();
        QTest::newRow("401 invalid grant") << 401 << text("msg", "Invalid Grant: refresh token revoked")
                                           << TelmoraError::invalidCredentials();
        QTest::newRow("400 not confirmed") << 400 << text("message", "Email not confirmed")
                                           << TelmoraError::emailNotConfirmed();
        QTest::newRow("401 not confirmed") << 401 << text("error", "email NOT confirmed")
                                           << TelmoraError::emailNotConfirmed();
        // When both phrases occur, wrong credentials win over the unconfirmed address, so the
        // order of the two checks matters.
        QTest::newRow("both phrases") << 400 << text("message", "invalid login credentials; email not confirmed")
                                      << TelmoraError::invalidCredentials();
        QTest::newRow("400 empty body") << 400 << QByteArray() << TelmoraError::invalidCredentials();
        QTest::newRow("400 not an object") << 400 << QByteArray("[\"invalid\"]") << TelmoraError::invalidCredentials();
        // A text of 241 characters is treated as if there were none, so the result is the same as
        // for the empty body above and the long text never reaches the error.
        QTest::newRow("400 message too long") << 400 << text("message", QString(241, 'x'))
                                              << TelmoraError::invalidCredentials();
        // The text comes back with its capitals intact: letter case is ignored for recognising the
        // phrases, but not changed in what is reported.
        QTest::newRow("400 other text") << 400 << text("error_description", "Password Should Be Longer")
                                        << TelmoraError::server(400, QStringLiteral("Password Should Be Longer"));
        // The message key is present but holds the number 5, so it is passed over and the string
        // under error is used.
        QTest::newRow("400 first usable key") << 400
                                              << QByteArray(R"({"message":5,"error":"Bad Code Verifier"})")
                                              << TelmoraError::server(400, QStringLiteral("Bad Code Verifier"));
        // The status decides before the text does: the credentials phrase that would count on a
        // 400 is ignored on a 429.
        QTest::newRow("429") << 429 << text("message", "invalid login credentials")
                             << TelmoraError::server(429, L10n::string("error.tooManyAttempts"));
        // An address gets one e-mail a minute; the service says so in these words, other limits in others.
        const auto limit = [](const char* code, const char* message) {
            return QJsonDocument(QJsonObject{{"code", 429}, {"error_code", code}, {"msg", message}})
                .toJson(QJsonDocument::Compact);
        };
        QTest::newRow("429 link within the minute")
            << 429 << limit("over_email_send_rate_limit", "For security purposes, you can only request this after 42 seconds.")
            << TelmoraError::server(429, L10n::string("error.linkJustSent"));
        QTest::newRow("429 link within the minute, older wording")
            << 429 << limit("over_email_send_rate_limit", "For security purposes, you can only request this once every 60 seconds")
            << TelmoraError::server(429, L10n::string("error.linkJustSent"));
        // Carries the same error_code as the two rows before it but not their wording, so the code
        // alone must not lead to the "link just sent" text.
        QTest::newRow("429 e-mails of the whole service")
            << 429 << limit("over_email_send_rate_limit", "Email rate limit exceeded")
            << TelmoraError::server(429, L10n::string("error.tooManyAttempts"));
        QTest::newRow("429 e-mails from one client")
            << 429 << limit("over_email_send_rate_limit", "Too many e-mails requested. Try again later.")
            << TelmoraError::server(429, L10n::string("error.tooManyAttempts"));
        QTest::newRow("429 requests") << 429 << limit("over_request_rate_limit", "Request rate limit reached")
                                      << TelmoraError::server(429, L10n::string("error.tooManyAttempts"));
        QTest::newRow("500 no body") << 500 << QByteArray() << TelmoraError::server(500);
        // The phrases are interpreted on 400 and 401. On a 403 the same words are only passed on
        // as the server's message.
        QTest::newRow("403") << 403 << text("message", "invalid login credentials")
                             << TelmoraError::server(403, QStringLiteral("invalid login credentials"));
        QTest::newRow("404 with text") << 404 << text("msg", "Flow state not found")
                                       << TelmoraError::server(404, QStringLiteral("Flow state not found"));
        // Requests go out with redirects disallowed, so a 302 arrives as an answer of its own and
        // is reported as a server error.
        QTest::newRow("302 redirect") << 302 << QByteArray() << TelmoraError::server(302);
    }

    // Sends each refusal through a call that returns a session and through one that returns
    // nothing, since both must map it to the same error.
    void refusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(TelmoraError, expected);
        http->enqueue(status, body);
        const auto signIn = awaitTask(client().signInWithPassword("a@b.se", "pw", at(0)));
        QCOMPARE(signIn.telmoraError(), std::optional(expected));
        // An answer is used up by one request, so the second call needs its own.
        http->enqueue(status, body);
        const auto send = awaitTask(client().sendPasswordRecovery("a@b.se", "c", QUrl("telmora-native://app/x")));
        QCOMPARE(send.telmoraError(), std::optional(expected));
    }

    void tooManyAttemptsIsTranslated()
    {
        // A text that is empty or equal to its own key counts as untranslated.
        for (const char* key : {"error.tooManyAttempts", "error.linkJustSent"}) {
            const QString text = L10n::string(QString::fromLatin1(key));
            QVERIFY2(!text.isEmpty() && text != QLatin1String(key), key);
        }
        // The 429 rows build their expected errors from these same texts. Were the two equal,
        // those rows could no longer tell the two cases apart.
        QVERIFY(L10n::string("error.linkJustSent") != L10n::string("error.tooManyAttempts"));
    }

    // Errors raised below the client, before there is a status to interpret, must reach the caller
    // unchanged and not be turned into a server or decoding error.
    void transportErrorsPassThrough()
    {
        http->enqueueError(TelmoraError::network());
        QCOMPARE(awaitTask(client().refreshSession("r", at(0))).telmoraError(), std::optional(TelmoraError::network()));
        http->enqueueError(TelmoraError::rejectedPayload("response exceeds the size limit"));
        QCOMPARE(awaitTask(client().sendMagicLink("a", "c", QUrl("x://y"))).telmoraError(),
                 std::optional(TelmoraError::rejectedPayload("response exceeds the size limit")));
    }

    void sessionFromTokenAnswer_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QDateTime>("expiresAt");
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<QString>("tokenType");
        const qint64 now = 1'700'000'000;
        // Both expiries are given and disagree: expires_in would yield 1,700,000,010, but the
        // absolute 1,800,000,000 is taken. The token type also keeps its capital, while the
        // default is lower case.
        QTest::newRow("expires_at wins") << QJsonObject{{"expires_at", 1'800'000'000}, {"expires_in", 10},
                                                        {"refresh_token", "r"}, {"token_type", "Bearer"}}
                                         << at(1'800'000'000) << "r" << "Bearer";
        // Fractions of a second survive: 90.5 seconds become 90,500 milliseconds after the time
        // passed in.
        QTest::newRow("expires_in") << QJsonObject{{"expires_in", 90.5}} << at(now).addMSecs(90'500) << "" << "bearer";
        QTest::newRow("nothing") << QJsonObject{} << at(now + 3600) << "" << "bearer";
        // A JSON null counts as an absent key, so the expiry falls back to 3600 seconds from now
        // and the refresh token to an empty string.
        QTest::newRow("nulls") << QJsonObject{{"expires_at", QJsonValue::Null}, {"refresh_token", QJsonValue::Null}}
                               << at(now + 3600) << "" << "bearer";
    }

    void sessionFromTokenAnswer()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QDateTime, expiresAt);
        QFETCH(QString, refreshToken);
        QFETCH(QString, tokenType);
        http->enqueue(200, tokenAnswer(extra));
        // The time passed in is the base for relative expiries, and must equal the now of the data
        // table.
        const auto result = awaitTask(client().exchangeCodeForSession("c", "v", at(1'700'000'000)));
        QVERIFY(result.ok());
        const AuthSession expected{"access-1", refreshToken, expiresAt, tokenType,
                                   AuthUser{"user-1", QStringLiteral("a@b.se"), std::nullopt}};
        QCOMPARE(*result.value, expected);
    }

    // All of these arrive with status 200, so only the content can cause the error. The third row
    // shows that a number written as text is not converted.
    void undecodableTokenAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no user") << QByteArray(R"({"access_token":"a"})");
        QTest::newRow("no access token") << QByteArray(R"({"user":{"id":"u"}})");
        QTest::newRow("expires_in as text") << QByteArray(R"({"access_token":"a","expires_in":"60","user":{"id":"u"}})");
        QTest::newRow("user id missing") << QByteArray(R"({"access_token":"a","user":{"email":"x"}})");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html") << QByteArray("<html>");
    }

    void undecodableTokenAnswers()
    {
        QFETCH(QByteArray, body);
        http->enqueue(200, body);
        QCOMPARE(awaitTask(client().signInWithPassword("a", "b", at(0))).telmoraError(),
                 std::optional(TelmoraError::decoding()));
    }

    // Whatever becomes of the request, logout reports success. The loop uses up the three queued
    // outcomes in order: a 401, a 500 and a network error.
    void logoutNeverFails()
    {
        http->enqueue(401, QByteArray(R"({"message":"invalid"})"));
        http->enqueue(500);
        http->enqueueError(TelmoraError::network());
        for (int i = 0; i < 3; ++i)
            QVERIFY(awaitTask(client().logout("t")).ok());
        QCOMPARE(http->requests().size(), 3);

        // A backend URL that cannot be used ends it quietly, before anything is sent.
        const SupabaseAuthClient broken{SupabaseRESTClient(
            TelmoraConfiguration(QUrl("not a url"), key, QUrl(), "telmora-native", "app", 3600, 1), tokens, http)};
        QVERIFY(awaitTask(broken.logout("t")).ok());
        QCOMPARE(http->requests().size(), 3);
        // The same unusable URL does surface from another call, which shows that the silence above
        // belongs to logout and not to the REST client.
        QCOMPARE(awaitTask(broken.refreshSession("r", at(0))).telmoraError(),
                 std::optional(TelmoraError::rejectedPayload("invalid supabase url")));
    }

    void fetchUserDecodes()
    {
        // Covers three things at once: a null email becomes no value, created_at stays text, and
        // the unknown role is ignored.
        http->enqueue(200, QByteArray(R"({"id":"u-9","email":null,"created_at":"2025-01-01T00:00:00Z","role":"x"})"));
        const auto result = awaitTask(client().fetchUser("t"));
        QCOMPARE(*result.value, (AuthUser{"u-9", std::nullopt, QStringLiteral("2025-01-01T00:00:00Z")}));
        // Valid JSON of the wrong shape, an array where an object is needed, is a decoding error
        // too.
        http->enqueue(200, QByteArray("[]"));
        QCOMPARE(awaitTask(client().fetchUser("t")).telmoraError(), std::optional(TelmoraError::decoding()));
    }
};

QTEST_MAIN(SupabaseAuthClientTest)
#include "tst_SupabaseAuthClient.moc"
