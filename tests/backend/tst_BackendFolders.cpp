// telmora-test: backend
// scripts/backend keeps each data folder to itself: the paths it records are the folder's
// own byte for byte, a reset removes only the database it knows for this folder's, a copy
// taken while the backend runs never acts on its original's processes, and a start finds an
// earlier build's PostgreSQL where that one listens.
#include "support/BackendScript.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using BackendScript::alive;
using BackendScript::confValue;
using BackendScript::gatewayBinary;
using BackendScript::readBytes;
using BackendScript::readFile;
using BackendScript::writeFile;

class tst_BackendFolders : public QObject {
    Q_OBJECT

    using Run = BackendScript::Run;
    // scripts/backend of the checkout at root, with this build's folder, under the tests'
    // locale or the one given.
    static Run script(const QStringList& args, const QString& root = TELMORA_SOURCE_DIR, const QByteArray& input = {},
                      const QString& locale = {})
    {
        return BackendScript::run(args, {.input = input, .locale = locale, .root = root});
    }
    static qint64 postmasterPid(const QString& data)
    {
        return readFile(data + "/db/pgdata/postmaster.pid").section(u'\n', 0, 0).toLongLong();
    }

    QString key;
    QTemporaryDir dir;
    QString original; // a stopped folder with a user and a document, the source of the copies
    const QString email = TestBackend::uniqueEmail("folders"), password = QStringLiteral("egna-böcker");

    // start's options for a throwaway instance on a free port, its env.json beside the folder.
    QStringList startOptions(const QString& data, bool withGateway = true) const
    {
        QStringList options{"--data", data, "--port", "auto", "--ephemeral", "--key", key, "--env-file", data + ".json"};
        if (withGateway)
            options << "--gateway" << gatewayBinary();
        return options;
    }
    // The folder's running instance answers a sign-in: its status (0: no answer).
    int signIn(const QString& data, const QString& who) const
    {
        const TestBackend backend(data + ".json");
        const auto reply = backend.request(
            "POST", "/auth/v1/token?grant_type=password",
            {{"apikey", key.toUtf8()}, {"Content-Type", "application/json"}},
            QJsonDocument(QJsonObject{{"email", who}, {"password", password}}).toJson(QJsonDocument::Compact));
        return reply.status;
    }
    Run createUser(const QString& data, const QString& who) const
    {
        return script({"create-user", who, "--data", data}, TELMORA_SOURCE_DIR, password.toUtf8() + "\n");
    }
    // A folder at this path, reachable by PostgreSQL's service user when run as root, so its
    // cluster lives in the folder as an owner's does.
    QString folder(const QString& name) const { return dir.path() + u'/' + name; }

private slots:
    void initTestCase()
    {
        key = TestBackend().publishableKey();
        QVERIFY(dir.isValid());
        QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeGroup | QFile::ExeOther));
        original = folder("Bok");
        const Run started = script(QStringList{"start"} + startOptions(original));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const Run created = createUser(original, email);
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        QCOMPARE(signIn(original, email), 200);
        QCOMPARE(script({"stop", "--data", original}).exitCode, 0);
    }
    void cleanupTestCase() { script({"reset", "--yes", "--data", original}); }

    // A copy of the owner's folder named as an owner likes records its own paths byte for
    // byte: it starts again and again on its own database, and its reset leaves the original
    // (here a folder whose name the copy's begins with) and its books.
    void folderNamesAreRecordedAsTheyAre_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("backslash n") << "Bok\\nya";
        QTest::newRow("backslash t") << "Bok\\tkopia";
        QTest::newRow("two backslashes") << "Bok\\\\ny";
        QTest::newRow("backslash at the end") << "Bok\\";
        QTest::newRow("percent") << "Bok 100%";
        QTest::newRow("ampersand") << "Bok & Co";
        QTest::newRow("colon") << "Bok:2026";
        QTest::newRow("tilde") << "~Bok";
        QTest::newRow("exclamation") << "Bok!";
        QTest::newRow("apostrophe") << "Bok'föring";
        QTest::newRow("double quote") << "\"Bok\"";
        QTest::newRow("blanks") << "Bok  med  blanka ";
        QTest::newRow("Swedish letters") << "Bokföring Åsa Öberg";
    }
    void folderNamesAreRecordedAsTheyAre()
    {
        QFETCH(QString, name);
        const QString copy = folder(name);
        auto cleanup = qScopeGuard([&] {
            script({"reset", "--yes", "--data", copy});
            QDir(copy).removeRecursively();
        });
        const QByteArray originalVersion = readBytes(original + "/db/pgdata/PG_VERSION");
        QVERIFY(!originalVersion.isEmpty());
        QCOMPARE(QProcess::execute("cp", {"-a", original, copy}), 0);
        for (int round = 0; round < 2; ++round) {
            const Run started = script(QStringList{"start"} + startOptions(copy));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            QVERIFY2(!started.err.contains("creating the database cluster"), qPrintable(started.err));
            QCOMPARE(confValue(copy, "cluster_base"), (copy + "/db").toUtf8());
            QCOMPARE(confValue(copy, "outbox"), (copy + "/outbox").toUtf8());
            const Run status = script({"status", "--data", copy});
            QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));
            QCOMPARE(signIn(copy, email), 200);
            QCOMPARE(script({"stop", "--data", copy}).exitCode, 0);
        }
        const Run reset = script({"reset", "--yes", "--data", copy});
        QVERIFY2(reset.exitCode == 0, qPrintable(reset.err));
        QVERIFY(!QFileInfo::exists(copy + "/db"));
        QCOMPARE(readBytes(original + "/db/pgdata/PG_VERSION"), originalVersion);
        QVERIFY(QFileInfo::exists(original + "/backend.conf"));
    }

    // backend.conf holds a setting a line, so a folder whose path holds a line break is refused
    // before anything is made or started, also when named through a link, and also when the
    // break ends the name: never read as the folder named without it (here the original).
    void aLineBreakIsRefusedBeforeAnythingIsMade_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("link");
        QTest::newRow("in the name") << "Bok\nya" << "";
        QTest::newRow("through a link") << "Bok\nya" << "länk";
        QTest::newRow("ending the name, through a link") << "Bok\n" << "länk";
    }
    void aLineBreakIsRefusedBeforeAnythingIsMade()
    {
        QFETCH(QString, name);
        QFETCH(QString, link);
        const QString target = folder(name), data = link.isEmpty() ? target : folder(link);
        auto cleanup = qScopeGuard([&] {
            QFile::remove(folder(link));
            QDir(target).removeRecursively();
        });
        if (!link.isEmpty()) {
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QFile::link(target, data));
        }
        const QByteArray conf = readBytes(original + "/backend.conf");
        QVERIFY(!conf.isEmpty());
        const Run refused = script(QStringList{"start"} + startOptions(data));
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.err.contains("backend: the path of the data folder holds a line break, which backend.conf "
                                      "cannot record; nothing was done. Give the folder a name without one."),
                 qPrintable(refused.err));
        QCOMPARE(QFileInfo::exists(target), !link.isEmpty());
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(readBytes(original + "/backend.conf"), conf);
        QVERIFY(!QFileInfo::exists(original + "/gateway.pid"));
        QCOMPARE(script({"status", "--data", original}).exitCode, 3);
    }

    // A reset removes only a database it knows as the folder's own; one recorded elsewhere is
    // refused with where it is, and nothing is deleted. Here backend.conf records another
    // folder (as a mangled record of a copy named after it once did), or that folder's
    // database under another spelling of its path.
    void resetRemovesOnlyItsOwnDatabase_data()
    {
        QTest::addColumn<QString>("recorded");
        QTest::newRow("another folder") << "";
        QTest::newRow("another folder's database, spelt otherwise") << "/db/";
    }
    void resetRemovesOnlyItsOwnDatabase()
    {
        QFETCH(QString, recorded);
        const QString victim = folder("Annans bok"), other = folder("Annan");
        auto cleanup = qScopeGuard([&] {
            QDir(other).removeRecursively();
            QDir(victim).removeRecursively();
        });
        QCOMPARE(QProcess::execute("cp", {"-a", original, victim}), 0);
        QVERIFY(QDir().mkpath(other + "/outbox"));
        const QString base = victim + recorded;
        QVERIFY(writeFile(other + "/backend.conf", "# Written by scripts/backend; read by telmora-backend.\ncluster_base="
                                                       + base.toUtf8() + "\noutbox=" + other.toUtf8() + "/outbox\n"));
        const QByteArray originalVersion = readBytes(victim + "/db/pgdata/PG_VERSION");
        QVERIFY(!originalVersion.isEmpty());

        const Run refused = script({"reset", "--yes", "--data", other});
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.err.contains("backend: reset refused: the database " + other + " records is in " + base
                                      + ", and nothing there shows it is this folder's own"),
                 qPrintable(refused.err));
        QVERIFY2(refused.err.contains("Nothing was deleted."), qPrintable(refused.err));
        QCOMPARE(readBytes(victim + "/db/pgdata/PG_VERSION"), originalVersion);
        QVERIFY(QFileInfo::exists(victim + "/backend.conf"));
        QVERIFY(QFileInfo::exists(other + "/backend.conf") && QFileInfo::exists(other + "/outbox"));
    }

    // A copy taken while the backend runs carries the original's postmaster.pid and
    // gateway.pid. Whatever is done with the copy first, the original keeps serving with the
    // same PostgreSQL; the copy then starts on a database of its own, on a port of its own.
    void copyTakenWhileRunningLeavesTheOriginal_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("status") << "status";
        QTest::newRow("stop") << "stop";
        QTest::newRow("start") << "start";
        QTest::newRow("reset") << "reset";
    }
    void copyTakenWhileRunningLeavesTheOriginal()
    {
        QFETCH(QString, first);
        const QString running = folder("Igång"), copy = folder("Igång kopia");
        auto cleanup = qScopeGuard([&] {
            script({"reset", "--yes", "--data", copy});
            script({"reset", "--yes", "--data", running});
            QDir(copy).removeRecursively();
            QDir(running).removeRecursively();
        });
        QCOMPARE(QProcess::execute("cp", {"-a", original, running}), 0);
        Run started = script(QStringList{"start"} + startOptions(running));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const qint64 postgres = postmasterPid(running);
        QVERIFY(postgres > 0);
        QCOMPARE(QProcess::execute("cp", {"-a", running, copy}), 0);
        QCOMPARE(readFile(copy + "/gateway.pid"), readFile(running + "/gateway.pid"));
        QCOMPARE(postmasterPid(copy), postgres);
        auto originalServes = [&] { return postmasterPid(running) == postgres && alive(postgres) && signIn(running, email) == 200; };

        if (first == "status") {
            const Run status = script({"status", "--data", copy});
            QCOMPARE(status.exitCode, 3);
            QVERIFY2(status.out.contains("PostgreSQL:  stopped") && status.out.contains("Gateway:     stopped"),
                     qPrintable(status.out));
        } else if (first == "stop" || first == "reset") {
            const Run run = script({first, "--yes", "--data", copy});
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        }
        QVERIFY(originalServes());
        if (first == "reset") {
            QVERIFY(!QFileInfo::exists(copy + "/db"));
            return;
        }

        started = script(QStringList{"start"} + startOptions(copy));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QVERIFY2(!started.err.contains("creating the database cluster"), qPrintable(started.err));
        QVERIFY(postmasterPid(copy) != postgres && alive(postmasterPid(copy)));
        QVERIFY(readFile(copy + "/gateway.port") != readFile(running + "/gateway.port"));
        QCOMPARE(signIn(copy, email), 200);
        const QString copyOnly = TestBackend::uniqueEmail("copy");
        QCOMPARE(createUser(copy, copyOnly).exitCode, 0);
        QCOMPARE(signIn(copy, copyOnly), 200);
        QCOMPARE(signIn(running, copyOnly), 400);
        QVERIFY(originalServes());
        QCOMPARE(script({"status", "--data", copy}).exitCode, 0);

        QCOMPARE(script({"reset", "--yes", "--data", copy}).exitCode, 0);
        QVERIFY(originalServes());
        QCOMPARE(script({"status", "--data", running}).exitCode, 0);
    }

    // After a crash the pid files name processes that have ended; their pids may since have
    // been taken by other processes (of PostgreSQL's own user, too). Those are never
    // signalled, status calls the backend stopped, and a start runs it.
    void pidTakenByAnotherProcessIsNeverSignalled()
    {
        const QString crashed = folder("Krasch");
        auto cleanup = qScopeGuard([&] {
            script({"reset", "--yes", "--data", crashed});
            QDir(crashed).removeRecursively();
        });
        QCOMPARE(QProcess::execute("cp", {"-a", original, crashed}), 0);
        // Processes of the cluster's owner, one of them started with the gateway's own words.
        const QString owner = QFileInfo(crashed + "/db/pgdata").owner();
        QStringList command{"sleep", "120"};
        if (geteuid() == 0)
            command = QStringList{"setpriv", "--reuid=" + owner, "--regid=" + QFileInfo(crashed + "/db/pgdata").group(),
                                  "--clear-groups"}
                + command;
        QProcess postgres, gateway;
        postgres.start(command.first(), command.mid(1));
        gateway.start("bash", {"-c", "sleep 120; true", gatewayBinary(), "--config", crashed + "/backend.conf"});
        QVERIFY(postgres.waitForStarted() && gateway.waitForStarted());
        auto ended = qScopeGuard([&] {
            postgres.kill();
            gateway.kill();
            postgres.waitForFinished();
            gateway.waitForFinished();
        });
        QByteArray pidFile = readBytes(original + "/db/pgdata/postmaster.pid");
        QVERIFY(pidFile.isEmpty()); // the original is stopped
        pidFile = QByteArray::number(postgres.processId()) + "\n" + (crashed + "/db/pgdata").toUtf8()
            + "\n1766000000\n5432\n" + (crashed + "/db/sock").toUtf8() + "\n\n  5432001     32768\nready   \n";
        QVERIFY(writeFile(crashed + "/db/pgdata/postmaster.pid", pidFile));
        QVERIFY(writeFile(crashed + "/gateway.pid", QByteArray::number(gateway.processId()) + "\n"));
        QVERIFY(writeFile(crashed + "/gateway.port", "54321\n"));

        const Run status = script({"status", "--data", crashed});
        QCOMPARE(status.exitCode, 3);
        QVERIFY2(status.out.contains("PostgreSQL:  stopped") && status.out.contains("Gateway:     stopped"),
                 qPrintable(status.out));
        QCOMPARE(script({"stop", "--data", crashed}).exitCode, 0);
        QVERIFY(alive(postgres.processId()) && alive(gateway.processId()));
        const Run started = script(QStringList{"start"} + startOptions(crashed));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QVERIFY(alive(postgres.processId()) && alive(gateway.processId()));
        QCOMPARE(signIn(crashed, email), 200);
        QCOMPARE(script({"stop", "--data", crashed}).exitCode, 0);
        QVERIFY(alive(postgres.processId()) && alive(gateway.processId()));
    }

    // A folder whose name the 7df6469 build put into the socket's path as it was (its
    // PostgreSQL listens in the folder) is started by this build while that backend runs: the
    // schema is brought up to this build's and this build's gateway serves, on the same
    // port; stopped and started again, it listens where this build puts it.
    void earlierBuildsPostgresIsFoundWhereItListens_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("colon") << "Bok:2025";
        QTest::newRow("percent") << "Bok100%";
        QTest::newRow("tilde") << "Bok~1";
    }
    void earlierBuildsPostgresIsFoundWhereItListens()
    {
        QFETCH(QString, name);
        const QString root = folder("7df6469"), data = folder(name);
        if (!QFileInfo::exists(root + "/scripts/backend") && !BackendScript::checkoutAt("7df6469", root))
            QSKIP("the 7df6469 build is not in this checkout's history");
        auto cleanup = qScopeGuard([&] {
            script({"reset", "--yes", "--data", data});
            QDir(data).removeRecursively();
        });
        // The earlier build's own gateway, which spoke plain HTTP (that build's start asks it so).
        const QString earlierGateway = root + "/telmora-backend";
        if (!QFileInfo::exists(earlierGateway))
            QVERIFY(BackendScript::buildGatewayAt("7df6469", earlierGateway));
        // Under C: under a Swedish locale that build sorted its migrations into an order that stops.
        QStringList options = startOptions(data, false);
        Run started = script(QStringList{"start"} + options + QStringList{"--gateway", earlierGateway}, root, {}, "C.UTF-8");
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QStringList pidLines = readFile(data + "/db/pgdata/postmaster.pid").split(u'\n');
        QCOMPARE(pidLines.value(4), data + "/db/sock"); // where the earlier build's listens
        const Run created = script({"create-user", email, "--data", data}, root, password.toUtf8() + "\n", "C.UTF-8");
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        const QString port = readFile(data + "/gateway.port"), earlierPid = readFile(data + "/gateway.pid");

        started = script(QStringList{"start"} + options);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QVERIFY2(started.err.contains("applying migrations/"), qPrintable(started.err));
        QVERIFY2(started.err.contains("switching to this build's on the same port"), qPrintable(started.err));
        QCOMPARE(readFile(data + "/gateway.port"), port);
        QVERIFY(readFile(data + "/gateway.pid") != earlierPid);
        QCOMPARE(signIn(data, email), 200);
        const Run status = script({"status", "--data", data});
        QVERIFY2(status.exitCode == 0 && status.out.contains("this build's ("), qPrintable(status.out + status.err));
        QCOMPARE(createUser(data, TestBackend::uniqueEmail("earlier")).exitCode, 0);

        QCOMPARE(script({"stop", "--data", data}).exitCode, 0);
        QVERIFY(!alive(pidLines.value(0).toLongLong()));
        started = script(QStringList{"start"} + options);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QVERIFY2(!started.err.contains("applying"), qPrintable(started.err));
        QVERIFY(readFile(data + "/db/pgdata/postmaster.pid").split(u'\n').value(4) != data + "/db/sock");
        QCOMPARE(signIn(data, email), 200);
    }
};

QTEST_GUILESS_MAIN(tst_BackendFolders)
#include "tst_BackendFolders.moc"
