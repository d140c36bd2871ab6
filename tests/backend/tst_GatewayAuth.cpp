// telmora-test: backend
// /auth/v1 over HTTP: password, refresh and PKCE grants, the e-mailed links, sign-out.
#include "support/TestBackend.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>

namespace {

// The redirect already carries a query of its own, so the gateway has to add its result with "&",
// not "?". The checks for kRedirect + "&code=" and kRedirect + "&error=" depend on that, and they
// also prove that the 64-character state comes back unchanged.
const QString kRedirect = "telmora-native://app/dashboard?state=" + QString(64, 'a');

// Computes the S256 challenge of PKCE: the SHA-256 digest of the verifier's bytes as unpadded
// base64url. The 32 digest bytes give 43 characters, the shortest challenge PKCE permits, so the
// 42-character value in emailRequestsAreChecked_data is one too short.
QString challengeOf(const QString& verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Each UUID in Id128 form is 32 hex digits without braces or dashes, so four make 128 characters
// and the cut leaves 112, within PKCE's range of 43 to 128. Every call is random: a test that
// redeems a code must keep the verifier whose challenge it sent, and a second call serves as a
// wrong verifier.
QString newVerifier()
{
    QString v;
    for (int i = 0; i < 4; ++i)
        v += QUuid::createUuid().toString(QUuid::Id128);
    return v.left(112);
}

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

} // namespace

// Drives the gateway's sign-in endpoints over HTTP and looks into its database and mail where a
// reply alone proves too little. One backend serves all tests, so each works with fresh addresses
// and limits its SQL updates and deletes to its own user; otherwise rate limits, mails or aged
// tokens would leak between tests. The link tests share one path: request a mail with a challenge,
// turn its link into a gateway request, read the code from the redirect, then redeem it with the
// matching verifier. Expiry is tested by moving timestamps back in the database instead of
// waiting.
class tst_GatewayAuth : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> backend;

    // The grant goes in the query and its parameters in the JSON body. The reply is returned
    // unjudged, so the same helper serves both accepted and refused requests, and callers must
    // check the status themselves.
    TestBackend::Reply token(const QString& grant, const QJsonObject& body)
    {
        return backend->request("POST", "/auth/v1/token?grant_type=" + grant, backend->apiHeaders(), json(body));
    }
    TestBackend::Reply post(const QString& path, const QJsonObject& body)
    {
        return backend->request("POST", path, backend->apiHeaders(), json(body));
    }
    // The verify link of the newest e-mail to this address, as a path with query.
    QString linkFor(const QString& email)
    {
        return TestBackend::verifyRequestOf(backend->lastMailTo(email));
    }
    // Follows the link as a mail reader would (no apikey) and returns the code of the redirect.
    QString codeFromLink(const QString& link, QString* location = nullptr)
    {
        // No headers are passed, since a link has to work without an API key or a session.
        auto r = backend->request("GET", link);
        // A reply other than 303 yields an empty code and leaves *location untouched. An error
        // redirect yields an empty code too, but does fill *location, so a caller can tell the two
        // apart.
        if (r.status != 303)
            return {};
        const QString loc = QString::fromUtf8(r.header("location"));
        if (location) *location = loc;
        return QUrlQuery(QUrl(loc)).queryItemValue("code");
    }

private slots:
    // Runs once before the first test, not once per test or data row, so users, sessions and
    // failure counts persist until the end of the run.
    void initTestCase() { backend = std::make_unique<TestBackend>(); }

    void passwordGrantAnswersTheSession()
    {
        const QString email = TestBackend::uniqueEmail("auth-pw");
        const QString id = backend->createUser(email, "rätt lösen");
        // Taken before the request, so the expiry may exceed it by the time the sign-in takes.
        // With before = 1000, an expires_at of 4600 is exact and 4605 is the latest that passes.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        auto r = token("password", {{"email", email}, {"password", "rätt lösen"}});
        QCOMPARE(r.status, 200);
        const QJsonObject s = r.json().object();
        QCOMPARE(s.value("token_type").toString(), QString("bearer"));
        QCOMPARE(s.value("expires_in").toInt(), 3600);
        QVERIFY(qAbs(s.value("expires_at").toInteger() - (before + 3600)) <= 5);
        QVERIFY(s.value("refresh_token").toString().size() >= 40);
        QCOMPARE(s.value("user").toObject().value("id").toString(), id);
        QCOMPARE(s.value("user").toObject().value("email").toString(), email);
        QVERIFY(!s.value("user").toObject().value("created_at").toString().isEmpty());

        // Claims: sub, role, aud, email, iat, exp, session_id.
        const QJsonObject claims = QJsonDocument::fromJson(QByteArray::fromBase64(
            s.value("access_token").toString().section('.', 1, 1).toLatin1(), QByteArray::Base64UrlEncoding)).object();
        // The claims come from the middle part of the dot-separated token (header, payload,
        // signature), decoded as base64url. The signature is not checked here; the test only
        // compares what the token says with the user created above.
        QCOMPARE(claims.value("sub").toString(), id);
        QCOMPARE(claims.value("role").toString(), QString("authenticated"));
        QCOMPARE(claims.value("aud").toString(), QString("authenticated"));
        QCOMPARE(claims.value("email").toString(), email);
        // Both times come from the same token, so the lifetime must be exactly 3600 seconds; no
        // clock tolerance is needed as it is for expires_at.
        QCOMPARE(claims.value("exp").toInteger() - claims.value("iat").toInteger(), 3600);
        QVERIFY(!claims.value("session_id").toString().isEmpty());

        // The address is matched without regard to case.
        QCOMPARE(token("password", {{"email", email.toUpper()}, {"password", "rätt lösen"}}).status, 200);
        // Only the bcrypt hash is stored.
        const QString hash = backend->exec("select encrypted_password from auth.users where id = $1", {id}).value(0).value(0);
        // The prefix names the bcrypt variant and its cost: 10 stands for 2^10 = 1024 rounds.
        // Changing the cost in the database functions makes this check fail.
        QVERIFY(hash.startsWith("$2a$10$"));
    }

    void refusedCredentialsLookAlike_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("wrong password") << "wrong";
        QTest::newRow("unknown address") << "unknown";
        QTest::newRow("empty password") << "empty";
        QTest::newRow("user without password") << "nopassword";
    }
    // Compares the whole JSON object rather than single fields, so an extra or differing field in
    // one of the four cases would fail. The reply must not show whether the address exists, has a
    // password or was merely mistyped.
    void refusedCredentialsLookAlike()
    {
        QFETCH(QString, kind);
        QString email = TestBackend::uniqueEmail("auth-refused");
        QString password = "fel lösen";
        // The "unknown" row matches none of these branches, so its address never gets a user.
        if (kind == "wrong") backend->createUser(email, "rätt lösen");
        if (kind == "empty") backend->createUser(email, "rätt lösen"), password = "";
        // The null stands for no password and the final true marks the address as confirmed.
        // Without the true, the refusal could be about confirmation instead of the missing
        // password.
        if (kind == "nopassword") backend->exec("select auth.create_user($1, null, true)", {email});
        auto r = token("password", {{"email", email}, {"password", password}});
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json().object(), (QJsonObject{{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"},
                                                 {"error_code", "invalid_credentials"}}));
    }

    void unconfirmedAddressIsNamed()
    {
        const QString email = TestBackend::uniqueEmail("auth-unconfirmed");
        // The false leaves the address unconfirmed, while the password is right. The distinct
        // message is therefore given only to someone who knows the password, as the second request
        // shows.
        backend->exec("select auth.create_user($1, 'rätt lösen', false)", {email});
        auto r = token("password", {{"email", email}, {"password", "rätt lösen"}});
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json().object().value("error_description").toString(), QString("Email not confirmed"));
        // A wrong password does not reveal that the address exists.
        r = token("password", {{"email", email}, {"password", "fel"}});
        QCOMPARE(r.json().object().value("error_description").toString(), QString("Invalid login credentials"));
    }

    void repeatedFailuresAnswer429()
    {
        const QString email = TestBackend::uniqueEmail("auth-limit");
        backend->createUser(email, "rätt lösen");
        // Five wrong passwords are each answered as ordinary refusals. They must all be sent to
        // one address, because the sixth request is meant to meet that address's limit.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(token("password", {{"email", email}, {"password", "fel"}}).status, 400);
        // The sixth failure in a row is the first to get 429. A test that needs plain 400 replies
        // must therefore stay at five failures or fewer per address.
        QCOMPARE(token("password", {{"email", email}, {"password", "fel"}}).status, 429);
        // The owner's right password still gets through the address's lock (after a delay).
        QCOMPARE(token("password", {{"email", email}, {"password", "rätt lösen"}}).status, 200);
        // Unknown addresses are limited alike.
        const QString unknown = TestBackend::uniqueEmail("auth-limit-unknown");
        // These replies are not compared one by one; what counts is that the sixth attempt below
        // is limited exactly as for a real user. A limit kept only for existing addresses would
        // reveal which ones exist.
        for (int i = 0; i < 5; ++i)
            token("password", {{"email", unknown}, {"password", "fel"}});
        QCOMPARE(token("password", {{"email", unknown}, {"password", "fel"}}).status, 429);
        // Another address is not affected.
        const QString other = TestBackend::uniqueEmail("auth-limit-other");
        backend->createUser(other, "rätt lösen");
        // By now this test has sent twelve wrong passwords, six to each of the two earlier
        // addresses. A first sign-in for a third address must still succeed, so the limit cannot
        // count all failures together.
        QCOMPARE(token("password", {{"email", other}, {"password", "rätt lösen"}}).status, 200);
    }

    void refreshRotatesWithAReuseWindow()
    {
        const QString email = TestBackend::uniqueEmail("auth-refresh");
        const QString id = backend->createUser(email, "rätt lösen");
        const QString first = token("password", {{"email", email}, {"password", "rätt lösen"}})
                                  .json().object().value("refresh_token").toString();
        auto r = token("refresh_token", {{"refresh_token", first}});
        QCOMPARE(r.status, 200);
        const QString second = r.json().object().value("refresh_token").toString();
        // A refresh hands out a new token and retires the one presented; the rest of the test
        // relies on the first being used up and the second still unused.
        QVERIFY(!second.isEmpty() && second != first);
        QCOMPARE(r.json().object().value("user").toObject().value("email").toString(), email);

        // A concurrent refresh with the same token inside the window gets the same new session.
        r = token("refresh_token", {{"refresh_token", first}});
        QCOMPARE(r.status, 200);
        // The repeat must return the second token, not a third. Two requests racing with the same
        // old token thus end up holding the same valid one, and neither signs the other out.
        QCOMPARE(r.json().object().value("refresh_token").toString(), second);

        // Only hashes are stored.
        QCOMPARE(backend->exec("select count(*) from auth.refresh_tokens where token_hash in ($1, $2)", {first, second})
                     .value(0).value(0), QString("0"));

        // After the window a used token is refused and ends the session it belonged to. (Only this
        // owner's tokens age: other tests share the backend.)
        backend->exec("update auth.refresh_tokens set revoked_at = now() - interval '11 seconds' "
                      "where revoked and user_id = $1", {id});
        // The update above moved revoked_at 11 seconds back, which is past the reuse window. Its
        // "where revoked" condition matches the first token, used up by the refresh, and leaves
        // the second alone.
        r = token("refresh_token", {{"refresh_token", first}});
        QCOMPARE(r.status, 400);
        QVERIFY(r.json().object().value("error_description").toString().contains("Already Used"));
        // The second token was never redeemed and was not aged, so it is refused only because the
        // reuse of the first ended their common session.
        QCOMPARE(token("refresh_token", {{"refresh_token", second}}).status, 400);
    }

    void refreshRefusals_data()
    {
        QTest::addColumn<QString>("refreshToken");
        QTest::newRow("unknown") << "ZmFrZS1yZWZyZXNoLXRva2VuLXRoYXQtZG9lcy1ub3QtZXhpc3Q";
        QTest::newRow("empty") << "";
        // The quotes have to be treated as part of the token's value. If they reached the SQL
        // text, the condition would hold for every row and the request could find somebody's
        // token.
        QTest::newRow("sql") << "x' or '1'='1";
    }
    void refreshRefusals()
    {
        QFETCH(QString, refreshToken);
        auto r = token("refresh_token", {{"refresh_token", refreshToken}});
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json().object().value("error").toString(), QString("invalid_grant"));
        QCOMPARE(r.json().object().value("error_code").toString(), QString("refresh_token_not_found"));
    }

    // Every way a session ends stops its access token at once, on every service.
    void tokensStopWhenTheirSessionEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("logout") << "logout";
        QTest::newRow("local logout") << "local";
        QTest::newRow("logout elsewhere") << "global elsewhere";
        QTest::newRow("refresh token reuse") << "reuse";
    }
    // The access token is minutes away from nothing: it lives 3600 seconds, so a refusal here
    // cannot come from its expiry. The same three probes run before and after the session ends,
    // once for each way of ending it.
    void tokensStopWhenTheirSessionEnds()
    {
        QFETCH(QString, how);
        const QString email = TestBackend::uniqueEmail("auth-ended");
        const QString id = backend->createUser(email, "lösen123");
        const QJsonObject s = token("password", {{"email", email}, {"password", "lösen123"}}).json().object();
        const QString access = s.value("access_token").toString();
        // The three lambdas send a new request at every call and always with the first session's
        // token, even after another session has been opened below.
        auto user = [&] { return backend->request("GET", "/auth/v1/user", backend->apiHeaders(access)); };
        auto rest = [&] { return backend->request("GET", "/rest/v1/no_such_table", backend->apiHeaders(access)).status; };
        auto storage = [&] {
            return backend->request("POST", "/storage/v1/object/sign/bookkeeping-documents/" + id + "/x.pdf",
                                    backend->apiHeaders(access), R"({"expiresIn": 60})").status;
        };
        // This is the baseline. The table and the document do not exist, so 404 from the two
        // services means that the token was accepted and the lookup came up empty; once the
        // session is over the same requests must give 401 instead.
        QCOMPARE(user().status, 200);
        QCOMPARE(rest(), 404);
        QCOMPARE(storage(), 404);

        if (how == "logout" || how == "local") {
            QCOMPARE(backend->request("POST", how == "local" ? "/auth/v1/logout?scope=local" : "/auth/v1/logout",
                                      backend->apiHeaders(access)).status, 204);
        } else if (how == "global elsewhere") {
            // Opens a second session for the same user and signs out from there. Logout without a
            // scope ends all of the user's sessions, so the first token must stop although it was
            // not the one sent.
            const QString other = backend->accessToken(email, "lösen123");
            QCOMPARE(backend->request("POST", "/auth/v1/logout", backend->apiHeaders(other)).status, 204);
        } else {
            // The first refresh uses the token up, the update puts that use a minute back, beyond
            // the reuse window, and the second refresh then counts as reuse. The 400 is also the
            // moment at which the session ends.
            const QString refresh = s.value("refresh_token").toString();
            QCOMPARE(token("refresh_token", {{"refresh_token", refresh}}).status, 200);
            backend->exec("update auth.refresh_tokens set revoked_at = now() - interval '1 minute' "
                          "where revoked and user_id = $1", {id});
            QCOMPARE(token("refresh_token", {{"refresh_token", refresh}}).status, 400);
        }
        auto after = user();
        // The auth endpoint answers 403 with a code that names the ended session, whereas the
        // other two services answer a plain 401. Clients may tell the cases apart, so the
        // difference is part of what is tested.
        QCOMPARE(after.status, 403);
        QCOMPARE(after.json().object().value("error_code").toString(), QString("session_not_found"));
        QCOMPARE(rest(), 401);
        QCOMPARE(storage(), 401);
        // Signing out again is no failure.
        QCOMPARE(backend->request("POST", "/auth/v1/logout", backend->apiHeaders(access)).status, 204);
    }

    void sessionEndedInTheDatabaseStopsSoon()
    {
        const QString email = TestBackend::uniqueEmail("auth-ended-db");
        backend->createUser(email, "lösen123");
        const QString access = backend->accessToken(email, "lösen123");
        QCOMPARE(backend->request("GET", "/auth/v1/user", backend->apiHeaders(access)).status, 200);
        // Removes the session by SQL, without any request to the gateway, unlike the sign-outs
        // above that must take effect at once.
        backend->exec("delete from auth.sessions where user_id = (select id from auth.users where email = $1)", {email});
        // The macro sends the request again until it gets 403 or five seconds have passed, so a
        // short delay is accepted here. The earlier 200 shows that the token worked before the
        // deletion.
        QTRY_COMPARE_WITH_TIMEOUT(backend->request("GET", "/auth/v1/user", backend->apiHeaders(access)).status, 403, 5000);
    }

    void magicLinkWithPkce()
    {
        const QString email = TestBackend::uniqueEmail("auth-magic");
        const QString id = backend->createUser(email, "rätt lösen");
        const QString verifier = newVerifier();
        // The method is written in lower case here and as "S256" in
        // magicLinkConfirmsAndCanCreateTheUser; both spellings must be accepted.
        auto r = post("/auth/v1/otp", {{"email", email}, {"create_user", false}, {"code_challenge", challengeOf(verifier)},
                                       {"code_challenge_method", "s256"}, {"redirect_to", kRedirect}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("{}"));
        const QString mail = backend->lastMailTo(email);
        // Mail headers are limited to ASCII, so the subject is sent as a base64 encoded word that
        // declares UTF-8.
        QVERIFY(mail.contains("Subject: =?UTF-8?B?"));
        QVERIFY(mail.contains("Content-Type: text/plain; charset=UTF-8"));
        const QString link = linkFor(email);
        QVERIFY2(link.contains("type=magiclink"), qPrintable(mail));

        QString location;
        const QString code = codeFromLink(link, &location);
        QVERIFY2(location.startsWith(kRedirect + "&code="), qPrintable(location));
        QVERIFY(code.size() >= 20 && code.size() <= 4096);
        // These are the characters a URL may carry unescaped, so the code passes through the
        // redirect's query without being encoded or altered.
        QVERIFY(QRegularExpression("^[A-Za-z0-9._~-]+$").match(code).hasMatch());

        // The link is single use.
        auto again = backend->request("GET", link);
        QCOMPARE(again.status, 303);
        // A used link still redirects, so the application gets an error it can show instead of a
        // dead end.
        QVERIFY(QString::fromUtf8(again.header("location")).contains("error_code=otp_expired"));

        // A fresh verifier does not match the challenge sent with the request. The attempt is
        // refused but must not use up the code, because the next request redeems the same code
        // with the right verifier.
        r = token("pkce", {{"auth_code", code}, {"code_verifier", newVerifier()}});
        QCOMPARE(r.status, 400);
        r = token("pkce", {{"auth_code", code}, {"code_verifier", verifier}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().object().value("user").toObject().value("id").toString(), id);
        QVERIFY(!r.json().object().value("refresh_token").toString().isEmpty());
        // The code is single use.
        QCOMPARE(token("pkce", {{"auth_code", code}, {"code_verifier", verifier}}).status, 404);
    }

    void magicLinkConfirmsAndCanCreateTheUser()
    {
        const QString email = TestBackend::uniqueEmail("auth-create");
        const QString verifier = newVerifier();
        auto r = post("/auth/v1/otp", {{"email", email}, {"create_user", true}, {"code_challenge", challengeOf(verifier)},
                                       {"code_challenge_method", "S256"}, {"redirect_to", kRedirect}});
        QCOMPARE(r.status, 200);
        // The user's row exists as soon as the mail is requested, but unconfirmed. If no row had
        // been made, the query would give no "t" and the comparison would fail. Booleans arrive as
        // PostgreSQL's text form, "t" or "f".
        QCOMPARE(backend->exec("select email_confirmed_at is null from auth.users where email = $1", {email}).value(0).value(0),
                 QString("t"));
        const QString code = codeFromLink(linkFor(email));
        QCOMPARE(token("pkce", {{"auth_code", code}, {"code_verifier", verifier}}).status, 200);
        // Read only after the link was followed and the code redeemed: receiving the mail is what
        // proves the address, so no separate confirmation is needed.
        QCOMPARE(backend->exec("select email_confirmed_at is not null from auth.users where email = $1", {email}).value(0).value(0),
                 QString("t"));
    }

    void unknownAddressesGetTheSameAnswer()
    {
        // Two addresses: an address gets one link a minute, whichever kind.
        const QString email = TestBackend::uniqueEmail("auth-nobody"), other = TestBackend::uniqueEmail("auth-nobody");
        // With create_user set to false the request must not create the missing user. The recovery
        // body drops the field, since that request is about existing users only.
        const QJsonObject body{{"email", email}, {"create_user", false}, {"code_challenge", challengeOf(newVerifier())},
                               {"code_challenge_method", "s256"}, {"redirect_to", kRedirect}};
        auto otp = post("/auth/v1/otp", body);
        QJsonObject recoverBody = body;
        recoverBody.remove("create_user");
        recoverBody["email"] = other;
        auto recover = post("/auth/v1/recover", recoverBody);
        QCOMPARE(otp.status, 200);
        QCOMPARE(otp.body, QByteArray("{}"));
        QCOMPARE(recover.status, 200);
        QCOMPARE(recover.body, QByteArray("{}"));
        // The equal replies hide the difference, so the mails and the user table are checked to
        // show that nothing was sent or created for either address.
        for (const QString& address : {email, other}) {
            QVERIFY(backend->lastMailTo(address).isEmpty());
            QCOMPARE(backend->exec("select count(*) from auth.users where email = $1", {address}).value(0).value(0),
                     QString("0"));
        }
    }

    void recoveryLinkSignsIn()
    {
        const QString email = TestBackend::uniqueEmail("auth-recover");
        const QString id = backend->createUser(email, "glömt");
        const QString verifier = newVerifier();
        // Uses a path and a state different from kRedirect, so the check below proves that the
        // redirect belongs to this request and is not a fixed default.
        const QString redirect = "telmora-native://app/reset-password?state=" + QString(64, 'b');
        auto r = post("/auth/v1/recover", {{"email", email}, {"code_challenge", challengeOf(verifier)},
                                           {"code_challenge_method", "s256"}, {"redirect_to", redirect}});
        QCOMPARE(r.status, 200);
        const QString link = linkFor(email);
        QVERIFY(link.contains("type=recovery"));
        QString location;
        const QString code = codeFromLink(link, &location);
        QVERIFY(location.startsWith(redirect + "&code="));
        // A recovery code is redeemed through the same grant as a sign-in code, and the result is
        // an ordinary session for the user.
        r = token("pkce", {{"auth_code", code}, {"code_verifier", verifier}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().object().value("user").toObject().value("id").toString(), id);
    }

    // No web serves a password change here: the reset's e-mail names the command that chooses
    // the new password on this machine, for its address, and promises nothing of the link.
    void recoveryMailNamesTheCommandThatChangesThePassword()
    {
        const QString email = TestBackend::uniqueEmail("auth-recover-mail");
        backend->createUser(email, "glömt-igen");
        auto r = post("/auth/v1/recover", {{"email", email}, {"code_challenge", challengeOf(newVerifier())},
                                           {"code_challenge_method", "s256"},
                                           {"redirect_to", "telmora-native://app/reset-password?state=" + QString(64, 'd')}});
        QCOMPARE(r.status, 200);
        const QString mail = backend->lastMailTo(email);
        QVERIFY2(mail.contains("scripts/backend set-password " + email), qPrintable(mail));
        // The Swedish sentence says "Open the link below to choose a new password", a promise this
        // mail must not make.
        QVERIFY2(!mail.contains(QStringLiteral("Öppna länken nedan för att välja ett nytt lösenord")), qPrintable(mail));
    }

    // The e-mail's link opens the application straight (the desktop starts its backend first),
    // which verifies the token with the gateway: no link to the gateway itself, which nothing
    // may serve when the owner opens the e-mail, and no browser needed.
    void mailedLinkOpensTheApplication_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("redirect");
        QTest::newRow("sign-in") << "/auth/v1/otp" << "magiclink" << kRedirect;
        QTest::newRow("password reset") << "/auth/v1/recover" << "recovery"
                                        << "telmora-native://app/reset-password?state=" + QString(64, 'c');
    }
    void mailedLinkOpensTheApplication()
    {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QFETCH(QString, redirect);
        const QString email = TestBackend::uniqueEmail("auth-applink");
        backend->createUser(email, "lösen123");
        QCOMPARE(post(path, {{"email", email}, {"code_challenge", challengeOf(newVerifier())},
                             {"code_challenge_method", "s256"}, {"redirect_to", redirect}}).status, 200);
        const QString mail = backend->lastMailTo(email);
        // Matches a URL of any scheme, not just the application's. Requiring exactly one match
        // therefore also rules out an additional web link anywhere in the mail.
        const auto links = QRegularExpression(R"(\b[a-z][a-z0-9+.-]*://\S+)").globalMatch(mail);
        QStringList found;
        for (auto it = links; it.hasNext();)
            found << it.next().captured();
        QCOMPARE(found.size(), 1);
        // The anchors make this the entire link: a token of 43 base64url characters, the length of
        // 32 unpadded bytes, and the type, with nothing after it. The type can be put into the
        // pattern unescaped because both rows use letters only.
        const auto link = QRegularExpression("^telmora-native://app/verify\\?token=([A-Za-z0-9_-]{43})&type=" + type + "$")
                              .match(found.first());
        QVERIFY2(link.hasMatch(), qPrintable(found.first()));

        // As the application verifies it: the sign-in's callback, once.
        const QString verify = "/auth/v1/verify?token=" + link.captured(1) + "&type=" + type;
        auto r = backend->request("GET", verify);
        QCOMPARE(r.status, 303);
        // The verify request carries only the token and the type, so the redirect must have been
        // kept by the gateway since the mail was requested. The failed second use returns to that
        // same address.
        QVERIFY2(QString::fromUtf8(r.header("location")).startsWith(redirect + "&code="), r.header("location").constData());
        r = backend->request("GET", verify);
        QCOMPARE(r.status, 303);
        QVERIFY(QString::fromUtf8(r.header("location")).startsWith(redirect + "&error="));
    }

    void emailRequestsAreChecked_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("redirect elsewhere") << "/auth/v1/otp" << "redirect_to" << QJsonValue("https://evil.example/dashboard");
        // The host here is "app.evil", which begins with the permitted "app". A check that merely
        // compares the start of the text up to "app" would let it through.
        QTest::newRow("redirect prefix lookalike") << "/auth/v1/otp" << "redirect_to" << QJsonValue("telmora-native://app.evil/");
        QTest::newRow("no redirect") << "/auth/v1/recover" << "redirect_to" << QJsonValue("");
        QTest::newRow("short challenge") << "/auth/v1/otp" << "code_challenge" << QJsonValue(QString(42, 'x'));
        QTest::newRow("plain method") << "/auth/v1/otp" << "code_challenge_method" << QJsonValue("plain");
        QTest::newRow("bad address") << "/auth/v1/recover" << "email" << QJsonValue("no-at-sign");
        // The line break would start a new header if the address were copied into the mail as it
        // is, adding a recipient, so it has to be refused as an address.
        QTest::newRow("header injection") << "/auth/v1/otp" << "email" << QJsonValue("a@b.se\r\nBcc: x@y.se");
    }
    void emailRequestsAreChecked()
    {
        QFETCH(QString, path);
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        const QString email = TestBackend::uniqueEmail("auth-checked");
        backend->createUser(email, "lösen123");
        QJsonObject body{{"email", email}, {"code_challenge", challengeOf(newVerifier())},
                         {"code_challenge_method", "s256"}, {"redirect_to", kRedirect}};
        // Everything else in the body is valid and the user exists, so a 400 can only come from
        // the one field replaced here.
        body[field] = value;
        auto r = post(path, body);
        QCOMPARE(r.status, 400);
        QVERIFY(backend->lastMailTo(email).isEmpty());
    }

    void codeExchangeRefusals()
    {
        // The statuses separate the causes: 400 for an empty code or verifier, 404 for a code that
        // is not known, and 422 below for a real code that is too old.
        QCOMPARE(token("pkce", {{"auth_code", ""}, {"code_verifier", newVerifier()}}).status, 400);
        QCOMPARE(token("pkce", {{"auth_code", "abc"}, {"code_verifier", ""}}).status, 400);
        QCOMPARE(token("pkce", {{"auth_code", "unknown-code-unknown-code"}, {"code_verifier", newVerifier()}}).status, 404);

        const QString email = TestBackend::uniqueEmail("auth-expired");
        backend->createUser(email, "lösen123");
        const QString verifier = newVerifier();
        post("/auth/v1/otp", {{"email", email}, {"create_user", false}, {"code_challenge", challengeOf(verifier)},
                              {"code_challenge_method", "s256"}, {"redirect_to", kRedirect}});
        // The code is issued when the link is followed, so this has to come before the update that
        // ages it. The verifier is the right one, which leaves age as the only reason for the
        // refusal.
        const QString code = codeFromLink(linkFor(email));
        QVERIFY(!code.isEmpty());
        backend->exec("update auth.flow_state set auth_code_issued_at = now() - interval '10 minutes' "
                      "where user_id = (select id from auth.users where email = $1)", {email});
        QCOMPARE(token("pkce", {{"auth_code", code}, {"code_verifier", verifier}}).status, 422);
    }

    void expiredOrForgedLinksRedirectWithAnError()
    {
        const QString email = TestBackend::uniqueEmail("auth-oldlink");
        backend->createUser(email, "lösen123");
        post("/auth/v1/otp", {{"email", email}, {"create_user", false}, {"code_challenge", challengeOf(newVerifier())},
                              {"code_challenge_method", "s256"}, {"redirect_to", kRedirect}});
        // The link is read while it is still good; the update then makes its token two hours old,
        // and only after that is it followed for the first time. The error is thus due to age, not
        // to earlier use.
        const QString link = linkFor(email);
        backend->exec("update auth.one_time_tokens set created_at = now() - interval '2 hours' "
                      "where user_id = (select id from auth.users where email = $1)", {email});
        auto r = backend->request("GET", link);
        QCOMPARE(r.status, 303);
        const QString loc = QString::fromUtf8(r.header("location"));
        QVERIFY(loc.startsWith(kRedirect + "&error="));
        QVERIFY(!QUrlQuery(QUrl(loc)).hasQueryItem("code"));

        // A made-up token with an allowed redirect gets the error redirect; with another, no redirect.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(kRedirect));
        r = backend->request("GET", "/auth/v1/verify?token=madeupmadeupmadeupmadeup&type=magiclink&redirect_to=" + encoded);
        QCOMPARE(r.status, 303);
        QVERIFY(QString::fromUtf8(r.header("location")).contains("error_description="));
        r = backend->request("GET", "/auth/v1/verify?token=madeupmadeupmadeupmadeup&type=magiclink&redirect_to=https%3A%2F%2Fevil.example");
        // Only the absence of a redirect matters here, so the test does not fix which other status
        // is given.
        QVERIFY(r.status != 303);
    }

    void logoutRevokesRefreshTokens()
    {
        const QString email = TestBackend::uniqueEmail("auth-logout");
        backend->createUser(email, "lösen123");
        auto s1 = token("password", {{"email", email}, {"password", "lösen123"}}).json().object();
        auto s2 = token("password", {{"email", email}, {"password", "lösen123"}}).json().object();
        const QString access = s1.value("access_token").toString();

        // The API key alone identifies no user, so there is no session to end and the answer is
        // 401, unlike a repeated sign-out with a real token.
        QCOMPARE(backend->request("POST", "/auth/v1/logout", backend->apiHeaders()).status, 401);
        auto r = backend->request("POST", "/auth/v1/logout", backend->apiHeaders(access));
        QCOMPARE(r.status, 204);
        QCOMPARE(token("refresh_token", {{"refresh_token", s1.value("refresh_token").toString()}}).status, 400);
        // The second session never signed out itself; its refresh token stops because a logout
        // without a scope covers every session of the user.
        QCOMPARE(token("refresh_token", {{"refresh_token", s2.value("refresh_token").toString()}}).status, 400);
    }

    void userEndpoint()
    {
        const QString email = TestBackend::uniqueEmail("auth-user");
        const QString id = backend->createUser(email, "lösen123");
        auto r = backend->request("GET", "/auth/v1/user", backend->apiHeaders(backend->accessToken(email, "lösen123")));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().object().value("id").toString(), id);
        // Three ways of not being signed in must give the same status: the API key without a
        // user's token, a token that has three parts but is no valid one, and no headers at all.
        QCOMPARE(backend->request("GET", "/auth/v1/user", backend->apiHeaders()).status, 401);
        QCOMPARE(backend->request("GET", "/auth/v1/user", backend->apiHeaders("x.y.z")).status, 401);
        QCOMPARE(backend->request("GET", "/auth/v1/user").status, 401);
    }

    // The hosted service takes redirect_to from the query string; the body's is the fallback.
    void linkRedirectComesFromTheQueryFirst_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        // The two addresses differ only in the value of "from", so the final redirect shows which
        // source the gateway used.
        const QString a = "telmora-native://app/dashboard?from=query", b = "telmora-native://app/dashboard?from=body";
        QTest::newRow("query and body") << a << b << a;
        QTest::newRow("query only") << a << QString() << a;
        QTest::newRow("body only") << QString() << b << b;
        // As the application encodes it: "?" and "/" stay as they are in a query.
        QTest::newRow("query with a raw question mark") << "raw:" + a << b << a;
    }
    void linkRedirectComesFromTheQueryFirst()
    {
        QFETCH(QString, query);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        const QString email = TestBackend::uniqueEmail("auth-redirect");
        backend->createUser(email, "lösen123");
        QJsonObject o{{"email", email}, {"create_user", false}, {"code_challenge", challengeOf(newVerifier())},
                      {"code_challenge_method", "s256"}};
        if (!body.isEmpty()) o.insert("redirect_to", body);
        const bool raw = query.startsWith("raw:");
        const QString path = query.isEmpty() ? "/auth/v1/otp"
                             : raw ? "/auth/v1/otp?redirect_to=" + query.mid(4).replace("=", "%3D")
                                   : "/auth/v1/otp?redirect_to=" + QString::fromLatin1(QUrl::toPercentEncoding(query));
        QCOMPARE(post(path, o).status, 200);
        QString location;
        QVERIFY(!codeFromLink(linkFor(email), &location).isEmpty());
        QVERIFY2(location.startsWith(expected + "&code="), qPrintable(location));
    }

    void unknownGrantAndApiKey()
    {
        QCOMPARE(token("implicit", {}).status, 400);
        // The headers are written by hand to send a wrong key. With a good key, bad credentials
        // would get 400, so the 401 shows that the key is what was refused.
        auto r = backend->request("POST", "/auth/v1/token?grant_type=password", {{"apikey", "wrong"}},
                                  json({{"email", "a@b.se"}, {"password", "x"}}));
        QCOMPARE(r.status, 401);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The generated moc file has to
// be included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_GatewayAuth)
#include "tst_GatewayAuth.moc"
