/*
 * Pins the stored and textual forms of the sign-in types: raw enum values, the JSON of sessions,
 * users and transactions, and the equality of outcomes. SecretStore::encode() writes the bytes and
 * each type's decode() reads them back, giving an empty optional when a field is missing or has
 * the wrong type. Changing a key or raw value here means that entries already stored no longer
 * decode. Expiry is tested against a fixed time passed in by the test, so no result depends on the
 * clock.
 */
#include "TelmoraCore/Auth/AuthSession.h"
#include "TelmoraCore/Backend/SecretStore.h"

#include <QJsonDocument>
#include <QtTest>

// Needed for the std::optional<NativeRoute> column in nativeRoutes_data() and its QFETCH.
Q_DECLARE_METATYPE(std::optional<NativeRoute>)

namespace {
// Reads ISO text with or without milliseconds; the trailing Z makes the result UTC. Text that does
// not parse gives an invalid QDateTime, not an error.
QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

// The expiry carries a quarter of a second, so a round trip that dropped fractions would not
// compare equal. 0.25 is exact in binary, which keeps rounding out of that comparison.
AuthSession sampleSession()
{
    return {"access", "refresh", utc("2026-03-05T10:00:00.250Z"), "bearer",
            AuthUser{"user-1", QStringLiteral("a@b.se"), QStringLiteral("2025-01-01T00:00:00Z")}};
}

// Bytes that are not a JSON object give an empty object, so a bad encoding shows up as a failed
// comparison in the caller.
QJsonObject objectOf(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }
} // namespace

class AuthSessionTest : public QObject {
    Q_OBJECT
private slots:
    void rawValues()
    {
        QCOMPARE(toRaw(AuthFlow::magicLink), QStringLiteral("magic-link"));
        QCOMPARE(toRaw(AuthFlow::signupConfirmation), QStringLiteral("signup-confirmation"));
        QCOMPARE(toRaw(AuthFlow::passwordReset), QStringLiteral("password-reset"));
        // The separator is part of the value: with an underscore in place of the hyphen nothing is
        // found.
        QCOMPARE(fromRaw<AuthFlow>("magic_link"), std::optional<AuthFlow>());
        QCOMPARE(fromRaw<AuthCallbackRoute>("/reset-password"), std::optional(AuthCallbackRoute::resetPassword));
        QCOMPARE(fromRaw<AuthCallbackRoute>("/dashboard/"), std::optional<AuthCallbackRoute>());
        // Checks that toRaw() and fromRaw() are inverses for the flows in allCases(), including
        // ones added later.
        for (AuthFlow flow : allCases<AuthFlow>())
            QCOMPARE(fromRaw<AuthFlow>(toRaw(flow)), std::optional(flow));
    }

    void nativeRoutes_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<NativeRoute>>("expected");
        // QTest stores a streamed string literal as a QString, so it fits the QString column.
        QTest::newRow("kvitton") << "/kvitton" << std::optional(NativeRoute::receipts);
        QTest::newRow("capital") << "/Kvitton" << std::optional<NativeRoute>();
        QTest::newRow("trailing slash") << "/kvitton/" << std::optional<NativeRoute>();
        QTest::newRow("no slash") << "kvitton" << std::optional<NativeRoute>();
        // %6E is "n", but fromRaw() does not decode. Turning escapes into letters is the link
        // parser's work, done before the lookup.
        QTest::newRow("escaped") << "/kvitto%6E" << std::optional<NativeRoute>();
        QTest::newRow("composed") << QStringLiteral(u"/bankavst\u00e4mning") << std::optional(NativeRoute::bankReconciliation);
        // "a" plus U+0308 finds the same route as the single letter U+00E4, so the lookup treats
        // canonically equal spellings alike.
        QTest::newRow("decomposed") << QStringLiteral(u"/bankavsta\u0308mning")
                                    << std::optional(NativeRoute::bankReconciliation);
        // Equal spellings do not extend to dropping the mark: a plain "a" is a different path. The
        // two rows after it are accepted in plain ASCII.
        QTest::newRow("without diacritic") << "/bankavstamning" << std::optional<NativeRoute>();
        QTest::newRow("bokforing") << "/bokforing" << std::optional(NativeRoute::bookkeeping);
        QTest::newRow("installningar") << "/installningar" << std::optional(NativeRoute::settings);
    }

    void nativeRoutes()
    {
        QFETCH(QString, raw);
        QFETCH(std::optional<NativeRoute>, expected);
        QCOMPARE(fromRaw<NativeRoute>(raw), expected);
    }

    void nativeRouteTable()
    {
        const QList<NativeRoute> all = allCases<NativeRoute>();
        // Count, first and last case are fixed here, so adding a route or changing either end of
        // the order has to be matched in this test.
        QCOMPARE(all.size(), 11);
        QCOMPARE(all.first(), NativeRoute::dashboard);
        QCOMPARE(all.last(), NativeRoute::vouchers);
        // The path has 15 characters with the umlaut as one letter of two UTF-8 bytes, hence 16.
        // The decomposed form would take 17, so this pins the composed one.
        QCOMPARE(toRaw(NativeRoute::bankReconciliation).toUtf8().size(), 16);
        for (NativeRoute route : all) {
            QCOMPARE(fromRaw<NativeRoute>(toRaw(route)), std::optional(route));
            QCOMPARE(id(route), toRaw(route));
        }
    }

    // Password reset belongs to /reset-password, the other two flows to /dashboard. matches() has
    // to refuse a flow paired with the wrong route, which is why both directions are checked.
    void flowRoutes()
    {
        QCOMPARE(AuthFlows::callbackRoute(AuthFlow::passwordReset), AuthCallbackRoute::resetPassword);
        QCOMPARE(AuthFlows::callbackRoute(AuthFlow::magicLink), AuthCallbackRoute::dashboard);
        QVERIFY(AuthFlows::matches(AuthFlow::passwordReset, AuthCallbackRoute::resetPassword));
        QVERIFY(!AuthFlows::matches(AuthFlow::passwordReset, AuthCallbackRoute::dashboard));
        QVERIFY(AuthFlows::matches(AuthFlow::signupConfirmation, AuthCallbackRoute::dashboard));
        QVERIFY(!AuthFlows::matches(AuthFlow::signupConfirmation, AuthCallbackRoute::resetPassword));
    }

    // A session is expiring when the seconds left are at most the leeway: 60 left with leeway 60
    // counts, 61 does not. With leeway 0 the exact moment of expiry already counts.
    void expiry_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<double>("leeway");
        QTest::addColumn<bool>("expiring");
        QTest::newRow("60 left, leeway 60") << qint64(60) << 60.0 << true;
        QTest::newRow("61 left, leeway 60") << qint64(61) << 60.0 << false;
        QTest::newRow("passed, leeway 0") << qint64(-1) << 0.0 << true;
        QTest::newRow("exactly now, leeway 0") << qint64(0) << 0.0 << true;
        QTest::newRow("1 left, leeway 0") << qint64(1) << 0.0 << false;
        QTest::newRow("a day ago") << qint64(-86400) << 60.0 << true;
    }

    void expiry()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(double, leeway);
        QFETCH(bool, expiring);
        const QDateTime now = utc("2026-03-05T10:00:00Z");
        AuthSession session = sampleSession();
        // Replaces the sample's expiry, so the row's seconds are measured from the fixed now.
        session.expiresAt = now.addSecs(secondsLeft);
        QCOMPARE(session.isExpiring(leeway, now), expiring);
    }

    void sessionJsonForm()
    {
        AuthSession session = sampleSession();
        // Dates are stored as seconds since 2001-01-01T00:00:00Z, not since 1970. One day after
        // that point is 24 * 3600 = 86400.
        session.expiresAt = utc("2001-01-02T00:00:00Z");
        const QJsonObject json = objectOf(SecretStore::encode(session));
        // QJsonObject returns its keys sorted. The extra parentheses stop the macro from splitting
        // the braced list at its commas.
        QCOMPARE(json.keys(), (QStringList{"access_token", "expires_at", "refresh_token", "token_type", "user"}));
        QCOMPARE(json.value("expires_at").toDouble(), 86400.0);
        // Looks at the bytes themselves: no space after the colon, and plain digits rather than an
        // exponent.
        QVERIFY(SecretStore::encode(session).contains("\"expires_at\":86400"));
        QCOMPARE(json.value("user").toObject().value("created_at").toString(), QStringLiteral("2025-01-01T00:00:00Z"));

        const AuthSession fractional = sampleSession();
        QCOMPARE(AuthSession::decode(SecretStore::encode(fractional)), std::optional(fractional));
    }

    void sessionDecodingIsStrict_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // An id is enough for a valid user, so the rows that append this fail for the defect they
        // are named after.
        const QByteArray user = R"("user":{"id":"u"})";
        QTest::newRow("missing refresh token")
            << QByteArray(R"({"access_token":"a","expires_at":1,"token_type":"bearer",)" + user + "}");
        QTest::newRow("date as text")
            << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_at":"1","token_type":"bearer",)" + user + "}");
        QTest::newRow("token as number")
            << QByteArray(R"({"access_token":1,"refresh_token":"r","expires_at":1,"token_type":"bearer",)" + user + "}");
        QTest::newRow("user without id")
            << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_at":1,"token_type":"bearer","user":{}})");
        // The hex escape ends before "g", which is no hex digit, so the text starts with the
        // single byte 01.
        QTest::newRow("not json") << QByteArray("\x01garbage");
        // Valid JSON, yet refused because the top level must be an object.
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("empty") << QByteArray();
    }

    void sessionDecodingIsStrict()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(AuthSession::decode(bytes), std::optional<AuthSession>());
    }

    void userJsonForm()
    {
        const auto bare = AuthUser::fromJson(QJsonDocument::fromJson(R"({"id":"u","role":"x"})").object());
        // QVERIFY leaves the test on failure, so the dereferences below are reached only with a
        // value.
        QVERIFY(bare);
        QCOMPARE(bare->email, std::optional<QString>());
        QCOMPARE(bare->createdAt, std::optional<QString>());
        // The unknown key "role" is ignored on reading and not written back, and absent fields are
        // left out instead of written as null.
        QCOMPARE(bare->toJson(), (QJsonObject{{"id", "u"}}));
        const auto nulls = AuthUser::fromJson(QJsonDocument::fromJson(R"({"id":"u","email":null,"created_at":null})").object());
        // A null field reads the same as a missing one. A field of the wrong type, such as the
        // number 5 for email, refuses the whole user.
        QCOMPARE(nulls, bare);
        QVERIFY(!AuthUser::fromJson(QJsonDocument::fromJson(R"({"id":"u","email":5})").object()));
    }

    void transactionJsonForm()
    {
        const AuthTransaction transaction{QString(64, 'a'), AuthCallbackRoute::resetPassword, AuthFlow::passwordReset,
                                          QString(112, 'f'), utc("2001-01-01T01:00:00Z")};
        const QJsonObject json = objectOf(SecretStore::encode(transaction));
        // Compares the whole object, so an extra key fails too. The key is expiresAt here but
        // expires_at in a session, and 01:00 on 2001-01-01 gives 3600.
        QCOMPARE(json, (QJsonObject{{"state", QString(64, 'a')},
                                    {"route", "/reset-password"},
                                    {"flow", "password-reset"},
                                    {"verifier", QString(112, 'f')},
                                    {"expiresAt", 3600}}));
        QCOMPARE(AuthTransaction::decode(SecretStore::encode(transaction)), std::optional(transaction));

        // A copy in which the flow alone changes. The underscore spelling is refused and the
        // hyphen one accepted, which shows that the rest of the object is good.
        QJsonObject underscored = json;
        underscored["flow"] = "magic_link";
        QVERIFY(!AuthTransaction::decode(QJsonDocument(underscored).toJson()));
        underscored["flow"] = "magic-link";
        QCOMPARE(AuthTransaction::decode(QJsonDocument(underscored).toJson())->flow, AuthFlow::magicLink);
        QJsonObject missing = json;
        missing.remove("verifier");
        QVERIFY(!AuthTransaction::decode(QJsonDocument(missing).toJson()));
    }

    // Equality covers the kind of outcome as well as its content: two rejections with different
    // reasons differ, and so do a sign-in and a navigation that both lead to the dashboard.
    void outcomeEquality()
    {
        QCOMPARE(DeepLinkOutcome::rejected("a"), DeepLinkOutcome::rejected("a"));
        QVERIFY(!(DeepLinkOutcome::rejected("a") == DeepLinkOutcome::rejected("b")));
        QCOMPARE(DeepLinkOutcome::ignored(), DeepLinkOutcome::ignored());
        QVERIFY(!(DeepLinkOutcome::ignored() == DeepLinkOutcome::rejected("")));
        QVERIFY(!(DeepLinkOutcome::authenticated(AuthCallbackRoute::dashboard)
                  == DeepLinkOutcome::navigation(NativeRoute::dashboard)));
    }
};

QTEST_MAIN(AuthSessionTest)
#include "tst_AuthSession.moc"
