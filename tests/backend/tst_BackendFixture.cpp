// telmora-test: backend
// The fixture's instance: the platform schema is applied once, users sign in through the
// gateway, and owner SQL reaches the same database.
#include "support/TestBackend.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

// Each test builds its own TestBackend and the class holds no state, so the tests can run alone or
// in any order. They check the recorded platform files, sign-in through the gateway, and the auth
// and storage functions as seen from SQL.
class tst_BackendFixture : public QObject {
    Q_OBJECT
private slots:
    void platformFilesAreRecordedOnce()
    {
        TestBackend backend;
        const auto rows = backend.exec("select file, count(*) from backend_meta.applied_files "
                                       "where file like 'platform/%' group by file order by file");
        // Without this check the loop below would pass on an empty result.
        QVERIFY(!rows.isEmpty());
        for (const auto& row : rows)
            QCOMPARE(row.value(1), QStringLiteral("1"));
        // The bucket must exist and not be public: a missing row reads as an empty string, which
        // differs from "f" too.
        const auto bucket = backend.exec("select public from storage.buckets where id = 'bookkeeping-documents'");
        QCOMPARE(bucket.value(0).value(0), QStringLiteral("f"));
    }

    void createdUserSignsIn()
    {
        TestBackend backend;
        const QString email = TestBackend::uniqueEmail("fixture");
        const QString id = backend.createUser(email, "hemligt-1");
        QVERIFY(!QUuid::fromString(id).isNull());
        const QString token = backend.accessToken(email, "hemligt-1");
        // A JWT is three parts joined by two dots.
        QCOMPARE(token.count('.'), 2);

        // Sends the token back through the gateway, which must resolve it to the user just
        // created.
        auto reply = backend.request("GET", "/auth/v1/user", backend.apiHeaders(token));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().object().value("id").toString(), id);
        QCOMPARE(reply.json().object().value("email").toString(), email);
    }

    void claimsAreVisibleToSqlOnlyInsideTheirTransaction()
    {
        TestBackend backend;
        const QString uid = "7a3f1e0c-55b2-4a1e-9d7e-0c9b8a7f6e5d";
        // The third argument, true, limits the setting to this transaction. set_config stands
        // first in the list so that the claims are in place when auth.uid() and auth.jwt() read
        // them.
        const auto inside = backend.exec(
            "select set_config('request.jwt.claims', $1, true), auth.uid()::text, auth.jwt()->>'role'",
            {QString(R"({"sub":"%1","role":"authenticated"})").arg(uid)});
        QCOMPARE(inside.value(0).value(1), uid);
        QCOMPARE(inside.value(0).value(2), QStringLiteral("authenticated"));
        // After a transaction-local setting has ended the text is '' and must read as no user.
        const auto after = backend.exec(
            "select set_config('request.jwt.claims', '{}', true); "
            "select auth.uid() is null, auth.jwt() = '{}'::jsonb");
        QCOMPARE(after.value(0).value(0), QStringLiteral("t"));
        QCOMPARE(after.value(0).value(1), QStringLiteral("t"));
    }

    void foldernameGivesTheFoldersOfAName()
    {
        TestBackend backend;
        // The file name itself is left out of the folders, so 'a.pdf' at the root gives an empty
        // array rather than null.
        const auto rows = backend.exec("select storage.foldername('u1/kvitton/a.pdf')::text, "
                                       "storage.foldername('a.pdf')::text, storage.filename('u1/k/a.pdf')");
        QCOMPARE(rows.value(0).value(0), QStringLiteral("{u1,kvitton}"));
        QCOMPARE(rows.value(0).value(1), QStringLiteral("{}"));
        QCOMPARE(rows.value(0).value(2), QStringLiteral("a.pdf"));
    }
};

QTEST_GUILESS_MAIN(tst_BackendFixture)
#include "tst_BackendFixture.moc"
