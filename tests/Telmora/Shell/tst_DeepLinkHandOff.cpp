// telmora-test: backend
// telmora-test: keyring
#include "Telmora/Shell/AppDelegate.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Backend/KeychainStore.h"

#include "support/AwaitTask.h"
#include "support/TestBackend.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The running application and a second launch of the real executable: the e-mailed sign-in
// link that the desktop hands to the second launch completes the sign-in in the first one,
// and the session lands in the keychain.
class DeepLinkHandOffTest : public QObject {
    Q_OBJECT


    // Opens the newest e-mailed link as a mail reader would and returns where it leads.
    static QString followMailedLink(const TestBackend& backend, const QString& email) {
        const QString link = TestBackend::verifyRequestOf(backend.lastMailTo(email));
        if (link.isEmpty())
            return {};
        const TestBackend::Reply reply = backend.request("GET", link);
        return QString::fromUtf8(reply.header("location"));
    }

    // What the second launch said on its terminal.
    static inline QString said;

    static int launchSecondInstance(const QStringList& arguments) {
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        second.start(qEnvironmentVariable("TELMORA_APP"), arguments);
        // The running instance answers from this thread's event loop.
        if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 15000))
            return -1;
        said = QString::fromUtf8(second.readAllStandardError());
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

private slots:
    void secondLaunchHandsTheSignInLinkOver() {
        const TestBackend backend;
        const QString email = TestBackend::uniqueEmail(QStringLiteral("handoff"));
        backend.createUser(email, QStringLiteral("Ett-lösen-som-räcker-1"));

        AppDelegate delegate;
        QVERIFY(delegate.listen());
        delegate.launch({}, backend.configuration());
        AppModel& model = delegate.environment()->model();
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), AppModel::Phase::signedOut, 10000);

        const auto sent = awaitTask(model.sendMagicLink(email));
        QVERIFY2(sent.ok(), qPrintable(sent.errorText()));
        const QString link = followMailedLink(backend, email);
        QVERIFY2(link.startsWith(QStringLiteral("telmora-native://")), qPrintable(link));

        QCOMPARE(launchSecondInstance({link}), 0);
        // Started from a terminal, it says where its link went.
        QVERIFY2(said.contains(QStringLiteral("Telmora is running already; the link was handed to it")), qPrintable(said));
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), AppModel::Phase::signedIn, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(model.business().has_value(), 15000);
        QCOMPARE(model.signedInEmail(), std::optional<QString>(email));
        // Kept where the next launch restores it from.
        KeychainStore keychain(KeychainStore::sessionService);
        QVERIFY(keychain.read(SessionController::sessionKey).has_value());

        // A plain second launch only brings the window back.
        delegate.window()->hide();
        QCOMPARE(launchSecondInstance({}), 0);
        QVERIFY2(said.contains(QStringLiteral("Telmora is running already; its window was brought forward")), qPrintable(said));
        QTRY_VERIFY(delegate.window()->isVisible());
        QCOMPARE(model.phase(), AppModel::Phase::signedIn);

        QVERIFY(awaitTask(model.signOut()).ok());
    }
};

QTEST_MAIN(DeepLinkHandOffTest)
#include "tst_DeepLinkHandOff.moc"
