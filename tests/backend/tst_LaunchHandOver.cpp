// telmora-test: backend
// telmora-test: keyring
// Telmora running, and opened again as a desktop opens it: the real scripts/launch starts the
// backend and the application (this build's, offscreen) as a second instance, which hands over to
// the running window, here this test's own. What that start found reaches the running window: a
// backend that did not start is said in Swedish, for each reason, with the backend's sentence
// behind "Visa detaljer" and never on the application's command line; a start that went well
// takes the words away and reloads the books.
//
// The running window and the second launch are the same user's (the hand-off socket is), so the
// place is root's as root, else the test's own user's; the build talks to a port of its own.
#include "Telmora/Auth/LoginView.h"
#include "Telmora/Shell/AppDelegate.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/MainWindow.h"
#include "Telmora/Shell/RootView.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include "support/AwaitTask.h"
#include "support/DesktopSession.h"
#include "support/LifecycleSupport.h"
#include "support/Screenshots.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

using Lifecycle::readBytes;
using Lifecycle::readFile;
using Lifecycle::Run;

namespace {

const QString password = QStringLiteral("bok-efter-omstart");

QString who() { return Lifecycle::isRoot() ? QStringLiteral("root") : QStringLiteral("owner"); }

// This process's name as the kernel keeps it: what a listener of the test's is called.
QString ownProgram()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

// The backend's last sentence in what a launch wrote, without its "backend: ".
QString backendSentence(const QString& log)
{
    QString last;
    for (const QString& line : readFile(log).split(u'\n'))
        if (line.startsWith(QLatin1String("backend: ")))
            last = line.mid(9);
    return last;
}

} // namespace

class tst_LaunchHandOver : public QObject {
    Q_OBJECT

    const QString key = TelmoraConfiguration(Bundle::main()).publishableKey;

    // The stand-in build: its application notes each start's arguments (what its command line
    // holds, as it execs this build's) and runs this build's.
    static bool writeBuild(const QString& dir, const QString& key, int port, const QByteArray& cmake = "#!/bin/sh\nexit 0\n")
    {
        const QByteArray app = "#!/bin/sh\n"
                               "{ echo launch; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done; } >> \"$HOME/launches\"\n"
                               "exec '" + qEnvironmentVariable("TELMORA_APP").toUtf8() + "' \"$@\"\n";
        return BackendScript::writeStandInBuild(dir, key, cmake, app, "https://127.0.0.1:" + QString::number(port));
    }

    // scripts/launch as the desktop runs it, once it has ended (it hands over, and exits).
    static Run launch(const Lifecycle::Place& place, const DesktopSession::Folders& f, const QString& log)
    {
        const QString dir = place.path;
        auto p = DesktopSession::start(place, f, {QStringLiteral(TELMORA_SOURCE_DIR "/scripts/launch")}, log,
                                       {{"TELMORA_BUILD_DIR", dir + "/build"},
                                        {"PATH", dir + "/bin:/usr/local/bin:/usr/bin:/bin"}});
        // The running window answers from this thread's event loop.
        if (!QTest::qWaitFor([&] { return p->state() == QProcess::NotRunning; }, 120000))
            return {};
        Run r;
        r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        r.err = readFile(log);
        return r;
    }

    // The running window, listening where a second launch in the session looks for it.
    static std::unique_ptr<AppDelegate> runningWindow(const DesktopSession::Folders& f, int port, const QString& key)
    {
        qputenv("XDG_RUNTIME_DIR", f.runtime.toLocal8Bit());
        // The certificate of the session's default data folder, as its launch names it.
        qputenv("TELMORA_BACKEND_CERTIFICATE", QFile::encodeName(f.data + "/telmora/backend/tls/certificate.pem"));
        auto delegate = std::make_unique<AppDelegate>();
        if (!delegate->listen())
            return nullptr;
        TelmoraConfiguration configuration(Bundle::main());
        configuration.supabaseURL = QUrl("https://127.0.0.1:" + QString::number(port));
        configuration.publishableKey = key;
        delegate->launch({}, configuration);
        return delegate;
    }

    // The desktop session's folders in the place, and its default data folder, tracked.
    static bool makeSession(Lifecycle::Place& place, DesktopSession::Folders& f, QString& data)
    {
        f = DesktopSession::folders(place.path);
        data = f.data + "/telmora/backend";
        place.track(data);
        return DesktopSession::make(f, place);
    }

    static QString conf(int port) { return "# Written by scripts/backend; read by telmora-backend.\nport=" + QString::number(port) + "\n"; }

private slots:
    void init() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

    // For each reason a start can meet, the running window's first screen says it in Swedish
    // with what the owner can do, the backend's own sentence behind "Visa detaljer"; the launch
    // passed nothing of it on the command line.
    void aSecondLaunchHandsOverWhyTheBackendDidNotStart_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("the port held by another user's program") << "port held by another user";
        QTest::newRow("the port held by a program of the owner's") << "port held by the owner";
        QTest::newRow("the folder refused") << "folder refused";
        QTest::newRow("the disk full") << "disk full";
        QTest::newRow("the database missing") << "database missing";
        QTest::newRow("the backend not built") << "not built";
        QTest::newRow("any other reason") << "other";
    }
    void aSecondLaunchHandsOverWhyTheBackendDidNotStart()
    {
        QFETCH(QString, reason);
        if ((reason == "port held by another user" || reason == "disk full") && !Lifecycle::isRoot())
            QSKIP("another user's listener and a full disk (a tmpfs) are made as root alone");
        TELMORA_PLACE(Lifecycle::Place, place, who());
        const QString dir = place.path;
        DesktopSession::Folders f;
        QString data;
        QVERIFY(makeSession(place, f, data));

        QTcpServer ownListener;
        QProcess othersListener;
        auto ending = qScopeGuard([&] {
            othersListener.kill();
            othersListener.waitForFinished();
        });
        int port = Lifecycle::freePort();
        QString words = "error.backendNotStarted";
        QStringList arguments;
        QString expected;
        if (reason == "port held by the owner") {
            QVERIFY(ownListener.listen(QHostAddress::LocalHost));
            port = ownListener.serverPort();
            words += ".portHeld.own";
            arguments = {QString::number(port), ownProgram()};
        } else if (reason == "port held by another user") {
            const QString other = BackendScript::otherUser();
            QVERIFY(!other.isEmpty());
            othersListener.start("runuser", {"-u", other, "--", "perl", "-MIO::Socket::INET", "-e",
                                             "$s = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => " + QString::number(port)
                                                 + ", Listen => 5, ReuseAddr => 1) or die; $| = 1; print qq(ok\\n); sleep 600"});
            QVERIFY(othersListener.waitForReadyRead(10000));
            // In the words a request refused for it says (that program may not be sent anything).
            words.clear();
            expected = L10n::text("error.backendNotStarted.lead") + u' '
                + TelmoraError::portHeld(port, other, QStringLiteral("perl")).userMessage();
        } else if (reason == "folder refused") {
            QVERIFY(BackendScript::writeFile(data + "/anteckningar.txt", "inte Telmoras\n"));
            words += ".folderRefused";
        } else if (reason == "disk full") {
            QVERIFY(place.mount(f.data + "/telmora", "size=12m,mode=0755"));
            words += ".diskFull";
        } else if (reason == "database missing") {
            const Run started = place.script({"start", "--data", data, "--port", QString::number(port), "--gateway",
                                              Lifecycle::gatewayBinary(), "--key", this->key});
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            QVERIFY(QDir(Lifecycle::clusterBase(data)).removeRecursively());
            words += ".databaseMissing";
        } else if (reason == "not built") {
            words += ".notBuilt";
        }
        if (reason == "other")
            QVERIFY(BackendScript::writeFile(data + "/backend.conf", "# Written by scripts/backend; read by telmora-backend.\nport=vilken\n"));
        else if (reason != "folder refused" && reason != "database missing")
            QVERIFY(BackendScript::writeFile(data + "/backend.conf", conf(port).toUtf8()));
        QVERIFY(writeBuild(dir, this->key, port, reason == "not built" ? "#!/bin/sh\nexit 1\n" : "#!/bin/sh\nexit 0\n"));
        if (reason == "not built")
            QVERIFY(QFile::remove(dir + "/build/backend/instance/telmora-instance"));
        QVERIFY(place.give(dir));

        const std::unique_ptr<AppDelegate> running = runningWindow(f, port, this->key);
        QVERIFY(running);
        AppModel& model = running->environment()->model();
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), AppModel::Phase::signedOut, 15000);

        const Run second = launch(place, f, dir + "/launch.log");
        QVERIFY2(second.exitCode == 0, qPrintable(second.err));
        QVERIFY2(second.err.contains("Telmora is running already"), qPrintable(second.err));
        const QString said = backendSentence(dir + "/launch.log");
        QVERIFY2(!said.isEmpty(), qPrintable(second.err));

        LoginView* login = running->window()->rootView()->findChild<LoginView*>();
        QVERIFY(login);
        if (!words.isEmpty())
            expected = L10n::format(words, arguments);
        QTRY_COMPARE(login->shownNotice(), std::optional<QString>(expected));
        QCOMPARE(login->noticeDetails()->details(), said);
        QVERIFY(!expected.contains(said));
        saveScreenshot(running->window(), "LaunchHandOver-" + QString(reason).replace(u' ', u'-'));
        // Nothing of it on the command line, which every local user sees.
        const QString launches = readFile(f.home + "/launches");
        QCOMPARE(launches, QStringLiteral("launch"));
        QVERIFY(!Lifecycle::gatewayRuns(data));
    }

    // The owner at work when the backend went and another program took its port: the next launch
    // says so over the old figures; once the port is free, the launch after starts the backend,
    // takes the words away and loads the books again, as Arkiv → Uppdatera does.
    void aLaunchAfterTheBackendCameUpReloads()
    {
        TELMORA_PLACE(Lifecycle::Place, place, who());
        const QString dir = place.path;
        DesktopSession::Folders f;
        QString data;
        QVERIFY(makeSession(place, f, data));
        const int port = Lifecycle::freePort();
        QVERIFY(BackendScript::writeFile(data + "/backend.conf", conf(port).toUtf8()));
        QVERIFY(writeBuild(dir, key, port));
        QVERIFY(place.give(dir));

        const std::unique_ptr<AppDelegate> running = runningWindow(f, port, key);
        QVERIFY(running);
        AppModel& model = running->environment()->model();
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), AppModel::Phase::signedOut, 15000);

        // Opened again: the backend starts, and the owner signs in.
        Run opened = launch(place, f, dir + "/first.log");
        QVERIFY2(opened.exitCode == 0, qPrintable(opened.err));
        QVERIFY(Lifecycle::gatewayRuns(data));
        const QString email = "omstart-" + QString::number(::getpid()) + "@telmora.local";
        const Run created = place.script({"create-user", email, "--data", data}, password.toUtf8() + "\n");
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        awaitTask(model.signIn(email, password));
        QTRY_VERIFY_WITH_TIMEOUT(model.business().has_value(), 15000);
        MainWindow* window = running->window()->rootView()->findChild<MainWindow*>();
        QVERIFY(window);

        // The backend stopped, its port taken by a program of the owner's.
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, quint16(port)));
        opened = launch(place, f, dir + "/second.log");
        QVERIFY2(opened.exitCode == 0, qPrintable(opened.err));
        const QString expected = L10n::format("error.backendNotStarted.portHeld.own", {QString::number(port), ownProgram()});
        QTRY_COMPARE(window->banner()->text(), expected);
        QCOMPARE(window->banner()->details()->details(), backendSentence(dir + "/second.log"));
        saveScreenshot(running->window(), "LaunchHandOver-portHeld-signedIn");
        taken.close();
        QAction* refresh = nullptr;
        for (const QMenu* menu : running->window()->findChildren<QMenu*>())
            for (QAction* action : menu->actions())
                if (action->text() == L10n::text("menu.refresh"))
                    refresh = action;
        QVERIFY(refresh);
        refresh->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(model.businessError().has_value() && !model.isLoadingBusiness(), 30000);

        // The port free again: the next launch starts the backend, and the window follows.
        const qsizetype logged = readBytes(data + "/gateway.log").size();
        opened = launch(place, f, dir + "/third.log");
        QVERIFY2(opened.exitCode == 0, qPrintable(opened.err));
        QVERIFY(Lifecycle::gatewayRuns(data));
        QTRY_COMPARE(model.notice(), std::optional<Notice>());
        QTRY_VERIFY_WITH_TIMEOUT(!model.businessError() && !model.isLoadingBusiness() && model.business(), 30000);
        QVERIFY2(readBytes(data + "/gateway.log").mid(logged).contains("GET /rest/v1/businesses 200"),
                 readBytes(data + "/gateway.log").mid(logged).constData());
        QVERIFY(!window->banner()->isVisible());
        saveScreenshot(running->window(), "LaunchHandOver-reloaded");
        awaitTask(model.signOut());
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telmora"));
    tst_LaunchHandOver test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LaunchHandOver.moc"
