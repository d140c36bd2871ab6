// telmora-test: backend
// The application against the local backend when the server ends the owner's session while a
// business event is typed in its sheet: the post fails, a sign-in comes up over the sheet, and
// after the owner signs in again the same event is booked once. And an application started
// while the backend cannot be reached stays signed in and says so.
#include "Telmora/Auth/LoginView.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/AppWindow.h"
#include "Telmora/Shell/RootView.h"
#include "Telmora/Shell/TelmoraCommands.h"
#include "Telmora/Transactions/NewTransactionFormStep.h"
#include "Telmora/Transactions/NewTransactionSheet.h"
#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include "support/AwaitTask.h"
#include "support/DroppingRelay.h"
#include "support/Screenshots.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"
#include "support/WidgetDriving.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
constexpr int timeout = 20000;
const QString password = QStringLiteral("Rätt-lösen-123");
} // namespace

class SessionEndBackendTest : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;

    int transactionCount(const QString& businessID) const {
        return m_backend
            ->exec(QStringLiteral("select count(*) from bookkeeping_transactions where business_id = $1"), {businessID})
            .value(0)
            .value(0)
            .toInt();
    }

    // An owner whose session an earlier run stored, its token run out long ago, and the
    // application's configuration with the backend reached through the relay.
    struct StaleStart {
        QString userID;
        std::shared_ptr<InMemorySecretStore> secrets;
        TelmoraConfiguration configuration;
    };
    std::optional<StaleStart> staleStart(const DroppingRelay& relay, const QString& name) const {
        const QString email = TestBackend::uniqueEmail(name);
        TelmoraConfiguration configuration = m_backend->configuration();
        configuration.supabaseURL = relay.url();
        StaleStart start{m_backend->createUser(email, password), std::make_shared<InMemorySecretStore>(), configuration};
        AppEnvironment earlier(start.configuration, start.secrets, QStringList{});
        if (!awaitTask(earlier.model().start()).ok() || !awaitTask(earlier.model().signIn(email, password)).ok())
            return std::nullopt;
        AuthSession stale = *earlier.sessions()->session();
        stale.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-7200);
        start.secrets->save(SecretStore::encode(stale), SessionController::sessionKey);
        return start;
    }

private slots:
    void initTestCase() { m_backend.emplace(); }

    void eventTypedWhenTheServerEndsTheSessionIsBookedAfterSigningInAgain() {
        BackendSql::Owner owner;
        std::unique_ptr<AppEnvironment> environment = signInNewOwner(*m_backend, QStringLiteral("session-end"), owner);
        TelmoraCommands commands(*environment, TelmoraCommands::Hooks{[] {}, [] {}});
        AppWindow window(*environment, commands);
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        RootView* root = window.rootView();
        QCOMPARE(root->shown(), RootView::Shown::main);
        QWidget* main = root->current();

        QDialog* dialog = NewTransactionSheet::present(*environment, std::nullopt, main);
        QPointer<NewTransactionSheet> sheet = dialog->findChild<NewTransactionSheet*>();
        QVERIFY(sheet);
        NewTransactionViewModel& vm = environment->newTransaction();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.accounts().isEmpty() && !vm.profiles().isEmpty(), timeout);
        click(sheet->formStep()->directionSegments()[1]);
        choose(sheet->formStep()->categoryPicker(), QStringLiteral("software"));
        typeInto(sheet->formStep()->amountField(), QStringLiteral("125"));
        typeInto(sheet->formStep()->descriptionField(), QStringLiteral("Figma"));
        click(sheet->previewButton());
        QCOMPARE(sheet->step(), NewTransactionSheet::Step::preview);

        // Ended on the server (signed out on another computer, say): the token is refused, and
        // so is its refresh.
        m_backend->exec(QStringLiteral("delete from auth.sessions where user_id = $1"), {owner.userID});
        const QString token = environment->sessions()->session()->accessToken;
        QTRY_COMPARE_WITH_TIMEOUT(
            m_backend->request("GET", "/rest/v1/businesses?select=id", m_backend->apiHeaders(token)).status, 401, 5000);

        click(sheet->postButton());
        QTRY_VERIFY_WITH_TIMEOUT(root->signInAgainSheet() && root->signInAgainSheet()->isVisible(), timeout);
        QVERIFY(environment->model().isAwaitingSignIn());
        QCOMPARE(transactionCount(owner.businessID), 0);
        // The sheet is still there beneath, with what was typed.
        QCOMPARE(root->signInAgainSheet()->parentWidget(), dialog);
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(root->current(), main);
        QCOMPARE(sheet->step(), NewTransactionSheet::Step::preview);
        QCOMPARE(sheet->formStep()->amountField()->text(), QStringLiteral("125"));
        QCOMPARE(sheet->formStep()->descriptionField()->text(), QStringLiteral("Figma"));
        saveScreenshot(root->signInAgainSheet(), QStringLiteral("SignInAgainOverTheEventSheet"));

        LoginView* login = root->signInAgainSheet()->loginView();
        typeInto(login->emailField(), owner.email);
        typeInto(login->passwordField(), password);
        click(login->submitButton());
        QTRY_VERIFY_WITH_TIMEOUT(!root->signInAgainSheet(), timeout);
        QVERIFY(!environment->model().isAwaitingSignIn());
        QCOMPARE(environment->model().sessionCache()->user.id, owner.userID);

        QVERIFY(sheet && sheet->isVisible());
        click(sheet->postButton());
        QTRY_COMPARE_WITH_TIMEOUT(sheet->step(), NewTransactionSheet::Step::success, timeout);
        QCOMPARE(transactionCount(owner.businessID), 1);
        dialog->close();
    }

    // Started while the backend cannot be reached, with a stored session past its token's end:
    // the owner is signed in, told there is no contact, and the retry loads the business once
    // the backend answers. The stored session was never deleted.
    void startedOfflineStaysSignedIn() {
        DroppingRelay relay(QUrl(m_backend->url()));
        const std::optional<StaleStart> start = staleStart(relay, QStringLiteral("session-offline"));
        QVERIFY(start);
        const auto& [userID, secrets, configuration] = *start;
        const QByteArray stored = *secrets->read(SessionController::sessionKey);

        relay.setUnreachable(true);
        AppEnvironment environment(configuration, secrets, QStringList{});
        QVERIFY(awaitTask(environment.model().start()).ok());
        AppModel& model = environment.model();
        QCOMPARE(model.phase(), AppModel::Phase::signedIn);
        QVERIFY(!model.isAwaitingSignIn());
        // The relay is a server on this machine, on another port than this build's.
        QCOMPARE(model.businessError(), std::optional<QString>(L10n::string(QStringLiteral("error.localServerStopped"))));
        QCOMPARE(*secrets->read(SessionController::sessionKey), stored);

        relay.setUnreachable(false);
        QVERIFY(awaitTask(model.loadBusiness()).ok());
        QVERIFY(model.business());
        QVERIFY(!model.businessError());
        QCOMPARE(environment.sessions()->currentUserID(), std::optional<QString>(userID));
        QVERIFY(*secrets->read(SessionController::sessionKey) != stored); // refreshed and kept
    }

    // Started with a stored session past its token's end, and every answer to its refresh lost
    // while the application starts: the backend rotated the refresh token, and answers the used
    // one again only for a few seconds. The network is back at once, so well past that window
    // the owner is still signed in, with no sign-in sheet, and the business loads.
    void aRefreshAnswerLostAtStartKeepsTheOwnerSignedIn() {
        DroppingRelay relay(QUrl(m_backend->url()));
        const std::optional<StaleStart> start = staleStart(relay, QStringLiteral("session-lost-refresh"));
        QVERIFY(start);
        const auto& [userID, secrets, configuration] = *start;

        const QByteArray refresh = "POST /auth/v1/token?grant_type=refresh_token";
        relay.dropAnswers(refresh, 100);
        AppEnvironment environment(configuration, secrets, QStringList{});
        QVERIFY(awaitTask(environment.model().start()).ok());
        relay.dropAnswers(refresh, 0);
        AppModel& model = environment.model();
        QVERIFY(relay.dropped() >= 2);
        QCOMPARE(model.phase(), AppModel::Phase::signedIn);
        // The relay is a server on this machine, on another port than this build's.
        QCOMPARE(model.businessError(), std::optional<QString>(L10n::string(QStringLiteral("error.localServerStopped"))));

        QTest::qWait(12000); // past the backend's reuse window (10 s)
        QVERIFY(awaitTask(model.loadBusiness()).ok());
        QCOMPARE(model.phase(), AppModel::Phase::signedIn);
        QVERIFY(!model.isAwaitingSignIn());
        QVERIFY(model.business());
        QCOMPARE(environment.sessions()->currentUserID(), std::optional<QString>(userID));
    }
};

QTEST_MAIN(SessionEndBackendTest)
#include "tst_SessionEndBackend.moc"
