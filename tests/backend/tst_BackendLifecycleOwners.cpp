// telmora-test: backend
// Who runs a data folder's backend, root or its owner: root finds PostgreSQL's tools whatever
// its PATH, no link in a folder is followed, no other local user holds up the owner, and a
// folder whose backend root ran is handed back to its owner.
#include "support/LifecycleSupport.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>

using namespace Lifecycle;

class tst_BackendLifecycleOwners : public Lifecycle::Test {
    Q_OBJECT

private slots:
    // Root's PATH may lack the sbin folders (env -i PATH=/usr/local/bin:/usr/bin:/bin): the
    // start still decides by PostgreSQL's user's own reach where the cluster goes, makes and
    // runs it as that user, and leaves no log behind; a PostgreSQL program that is not there is
    // named as such.
    void toolsAreFoundWhateverThePath_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("path");
        QTest::newRow("root, PATH without sbin") << "root" << "no sbin";
        QTest::newRow("root, closed parent, PATH without sbin") << "root, closed parent" << "no sbin";
        QTest::newRow("root, no PostgreSQL programs") << "root" << "no programs";
        QTest::newRow("owner, no PostgreSQL programs") << "owner" << "no programs";
    }
    void toolsAreFoundWhateverThePath()
    {
        QFETCH(QString, who);
        QFETCH(QString, path);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        const QStringList before = entries(varLib);
        if (path == "no sbin") {
            place.options.vars.insert("PATH", "/usr/local/bin:/usr/bin:/bin");
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            const QString base = confValue(data, "cluster_base");
            if (place.closedParent())
                QVERIFY2(base.startsWith(varLib + u'/'), qPrintable(base));
            else
                QCOMPARE(base, data + "/db");
            const QString exposed = exposure(place, data);
            QVERIFY2(exposed.isEmpty(), qPrintable(exposed));
        } else {
            const QString bin = place.path + "/bin", nowhere = place.path + "/nowhere";
            QVERIFY(BackendScript::writeFile(bin + "/pg_config", "#!/bin/sh\necho '" + nowhere.toUtf8() + "'\n", true));
            QVERIFY(QFile::setPermissions(bin + "/pg_config", QFile::permissions(bin + "/pg_config") | QFile::ExeOther));
            place.options.vars.insert("PATH", bin + u':' + qEnvironmentVariable("PATH"));
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY(started.exitCode != 0);
            QVERIFY2(ownMessage(started.err, {nowhere + "/initdb cannot be run"}), qPrintable(started.err));
            QVERIFY2(!QFileInfo::exists(data), qPrintable(entries(data).join(u' ')));
        }
        QStringList logs;
        for (const QString& e : entries(varLib))
            if (!before.contains(e) && e.endsWith(".initdb.log"))
                logs << e;
        QVERIFY2(logs.isEmpty(), qPrintable(logs.join(u' ')));
    }

    // No file of a folder is opened through a link: links at the names the backend writes
    // (gateway.pid, gateway.log, backend.conf.tmp; beside a PG_VERSION, the cluster's
    // pg_hba.conf and postgresql.conf) leave their targets as they were, whether the start goes
    // on or refuses; and root refuses a folder another user owns, saying to run it as that user.
    void linksInTheFolderAreNotFollowed_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("othersFolder");
        QTest::addColumn<bool>("cluster");
        for (const bool cluster : {false, true}) {
            const char* links = cluster ? "the cluster's settings" : "files of the folder";
            QTest::addRow("root, another user's folder, %s", links) << "root" << true << cluster;
            QTest::addRow("root, %s", links) << "root" << false << cluster;
            QTest::addRow("owner, %s", links) << "owner" << false << cluster;
        }
    }
    void linksInTheFolderAreNotFollowed()
    {
        QFETCH(QString, who);
        QFETCH(bool, othersFolder);
        QFETCH(bool, cluster);
        TELMORA_PLACE(Place, place, who);
        const QString owner = othersFolder ? BackendScript::testOwner() : place.user;
        QVERIFY(!othersFolder || !owner.isEmpty());
        const QString data = place.folder("Bok"), targets = place.path + "/mål";
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(targets));
        const QStringList names = cluster ? QStringList{"db/pgdata/pg_hba.conf", "db/pgdata/postgresql.conf"}
                                          : QStringList{"gateway.pid", "gateway.log", "backend.conf.tmp"};
        const QByteArray kept = "orörd\n";
        for (const QString& name : names) {
            QVERIFY(BackendScript::writeFile(targets + u'/' + QFileInfo(name).fileName(), kept));
            QVERIFY(QDir().mkpath(QFileInfo(data + u'/' + name).path()));
            QVERIFY(QFile::link(targets + u'/' + QFileInfo(name).fileName(), data + u'/' + name));
        }
        if (cluster)
            QVERIFY(BackendScript::writeFile(data + "/db/pgdata/PG_VERSION", "15\n"));
        // The targets are the runner's; the folder, with its links, the folder's owner's.
        QVERIFY(place.give(targets));
        QVERIFY(othersFolder ? BackendScript::giveTo(data, owner) : place.give(data));

        const Run run = place.script(QStringList{"start"} + startOptions(data));
        for (const QString& name : names)
            QVERIFY2(readBytes(targets + u'/' + QFileInfo(name).fileName()) == kept,
                     qPrintable(name + " was written through: " + run.err));
        if (othersFolder) {
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {data}) && run.err.contains(owner), qPrintable(run.err));
            QVERIFY(!QFileInfo::exists(data + "/backend.conf"));
        } else {
            QVERIFY2(run.exitCode == 0 || ownMessage(run.err, {data}), qPrintable(run.err));
        }
    }

    // Another local user cannot hold up the owner's commands: the folder's lock files open to
    // its owner alone (mode 0600) and so does every other file of the folder; an earlier
    // build's lock, open to others, is closed, and one another user opened before that is
    // replaced, so that no command waits for it, nor takes its holder for the gateway.
    void othersCannotHoldUpTheOwner_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("lock");
        QTest::addColumn<bool>("earlier"); // an earlier build's lock, open to every user
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, backend.lock", who) << who << "backend.lock" << false;
            QTest::addRow("%s, an earlier build's backend.lock", who) << who << "backend.lock" << true;
            QTest::addRow("%s, an earlier build's gateway.lock", who) << who << "gateway.lock" << true;
        }
    }
    void othersCannotHoldUpTheOwner()
    {
        QFETCH(QString, who);
        QFETCH(QString, lock);
        QFETCH(bool, earlier);
        if (!isRoot())
            QSKIP("another local user is played through runuser, which needs root");
        Place place(who);
        QVERIFY(place.ok());
        const QString other = BackendScript::otherUser();
        QVERIFY(!other.isEmpty());
        // As a home is: other users may pass through to the folder.
        QVERIFY(passable(place.path));
        const QString data = place.folder("Bok"), lockFile = data + u'/' + lock;
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QString open = openToOthers(data);
        QVERIFY2(open.isEmpty(), qPrintable(open));
        struct stat st {};
        QCOMPARE(::stat(data.toLocal8Bit().constData(), &st), 0);
        // Only PostgreSQL's user, as root, passes through to the cluster in the folder.
        QVERIFY2((st.st_mode & (place.user.isEmpty() ? 066 : 077)) == 0,
                 qPrintable(QString::number(st.st_mode & 0777, 8)));
        if (earlier) {
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            const QFile::Permissions readable =
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
            QVERIFY(QFile::setPermissions(data, readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
            QVERIFY(QFile::setPermissions(lockFile, readable));
        }

        OtherUsersHold hold(other, lockFile, lock == "gateway.lock" ? "-x" : "-s");
        QCOMPARE(hold.held(), earlier);
        if (lock == "gateway.lock") {
            const Run status = place.script({"status", "--data", data});
            QVERIFY2(status.out.contains(QRegularExpression("Gateway: +stopped")), qPrintable(status.out));
        }
        const QStringList command =
            earlier ? QStringList{"start"} + startOptions(data) : QStringList{"stop", "--data", data};
        const Run run = unlessItWaits(place.launch(command, {}, {}, true));
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(::stat(lockFile.toLocal8Bit().constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QVERIFY(!OtherUsersHold(other, lockFile, "-s").held());
        open = openToOthers(data);
        QVERIFY2(open.isEmpty(), qPrintable(open));
        if (earlier) {
            const Run stopped = unlessItWaits(place.launch({"stop", "--data", data}, {}, {}, true));
            QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        }
    }

    // A folder of the owner's where a lock file goes is moved aside, whole, for a lock file in its
    // place, and the command says where it went.
    void aFolderAtALockIsMovedAsideAndNamed_data()
    {
        rowsForEachUser("lock", {"backend.lock", "gateway.lock"});
    }
    void aFolderAtALockIsMovedAsideAndNamed()
    {
        QFETCH(QString, who);
        QFETCH(QString, lock);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok"), lockFile = data + u'/' + lock;
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        QFile::remove(lockFile);
        QVERIFY(QDir().mkdir(lockFile));
        QVERIFY(BackendScript::writeFile(lockFile + "/anteckning", "min\n") && place.give(lockFile));

        const Run run = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QRegularExpressionMatch moved =
            QRegularExpression("moved to (" + QRegularExpression::escape(lockFile) + "\\.[0-9a-f]+),").match(run.err);
        QVERIFY2(moved.hasMatch(), qPrintable(run.err));
        QCOMPARE(readBytes(moved.captured(1) + "/anteckning"), QByteArray("min\n"));
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(lockFile).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        QProcess::execute("rm", {"-rf", moved.captured(1)});
    }

    // A folder of the owner's whose backend root ran, as an earlier build let it: its cluster (in
    // db/, or outside under a closed parent) PostgreSQL's user's, its gateway root's, made here
    // by root's start of the folder as root's and the folder then given back (db/ and the files
    // in it left as they are). The owner's start says whose the database is and how to get it
    // back, never that it is missing, and changes nothing; the owner's stop fails so, leaving
    // what finds the gateway; root's start is refused with that way back, while root's status
    // and stop end the backend, writing nothing into the folder but its lock; and after the
    // chown the sentences give, the owner's backend serves the books again.
    void backendRootRanIsHandedBack_data()
    {
        QTest::addColumn<bool>("outside");
        QTest::newRow("in the folder") << false;
        QTest::newRow("outside the folder") << true;
    }
    void backendRootRanIsHandedBack()
    {
        QFETCH(bool, outside);
        if (!isRoot())
            QSKIP("root's run of a folder of another user's is played as root only");
        Place place("owner");
        QVERIFY(place.ok());
        const QString owner = place.user;
        if (!outside)
            QVERIFY(passable(place.path));
        const QString data = place.folder("Bok");
        BackendScript::Options asRoot = place.options;
        asRoot.asUser.clear();
        auto rootRuns = [&](const QStringList& args, const QByteArray& input = {}) {
            BackendScript::Options o = asRoot;
            o.input = input;
            return BackendScript::run(args, o);
        };
        // Today's root starts no folder in one another user owns (that user could swap it for a
        // link): the place is root's while root makes and fills the folder, the owner's again after.
        const passwd* account = ::getpwnam(owner.toLocal8Bit().constData());
        QVERIFY(account);
        QCOMPARE(::chown(QFile::encodeName(place.path).constData(), 0, 0), 0);
        const Run started = rootRuns(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("handed-back");
        const Run created = rootRuns({"create-user", email, "--data", data}, password.toUtf8() + "\n");
        const QString userId = QRegularExpression("\\(([0-9a-f-]{36})\\)").match(created.out).captured(1);
        QVERIFY2(!userId.isEmpty(), qPrintable(created.err));
        const Session session = signIn(portOf(data), key, email, password);
        QCOMPARE(upload(portOf(data), key, session.access, userId + "/kvitto.pdf", pdf), 200);
        const QString base = clusterBase(data);
        QCOMPARE(base.startsWith(varLib + u'/'), outside);
        const qint64 gateway = gatewayPid(data);
        QVERIFY(gateway > 0 && alive(gateway) && postgresRuns(base));
        QCOMPARE(::chown(QFile::encodeName(place.path).constData(), account->pw_uid, account->pw_gid), 0);
        QCOMPARE(::chown(data.toLocal8Bit().constData(), account->pw_uid, account->pw_gid), 0);
        // As the earlier build wrote it, open to every user to read.
        if (outside)
            QVERIFY(QFile::setPermissions(data + "/backend.conf", QFile::permissions(data + "/backend.conf")
                                                                     | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray conf = readBytes(data + "/backend.conf");
        const QString way = "scripts/backend stop --data " + data + "), then give the folder back to " + owner + " (chown -R "
            + owner + u' ' + data + (outside ? u' ' + base : QString()) + u')';

        const Run ownersStart = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY(ownersStart.exitCode != 0);
        QVERIFY2(ownMessage(ownersStart.err, {data}) && ownersStart.err.contains(base + " is " + serviceUser + "'s")
                     && ownersStart.err.contains(way) && !ownersStart.err.contains("missing")
                     && !ownersStart.err.contains("holds none"),
                 qPrintable(ownersStart.err));
        QCOMPARE(readBytes(data + "/backend.conf"), conf);
        QVERIFY(!QFileInfo::exists(data + "/db.new"));
        QVERIFY(alive(gateway) && postgresRuns(base));

        const Run ownersStop = place.script({"stop", "--data", data});
        QVERIFY2(ownersStop.exitCode != 0, qPrintable(ownersStop.err));
        QVERIFY2(ownMessage(ownersStop.err, {data})
                     && ownersStop.err.contains("gateway (pid " + QString::number(gateway) + ") runs as root")
                     && ownersStop.err.contains(way),
                 qPrintable(ownersStop.err));
        QVERIFY(alive(gateway) && postgresRuns(base));
        QCOMPARE(gatewayPid(data), gateway);
        QVERIFY(portOf(data) > 0);

        // Left open to all meanwhile, the folder is closed by the owner's next command before it
        // acts there, PostgreSQL's user still passing through to root's database.
        QCOMPARE(::chmod(QFile::encodeName(data).constData(), 0777), 0);
        // The owner's status says that root's gateway serves the folder, never that it is stopped.
        const Run ownersStatus = place.script({"status", "--data", data});
        QVERIFY2(ownersStatus.err.contains("closed " + data + " to other users (it was mode 0777)"), qPrintable(ownersStatus.err));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(data).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0711u);
        QCOMPARE(ownersStatus.exitCode, 3);
        QVERIFY2(ownersStatus.out.contains("Gateway:     running as root (pid " + QString::number(gateway) + ")")
                     && !ownersStatus.out.contains("stopped"),
                 qPrintable(ownersStatus.out));
        QVERIFY2(ownMessage(ownersStatus.err, {data}) && ownersStatus.err.contains(way), qPrintable(ownersStatus.err));

        const Run rootsStart = rootRuns(QStringList{"start"} + startOptions(data));
        QVERIFY(rootsStart.exitCode != 0);
        QVERIFY2(ownMessage(rootsStart.err, {data}) && rootsStart.err.contains("belongs to " + owner)
                     && rootsStart.err.contains(way),
                 qPrintable(rootsStart.err));
        QStringList before = entries(data);
        const Run status = rootRuns({"status", "--data", data});
        QVERIFY2(status.exitCode == 0 && status.out.contains("Gateway:     running (pid " + QString::number(gateway)),
                 qPrintable(status.out + status.err));
        const Run stopped = rootRuns({"stop", "--data", data});
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        QVERIFY(!alive(gateway) && !postgresRuns(base));
        for (const QString& entry : entries(data))
            QVERIFY2(before.contains(entry) || entry == "backend.lock", qPrintable(entry));
        QCOMPARE(readBytes(data + "/backend.conf"), conf);

        QCOMPARE(QProcess::execute("chown", QStringList{"-R", owner, data} + (outside ? QStringList{base} : QStringList{})), 0);
        const Run back = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(back.exitCode == 0, qPrintable(back.err));
        QVERIFY(booksServed(data, email, userId));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(tst_BackendLifecycleOwners)
#include "tst_BackendLifecycleOwners.moc"
