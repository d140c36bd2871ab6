// telmora-test: backend
#include "Telmora/Shell/AppEnvironment.h"
#include "TelmoraCore/Auth/SessionController.h"

#include "support/AwaitTask.h"
#include "support/TestBackend.h"

#include <QtTest>

// The real composition root against the local backend: sign-in, the business created on first
// use with its chart, and sign-out.
class ShellBackendTest : public QObject {
    Q_OBJECT


private slots:
    void signInLoadsTheBusinessAndSignsOut() {
        const TestBackend backend;
        const QString email = TestBackend::uniqueEmail(QStringLiteral("shell"));
        const QString password = QStringLiteral("Rätt-lösen-123");
        const QString userID = backend.createUser(email, password);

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
        QVERIFY2(!model.businessError(), qPrintable(model.businessError().value_or(QString())));
        QVERIFY(model.business());
        QCOMPARE(model.business()->ownerID, userID);
        QCOMPARE(model.signedInEmail(), std::optional<QString>(email));
        QVERIFY(secrets->read(SessionController::sessionKey));

        // Created once: a second load finds the same business.
        const QString businessID = model.business()->id;
        QVERIFY(awaitTask(model.loadBusiness()).ok());
        QCOMPARE(model.business()->id, businessID);
        const auto rows = backend.exec(QStringLiteral("select count(*) from businesses where owner_id = $1"), {userID});
        QCOMPARE(rows.value(0).value(0), QStringLiteral("1"));

        // Its chart came with it.
        const auto accounts = awaitTask(environment.businessRepository()->accounts());
        QVERIFY2(accounts.ok(), qPrintable(accounts.errorText()));
        QVERIFY(!accounts.value->isEmpty());
        for (const Account& account : *accounts.value)
            QCOMPARE(account.businessID, businessID);

        QVERIFY(awaitTask(model.signOut()).ok());
        QCOMPARE(model.phase(), AppModel::Phase::signedOut);
        QVERIFY(!model.business());
        QVERIFY(!secrets->read(SessionController::sessionKey));
        QVERIFY(!environment.userIDProvider()());
    }
};

QTEST_MAIN(ShellBackendTest)
#include "tst_ShellBackend.moc"
