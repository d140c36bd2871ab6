// telmora-test: backend
// A data folder moved or copied, as root and as an ordinary user: a folder moved while it runs
// stays manageable, and a copy beside its original (cp -a, cp -al) never takes the original's
// books.
#include "support/LifecycleSupport.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

using namespace Lifecycle;

class tst_BackendLifecycleCopies : public Lifecycle::Test {
    Q_OBJECT

private slots:
    // A folder moved while its backend runs stays that backend's: status finds both running,
    // the gateway goes on storing documents, a start finds it running and records the new
    // paths, and a stop ends both and frees the port. The old path is gone and stays gone.
    void folderMovedWhileRunning_data() { BackendScript::whoRows({"root", "root, closed parent", "owner"}); }
    void folderMovedWhileRunning()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("b"), moved = place.folder("b-moved");
        const Run started = place.script(QStringList{"start"} + startOptions(data, QString::number(freePort())));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("moved");
        const QString userId = createUser(place, data, email);
        QVERIFY(!userId.isEmpty());
        const int port = portOf(data);
        const qint64 gateway = gatewayPid(data), postgres = postmasterPid(clusterBase(data));
        QVERIFY(postgres > 0);

        QVERIFY(QDir().rename(data, moved));
        const Run status = place.script({"status", "--data", moved});
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));
        QVERIFY2(status.out.contains(QString::number(gateway)) && status.out.contains(QString::number(port)),
                 qPrintable(status.out));
        // A new database connection and a new file, both through the moved folder.
        const Session session = signIn(port, key, email, password);
        QCOMPARE(session.status, 200);
        QCOMPARE(upload(port, key, session.access, userId + "/kvitto.pdf", pdf), 200);
        QCOMPARE(download(port, key, session.access, userId + "/kvitto.pdf"), pdf);

        const Run again = place.script(QStringList{"start"} + startOptions(moved, QString::number(port)));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY2(!readBytes(moved + "/backend.conf").contains((data + u'/').toUtf8()), readBytes(moved + "/backend.conf"));
        QVERIFY(booksServed(moved, email, userId));

        const Run stopped = place.script({"stop", "--data", moved});
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        QCOMPARE(clusterState(clusterBase(moved)), QStringLiteral("shut down"));
        QVERIFY(!alive(gateway) && !gatewayRuns(moved));
        QVERIFY(!alive(postgres) && !postgresRuns(clusterBase(moved)));
        QVERIFY(tcpListeners(port).isEmpty());

        const Run gone = place.script({"status", "--data", data});
        QCOMPARE(gone.exitCode, 3);
        QVERIFY2(gone.out.contains(data) || gone.err.contains(data), qPrintable(gone.out + gone.err));
        QVERIFY(!QFileInfo::exists(data));
    }

    // A folder moved while it ran, whose old path another folder took meanwhile: PostgreSQL
    // cannot write its shutdown where it started (nor into that one), and the stop says it did
    // not shut down cleanly rather than that it stopped; the next start recovers the books.
    // A reset deletes the books all the same, in one go.
    void stopSaysAnUncleanShutdown_data() { rowsForEachUser("command", {"stop", "reset"}); }
    void stopSaysAnUncleanShutdown()
    {
        QFETCH(QString, who);
        QFETCH(QString, command);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("b"), moved = place.folder("b-moved");
        // Books kept as an owner keeps them: what was committed is written at once.
        QStringList options = startOptions(data);
        options.removeAll("--ephemeral");
        const Run started = place.script(QStringList{"start"} + options);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("unclean");
        const QString userId = fillBooks(place, data, email);
        QVERIFY(!userId.isEmpty());
        const QString base = clusterBase(data);
        QVERIFY(QDir().rename(data, moved));
        QVERIFY(QDir().mkpath(base + "/pgdata"));
        QVERIFY(place.give(data));

        if (command == "reset") {
            const Run reset = place.script({"reset", "--yes", "--data", moved});
            QVERIFY2(reset.exitCode == 0, qPrintable(reset.err));
            QVERIFY(!postgresRuns(clusterBase(moved)) && !QFileInfo::exists(moved + "/db/pgdata"));
            return;
        }
        const Run stopped = place.script({"stop", "--data", moved});
        QVERIFY2(stopped.exitCode != 0 && ownMessage(stopped.err, {moved}) && stopped.err.contains("did not shut down cleanly"),
                 qPrintable(stopped.err));
        QVERIFY(!postgresRuns(clusterBase(moved)));
        QVERIFY(entries(base + "/pgdata").isEmpty());
        QVERIFY(QDir(data).removeRecursively());
        options[options.indexOf("--data") + 1] = moved;
        const Run again = place.script(QStringList{"start"} + options);
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY(booksServed(moved, email, userId));
        QCOMPARE(place.script({"stop", "--data", moved}).exitCode, 0);
        QCOMPARE(clusterState(clusterBase(moved)), QStringLiteral("shut down"));
    }

    // A backend.conf copied from the folder A (its paths and stamp A's): a start of the folder it
    // was copied into is refused, naming A and the way out, and makes nothing. Copied alone, the
    // way out is A's own start or the copy removed; copied over a folder's own, adopt makes it that
    // folder's again. A's books stay A's.
    void copiedConfSaysWhatToDo_data() { BackendScript::whoRows(); }
    void copiedConfSaysWhatToDo()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(Place, place, who);
        const QString a = place.folder("A"), alone = place.folder("B"), over = place.folder("C");
        for (const QString& data : {a, over}) {
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        }
        const QString email = TestBackend::uniqueEmail("kopierad");
        const QString userId = fillBooks(place, a, email);
        QVERIFY(!userId.isEmpty());
        QCOMPARE(place.script({"stop", "--data", a}).exitCode, 0);
        QCOMPARE(place.script({"stop", "--data", over}).exitCode, 0);
        QVERIFY(QDir().mkpath(alone));
        QVERIFY(QFile::copy(a + "/backend.conf", alone + "/backend.conf"));
        QVERIFY(QFile::remove(over + "/backend.conf") && QFile::copy(a + "/backend.conf", over + "/backend.conf"));
        QVERIFY(place.give(alone) && place.give(over));
        const QByteArray ownStamp = readBytes(over + "/db/cluster-id").trimmed();

        const Run copy = place.script(QStringList{"start"} + startOptions(alone));
        QVERIFY2(copy.exitCode != 0 && ownMessage(copy.err, {alone, a}) && copy.err.contains("was copied from " + a)
                     && copy.err.contains("scripts/backend start --data " + a) && copy.err.contains("rm " + alone + "/backend.conf"),
                 qPrintable(copy.err));
        QVERIFY(!QFileInfo::exists(alone + "/db") && !QFileInfo::exists(alone + "/storage"));
        const Run copied = place.script(QStringList{"start"} + startOptions(over));
        QVERIFY2(copied.exitCode != 0 && ownMessage(copied.err, {over, a}) && copied.err.contains("was copied from " + a)
                     && copied.err.contains("scripts/backend adopt --data " + over),
                 qPrintable(copied.err));
        QVERIFY(!postgresRuns(over + "/db") && !postgresRuns(a + "/db"));

        const Run adopted = place.script({"adopt", "--data", over});
        QVERIFY2(adopted.exitCode == 0, qPrintable(adopted.err));
        QCOMPARE(confValue(over, "cluster_id").toUtf8(), ownStamp);
        const Run own = place.script(QStringList{"start"} + startOptions(over));
        QVERIFY2(own.exitCode == 0, qPrintable(own.err));
        QVERIFY(!readBytes(over + "/backend.conf").contains((a + u'/').toUtf8()));
        QCOMPARE(place.script({"stop", "--data", over}).exitCode, 0);
        QVERIFY(QFile::remove(alone + "/backend.conf"));
        const Run fresh = place.script(QStringList{"start"} + startOptions(alone));
        QVERIFY2(fresh.exitCode == 0, qPrintable(fresh.err));
        QCOMPARE(place.script({"stop", "--data", alone}).exitCode, 0);
        const Run original = place.script(QStringList{"start"} + startOptions(a));
        QVERIFY2(original.exitCode == 0, qPrintable(original.err));
        QVERIFY(booksServed(a, email, userId));
    }

    // cp -a books books-backup; mv books books2. As root under a closed parent both copies
    // name the one cluster in /var/lib/telmora: the backup is refused with the way out
    // (scripts/backend adopt), the moved original (same identity) starts on its rows, and the
    // backup's reset deletes none of them. Where the record is an earlier build's (a path, no
    // identity) and that path is gone, every claimant is refused until one is adopted. An
    // ordinary user's backup holds its own copy of the cluster and runs on it.
    void backupBesideMovedOriginal_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("earlierRecord");
        QTest::newRow("root, closed parent, this build's record") << "root, closed parent" << false;
        QTest::newRow("root, closed parent, an earlier build's record") << "root, closed parent" << true;
        QTest::newRow("owner, the cluster in the folder") << "owner" << false;
    }
    void backupBesideMovedOriginal()
    {
        QFETCH(QString, who);
        QFETCH(bool, earlierRecord);
        TELMORA_PLACE(Place, place, who);
        if (earlierRecord && !checkoutEarlier())
            QSKIP("the cadcad8 build is not in this checkout's history");
        const QString books = place.folder("books"), backup = place.folder("books-backup"), books2 = place.folder("books2");
        const QString root = earlierRecord ? earlierRoot : QString();
        QStringList options = startOptions(books);
        if (earlierRecord)
            options[options.indexOf("--gateway") + 1] = earlierRoot + "/telmora-backend";
        const Run started = place.script(QStringList{"start"} + options, {}, root);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("backup");
        const QString userId = fillBooks(place, books, email, root);
        QVERIFY(!userId.isEmpty());
        QCOMPARE(place.script({"stop", "--data", books}, {}, root).exitCode, 0);
        const QString base = clusterBase(books);
        QCOMPARE(base.startsWith(varLib + u'/'), place.closedParent());

        QCOMPARE(QProcess::execute("cp", {"-a", books, backup}), 0);
        QVERIFY(QDir().rename(books, books2));

        if (!place.closedParent()) {
            const Run copy = place.script(QStringList{"start"} + startOptions(backup));
            QVERIFY2(copy.exitCode == 0, qPrintable(copy.err));
            QVERIFY(booksServed(backup, email, userId));
            QCOMPARE(place.script({"stop", "--data", backup}).exitCode, 0);
            QCOMPARE(place.script({"reset", "--yes", "--data", backup}).exitCode, 0);
            const Run kept = place.script(QStringList{"start"} + startOptions(books2));
            QVERIFY2(kept.exitCode == 0, qPrintable(kept.err));
            QVERIFY(booksServed(books2, email, userId));
            return;
        }

        // Names the database, the folder it was made for, and the way out.
        auto refusedWithTheWayOut = [&](const QString& data, const QString& madeFor) {
            const Run refused = place.script(QStringList{"start"} + startOptions(data));
            const bool ok = refused.exitCode != 0 && ownMessage(refused.err) && refused.err.contains(base)
                && refused.err.contains(QRegularExpression(QRegularExpression::escape(madeFor) + "(?![-\\w])"))
                && refused.err.contains("scripts/backend adopt --data") && !postgresRuns(base);
            if (!ok)
                qWarning().noquote() << data << refused.exitCode << refused.err;
            return ok;
        };
        QVERIFY(refusedWithTheWayOut(backup, books));
        QCOMPARE(place.script({"status", "--data", backup}).exitCode, 3);
        if (earlierRecord) {
            QVERIFY(refusedWithTheWayOut(books2, books));
            const Run adopted = place.script({"adopt", "--data", books2});
            QVERIFY2(adopted.exitCode == 0, qPrintable(adopted.err));
        }
        const Run original = place.script(QStringList{"start"} + startOptions(books2));
        QVERIFY2(original.exitCode == 0, qPrintable(original.err));
        QVERIFY(booksServed(books2, email, userId));
        // Adopting the backup is refused while the original runs the database.
        const Run taken = place.script({"adopt", "--data", backup});
        QVERIFY(taken.exitCode != 0);
        QVERIFY2(ownMessage(taken.err, {backup, books2}), qPrintable(taken.err));
        QVERIFY(booksServed(books2, email, userId));
        QCOMPARE(place.script({"stop", "--data", books2}).exitCode, 0);

        QVERIFY(refusedWithTheWayOut(backup, books2));
        place.script({"reset", "--yes", "--data", backup});
        QVERIFY(QFileInfo::exists(base + "/pgdata/PG_VERSION"));
        const Run again = place.script(QStringList{"start"} + startOptions(books2));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY(booksServed(books2, email, userId));
    }

    // cp -al shares every file of the folder's db/ with the original, so no start runs
    // PostgreSQL on them while both names are there: a start of the copy, or of the stopped
    // original, is refused as a hard-linked copy with the way out (cp -a copies the files), and
    // touches nothing. A stopped original then holds its own rows alone; a running one (its
    // socket under /tmp: a name with a blank) goes on serving and comes back from a crash with
    // every committed row. The real copy cp -a makes starts on its own files.
    void hardLinkedCopyNeverRuns_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("running");
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, stopped original", who) << who << false;
            QTest::addRow("%s, running original, its socket under /tmp", who) << who << true;
        }
    }
    void hardLinkedCopyNeverRuns()
    {
        QFETCH(QString, who);
        QFETCH(bool, running);
        TELMORA_PLACE(Place, place, who);
        const QString original = place.folder(running ? "s p" : "b1"), copy = place.folder(running ? "s pc" : "b1c");
        const QString real = place.folder(running ? "s pr" : "b1r");
        // A crash keeps every committed row only where PostgreSQL writes as it does for an owner.
        QStringList options = startOptions(original);
        if (running)
            options.removeAll("--ephemeral");
        const Run started = place.script(QStringList{"start"} + options);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("linked");
        const QString userId = fillBooks(place, original, email);
        QVERIFY(!userId.isEmpty());
        const QString base = clusterBase(original);
        QCOMPARE(base, original + "/db");
        const qint64 postgres = postmasterPid(base);
        if (!running)
            QCOMPARE(place.script({"stop", "--data", original}).exitCode, 0);
        QCOMPARE(QProcess::execute("cp", {"-al", original, copy}), 0);
        auto refusedAsLinked = [&](const Run& run, const QString& data) {
            const bool ok = run.exitCode != 0 && ownMessage(run.err, {data}) && run.err.contains("hard-linked copy")
                && run.err.contains("cp -a ") && !run.err.contains("PostgreSQL did not start");
            if (!ok)
                qWarning().noquote() << data << run.exitCode << run.err;
            return ok;
        };

        const Run copied = place.script(QStringList{"start"} + startOptions(copy, QString::number(freePort())));
        const QString copyEmail = TestBackend::uniqueEmail("linked-copy");
        if (running) {
            QVERIFY(postmasterPid(base) == postgres && alive(postgres));
            QCOMPARE(clusterState(base), QStringLiteral("in production"));
        } else {
            if (copied.exitCode == 0) { // rows and updates of the copy's own
                QVERIFY(!createUser(place, copy, copyEmail).isEmpty());
                QCOMPARE(place.script({"stop", "--data", copy}).exitCode, 0);
            }
            const Run whileLinked = place.script(QStringList{"start"} + startOptions(original));
            if (whileLinked.exitCode == 0) {
                QVERIFY2(signIn(portOf(original), key, copyEmail, password).status != 200, "the original holds the copy's rows");
                QCOMPARE(place.script({"stop", "--data", original}).exitCode, 0);
            }
            QVERIFY(refusedAsLinked(whileLinked, original));
        }
        QVERIFY(refusedAsLinked(copied, copy));
        QCOMPARE(place.script({"status", "--data", copy}).exitCode, 3);
        const QString later = TestBackend::uniqueEmail("linked-later");
        if (running) { // more committed rows, then a crash
            QVERIFY(!createUser(place, original, later).isEmpty());
            QCOMPARE(::kill(pid_t(postgres), SIGKILL), 0);
            QElapsedTimer waited;
            waited.start();
            while (startWorksIn(0, base + "/pgdata") && waited.elapsed() < 30000)
                QThread::msleep(20);
        }

        // The way out: a copy of its own files in place of the hard-linked one.
        QCOMPARE(QProcess::execute("cp", {"-a", copy, real}), 0);
        QVERIFY(QDir(copy).removeRecursively());
        const Run again = place.script(QStringList{"start"} + options);
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        if (running)
            QCOMPARE(signIn(portOf(original), key, later, password).status, 200);
        QVERIFY(booksServed(original, email, userId));
        QVERIFY(signIn(portOf(original), key, copyEmail, password).status != 200);
        // A copy of books kept without --ephemeral is started as they were.
        QStringList realOptions = startOptions(real, QString::number(freePort()));
        if (running)
            realOptions.removeAll("--ephemeral");
        const Run ownFiles = place.script(QStringList{"start"} + realOptions);
        QVERIFY2(ownFiles.exitCode == 0, qPrintable(ownFiles.err));
        QVERIFY(booksServed(real, email, userId));
        QVERIFY(booksServed(original, email, userId));
    }

    // The folder's db/ moved to another disk, a link to it left in its place, and then cp -a
    // made a backup, whose db/ is that link too. The original goes on with its books through
    // the link; the backup is refused as a copy with the way out (adopt, or a database of its
    // own in place of the link), whether the original runs or not, and its stop, status and
    // reset leave the original's PostgreSQL running and its books whole. The way out works.
    void linkedDatabaseIsNotACopysOwn_data() { BackendScript::whoRows(); }
    void linkedDatabaseIsNotACopysOwn()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(Place, place, who);
        const QString original = place.folder("Bok"), backup = place.folder("Bok kopia"), disk = place.path + "/disk";
        const Run started = place.script(QStringList{"start"} + startOptions(original));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("linked-db");
        const QString userId = fillBooks(place, original, email);
        QVERIFY(!userId.isEmpty());
        QCOMPARE(place.script({"stop", "--data", original}).exitCode, 0);
        QVERIFY(QDir().mkpath(disk));
        QVERIFY(QDir().rename(original + "/db", disk + "/db"));
        QVERIFY(QFile::link(disk + "/db", original + "/db"));
        QVERIFY(place.give(place.path));
        const Run linked = place.script(QStringList{"start"} + startOptions(original));
        QVERIFY2(linked.exitCode == 0, qPrintable(linked.err));
        QVERIFY(booksServed(original, email, userId));
        QCOMPARE(place.script({"stop", "--data", original}).exitCode, 0);
        QCOMPARE(QProcess::execute("cp", {"-a", original, backup}), 0);
        auto refusedAsCopy = [&](const Run& run) {
            const bool ok = run.exitCode != 0 && ownMessage(run.err, {backup}) && run.err.contains("copy of " + original)
                && run.err.contains("scripts/backend adopt --data '" + backup + "'") && run.err.contains("cp -a " + disk + "/db");
            if (!ok)
                qWarning().noquote() << run.exitCode << run.err;
            return ok;
        };

        QVERIFY(refusedAsCopy(place.script(QStringList{"start"} + startOptions(backup))));
        const Run again = place.script(QStringList{"start"} + startOptions(original));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        const qint64 gateway = gatewayPid(original), postgres = postmasterPid(disk + "/db");
        QVERIFY(refusedAsCopy(place.script(QStringList{"start"} + startOptions(backup))));
        QCOMPARE(place.script({"status", "--data", backup}).exitCode, 3);
        QCOMPARE(place.script({"stop", "--data", backup}).exitCode, 0);
        QVERIFY(alive(gateway) && alive(postgres));
        QVERIFY(booksServed(original, email, userId));
        QCOMPARE(place.script({"reset", "--yes", "--data", backup}).exitCode, 0);
        QVERIFY(alive(postgres) && QFileInfo::exists(disk + "/db/pgdata/PG_VERSION"));
        QVERIFY(booksServed(original, email, userId));
        QCOMPARE(place.script({"status", "--data", original}).exitCode, 0);

        // The way out: a copy with a database of its own in place of the link.
        QCOMPARE(place.script({"stop", "--data", original}).exitCode, 0);
        QCOMPARE(QProcess::execute("cp", {"-a", original, backup + "2"}), 0);
        place.track(backup + "2");
        QVERIFY(QFile::remove(backup + "2/db"));
        QCOMPARE(QProcess::execute("cp", {"-a", disk + "/db", backup + "2/db"}), 0);
        const Run own = place.script(QStringList{"start"} + startOptions(backup + "2"));
        QVERIFY2(own.exitCode == 0, qPrintable(own.err));
        QVERIFY(booksServed(backup + "2", email, userId));
        const Run back = place.script(QStringList{"start"} + startOptions(original));
        QVERIFY2(back.exitCode == 0, qPrintable(back.err));
        QVERIFY(booksServed(original, email, userId));
        QVERIFY(postmasterPid(disk + "/db") != postmasterPid(backup + "2/db"));
    }

    // As root under a closed parent, a copy (cp -a) records the original's database outside
    // both folders. An adopt of the copy while a start of the original is under way (held here
    // while its PostgreSQL reads its settings) waits for that start and is then refused: the
    // record goes on naming the original, which serves; the copy neither starts on the database
    // nor deletes it with a reset.
    void adoptWaitsForAStartOfTheOriginal_data() { BackendScript::whoRows({"root, closed parent"}); }
    void adoptWaitsForAStartOfTheOriginal()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(Place, place, who);
        const QString original = place.folder("ar1"), backup = place.folder("ar1-bk");
        const Run started = place.script(QStringList{"start"} + startOptions(original));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("adopt-race");
        const QString userId = fillBooks(place, original, email);
        QVERIFY(!userId.isEmpty());
        QCOMPARE(place.script({"stop", "--data", original}).exitCode, 0);
        const QString base = clusterBase(original);
        QVERIFY(base.startsWith(varLib + u'/'));
        const QString recorded = readFile(base + "/folder");
        QCOMPARE(QProcess::execute("cp", {"-a", original, backup}), 0);

        // PostgreSQL's settings include a FIFO: the start's server waits on it, before it makes
        // its postmaster.pid, until the test has let the adopt run.
        const QString fifo = base + "/held-settings";
        const QString settings = base + "/pgdata/postgresql.conf";
        const QByteArray conf = readBytes(settings);
        QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0666), 0);
        QCOMPARE(::chmod(fifo.toLocal8Bit().constData(), 0666), 0);
        {
            QFile append(settings);
            QVERIFY(append.open(QIODevice::Append));
            QVERIFY(append.write("\ninclude '" + fifo.toUtf8() + "'\n") > 0);
        }
        auto restore = [&] {
            QFile rewrite(settings);
            if (rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate))
                rewrite.write(conf);
        };
        auto restored = qScopeGuard(restore);
        auto start = place.launch(QStringList{"start"} + startOptions(original));
        QVERIFY(start->waitForStarted());
        int held = -1;
        QElapsedTimer waited;
        waited.start();
        while (held < 0 && start->state() == QProcess::Running && waited.elapsed() < 60000) {
            held = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (held < 0)
                QThread::msleep(5);
        }
        QVERIFY2(held >= 0, "the start's PostgreSQL never read its settings");
        auto adopt = place.launch({"adopt", "--data", backup});
        QString adoptErr;
        while (adopt->state() != QProcess::NotRunning && !adoptErr.contains("waiting") && waited.elapsed() < 120000) {
            adopt->waitForReadyRead(50);
            adoptErr += QString::fromUtf8(adopt->readAllStandardError());
        }
        // PostgreSQL reads its settings again before it starts: without the FIFO, once this read is let go.
        restore();
        restored.dismiss();
        ::close(held);
        const Run startRun = BackendScript::finish(*start), adoptRun = BackendScript::finish(*adopt);
        adoptErr += adoptRun.err;
        QVERIFY2(startRun.exitCode == 0, qPrintable(startRun.err));
        QCOMPARE(readFile(base + "/folder"), recorded);
        QVERIFY2(adoptRun.exitCode != 0, qPrintable(adoptErr));
        QVERIFY2(ownMessage(adoptErr, {backup, original}), qPrintable(adoptErr));
        QVERIFY(booksServed(original, email, userId));

        const Run copy = place.script(QStringList{"start"} + startOptions(backup));
        QVERIFY(copy.exitCode != 0);
        QVERIFY(!gatewayRuns(backup));
        place.script({"reset", "--yes", "--data", backup});
        QVERIFY(QFileInfo::exists(base + "/pgdata/PG_VERSION"));
        QCOMPARE(readFile(base + "/folder"), recorded);
        QVERIFY(booksServed(original, email, userId));
    }
};

QTEST_GUILESS_MAIN(tst_BackendLifecycleCopies)
#include "tst_BackendLifecycleCopies.moc"
