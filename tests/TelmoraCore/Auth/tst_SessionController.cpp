/*
 * Runs a session controller against a scripted HTTP service, a secret store that can be told to
 * fail and a clock moved by hand. Each test starts from the objects built in init(), sets
 * http->respond to decide the answers, runs a controller task with awaitTask and then compares the
 * session in memory, the cached copy and the stored bytes. Where operations must overlap, a Gate
 * holds refresh requests while something else runs, and opening it delivers the late answer. The
 * background retry tests wait in real time.
 */
#include "TelmoraCore/Auth/SessionController.h"

#include "support/AuthTestSupport.h"
#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

#include <coroutine>
#include <functional>

Q_DECLARE_METATYPE(std::optional<HTTPResponse>)

namespace {

// The base address, link scheme and link host given here are repeated as literals in the links and
// request checks of the tests below, so a change has to be made in both places.
TelmoraConfiguration configuration()
{
    return TelmoraConfiguration(QUrl("http://127.0.0.1:54321"), "sb_publishable_test", QUrl("https://telmora.example"),
                                "telmora-native", "app", 3600.0, 33554432);
}

// Requests wait here until the test opens it.
class Gate {
public:
    // Once true it stays true: later callers of wait() pass without suspending.
    bool isOpen = false;
    // The flag is set before anything is resumed, so a coroutine that comes back to wait() while
    // it runs goes straight on instead of joining a list nobody will resume again.
    void open()
    {
        isOpen = true;
        // Moving the handles out leaves m_waiting empty, so a second open() cannot resume a handle
        // twice. Each resume() runs its coroutine on this stack until it next suspends or ends,
        // which lets tests check results right after open().
        const auto waiting = std::move(m_waiting);
        for (auto handle : waiting)
            handle.resume();
    }
    // The awaiter keeps a plain pointer to the gate, so the gate must outlive every coroutine that
    // is about to suspend on it.
    auto wait()
    {
        struct Awaiter {
            Gate* gate;
            bool await_ready() const noexcept { return gate->isOpen; }
            void await_suspend(std::coroutine_handle<> handle) { gate->m_waiting.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    // These handles are not owned. A gate that is destroyed unopened does not destroy or resume
    // its waiters; they simply stay suspended.
    std::vector<std::coroutine_handle<>> m_waiting;
};

// Records every request and answers through the test's handler; refresh grants can be held
// at a gate so that other operations run while one is under way.
class ScriptedAuthService final : public HTTPClient {
public:
    // Runs when the request is answered, not when it is sent, so for a held request the handler in
    // place when the gate opens decides. A handler may throw, and the exception then reaches
    // whoever awaits send().
    std::function<HTTPResponse(const HTTPRequest&)> respond;
    // Borrowed, and null when nothing is to be held. It is read when a request arrives; one that
    // already waits keeps its own pointer to the gate, so clearing this field does not release it.
    Gate* refreshGate = nullptr;
    QList<HTTPRequest> requests;

    // The request is taken by value because the coroutine may suspend at the gate and still needs
    // it afterwards for the handler.
    QCoro::Task<HTTPResponse> send(HTTPRequest request) override
    {
        // Recorded before the gate, so a refresh that is still held already counts. The tests use
        // this to see how many refreshes are under way.
        requests.append(request);
        // Sign-in, code exchange and sign-out pass even while a gate is set; only refresh grants
        // wait.
        if (refreshGate && isRefresh(request))
            co_await refreshGate->wait();
        co_return respond(request);
    }

    // The grant type travels in the query of the address, not in the body. A request without one
    // gives an empty string.
    static QString grant(const HTTPRequest& request)
    {
        return QUrlQuery(request.url).queryItemValue("grant_type");
    }
    static bool isRefresh(const HTTPRequest& request) { return grant(request) == "refresh_token"; }
    static QJsonObject body(const HTTPRequest& request)
    {
        // A missing or unreadable body becomes an empty object, so a test that expects fields
        // fails on the comparison instead of crashing.
        return QJsonDocument::fromJson(request.body.value_or("")).object();
    }
    // The path must match exactly. An empty grantType counts every request to that path, while
    // "refresh_token" leaves out the sign-in that went to the same token endpoint.
    int count(const QString& path, const QString& grantType = {}) const
    {
        int n = 0;
        for (const HTTPRequest& request : requests)
            n += request.url.path() == path && (grantType.isEmpty() || grant(request) == grantType);
        return n;
    }
};

HTTPResponse tokenReply(const QString& access, const QString& refresh, qint64 expiresIn = 3600,
                        const QString& user = "user-1")
{
    const QJsonObject answer{{"access_token", access},
                             {"refresh_token", refresh},
                             {"expires_in", expiresIn},
                             {"token_type", "bearer"},
                             {"user", QJsonObject{{"id", user}, {"email", user + "@example.se"}}}};
    return {200, {}, QJsonDocument(answer).toJson(QJsonDocument::Compact)};
}

// The text goes into error_description, which is where the sign-in rows put the wording that tells
// wrong credentials from an unconfirmed address, both being status 400.
HTTPResponse refusal(int status, const QString& text)
{
    return {status, {}, QJsonDocument(QJsonObject{{"error_description", text}}).toJson(QJsonDocument::Compact)};
}

// Shared between a test and a coroutine that it does not await. While done is false the call is
// still waiting; afterwards either token or error is set.
struct TokenOutcome {
    bool done = false;
    std::optional<QString> token;
    std::optional<TelmoraError> error;
};

// Calls accessToken() and files the result, so a test can start several calls without awaiting
// them. The body runs at once up to the first real suspension. The outcome is passed by value,
// which keeps it alive in the frame.
QCoro::Task<void> collectToken(SessionController* controller, std::shared_ptr<TokenOutcome> outcome)
{
    try {
        // An exception other than TelmoraError is not caught here, so done would stay false and
        // the tests that check it would fail.
        outcome->token = co_await controller->accessToken();
    } catch (const TelmoraError& error) {
        outcome->error = error;
    }
    outcome->done = true;
}

// A lambda coroutine would outlive its captures; parameters live in the frame.
QCoro::Task<void> collectRestore(SessionController* controller,
                                 std::shared_ptr<std::optional<std::optional<AuthSession>>> restored)
{
    *restored = co_await controller->restoreSession();
}

} // namespace

// The service, store and clock are shared with the controller, so a test can change an answer, a
// failure flag or the time while the controller is in use.
class SessionControllerTest : public QObject {
    Q_OBJECT
    std::shared_ptr<ScriptedAuthService> http;
    // Tests read and fill its entries directly, past the controller, under the keys "auth.session"
    // and "auth.transaction".
    std::shared_ptr<FaultySecretStore> secrets;
    // Moves only when a test calls advance(), which makes exact expiry comparisons possible.
    std::shared_ptr<ManualClock> clock;
    // Held by unique_ptr so that a test can destroy it in the middle of a request.
    std::unique_ptr<SessionController> controller;

    // The user is "user-0" while tokenReply() answers "user-1" by default, so the user id alone
    // tells a session kept as stored from a refreshed one. A negative secondsLeft gives a session
    // that has already run out.
    AuthSession storedSession(qint64 secondsLeft, const QString& access = "stored-access") const
    {
        return {access, "stored-refresh", clock->now().addSecs(secondsLeft), "bearer", AuthUser{"user-0", {}, {}}};
    }
    // Decodes the stored bytes themselves instead of asking the controller, so it shows what a
    // later start would find. No entry, like an undecodable one, gives no session.
    std::optional<AuthSession> sessionInStore() const
    {
        if (!secrets->entries.contains("auth.session"))
            return std::nullopt;
        return AuthSession::decode(secrets->entries.value("auth.session"));
    }
    // Signs in and names the refresh token after the access token: "held" comes with
    // "held-refresh". It adds one request and leaves its own handler in http->respond, so a test
    // must set the next handler after this call.
    void signInAs(const QString& access, qint64 expiresIn = 3600)
    {
        http->respond = [=](const HTTPRequest&) { return tokenReply(access, access + "-refresh", expiresIn); };
        // QVERIFY returns from this helper only: a failed sign-in is reported, but the calling
        // test goes on.
        QVERIFY(awaitTask(controller->signIn("owner@example.se", "secret")).ok());
    }
    // The result is dereferenced unchecked, so call this only after a send that stored a
    // transaction and before a callback has used it up.
    AuthTransaction pendingTransaction() const
    {
        return *AuthTransaction::decode(secrets->entries.value("auth.transaction"));
    }
    // Builds the link by plain joining without escaping, so the code and state must hold only
    // characters that may stand in a query as they are.
    QString callbackLink(const QString& path, const QString& state, const QString& code = "auth-code-0123456789") const
    {
        return "telmora-native://app" + path + "?code=" + code + "&state=" + state;
    }

private slots:
    void init()
    {
        http = std::make_shared<ScriptedAuthService>();
        // Until a test sets its own handler each request fails with 500, so a request nobody
        // expected cannot pass for a success.
        http->respond = [](const HTTPRequest&) { return HTTPResponse{500, {}, {}}; };
        secrets = std::make_shared<FaultySecretStore>();
        clock = std::make_shared<ManualClock>();
        // The client shares http with the fixture, so a handler assigned later applies to this
        // controller too.
        const SupabaseAuthClient auth{SupabaseRESTClient(configuration(), std::make_shared<StaticTokenProvider>(), http)};
        controller = std::make_unique<SessionController>(configuration(), auth, secrets, clock);
    }

    // The controller is new and restoreSession() has not been called, so all three views of the
    // session must be empty.
    void startsSignedOut()
    {
        QVERIFY(!controller->hasSession());
        QCOMPARE(controller->cachedSession(), std::optional<AuthSession>());
        QCOMPARE(controller->currentUserID(), std::optional<QString>());
    }

    // The refresh margin is 60 seconds and includes its edge: with 61 left the stored session is
    // used as it is, with exactly 60 left it is refreshed.
    void restore_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("61 s left: kept") << qint64(61) << false;
        QTest::newRow("60 s left: refreshed") << qint64(60) << true;
        QTest::newRow("expired a day ago: refreshed") << qint64(-86400) << true;
    }

    // Both outcomes must leave the returned session, the held one, the cached one and the stored
    // one equal. The last three comparisons run for each row, so they also cover the switch from
    // "user-0" to the user in the refresh answer.
    void restore()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(bool, refreshes);
        const AuthSession stored = storedSession(secondsLeft);
        secrets->entries.insert("auth.session", SecretStore::encode(stored));
        http->respond = [](const HTTPRequest&) { return tokenReply("fresh", "fresh-refresh"); };

        const auto restored = awaitTask(controller->restoreSession());
        QVERIFY(restored.ok());
        if (!refreshes) {
            // A session that is kept costs no request at all, so starting with a fresh token works
            // without the network.
            QCOMPARE(*restored.value, std::optional(stored));
            QVERIFY(http->requests.isEmpty());
            QCOMPARE(sessionInStore(), std::optional(stored));
        } else {
            QCOMPARE(http->requests.size(), 1);
            QCOMPARE(ScriptedAuthService::grant(http->requests[0]), QStringLiteral("refresh_token"));
            QCOMPARE(ScriptedAuthService::body(http->requests[0]).value("refresh_token").toString(),
                     QStringLiteral("stored-refresh"));
            QCOMPARE((*restored.value)->accessToken, QStringLiteral("fresh"));
            // The new expiry is counted from the clock's current time, not from the old session's
            // expiry, which in the last row lies a day back.
            QCOMPARE((*restored.value)->expiresAt, clock->now().addSecs(3600));
            QCOMPARE(sessionInStore(), *restored.value);
        }
        QCOMPARE(controller->session(), *restored.value);
        QCOMPARE(controller->cachedSession(), *restored.value);
        QCOMPARE(controller->currentUserID(), std::optional((*restored.value)->user.id));
    }

    void restoreWhenTheRefreshIsRefused()
    {
        secrets->entries.insert("auth.session", SecretStore::encode(storedSession(-86400)));
        // This transaction has 600 seconds left, so it cannot go by expiry. It goes because a
        // refused refresh clears the session and any pending sign-in together.
        secrets->entries.insert("auth.transaction",
                                SecretStore::encode(AuthTransaction{QString(64, 'a'), AuthCallbackRoute::dashboard,
                                                                    AuthFlow::magicLink, QString(112, 'f'),
                                                                    clock->now().addSecs(600)}));
        http->respond = [](const HTTPRequest&) { return refusal(400, "Invalid Refresh Token: Already Used"); };
        const auto restored = awaitTask(controller->restoreSession());
        QCOMPARE(*restored.value, std::optional<AuthSession>());
        QVERIFY(secrets->entries.isEmpty());
        QVERIFY(!controller->hasSession());
    }

    // In all three cases restoring succeeds with no session instead of throwing.
    void restoreFindsNothingUsable_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // null: no entry
        QTest::addColumn<bool>("readFails");
        QTest::newRow("nothing stored") << QByteArray() << false;
        // Valid JSON that lacks the other fields of a session, so it is the decoding that fails
        // and not the parsing.
        QTest::newRow("undecodable") << QByteArray("{\"access_token\":\"x\"}") << false;
        QTest::newRow("read fails") << QByteArray("x") << true;
    }

    void restoreFindsNothingUsable()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readFails);
        // isNull() and not isEmpty(): a null array means that no entry is to be created.
        if (!bytes.isNull())
            secrets->entries.insert("auth.session", bytes);
        secrets->failReads = readFails;
        const auto restored = awaitTask(controller->restoreSession());
        QCOMPARE(*restored.value, std::optional<AuthSession>());
        QVERIFY(http->requests.isEmpty());
        // Bytes that cannot be read or decoded are left in place. A read that fails now may
        // succeed later, so restoring must not delete or overwrite the entry.
        QCOMPARE(secrets->writes(), 0);
        secrets->failReads = false;
        if (!bytes.isNull())
            QCOMPARE(secrets->entries.value("auth.session"), bytes);

        // A later sign-in replaces whatever was there.
        signInAs("new");
        QCOMPARE(sessionInStore()->accessToken, QStringLiteral("new"));
    }

    // The expiry moment itself counts as expired: with 1 second left the transaction survives a
    // restore, and after advance(1) the time equals expiresAt and it is removed. No session is
    // stored, so the purge does not depend on one.
    void restorePurgesAnExpiredTransactionOnly()
    {
        const AuthTransaction pending{QString(64, 'a'), AuthCallbackRoute::dashboard, AuthFlow::magicLink,
                                      QString(112, 'f'), clock->now().addSecs(1)};
        secrets->entries.insert("auth.transaction", SecretStore::encode(pending));
        awaitTask(controller->restoreSession());
        QVERIFY(secrets->entries.contains("auth.transaction"));
        clock->advance(1);
        awaitTask(controller->restoreSession());
        QVERIFY(!secrets->entries.contains("auth.transaction"));
    }

    // The whole body is compared, so the address must go out with its capitals unchanged and
    // without extra fields. The session returned must equal the one in the store and the cached
    // one.
    void signIn()
    {
        http->respond = [](const HTTPRequest&) { return tokenReply("access-1", "refresh-1", 3600, "user-7"); };
        const auto signedIn = awaitTask(controller->signIn("Owner@Example.se", "hemligt"));
        QVERIFY(signedIn.ok());
        QCOMPARE(signedIn.value->accessToken, QStringLiteral("access-1"));
        QCOMPARE(signedIn.value->expiresAt, clock->now().addSecs(3600));
        QCOMPARE(http->requests.size(), 1);
        QCOMPARE(ScriptedAuthService::body(http->requests[0]),
                 (QJsonObject{{"email", "Owner@Example.se"}, {"password", "hemligt"}}));
        QCOMPARE(sessionInStore(), signedIn.value);
        QCOMPARE(controller->cachedSession(), signedIn.value);
        QCOMPARE(controller->currentUserID(), std::optional<QString>("user-7"));
    }

    // Each row pairs an answer with the error the caller should see. The two 400 rows differ only
    // in their text.
    void signInFailuresChangeNothing_data()
    {
        QTest::addColumn<std::optional<HTTPResponse>>("reply"); // none: the secret store fails
        QTest::addColumn<TelmoraError>("expected");
        QTest::newRow("credentials") << std::optional(refusal(400, "Invalid login credentials"))
                                     << TelmoraError::invalidCredentials();
        QTest::newRow("not confirmed") << std::optional(refusal(400, "Email not confirmed"))
                                       << TelmoraError::emailNotConfirmed();
        QTest::newRow("server") << std::optional(HTTPResponse{503, {}, {}}) << TelmoraError::server(503);
        QTest::newRow("keychain") << std::optional<HTTPResponse>() << TelmoraError::keychain(-25308);
    }

    // Signing in again while a session is held must be all or nothing: after a failure "first" is
    // still the session in memory, in the cache and in the store.
    void signInFailuresChangeNothing()
    {
        QFETCH(std::optional<HTTPResponse>, reply);
        QFETCH(TelmoraError, expected);
        signInAs("first");
        const auto before = controller->session();
        // In the "keychain" row there is no reply, so the service accepts with "second" and only
        // the save fails. The controller must then not keep "second" in memory.
        http->respond = [=](const HTTPRequest&) { return reply.value_or(tokenReply("second", "r")); };
        secrets->failSaves = !reply;
        const auto result = awaitTask(controller->signIn("owner@example.se", "wrong"));
        QCOMPARE(result.telmoraError(), std::optional(expected));
        QCOMPARE(controller->session(), before);
        QCOMPARE(controller->cachedSession(), before);
        QCOMPARE(sessionInStore(), before);
    }

    // Follows one controller through the life of a token: none held, handed out, renewed near its
    // end, and refused. Each stage depends on the clock and session left by the one before.
    void accessTokens()
    {
        QCOMPARE(awaitTask(controller->accessToken()).telmoraError(), std::optional(TelmoraError::notAuthenticated()));
        QVERIFY(http->requests.isEmpty());

        signInAs("held", 600);
        QCOMPARE(*awaitTask(controller->accessToken()).value, QStringLiteral("held"));
        QCOMPARE(*awaitTask(controller->accessToken()).value, QStringLiteral("held")); // handing out keeps it
        QCOMPARE(controller->session()->accessToken, QStringLiteral("held"));
        // The single request is the sign-in; neither hand-out asked the service.
        QCOMPARE(http->requests.size(), 1);

        clock->advance(570); // 30 seconds left
        http->respond = [](const HTTPRequest&) { return tokenReply("renewed", "renewed-refresh"); };
        QCOMPARE(*awaitTask(controller->accessToken()).value, QStringLiteral("renewed"));
        QCOMPARE(http->count("/auth/v1/token", "refresh_token"), 1);
        QCOMPARE(ScriptedAuthService::body(http->requests.last()).value("refresh_token").toString(),
                 QStringLiteral("held-refresh"));
        QCOMPARE(sessionInStore()->accessToken, QStringLiteral("renewed"));
        QCOMPARE(controller->cachedSession()->accessToken, QStringLiteral("renewed"));

        // The renewed token lived 3600 seconds from the last step, so it now has 0 left and must
        // be refreshed.
        clock->advance(3600);
        http->respond = [](const HTTPRequest&) { return refusal(400, "Invalid Refresh Token"); };
        // The content does not matter. The entry is there to show that a refusal met in
        // accessToken() clears a pending sign-in as well, as it does at restore.
        secrets->entries.insert("auth.transaction", "{}");
        QCOMPARE(awaitTask(controller->accessToken()).telmoraError(), std::optional(TelmoraError::sessionExpired()));
        QCOMPARE(controller->currentUserID(), std::optional<QString>());
        QVERIFY(!controller->hasSession());
        QVERIFY(secrets->entries.isEmpty());
    }

    // Only the service's own refusal ends a session. When it cannot be reached, or has trouble
    // of its own, the session and its stored tokens stay and the next request asks again.
    void refreshThatGetsNoVerdictKeepsTheSession_data()
    {
        QTest::addColumn<int>("status"); // 0: no answer at all
        QTest::addColumn<int>("kind");
        QTest::newRow("unreachable") << 0 << int(TelmoraError::Kind::network);
        QTest::newRow("503") << 503 << int(TelmoraError::Kind::server);
        QTest::newRow("429") << 429 << int(TelmoraError::Kind::server);
        QTest::newRow("408") << 408 << int(TelmoraError::Kind::server);
    }
    void refreshThatGetsNoVerdictKeepsTheSession()
    {
        QFETCH(int, status);
        QFETCH(int, kind);
        // With 30 seconds left the token is inside the 60 second margin, so each accessToken()
        // call needs a refresh.
        signInAs("held", 30);
        const auto stored = sessionInStore();
        QSignalSpy refused(controller.get(), &SessionController::sessionRefused);
        http->respond = [=](const HTTPRequest&) -> HTTPResponse {
            if (status == 0)
                throw TelmoraError::network();
            return refusal(status, "try later");
        };
        // The second attempt shows that a failed refresh is not remembered: it sends a request of
        // its own and gets the same kind of error.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto token = awaitTask(controller->accessToken());
            QVERIFY(token.telmoraError());
            QCOMPARE(int(token.telmoraError()->kind()), kind);
            // A network error has no HTTP status to compare.
            if (status != 0)
                QCOMPARE(token.telmoraError()->status(), status);
        }
        // Counted straight after the two attempts. In the "unreachable" row a background retry
        // that fired without delay would make it 3.
        QCOMPARE(http->count("/auth/v1/token", "refresh_token"), 2); // each request asks again
        QVERIFY(controller->hasSession());
        QCOMPARE(controller->session()->accessToken, QStringLiteral("held"));
        QCOMPARE(sessionInStore(), stored);
        QCOMPARE(refused.count(), 0);

        // Once the service answers, the same session is refreshed as usual.
        http->respond = [](const HTTPRequest&) { return tokenReply("renewed", "renewed-refresh"); };
        QCOMPARE(*awaitTask(controller->accessToken()).value, QStringLiteral("renewed"));
        QCOMPARE(ScriptedAuthService::body(http->requests.last()).value("refresh_token").toString(),
                 QStringLiteral("held-refresh"));
        QCOMPARE(sessionInStore()->accessToken, QStringLiteral("renewed"));
    }

    // A refresh that got no answer at all may have been carried out, rotating the refresh token,
    // which the service answers again only briefly: it is asked again in the background at once,
    // with nobody waiting. One the service answered, with trouble or a limit, waits for the next
    // request; a refusal met on the way ends the session.
    void refreshWithoutAnAnswerIsAskedAgainInTheBackground_data()
    {
        QTest::addColumn<int>("status"); // of the first answer; 0: none at all
        QTest::addColumn<bool>("again");
        QTest::addColumn<int>("retryStatus"); // of the background retry's answer
        QTest::newRow("no answer") << 0 << true << 200;
        // 504 and 502 come from a gateway and leave open what the service behind it did, so they
        // are treated like no answer, unlike 503, 429 and 408.
        QTest::newRow("gateway time-out") << 504 << true << 200;
        QTest::newRow("bad gateway") << 502 << true << 200;
        QTest::newRow("no answer, then refused") << 0 << true << 400;
        QTest::newRow("503") << 503 << false << 200;
        QTest::newRow("429") << 429 << false << 200;
        QTest::newRow("408") << 408 << false << 200;
    }
    // The first answer fails the caller's request; then the handler is swapped, so whatever
    // arrives next gets the second answer. Nobody calls accessToken() again, so a second refresh
    // can only come from the controller itself.
    void refreshWithoutAnAnswerIsAskedAgainInTheBackground()
    {
        QFETCH(int, status);
        QFETCH(bool, again);
        QFETCH(int, retryStatus);
        signInAs("held", 30);
        QSignalSpy refused(controller.get(), &SessionController::sessionRefused);
        http->respond = [=](const HTTPRequest&) -> HTTPResponse {
            if (status == 0)
                throw TelmoraError::network();
            return refusal(status, "no answer from upstream");
        };
        QVERIFY(awaitTask(controller->accessToken()).telmoraError());
        http->respond = [=](const HTTPRequest&) {
            return retryStatus == 200 ? tokenReply("renewed", "renewed-refresh")
                                      : refusal(retryStatus, "Invalid Refresh Token: Already Used");
        };
        if (!again) {
            // The retry delay runs on real time, since the manual clock is never advanced here.
            // This wait must stay longer than that delay, or a wrongly scheduled retry would go
            // unseen.
            QTest::qWait(1500);
            QCOMPARE(http->count("/auth/v1/token", "refresh_token"), 1);
            QCOMPARE(controller->session()->accessToken, QStringLiteral("held"));
            return;
        }
        // Polls while the event loop runs, for up to 5 seconds. The count of 2 is the failed
        // refresh plus one retry.
        QTRY_COMPARE_WITH_TIMEOUT(http->count("/auth/v1/token", "refresh_token"), 2, 5000);
        QCOMPARE(ScriptedAuthService::body(http->requests.last()).value("refresh_token").toString(),
                 QStringLiteral("held-refresh"));
        if (retryStatus == 200) {
            QCOMPARE(controller->session()->accessToken, QStringLiteral("renewed"));
            QCOMPARE(sessionInStore()->accessToken, QStringLiteral("renewed"));
            QCOMPARE(refused.count(), 0);
            QTest::qWait(1500); // and asked no more
            QCOMPARE(http->count("/auth/v1/token", "refresh_token"), 2);
        } else {
            QVERIFY(!controller->hasSession());
            QVERIFY(!sessionInStore());
            // A refusal met in the background has no caller to throw to, so the signal is how the
            // rest of the program learns of it.
            QCOMPARE(refused.count(), 1);
        }
    }

    // Going away while a background retry waits or runs leaves nothing behind that calls it.
    void controllerGoingAwayStopsTheRetries()
    {
        signInAs("held", 30);
        http->respond = [](const HTTPRequest&) -> HTTPResponse { throw TelmoraError::network(); };
        QVERIFY(awaitTask(controller->accessToken()).telmoraError());
        Gate gate;
        // Set after the first refresh has failed and before the retry is due, so that the retry is
        // the request that gets caught.
        http->refreshGate = &gate;
        QTRY_COMPARE_WITH_TIMEOUT(http->count("/auth/v1/token", "refresh_token"), 2, 5000);
        // The retry has been sent and waits at the gate. Its answer, a network error, arrives only
        // at open(), when the controller no longer exists.
        controller.reset();
        gate.open();
        http->refreshGate = nullptr;
        QTest::qWait(1000);
        // Still the first refresh and one retry: the late failure must not schedule another.
        QCOMPARE(http->count("/auth/v1/token", "refresh_token"), 2);
    }

    void refreshRefusedByTheServiceSignsOut_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("invalid grant") << 400 << "Invalid Refresh Token: Refresh Token Not Found";
        QTest::newRow("already used") << 400 << "Invalid Refresh Token: Already Used";
        // The empty text shows that 401 counts as a refusal by its status alone.
        QTest::newRow("401") << 401 << "";
        QTest::newRow("session not found") << 403 << "Session not found";
    }
    // The caller gets sessionExpired, memory and store are cleared, and the signal is sent once.
    void refreshRefusedByTheServiceSignsOut()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        signInAs("held", 30);
        QSignalSpy refused(controller.get(), &SessionController::sessionRefused);
        http->respond = [=](const HTTPRequest&) { return refusal(status, text); };
        QCOMPARE(awaitTask(controller->accessToken()).telmoraError(), std::optional(TelmoraError::sessionExpired()));
        QVERIFY(!controller->hasSession());
        QVERIFY(!sessionInStore());
        QCOMPARE(refused.count(), 1);
    }

    // Started offline with a session whose token has run out: it is held as stored, nothing is
    // deleted, and it is refreshed once the service answers.
    void restoreWhileTheServiceCannotBeReached()
    {
        // The token ran out a day ago, so restoring has to try a refresh, which fails here without
        // an answer.
        const AuthSession stored = storedSession(-86400);
        secrets->entries.insert("auth.session", SecretStore::encode(stored));
        http->respond = [](const HTTPRequest&) -> HTTPResponse { throw TelmoraError::network(); };
        const auto restored = awaitTask(controller->restoreSession());
        QCOMPARE(*restored.value, std::optional(stored));
        QCOMPARE(controller->session(), std::optional(stored));
        QCOMPARE(sessionInStore(), std::optional(stored));
        // Holding the old session must not write it back: the store is left exactly as it was
        // found.
        QCOMPARE(secrets->writes(), 0);
        // Holding the session does not mean handing out its dead token. The caller gets the
        // network error, which tells it apart from being signed out.
        QCOMPARE(awaitTask(controller->accessToken()).telmoraError(), std::optional(TelmoraError::network()));
        QCOMPARE(sessionInStore(), std::optional(stored));

        http->respond = [](const HTTPRequest&) { return tokenReply("fresh", "fresh-refresh"); };
        QCOMPARE(*awaitTask(controller->accessToken()).value, QStringLiteral("fresh"));
        QCOMPARE(sessionInStore()->accessToken, QStringLiteral("fresh"));
    }

    // The backend answered 401 to a token our clock thinks has most of an hour left.
    void renewalRefreshesATokenOurClockThinksFresh()
    {
        // 3000 seconds is far outside the 60 second margin, so accessToken() would hand "held" out
        // again. renewedAccessToken() is given the token that was turned down and refreshes in
        // spite of the clock.
        signInAs("held", 3000);
        http->respond = [](const HTTPRequest&) { return tokenReply("renewed", "renewed-refresh"); };
        QCOMPARE(*awaitTask(controller->renewedAccessToken("held")).value, std::optional<QString>("renewed"));
        QCOMPARE(http->count("/auth/v1/token", "refresh_token"), 1);
        QCOMPARE(sessionInStore()->accessToken, QStringLiteral("renewed"));
        // Another request that was sent with the old token gets the new one, with no second refresh.
        QCOMPARE(*awaitTask(controller->renewedAccessToken("held")).value, std::optional<QString>("renewed"));
        QCOMPARE(http->count("/auth/v1/token", "refresh_token"), 1);

        // A refusal of the renewal is the server ending the session.
        http->respond = [](const HTTPRequest&) { return refusal(400, "Invalid Refresh Token"); };
        // The argument has to be the token now held. With "held" the controller would answer
        // "renewed" from memory and never meet the refusal.
        QCOMPARE(awaitTask(controller->renewedAccessToken("renewed")).telmoraError(),
                 std::optional(TelmoraError::sessionExpired()));
        QVERIFY(!controller->hasSession());
    }

    // The service has issued new tokens but they cannot be saved. The session then ends with
    // sessionExpired, even though the refresh itself succeeded, instead of living on in memory
    // only.
    void refreshedSessionThatCannotBeStoredSignsOut()
    {
        signInAs("held", 30);
        http->respond = [](const HTTPRequest&) { return tokenReply("renewed", "r"); };
        // Set after signInAs(), whose own save has to succeed.
        secrets->failSaves = true;
        QCOMPARE(awaitTask(controller->accessToken()).telmoraError(), std::optional(TelmoraError::sessionExpired()));
        QVERIFY(!controller->hasSession());
    }

    // Several screens ask at once when the token is about to run out: one refresh serves all.
    void concurrentTokenRequestsShareOneRefresh()
    {
        signInAs("old", 30);
        Gate gate;
        http->refreshGate = &gate;
        http->respond = [](const HTTPRequest&) { return tokenReply("renewed", "renewed-refresh"); };

        QList<std::shared_ptr<TokenOutcome>> outcomes;
        for (int i = 0; i < 8; ++i) {
            outcomes.append(std::make_shared<TokenOutcome>());
            // The returned task is dropped on purpose. The coroutine keeps running, and the shared
            // outcome is how its result comes back.
            collectToken(controller.get(), outcomes.last());
        }
        // The first call sent the refresh and the other seven joined it. With a refresh each, the
        // count would be 8 here, as held requests are recorded too.
        QCOMPARE(http->count("/auth/v1/token", "refresh_token"), 1);
        for (const auto& outcome : outcomes)
            QVERIFY(!outcome->done);

        // Opening the gate resumes the refresh and, through it, all eight callers before it
        // returns, so done can be checked without running the event loop.
        gate.open();
        for (const auto& outcome : outcomes) {
            QVERIFY(outcome->done);
            QCOMPARE(outcome->token, std::optional<QString>("renewed"));
        }
        QCOMPARE(http->count("/auth/v1/token", "refresh_token"), 1);
        QCOMPARE(sessionInStore()->accessToken, QStringLiteral("renewed"));

        // Once it is stored, the renewed token is handed out without another request.
        QCOMPARE(*awaitTask(controller->accessToken()).value, QStringLiteral("renewed"));
        QCOMPARE(http->count("/auth/v1/token", "refresh_token"), 1);
    }

    // The refusal also goes to all callers at once. A count of 1 shows that none of the waiting
    // calls tried the refused refresh token again.
    void concurrentTokenRequestsShareOneRefusal()
    {
        signInAs("old", 30);
        Gate gate;
        http->refreshGate = &gate;
        http->respond = [](const HTTPRequest&) { return refusal(400, "Invalid Refresh Token: Already Used"); };
        QList<std::shared_ptr<TokenOutcome>> outcomes;
        for (int i = 0; i < 5; ++i) {
            outcomes.append(std::make_shared<TokenOutcome>());
            collectToken(controller.get(), outcomes.last());
        }
        gate.open();
        for (const auto& outcome : outcomes)
            QCOMPARE(outcome->error, std::optional(TelmoraError::sessionExpired()));
        QCOMPARE(http->count("/auth/v1/token", "refresh_token"), 1);
        QVERIFY(!controller->hasSession());
    }

    // A refusal of the old session's refresh that arrives after the owner signed in again
    // must not sign the new session out.
    void lateRefusalKeepsANewerSession()
    {
        signInAs("old", 30);
        Gate gate;
        http->refreshGate = &gate;
        // Two kinds of request are answered while the gate is in use, so the handler tells them
        // apart: the refresh is refused, the sign-in succeeds as another user.
        http->respond = [](const HTTPRequest& request) {
            return ScriptedAuthService::isRefresh(request) ? refusal(400, "Invalid Refresh Token")
                                                           : tokenReply("newer", "newer-refresh", 3600, "user-2");
        };
        QList<std::shared_ptr<TokenOutcome>> outcomes;
        for (int i = 0; i < 3; ++i) {
            outcomes.append(std::make_shared<TokenOutcome>());
            collectToken(controller.get(), outcomes.last());
        }
        // Sign-in is not held by the gate, so it finishes and stores "newer" while the old refresh
        // is still waiting.
        QVERIFY(awaitTask(controller->signIn("owner@example.se", "secret")).ok());
        gate.open();

        QCOMPARE(controller->session()->accessToken, QStringLiteral("newer"));
        QCOMPARE(controller->currentUserID(), std::optional<QString>("user-2"));
        QCOMPARE(sessionInStore()->accessToken, QStringLiteral("newer"));
        // The callers asked for a token, not for the old session's token, so they get the newer
        // one instead of the refusal.
        for (const auto& outcome : outcomes)
            QCOMPARE(outcome->token, std::optional<QString>("newer"));
    }

    // Likewise a refresh that succeeds after sign-out does not sign the owner back in.
    void lateRefreshDoesNotUndoSignOut()
    {
        signInAs("old", 30);
        Gate gate;
        http->refreshGate = &gate;
        http->respond = [](const HTTPRequest& request) {
            // Here the other request is the sign-out, answered with an empty 204.
            return ScriptedAuthService::isRefresh(request) ? tokenReply("renewed", "r") : HTTPResponse{204, {}, {}};
        };
        auto outcome = std::make_shared<TokenOutcome>();
        collectToken(controller.get(), outcome);
        // Sign-out must finish without waiting for the refresh under way. With the gate still
        // closed, waiting for it would never end.
        QVERIFY(awaitTask(controller->signOut()).ok());
        gate.open();
        QVERIFY(!controller->hasSession());
        QVERIFY(!secrets->entries.contains("auth.session"));
        // The refresh worked, but no session is left to use it for, so the caller hears
        // notAuthenticated and not sessionExpired, which stands for a refusal.
        QCOMPARE(outcome->error, std::optional(TelmoraError::notAuthenticated()));
    }

    void lateRefusalAtRestoreKeepsANewerSession()
    {
        // 10 seconds left is inside the margin, so the restore sends a refresh and is held at the
        // gate.
        secrets->entries.insert("auth.session", SecretStore::encode(storedSession(10)));
        Gate gate;
        http->refreshGate = &gate;
        http->respond = [](const HTTPRequest& request) {
            return ScriptedAuthService::isRefresh(request) ? refusal(400, "Invalid Refresh Token")
                                                           : tokenReply("newer", "newer-refresh");
        };
        // The outer optional is empty while the restore runs. Once it has ended, the inner one
        // says whether a session was found, so "still waiting" and "no session" cannot be mixed
        // up.
        auto restored = std::make_shared<std::optional<std::optional<AuthSession>>>();
        collectRestore(controller.get(), restored);
        QVERIFY(!*restored);
        QVERIFY(awaitTask(controller->signIn("owner@example.se", "secret")).ok());
        gate.open();
        QVERIFY(*restored && **restored);
        QCOMPARE((**restored)->accessToken, QStringLiteral("newer"));
        QCOMPARE(sessionInStore()->accessToken, QStringLiteral("newer"));
        QCOMPARE(controller->session()->accessToken, QStringLiteral("newer"));
    }

    // The flow decides both the landing path and the endpoint. A signup confirmation differs from
    // a magic link only in the flow kept with the transaction.
    void emailFlows_data()
    {
        QTest::addColumn<AuthFlow>("flow");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("magic link") << AuthFlow::magicLink << "/dashboard" << "/auth/v1/otp";
        QTest::newRow("signup confirmation") << AuthFlow::signupConfirmation << "/dashboard" << "/auth/v1/otp";
        QTest::newRow("password reset") << AuthFlow::passwordReset << "/reset-password" << "/auth/v1/recover";
    }

    // Follows one send from the redirect returned to the caller, through the stored transaction,
    // to the request on the wire. The same state must appear in all three, since the callback is
    // later matched by it.
    void emailFlows()
    {
        QFETCH(AuthFlow, flow);
        QFETCH(QString, path);
        QFETCH(QString, endpoint);
        http->respond = [](const HTTPRequest&) { return HTTPResponse{200, {}, "{}"}; };
        const auto redirect = flow == AuthFlow::passwordReset
                                  ? awaitTask(controller->sendPasswordReset("owner@example.se"))
                                  : awaitTask(controller->sendMagicLink("owner@example.se", flow));
        QVERIFY(redirect.ok());
        const QUrl url = *redirect.value;
        QCOMPARE(url.scheme(), QStringLiteral("telmora-native"));
        QCOMPARE(url.host(), QStringLiteral("app"));
        QCOMPARE(url.path(), path);
        const QString state = QUrlQuery(url).queryItemValue("state");
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(state).hasMatch());
        // The state is the whole query, so nothing else about the pending sign-in travels in the
        // link.
        QCOMPARE(url.query(), "state=" + state);

        const AuthTransaction pending = pendingTransaction();
        QCOMPARE(pending.state, state);
        QCOMPARE(pending.flow, flow);
        QCOMPARE(toRaw(pending.route), path);
        QCOMPARE(pending.expiresAt, clock->now().addSecs(3600));
        QVERIFY(PKCE::isValidVerifier(pending.verifier));

        QCOMPARE(http->requests.size(), 1);
        QCOMPARE(http->requests[0].url.path(), endpoint);
        const QJsonObject body = ScriptedAuthService::body(http->requests[0]);
        QCOMPARE(body.value("redirect_to").toString(), url.toString(QUrl::FullyEncoded));
        QCOMPARE(body.value("code_challenge").toString(), PKCE::challengeFor(pending.verifier));
        // Only the challenge may leave the device at this point. The verifier stays in the store
        // until the code is exchanged; sending it here would defeat PKCE.
        QVERIFY(!http->requests[0].body->contains(pending.verifier.toUtf8()));
        QVERIFY(!controller->hasSession());
    }

    // A send that fails must not leave a transaction waiting for a link that was never mailed.
    void failedSendLeavesNothingPending()
    {
        http->respond = [](const HTTPRequest&) { return HTTPResponse{429, {}, {}}; };
        const auto result = awaitTask(controller->sendMagicLink("owner@example.se", AuthFlow::magicLink));
        QCOMPARE(result.telmoraError()->kind(), TelmoraError::Kind::server);
        QCOMPARE(result.telmoraError()->status(), 429);
        QVERIFY(!secrets->entries.contains("auth.transaction"));

        // Nothing is sent when the transaction cannot be kept.
        secrets->failSaves = true;
        QCOMPARE(awaitTask(controller->sendPasswordReset("owner@example.se")).telmoraError(),
                 std::optional(TelmoraError::keychain(-25308)));
        // The one request is the magic link above. The transaction is stored before the mail is
        // asked for, so a failed save stops the reset before it reaches the network.
        QCOMPARE(http->requests.size(), 1);
    }

    void callbackCompletesTheEmailFlow()
    {
        http->respond = [](const HTTPRequest&) { return HTTPResponse{200, {}, "{}"}; };
        signInAs("earlier");
        const QUrl redirect = *awaitTask(controller->sendPasswordReset("owner@example.se")).value;
        // Read now, because a completed callback deletes the transaction and the verifier with it.
        const QString verifier = pendingTransaction().verifier;
        const QString state = QUrlQuery(redirect).queryItemValue("state");
        http->respond = [](const HTTPRequest&) { return tokenReply("from-link", "link-refresh", 3600, "user-5"); };

        const QString link = callbackLink("/reset-password", state);
        QCOMPARE(*awaitTask(controller->handleDeepLink(link)).value,
                 DeepLinkOutcome::authenticated(AuthCallbackRoute::resetPassword));
        // This reference points into http->requests, so use it only before another request is
        // appended.
        const HTTPRequest& exchange = http->requests.last();
        QCOMPARE(ScriptedAuthService::grant(exchange), QStringLiteral("pkce"));
        QCOMPARE(ScriptedAuthService::body(exchange),
                 (QJsonObject{{"auth_code", "auth-code-0123456789"}, {"code_verifier", verifier}}));
        QCOMPARE(controller->currentUserID(), std::optional<QString>("user-5"));
        QCOMPARE(sessionInStore()->accessToken, QStringLiteral("from-link"));
        QVERIFY(!secrets->entries.contains("auth.transaction"));

        // A link works once. Its second use finds no transaction and is turned away without a
        // request.
        const int requests = http->requests.size();
        QCOMPARE(*awaitTask(controller->handleDeepLink(link)).value,
                 DeepLinkOutcome::rejected("no-pending-transaction"));
        QCOMPARE(http->requests.size(), requests);
    }

    // The local backend's e-mailed link: its token goes to the backend's verify alone, whose
    // answer is the callback completed here; a token it refuses or sends to its error link was
    // used or ran out; one it did not answer is the caller's to say, the sign-in left pending.
    void emailedLinkIsVerifiedWithTheBackend_data()
    {
        // Names the way the verify request is answered; the handler and the state are chosen from
        // it.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("reason"); // empty: signed in
        QTest::newRow("callback") << "callback" << QString();
        QTest::newRow("error link") << "error link" << "used-link";
        QTest::newRow("refused") << "refused" << "used-link";
        QTest::newRow("foreign state") << "foreign state" << "no-pending-transaction";
        // "thrown" is a marker for the test and not a rejection reason: the call is expected to
        // fail with an error.
        QTest::newRow("not answered") << "not answered" << "thrown";
    }
    void emailedLinkIsVerifiedWithTheBackend()
    {
        QFETCH(QString, answer);
        QFETCH(QString, reason);
        http->respond = [](const HTTPRequest&) { return HTTPResponse{200, {}, "{}"}; };
        const QUrl redirect = *awaitTask(controller->sendMagicLink("owner@example.se", AuthFlow::magicLink)).value;
        const QString verifier = pendingTransaction().verifier;
        // For "foreign state" the backend's answer carries a state that belongs to no stored
        // transaction, so a callback that comes from the backend still has to match.
        const QString state = answer == "foreign state" ? QString(64, 'f') : QUrlQuery(redirect).queryItemValue("state");
        const QString token = QString(43, 'T');
        // The captures are references to locals of this test, which works because the handler is
        // last called before the test returns.
        http->respond = [&](const HTTPRequest& request) -> HTTPResponse {
            // Anything other than verify is the code exchange that follows a good callback.
            if (request.url.path() != "/auth/v1/verify")
                return tokenReply("from-mail", "mail-refresh", 3600, "user-9");
            if (answer == "refused")
                return refusal(403, "Email link is invalid or has expired");
            if (answer == "not answered")
                return HTTPResponse{502, {}, {}};
            const QString to = answer == "error link" ? "telmora-native://app/dashboard?state=" + state + "&error=access_denied"
                                                      : callbackLink("/dashboard", state);
            // The callback comes as the location of a 303, and the controller has to read it from
            // the answer instead of following it.
            return HTTPResponse{303, {{"location", to}}, {}};
        };

        const auto outcome = awaitTask(controller->handleDeepLink("telmora-native://app/verify?token=" + token + "&type=magiclink"));
        // Request 0 asked for the mail, so the verify request is number 1.
        const HTTPRequest& verify = http->requests.at(1);
        QCOMPARE(verify.method, QStringLiteral("GET"));
        QCOMPARE(verify.url.adjusted(QUrl::RemoveQuery), QUrl("http://127.0.0.1:54321/auth/v1/verify"));
        QCOMPARE(QUrlQuery(verify.url).queryItemValue("token"), token);
        QCOMPARE(QUrlQuery(verify.url).queryItemValue("type"), QStringLiteral("magiclink"));
        if (reason.isEmpty()) {
            QCOMPARE(*outcome.value, DeepLinkOutcome::authenticated(AuthCallbackRoute::dashboard));
            QCOMPARE(ScriptedAuthService::body(http->requests.last()),
                     (QJsonObject{{"auth_code", "auth-code-0123456789"}, {"code_verifier", verifier}}));
            QCOMPARE(controller->currentUserID(), std::optional<QString>("user-9"));
        } else if (reason == "thrown") {
            QVERIFY(!outcome.ok());
            QVERIFY(!controller->hasSession());
            // No verdict was reached, so the transaction is kept and the same link can be tried
            // again.
            QVERIFY(secrets->entries.contains("auth.transaction"));
        } else {
            QCOMPARE(*outcome.value, DeepLinkOutcome::rejected(reason));
            QVERIFY(!controller->hasSession());
            // The mail and the verify request only: a rejected link must not lead to a code
            // exchange.
            QCOMPARE(http->requests.size(), 2);
        }
    }

    // transactionLeft tells whether the pending sign-in survives. A link that does not match
    // leaves it for the genuine one; an expired, inconsistent or already tried transaction is
    // gone.
    void callbackRejections_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("transactionLeft");
        QTest::newRow("expired") << "no-pending-transaction" << false;
        QTest::newRow("foreign state") << "no-pending-transaction" << true;
        QTest::newRow("other route") << "no-pending-transaction" << true;
        QTest::newRow("nothing pending") << "no-pending-transaction" << false;
        QTest::newRow("flow and route differ") << "flow-route-mismatch" << false;
        QTest::newRow("bad verifier") << "invalid-verifier" << false;
        QTest::newRow("exchange refused") << "exchange-failed" << false;
        QTest::newRow("session not storable") << "exchange-failed" << false;
        QTest::newRow("store unreadable") << "transaction-storage" << true;
        QTest::newRow("store cannot delete") << "transaction-storage" << true;
    }

    // Starts from a transaction and link that would succeed, then spoils one thing according to
    // the row's tag. The session held before must come through each rejection unchanged.
    void callbackRejections()
    {
        QFETCH(QString, reason);
        QFETCH(bool, transactionLeft);
        const QString tag = QTest::currentDataTag();
        signInAs("earlier");
        const auto before = controller->session();

        const QString state = QString(64, 'c');
        AuthTransaction pending{state, AuthCallbackRoute::dashboard, AuthFlow::magicLink, PKCE::makeVerifier(),
                                clock->now().addSecs(3600)};
        QString linkState = state;
        QString path = "/dashboard";
        if (tag == "flow and route differ")
            pending.flow = AuthFlow::passwordReset; // stored for the dashboard, yet a reset flow
        if (tag == "bad verifier")
            pending.verifier = "short";
        if (tag != "nothing pending")
            secrets->entries.insert("auth.transaction", SecretStore::encode(pending));
        // This lands exactly on expiresAt, which already counts as expired. The "earlier" session
        // runs out at the same moment, but the checks below compare what is held and do not ask
        // for a token.
        if (tag == "expired")
            clock->advance(3600);
        if (tag == "foreign state")
            linkState = QString(64, 'd');
        if (tag == "other route")
            path = "/reset-password";
        http->respond = [&](const HTTPRequest&) {
            return tag == "exchange refused" ? refusal(404, "Flow state not found") : tokenReply("from-link", "r");
        };
        // The failure flags are set only now, after the sign-in that needed a working store.
        secrets->failSaves = tag == "session not storable";
        secrets->failReads = tag == "store unreadable";
        secrets->failDeletes = tag == "store cannot delete";
        const int requestsBefore = http->requests.size();

        const auto outcome = awaitTask(controller->handleDeepLink(callbackLink(path, linkState)));
        QCOMPARE(*outcome.value, DeepLinkOutcome::rejected(reason));
        // Cleared before the follow-up link, which must be able to read, delete and save.
        secrets->failReads = secrets->failDeletes = secrets->failSaves = false;
        QCOMPARE(secrets->entries.contains("auth.transaction"), transactionLeft);
        QCOMPARE(controller->session(), before);
        QCOMPARE(sessionInStore(), before);
        // Only a link that passed all local checks reaches the service, and then with a single
        // request. The rest are rejected without the network.
        const bool exchanged = reason == "exchange-failed";
        QCOMPARE(http->requests.size(), requestsBefore + (exchanged ? 1 : 0));

        if (tag == "foreign state" || tag == "other route") {
            // The genuine link still works afterwards.
            QCOMPARE(*awaitTask(controller->handleDeepLink(callbackLink("/dashboard", state))).value,
                     DeepLinkOutcome::authenticated(AuthCallbackRoute::dashboard));
        }
    }

    // Links that are plain navigation or not recognised must leave the store, the session and the
    // network alone, even with a sign-in pending.
    void otherLinks()
    {
        signInAs("held");
        const AuthTransaction pending{QString(64, 'e'), AuthCallbackRoute::dashboard, AuthFlow::magicLink,
                                      PKCE::makeVerifier(), clock->now().addSecs(60)};
        secrets->entries.insert("auth.transaction", SecretStore::encode(pending));
        const auto before = secrets->entries;
        const int requests = http->requests.size();

        QCOMPARE(*awaitTask(controller->handleDeepLink("telmora-native://app/kvitton")).value,
                 DeepLinkOutcome::navigation(NativeRoute::receipts));
        // The path is the one the pending transaction waits for, but without a code and state the
        // link only navigates.
        QCOMPARE(*awaitTask(controller->handleDeepLink("telmora-native://app/dashboard")).value,
                 DeepLinkOutcome::navigation(NativeRoute::dashboard));
        // The last link has the pending state and a full code and differs from a good callback
        // only in the capitals of its scheme, so it must be turned away before the transaction is
        // looked at.
        for (const QString& link : {QStringLiteral("telmora-native://app/dashboard?code=x&state=y"),
                                   QStringLiteral("https://example.se/kvitton"), QStringLiteral("telmora-native://app/okand"),
                                   QStringLiteral("TELMORA-NATIVE://app/dashboard?code=auth-code-0123456789&state=")
                                       + QString(64, 'e')}) {
            QCOMPARE(*awaitTask(controller->handleDeepLink(link)).value, DeepLinkOutcome::rejected("unrecognised-link"));
        }
        QCOMPARE(secrets->entries, before);
        QCOMPARE(http->requests.size(), requests);
        QCOMPARE(controller->session()->accessToken, QStringLiteral("held"));
    }

    // Covers signing out with no session, with a service that fails, and with a store that cannot
    // delete. All three must succeed for the caller.
    void signOut()
    {
        secrets->entries.insert("auth.transaction", "{}");
        QVERIFY(awaitTask(controller->signOut()).ok());
        // Without a session there is no token to revoke, so nothing is sent, yet the pending
        // sign-in is still cleared.
        QVERIFY(http->requests.isEmpty());
        QVERIFY(secrets->entries.isEmpty());

        signInAs("held");
        secrets->entries.insert("auth.transaction", "{}");
        // The service's answer to the sign-out does not matter: after a 500 the local session is
        // removed all the same.
        http->respond = [](const HTTPRequest&) { return HTTPResponse{500, {}, {}}; };
        QVERIFY(awaitTask(controller->signOut()).ok());
        const HTTPRequest& logout = http->requests.last();
        QCOMPARE(logout.url.path(), QStringLiteral("/auth/v1/logout"));
        // The request carries the token of the session being ended, so it has to be taken before
        // the session is cleared.
        QCOMPARE(logout.headers.value("Authorization"), QStringLiteral("Bearer held"));
        QVERIFY(secrets->entries.isEmpty());
        QVERIFY(!controller->hasSession());
        QCOMPARE(controller->cachedSession(), std::optional<AuthSession>());

        // A store that cannot delete still leaves the owner signed out in memory.
        signInAs("again");
        secrets->failDeletes = true;
        QVERIFY(awaitTask(controller->signOut()).ok());
        QVERIFY(!controller->hasSession());
    }

    // 64 hex digits are 32 bytes. Two states in a row must differ, because a callback is matched
    // to its transaction by this value.
    void statesAreFresh()
    {
        const QString a = SessionController::makeState();
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(a).hasMatch());
        QVERIFY(a != SessionController::makeState());
    }
};

// Supplies the application object whose event loop the qWait() calls and the delayed retries need.
QTEST_MAIN(SessionControllerTest)
#include "tst_SessionController.moc"
