/*
 * Builds the application's object graph against a port where nothing listens and an in-memory
 * secret store, then checks what comes out of it. The launch arguments decide whether a preview
 * flow with sample data stands beside the live one. A session found in the secret store signs the
 * owner in at start(), and its token and user identifier reach the clients through the session
 * controller. Constructing an environment also puts its controller into the process-wide
 * SessionTokenBridge, so a test that reads the bridge has to do so while its own environment is
 * the last one built.
 */
#include "Telmora/Shell/AppEnvironment.h"
#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Customers/CustomersViewModel.h"
#include "TelmoraCore/Dashboard/DashboardViewModel.h"
#include "TelmoraCore/Ledger/BookkeepingViewModel.h"
#include "TelmoraCore/Reports/ReportsViewModel.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"
#include "TelmoraCore/Transactions/PostingPreviewMode.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"
#include "support/ShellFakes.h"

#include "support/TransactionFakes.h"

#include <QtTest>

namespace {
// Nothing listens here: a request fails at once instead of waiting on a name lookup.
TelmoraConfiguration closedBackend() { return testConfiguration(QUrl("http://127.0.0.1:9")); }
} // namespace

// What the composition root builds and how it wires the session into the clients.
class AppEnvironmentTest : public QObject {
    Q_OBJECT
private slots:
    void previewModeIsDecidedByTheArgument_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("preview");
        QTest::newRow("plain launch") << QStringList{"telmora"} << false;
        // A second argument alone must not turn the preview on: a link handed over at launch
        // arrives in the same list as the flag.
        QTest::newRow("with a link") << QStringList{"telmora", "telmora-native://app/vat"} << false;
        QTest::newRow("preview") << QStringList{"telmora", "--posting-preview"} << true;
    }
    void previewModeIsDecidedByTheArgument() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, preview);
        // The sample follows the application's clock, here a day of a later year.
        AppEnvironment::Seams seams;
        // The clock goes in through the constructor. With 4 January 2027 the sample's fiscal year
        // has to start on 2027-01-01, which a sample built on the machine's own date would give
        // only in that year.
        seams.clock = clockAt(QDateTime(QDate(2027, 1, 4), QTime(9, 0)));
        AppEnvironment environment(closedBackend(), std::make_shared<InMemorySecretStore>(), arguments, seams);
        QCOMPARE(environment.isPostingPreviewActive(), preview);
        // The live flow exists in both modes; the preview flow and its templates only in one.
        QVERIFY(&environment.newTransaction() != environment.postingPreviewFlow());
        // Outside the preview the pointer is null, so a caller has to test it, or the active flag,
        // before dereferencing.
        QCOMPARE(environment.postingPreviewFlow() != nullptr, preview);
        QCOMPARE(environment.postingPreviewTemplates(),
                 preview ? PostingPreviewMode::templates(QDate(2027, 1, 4)) : QList<RecurringTemplate>());
        // Checked in each row: the sample business is filled in even when the preview is off.
        QCOMPARE(environment.postingPreviewBusiness().fiscalYearStart, QStringLiteral("2027-01-01"));
    }

    void previewFlowRunsOnTheSampleData() {
        AppEnvironment environment(closedBackend(), std::make_shared<InMemorySecretStore>(),
                                   {"telmora", "--posting-preview"});
        // Dereferencing is allowed only because the flag was passed above.
        NewTransactionViewModel& flow = *environment.postingPreviewFlow();
        const Business business = environment.postingPreviewBusiness();
        // Accounts and customers come from separate loads, each of which is awaited before its
        // list is read.
        QVERIFY(awaitTask(flow.loadReference(business, false)).ok());
        QCOMPARE(flow.accounts(), PostingPreviewMode::accounts());
        QVERIFY(awaitTask(flow.loadCustomers(business, std::nullopt, false)).ok());
        QCOMPARE(flow.customers(), PostingPreviewMode::customers());
        // The closed backend was never needed: the live flow has nothing.
        QVERIFY(environment.newTransaction().accounts().isEmpty());
    }

    // Each view model is first moved away from its initial state; otherwise the checks after the
    // sign-out would hold even if nothing had been cleared.
    void sessionEndForgetsTheOwnersData() {
        auto secrets = std::make_shared<InMemorySecretStore>(QMap<QString, QByteArray>{
            {SessionController::sessionKey, SecretStore::encode(testSession(QStringLiteral("u-7")))}});
        AppEnvironment environment(closedBackend(), secrets, {});
        QVERIFY(awaitTask(environment.model().start()).ok());
        QCOMPARE(environment.model().phase(), AppModel::Phase::signedIn);
        environment.customers().setSearchText(QStringLiteral("Kund AB"));
        environment.customers().startNew();
        environment.newTransaction().setAmountText(QStringLiteral("1 250,00"));
        environment.newTransaction().setDescriptionText(QStringLiteral("Hyra"));
        environment.bookkeeping().setSearchText(QStringLiteral("Hyra"));
        Business business;
        business.id = QStringLiteral("b-7");
        // ok() says only that the task itself ended without an error. The refused connection is
        // kept by the view model, as an error message here and as the Failed state of the
        // dashboard below.
        QVERIFY(awaitTask(environment.reports().selectPeriod(ReportsViewModel::PeriodChoice::lastYear, business,
                                                             QDateTime::currentDateTime()))
                    .ok());
        QVERIFY(environment.reports().errorMessage()); // nothing listens at the closed backend
        QVERIFY(awaitTask(environment.dashboard().load(business)).ok());
        QVERIFY(std::holds_alternative<DashboardViewModel::Failed>(environment.dashboard().state()));

        // Signing out succeeds although the backend cannot be reached, and the data is gone by the
        // time the task has ended.
        QVERIFY(awaitTask(environment.model().signOut()).ok());
        QCOMPARE(environment.model().phase(), AppModel::Phase::signedOut);
        QCOMPARE(environment.customers().searchText(), QString());
        QVERIFY(!environment.customers().editor());
        QVERIFY(std::holds_alternative<CustomersViewModel::Idle>(environment.customers().state()));
        QCOMPARE(environment.newTransaction().amountText(), QString());
        QCOMPARE(environment.newTransaction().descriptionText(), QString());
        QCOMPARE(environment.bookkeeping().searchText(), QString());
        QVERIFY(std::holds_alternative<ReportsViewModel::Idle>(environment.reports().state()));
        // The choice was lastYear before the sign-out, so this proves a return to the default and
        // not merely that the report was dropped.
        QCOMPARE(environment.reports().choice(), ReportsViewModel::PeriodChoice::fiscalYear);
        QVERIFY(std::holds_alternative<DashboardViewModel::Idle>(environment.dashboard().state()));
    }

    void buildOrderWiresTheSessionControllerEverywhere() {
        auto secrets = std::make_shared<InMemorySecretStore>();
        AppEnvironment environment(closedBackend(), secrets, {});
        // Stored into the shared bridge, which the PostgREST client asks for tokens.
        QCOMPARE(SessionTokenBridge::shared()->stored(), environment.sessions());
        // The cast gives both sides the same pointer type. Pointers are compared, so the client
        // has to hold the shared bridge itself and not just some provider that answers alike.
        QCOMPARE(environment.rest().tokens(), std::static_pointer_cast<AccessTokenProviding>(SessionTokenBridge::shared()));
        QCOMPARE(environment.model().sessions(), environment.sessions());
        QCOMPARE(environment.rest().configuration().supabaseURL, closedBackend().supabaseURL);
        // Nobody signed in: every user-identifier function answers none, and tokens are refused.
        QVERIFY(!environment.userIDProvider()());
        QCOMPARE(awaitTask(SessionTokenBridge::shared()->accessToken()).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::notAuthenticated()));
        // Construction alone does not leave the launching phase; start() has not been called here.
        QCOMPARE(environment.model().phase(), AppModel::Phase::launching);
    }

    void suppliedSecretStoreHoldsTheSession() {
        // A session kept from an earlier launch, valid for an hour: restored without the network.
        const AuthSession stored = testSession(QStringLiteral("u-7"));
        // The session is stored encoded and under the controller's own key, just as start() will
        // look it up.
        auto secrets = std::make_shared<InMemorySecretStore>(
            QMap<QString, QByteArray>{{SessionController::sessionKey, SecretStore::encode(stored)}});
        AppEnvironment environment(closedBackend(), secrets, {});
        QVERIFY(awaitTask(environment.model().start()).ok());
        QCOMPARE(environment.model().phase(), AppModel::Phase::signedIn);
        QCOMPARE(environment.userIDProvider()(), std::optional<QString>(QStringLiteral("u-7")));
        // The access token comes back unchanged: a session that is still valid is used as it was
        // stored, without being renewed first.
        QCOMPARE(awaitTask(SessionTokenBridge::shared()->accessToken()).value, std::optional<QString>(stored.accessToken));
        // The business could not load from a closed port: a network message, still signed in.
        QVERIFY(environment.model().businessError());
        QCOMPARE(environment.model().phase(), AppModel::Phase::signedIn);
    }

    void userIDFunctionsHoldTheControllerWeakly() {
        // Declared outside the block so that the function outlives the environment it was taken
        // from and is called once that is gone.
        LiveBusinessRepository::UserID userID;
        {
            AppEnvironment environment(closedBackend(), std::make_shared<InMemorySecretStore>(), {});
            userID = environment.userIDProvider();
            // A later composition root takes the bridge over.
            SessionTokenBridge::shared()->store(nullptr);
        }
        QVERIFY(!userID());
    }

    void bridgeBeforeAControllerIsStored() {
        // A bridge of its own, because the shared one may still hold what an earlier test stored.
        SessionTokenBridge bridge;
        QCOMPARE(awaitTask(bridge.accessToken()).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::notAuthenticated()));
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(AppEnvironmentTest)
#include "tst_AppEnvironment.moc"
