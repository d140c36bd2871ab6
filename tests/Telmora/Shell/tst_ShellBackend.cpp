// telmora-test: backend
#include "Telmora/Shell/AppEnvironment.h"
#include "TelmoraCore/Auth/SessionController.h"

#include "support/AwaitTask.h"
#include "support/TestBackend.h"

#include <QtTest>

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>

// The real composition root against the local backend: sign-in, the business created on first
// use with its chart (once, also when two loads race for it), and sign-out.
class ShellBackendTest : public QObject {
    Q_OBJECT


private slots:
    void signInLoadsTheBusinessAndSignsOut() {
        const TestBackend backend;
        // The user is created in a real database, so a fresh address keeps rows from earlier runs
        // out of the counts below.
        const QString email = TestBackend::uniqueEmail(QStringLiteral("shell"));
        const QString password = QStringLiteral("Rätt-lösen-123");
        const QString userID = backend.createUser(email, password);

        // The test keeps its own share of the store, to see the session key appear at sign-in and
        // go at sign-out.
        auto secrets = std::make_shared<InMemorySecretStore>();
        AppEnvironment environment(backend.configuration(), secrets, {});
        AppModel& model = environment.model();
        QVERIFY(awaitTask(model.start()).ok());
        QCOMPARE(model.phase(), AppModel::Phase::signedOut);

        const auto refused = awaitTask(model.signIn(email, QStringLiteral("fel")));
        QCOMPARE(refused.telmoraError(), std::optional<TelmoraError>(TelmoraError::invalidCredentials()));
        QCOMPARE(model.phase(), AppModel::Phase::signedOut);

        const auto signedIn = awaitTask(model.signIn(email, password));
        QVERIFY2(signedIn.ok(), qPrintable(signedIn.errorText()));
        QCOMPARE(model.phase(), AppModel::Phase::signedIn);
        // Checked apart from the sign-in's result, because a failed business load is reported here
        // and need not fail the sign-in.
        QVERIFY2(!model.businessError(), qPrintable(model.businessError().value_or(QString())));
        QVERIFY(model.business());
        QCOMPARE(model.business()->ownerID, userID);
        QCOMPARE(model.signedInEmail(), std::optional<QString>(email));
        QVERIFY(secrets->read(SessionController::sessionKey));

        // Created once: a second load finds the same business.
        const QString businessID = model.business()->id;
        QVERIFY(awaitTask(model.loadBusiness()).ok());
        QCOMPARE(model.business()->id, businessID);
        // Asked of the database directly, since the model could show the same id while a second
        // row existed. Values come back as text, hence "1".
        const auto rows = backend.exec(QStringLiteral("select count(*) from businesses where owner_id = $1"), {userID});
        QCOMPARE(rows.value(0).value(0), QStringLiteral("1"));

        // Its chart came with it.
        const auto accounts = awaitTask(environment.businessRepository()->accounts());
        QVERIFY2(accounts.ok(), qPrintable(accounts.errorText()));
        // An empty chart would pass the loop below without a single comparison.
        QVERIFY(!accounts.value->isEmpty());
        for (const Account& account : *accounts.value)
            QCOMPARE(account.businessID, businessID);

        QVERIFY(awaitTask(model.signOut()).ok());
        QCOMPARE(model.phase(), AppModel::Phase::signedOut);
        QVERIFY(!model.business());
        QVERIFY(!secrets->read(SessionController::sessionKey));
        QVERIFY(!environment.userIDProvider()());
    }

    // A refresh while a new owner's first load is creating the business: both loads create,
    // the database keeps one, and both settle on it without an error shown.
    void aRefreshDuringTheFirstLoadFindsTheSameBusiness() {
        const TestBackend backend;
        const QString email = TestBackend::uniqueEmail(QStringLiteral("shell-race"));
        const QString password = QStringLiteral("Rätt-lösen-123");
        const QString userID = backend.createUser(email, password);

        // Both creations wait for the owner's creation lock until the test lets them go, so each
        // load has found no business before either creation lands.
        std::unique_ptr<PGconn, decltype(&PQfinish)> lock(
            PQconnectdb(backend.pgConnInfo().toUtf8().constData()), PQfinish);
        QCOMPARE(PQstatus(lock.get()), CONNECTION_OK);
        // Expects rows, so it suits select statements only. It throws because a QVERIFY in a
        // lambda would leave just the lambda. The result is freed first; the error text belongs to
        // the connection and is still valid.
        const auto run = [&lock](const QString& sql) {
            PGresult* result = PQexec(lock.get(), sql.toUtf8().constData());
            const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
            PQclear(result);
            if (!ok)
                throw std::runtime_error(PQerrorMessage(lock.get()));
        };
        const QString key = QStringLiteral("hashtext('telmora.business_owner'), hashtext('%1')").arg(userID);
        // Taken before the sign-in starts, and on a connection of its own, as an advisory lock
        // does not block the session that holds it. If the test returns early, closing the
        // connection releases it.
        run(QStringLiteral("select pg_advisory_lock(%1)").arg(key));

        auto secrets = std::make_shared<InMemorySecretStore>();
        AppEnvironment environment(backend.configuration(), secrets, {});
        AppModel& model = environment.model();
        QVERIFY(awaitTask(model.start()).ok());
        // The task runs as soon as it is called and is kept unawaited, so that the refresh can
        // start beside it.
        QCoro::Task<void> signIn = model.signIn(email, password);
        // Signing in has now reached the business load, so the refresh below really overlaps it.
        QTRY_VERIFY(model.isLoadingBusiness());
        QCoro::Task<void> refresh = model.loadBusiness();
        // For a lock with two keys, pg_locks gives the first as classid, the second as objid, and
        // objsubid 2. The casts are needed because hashtext() can be negative while those columns
        // are unsigned.
        const QString waiting =
            QStringLiteral("select count(*) from pg_locks where locktype = 'advisory' and not "
                           "granted and classid = hashtext('telmora.business_owner')::oid and "
                           "objid = hashtext('%1')::oid and objsubid = 2")
                .arg(userID);
        // Two waiters mean that both loads stand at the creation lock. Unlocking sooner could let
        // one finish before the other had looked for a business.
        QTRY_COMPARE_WITH_TIMEOUT(backend.exec(waiting).value(0).value(0), QStringLiteral("2"), 20000);
        run(QStringLiteral("select pg_advisory_unlock(%1)").arg(key));

        // Awaited after the unlock, since neither task could finish while the test held the lock.
        // Tasks can be moved but not copied.
        QVERIFY(awaitTask(std::move(signIn)).ok());
        QVERIFY(awaitTask(std::move(refresh)).ok());
        QVERIFY2(!model.businessError(), qPrintable(model.businessError().value_or(QString())));
        QVERIFY(model.business());
        // Fetches the ids instead of a count, so the one row left can also be compared with the
        // business the model shows.
        const auto rows =
            backend.exec(QStringLiteral("select id from businesses where owner_id = $1"), {userID});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(model.business()->id, rows.value(0).value(0));
    }
};

QTEST_MAIN(ShellBackendTest)
#include "tst_ShellBackend.moc"
