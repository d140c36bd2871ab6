// scripts/backend refuses a command line it does not fully understand before it touches any
// folder: a mistyped option never falls back to the default folder. --help shows every
// command's usage, and psql still passes its words on after --.
#include "support/BackendScript.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

using BackendScript::readFile;
using BackendScript::writeFile;

class tst_BackendCommandLine : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The home the scripts run with, so that the default folder is this test's.
    QString home() const { return dir.filePath("home"); }
    QString defaultFolder() const { return dir.filePath("share/telmora/backend"); }
    BackendScript::Run script(const QStringList& args) const
    {
        return BackendScript::run(args, {.vars = {{"HOME", home()}, {"XDG_DATA_HOME", dir.filePath("share")}}});
    }
    // Every file under the folder with its bytes.
    static QMap<QString, QByteArray> contents(const QString& folder)
    {
        QMap<QString, QByteArray> out;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            out.insert(path, BackendScript::readBytes(path));
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(home()));
        // A default folder that a reset would empty: its settings and an owner's document.
        QVERIFY(writeFile(defaultFolder() + "/backend.conf", "cluster_base=" + defaultFolder().toUtf8() + "/db\n"));
        QVERIFY(writeFile(defaultFolder() + "/storage/receipt.pdf", "%PDF-1.4 kvitto"));
        QVERIFY(writeFile(defaultFolder() + "/outbox/mail.eml", "Subject: hej\n"));
    }

    void refusedWithTheUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("usageOf");
        const QString x = dir.filePath("x");
        QTest::newRow("reset --dta X --yes") << QStringList{"reset", "--dta", x, "--yes"} << "reset";
        QTest::newRow("reset ~/books --yes") << QStringList{"reset", home() + "/books", "--yes"} << "reset";
        QTest::newRow("reset -d X --yes") << QStringList{"reset", "-d", x, "--yes"} << "reset";
        QTest::newRow("stop --datadir X") << QStringList{"stop", "--datadir", x} << "stop";
        QTest::newRow("reset --yes --data") << QStringList{"reset", "--yes", "--data"} << "reset";
        QTest::newRow("status --port") << QStringList{"status", "--port", "1"} << "status";
        QTest::newRow("reset --data -y") << QStringList{"reset", "--data", "-y"} << "reset";
        QTest::newRow("reset --data X --data DEFAULT --yes")
            << QStringList{"reset", "--data", x, "--data", defaultFolder(), "--yes"} << "reset";
        QTest::newRow("--data X stop") << QStringList{"--data", x, "stop"} << "stop";
        QTest::newRow("create-user ~/books") << QStringList{"create-user", home() + "/books"} << "create-user";
    }
    void refusedWithTheUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, usageOf);
        const auto before = contents(defaultFolder());
        const BackendScript::Run r = script(args);
        QVERIFY2(r.exitCode != 0, qPrintable(r.err));
        QVERIFY2(r.err.contains("usage: scripts/backend " + usageOf + " "), qPrintable(r.err));
        QVERIFY2(r.err.contains("nothing was done"), qPrintable(r.err));
        // Nothing done: the default folder as it was (not even a lock file), nothing made elsewhere.
        QCOMPARE(contents(defaultFolder()), before);
        QVERIFY(!QFileInfo::exists(dir.filePath("x")));
        QVERIFY(!QFileInfo::exists(home() + "/books"));
    }

    // Below 1024 only root may listen: an ordinary user's start on such a port is refused before
    // anything is made (no folder, no lock file, no database), saying that ports from 1024 are
    // the owner's to take; one backend.conf sets is refused before a database is made for it.
    void lowPortIsRefusedBeforeAnythingIsMade_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("folder"); // none, an empty one, or one whose backend.conf sets the port
        QTest::newRow("start --port 1, no folder") << "start" << "1" << "none";
        QTest::newRow("start --port 80, no folder") << "start" << "80" << "none";
        QTest::newRow("start --port 1023, an empty folder") << "start" << "1023" << "empty";
        QTest::newRow("start --port 0443, no folder") << "start" << "0443" << "none";
        QTest::newRow("ensure-running --port 80, no folder") << "ensure-running" << "80" << "none";
        QTest::newRow("start, backend.conf port=80") << "start" << "80" << "conf";
    }
    void lowPortIsRefusedBeforeAnythingIsMade()
    {
        QFETCH(QString, command);
        QFETCH(QString, port);
        QFETCH(QString, folder);
        if (BackendScript::readFile("/proc/sys/net/ipv4/ip_unprivileged_port_start") != "1024")
            QSKIP("this kernel does not keep the ports below 1024 to root");
        TELMORA_PLACE(BackendScript::Place, place, "owner");
        const QString data = place.path + "/bok";
        const QByteArray conf = "# Written by scripts/backend; read by telmora-backend.\nport=" + port.toUtf8() + "\n";
        if (folder != "none")
            QVERIFY(QDir().mkpath(data) && QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                    && (folder != "conf" || writeFile(data + "/backend.conf", conf)) && place.give(data));
        const auto before = contents(place.path);
        QStringList args{command, "--data", data, "--ephemeral", "--gateway", BackendScript::gatewayBinary(), "--key", "nyckel"};
        if (folder != "conf")
            args << "--port" << port;
        const BackendScript::Run r = place.script(args);
        QVERIFY2(r.exitCode != 0, qPrintable(r.err));
        QVERIFY2(r.err.contains("backend: not started: ") && r.err.contains("only root may listen on")
                     && r.err.contains("ports from 1024 to 65535 are yours to take") && !r.err.contains("gateway stopped"),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains(folder == "conf" ? "Nothing was changed" : "Nothing was made"), qPrintable(r.err));
        auto after = contents(place.path);
        if (folder == "conf")
            after.remove(data + "/backend.lock"); // the folder's lock, which every command on it takes
        QCOMPARE(after, before);
    }

    // status compares the running gateway with the one given: one that is not there is said,
    // never taken for this build's.
    void statusRefusesAGatewayThatIsNotThere()
    {
        const auto before = contents(defaultFolder());
        const BackendScript::Run r = script({"status", "--gateway", dir.filePath("bin/telmora-backend")});
        QVERIFY2(r.exitCode == 1, qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains(dir.filePath("bin/telmora-backend") + " is not there"), qPrintable(r.err));
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        QCOMPARE(contents(defaultFolder()), before);
    }

    // A word of a command line refused goes into the sentence as text: a terminal's escape, a
    // bell or a character that cannot be seen reaches the terminal as an escape, never as itself.
    void refusedWordsAreShownAsText_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("shown"); // as the sentence writes the word
        const QString x = dir.filePath("x");
        QTest::newRow("an unknown option") << QStringList{"reset", "--d\x1b[2Jta", "--yes"} << "--d\\x1B[2Jta";
        QTest::newRow("an unknown command") << QStringList{"st\aop"} << "st\\x07op";
        QTest::newRow("options before no command") << QStringList{"--x\x1b]0;owned\a"} << "--x\\x1B]0;owned\\x07";
        QTest::newRow("a word the command takes not") << QStringList{"stop", "--data", x, "b\u200Bok"} << "b\\u200Bok";
        QTest::newRow("no port") << QStringList{"start", "--data", x, "--port", "1\x1b[31m"} << "1\\x1B[31m";
    }
    void refusedWordsAreShownAsText()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, shown);
        const auto before = contents(defaultFolder());
        const BackendScript::Run r = script(args);
        QVERIFY2(r.exitCode != 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(shown) && r.err.contains("nothing was done"), qPrintable(r.err));
        for (const QChar c : {QChar(0x1b), QChar(0x07), QChar(0x200b)})
            QVERIFY2(!r.err.contains(c), qPrintable(r.err));
        QCOMPARE(contents(defaultFolder()), before);
    }

    void helpShowsEveryCommand()
    {
        const auto before = contents(defaultFolder());
        for (const QString& help : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const BackendScript::Run r = script({help});
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            for (const char* command : {"start", "stop", "status", "reset", "create-user", "psql", "ensure-running", "adopt"})
                QVERIFY2(r.out.contains(QStringLiteral("scripts/backend ") + command + " "), qPrintable(r.out));
            QVERIFY2(r.out.contains("--data DIR"), qPrintable(r.out));
        }
        QCOMPARE(contents(defaultFolder()), before);
    }

    // Without HOME (as under env -i) the default folder is in the account's own home.
    void defaultFolderWithoutHome()
    {
        const passwd* self = ::getpwuid(::geteuid());
        QVERIFY(self && self->pw_dir && *self->pw_dir);
        const QString folder = QString::fromLocal8Bit(self->pw_dir) + "/.local/share/telmora/backend";
        const BackendScript::Run r = BackendScript::run({"status"}, {.vars = {{"HOME", ""}, {"XDG_DATA_HOME", ""}}});
        QVERIFY2(r.err.contains(folder) || r.out.contains("Data folder: " + folder), qPrintable(r.err + r.out));
    }

    // A folder whose path begins with ~ (after --data=, or quoted) is one the shell did not
    // expand: refused with why, and no folder named ~ is made in the working folder.
    void tildeIsRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("start --data=~/books") << QStringList{"start", "--data=~/books", "--port", "auto"};
        QTest::newRow("ensure-running --data ~x") << QStringList{"ensure-running", "--data", "~x/books"};
        QTest::newRow("reset --data=~ --yes") << QStringList{"reset", "--data=~", "--yes"};
    }
    void tildeIsRefused()
    {
        QFETCH(QStringList, args);
        const auto before = contents(defaultFolder());
        const BackendScript::Run r = BackendScript::run(
            args, {.workingDir = dir.path(), .vars = {{"HOME", home()}, {"XDG_DATA_HOME", dir.filePath("share")}}});
        QVERIFY2(r.exitCode == 1, qPrintable(r.out + r.err));
        QVERIFY2(r.err.startsWith("backend: ") && r.err.contains("did not expand") && r.err.contains("nothing was done"),
                 qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(dir.filePath("~")) && !QFileInfo::exists(dir.filePath("~x")));
        QCOMPARE(contents(defaultFolder()), before);
    }

    // A relative XDG_DATA_HOME or HOME is ignored, as the XDG rules say: the default folder is
    // never one under the working folder.
    void relativeHomesAreIgnored_data()
    {
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("homeVar");
        QTest::addColumn<bool>("accountHome");
        QTest::newRow("a relative XDG_DATA_HOME") << "rel/share" << home() << false;
        QTest::newRow("a relative HOME") << "" << "rel/home" << true;
    }
    void relativeHomesAreIgnored()
    {
        QFETCH(QString, xdg);
        QFETCH(QString, homeVar);
        QFETCH(bool, accountHome);
        const passwd* self = ::getpwuid(::geteuid());
        QVERIFY(self && self->pw_dir && *self->pw_dir);
        const QString folder = (accountHome ? QString::fromLocal8Bit(self->pw_dir) : home()) + "/.local/share/telmora/backend";
        const BackendScript::Run r =
            BackendScript::run({"status"}, {.workingDir = dir.path(), .vars = {{"HOME", homeVar}, {"XDG_DATA_HOME", xdg}}});
        QVERIFY2(r.err.contains(folder) || r.out.contains("Data folder: " + folder), qPrintable(r.err + r.out));
        QVERIFY(!QFileInfo::exists(dir.filePath("rel")));
    }

    // The words after -- go to psql as they are.
    void psqlTakesItsWordsAfterTheDashes()
    {
        TELMORA_PLACE(BackendScript::Place, place, QStringLiteral("owner"));
        const QString data = place.path + "/data";
        const BackendScript::Run started = place.script(QStringList{"start"} + BackendScript::startOptions(data, "key"));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const BackendScript::Run asked =
            place.script({"psql", "--data", data, "--", "-At", "-c", "select 'svar ' || 40 + 2"});
        const BackendScript::Run stopped = place.script({"stop", "--data", data});
        QVERIFY2(asked.exitCode == 0, qPrintable(asked.err));
        QCOMPARE(asked.out.trimmed(), QStringLiteral("svar 42"));
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
    }

    // A stop says what it stopped, or that nothing ran; a stop of a folder that is not there
    // (a mistyped --data) fails, so that a script sees it, and makes nothing.
    void stopSaysWhatItDid_data() { BackendScript::whoRows(); }
    void stopSaysWhatItDid()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(BackendScript::Place, place, who);
        const QString data = place.path + "/data", typo = place.path + "/dta";
        const BackendScript::Run started = place.script(QStringList{"start"} + BackendScript::startOptions(data, "key"));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString gateway = readFile(data + "/gateway.pid").trimmed();

        const BackendScript::Run stopped = place.script({"stop", "--data", data});
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        QVERIFY2(stopped.err.startsWith("backend: stopped the backend of " + data)
                     && stopped.err.contains("gateway (pid " + gateway + ")") && stopped.err.contains("PostgreSQL (pid "),
                 qPrintable(stopped.err));

        const BackendScript::Run again = place.script({"stop", "--data", data});
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY2(again.err.startsWith("backend: ") && again.err.contains("no backend of " + data + " was running")
                     && again.err.contains("nothing was stopped"),
                 qPrintable(again.err));

        const BackendScript::Run mistyped = place.script({"stop", "--data", typo});
        QVERIFY2(mistyped.exitCode == 1, qPrintable(QString::number(mistyped.exitCode) + u' ' + mistyped.err));
        QVERIFY2(mistyped.err.startsWith("backend: there is no data folder " + typo)
                     && mistyped.err.contains("nothing was stopped"),
                 qPrintable(mistyped.err));
        QVERIFY(!QFileInfo::exists(typo));
    }
};

QTEST_GUILESS_MAIN(tst_BackendCommandLine)
#include "tst_BackendCommandLine.moc"
