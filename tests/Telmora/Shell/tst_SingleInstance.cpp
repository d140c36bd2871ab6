// telmora-test: keyring
#include "Telmora/Shell/AppDelegate.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/AppWindow.h"

#include "support/RecordingHTTPClient.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <csignal>

// One Telmora per owner, also when its runtime folder was emptied while it runs (its socket gone
// with it, or the whole folder, as a logout takes it): this process is the running one, and a
// second launch of the real executable hands its link, or a plain reopen, over to it and ends.
class SingleInstanceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AppDelegate> delegate;

    // The second launch: its exit code, or -1 when it did not end (a second instance); what it
    // said on its terminal.
    struct Second {
        int exitCode = -1;
        QString said;
    };
    static Second launchSecond(const QStringList& arguments) {
        QProcess second;
        second.start(qEnvironmentVariable("TELMORA_APP"), arguments);
        // The running instance answers from this thread's event loop.
        const bool ended = QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000);
        if (!ended) {
            second.kill();
            second.waitForFinished(5000);
        }
        Second out{ended && second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1,
                   QString::fromUtf8(second.readAllStandardError())};
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(!qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty());
        QCOMPARE(AppDelegate::claim({}), AppDelegate::Claim::first);
        delegate = std::make_unique<AppDelegate>();
        QVERIFY(delegate->listen());
        // A backend nobody serves: the instance starts signed out.
        delegate->launch({}, testConfiguration(QUrl(QStringLiteral("http://127.0.0.1:9"))));
        QTRY_VERIFY_WITH_TIMEOUT(delegate->hasStarted(), 20000);
    }
    void cleanupTestCase() { delegate.reset(); }

    void secondLaunchHandsOverAfterTheSocketWentMissing_data() {
        QTest::addColumn<QString>("gone");
        QTest::addColumn<QString>("link");
        const QString link = QStringLiteral("telmora-native://app/fakturering");
        for (const char* gone : {"socket", "folder's contents", "folder"}) {
            QTest::addRow("%s gone, a link", gone) << gone << link;
            QTest::addRow("%s gone, a plain launch", gone) << gone << QString();
        }
        QTest::addRow("nothing gone, a link") << "nothing" << link;
    }
    void secondLaunchHandsOverAfterTheSocketWentMissing() {
        QFETCH(QString, gone);
        QFETCH(QString, link);
        AppModel& model = delegate->environment()->model();
        model.navigate(NativeRoute::dashboard);
        delegate->window()->hide();

        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString socket = AppDelegate::serverName();
        QVERIFY2(socket.startsWith(runtime + u'/'), qPrintable(socket));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 5000);
        if (gone == QLatin1String("socket")) {
            QVERIFY(QFile::remove(socket));
        } else if (gone == QLatin1String("folder's contents")) {
            QDir dir(runtime);
            for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
                QVERIFY(entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                            : QFile::remove(entry.filePath()));
        } else if (gone == QLatin1String("folder")) {
            QVERIFY(QDir(runtime).removeRecursively());
        }
        QVERIFY(gone == QLatin1String("nothing") || !QFileInfo::exists(socket));

        const Second second = launchSecond(link.isEmpty() ? QStringList{} : QStringList{link});
        // It ended, having handed over: no second window.
        QVERIFY2(second.exitCode == 0, qPrintable(second.said));
        QVERIFY2(second.said.contains(link.isEmpty() ? QStringLiteral("its window was brought forward")
                                                     : QStringLiteral("the link was handed to it")),
                 qPrintable(second.said));
        QTRY_VERIFY(delegate->window()->isVisible());
        if (!link.isEmpty())
            QTRY_COMPARE(model.selectedRoute(), std::optional(NativeRoute::invoicing));
        QVERIFY(QDir(runtime).exists());
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "tst_SingleInstance.moc"
