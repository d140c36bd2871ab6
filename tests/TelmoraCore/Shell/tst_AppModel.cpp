/*
 * Runs an AppModel against a scripted session controller and business provider and checks what the
 * screens would see: phase, notice, selected route, business and load error. A case sets the
 * fakes' answers first, calls an operation, and waits for its task with awaitTask before it looks
 * at the model. Where a state in the middle of a load matters, the provider's gate is closed
 * before the call and opened before the task is awaited. The fakes and the model are members,
 * replaced for every case, so a reference to a model holds only until the next one is built.
 */
#include "TelmoraCore/Shell/AppModel.h"

#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/ShellFakes.h"

#include <QSignalSpy>
#include <QtTest>

// Qt Test keeps table values as QVariants, so the deepLinks table needs this type known to the
// metatype system. The macro has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(DeepLinkOutcome)

namespace {
// Expected words come from the string table by key, so the checks pin which message is chosen and
// not its wording, and survive a rewording or another language.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }
} // namespace

// The application model's phases and operations over a scripted session controller and
// business provider.
class AppModelTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeSessionController> m_sessions;
    // Shared with the model, so a case can change the script or read the counters after the model
    // has been built.
    std::shared_ptr<FakeBusinessProvider> m_businesses;
    std::unique_ptr<AppModel> m_model;

    // Builds a model that has not been started and replaces the previous one. The new model is
    // constructed before the old one is destroyed, and any reference returned by an earlier call
    // dangles from then on. The default bundle carries the two values that bundleValues() reads
    // back.
    AppModel& model(Bundle bundle = Bundle(QJsonObject{{"CFBundleShortVersionString", "2.3.4"},
                                                       {"CFBundleVersion", "77"}}),
                    TelmoraConfiguration configuration = testConfiguration()) {
        m_model = std::make_unique<AppModel>(std::move(configuration), m_sessions, m_businesses,
                                             std::make_shared<SystemClock>(), std::move(bundle));
        return *m_model;
    }

    // A model that has started with a session and loaded its business.
    AppModel& signedInModel() {
        // The session has to be in place before start(), which is where the model restores it. The
        // helper uses up one business load, so answers a case scripts afterwards meet the second
        // load and later ones.
        m_sessions->restoredSession = testSession();
        AppModel& m = model();
        const auto started = awaitTask(m.start());
        // QVERIFY returns from the enclosing function without a value, which cannot compile in one
        // that returns a reference, so a failed setup aborts the run instead.
        if (!started.ok() || m.phase() != AppModel::Phase::signedIn)
            qFatal("the model did not start signed in");
        return m;
    }

private slots:
    // Qt Test calls this before every test function and every table row, so counters and scripts
    // start fresh each time. signOutVersusExpiry() also calls it by hand to get a second clean
    // start.
    void init() {
        m_sessions = std::make_shared<FakeSessionController>();
        m_businesses = std::make_shared<FakeBusinessProvider>();
    }
    // Runs after each row too, and ends the model while the fakes it was given are still held
    // here.
    void cleanup() { m_model.reset(); }

    // Pins the state between construction and start(): neither signed in nor signed out, with the
    // dashboard already selected.
    void freshModelIsLaunching() {
        AppModel& m = model();
        QCOMPARE(m.phase(), AppModel::Phase::launching);
        QVERIFY(!m.business());
        QVERIFY(!m.notice());
        QVERIFY(!m.businessError());
        QVERIFY(!m.isLoadingBusiness());
        QCOMPARE(m.selectedRoute(), std::optional<NativeRoute>(NativeRoute::dashboard));
        QVERIFY(!m.pendingPasswordRecovery());
        QVERIFY(!m.signedInEmail());
        QVERIFY(!m.isSignedIn());
    }

    void startWithoutSessionIsSignedOut() {
        AppModel& m = model();
        QVERIFY(awaitTask(m.start()).ok());
        QCOMPARE(m.phase(), AppModel::Phase::signedOut);
        // Without a session there is nobody to load books for, so the provider must not be asked
        // at all.
        QCOMPARE(m_businesses->calls, 0);
        QVERIFY(!m.sessionCache());
    }

    void startWithSessionSignsInBeforeTheBusinessArrives() {
        m_sessions->restoredSession = testSession();
        // Closed before start() so that the business load hangs. The checks right after the call
        // run without the event loop turning, which shows that start() itself gets as far as
        // signed in and loading before it first waits.
        m_businesses->gate.close();
        AppModel& m = model();
        auto running = m.start();
        QCOMPARE(m.phase(), AppModel::Phase::signedIn);
        QVERIFY(m.isLoadingBusiness());
        QVERIFY(!m.business());
        QCOMPARE(m.signedInEmail(), std::optional<QString>(QStringLiteral("agare@example.se")));
        // Must come before the await below: the task cannot finish while its load is held at the
        // gate.
        m_businesses->gate.open();
        QVERIFY(awaitTask(std::move(running)).ok());
        QCOMPARE(m.business(), std::optional<Business>(testBusiness()));
        QVERIFY(!m.isLoadingBusiness());
        QCOMPARE(m_businesses->calls, 1);
    }

    void failedLoads_data() {
        // Chooses what the provider fails with. For kind 1 a std::runtime_error is thrown and the
        // error column goes unused; the row expects the model to report such an exception in the
        // words of a network failure.
        QTest::addColumn<int>("kind"); // 0 Telmora error, 1 other exception
        QTest::addColumn<TelmoraError>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("endsSession");
        // The first two rows end the session. Their load errors differ in wording, yet the notice
        // checked in failedLoads() is the expired-session one for both.
        QTest::newRow("session expired") << 0 << TelmoraError::sessionExpired() << text("error.sessionExpired") << true;
        QTest::newRow("not authenticated") << 0 << TelmoraError::notAuthenticated() << text("error.notAuthenticated")
                                           << true;
        QTest::newRow("network") << 0 << TelmoraError::network() << text("error.network") << false;
        QTest::newRow("access denied") << 0 << TelmoraError::accessDenied() << text("error.accessDenied") << false;
        QTest::newRow("not a TelmoraError") << 1 << TelmoraError::network() << text("error.network") << false;
    }
    void failedLoads() {
        QFETCH(int, kind);
        QFETCH(TelmoraError, error);
        QFETCH(QString, message);
        QFETCH(bool, endsSession);
        AppModel& m = signedInModel();
        // Any route but the dashboard will do: with the default selected, a kept route could not
        // be told from one that was reset.
        m.navigate(NativeRoute::customers);
        if (kind == 0)
            m_businesses->answers = {error};
        else
            m_businesses->answers = {std::make_exception_ptr(std::runtime_error("boom"))};

        // The task itself succeeds even when the provider fails. A caller learns of the failure
        // from businessError(), not from the result.
        QVERIFY(awaitTask(m.loadBusiness()).ok());
        QCOMPARE(m.businessError(), std::optional<QString>(message));
        QVERIFY(!m.isLoadingBusiness());
        if (endsSession) {
            // The owner is asked to sign in again over the screens, which keep what they hold.
            QCOMPARE(m.phase(), AppModel::Phase::signedIn);
            QVERIFY(m.isAwaitingSignIn());
            // The controller is told to sign out and the cached session goes, although the phase
            // stays signed in. Code that needs a usable session therefore cannot rely on the phase
            // alone.
            QCOMPARE(m_sessions->signOutCalls, 1);
            QVERIFY(!m.sessionCache());
            QCOMPARE(m.business(), std::optional<Business>(testBusiness()));
            QVERIFY(m.notice());
            QCOMPARE(m.notice()->kind, Notice::Kind::error);
            QCOMPARE(m.notice()->message, text("error.sessionExpired"));
            // An expired session keeps the screen the owner was on.
            QCOMPARE(m.selectedRoute(), std::optional<NativeRoute>(NativeRoute::customers));
        } else {
            QCOMPARE(m.phase(), AppModel::Phase::signedIn);
            QVERIFY(!m.isAwaitingSignIn());
            QCOMPARE(m_sessions->signOutCalls, 0);
            // The business loaded before stays.
            QCOMPARE(m.business(), std::optional<Business>(testBusiness()));
            // A failure that leaves the session intact is told through businessError() only.
            QVERIFY(!m.notice());
        }
    }

    // This build's own backend on this machine that does not answer is not started: the words say
    // so and how it is started, and nothing of the internet. Once it answers, the retry reaches
    // the books in the session the owner had. Another port here is a local server that does not
    // answer, without the way to start this build's; a backend elsewhere keeps the words it had.
    void unansweredBackendOnThisMachine_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        const QString own = text("error.localBackendStopped");
        // The port falls back to 80 when the built-in address names none. With a built-in port of
        // 8000, the suffix becomes ":8000" for this build's own backend and the row for another
        // port uses 8001.
        const int port = TelmoraConfiguration::builtInSupabaseURL().port(80);
        const QString at = QStringLiteral(":%1").arg(port);
        // This build's own scheme: the only one it speaks to a backend on this machine.
        const QString scheme = TelmoraConfiguration::builtInSupabaseURL().scheme() + "://";
        QTest::newRow("127.0.0.1") << scheme + "127.0.0.1" + at << own;
        QTest::newRow("localhost") << scheme + "localhost" + at << own;
        // Host names do not depend on case, and a trailing slash leaves the host and port as they
        // were, so this is still the build's own backend.
        QTest::newRow("localhost, capitals") << scheme + "LocalHost" + at + "/" << own;
        QTest::newRow("::1") << scheme + "[::1]" + at << own;
        QTest::newRow("another port here") << QStringLiteral("http://127.0.0.1:%1").arg(port + 1)
                                           << text("error.localServerStopped");
        QTest::newRow("another machine") << "https://project.example" << text("error.network");
        QTest::newRow("the local network") << "http://192.168.1.20" + at << text("error.network");
        // The whole host has to match. A test on the beginning of the name would take
        // localhost.example for this machine.
        QTest::newRow("a name that starts as this machine's") << "http://localhost.example" + at << text("error.network");
    }
    void unansweredBackendOnThisMachine() {
        QFETCH(QString, url);
        QFETCH(QString, message);
        // The rows expecting the build's own message are made from the built-in address, so they
        // hold only when that address is on this machine.
        if (!URLComponents::isOnThisMachine(TelmoraConfiguration::builtInSupabaseURL()))
            QSKIP("this build talks to a backend on another machine");
        m_sessions->restoredSession = testSession();
        // The answers are used in order: the load inside start() meets the network error, and the
        // retry gets the second business.
        m_businesses->answers = {TelmoraError::network(), testBusiness("b2", "Nytt AB")};
        AppModel& m = model(Bundle(), testConfiguration(QUrl(url)));
        QVERIFY(awaitTask(m.start()).ok());
        QCOMPARE(m.businessError(), std::optional<QString>(message));
        // A failed first load does not undo the sign-in. The session stays, which is what lets the
        // retry below work without asking the owner again.
        QCOMPARE(m.phase(), AppModel::Phase::signedIn);
        QVERIFY(!m.notice());

        QVERIFY(awaitTask(m.loadBusiness()).ok());
        QVERIFY(!m.businessError());
        QCOMPARE(m.business()->companyName, QStringLiteral("Nytt AB"));
        QCOMPARE(m.sessionCache(), std::optional<AuthSession>(testSession()));
        QCOMPARE(m_sessions->signOutCalls, 0);
    }

    // Once the books load, a notice that the backend failed is no longer true and goes; one about
    // something else stays, and so does it while the load fails. Every load that gets the books,
    // one that finds them as they were too, is told to the screens that follow it.
    void booksThatLoadTakeTheBackendNoticeAway_data() {
        QTest::addColumn<bool>("aboutBackend");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<bool>("stays");
        QTest::newRow("about the backend, the books load") << true << true << false;
        QTest::newRow("about the backend, the load fails") << true << false << true;
        QTest::newRow("about a link, the books load") << false << true << true;
    }
    void booksThatLoadTakeTheBackendNoticeAway() {
        QFETCH(bool, aboutBackend);
        QFETCH(bool, loads);
        QFETCH(bool, stays);
        AppModel& m = signedInModel();
        // Attached after the helper's own load, so the count covers only the load made in this
        // case.
        QSignalSpy loaded(&m, &AppModel::businessLoaded);
        // The last argument marks the notice as being about the backend. That flag, not the text,
        // decides whether a successful load removes it.
        const Notice notice(Notice::Kind::error, text(aboutBackend ? "error.backendNotStarted" : "error.deepLinkRejected"),
                            aboutBackend);
        m.setNotice(notice);
        // With nothing scripted the provider returns the same test business again. The business is
        // then unchanged, yet businessLoaded is still expected once.
        if (!loads)
            m_businesses->answers = {TelmoraError::network()};
        QVERIFY(awaitTask(m.loadBusiness()).ok());
        // Notices with equal text are not equal (see settersNotifyOnlyOnChange()), so this proves
        // that the very same notice stayed and was not replaced by a lookalike.
        QCOMPARE(m.notice(), stays ? std::optional<Notice>(notice) : std::nullopt);
        QCOMPARE(loaded.count(), loads ? 1 : 0);
        QCOMPARE(m.business(), std::optional<Business>(testBusiness()));
    }

    // An e-mailed link whose backend did not answer says so; once the books load, that is no
    // longer true and the notice goes, as every notice about the backend does.
    void anUnansweredLinksNoticeGoesOnceTheBooksLoad() {
        AppModel& m = signedInModel();
        m_sessions->deepLinkError = TelmoraError::network();
        QVERIFY(awaitTask(m.handleDeepLink(QStringLiteral("telmora-native://app/verify?token=t&type=magiclink"))).ok());
        QVERIFY(m.notice());
        // at() ties the error to the backend's address, because the words for an unanswered
        // backend depend on whether it is on this machine. The model has to do the same to arrive
        // at this text.
        QCOMPARE(m.notice()->message, TelmoraError::network().at(testConfiguration().supabaseURL).userMessage());
        QVERIFY(awaitTask(m.loadBusiness()).ok());
        QVERIFY(!m.notice());
    }

    // A reset link signs in; with a backend on this machine, where no web changes the password,
    // the notice names the command that does, for the owner's address.
    void aResetLinkWithTheLocalBackendNamesTheCommand_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        QTest::newRow("on this machine") << "http://127.0.0.1:54321"
                                         << L10n::format(QStringLiteral("login.reset.unsupported.local"),
                                                         {QStringLiteral("scripts/backend set-password agare@example.se")});
        QTest::newRow("hosted") << "https://project.example" << text("login.reset.unsupported");
    }
    void aResetLinkWithTheLocalBackendNamesTheCommand() {
        QFETCH(QString, url);
        QFETCH(QString, message);
        AppModel& m = model(Bundle(), testConfiguration(QUrl(url)));
        QVERIFY(awaitTask(m.start()).ok());
        m_sessions->deepLinkOutcome = DeepLinkOutcome::authenticated(AuthCallbackRoute::resetPassword);
        // The address in the expected command comes from the session the link produced. Nobody was
        // signed in before, so there is no earlier address to take it from.
        m_sessions->sessionAfterLink = testSession(QStringLiteral("u1"), QStringLiteral("agare@example.se"));
        QVERIFY(awaitTask(m.handleDeepLink(QStringLiteral("telmora-native://app/reset-password?code=c&state=s"))).ok());
        QVERIFY(m.notice());
        QCOMPARE(m.notice()->message, message);
    }

    // The old error has to go when a new load begins, not when it ends. The closed gate holds the
    // retry halfway so that this moment can be checked.
    void nextLoadClearsTheError() {
        AppModel& m = signedInModel();
        m_businesses->answers = {TelmoraError::network(), testBusiness("b2", "Nytt AB")};
        m_businesses->calls = 0;
        QVERIFY(awaitTask(m.loadBusiness()).ok());
        QVERIFY(m.businessError());
        m_businesses->gate.close();
        auto retry = m.loadBusiness();
        QVERIFY(!m.businessError());
        m_businesses->gate.open();
        QVERIFY(awaitTask(std::move(retry)).ok());
        QCOMPARE(m.business()->companyName, QStringLiteral("Nytt AB"));
    }

    void signIn() {
        AppModel& m = model();
        QVERIFY(awaitTask(m.start()).ok());
        m.setNotice(Notice(Notice::Kind::error, QStringLiteral("gammal")));
        // The spaces around the password are deliberate: it must reach the controller untrimmed,
        // since they can be part of it. The fake records the pair as address, bar, password.
        QVERIFY(awaitTask(m.signIn(QStringLiteral("agare@example.se"), QStringLiteral(" lösen "))).ok());
        QCOMPARE(m_sessions->signIns, QStringList{QStringLiteral("agare@example.se| lösen ")});
        QCOMPARE(m.phase(), AppModel::Phase::signedIn);
        QVERIFY(!m.notice());
        QCOMPARE(m.sessionCache(), std::optional<AuthSession>(testSession()));
        // The business is there once the sign-in task ends, so signIn() includes the load and
        // callers need not start one.
        QCOMPARE(m.business(), std::optional<Business>(testBusiness()));
    }

    // The error goes back to the caller through the task's result. The phase and the notice
    // already showing stay as they were, and no business is asked for.
    void failedSignInChangesNothing() {
        AppModel& m = model();
        QVERIFY(awaitTask(m.start()).ok());
        const Notice notice(Notice::Kind::error, QStringLiteral("länk"));
        m.setNotice(notice);
        m_sessions->signInResult = TelmoraError::invalidCredentials();
        const auto result = awaitTask(m.signIn(QStringLiteral("a@b.se"), QStringLiteral("fel")));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::invalidCredentials()));
        QCOMPARE(m.phase(), AppModel::Phase::signedOut);
        QCOMPARE(m.notice(), std::optional<Notice>(notice));
        QCOMPARE(m_businesses->calls, 0);
    }

    // The model is never started here, and the phase is still launching at the end: sending an
    // e-mail, whether it works or fails, does not move the phase.
    void emailFlows() {
        AppModel& m = model();
        QVERIFY(awaitTask(m.sendMagicLink(QStringLiteral("a@b.se"))).ok());
        QVERIFY(awaitTask(m.sendPasswordReset(QStringLiteral("c@d.se"))).ok());
        QCOMPARE(m_sessions->emailFlows.size(), 2);
        // The extra parentheses keep the preprocessor from splitting the macro's argument at the
        // commas inside the template arguments and braces.
        QCOMPARE(m_sessions->emailFlows.at(0), (QPair<QString, AuthFlow>{"a@b.se", AuthFlow::magicLink}));
        QCOMPARE(m_sessions->emailFlows.at(1), (QPair<QString, AuthFlow>{"c@d.se", AuthFlow::passwordReset}));
        m_sessions->emailFlowError = TelmoraError::server(429, QStringLiteral("rate limit"));
        // The status and text of a server error must come back to the caller unchanged.
        QCOMPARE(awaitTask(m.sendMagicLink(QStringLiteral("a@b.se"))).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::server(429, QStringLiteral("rate limit"))));
        QCOMPARE(m.phase(), AppModel::Phase::launching);
    }

    // Sets the two ways a session can stop side by side. Signing out forgets the owner, returns to
    // the dashboard and emits sessionEnded; expiry keeps the route, the recovery flag and the
    // signed-in phase and emits nothing until the owner is really let go.
    void signOutVersusExpiry() {
        {
            AppModel& m = signedInModel();
            QSignalSpy ended(&m, &AppModel::sessionEnded);
            m.navigate(NativeRoute::reports);
            // Leaves a load error behind, so that the check marked as kept below has something to
            // find after signing out.
            m_businesses->answers = {TelmoraError::network()};
            QVERIFY(awaitTask(m.loadBusiness()).ok());
            m.setNotice(Notice(Notice::Kind::info, QStringLiteral("info")));
            QVERIFY(awaitTask(m.signOut()).ok());
            QCOMPARE(m.phase(), AppModel::Phase::signedOut);
            QCOMPARE(m.selectedRoute(), std::optional<NativeRoute>(NativeRoute::dashboard));
            QVERIFY(!m.notice());
            QVERIFY(!m.business());
            QVERIFY(!m.sessionCache());
            QVERIFY(!m.pendingPasswordRecovery());
            QCOMPARE(m.businessError(), std::optional<QString>(text("error.network"))); // kept
            QCOMPARE(m_sessions->signOutCalls, 1);
            QCOMPARE(ended.count(), 1);
        }
        // New fakes set the sign-out counter back to zero. The blocks on either side keep the
        // first model's reference and spy from being used once the second model replaces it.
        init();
        {
            m_sessions->deepLinkOutcome = DeepLinkOutcome::authenticated(AuthCallbackRoute::resetPassword);
            AppModel& m = signedInModel();
            // The reset link raises pendingPasswordRecovery(), which gives the expiry below
            // something to keep and the later sign-out something to forget.
            QVERIFY(awaitTask(m.handleDeepLink(QStringLiteral("telmora-native://app/reset-password?code=c&state=s"))).ok());
            QSignalSpy ended(&m, &AppModel::sessionEnded);
            m.navigate(NativeRoute::vat);
            QVERIFY(awaitTask(m.handleSessionExpired()).ok());
            QCOMPARE(m.phase(), AppModel::Phase::signedIn);
            QVERIFY(m.isAwaitingSignIn());
            QCOMPARE(m.selectedRoute(), std::optional<NativeRoute>(NativeRoute::vat));
            QVERIFY(m.pendingPasswordRecovery());
            QCOMPARE(m.notice()->message, text("error.sessionExpired"));
            QCOMPARE(ended.count(), 0);
            // A second report of the same end asks nothing more.
            QVERIFY(awaitTask(m.handleSessionExpired()).ok());
            // The count staying at 1 shows that a repeated expiry stops early while a sign-in is
            // already awaited. Several requests can fail on the same dead session, and each may
            // report it.
            QCOMPARE(m_sessions->signOutCalls, 1);
            // Signing out instead forgets it all.
            QVERIFY(awaitTask(m.signOut()).ok());
            QCOMPARE(m.phase(), AppModel::Phase::signedOut);
            QVERIFY(!m.isAwaitingSignIn());
            QCOMPARE(ended.count(), 1);
        }
    }

    // The server refused the session's refresh while the owner worked: a sign-in by the same
    // owner resumes with everything kept; another owner's starts afresh, the former one forgotten.
    void refusedSessionResumesForTheSameOwnerOnly_data() {
        QTest::addColumn<QString>("nextUser");
        QTest::addColumn<int>("ended");
        QTest::newRow("the same owner") << "u1" << 0;
        QTest::newRow("another owner") << "u2" << 1;
    }
    void refusedSessionResumesForTheSameOwnerOnly() {
        QFETCH(QString, nextUser);
        QFETCH(int, ended);
        AppModel& m = signedInModel();
        QSignalSpy endedSpy(&m, &AppModel::sessionEnded);
        QSignalSpy awaiting(&m, &AppModel::isAwaitingSignInChanged);
        emit m_sessions->sessionRefused();
        // The refusal arrives as a signal, so there is no task to await. The macro turns the event
        // loop until the model has reacted or the time runs out.
        QTRY_VERIFY(m.isAwaitingSignIn());
        QCOMPARE(m.phase(), AppModel::Phase::signedIn);
        QCOMPARE(m.notice()->message, text("error.sessionExpired"));
        QCOMPARE(m.business(), std::optional<Business>(testBusiness()));

        // Both rows sign in below with the same typed address, so what tells the owners apart is
        // the user id in the session that comes back.
        m_sessions->signInResult = testSession(nextUser);
        QVERIFY(awaitTask(m.signIn("agare@example.se", "lösen")).ok());
        QVERIFY(!m.isAwaitingSignIn());
        // One change to awaiting when the session was refused, and one back when the sign-in
        // succeeded.
        QCOMPARE(awaiting.count(), 2);
        QCOMPARE(endedSpy.count(), ended);
        QCOMPARE(m.phase(), AppModel::Phase::signedIn);
        QCOMPARE(m.sessionCache()->user.id, nextUser);
        QVERIFY(!m.notice());
    }

    // Before anyone is signed in (a restore refused at start), an expiry simply signs out.
    void expiryWhileNotSignedInSignsOut() {
        AppModel& m = model();
        QVERIFY(awaitTask(m.handleSessionExpired()).ok());
        QCOMPARE(m.phase(), AppModel::Phase::signedOut);
        QVERIFY(!m.isAwaitingSignIn());
    }

    // A load still running when the owner signs out must not bring the business back.
    void loadOutlivingItsSessionIsDropped() {
        AppModel& m = signedInModel();
        // Holds the load so that it is certain to be under way when the owner signs out, and to
        // finish only afterwards.
        m_businesses->gate.close();
        auto stale = m.loadBusiness();
        QVERIFY(awaitTask(m.signOut()).ok());
        m_businesses->gate.open();
        QVERIFY(awaitTask(std::move(stale)).ok());
        QVERIFY(!m.business());
        // Neither outcome of the old load may land: no business, and no error left for the sign-in
        // screen to show.
        QVERIFY(!m.businessError());
        QCOMPARE(m.phase(), AppModel::Phase::signedOut);

        // Nor may a stale failure end a new owner's session.
        m_businesses->answers = {TelmoraError::sessionExpired(), testBusiness("b2", "Nästa AB")};
        m_businesses->calls = 0;
        m_businesses->gate.close();
        auto failing = m.loadBusiness();
        m_sessions->signInResult = testSession(QStringLiteral("u2"));
        m_businesses->gate.open();
        QVERIFY(awaitTask(m.signIn(QStringLiteral("nasta@example.se"), QStringLiteral("x"))).ok());
        QVERIFY(awaitTask(std::move(failing)).ok());
        QCOMPARE(m.phase(), AppModel::Phase::signedIn);
        QCOMPARE(m.business()->companyName, QStringLiteral("Nästa AB"));
        // The single call is the explicit sign-out above. Acting on the stale expiry would have
        // added another and ended the session of u2.
        QCOMPARE(m_sessions->signOutCalls, 1);
    }

    void deepLinks_data() {
        QTest::addColumn<DeepLinkOutcome>("outcome");
        QTest::addColumn<QString>("notice"); // empty: none
        // A transaction that ran out and one that is not there get the same words, while the
        // exchange and verifier failures in the loop below share another text.
        QTest::newRow("expired transaction") << DeepLinkOutcome::rejected("expired-transaction")
                                             << text("login.deepLink.expired");
        QTest::newRow("no pending transaction") << DeepLinkOutcome::rejected("no-pending-transaction")
                                                << text("login.deepLink.expired");
        for (const char* reason : {"exchange-failed", "transaction-storage", "invalid-verifier", "flow-route-mismatch"})
            QTest::newRow(reason) << DeepLinkOutcome::rejected(reason) << text("login.deepLink.rejected");
        QTest::newRow("unrecognised link") << DeepLinkOutcome::rejected("unrecognised-link")
                                           << text("error.deepLinkRejected");
        // Reasons are matched exactly, case included: this spelling differs from exchange-failed
        // in its capitals alone and must fall through to the general message.
        QTest::newRow("any other reason") << DeepLinkOutcome::rejected("Exchange-Failed")
                                          << text("error.deepLinkRejected");
        QTest::newRow("ignored") << DeepLinkOutcome::ignored() << QString();
    }
    void deepLinks() {
        QFETCH(DeepLinkOutcome, outcome);
        QFETCH(QString, notice);
        AppModel& m = model();
        QVERIFY(awaitTask(m.start()).ok());
        m_sessions->deepLinkOutcome = outcome;
        const auto result = awaitTask(m.handleDeepLink(QStringLiteral("telmora-native://app/x")));
        // A rejected link is an ordinary outcome and not a failure of the task, and the caller
        // gets it back unchanged besides the notice.
        QCOMPARE(*result.value, outcome);
        QCOMPARE(m_sessions->links, QStringList{QStringLiteral("telmora-native://app/x")});
        QCOMPARE(m.phase(), AppModel::Phase::signedOut);
        if (notice.isEmpty()) {
            QVERIFY(!m.notice());
        } else {
            QCOMPARE(m.notice()->kind, Notice::Kind::error);
            QCOMPARE(m.notice()->message, notice);
        }
    }

    // The route is set even though nobody is signed in, and following such a link does not change
    // the phase.
    void navigationLinkWorksInAnyPhase() {
        AppModel& m = model();
        QVERIFY(awaitTask(m.start()).ok());
        m_sessions->deepLinkOutcome = DeepLinkOutcome::navigation(NativeRoute::documents);
        QVERIFY(awaitTask(m.handleDeepLink(QStringLiteral("telmora-native://app/documents"))).ok());
        QCOMPARE(m.selectedRoute(), std::optional<NativeRoute>(NativeRoute::documents));
        QCOMPARE(m.phase(), AppModel::Phase::signedOut);
    }

    void signInLinkForAnotherOwnerForgetsTheFormerOne_data() {
        QTest::addColumn<QString>("linkUser");
        QTest::addColumn<int>("ended");
        QTest::newRow("another owner") << "u2" << 1;
        QTest::newRow("the same owner") << "u1" << 0;
    }
    void signInLinkForAnotherOwnerForgetsTheFormerOne() {
        QFETCH(QString, linkUser);
        QFETCH(int, ended);
        AppModel& m = signedInModel();
        QVERIFY(m.business());
        QSignalSpy endedSpy(&m, &AppModel::sessionEnded);
        QList<std::optional<Business>> businessSeen;
        // The slot runs directly at each emission, so the list holds what a listener would read at
        // that moment, in order. Looking only at the end state could not show whether the former
        // business was cleared first.
        connect(&m, &AppModel::businessChanged, this, [&] { businessSeen.append(m.business()); });
        m_sessions->deepLinkOutcome = DeepLinkOutcome::authenticated(AuthCallbackRoute::dashboard);
        m_sessions->sessionAfterLink = testSession(linkUser);
        m_businesses->answers = {testBusiness("b2", "Nästa AB")};
        QVERIFY(awaitTask(m.handleDeepLink(QStringLiteral("telmora-native://app/dashboard?code=c&state=s"))).ok());
        QCOMPARE(endedSpy.count(), ended);
        QCOMPARE(m.phase(), AppModel::Phase::signedIn);
        QCOMPARE(m.sessionCache()->user.id, linkUser);
        QCOMPARE(m.business()->companyName, QStringLiteral("Nästa AB"));
        // The former owner's business is gone before the next one loads, never shown under them.
        if (ended)
            QCOMPARE(businessSeen.value(0), std::optional<Business>());
    }

    void authenticatedLinks_data() {
        // Carried as an int and cast back in the test, which spares the enum a metatype
        // declaration of its own.
        QTest::addColumn<int>("route");
        QTest::newRow("dashboard") << int(AuthCallbackRoute::dashboard);
        QTest::newRow("reset password") << int(AuthCallbackRoute::resetPassword);
    }
    void authenticatedLinks() {
        QFETCH(int, route);
        const auto callbackRoute = AuthCallbackRoute(route);
        AppModel& m = model();
        QVERIFY(awaitTask(m.start()).ok());
        // An older link failure is on show beforehand, to prove that a link that works clears or
        // replaces it.
        m.setNotice(Notice(Notice::Kind::error, text("login.deepLink.expired")));
        m_sessions->deepLinkOutcome = DeepLinkOutcome::authenticated(callbackRoute);
        // The same address serves both rows. The scripted outcome, not the path in the link,
        // decides whether this counts as a password reset.
        QVERIFY(awaitTask(m.handleDeepLink(QStringLiteral("telmora-native://app/dashboard?code=c&state=s"))).ok());
        QCOMPARE(m.phase(), AppModel::Phase::signedIn);
        QCOMPARE(m.sessionCache(), m_sessions->sessionAfterLink);
        QCOMPARE(m.business(), std::optional<Business>(testBusiness()));
        if (callbackRoute == AuthCallbackRoute::resetPassword) {
            QVERIFY(m.pendingPasswordRecovery());
            QCOMPARE(m.notice()->kind, Notice::Kind::info);
            // The words that name no command are expected, because the default test configuration
            // does not count as a backend on this machine.
            QCOMPARE(m.notice()->message, text("login.reset.unsupported"));
        } else {
            QVERIFY(!m.pendingPasswordRecovery());
            QVERIFY(!m.notice());
        }
    }

    void settersNotifyOnlyOnChange() {
        AppModel& m = model();
        QSignalSpy route(&m, &AppModel::selectedRouteChanged);
        QSignalSpy notice(&m, &AppModel::noticeChanged);
        // The dashboard is selected from the start, so this is no change and must stay silent.
        m.navigate(NativeRoute::dashboard);
        QCOMPARE(route.count(), 0);
        m.navigate(NativeRoute::vat);
        m.navigate(NativeRoute::vat);
        QCOMPARE(route.count(), 1);
        m.setNotice(std::nullopt);
        QCOMPARE(notice.count(), 0);
        const Notice same(Notice::Kind::info, QStringLiteral("a"));
        m.setNotice(same);
        // A copy of a notice equals the original, so setting it again is no change. Equality goes
        // by the individual notice rather than its text, which lets a repeated message be
        // announced again.
        m.setNotice(same);
        QCOMPARE(notice.count(), 1);
        // A new notice with the same text is another notice.
        m.setNotice(Notice(Notice::Kind::info, QStringLiteral("a")));
        QCOMPARE(notice.count(), 2);
    }

    void bundleValues() {
        // The checks on this model have to come before the next model() call, which destroys it.
        AppModel& withKeys = model();
        QCOMPARE(withKeys.appVersion(), QStringLiteral("2.3.4"));
        QCOMPARE(withKeys.buildNumber(), QStringLiteral("77"));
        QCOMPARE(withKeys.serverAddress(), QStringLiteral("https://web.example"));
        // The version key is absent and the build number is a JSON number instead of a string.
        // Both count as missing, so the fallbacks 0.1.0 and a long dash are expected rather than
        // "5".
        AppModel& bare = model(Bundle(QJsonObject{{"CFBundleVersion", 5}}));
        QCOMPARE(bare.appVersion(), QStringLiteral("0.1.0"));
        QCOMPARE(bare.buildNumber(), QStringLiteral("\u2014"));
    }
};

// Starts a QCoreApplication without any GUI, which gives the awaited tasks an event loop and lets
// the tests run without a display. The moc file has to be included after it because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(AppModelTest)
#include "tst_AppModel.moc"
