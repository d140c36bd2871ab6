/*
 * Exercises a store that keeps one pending sign-in transaction as an entry in a secret store.
 * save() replaces the entry, load() reads it, take() hands it out once if state, route and time
 * fit, and purgeExpired() drops it when its time is up. The secret store is a test double whose
 * entries can be inspected and whose reads, saves and deletes can be made to fail. An entry that
 * cannot be decoded counts as absent, whereas a failing secret store throws.
 */
#include "TelmoraCore/Auth/AuthTransactionStore.h"

#include "support/AuthTestSupport.h"

#include <QtTest>

namespace {
const QDateTime expiry(QDate(2026, 3, 5), QTime(11, 0), Qt::UTC);
const QString state = QString(64, 'a');

// Matches the state, route and expiry the tests pass to take(), so a refusal comes from the one
// argument a test changes.
AuthTransaction reset()
{
    return {state, AuthCallbackRoute::resetPassword, AuthFlow::passwordReset, QString(112, '0'), expiry};
}
} // namespace

class AuthTransactionStoreTest : public QObject {
    Q_OBJECT
    std::shared_ptr<FaultySecretStore> secrets;

private slots:
    // Qt Test calls init() before each test function and each data row, so entries and failure
    // switches never carry over.
    void init() { secrets = std::make_shared<FaultySecretStore>(); }

    void savedTransactionSurvivesANewStore()
    {
        AuthTransactionStore(secrets).save(reset());
        QCOMPARE(secrets->entries.keys(), QStringList{"auth.transaction"});
        // A restart: a new store over the same secrets.
        const AuthTransactionStore restarted(secrets);
        QCOMPARE(restarted.load(), std::optional(reset()));

        // Differs in state, flow and route. Loading it afterwards shows that there is one slot and
        // that a second save overwrites the first.
        AuthTransaction second = reset();
        second.state = QString(64, 'b');
        second.flow = AuthFlow::magicLink;
        second.route = AuthCallbackRoute::dashboard;
        restarted.save(second);
        QCOMPARE(restarted.load(), std::optional(second));
    }

    void nothingStored()
    {
        const AuthTransactionStore store(secrets);
        QCOMPARE(store.load(), std::optional<AuthTransaction>());
        // Ten seconds before expiry, so only the missing entry can explain the empty result.
        QCOMPARE(store.take(state, AuthCallbackRoute::resetPassword, expiry.addSecs(-10)), std::optional<AuthTransaction>());
        store.purgeExpired(expiry.addDays(1));
        QCOMPARE(secrets->writes(), 0);
    }

    void undecodableEntryActsAsAbsentAndStays()
    {
        // The state is a number and the other fields are missing, so decoding fails.
        secrets->entries.insert("auth.transaction", "{\"state\":1}");
        const AuthTransactionStore store(secrets);
        QCOMPARE(store.load(), std::optional<AuthTransaction>());
        store.purgeExpired(expiry.addDays(1));
        QCOMPARE(store.take(state, AuthCallbackRoute::resetPassword, expiry), std::optional<AuthTransaction>());
        // Neither take() nor purgeExpired() removes an entry it cannot read, even a day past the
        // expiry used elsewhere; save() still replaces it.
        QCOMPARE(secrets->entries.value("auth.transaction"), QByteArray("{\"state\":1}"));
        QCOMPARE(secrets->writes(), 0);
        store.save(reset());
        QCOMPARE(store.load(), std::optional(reset()));
    }

    void consumedOnce()
    {
        const AuthTransactionStore store(secrets);
        store.save(reset());
        const QDateTime now = expiry.addSecs(-60);
        // Wrong state, wrong case and wrong route are tried before the right call. They must leave
        // the entry in place, or a stray callback would use up the pending sign-in.
        QCOMPARE(store.take(QString(64, 'b'), AuthCallbackRoute::resetPassword, now), std::optional<AuthTransaction>());
        QCOMPARE(store.take(state.toUpper(), AuthCallbackRoute::resetPassword, now), std::optional<AuthTransaction>());
        QCOMPARE(store.take(state, AuthCallbackRoute::dashboard, now), std::optional<AuthTransaction>());
        QVERIFY(store.load());
        QCOMPARE(store.take(state, AuthCallbackRoute::resetPassword, now), std::optional(reset()));
        QVERIFY(!secrets->entries.contains("auth.transaction"));
        // The same call that just succeeded now finds nothing, because take() removes what it
        // returns.
        QCOMPARE(store.take(state, AuthCallbackRoute::resetPassword, now), std::optional<AuthTransaction>());
    }

    // The transaction is valid strictly before its expiry: with 1 second left it is kept, at 0 it
    // is gone.
    void expiring_data()
    {
        QTest::addColumn<qint64>("secondsBeforeExpiry");
        QTest::addColumn<bool>("kept");
        QTest::newRow("one second before") << qint64(1) << true;
        QTest::newRow("at expiry") << qint64(0) << false;
        QTest::newRow("after") << qint64(-3600) << false;
    }

    void expiring()
    {
        QFETCH(qint64, secondsBeforeExpiry);
        QFETCH(bool, kept);
        const AuthTransactionStore store(secrets);
        // A negative row value puts now after the expiry: -3600 gives one hour past it.
        const QDateTime now = expiry.addSecs(-secondsBeforeExpiry);

        store.save(reset());
        store.purgeExpired(now);
        QCOMPARE(store.load().has_value(), kept);

        // Saved again because purgeExpired() may have removed it, so take() is tested on its own.
        store.save(reset());
        const auto taken = store.take(state, AuthCallbackRoute::resetPassword, now);
        QCOMPARE(taken.has_value(), kept); // an expired one is gone either way
        QVERIFY(!store.load());
    }

    void storeFailuresPassThrough()
    {
        const AuthTransactionStore store(secrets);
        store.save(reset());
        // A failed read must reach the caller from all three methods; treating it as "nothing
        // stored" would hide the failure.
        secrets->failReads = true;
        const TelmoraError failure = TelmoraError::keychain(-25308);
        QVERIFY_THROWS_EXCEPTION(TelmoraError, store.load());
        QVERIFY_THROWS_EXCEPTION(TelmoraError, store.take(state, AuthCallbackRoute::resetPassword, expiry));
        QVERIFY_THROWS_EXCEPTION(TelmoraError, store.purgeExpired(expiry));
        secrets->failReads = false;

        // A matching transaction whose removal fails is not handed out, and stays.
        secrets->failDeletes = true;
        // QVERIFY_THROWS_EXCEPTION checks only the type. The catch also compares the value, so the
        // secret store's error must arrive unchanged.
        try {
            // State, route and time all fit, which leaves the failing delete as the reason to
            // throw.
            store.take(state, AuthCallbackRoute::resetPassword, expiry.addSecs(-1));
            QFAIL("take should throw");
        } catch (const TelmoraError& error) {
            QCOMPARE(error, failure);
        }
        QVERIFY(store.load());
        QVERIFY_THROWS_EXCEPTION(TelmoraError, store.delete_());
        secrets->failDeletes = false;

        secrets->failSaves = true;
        // A failed save is reported too, so the caller does not go on with a transaction that was
        // never stored.
        QVERIFY_THROWS_EXCEPTION(TelmoraError, store.save(reset()));
        secrets->failSaves = false;
        store.delete_();
        store.delete_(); // nothing there: no failure
        QVERIFY(!store.load());
    }
};

QTEST_MAIN(AuthTransactionStoreTest)
#include "tst_AuthTransactionStore.moc"
