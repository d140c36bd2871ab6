// telmora-test: backend
// The session controller against the local backend: password sign-in, refresh, the e-mailed
// links completed from the outbox, sign-out.
#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AuthTestSupport.h"
#include "support/AwaitTask.h"
#include "support/DroppingRelay.h"
#include "support/RecordingHTTPClient.h"
#include "support/TestBackend.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

class SessionControllerBackendTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestBackend> backend;
    std::shared_ptr<URLSessionHTTPClient> http;
    std::shared_ptr<InMemorySecretStore> secrets;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<SessionController> controller;

    // The backend directly, or through a relay between it and the application.
    TelmoraConfiguration configuration(std::optional<QUrl> via = std::nullopt) const
    {
        return TelmoraConfiguration(via.value_or(QUrl(backend->url())), backend->publishableKey(),
                                    QUrl("https://telmora.example"), "telmora-native", "app", 3600.0, 33554432);
    }
    SupabaseAuthClient authClient(std::optional<QUrl> via = std::nullopt) const
    {
        return SupabaseAuthClient{
            SupabaseRESTClient(configuration(via), std::make_shared<StaticTokenProvider>(), http)};
    }

    // Opens the newest e-mailed link as a mail reader would and returns where it leads.
    QString followMailedLink(const QString& email)
    {
        const QString link = TestBackend::verifyRequestOf(backend->lastMailTo(email));
        if (link.isEmpty())
            return {};
        const TestBackend::Reply reply = backend->request("GET", link);
        if (reply.status < 300 || reply.status > 399)
            return {};
        return QString::fromUtf8(reply.header("location"));
    }

private slots:
    void initTestCase() { backend = std::make_unique<TestBackend>(); }

    void init()
    {
        http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
        secrets = std::make_shared<InMemorySecretStore>();
        clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
        controller = std::make_unique<SessionController>(configuration(), authClient(), secrets, clock);
    }

    void passwordSignInRefreshAndSignOut()
    {
        const QString email = TestBackend::uniqueEmail("session-pw");
        const QString id = backend->createUser(email, "Rätt lösen 1");

        const auto wrong = awaitTask(controller->signIn(email, "fel"));
        QCOMPARE(wrong.telmoraError(), std::optional(TelmoraError::invalidCredentials()));

        const auto signedIn = awaitTask(controller->signIn(email, "Rätt lösen 1"));
        QVERIFY(signedIn.ok());
        QCOMPARE(controller->currentUserID(), std::optional(id));
        QVERIFY(qAbs(clock->now().secsTo(signedIn.value->expiresAt) - 3600) <= 5);
        QCOMPARE(*awaitTask(controller->accessToken()).value, signedIn.value->accessToken);

        // A new launch restores it from the store without asking the service.
        SessionController relaunched(configuration(), authClient(), secrets, clock);
        QCOMPARE(*awaitTask(relaunched.restoreSession()).value, signedIn.value);

        // Near the end of its hour the token is refreshed, and the new one is accepted.
        clock->advance(3560);
        const auto renewed = awaitTask(controller->accessToken());
        QVERIFY(renewed.ok());
        const AuthSession current = *controller->session();
        QCOMPARE(*renewed.value, current.accessToken);
        QVERIFY(current.refreshToken != signedIn.value->refreshToken);
        QCOMPARE(*AuthSession::decode(*secrets->read("auth.session")), current);
        QCOMPARE(awaitTask(authClient().fetchUser(*renewed.value)).value->id, id);

        // Sign-out revokes the refresh token on the service and forgets everything here.
        QVERIFY(awaitTask(controller->signOut()).ok());
        QVERIFY(!controller->hasSession());
        QVERIFY(!secrets->read("auth.session"));
        const auto revoked = awaitTask(authClient().refreshSession(current.refreshToken, clock->now()));
        QVERIFY(!revoked.ok());
        QCOMPARE(awaitTask(controller->accessToken()).telmoraError(), std::optional(TelmoraError::notAuthenticated()));
    }

    // The backend out of reach just as the token runs out, and the application started again
    // while it still is: the owner stays signed in, with the same stored session, and the
    // session is refreshed as soon as the backend answers.
    void aBlipAtTheTokensEndKeepsTheSession()
    {
        DroppingRelay relay(QUrl(backend->url()));
        const QString email = TestBackend::uniqueEmail("session-blip");
        const QString id = backend->createUser(email, "Rätt lösen 1");
        QByteArray stored;
        {
            // The first run of the application, which then quits.
            SessionController viaRelay(configuration(relay.url()), authClient(relay.url()), secrets, clock);
            QVERIFY(awaitTask(viaRelay.signIn(email, "Rätt lösen 1")).ok());
            stored = *secrets->read("auth.session");

            clock->advance(3570);
            relay.setUnreachable(true);
            const auto offline = awaitTask(viaRelay.accessToken());
            QCOMPARE(offline.telmoraError(), std::optional(TelmoraError::network()));
            // The relay is a server on this machine, on another port than this build's.
            QCOMPARE(offline.telmoraError()->userMessage(), L10n::string("error.localServerStopped"));
            QVERIFY(viaRelay.hasSession());
            QCOMPARE(*secrets->read("auth.session"), stored);
        }

        clock->advance(600); // past the token's end
        SessionController relaunched(configuration(relay.url()), authClient(relay.url()), secrets, clock);
        const auto restored = awaitTask(relaunched.restoreSession());
        QCOMPARE(*restored.value, AuthSession::decode(stored));
        QCOMPARE(*secrets->read("auth.session"), stored);

        relay.setUnreachable(false);
        const auto online = awaitTask(relaunched.accessToken());
        QVERIFY2(online.ok(), qPrintable(online.errorText()));
        QCOMPARE(awaitTask(authClient().fetchUser(*online.value)).value->id, id);
        QCOMPARE(*secrets->read("auth.session"), SecretStore::encode(*relaunched.session()));
        QCOMPARE(relay.count("POST /auth/v1/token?grant_type=refresh_token"), 1);
    }

    // The refresh reaches the backend, which rotates the refresh token, and both its answer and
    // the network layer's own resend are lost; the network is back at once. The backend answers
    // the used token again only for a few seconds, so the refresh is asked again meanwhile: well
    // past that window the session lives on, its next refresh is accepted and requests succeed.
    void aRefreshWhoseAnswerIsLostKeepsTheSessionPastTheReuseWindow()
    {
        DroppingRelay relay(QUrl(backend->url()));
        const QString email = TestBackend::uniqueEmail("session-lost-refresh");
        const QString id = backend->createUser(email, "Rätt lösen 1");
        auto tokens = std::make_shared<SessionController>(configuration(relay.url()), authClient(relay.url()),
                                                          secrets, clock);
        QSignalSpy refused(tokens.get(), &SessionController::sessionRefused);
        QVERIFY(awaitTask(tokens->signIn(email, "Rätt lösen 1")).ok());
        const AuthSession signedIn = *tokens->session();

        const QByteArray refresh = "POST /auth/v1/token?grant_type=refresh_token";
        clock->advance(3570);
        // Every send lost, the network layer's own too (how many it makes is Qt's: more over TLS).
        relay.dropAnswers(refresh, 100);
        const auto lost = awaitTask(tokens->accessToken());
        relay.dropAnswers(refresh, 0);
        QCOMPARE(lost.telmoraError(), std::optional(TelmoraError::network()));
        QVERIFY(relay.dropped() >= 2);
        QCOMPARE(relay.dropped(), relay.count(refresh));
        QVERIFY(tokens->hasSession());

        // Past the backend's reuse window (10 s) for a used refresh token.
        QTest::qWait(12000);
        QVERIFY(tokens->hasSession());
        QCOMPARE(refused.count(), 0);

        // The next refresh is due and accepted; a request with its token is answered.
        clock->advance(3600);
        const auto renewed = awaitTask(tokens->accessToken());
        QVERIFY2(renewed.ok(), qPrintable(renewed.errorText()));
        const SupabaseRESTClient rest(configuration(relay.url()), tokens, http);
        const auto rows = awaitTask(rest.select<JSONValue>("businesses", "owner_id"));
        QVERIFY2(rows.ok(), qPrintable(rows.errorText()));
        QCOMPARE(awaitTask(authClient().fetchUser(*renewed.value)).value->id, id);
        QVERIFY(tokens->hasSession());
        QCOMPARE(refused.count(), 0);
        QVERIFY(tokens->session()->refreshToken != signedIn.refreshToken);
        QCOMPARE(*secrets->read("auth.session"), SecretStore::encode(*tokens->session()));
    }

    // The backend finds the token run out while our clock (minutes behind) gives it time: the
    // request is answered all the same, after one refresh and one more send.
    void aTokenTheBackendHasRunOutIsRenewedAndTheRequestSentAgain()
    {
        DroppingRelay relay(QUrl(backend->url()));
        const QString email = TestBackend::uniqueEmail("session-skew");
        const QString id = backend->createUser(email, "Rätt lösen 1");
        QVERIFY(awaitTask(controller->signIn(email, "Rätt lösen 1")).ok());
        AuthSession behind = *controller->session();
        // What the backend says of a token past its end: "JWT invalid or expired".
        behind.accessToken.chop(4);
        behind.accessToken += behind.accessToken.endsWith('A') ? "BBBB" : "AAAA";
        behind.expiresAt = clock->now().addSecs(3000);
        secrets->save(SecretStore::encode(behind), "auth.session");

        auto tokens = std::make_shared<SessionController>(configuration(relay.url()), authClient(relay.url()),
                                                          secrets, clock);
        QCOMPARE(*awaitTask(tokens->restoreSession()).value, std::optional(behind));
        const SupabaseRESTClient rest(configuration(relay.url()), tokens, http);
        const auto rows = awaitTask(rest.select<JSONValue>("businesses", "owner_id"));
        QVERIFY2(rows.ok(), qPrintable(rows.errorText()));
        for (const JSONValue& row : rows.value->rows)
            QCOMPARE(row, JSONValue::object({{"owner_id", JSONValue::string(id)}}));
        QCOMPARE(relay.count("GET /rest/v1/businesses"), 2);
        QCOMPARE(relay.count("POST /auth/v1/token?grant_type=refresh_token"), 1);
        QVERIFY(tokens->session()->accessToken != behind.accessToken);
    }

    void emailLinksSignIn_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("magic link") << false;
        QTest::newRow("password reset") << true;
    }

    void emailLinksSignIn()
    {
        QFETCH(bool, reset);
        const QString email = TestBackend::uniqueEmail(reset ? "session-reset" : "session-magic");
        const QString id = backend->createUser(email, "Rätt lösen 1");

        const auto sent = reset ? awaitTask(controller->sendPasswordReset(email))
                                : awaitTask(controller->sendMagicLink(email, AuthFlow::magicLink));
        QVERIFY(sent.ok());
        const QString link = followMailedLink(email);
        QVERIFY2(link.startsWith(sent.value->toString(QUrl::FullyEncoded)), qPrintable(link));
        QVERIFY(QUrlQuery(QUrl(link)).hasQueryItem("code"));

        // The application may have been restarted in between: a new controller over the same store.
        SessionController relaunched(configuration(), authClient(), secrets, clock);
        const auto route = reset ? AuthCallbackRoute::resetPassword : AuthCallbackRoute::dashboard;
        QCOMPARE(*awaitTask(relaunched.handleDeepLink(link)).value, DeepLinkOutcome::authenticated(route));
        QCOMPARE(relaunched.currentUserID(), std::optional(id));
        QVERIFY(!secrets->read("auth.transaction"));
        const QString token = *awaitTask(relaunched.accessToken()).value;
        QCOMPARE(awaitTask(authClient().fetchUser(token)).value->id, id);

        // The same link again is refused: its pending sign-in was used up.
        QCOMPARE(*awaitTask(relaunched.handleDeepLink(link)).value, DeepLinkOutcome::rejected("no-pending-transaction"));
        QVERIFY(awaitTask(relaunched.signOut()).ok());
    }

    void linkForAnotherRequestIsRefused()
    {
        const QString email = TestBackend::uniqueEmail("session-twice");
        backend->createUser(email, "Rätt lösen 1");
        QVERIFY(awaitTask(controller->sendMagicLink(email, AuthFlow::magicLink)).ok());
        const QString first = followMailedLink(email);
        // A minute later (an address gets one link a minute), a second request replaces the first
        // pending sign-in; the first e-mail's link no longer fits.
        backend->exec("update auth.rate_limit_events set created_at = created_at - interval '61 seconds' "
                      "where kind = 'link' and key = $1", {"email:" + email.toLower()});
        QVERIFY(awaitTask(controller->sendMagicLink(email, AuthFlow::magicLink)).ok());
        const QString second = followMailedLink(email);
        QCOMPARE(*awaitTask(controller->handleDeepLink(first)).value, DeepLinkOutcome::rejected("no-pending-transaction"));
        QCOMPARE(*awaitTask(controller->handleDeepLink(second)).value,
                 DeepLinkOutcome::authenticated(AuthCallbackRoute::dashboard));
    }

    // An address gets one e-mail a minute, whichever link it asks for: the second request within
    // the minute says that a link was just sent, and sends nothing.
    void aSecondLinkWithinTheMinuteSaysOneWasJustSent_data()
    {
        QTest::addColumn<bool>("firstIsReset");
        QTest::addColumn<bool>("secondIsReset");
        QTest::addColumn<bool>("known");
        QTest::newRow("sign-in link twice") << false << false << true;
        QTest::newRow("reset link twice") << true << true << true;
        QTest::newRow("reset link after a sign-in link") << false << true << true;
        QTest::newRow("reset link twice, unknown address") << true << true << false;
    }
    void aSecondLinkWithinTheMinuteSaysOneWasJustSent()
    {
        QFETCH(bool, firstIsReset);
        QFETCH(bool, secondIsReset);
        QFETCH(bool, known);
        const QString email = TestBackend::uniqueEmail("session-again");
        if (known)
            backend->createUser(email, "Rätt lösen 1");
        const auto send = [&](bool reset) {
            return reset ? awaitTask(controller->sendPasswordReset(email))
                         : awaitTask(controller->sendMagicLink(email, AuthFlow::magicLink));
        };
        QVERIFY(send(firstIsReset).ok());
        const QString mailed = backend->lastMailTo(email);
        const auto again = send(secondIsReset);
        QVERIFY(again.telmoraError());
        QCOMPARE(again.telmoraError()->status(), 429);
        QCOMPARE(again.telmoraError()->userMessage(), L10n::string("error.linkJustSent"));
        QCOMPARE(backend->lastMailTo(email), mailed);
    }
};

QTEST_MAIN(SessionControllerBackendTest)
#include "tst_SessionControllerBackend.moc"
