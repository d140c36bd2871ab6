// telmora-test: keyring
#include "Telmora/Shell/AppDelegate.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/AppWindow.h"

#include "TelmoraCore/Domain/L10n.h"

#include "support/BackendScript.h"
#include "support/DesktopSession.h"
#include "support/RecordingHTTPClient.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// One Telmora per owner, also when its runtime folder was emptied while it runs (its socket gone
// with it, or the whole folder, as a logout takes it): this process is the running one, and a
// second launch of the real executable hands its link, or a plain reopen, over to it and ends.
// Without a runtime folder the socket lies in a folder only the owner made, whatever another
// user made first in the temporary folder; where there is none, the owner is told.
class SingleInstanceTest : public QObject {
    Q_OBJECT

    // Another user's program listening on Unix sockets in folders of its own, open to all, made
    // first: it notes each connection.
    class OthersSockets {
    public:
        OthersSockets(const QString& user, const QStringList& folders, const QStringList& sockets) {
            QStringList arguments{"-u", user, "--", "perl", "-MIO::Socket::UNIX", "-MIO::Select", "-e", script};
            m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
            m_process.start("runuser", arguments + folders + QStringList{"--"} + sockets);
            m_ok = m_process.waitForReadyRead(10000) && m_process.readLine() == "ok\n";
        }
        ~OthersSockets() {
            if (m_process.state() != QProcess::NotRunning)
                ::kill(-pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished();
        }
        bool ok() const { return m_ok; }
        int connections() {
            m_process.waitForReadyRead(200);
            m_seen += int(m_process.readAll().count("connection"));
            return m_seen;
        }

    private:
        static constexpr const char* script =
            "umask 0; my @f; while (@ARGV && $ARGV[0] ne '--') { my $d = shift; mkdir $d, 0777 or die \"$d: $!\"; } shift;"
            "my @s = map { IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $_, Listen => 5) or die \"$_: $!\" } @ARGV;"
            "chmod 0777, @ARGV; $| = 1; print qq(ok\\n); my $sel = IO::Select->new(@s);"
            "while (my @r = $sel->can_read) { for (@r) { my $c = $_->accept; print qq(connection\\n); close $c; } }";
        QProcess m_process;
        bool m_ok = false;
        int m_seen = 0;
    };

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

    // Without a runtime folder, another user made the folder Qt would take (runtime-OWNER, open
    // to all) and the folder the socket goes to first, and listens there and where the socket
    // lay in the temporary folder itself. The owner's first launch still makes its socket, in a
    // folder of its own, and the link a second launch carries reaches it; nothing reaches the
    // other user's program.
    void anotherUsersFolderTakesNoSocket() {
        const QString other = BackendScript::otherUser();
        if (other.isEmpty())
            QSKIP("another local user is played through runuser, which needs root");
        BackendScript::Place place(QStringLiteral("owner"));
        QVERIFY(place.ok());
        const passwd* pw = ::getpwnam(place.user.toLocal8Bit().constData());
        QVERIFY(pw);
        const QString uid = QString::number(pw->pw_uid);
        const DesktopSession::Folders f = DesktopSession::folders(place.path);
        QVERIFY(DesktopSession::make(f, place));
        // The temporary folder every user may make names in, sticky as /tmp.
        const QString tmp = place.path + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(tmp) && ::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(place.path).constData(), 0711) == 0);
        const QString runtime = tmp + "/runtime-" + place.user, first = tmp + "/telmora-" + uid;
        OthersSockets others(other, {runtime, first},
                             {runtime + "/telmora-" + uid + ".socket", first + "/telmora-" + uid + ".socket",
                              tmp + "/telmora-" + uid + ".socket"});
        QVERIFY(others.ok());
        const QMap<QString, QString> session{{"XDG_RUNTIME_DIR", QString()}, {"TMPDIR", tmp}};

        std::unique_ptr<QProcess> running =
            DesktopSession::start(place, f, {qEnvironmentVariable("TELMORA_APP")}, place.path + "/first.log", session);
        auto ending = qScopeGuard([&] {
            ::kill(-pid_t(running->processId()), SIGKILL);
            running->waitForFinished(10000);
        });
        const QString lock = f.home + "/.config/Telmora/instance.lock";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock), 20000);
        QTest::qWait(2000);
        QVERIFY2(running->state() == QProcess::Running, qPrintable(BackendScript::readFile(place.path + "/first.log")));

        const QString link = QStringLiteral("telmora-native://app/fakturering");
        std::unique_ptr<QProcess> second =
            DesktopSession::start(place, f, {qEnvironmentVariable("TELMORA_APP"), link}, place.path + "/second.log", session);
        QVERIFY(second->waitForFinished(30000));
        const QString said = BackendScript::readFile(place.path + "/second.log");
        QVERIFY2(second->exitCode() == 0 && said.contains(QStringLiteral("the link was handed to it")), qPrintable(said));
        QCOMPARE(others.connections(), 0);
        QVERIFY2(running->state() == QProcess::Running, qPrintable(BackendScript::readFile(place.path + "/first.log")));
    }

    // Where no folder of the owner's own can be had for the socket (another user took every name
    // first), later launches cannot reach this one: the window says so, in Swedish.
    void noSocketIsSaid() {
        const QString other = BackendScript::otherUser();
        if (other.isEmpty())
            QSKIP("another local user is played through runuser, which needs root");
        // This process as the owner alone, its runtime folder gone from its environment.
        delegate.reset();
        QTemporaryDir dir;
        const QString tmp = dir.path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(tmp) && ::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0711) == 0);
        QStringList taken{tmp + "/runtime-root"};
        const QString base = tmp + "/telmora-" + QString::number(::getuid());
        taken << base;
        for (int i = 1; i < 200; ++i)
            taken << base + u'.' + QString::number(i);
        OthersSockets others(other, taken, {});
        QVERIFY(others.ok());
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), temporary = qgetenv("TMPDIR");
        auto restoring = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", runtime);
            temporary.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", temporary);
        });
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp));

        AppDelegate alone;
        QVERIFY(!alone.listen());
        alone.launch({}, testConfiguration(QUrl(QStringLiteral("http://127.0.0.1:9"))));
        const QString expected = L10n::format(QStringLiteral("error.noHandOffSocket"), {tmp});
        QTRY_COMPARE_WITH_TIMEOUT(alone.environment()->model().notice().value_or(Notice(Notice::Kind::info, {})).message,
                                  expected, 10000);
        QVERIFY(expected.startsWith(QStringLiteral("Telmora kan inte ta emot länkar")));
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "tst_SingleInstance.moc"
