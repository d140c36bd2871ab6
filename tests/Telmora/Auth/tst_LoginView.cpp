/*
 * Drives the login screen by clicks, keys and field texts against fake services, then compares its
 * messages and widgets with what the fakes recorded. A test function or data row starts with a
 * fresh signed-out environment; tests that need another address or a kept session build their own
 * in its place. What the services shall answer is set first, then view() builds and shows the
 * screen, and settle() after a click lets the started work finish before results are read. The
 * screen is built on the environment by reference, so it must go before the environment does. A
 * closed gate in the fake sessions holds a sign-in halfway, so that the working state can be
 * examined.
 */
#include "Telmora/Auth/LoginView.h"
#include "Telmora/Shell/BackendStart.h"
#include "Telmora/Shell/MainWindow.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/TelmoraCommands.h"
#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Expected words are looked up by key at run time, so a reworded translation leaves the tests
// standing while a screen that picks another message fails them.
QString keyText(const char* key) { return L10n::string(QString::fromLatin1(key)); }

// Lets the tasks a button started run to their end.
void settle() {
    // Work handled in one pass can post more for a later one, hence several passes. The count is
    // fixed and nothing is waited for: a sign-in held by a closed gate is still unfinished
    // afterwards.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}
} // namespace

// The login screen driven as a user would: mode switch, enabling, messages, the model's notices.
class LoginViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEnvironment> m_fake;
    // Declared after m_fake, so that it is also destroyed first when the test object goes: members
    // are destroyed in reverse order.
    std::unique_ptr<LoginView> m_view;

    // Builds the screen on whatever environment m_fake holds at the time, so a test that replaces
    // m_fake does so before calling this. The reference lasts until m_view is reset or this is
    // called again. The screen has to be shown here, because isVisible() is false for children of
    // a hidden window.
    LoginView& view() {
        m_view = std::make_unique<LoginView>(*m_fake->environment);
        m_view->resize(900, 700);
        m_view->show();
        return *m_view;
    }

private slots:
    // Qt Test runs this before every test function and every data row, so recorded sign-ins and
    // e-mail requests never carry over from one row to the next.
    void init() {
        m_fake = std::make_unique<FakeEnvironment>();
        m_fake->startSignedOut();
    }
    // The order matters: the screen was built on the environment inside m_fake and must not
    // outlive it.
    void cleanup() {
        m_view.reset();
        m_fake.reset();
    }

    void startsEmptyInPasswordMode() {
        LoginView& v = view();
        QCOMPARE(v.mode(), LoginView::Mode::password);
        QVERIFY(v.emailField()->text().isEmpty());
        QVERIFY(v.passwordField()->text().isEmpty());
        QVERIFY(!v.isWorking());
        QVERIFY(!v.message() && !v.errorMessage());
        QVERIFY(v.passwordGroup()->isVisible());
        QVERIFY(!v.magicLinkHint()->isVisible());
        QCOMPARE(v.submitButton()->text(), keyText("login.submit"));
        QVERIFY(!v.submitButton()->isEnabled());
        QVERIFY(!v.forgotButton()->isEnabled());
        QCOMPARE(v.passwordField()->echoMode(), QLineEdit::Password);
        saveScreenshot(&v, QStringLiteral("LoginView-password"));
    }

    // Tab follows what the eye sees: e-mail, password, sign in, then the links.
    void focusFollowsTheCardDownwards() {
        LoginView& v = view();
        v.activateWindow();
        // Keyboard focus belongs to the active window, so without this wait focusWidget() could
        // still be null or elsewhere.
        QVERIFY(QTest::qWaitForWindowActive(&v));
        QTRY_COMPARE(QApplication::focusWidget(), v.emailField());
        QTest::keyClicks(v.emailField(), "agare@example.se");
        v.passwordField()->setText(QStringLiteral("hemligt"));
        // Tab skips disabled widgets. Both fields are filled first so that the two buttons are
        // stops on the way.
        QVERIFY(v.submitButton()->isEnabled() && v.forgotButton()->isEnabled());
        // The two segments are one group: Tab reaches the chosen one, the arrow keys the other.
        const QList<QWidget*> expected{v.passwordField(), v.submitButton(), v.forgotButton(), v.passwordSegment(),
                                       v.emailField()};
        // The key goes to whichever widget has focus now, so one wrong stop fails at once. Five
        // presses starting from the e-mail field end there again, which also proves that the chain
        // closes.
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(QApplication::focusWidget() == next,
                     qPrintable(QApplication::focusWidget()->accessibleName() + " instead of " + next->accessibleName()));
        }
    }

    // The rows give the texts that count as no address. A lone line break enables the buttons here
    // and is refused later, on submit, as lineBreakEmailIsRequired shows.
    void enabling_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("spaces") << QStringLiteral("   ") << false;
        QTest::newRow("tab and no-break space") << QStringLiteral("\t\u00A0") << false;
        QTest::newRow("a line break is not white space here") << QStringLiteral("\n") << true;
        QTest::newRow("address") << QStringLiteral("agare@example.se") << true;
    }
    // The password field is left empty in every row, so this also shows that a missing password
    // does not keep either button disabled.
    void enabling() {
        QFETCH(QString, email);
        QFETCH(bool, enabled);
        LoginView& v = view();
        v.emailField()->setText(email);
        QCOMPARE(v.submitButton()->isEnabled(), enabled);
        QCOMPARE(v.forgotButton()->isEnabled(), enabled);
    }

    // The button's check and the check on submit differ: a line break passes the first but counts
    // as empty in the second. The error is there as soon as the click returns, without settle(),
    // and no sign-in reaches the fake.
    void lineBreakEmailIsRequired() {
        LoginView& v = view();
        v.emailField()->setText(QStringLiteral("\n"));
        QTest::mouseClick(v.submitButton(), Qt::LeftButton);
        QCOMPARE(v.errorMessage(), std::optional<QString>(keyText("login.emailRequired")));
        QVERIFY(m_fake->sessions->signIns.isEmpty());
    }

    void emptyPasswordIsCaughtOnSubmit() {
        LoginView& v = view();
        QTest::keyClicks(v.emailField(), QStringLiteral("agare@example.se"));
        QVERIFY(v.submitButton()->isEnabled());
        QTest::mouseClick(v.submitButton(), Qt::LeftButton);
        QCOMPARE(v.errorMessage(), std::optional<QString>(keyText("login.passwordRequired")));
        QVERIFY(m_fake->sessions->signIns.isEmpty());
        // A password of spaces is a password.
        QTest::keyClicks(v.passwordField(), QStringLiteral("   "));
        // Return in the password field submits just as the button does.
        QTest::keyClick(v.passwordField(), Qt::Key_Return);
        settle();
        // The fake records a sign-in as address, bar, password. One entry in the list means that
        // the earlier attempt without a password never got this far, and the three spaces after
        // the bar show that the password is not trimmed.
        QCOMPARE(m_fake->sessions->signIns, QStringList{QStringLiteral("agare@example.se|   ")});
    }

    void signInShowsProgressThenSignsIn() {
        LoginView& v = view();
        // Closed before the click, so that the sign-in cannot finish and the checks below see the
        // screen while it works.
        m_fake->sessions->gate.close();
        v.emailField()->setText(QStringLiteral("  agare@example.se "));
        v.passwordField()->setText(QStringLiteral("hemligt"));
        QTest::mouseClick(v.submitButton(), Qt::LeftButton);
        // Read straight after the click: the working state is set during the click itself, not in
        // a later pass of the event loop.
        QVERIFY(v.isWorking());
        QVERIFY(v.submitButton()->text().isEmpty());
        QVERIFY(v.workingIndicator()->isVisible());
        // While disabled, the button cannot start a second sign-in beside the one that is held.
        QVERIFY(!v.submitButton()->isEnabled());
        QVERIFY(!v.forgotButton()->isEnabled());
        // The fields stay editable.
        QVERIFY(v.emailField()->isEnabled());
        saveScreenshot(&v, QStringLiteral("LoginView-working"));
        m_fake->sessions->gate.open();
        settle();
        QCOMPARE(m_fake->sessions->signIns, QStringList{QStringLiteral("agare@example.se|hemligt")});
        QCOMPARE(m_fake->model().phase(), AppModel::Phase::signedIn);
        QVERIFY(!v.isWorking());
        QVERIFY(!v.message() && !v.errorMessage());
    }

    void refusedSignInShowsTheErrorAndTheNextSubmitClearsIt() {
        LoginView& v = view();
        m_fake->sessions->signInResult = TelmoraError::invalidCredentials();
        v.emailField()->setText(QStringLiteral("agare@example.se"));
        v.passwordField()->setText(QStringLiteral("fel"));
        QTest::mouseClick(v.submitButton(), Qt::LeftButton);
        settle();
        QCOMPARE(v.errorMessage(), std::optional<QString>(keyText("error.invalidCredentials")));
        QVERIFY(!v.isWorking());
        // A refusal leaves the typed password in place, so a small slip can be corrected without
        // typing it all again.
        QCOMPARE(v.passwordField()->text(), QStringLiteral("fel"));
        saveScreenshot(&v, QStringLiteral("LoginView-refused"));
        m_fake->sessions->signInResult = TelmoraError::emailNotConfirmed();
        // With the gate closed the second answer cannot arrive yet. The empty error below is
        // therefore the work of the submit itself, not of a new result that replaced the old one.
        m_fake->sessions->gate.close();
        QTest::mouseClick(v.submitButton(), Qt::LeftButton);
        QVERIFY(!v.errorMessage());
        m_fake->sessions->gate.open();
        settle();
        QCOMPARE(v.errorMessage(), std::optional<QString>(keyText("error.emailNotConfirmed")));
    }

    void magicLinkMode() {
        LoginView& v = view();
        // Typed before the mode is switched, to show that the hidden field keeps its text and that
        // the text plays no part in asking for a link.
        v.passwordField()->setText(QStringLiteral("ignoreras"));
        QTest::mouseClick(v.magicLinkSegment(), Qt::LeftButton);
        QCOMPARE(v.mode(), LoginView::Mode::magicLink);
        QVERIFY(!v.passwordGroup()->isVisible());
        QVERIFY(v.magicLinkHint()->isVisible());
        QCOMPARE(v.submitButton()->text(), keyText("login.magicLink"));
        QCOMPARE(v.passwordField()->text(), QStringLiteral("ignoreras"));

        v.emailField()->setText(QStringLiteral("  agare@example.se  "));
        // In this mode Return in the e-mail field submits, with no password involved.
        QTest::keyClick(v.emailField(), Qt::Key_Return);
        settle();
        QCOMPARE(m_fake->sessions->emailFlows.size(), 1);
        QCOMPARE(m_fake->sessions->emailFlows.constFirst().first, QStringLiteral("agare@example.se"));
        QCOMPARE(m_fake->sessions->emailFlows.constFirst().second, AuthFlow::magicLink);
        QVERIFY(m_fake->sessions->signIns.isEmpty());
        const QString sent = L10n::format(QStringLiteral("login.link.sent"), {QStringLiteral("agare@example.se")});
        QCOMPARE(v.message(), std::optional<QString>(sent));
        // The comparison above builds both sides from the same translation, so it would still pass
        // if that text had lost its place for the address. This check would not.
        QVERIFY(sent.contains(QStringLiteral("agare@example.se")));
        saveScreenshot(&v, QStringLiteral("LoginView-linkSent"));

        // Back to password mode: the confirmation stays.
        QTest::mouseClick(v.passwordSegment(), Qt::LeftButton);
        QCOMPARE(v.message(), std::optional<QString>(sent));
        QVERIFY(v.passwordGroup()->isVisible());
    }

    // Asks for a reset without leaving password mode and with the password field empty; the
    // address is enough.
    void forgotPassword() {
        LoginView& v = view();
        v.emailField()->setText(QStringLiteral("agare@example.se"));
        QTest::mouseClick(v.forgotButton(), Qt::LeftButton);
        settle();
        QCOMPARE(m_fake->sessions->emailFlows.size(), 1);
        QCOMPARE(m_fake->sessions->emailFlows.constFirst().second, AuthFlow::passwordReset);
        QCOMPARE(v.message(), std::optional<QString>(keyText("login.reset.sent")));

        // The second request fails after a first that went well: the confirmation has to go when
        // the error comes, so that the two never contradict each other on screen.
        m_fake->sessions->emailFlowError = TelmoraError::network();
        QTest::mouseClick(v.forgotButton(), Qt::LeftButton);
        settle();
        QVERIFY(!v.message());
        QCOMPARE(v.errorMessage(), std::optional<QString>(keyText("error.network")));
    }

    // Against a backend on this machine that does not answer, a sign-in says that Telmora's own
    // backend is not running, not that the internet is away.
    void stoppedBackendOnThisMachine() {
        // The words checked here depend on the address compiled into the build, so with a backend
        // elsewhere there is nothing to test.
        if (!URLComponents::isOnThisMachine(TelmoraConfiguration::builtInSupabaseURL()))
            QSKIP("this build talks to a backend on another machine");
        m_view.reset();
        // The address is handed over when the environment is built, so the one from init() cannot
        // be reused and is replaced before the screen exists.
        m_fake = std::make_unique<FakeEnvironment>(QStringList{}, testConfiguration(TelmoraConfiguration::builtInSupabaseURL()));
        m_fake->startSignedOut();
        // The same failure reads "error.network" in forgotPassword. Here the configured address is
        // the built-in one on this machine, and that alone changes the words to
        // "error.localBackendStopped".
        m_fake->sessions->signInResult = TelmoraError::network();
        LoginView& v = view();
        v.emailField()->setText(QStringLiteral("agare@example.se"));
        v.passwordField()->setText(QStringLiteral("lösen"));
        QTest::mouseClick(v.submitButton(), Qt::LeftButton);
        settle();
        QCOMPARE(v.errorMessage(), std::optional<QString>(keyText("error.localBackendStopped")));
        saveScreenshot(&v, QStringLiteral("LoginView-localBackendStopped"));
    }

    // The words of a backend that did not answer go once a start of it went well (a second
    // launch, "Öppna Telmora igen", hands that over); a sign-in refused for what was typed stays.
    void backendWordsGoOnceTheBackendStarted_data() {
        QTest::addColumn<bool>("away");
        QTest::newRow("backend away") << true;
        QTest::newRow("wrong password") << false;
    }
    // Both rows get the same good news about the backend; what differs is the error on screen
    // before it. Only the one about an unanswered connection may be cleared by it.
    void backendWordsGoOnceTheBackendStarted() {
        QFETCH(bool, away);
        m_view.reset();
        m_fake = std::make_unique<FakeEnvironment>(QStringList{}, testConfiguration(QUrl(QStringLiteral("http://127.0.0.1:9"))));
        m_fake->startSignedOut();
        m_fake->sessions->signInResult = away ? TelmoraError::network() : TelmoraError::invalidCredentials();
        // An address on this machine other than the built-in one has its own words for no answer:
        // "error.localServerStopped", not "error.localBackendStopped".
        const QString words = keyText(away ? "error.localServerStopped" : "error.invalidCredentials");
        LoginView& v = view();
        v.emailField()->setText(QStringLiteral("agare@example.se"));
        v.passwordField()->setText(QStringLiteral("lösen"));
        QTest::mouseClick(v.submitButton(), Qt::LeftButton);
        settle();
        QCOMPARE(v.errorMessage(), std::optional<QString>(words));

        m_fake->environment->takeBackendStart(*BackendStart::from(u"started", u""));
        settle();
        if (away) {
            QVERIFY(!v.errorMessage());
            // Keeps the loop below from passing merely because no labels were found.
            QVERIFY(v.findChildren<QLabel*>().size() > 0);
            // An empty errorMessage() does not prove that the text has left the screen, so the
            // labels themselves are searched. A label may keep the old words as long as it is
            // hidden within the screen.
            for (const QLabel* label : v.findChildren<QLabel*>())
                QVERIFY2(!label->isVisibleTo(&v) || label->text() != words, qPrintable(label->text()));
        } else {
            QCOMPARE(v.errorMessage(), std::optional<QString>(words));
        }
        // What was typed stays.
        QCOMPARE(v.emailField()->text(), QStringLiteral("agare@example.se"));
        QCOMPARE(v.passwordField()->text(), QStringLiteral("lösen"));
    }

    // A backend on this machine sends no e-mail: it writes it into its data folder's outbox,
    // which the screen names, and a password reset says how the new password is chosen here.
    void theLocalBackendsMailIsNamed_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("command"); // how the owner's address is written in the command
        QTest::newRow("sign-in link") << false << "agare@example.se" << "";
        QTest::newRow("password reset") << true << "agare@example.se" << "agare@example.se";
        QTest::newRow("password reset, a quote in the address") << true << "o'neil@example.se" << "'o'\\''neil@example.se'";
    }
    void theLocalBackendsMailIsNamed() {
        QFETCH(bool, reset);
        QFETCH(QString, email);
        QFETCH(QString, command);
        QTemporaryDir data;
        const QByteArray savedData = qgetenv("XDG_DATA_HOME");
        // Points the data folder at a temporary one before the environment and the screen are
        // built, so the outbox path is known and the user's own folder stays out of the test.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        // A failed QCOMPARE or QVERIFY returns from the function at once, so the saved value is
        // put back by a guard rather than by a last line that might not be reached. The guard also
        // runs before the temporary folder is removed, being declared after it.
        auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", savedData); });
        const QString outbox = data.path() + "/telmora/backend/outbox";
        m_view.reset();
        m_fake = std::make_unique<FakeEnvironment>(QStringList{}, testConfiguration(QUrl(QStringLiteral("http://127.0.0.1:54321"))));
        m_fake->startSignedOut();
        LoginView& v = view();
        if (!reset)
            QTest::mouseClick(v.magicLinkSegment(), Qt::LeftButton);
        v.emailField()->setText(email);
        QTest::mouseClick(reset ? v.forgotButton() : v.submitButton(), Qt::LeftButton);
        settle();
        const QString expected =
            reset ? L10n::format(QStringLiteral("login.reset.sent.local"), {email, outbox, "scripts/backend set-password " + command})
                  : L10n::format(QStringLiteral("login.link.sent.local"), {email, outbox});
        QCOMPARE(v.message(), std::optional<QString>(expected));
        // Both sides of the comparison above use the same translation, so this separately proves
        // that the path is really in the text.
        QVERIFY(v.message()->contains(outbox));
        saveScreenshot(&v, reset ? QStringLiteral("LoginView-reset-local") : QStringLiteral("LoginView-link-local"));
    }

    // With the reset notice shown the whole card still fits a 1280x800 window.
    void theResetNoticeLeavesTheCardWhole() {
        LoginView& v = view();
        v.resize(1280, 800);
        v.emailField()->setText(QStringLiteral("agare@example.se"));
        QTest::mouseClick(v.forgotButton(), Qt::LeftButton);
        settle();
        QVERIFY(v.message());
        // Sizes are final only once the window is on screen and the layout has taken in the new
        // notice, so both waits come before anything is measured.
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        QCoreApplication::processEvents();
        saveScreenshot(&v, QStringLiteral("LoginView-reset-1280x800"));
        QLineEdit* password = v.findChild<QLineEdit*>(QString(), Qt::FindChildrenRecursively);
        // The first line edit found may be the e-mail field; the password field is the one that
        // hides its text.
        for (QLineEdit* field : v.findChildren<QLineEdit*>())
            if (field->echoMode() == QLineEdit::Password) password = field;
        QVERIFY(password && password->isVisible());
        QVERIFY2(password->height() >= password->minimumSizeHint().height(),
                 qPrintable(QStringLiteral("password field %1 px high").arg(password->height())));
        // Goes through every visible widget inside the screen and asks two things: does it lie
        // wholly within its parent, and is it at least as high as it says it needs? A widget 20 px
        // high with a minimum hint of 36 fails the second.
        for (const QWidget* widget : v.findChildren<QWidget*>()) {
            if (!widget->isVisible() || !widget->parentWidget())
                continue;
            const QRect inParent(widget->mapTo(widget->parentWidget(), QPoint(0, 0)), widget->size());
            QVERIFY2(widget->parentWidget()->rect().contains(inParent),
                     qPrintable(QStringLiteral("%1 %2 outside %3").arg(QString::fromLatin1(widget->metaObject()->className()),
                     widget->accessibleName(), QString::fromLatin1(widget->parentWidget()->metaObject()->className()))));
            // A widget without a minimum of its own reports a negative hint, which is no demand at
            // all.
            QVERIFY2(widget->height() >= widget->minimumSizeHint().height() || widget->minimumSizeHint().height() < 0,
                     qPrintable(QStringLiteral("%1 %2 squeezed").arg(QString::fromLatin1(widget->metaObject()->className()),
                                                                      widget->accessibleName())));
        }
    }

    void modelNoticeShowsUntilTheScreenHasItsOwnError() {
        LoginView& v = view();
        m_fake->model().setNotice(Notice(Notice::Kind::error, keyText("login.deepLink.expired")));
        QCOMPARE(v.shownNotice(), std::optional<QString>(keyText("login.deepLink.expired")));
        saveScreenshot(&v, QStringLiteral("LoginView-notice"));
        // An info notice is not this screen's to show.
        m_fake->model().setNotice(Notice(Notice::Kind::info, QStringLiteral("info")));
        QVERIFY(!v.shownNotice());
        // The info notice took the place of the error in the model, so the error has to be set
        // again before the next step.
        m_fake->model().setNotice(Notice(Notice::Kind::error, keyText("login.deepLink.expired")));
        QTest::mouseClick(v.submitButton(), Qt::LeftButton); // disabled: nothing happens
        v.submit();                                          // as Return would: own error
        QCOMPARE(v.errorMessage(), std::optional<QString>(keyText("login.emailRequired")));
        // The screen's own error goes ahead of the model's notice, so the user reads about the
        // latest action and not two errors at once.
        QVERIFY(!v.shownNotice());
    }
    // A backend the launcher could not start (opened from the desktop, where no terminal shows
    // it) is said on the first screen, in Swedish, with the backend's own reason behind "Visa
    // detaljer": the login screen's notice line, or the main window's banner; a sign-in takes it
    // away, and so do the books once they load (Arkiv → Uppdatera after the backend was started).
    void backendThatDidNotStartIsSaid_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out: the login screen") << false;
        QTest::newRow("a session kept: the main window") << true;
    }
    void backendThatDidNotStartIsSaid() {
        QFETCH(bool, signedIn);
        const QString reason = QStringLiteral("not started: port 54321 is in use by another program (nc, pid 4711); "
                                              "nothing was changed. Free the port, then start again.");
        // The two rows start differently, one signed out and one signed in, so the signed-out
        // environment from init() is replaced by one not yet started.
        m_fake = std::make_unique<FakeEnvironment>();
        const std::optional<BackendStart> start = BackendStart::from(u"failed", reason);
        // from() returns an optional; it is checked here because both branches below dereference
        // it.
        QVERIFY(start);
        const QString expected = L10n::string(QStringLiteral("error.backendNotStarted"));
        QVERIFY(expected.startsWith(QStringLiteral("Telmoras egen server på den här datorn")));
        if (signedIn) {
            // The backend did not start: the session's books do not load.
            m_fake->businesses->answers = {TelmoraError::network()};
            // The fake's answer must be in place first, since starting with a session also loads
            // the books. The failed start is reported after that, and its words are the ones the
            // banner has to show, not those of the failed load.
            m_fake->startSignedIn();
            m_fake->environment->takeBackendStart(*start);
            // Built after the failure was reported, so the banner must pick up a notice that is
            // already in the model, not just later changes. The signed-out branch tests the login
            // screen in the same order.
            MainWindow window(*m_fake->environment);
            window.resize(1280, 800);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(window.banner()->text(), expected);
            QCOMPARE(window.banner()->details()->details(), reason);
            QVERIFY(window.banner()->isVisible());
            saveScreenshot(&window, QStringLiteral("MainWindow-backendNotStarted"));
            // Started now, it answers: Arkiv → Uppdatera loads the books, and the banner goes.
            m_fake->businesses->answers = {testBusiness()};
            TelmoraCommands commands(*m_fake->environment, {});
            commands.refreshAction()->trigger();
            // The books load asynchronously after the action, so this waits for them; the notice
            // is expected to be gone by then.
            QTRY_VERIFY(m_fake->model().business());
            QVERIFY(!m_fake->model().notice());
            QCOMPARE(window.banner()->content(), NoticeBanner::Content::none);
            QVERIFY(!window.banner()->isVisible());
            saveScreenshot(&window, QStringLiteral("MainWindow-backendStartedLater"));
            // The window and the commands are locals and are destroyed here, before cleanup()
            // removes the environment they were built on.
            return;
        }
        m_fake->startSignedOut();
        m_fake->environment->takeBackendStart(*start);
        LoginView& v = view();
        v.resize(1280, 800);
        QCOMPARE(v.shownNotice(), std::optional<QString>(expected));
        const QList<QLabel*> labels = v.findChildren<QLabel*>();
        // Looks for a label that is visible, carries exactly the expected words and shows them as
        // plain text, so that no character in them is read as markup.
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel* l) { return l->isVisible() && l->text() == expected && l->textFormat() == Qt::PlainText; }));
        QCOMPARE(v.noticeDetails()->details(), reason);
        saveScreenshot(&v, QStringLiteral("LoginView-backendNotStarted"));
        // Signing in once it answers takes it away.
        v.emailField()->setText(QStringLiteral("agare@example.se"));
        v.passwordField()->setText(QStringLiteral("hemligt"));
        v.submit();
        settle();
        // Looks in the model and not at the screen: the notice must be gone, not just hidden
        // behind something else.
        QCOMPARE(m_fake->model().notice(), std::optional<Notice>());
    }
};

// Supplies main(), with the QApplication that widgets need. The moc include must follow because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(LoginViewTest)
#include "tst_LoginView.moc"
