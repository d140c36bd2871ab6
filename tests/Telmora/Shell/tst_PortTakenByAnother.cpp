// telmora-test: backend
// telmora-test: keyring
// The application started as the desktop starts it, talking to its backend on this machine
// (here through a relay of the owner's, on a free port, so that the port can stop and be taken),
// while another local user's program takes that port: mid-session, after a hand-over from a
// second launch, and at start with the stored session. Nothing of the owner's reaches that
// program, and the window says who holds the port; once the owner's backend is back, the books
// load in the same session.
#include "Telmora/Shell/AppDelegate.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/MainWindow.h"
#include "Telmora/Shell/RootView.h"
#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Backend/KeychainStore.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/BackendScript.h"
#include "support/DroppingRelay.h"
#include "support/HeldPort.h"
#include "support/Screenshots.h"
#include "support/TestBackend.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QtTest>

class PortTakenByAnotherTest : public QObject {
    Q_OBJECT

    static QAction* refreshAction(QWidget* window) {
        for (QMenu* menu : window->findChildren<QMenu*>())
            for (QAction* action : menu->actions())
                if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_R))
                    return action;
        return nullptr;
    }

    static NoticeBanner* banner(AppDelegate& delegate) {
        auto* main = qobject_cast<MainWindow*>(delegate.window()->rootView()->current());
        return main ? main->banner() : nullptr;
    }

    // A second launch of the real executable, handing the link to the running one.
    static int handOver(const QString& link) {
        QProcess second;
        second.start(qEnvironmentVariable("TELMORA_APP"), {link});
        if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 15000))
            return -1;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

private slots:
    void nothingOfTheOwnersGoesToAnotherUsersProgram() {
        const QString other = BackendScript::otherUser();
        if (other.isEmpty())
            QSKIP("another local user is played through runuser, which needs root");
        const TestBackend backend;
        const QString email = TestBackend::uniqueEmail(QStringLiteral("port-taken"));
        const QString password = QStringLiteral("Ett-lösen-för-porten-1");
        backend.createUser(email, password);
        DroppingRelay relay(QUrl(backend.url()));
        TelmoraConfiguration configuration = backend.configuration();
        configuration.supabaseURL = relay.url();
        const int port = relay.url().port();

        auto delegate = std::make_unique<AppDelegate>();
        QVERIFY(delegate->listen());
        delegate->launch({}, configuration);
        AppModel* model = &delegate->environment()->model();
        QTRY_COMPARE_WITH_TIMEOUT(model->phase(), AppModel::Phase::signedOut, 10000);
        const auto signedIn = awaitTask(model->signIn(email, password));
        QVERIFY2(signedIn.ok(), qPrintable(signedIn.errorText()));
        QTRY_VERIFY_WITH_TIMEOUT(model->business().has_value(), 15000);
        delegate->window()->resize(1200, 800);
        // The screens' first loads done: a request still under way when the backend stops is
        // one Qt's network layer may send again by itself, past any look before it.
        for (qsizetype seen = -1; seen != relay.requests().size();) {
            seen = relay.requests().size();
            QTest::qWait(1000);
        }

        // Mid-session: the owner's backend stops and another user's program takes its port.
        relay.setUnreachable(true);
        std::optional<HeldPort> taker(std::in_place, other, QStringLiteral("127.0.0.1"), port);
        QVERIFY(taker->ok());
        const QString held = TelmoraError::portHeld(port, other, QStringLiteral("telmora-test-li")).userMessage();
        QAction* refresh = refreshAction(delegate->window());
        QVERIFY(refresh);
        refresh->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(model->businessError(), std::optional<QString>(held), 15000);
        QVERIFY(banner(*delegate));
        QCOMPARE(banner(*delegate)->text(), held);
        saveScreenshot(delegate->window(), QStringLiteral("PortTakenByAnother-midSession"));

        // A hand-over from a second launch: what it opens asks the backend, which sends nothing there.
        QCOMPARE(handOver(QStringLiteral("telmora-native://app/invoicing")), 0);
        QTest::qWait(2000);
        refresh->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(model->businessError(), std::optional<QString>(held), 15000);
        QVERIFY2(taker->connections() == 0, taker->received().constData());
        QCOMPARE(taker->received(), QByteArray());

        // At start: the stored session is restored and its token kept from that program.
        delegate.reset();
        QVERIFY(KeychainStore(KeychainStore::sessionService).read(SessionController::sessionKey).has_value());
        delegate = std::make_unique<AppDelegate>();
        QVERIFY(delegate->listen());
        delegate->launch({}, configuration);
        model = &delegate->environment()->model();
        QTRY_COMPARE_WITH_TIMEOUT(model->businessError(), std::optional<QString>(held), 15000);
        QCOMPARE(model->phase(), AppModel::Phase::signedIn);
        QCOMPARE(banner(*delegate)->text(), held);
        saveScreenshot(delegate->window(), QStringLiteral("PortTakenByAnother-atStart"));
        QVERIFY2(taker->connections() == 0, taker->received().constData());
        QCOMPARE(taker->received(), QByteArray());

        // The port freed and the owner's backend back: the same session reaches the books.
        taker.reset();
        relay.setUnreachable(false);
        refreshAction(delegate->window())->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(model->business().has_value() && !model->businessError(), 15000);
        QCOMPARE(model->signedInEmail(), std::optional<QString>(email));
        QVERIFY(awaitTask(model->signOut()).ok());
    }
};

QTEST_MAIN(PortTakenByAnotherTest)
#include "tst_PortTakenByAnother.moc"
