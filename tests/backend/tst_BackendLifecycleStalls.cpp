// telmora-test: backend
// What stalls a data folder's backend, and what the owner is told of it, as root and as an
// ordinary user: a gateway or PostgreSQL held stopped (kill -STOP), a command held stopped
// while it holds the folder's lock, a tool of PostgreSQL's that waits without end, a folder
// whose disk became read-only, a full disk, an ensure-running cut short before it showed the
// demo user's password, and a PostgreSQL whose socket a logout removed. No command waits on a
// stopped process without end, none reports it healthy, and each says what to do in a sentence
// of its own rather than a tool's or the system's words.
#include "support/LifecycleSupport.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace Lifecycle;

namespace {

// The system's or PostgreSQL's own words for a failure, which the owner is never handed as they are.
bool rawFailure(const QString& err)
{
    static const QRegularExpression raw("\\((Not a directory|Read-only file system|Permission denied|No space left on "
                                        "device|File exists)\\)|\\b(ERROR|FATAL|HINT): |could not extend file");
    return err.contains(raw);
}

bool suspended(qint64 pid) { return readBytes("/proc/" + QString::number(pid) + "/status").contains("State:\tT"); }

// The processes /proc/locks lists as holding a FLOCK on the file.
QList<qint64> flockHolders(const QString& path)
{
    struct stat st {};
    QList<qint64> pids;
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        return pids;
    const QString id = QString::asprintf("%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                                         static_cast<unsigned long long>(st.st_ino));
    for (const QByteArray& line : readBytes("/proc/locks").split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 6 && f[1] == "FLOCK" && f[4] != "->" && QString::fromLatin1(f[5]) == id)
            pids << f[4].toLongLong();
    }
    return pids;
}

// Binds the folder onto itself read-only, as a disk remounted read-only (ext4's errors=remount-ro,
// a USB disk's switch) leaves it, until the guard is gone. Root alone can.
struct ReadOnly {
    QString at;
    bool ok = false;
    explicit ReadOnly(const QString& folder) : at(folder)
    {
        ok = QProcess::execute("mount", {"--bind", at, at}) == 0
            && QProcess::execute("mount", {"-o", "remount,bind,ro", at}) == 0;
    }
    ~ReadOnly() { writable(); }
    // The disk writable again.
    void writable()
    {
        if (ok)
            QProcess::execute("umount", {"-l", at});
        ok = false;
    }
};

} // namespace

class tst_BackendLifecycleStalls : public Lifecycle::Test {
    Q_OBJECT

    // Fills the disk of the folder but for the bytes given.
    static bool fill(const QString& file, qint64 leave)
    {
        QFile filler(file);
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        // What the disk took, less what is left free for the step that is to fail.
        return filler.resize(std::max<qint64>(0, filler.size() - leave));
    }

private slots:
    // A gateway held stopped (kill -STOP) answers nothing: start and ensure-running do not hand
    // out its URL as if it served, status does not call it running, and each says how to resume
    // it; stop ends it at once rather than wait for requests it cannot finish. A PostgreSQL held
    // stopped holds up no psql either. Once resumed, the same command does its work.
    void stoppedProcessIsNotTakenForHealthy_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("process");
        QTest::addColumn<QString>("command");
        for (const char* who : {"root", "owner"}) {
            for (const char* command : {"start", "ensure-running", "status", "stop"})
                QTest::addRow("%s, gateway, %s", who, command) << who << "gateway" << command;
            QTest::addRow("%s, PostgreSQL, psql", who) << who << "PostgreSQL" << "psql";
        }
    }
    void stoppedProcessIsNotTakenForHealthy()
    {
        QFETCH(QString, who);
        QFETCH(QString, process);
        QFETCH(QString, command);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const qint64 pid = process == "gateway" ? gatewayPid(data) : postmasterPid(clusterBase(data));
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
        QTRY_VERIFY_WITH_TIMEOUT(suspended(pid), 10000);

        const QStringList args = command == "start" ? QStringList{"start"} + startOptions(data)
            : command == "psql"                     ? QStringList{"psql", "--data", data, "--", "-At", "-c", "select 41 + 1"}
                                                    : QStringList{command, "--data", data};
        auto running = place.launch(args, {}, {}, true);
        // stop is bounded by less than the time a gateway that works is given to finish its
        // requests (a minute): a stopped one finishes none.
        const bool ended = running->waitForFinished(command == "stop" ? 30000 : 170000);
        if (!ended)
            ::kill(-static_cast<pid_t>(running->processId()), SIGKILL);
        const Run run = BackendScript::finish(*running);
        QVERIFY2(ended, qPrintable("scripts/backend " + command + " still waits on the stopped " + process));
        const QString resumeIt = "kill -CONT " + QString::number(pid);
        if (command == "stop") {
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QVERIFY2(!run.err.contains("finishing the requests"), qPrintable(run.err));
            QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
            QVERIFY(!postgresRuns(clusterBase(data)));
            QCOMPARE(place.script({"status", "--data", data}).exitCode, 3);
            return;
        }
        QVERIFY2(run.exitCode != 0, qPrintable(run.out + run.err));
        if (command == "status") {
            QVERIFY2(!run.out.contains(QRegularExpression("Gateway: +running")), qPrintable(run.out));
            QVERIFY2(run.out.contains(resumeIt), qPrintable(run.out));
        } else {
            QVERIFY2(ownMessage(run.err, {resumeIt}), qPrintable(run.err));
            QVERIFY2(!run.out.contains("URL:"), qPrintable(run.out));
        }
        QVERIFY(alive(pid));

        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        const Run again = place.script(args);
        QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));
        if (command == "psql")
            QCOMPARE(again.out.trimmed(), QStringLiteral("42"));
        else
            QVERIFY2(again.out.contains("URL:"), qPrintable(again.out));
    }

    // A process of PostgreSQL's held stopped (kill -STOP) holds up its shutdown: stop names it by
    // its pid with the way to resume it, without waiting a minute for pg_ctl first, and leaves
    // PostgreSQL running; once resumed, stop ends it.
    void stopNamesASuspendedChildOfPostgres_data()
    {
        rowsForEachUser("child", {"checkpointer", "background writer"});
    }
    void stopNamesASuspendedChildOfPostgres()
    {
        QFETCH(QString, who);
        QFETCH(QString, child);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const qint64 postmaster = postmasterPid(clusterBase(data));
        qint64 pid = 0;
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QByteArray status = readBytes("/proc/" + entry + "/status");
            if (status.contains("\nPPid:\t" + QByteArray::number(postmaster) + '\n')
                && readBytes("/proc/" + entry + "/cmdline").startsWith("postgres: " + child.toUtf8()))
                pid = entry.toLongLong();
        }
        QVERIFY2(pid > 0, qPrintable("no " + child + " of PostgreSQL was found"));
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
        QTRY_VERIFY_WITH_TIMEOUT(suspended(pid), 10000);

        auto running = place.launch({"stop", "--data", data}, {}, {}, true);
        // Less than the minute pg_ctl is given to stop PostgreSQL.
        const bool ended = running->waitForFinished(45000);
        if (!ended)
            ::kill(-static_cast<pid_t>(running->processId()), SIGKILL);
        const Run run = BackendScript::finish(*running);
        QVERIFY2(ended, "stop waits on PostgreSQL, which cannot shut down");
        QVERIFY(run.exitCode != 0);
        QVERIFY2(ownMessage(run.err, {data}) && run.err.contains(child + " (pid " + QString::number(pid) + ")")
                     && run.err.contains("kill -CONT " + QString::number(pid)),
                 qPrintable(run.err));
        QVERIFY(alive(postmaster) && alive(pid));

        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        const Run again = place.script({"stop", "--data", data});
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(postmaster), 10000);
    }

    // A command held stopped while it holds the folder's lock (here a start, stopped in its
    // work) is named by its pid with the way to resume it, rather than waited for as "another
    // command" for a quarter of an hour.
    void stoppedCommandHoldingTheLockIsNamed_data() { BackendScript::whoRows(); }
    void stoppedCommandHoldingTheLockIsNamed()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        auto holding = place.launch(QStringList{"start"} + startOptions(data), {}, {}, true);
        QVERIFY(holding->waitForStarted());
        const pid_t group = pid_t(holding->processId());
        auto end = qScopeGuard([&] {
            ::kill(-group, SIGKILL);
            ::kill(-group, SIGCONT);
            holding->waitForFinished();
        });
        QList<qint64> holders;
        while (holders.isEmpty() && holding->state() == QProcess::Running) {
            holders = flockHolders(data + "/backend.lock");
            if (holders.isEmpty())
                QThread::usleep(100);
        }
        QCOMPARE(::kill(-group, SIGSTOP), 0);
        QVERIFY2(holders.size() == 1, "the start ended before it was seen holding the folder's lock");
        const qint64 holder = holders.front();
        QTRY_VERIFY_WITH_TIMEOUT(suspended(holder), 10000);

        const Run run = unlessItWaits(place.launch({"stop", "--data", data}, {}, {}, true));
        QVERIFY2(run.exitCode != -1, qPrintable("stop waits for the stopped start: " + run.err));
        QVERIFY(run.exitCode != 0);
        QVERIFY2(ownMessage(run.err, {"kill -CONT " + QString::number(holder)}), qPrintable(run.err));
    }

    // A tool of PostgreSQL's that waits without end holds up no command: here a pg_ctl (first on
    // the PATH through its pg_config, as the README lets one choose a PostgreSQL) that, asked
    // whether the server runs, waits on a child of its own. At its deadline it is killed with its
    // child, and the command ends, naming the program that hung, and lets go of the folder's lock
    // for the next command; the backend runs on.
    void hungToolIsEnded_data() { rowsForEachUser("command", {"status", "stop"}); }
    void hungToolIsEnded()
    {
        QFETCH(QString, who);
        QFETCH(QString, command);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const qint64 postmaster = postmasterPid(clusterBase(data)), gateway = gatewayPid(data);
        QVERIFY(postmaster > 0 && gateway > 0);
        const QString bin = place.path + "/pgbin", tools = bin + "/tools", held = place.path + "/held";
        QVERIFY(QDir().mkpath(tools) && QDir().mkpath(held));
        QCOMPARE(::chmod(QFile::encodeName(held).constData(), 0777), 0);
        for (const QFileInfo& tool : QDir(pgBin()).entryInfoList(QDir::Files))
            if (tool.fileName() != "pg_ctl")
                QVERIFY(QFile::link(tool.absoluteFilePath(), tools + "/" + tool.fileName()));
        const QByteArray pgCtl = "#!/bin/sh\ncase \" $* \" in *\" status \"*) sleep 600 & echo $! >'" + QFile::encodeName(held)
            + "/sleep'; wait ;; esac\nexec '" + QFile::encodeName(pgBin()) + "/pg_ctl' \"$@\"\n";
        QVERIFY(BackendScript::writeFile(bin + "/pg_config", "#!/bin/sh\necho '" + QFile::encodeName(tools) + "'\n")
                && BackendScript::writeFile(tools + "/pg_ctl", pgCtl));
        for (const QString& script : {bin + "/pg_config", tools + "/pg_ctl"})
            QCOMPARE(::chmod(QFile::encodeName(script).constData(), 0755), 0);

        place.options.vars.insert("PATH", bin + ":" + qEnvironmentVariable("PATH"));
        auto running = place.launch({command, "--data", data}, {}, {}, true);
        place.options.vars.remove("PATH");
        const bool ended = running->waitForFinished(120000);
        if (!ended)
            ::kill(-static_cast<pid_t>(running->processId()), SIGKILL);
        const Run run = BackendScript::finish(*running);
        const qint64 sleeping = readFile(held + "/sleep").trimmed().toLongLong();
        auto end = qScopeGuard([sleeping] {
            if (sleeping > 0)
                ::kill(pid_t(sleeping), SIGKILL);
        });
        QVERIFY2(ended, qPrintable(command + " waits on the pg_ctl that waits"));
        QVERIFY2(run.exitCode > 0 && run.exitCode < 128, qPrintable(QString::number(run.exitCode) + " " + run.err));
        QVERIFY2(ownMessage(run.err, {tools + "/pg_ctl"}) && run.err.contains("did not end within")
                     && run.err.contains("status"),
                 qPrintable(run.err));
        QVERIFY(sleeping > 0);
        QTRY_VERIFY2_WITH_TIMEOUT(!alive(sleeping), "the child of the pg_ctl that hung runs on", 10000);
        QVERIFY(flockHolders(data + "/backend.lock").isEmpty());
        QVERIFY(alive(postmaster) && alive(gateway));

        const Run stop = place.script({"stop", "--data", data});
        QVERIFY2(stop.exitCode == 0 && !stop.err.contains("waiting for it"), qPrintable(stop.err));
    }

    // A folder whose disk became read-only (mounted read-only again, as ext4 does on errors):
    // stop still ends its backend, and status tells it, but PostgreSQL cannot write its shutdown
    // there: stop fails, saying it did not shut down cleanly and that the next start on a
    // writable disk recovers it, which it does. The commands that would change the folder say
    // it is read-only in a sentence, change nothing and stop nothing.
    void readOnlyFolder_data()
    {
        rowsForEachUser("command", {"stop", "start", "ensure-running", "reset", "create-user", "adopt"});
    }
    void readOnlyFolder()
    {
        QFETCH(QString, who);
        QFETCH(QString, command);
        if (!isRoot())
            QSKIP("a read-only folder is a read-only bind mount, which only root can make");
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const qint64 gateway = gatewayPid(data), postgres = postmasterPid(clusterBase(data));
        QVERIFY(gateway > 0 && postgres > 0);
        // Given up before the place resets the folder.
        ReadOnly readOnly(data);
        if (!readOnly.ok)
            QSKIP("this machine cannot bind-mount a folder read-only (mount --bind, mount -o remount,bind,ro)");
        QVERIFY(!QFile(data + "/prov").open(QIODevice::WriteOnly));

        const QStringList args = command == "start" ? QStringList{"start"} + startOptions(data)
            : command == "reset"                    ? QStringList{"reset", "--yes", "--data", data}
            : command == "create-user"              ? QStringList{"create-user", "last@telmora.local", "--data", data}
                                                    : QStringList{command, "--data", data};
        const Run run = place.script(args, password.toUtf8() + "\n");
        if (command == "stop") {
            QVERIFY2(run.exitCode == 1, qPrintable(run.err));
            QVERIFY2(ownMessage(run.err, {data}) && run.err.contains("did not shut down cleanly")
                         && run.err.contains("read-only") && run.err.contains("the next start on a writable disk recovers it")
                         && !rawFailure(run.err),
                     qPrintable(run.err));
            QTRY_VERIFY_WITH_TIMEOUT(!alive(gateway) && !alive(postgres), 30000);
            const Run status = place.script({"status", "--data", data});
            QCOMPARE(status.exitCode, 3);
            QVERIFY2(status.out.contains(QRegularExpression("PostgreSQL: +stopped"))
                         && status.out.contains(QRegularExpression("Gateway: +stopped")),
                     qPrintable(status.out + status.err));
            readOnly.writable();
            const Run recovered = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(recovered.exitCode == 0, qPrintable(recovered.err));
            QCOMPARE(clusterState(clusterBase(data)), QStringLiteral("in production"));
            return;
        }
        QVERIFY2(run.exitCode != 0, qPrintable(run.out + run.err));
        QVERIFY2(ownMessage(run.err, {data}) && run.err.contains("read-only") && !rawFailure(run.err), qPrintable(run.err));
        QVERIFY(alive(gateway) && alive(postgres));
        const Run status = place.script({"status", "--data", data});
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));
    }

    // A full disk is named as such, in the owner's language as in C, also where PostgreSQL is
    // the one that says it ("could not extend file"): while it makes the folder's database,
    // while it serves, and where the folder's own settings cannot be written.
    void fullDiskIsNamed_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("step");
        const QStringList locales = qEnvironmentVariable("TELMORA_TEST_LOCALES").split(u',', Qt::SkipEmptyParts);
        for (const char* who : {"root", "owner"})
            for (const QString& locale : QStringList{"C.UTF-8"} + locales.filter("sv_SE"))
                for (const char* step : {"making the database", "making a user", "writing backend.conf"})
                    QTest::addRow("%s, %s, %s", who, qPrintable(locale), step) << who << locale << step;
    }
    void fullDiskIsNamed()
    {
        QFETCH(QString, who);
        QFETCH(QString, locale);
        QFETCH(QString, step);
        if (!isRoot())
            QSKIP("a full disk is a tmpfs mounted for the folder, which only root can mount");
        TELMORA_PLACE(Place, place, who);
        const QString disk = place.path + "/disk";
        QVERIFY(place.mount(disk, "size=64m,mode=0755"));
        QVERIFY(place.give(disk));
        const QString data = disk + "/Bok";
        place.track(data);
        place.options.locale = locale;
        Run run = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY(clusterBase(data).startsWith(data + u'/'));
        if (step == "making the database") {
            // The state a start cut short before it made the database leaves: the next start makes it.
            const QStringList at = postmasterLines(clusterBase(data));
            QCOMPARE(QProcess::execute(pgBin() + "/psql", {"-X", "-q", "-h", at.value(4), "-p", at.value(3), "-U", "postgres",
                                                           "-d", "postgres", "-c", "drop database telmora with (force)"}),
                     0);
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            QVERIFY(fill(disk + "/fyllnad", 512 * 1024));
            run = place.script(QStringList{"start"} + startOptions(data));
        } else if (step == "making a user") {
            QVERIFY(fill(disk + "/fyllnad", 0));
            run = place.script({"create-user", "full@telmora.local", "--data", data}, password.toUtf8() + "\n");
        } else {
            // Its gateway gone, a start writes the settings of the next one.
            BackendScript::end(gatewayPid(data));
            QVERIFY(fill(disk + "/fyllnad", 0));
            run = place.script(QStringList{"start"} + startOptions(data));
        }
        QFile::remove(disk + "/fyllnad");
        QVERIFY(run.exitCode != 0);
        QVERIFY2(ownMessage(run.err, {"full"}) && run.err.contains(disk) && !rawFailure(run.err), qPrintable(run.err));
    }

    // What cannot be made for a folder is said in a sentence: a file on its path, a folder on
    // a read-only disk (root) or one closed to the owner.
    void failuresAreSentences_data()
    {
        rowsForEachUser("failure", {"a file on the path", "a file as the folder", "a parent that cannot be written"});
    }
    void failuresAreSentences()
    {
        QFETCH(QString, who);
        QFETCH(QString, failure);
        TELMORA_PLACE(Place, place, who);
        QString data;
        if (failure == "a file on the path") {
            QVERIFY(BackendScript::writeFile(place.path + "/fil", "text\n"));
            QVERIFY(place.give(place.path + "/fil"));
            data = place.path + "/fil/Bok";
        } else if (failure == "a file as the folder") {
            QVERIFY(BackendScript::writeFile(place.path + "/Bok", "text\n"));
            QVERIFY(place.give(place.path + "/Bok"));
            data = place.path + "/Bok";
        } else {
            const QString parent = place.path + "/Läst";
            QVERIFY(place.readOnlyFolder(parent));
            data = parent + "/Bok";
        }
        place.track(data);
        const QStringList before = entries(place.path);
        const Run run = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY(run.exitCode != 0);
        QVERIFY2(ownMessage(run.err, {data}) && !rawFailure(run.err), qPrintable(run.err));
        QCOMPARE(entries(place.path), before);
    }

    // An ensure-running cut short after it made the demo user but before it showed its
    // password (the state it leaves: the user is there, the folder does not record that it was
    // shown) says at the next ensure-running how to get a user one can sign in with, and that
    // way works.
    void demoPasswordNeverShownIsSaid_data() { BackendScript::whoRows(); }
    void demoPasswordNeverShownIsSaid()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        const QStringList args{"ensure-running", "--data", data, "--port", "auto"};
        Run run = place.script(args);
        QVERIFY2(run.exitCode == 0 && run.out.contains("Password:"), qPrintable(run.out + run.err));
        QVERIFY(QFile::remove(data + "/demo-user"));
        run = place.script(args);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QString told = run.out + run.err;
        QVERIFY2(told.contains("Password:") || told.contains("never shown"), qPrintable(told));
        QVERIFY2(told.contains("scripts/backend create-user EMAIL --data " + data), qPrintable(told));
        QVERIFY(createUser(place, data, "egen@telmora.local") != QString());
        // Said once: the folder now records it.
        run = place.script(args);
        QVERIFY2(run.exitCode == 0 && !(run.out + run.err).contains("never shown"), qPrintable(run.out + run.err));
    }

    // A folder whose PostgreSQL listens in the owner's runtime folder (a blank in its path puts
    // its socket there): a logout removes that folder while PostgreSQL runs on, and the next
    // login makes it anew, empty, or a command runs with none at all. status names the case,
    // psql too; ensure-running (every launch) and start bring the books back on their own, the
    // gateway on its port. As root the runtime folder is never used, and a logout changes nothing.
    void logoutTakesNothingAway_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("madeAnew"); // the next login made the runtime folder again
        QTest::addColumn<QString>("command");
        QTest::newRow("owner, a new login, ensure-running") << "owner" << true << "ensure-running";
        QTest::newRow("owner, a new login, start") << "owner" << true << "start";
        QTest::newRow("owner, no runtime folder, ensure-running") << "owner" << false << "ensure-running";
        QTest::newRow("root, a new login, ensure-running") << "root" << true << "ensure-running";
    }
    void logoutTakesNothingAway()
    {
        QFETCH(QString, who);
        QFETCH(bool, madeAnew);
        QFETCH(QString, command);
        TELMORA_PLACE(Place, place, who);
        const QString run = place.path + "/run";
        auto login = [&] {
            return QDir().mkpath(run) && place.give(run)
                && QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        QVERIFY(login());
        place.options.vars.insert("XDG_RUNTIME_DIR", run);
        const QString data = place.folder("Mina böcker");
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("utloggad");
        const QString id = fillBooks(place, data, email);
        QVERIFY(!id.isEmpty());
        const QString base = clusterBase(data);
        const QString sock = postmasterLines(base).value(4);
        QCOMPARE(sock.startsWith(run + u'/'), who == "owner");
        const int port = portOf(data);

        // The logout, as logind ends the last session: the runtime folder goes, PostgreSQL runs on.
        QCOMPARE(QProcess::execute("rm", {"-rf", run}), 0);
        if (madeAnew)
            QVERIFY(login());
        QVERIFY(postgresRuns(base));
        if (who == "owner") {
            const Run status = place.script({"status", "--data", data});
            QCOMPARE(status.exitCode, 3);
            QVERIFY2(status.out.contains("socket " + sock + "/.s.PGSQL.") && status.out.contains("is gone")
                         && status.out.contains("scripts/backend start --data '" + data + "' restarts it"),
                     qPrintable(status.out + status.err));
            const Run psql = place.script({"psql", "--data", data, "--", "-c", "select 1"});
            QVERIFY2(psql.exitCode != 0 && ownMessage(psql.err, {data}) && psql.err.contains("is gone"), qPrintable(psql.err));
        }

        const Run again = place.script(QStringList{command} + startOptions(data));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY2(ownMessage(again.err) || again.err.isEmpty(), qPrintable(again.err));
        QCOMPARE(portOf(data), port);
        QVERIFY2(booksServed(data, email, id), qPrintable(readFile(data + "/gateway.log")));
        const Run status = place.script({"status", "--data", data});
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));
        const QString exposed = exposure(place, data);
        QVERIFY2(exposed.isEmpty(), qPrintable(exposed));
    }
};

QTEST_GUILESS_MAIN(tst_BackendLifecycleStalls)
#include "tst_BackendLifecycleStalls.moc"
