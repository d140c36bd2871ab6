// telmora-test: backend
// A data folder's backend cut short at any step, as root and as an ordinary user: the next
// command finishes what was begun, says what it found half-made, and no cluster is ever
// reachable over TCP meanwhile.
#include "support/LifecycleSupport.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace Lifecycle;

namespace {
// The live processes of the process group whose binary's path ends so.
QList<qint64> groupRunning(qint64 group, const QString& exeEnd)
{
    QList<qint64> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = readBytes("/proc/" + entry + "/stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.value(2).toLongLong() == group && fields.value(0) != "Z"
            && linkTarget("/proc/" + entry + "/exe").endsWith(exeEnd))
            pids << entry.toLongLong();
    }
    return pids;
}
} // namespace

class tst_BackendLifecycleCutShort : public Lifecycle::Test {
    Q_OBJECT

private slots:
    // A cluster is made whole before it first starts, and no start lets it listen on TCP: a
    // start cut short once PG_VERSION exists, an earlier build's start cut short after initdb,
    // a backend.conf that never recorded its cluster, and settings that ask for TCP all end,
    // at the next start, in a cluster reached on its socket alone; the start says what it
    // found half-made and did about it.
    void clusterIsNeverExposed_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("state");
        for (const char* who : {"root", "root, closed parent", "owner"})
            QTest::addRow("%s, start killed once PG_VERSION exists", who) << who << "killed";
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, an earlier build's start cut short after initdb", who) << who << "initdb only";
            QTest::addRow("%s, an earlier build's start cut short before PG_VERSION", who) << who << "before initdb";
            QTest::addRow("%s, backend.conf without its cluster", who) << who << "unrecorded";
            QTest::addRow("%s, settings asking for TCP", who) << who << "tcp";
        }
    }
    void clusterIsNeverExposed()
    {
        QFETCH(QString, who);
        QFETCH(QString, state);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");

        if (state == "killed") {
            auto start = place.launch(QStringList{"start"} + startOptions(data), {}, {}, true);
            QVERIFY(start->waitForStarted());
            const QStringList before = entries(varLib);
            QString made;
            QElapsedTimer waited;
            waited.start();
            while (made.isEmpty() && waited.elapsed() < 60000 && start->state() == QProcess::Running) {
                QStringList roots{data};
                for (const QString& e : entries(varLib))
                    if (!before.contains(e) && startWorksIn(start->processId(), varLib + u'/' + e))
                        roots << varLib + u'/' + e;
                for (const QString& root : roots) {
                    QDirIterator it(root, {"PG_VERSION"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                    if (it.hasNext()) {
                        made = it.next();
                        if (root != data)
                            place.trackBase(root);
                        break;
                    }
                }
                QThread::msleep(2);
            }
            ::kill(-static_cast<pid_t>(start->processId()), SIGKILL);
            start->waitForFinished();
            QVERIFY2(!made.isEmpty(), "no PG_VERSION appeared before the start ended");
        } else if (state == "initdb only") {
            // As that build left it: the cluster made by initdb in the folder's db/, beside its
            // socket folder and initdb's output in db/initdb.log, nothing else.
            const QString base = data + "/db";
            if (isRoot() && place.user.isEmpty())
                QCOMPARE(BackendScript::serviceUser(), serviceUser);
            QVERIFY(QDir().mkpath(base + "/sock"));
            QVERIFY(QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(QFile(data + "/backend.lock").open(QIODevice::WriteOnly));
            QVERIFY(place.give(data));
            if (isRoot() && place.user.isEmpty())
                QCOMPARE(QProcess::execute("chown", {"-R", serviceUser + u':', base}), 0);
            QCOMPARE(place.asClusterOwner("/bin/sh", {"-c", "log=$1; shift; exec \"$@\" >\"$log\" 2>&1", "sh", base + "/initdb.log",
                                                      pgBin() + "/initdb", "-D", base + "/pgdata", "-U", "postgres",
                                                      "--auth=trust", "--encoding=UTF8", "--locale=C.UTF-8", "--no-sync"}),
                     0);
        } else if (state == "before initdb") {
            // As that build left it when cut short before initdb wrote PG_VERSION: the folder's
            // db/ with its socket folder and a pgdata begun, no cluster in it, and what initdb
            // had said by then in db/initdb.log.
            QVERIFY(QDir().mkpath(data + "/db/sock"));
            QVERIFY(QDir().mkpath(data + "/db/pgdata/global"));
            QVERIFY(BackendScript::writeFile(data + "/db/initdb.log",
                                             "The files belonging to this database system will be owned by user \"postgres\".\n"
                                             "This user must also own the server process.\n\ncreating directory "
                                                 + QFile::encodeName(data) + "/db/pgdata ... ok\ncreating subdirectories ... "));
            QVERIFY(QFile(data + "/backend.lock").open(QIODevice::WriteOnly));
            QVERIFY(place.give(data));
        } else {
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            if (state == "tcp") {
                const Run altered = place.script(
                    {"psql", "--data", data, "--", "-c", "alter system set listen_addresses = '127.0.0.1'"});
                QVERIFY2(altered.exitCode == 0, qPrintable(altered.err));
            }
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            if (state == "unrecorded") {
                QByteArray conf;
                for (const QByteArray& line : readBytes(data + "/backend.conf").split('\n'))
                    if (!line.isEmpty() && !line.startsWith("cluster_base=") && !line.startsWith("cluster_id="))
                        conf += line + '\n';
                QVERIFY(BackendScript::writeFile(data + "/backend.conf", conf));
            }
        }

        const Run again = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        const QString exposed = exposure(place, data);
        QVERIFY2(exposed.isEmpty(), qPrintable(exposed));
        if (state != "tcp")
            QVERIFY2(ownMessage(again.err, {data, varLib + u'/'}), qPrintable(again.err));
        if (place.closedParent())
            QVERIFY2(confValue(data, "cluster_base").startsWith(varLib + u'/'), qPrintable(confValue(data, "cluster_base")));
        QCOMPARE(place.script({"status", "--data", data}).exitCode, 0);
    }

    // A first start killed once its PostgreSQL is up but before it made the database telmora
    // (that PostgreSQL goes on running): the next start, or scripts/run's ensure-running,
    // finishes the folder and says so, and its books work.
    void startCutShortBeforeItsDatabase_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("command");
        for (const char* who : {"root", "root, closed parent", "owner"})
            QTest::addRow("%s, start", who) << who << "start";
        QTest::newRow("owner, ensure-running") << "owner" << "ensure-running";
    }
    void startCutShortBeforeItsDatabase()
    {
        QFETCH(QString, who);
        QFETCH(QString, command);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        // The start makes the database as soon as PostgreSQL is ready: a kill that came too late
        // (the database is there) is tried again on a new folder.
        QString base;
        for (int attempt = 0; attempt < 5 && base.isEmpty(); ++attempt) {
            QString made;
            killedAt(place, QStringList{"start"} + startOptions(data), [&] {
                made = confValue(data, "cluster_base");
                return !made.isEmpty() && postmasterLines(made).value(7).trimmed() == "ready";
            });
            if (made.startsWith(varLib + u'/'))
                place.trackBase(made);
            if (!made.isEmpty() && postgresRuns(made) && !holdsTelmora(made))
                base = made;
            else
                place.script({"reset", "--yes", "--data", data});
        }
        QVERIFY2(!base.isEmpty(), "no start was cut short between PostgreSQL's start and the making of its database");

        const Run again = place.script(QStringList{command} + startOptions(data));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY2(ownMessage(again.err, {data}) && again.err.contains("cut short"), qPrintable(again.err));
        QVERIFY(holdsTelmora(base));
        const QString exposed = exposure(place, data);
        QVERIFY2(exposed.isEmpty(), qPrintable(exposed));
        QVERIFY(!fillBooks(place, data, TestBackend::uniqueEmail("avbruten")).isEmpty());
        QCOMPARE(place.script({"status", "--data", data}).exitCode, 0);
    }

    // A reset killed while it deletes the cluster, and a cluster whose stamp (cluster-id) was
    // emptied: the next reset deletes what is left, and the folder starts anew. A cluster in the
    // folder's own db/ is its own whatever is left of its stamp.
    void resetCutShortIsFinished_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("how");
        for (const char* who : {"root", "root, closed parent", "owner"})
            QTest::addRow("%s, killed while it deletes the cluster", who) << who << "killed";
        for (const char* who : {"root", "owner"})
            QTest::addRow("%s, an emptied cluster-id", who) << who << "emptied";
    }
    void resetCutShortIsFinished()
    {
        QFETCH(QString, who);
        QFETCH(QString, how);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        QString base;
        bool cut = false;
        for (int attempt = 0; attempt < 5 && !cut; ++attempt) {
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            base = clusterBase(data);
            if (how == "emptied") {
                QVERIFY(QFile(base + "/cluster-id").resize(0));
                cut = true;
                break;
            }
            // Killed once the deletion of the cluster began: a part of it gone, the rest there.
            cut = killedAt(place, {"reset", "--yes", "--data", data}, [&] {
                return QFileInfo::exists(base)
                    && (!QFileInfo::exists(base + "/pgdata/PG_VERSION") || !QFileInfo::exists(base + "/cluster-id"));
            }) && QFileInfo::exists(base);
            if (!cut)
                place.script({"reset", "--yes", "--data", data}); // it ended before: tried again
        }
        QVERIFY2(cut, "no reset was cut short while it deleted the cluster");

        const Run again = place.script({"reset", "--yes", "--data", data});
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY(!QFileInfo::exists(base));
        QVERIFY(!QFileInfo::exists(data + "/backend.conf"));
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"status", "--data", data}).exitCode, 0);
    }

    // The lifecycle program alone killed while its initdb makes the cluster (the script's
    // process group lives on, and initdb with it, held stopped or running on): the next start
    // ends what was left making the cluster, names it by its pid, and makes the cluster anew.
    void startEndsTheOrphanedInitdb_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("orphan");
        for (const char* who : {"root", "root, closed parent", "owner"})
            for (const char* orphan : {"held stopped", "running on"})
                QTest::addRow("%s, %s", who, orphan) << who << orphan;
    }
    void startEndsTheOrphanedInitdb()
    {
        QFETCH(QString, who);
        QFETCH(QString, orphan);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        qint64 initdb = 0;
        bool orphanLives = false;
        // The orphan is this test's child then, in another process group of its session: its
        // group is not orphaned, so the kernel sends a stopped initdb no SIGHUP; and held stopped
        // before the lifecycle program is killed, it never writes to the pipe that closed with it.
        // Tried again when it ended meanwhile.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        auto notReaper = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
        for (int attempt = 0; attempt < 5 && !orphanLives; ++attempt) {
            auto start = place.launch(QStringList{"start"} + startOptions(data), {}, {}, true);
            QVERIFY(start->waitForStarted());
            const qint64 group = start->processId();
            QList<qint64> making;
            QElapsedTimer waited;
            waited.start();
            while (making.isEmpty() && waited.elapsed() < 60000 && start->state() == QProcess::Running) {
                making = groupRunning(group, "/initdb");
                if (making.isEmpty())
                    QThread::usleep(200);
            }
            const QList<qint64> lifecycle = groupRunning(group, "/telmora-instance");
            QVERIFY2(making.size() == 1 && lifecycle.size() == 1, "no initdb was seen making the cluster");
            initdb = making.front();
            // Running on, initdb ends at its next word to the pipe the lifecycle program read: it
            // is cut off while it waits on its own PostgreSQL (bootstrap), where it writes nothing.
            if (orphan == "running on") {
                while (groupRunning(group, "/postgres").isEmpty() && waited.elapsed() < 60000 && alive(initdb))
                    QThread::usleep(200);
            }
            // The cluster it makes outside, by its -D: only this start's, as other tests make
            // theirs in /var/lib/telmora meanwhile.
            const QList<QByteArray> words = readBytes("/proc/" + QString::number(initdb) + "/cmdline").split('\0');
            const QString pgdata = QString::fromLocal8Bit(words.value(words.indexOf("-D") + 1));
            if (pgdata.startsWith(varLib + u'/') && pgdata.endsWith(".new/pgdata"))
                place.trackBase(pgdata.chopped(int(qstrlen(".new/pgdata"))));
            if (orphan == "held stopped")
                ::kill(pid_t(initdb), SIGSTOP);
            QCOMPARE(::kill(pid_t(lifecycle.front()), SIGKILL), 0);
            QTRY_VERIFY_WITH_TIMEOUT(!alive(lifecycle.front()), 10000);
            orphanLives = alive(initdb);
            start->waitForFinished();
        }
        auto end = qScopeGuard([&] {
            ::kill(pid_t(initdb), SIGKILL);
            ::kill(pid_t(initdb), SIGCONT);
            ::waitpid(pid_t(initdb), nullptr, WNOHANG);
        });
        // Without an orphan, the start below would show nothing of how it ends one.
        QVERIFY2(orphanLives, "initdb ended with the lifecycle program each time");

        const Run again = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY(!alive(initdb));
        QVERIFY2(ownMessage(again.err, {data}) && again.err.contains("initdb (pid " + QString::number(initdb) + ")"),
                 qPrintable(again.err));
        const QString exposed = exposure(place, data);
        QVERIFY2(exposed.isEmpty(), qPrintable(exposed));
        QCOMPARE(place.script({"status", "--data", data}).exitCode, 0);
    }

    // A start after a reset cut short while it deleted the cluster (killed, or left at a later
    // step: its pgdata gone, its folder emptied) says that a reset was cut short and that
    // reset --yes finishes it, rather than that the database is missing; it makes nothing, and
    // the reset it names does finish it.
    void startAfterResetCutShortSaysSo_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("step");
        for (const char* who : {"root", "root, closed parent", "owner"})
            for (const char* step : {"killed once PG_VERSION is gone", "its pgdata gone", "its folder emptied"})
                QTest::addRow("%s, %s", who, step) << who << step;
    }
    void startAfterResetCutShortSaysSo()
    {
        QFETCH(QString, who);
        QFETCH(QString, step);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        QString base;
        bool cut = false;
        for (int attempt = 0; attempt < 5 && !cut; ++attempt) {
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            base = clusterBase(data);
            if (step == "its pgdata gone") {
                cut = QDir(base + "/pgdata").removeRecursively();
            } else if (step == "its folder emptied") {
                for (const QString& e : entries(base))
                    QVERIFY(QFileInfo(base + u'/' + e).isDir() ? QDir(base + u'/' + e).removeRecursively()
                                                               : QFile::remove(base + u'/' + e));
                cut = entries(base).isEmpty();
            } else {
                cut = killedAt(place, {"reset", "--yes", "--data", data}, [&] {
                    return QFileInfo::exists(base + "/cluster-id") && !QFileInfo::exists(base + "/pgdata/PG_VERSION");
                }) && QFileInfo::exists(base + "/cluster-id");
                if (!cut)
                    place.script({"reset", "--yes", "--data", data}); // it ended before: tried again
            }
        }
        QVERIFY2(cut, "no reset was cut short while it deleted the cluster");
        QVERIFY(QFileInfo::exists(data + "/backend.conf"));
        // What is left, but for the lock a command takes on an outside cluster.
        auto left = [&] { return entries(base).filter(QRegularExpression("^(?!cluster\\.lock$)")); };
        const QStringList before = left();

        const Run refused = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(ownMessage(refused.err, {data}) && refused.err.contains("reset") && refused.err.contains("cut short")
                     && refused.err.contains("scripts/backend reset --yes --data " + data)
                     && !refused.err.contains("is missing"),
                 qPrintable(refused.err));
        QCOMPARE(left(), before);
        QVERIFY(!QFileInfo::exists(base + ".new"));

        const Run finished = place.script({"reset", "--yes", "--data", data});
        QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
        QVERIFY(!QFileInfo::exists(base));
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
    }
};

QTEST_GUILESS_MAIN(tst_BackendLifecycleCutShort)
#include "tst_BackendLifecycleCutShort.moc"
