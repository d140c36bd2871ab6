// telmora-test: backend
// Folders the backend did not make, and files in a data folder that are not its owner's: a
// folder of another program is neither deleted nor started in, a command that finds no data
// folder makes nothing there, and a folder whose backend root ran with an earlier build is
// refused with the way back, never given an empty database in place of its books.
#include "support/LifecycleSupport.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <cstring>

#include <pwd.h>
#include <sys/stat.h>

using namespace Lifecycle;

namespace {

// Every file and folder under dir by its path there, with its bytes (a folder: "/").
QMap<QString, QByteArray> contents(const QString& dir)
{
    QMap<QString, QByteArray> all;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        all.insert(path.mid(dir.size()), QFileInfo(path).isDir() ? QByteArray("/") : readBytes(path));
    }
    return all;
}

// The arguments of the command on the folder, as an owner gives them.
QStringList commandOn(const QString& command, const QString& data, const QStringList& startOptions)
{
    if (command == "start" || command == "ensure-running")
        return QStringList{command} + startOptions;
    if (command == "reset")
        return {"reset", "--yes", "--data", data};
    if (command == "create-user")
        return {"create-user", TestBackend::uniqueEmail("foreign"), "--data", data};
    if (command == "psql")
        return {"psql", "--data", data, "--", "-c", "select 1"};
    return {command, "--data", data};
}

// The clusters in /var/lib/telmora whose record names the folder.
QStringList clustersRecording(const QString& data)
{
    QStringList found;
    for (const QString& e : entries(varLib))
        if (readFile(varLib + u'/' + e + "/folder") == data)
            found << varLib + u'/' + e;
    return found;
}

// A database in /var/lib/telmora closed to the owner, as root's run of another folder leaves
// it: a folder of PostgreSQL's user's, mode 0700, that the owner cannot look into.
// Removed when the guard goes.
struct ClosedOutside {
    QString path;
    ~ClosedOutside()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};
bool closeOutside(ClosedOutside& closed)
{
    const QString service = BackendScript::serviceUser();
    closed.path = varLib + "/annans-" + QString::number(QCoreApplication::applicationPid());
    return !service.isEmpty() && QDir().mkpath(closed.path) && BackendScript::giveTo(closed.path, service)
        && QFile::setPermissions(closed.path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class tst_BackendForeignFolders : public Lifecycle::Test {
    Q_OBJECT

    // The build of 5d9f7f8, whose root could run a folder of another user's.
    EarlierBuild rootRanBuild;
    bool buildRootRan()
    {
        rootRanBuild = earlierBuild("5d9f7f8");
        return !rootRanBuild.root.isEmpty();
    }

    // The owner's folder data, whose backend root ran with the build of 5d9f7f8 under umask 077
    // and stopped, a user with a document in its books: its backend.conf and every other file
    // root's, mode 0600, its database in /var/lib/telmora (the place's parent is closed to
    // PostgreSQL's user). The user's id, empty when the setup failed.
    QString rootRan(Place& place, const QString& data, const QString& email)
    {
        if (!buildRootRan())
            return {};
        const passwd* owner = ::getpwnam(place.user.toLocal8Bit().constData());
        if (!owner || !QDir().mkpath(data) || ::chown(data.toLocal8Bit().constData(), owner->pw_uid, owner->pw_gid) != 0)
            return {};
        // As this build makes it, open to PostgreSQL's user (that build under umask 077 made it closed).
        if (!QFileInfo::exists(varLib)
            && (!QDir().mkpath(varLib) || QProcess::execute("chmod", {"755", varLib}) != 0))
            return {};
        BackendScript::Options asRoot = place.options;
        asRoot.asUser.clear();
        asRoot.root = rootRanBuild.root;
        asRoot.vars.insert("TELMORA_BUILD_DIR", rootRanBuild.root + "/build");
        auto rootRuns = [&](const QStringList& args, const QByteArray& input = {}) {
            BackendScript::Options o = asRoot;
            o.input = input;
            return BackendScript::run(args, o);
        };
        const mode_t umask = ::umask(077);
        QStringList options = startOptions(data);
        options[options.indexOf("--gateway") + 1] = rootRanBuild.gateway;
        const Run started = rootRuns(QStringList{"start"} + options);
        const Run created = rootRuns({"create-user", email, "--data", data}, password.toUtf8() + "\n");
        const QString id = QRegularExpression("\\(([0-9a-f-]{36})\\)").match(created.out).captured(1);
        const Session session = signIn(portOf(data), key, email, password);
        const bool filled = !id.isEmpty() && upload(portOf(data), key, session.access, id + "/kvitto.pdf", pdf) == 200;
        const Run stopped = rootRuns({"stop", "--data", data});
        ::umask(umask);
        if (started.exitCode != 0 || !filled || stopped.exitCode != 0) {
            qWarning("%s", qPrintable(started.err + created.err + stopped.err));
            return {};
        }
        return id;
    }

    // The owner's folder Bok in the place, as rootRan leaves it, and what the test needs of it;
    // skip says why the row cannot be played here.
    struct RootRan {
        QString data, email, userId, base, skip;
    };
    RootRan rootRanFolder(Place& place, const QString& tag)
    {
        RootRan ran;
        if (!isRoot()) {
            ran.skip = "root's run of a folder of another user's is played as root only";
            return ran;
        }
        ran.data = place.folder("Bok");
        ran.email = TestBackend::uniqueEmail(tag);
        ran.userId = rootRan(place, ran.data, ran.email);
        if (ran.userId.isEmpty() && rootRanBuild.root.isEmpty())
            ran.skip = "the 5d9f7f8 build is not in this checkout's history, or cannot be built here";
        if (!ran.userId.isEmpty()) {
            ran.base = clusterBase(ran.data);
            place.trackBase(ran.base);
        }
        return ran;
    }

private slots:
    // A folder that is no data folder of Telmora's: another program's (a db/ and a storage/ of
    // its own beside its code), an empty one, one that is not there. No command deletes, makes
    // or starts anything there: start and reset refuse another program's folder, stop and status
    // say that there is no data folder there, and the commands that need one say so.
    void noDataFolderIsTouched_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("command");
        for (const char* who : {"root", "owner"}) {
            for (const char* command :
                 {"start", "ensure-running", "reset", "stop", "status", "adopt", "create-user", "psql", "certificate-path"})
                QTest::addRow("%s, another program's, %s", who, command) << who << "another program's" << command;
            for (const char* kind : {"empty", "missing"})
                for (const char* command : {"reset", "stop", "status", "adopt", "create-user", "psql", "certificate-path"})
                    QTest::addRow("%s, %s, %s", who, kind, command) << who << kind << command;
        }
    }
    void noDataFolderIsTouched()
    {
        QFETCH(QString, who);
        QFETCH(QString, kind);
        QFETCH(QString, command);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.path + "/app";
        if (kind == "another program's") {
            QVERIFY(BackendScript::writeFile(data + "/db/schema.rb", "ActiveRecord::Schema.define(version: 1) do\nend\n"));
            QVERIFY(BackendScript::writeFile(data + "/db/migrate/20260101000000_init.rb", "class Init; end\n"));
            QVERIFY(BackendScript::writeFile(data + "/storage/p.jpg", "\xff\xd8\xff\xe0 bild"));
            QVERIFY(BackendScript::writeFile(data + "/app/x.rb", "class X; end\n"));
        } else if (kind == "empty") {
            QVERIFY(QDir().mkpath(data));
        }
        QVERIFY(place.give(place.path));
        const QMap<QString, QByteArray> before = contents(place.path);

        const Run run = place.script(commandOn(command, data, startOptions(data)), password.toUtf8() + "\n");
        // A stop of a folder that is not there fails, as the path given was mistyped.
        const bool endsQuietly = (command == "stop" && kind != "missing") || (command == "reset" && kind != "another program's");
        const int expected = command == "status" ? 3 : endsQuietly ? 0 : 1;
        QVERIFY2(run.exitCode == expected, qPrintable(QString::number(run.exitCode) + u' ' + run.out + run.err));
        QVERIFY2(ownMessage(run.err, {data}) && run.err.contains("no data folder"), qPrintable(run.err));
        if (command == "stop")
            QVERIFY2(run.err.contains("nothing was stopped"), qPrintable(run.err));
        // No path is given where no certificate can be.
        if (command == "certificate-path")
            QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
        QCOMPARE(contents(place.path), before);
        QCOMPARE(QFileInfo::exists(data), kind != "missing");
    }

    // A folder a command refuses is refused before the command does anything there: it keeps
    // its mode (here 0755, which a start that goes on closes) and gains no file (no lock file:
    // those of a data folder here are removed first, so that one taken before the refusal
    // shows), whichever command that writes refuses it. The files a start alone reads refuse
    // only the starts.
    void refusedFolderIsUntouched_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("startsOnly"); // only start and ensure-running refuse it
        const char* all[] = {"another program's", "another user's", "in a folder others may write", "backend.conf others may write",
                             "backend.conf too large"};
        // Root reads every file, takes root's for its own, and another user's in a folder of its
        // own for what root ran there: no refusal, so no row of root's.
        const char* owners[] = {"a file another user put there", "a file the owner cannot read", "a file root left"};
        const char* starts[] = {"jwt-secret others may write", "jwt-secret empty", "outbox a link"};
        for (const char* who : {"root", "owner"}) {
            for (const char* kind : all)
                QTest::addRow("%s, %s", who, kind) << who << kind << false;
            for (const char* kind : owners)
                if (std::strcmp(who, "owner") == 0)
                    QTest::addRow("%s, %s", who, kind) << who << kind << false;
            for (const char* kind : starts)
                QTest::addRow("%s, %s", who, kind) << who << kind << true;
        }
    }
    void refusedFolderIsUntouched()
    {
        QFETCH(QString, who);
        QFETCH(QString, kind);
        QFETCH(bool, startsOnly);
        TELMORA_PLACE(Place, place, who);
        const QString other = BackendScript::otherUser();
        if ((kind.contains("another user") || kind.contains("root left")) && other.isEmpty())
            QSKIP("another user's file, or root's, is made with chown, which needs root");
        const QString parent = place.path + "/delad", data = place.folder("delad/Bok");
        QVERIFY(QDir().mkpath(parent) && place.give(parent));
        if (kind == "another program's") {
            QVERIFY(BackendScript::writeFile(data + "/src/main.c", "int main(void) { return 0; }\n"));
            QVERIFY(BackendScript::writeFile(data + "/notes.txt", "att göra\n"));
            QVERIFY(place.give(data));
        } else {
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            QVERIFY(QFile::remove(data + "/backend.lock") && QFile::remove(data + "/gateway.lock"));
        }
        const QByteArray d = QFile::encodeName(data);
        QCOMPARE(::chmod(d.constData(), 0755), 0);
        const QString file = kind.contains("jwt-secret") ? data + "/jwt-secret"
            : kind.contains("backend.conf")               ? data + "/backend.conf"
            : kind.contains("put there")                  ? data + "/gateway.pid"
                                                          : data + "/gateway.log";
        const QByteArray f = QFile::encodeName(file);
        if (kind == "another user's")
            QVERIFY(BackendScript::giveTo(data, other));
        else if (kind == "in a folder others may write")
            QCOMPARE(::chmod(QFile::encodeName(parent).constData(), 0777), 0);
        else if (kind == "a file another user put there")
            QVERIFY(BackendScript::writeFile(file, "1\n") && BackendScript::giveTo(file, other));
        else if (kind.endsWith("others may write"))
            QCOMPARE(::chmod(f.constData(), 0666), 0);
        else if (kind.endsWith("too large"))
            QVERIFY(QFile(file).resize(qint64(1) << 20));
        else if (kind.endsWith("cannot read"))
            QCOMPARE(::chmod(f.constData(), 0), 0);
        else if (kind == "a file root left")
            QCOMPARE(::chown(f.constData(), 0, 0), 0);
        else if (kind == "jwt-secret empty")
            QVERIFY(QFile(file).resize(0));
        else if (kind == "outbox a link")
            QVERIFY(QDir(data + "/outbox").removeRecursively() && QFile::link(place.path, data + "/outbox")
                    && (place.user.isEmpty() || QProcess::execute("chown", {"-h", place.user, data + "/outbox"}) == 0));
        // As it was, for the place's own reset at the end.
        auto restored = qScopeGuard([&] {
            ::chmod(QFile::encodeName(parent).constData(), 0755);
            if (kind.contains("another user") || kind == "a file root left")
                place.give(data);
            if (kind.endsWith("cannot read"))
                ::chmod(f.constData(), 0600);
        });
        const QStringList before = entries(data);

        QStringList commands{"start", "ensure-running"};
        if (!startsOnly)
            commands << QStringList{"reset", "adopt", "create-user"};
        for (const QString& command : commands) {
            const Run run = place.script(commandOn(command, data, startOptions(data)), password.toUtf8() + "\n");
            const QString said = command + ": " + QString::number(run.exitCode) + u' ' + run.out + run.err;
            QVERIFY2(run.exitCode != 0 && run.exitCode != 3 && ownMessage(run.err, {data}), qPrintable(said));
            QVERIFY2(!run.err.contains("closed "), qPrintable(said));
            struct stat st {};
            QCOMPARE(::stat(d.constData(), &st), 0);
            QCOMPARE(uint(st.st_mode & 07777), 0755u);
            QCOMPARE(entries(data), before);
        }
    }

    // Only what a backend of Telmora's wrote marks a folder as its: another program's folder that
    // holds a backend.conf of its own (its settings, not ours) beside a db/, a storage/ and the
    // owner's notes is refused by start and reset as any other program's folder is. And in a
    // data folder of Telmora's, a reset deletes db/ (its pgdata/ and sock/ too), db.new/, tls/,
    // storage/ and outbox/ only where they hold nothing but what the backend puts there, nor
    // jwt-secret and demo-user where they hold what it never writes, nor a folder in the place of
    // one of the backend's files (or named as a document or an e-mail): a file of the owner's
    // there is named, and nothing is deleted. No file of the folder changes.
    void onlyWhatWeWroteMarksAFolder_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("command");
        for (const char* who : {"root", "owner"}) {
            for (const char* conf : {"listen=8080", "a commented port"})
                for (const char* command : {"start", "reset"})
                    QTest::addRow("%s, another program's backend.conf: %s, %s", who, conf, command)
                        << who << QString::fromUtf8(conf) << command;
            for (const char* file : {"db/data.sqlite", "storage/keep.jpg", "outbox/keep.txt", "jwt-secret/keep.txt",
                                     "gateway.log/keep.txt", "demo-user", "jwt-secret", "tls/keep.txt", "db.new/keep.txt",
                                     "db/pgdata/keep.txt", "db/sock/keep.txt", "db/postgresql.log/keep.txt",
                                     "db/pgdata/postgresql.conf/keep.txt", "storage/0b9f3c1e-4d2a-4f6b-8c7d-9e0a1b2c3d4e/keep.txt",
                                     "outbox/20261224T101500Z-magiclink-0123456789abcdef.eml/keep.txt"})
                QTest::addRow("%s, a data folder with %s, reset", who, file) << who << QString::fromUtf8(file) << "reset";
        }
    }
    void onlyWhatWeWroteMarksAFolder()
    {
        QFETCH(QString, who);
        QFETCH(QString, kind);
        QFETCH(QString, command);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("app");
        const bool ours = kind.contains('/') || kind == "demo-user" || kind == "jwt-secret";
        QString foreign;
        if (ours) {
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            QCOMPARE(clusterBase(data), data + "/db");
            foreign = data + u'/' + kind;
        } else {
            const QByteArray conf = kind == "listen=8080" ? "listen=8080\n" : "# my service\nport=8080\nlisten=0.0.0.0\n";
            QVERIFY(BackendScript::writeFile(data + "/backend.conf", conf));
            QVERIFY(BackendScript::writeFile(data + "/db/data.sqlite", "SQLite format 3\0 tabeller"));
            QVERIFY(BackendScript::writeFile(data + "/storage/keep.jpg", "\xff\xd8\xff\xe0 bild"));
            QVERIFY(BackendScript::writeFile(data + "/notes.txt", "att göra\n"));
        }
        // A folder of the owner's in the place of one of the backend's files.
        const QString inPlaceOf = ours && kind.contains('/') ? data + u'/' + kind.section(u'/', 0, -2) : QString();
        if (!inPlaceOf.isEmpty() && QFileInfo(inPlaceOf).isFile())
            QVERIFY(QFile::remove(inPlaceOf));
        if (ours)
            QVERIFY(BackendScript::writeFile(foreign, "ägarens egen fil\n"));
        QVERIFY(place.give(place.path));
        // Removed again for the place's own reset at the end.
        auto cleanup = qScopeGuard([&] {
            if (!foreign.isEmpty())
                QFile::remove(foreign);
        });
        const QMap<QString, QByteArray> before = contents(place.path);

        const Run run = place.script(commandOn(command, data, startOptions(data)));
        QVERIFY2(run.exitCode != 0, qPrintable(QString::number(run.exitCode) + u' ' + run.out + run.err));
        QVERIFY2(ownMessage(run.err, {data}), qPrintable(run.err));
        // A folder where PostgreSQL reads a file of its cluster is refused as the cluster's files are
        // read, before reset looks at what it may delete: named too, and nothing done.
        const bool named = run.err.contains(foreign) && run.err.contains("nothing was deleted");
        const bool unread = !inPlaceOf.isEmpty() && run.err.contains(inPlaceOf + " is a folder, no plain file")
            && run.err.contains("Nothing was done");
        QVERIFY2(ours ? named || unread : run.err.contains("no data folder"), qPrintable(run.err));
        QCOMPARE(contents(place.path), before);
    }

    // A folder is Telmora's by a mark only Telmora writes, never by one line of one of its keys
    // or by a file's name: a project's backend.conf of its own (a port, a stamp, a secret's or
    // the documents' path) beside its code and notes, or a folder holding nothing but a file
    // named as a gateway's, or as a cluster's, whatever it says, is neither started in nor reset,
    // also beside an empty backend.lock (a lock file, which anyone may make, is no mark). Nothing
    // of it changes, and no database is made beside src/.
    void aKeyOrANameIsNoMark_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("lock"); // beside an empty backend.lock
        QTest::addColumn<QString>("command");
        struct Case {
            QString file;
            QByteArray bytes;
            bool lock = false;
        };
        const QList<Case> cases{
            {"backend.conf", "port=8080\n"},
            {"backend.conf", "cluster_id=deadbeef\n"},
            {"backend.conf", "jwt_secret_file=/etc/passwd\n"},
            {"backend.conf", "storage=/srv/x\noutbox=/srv/y\n"},
            {"gateway.log", "2026-12-24 kompilering klar\n"},
            {"demo-user", "demo@telmora.local\n"},
            {"gateway.port", "54400\n"},
            {"gateway.log", "2026-12-24 kompilering klar\n", true},
            {"demo-user", "demo@telmora.local\n", true},
            {"db.new/initdb.log", "initdb: klart\n", true},
            {"db/postgresql.log", "mina egna loggar\n", true},
        };
        for (const char* who : {"root", "owner"})
            for (const Case& c : cases)
                for (const char* command : {"start", "reset"})
                    QTest::addRow("%s, %s %s%s, %s", who, qPrintable(c.file), c.bytes.left(c.bytes.indexOf('\n')).constData(),
                                  c.lock ? " beside an empty backend.lock" : "", command)
                        << who << c.file << c.bytes << c.lock << command;
    }
    void aKeyOrANameIsNoMark()
    {
        QFETCH(QString, who);
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, lock);
        QFETCH(QString, command);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("projekt");
        QVERIFY(BackendScript::writeFile(data + u'/' + file, bytes));
        if (lock)
            QVERIFY(BackendScript::writeFile(data + "/backend.lock", {}));
        if (file == "backend.conf") {
            QVERIFY(BackendScript::writeFile(data + "/src/main.c", "int main(void) { return 0; }\n"));
            QVERIFY(BackendScript::writeFile(data + "/notes.txt", "att göra\n"));
        }
        QVERIFY(place.give(place.path));
        const QMap<QString, QByteArray> before = contents(place.path);

        const Run run = place.script(commandOn(command, data, startOptions(data)));
        QVERIFY2(run.exitCode != 0, qPrintable(QString::number(run.exitCode) + u' ' + run.out + run.err));
        // Where /var/lib/telmora holds a database closed to the owner, what a gateway that served
        // books leaves is said to be maybe root's run of the folder, whose record the owner
        // cannot read (rootRanOnlyWhereRecordMayBe).
        const bool mayBeRootRan = who == "owner" && command == "start" && (file == "gateway.log" || file == "demo-user");
        QVERIFY2(ownMessage(run.err, {data})
                     && (run.err.contains("no data folder") || (mayBeRootRan && run.err.contains("root may have run"))),
                 qPrintable(run.err));
        QCOMPARE(contents(place.path), before);
        QVERIFY(clustersRecording(data).isEmpty());
    }

    // In the owner's folder that others may write (mode 0777), holding the owner's own files
    // named as a gateway's, another user's empty backend.lock changes nothing of what a command
    // finds there: reset refuses it as before, deleting nothing, and start makes nothing there.
    void anotherUsersLockIsNoMark_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("reset") << "reset";
        QTest::newRow("start") << "start";
    }
    void anotherUsersLockIsNoMark()
    {
        QFETCH(QString, command);
        if (!isRoot())
            QSKIP("another local user is played through runuser, which needs root");
        Place place("owner");
        QVERIFY(place.ok());
        const QString other = BackendScript::otherUser();
        QVERIFY(!other.isEmpty());
        // As a home is: other users may pass through to the folder.
        QVERIFY(QFile::setPermissions(place.path, QFile::permissions(place.path) | QFile::ExeGroup | QFile::ExeOther));
        const QString data = place.folder("delad");
        QVERIFY(BackendScript::writeFile(data + "/gateway.log", "ägarens egen logg\n"));
        QVERIFY(BackendScript::writeFile(data + "/demo-user", "ägarens egen fil\n"));
        QVERIFY(place.give(data));
        QCOMPARE(::chmod(QFile::encodeName(data).constData(), 0777), 0);
        // Where /var/lib/telmora holds a database closed to the owner, a start says a gateway's
        // log may be what root's run of the folder left (aKeyOrANameIsNoMark).
        auto refused = [&](const Run& run) {
            return run.exitCode != 0 && ownMessage(run.err, {data})
                && (run.err.contains("no data folder") || (command == "start" && run.err.contains("root may have run")));
        };
        const Run before = place.script(commandOn(command, data, startOptions(data)));
        QVERIFY2(refused(before), qPrintable(QString::number(before.exitCode) + u' ' + before.err));

        QCOMPARE(QProcess::execute("runuser", {"-u", other, "--", "touch", data + "/backend.lock"}), 0);
        const QMap<QString, QByteArray> kept = contents(data);
        const Run run = place.script(commandOn(command, data, startOptions(data)));
        QVERIFY2(refused(run), qPrintable(QString::number(run.exitCode) + u' ' + run.out + run.err));
        QCOMPARE(contents(data), kept);
        QVERIFY(clustersRecording(data).isEmpty());
    }

    // A cluster that no start of Telmora's made (initdb run by hand in the folder's db/) is given
    // neither Telmora's settings nor its schema: beside an empty backend.lock the folder is no
    // data folder of Telmora's, and in a folder a first start marked (backend.conf with our
    // header alone) the start is refused, saying whose the cluster may be. Its files stay as they
    // were, and no PostgreSQL is started on it.
    void aClusterNotOursIsGivenNothing_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("beside");
        for (const char* who : {"root", "owner"})
            for (const char* beside : {"an empty backend.lock", "a first start's backend.conf"})
                QTest::addRow("%s, %s", who, beside) << who << beside;
    }
    void aClusterNotOursIsGivenNothing()
    {
        QFETCH(QString, who);
        QFETCH(QString, beside);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok"), base = data + "/db";
        if (beside == "an empty backend.lock") {
            QVERIFY(BackendScript::writeFile(data + "/backend.lock", {}));
        } else {
            // What a first start writes before anything else: its backend.conf's header alone.
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            const QByteArray conf = readBytes(data + "/backend.conf");
            QCOMPARE(place.script({"reset", "--yes", "--data", data}).exitCode, 0);
            QVERIFY(BackendScript::writeFile(data + "/backend.conf", conf.left(conf.indexOf('\n') + 1)));
        }
        QVERIFY(QDir().mkpath(base));
        QVERIFY(QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(place.give(data));
        if (isRoot() && place.user.isEmpty())
            QCOMPARE(QProcess::execute("chown", {"-R", BackendScript::serviceUser() + u':', base}), 0);
        QCOMPARE(place.asClusterOwner(pgBin() + "/initdb", {"-D", base + "/pgdata", "--no-sync"}), 0);
        const QMap<QString, QByteArray> before = contents(base);

        for (const QString& command : {QStringLiteral("start"), QStringLiteral("ensure-running")}) {
            const Run run = place.script(QStringList{command} + startOptions(data));
            const QString said = command + ": " + QString::number(run.exitCode) + u' ' + run.out + run.err;
            QVERIFY2(run.exitCode != 0 && ownMessage(run.err, {data}), qPrintable(said));
            QVERIFY2(beside == "an empty backend.lock" ? run.err.contains("no data folder")
                                                       : run.err.contains("made by no start of Telmora's")
                                                           && run.err.contains("mv " + base + u' ' + base + ".aside"),
                     qPrintable(said));
            QCOMPARE(contents(base), before);
            QVERIFY(!QFileInfo::exists(base + "/pgdata/postmaster.pid"));
        }
    }

    // Files another user put in a folder (gateway.pid and gateway.port, as into one left open to
    // others) are that user's, and are said so, each of them in one sentence, whether the folder
    // is a data folder or a new one: never taken for a sign that root ran the folder's backend,
    // though /var/lib/telmora holds a database closed to the owner. Nothing of the folder changes.
    void plantedFilesAreTheirs_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("dataFolder");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("name"); // the folder's
        for (const char* who : {"root", "owner"})
            for (const bool dataFolder : {true, false})
                for (const char* command : {"start", "status"})
                    QTest::addRow("%s, %s, %s", who, dataFolder ? "a data folder" : "a new folder", command)
                        << who << dataFolder << command << "Bok";
        // The moves the sentence gives, pasted into a shell, move the files aside and run nothing else.
        for (const char* who : {"root", "owner"})
            QTest::addRow("%s, a data folder named with a command in it, start", who)
                << who << true << "start" << "my books $(touch PWNED)";
    }
    void plantedFilesAreTheirs()
    {
        QFETCH(QString, who);
        QFETCH(bool, dataFolder);
        QFETCH(QString, command);
        QFETCH(QString, name);
        if (!isRoot())
            QSKIP("another local user is played through chown, which needs root");
        TELMORA_PLACE(Place, place, who);
        const QString other = BackendScript::otherUser();
        QVERIFY(!other.isEmpty());
        ClosedOutside closed;
        QVERIFY(closeOutside(closed));
        const QString data = place.folder(name);
        if (dataFolder) {
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        } else {
            QVERIFY(QDir().mkpath(data) && place.give(data));
        }
        const QStringList planted{data + "/gateway.pid", data + "/gateway.port"};
        QVERIFY(BackendScript::writeFile(planted[0], "1\n") && BackendScript::writeFile(planted[1], "54400\n"));
        for (const QString& p : planted)
            QVERIFY(BackendScript::giveTo(p, other));
        auto cleanup = qScopeGuard([&] {
            for (const QString& p : planted)
                QFile::remove(p); // for the place's reset at the end
        });
        const QMap<QString, QByteArray> before = contents(data);

        const Run run = place.script(commandOn(command, data, startOptions(data)));
        QVERIFY2(run.exitCode != 0 && run.exitCode != 3, qPrintable(QString::number(run.exitCode) + u' ' + run.err));
        QVERIFY2(ownMessage(run.err, {planted[0] + " and " + planted[1] + " are " + other + "'s"})
                     && run.err.contains("mv " + pasted(planted[0]) + u' ' + pasted(planted[0] + ".aside") + " && mv "
                                         + pasted(planted[1])),
                 qPrintable(run.err));
        QVERIFY2(!run.err.contains("root may have run") && !run.err.contains(varLib), qPrintable(run.err));
        QCOMPARE(contents(data), before);
        if (name == "Bok")
            return;
        const QString moves = QRegularExpression(R"(look at them \((mv .*)\), then run)").match(run.err).captured(1);
        QVERIFY2(!moves.isEmpty(), qPrintable(run.err));
        QCOMPARE(pasteAs(place, moves, place.path), 0);
        QVERIFY(!QFileInfo::exists(place.path + "/PWNED") && !QFileInfo::exists(data + "/PWNED"));
        for (const QString& p : planted)
            QVERIFY2(!QFileInfo::exists(p) && QFileInfo::exists(p + ".aside"), qPrintable(p));
        for (const QString& p : planted)
            QFile::remove(p + ".aside");
    }

    // The sentence that a database root ran with an earlier build may be the folder's comes only
    // where what the folder holds is left by a run that served books (a gateway's log, the
    // secret, the demo user's mark): not for a gateway.pid and gateway.port alone, which every
    // stop removes. And root, asked as that sentence says, names no record where none names the
    // folder, with the way to clear what is left, rather than sending the owner back to run it.
    void rootRanOnlyWhereRecordMayBe_data()
    {
        QTest::addColumn<QString>("left");
        QTest::newRow("a gateway's pid and port") << "gateway.pid gateway.port";
        QTest::newRow("a gateway's log") << "gateway.log";
    }
    void rootRanOnlyWhereRecordMayBe()
    {
        QFETCH(QString, left);
        if (!isRoot())
            QSKIP("a database closed to the owner is made by root");
        Place place("owner");
        QVERIFY(place.ok());
        ClosedOutside closed;
        QVERIFY(closeOutside(closed));
        const QString data = place.folder("Bok");
        for (const QString& name : left.split(u' '))
            QVERIFY(BackendScript::writeFile(data + u'/' + name, "4711\n"));
        QVERIFY(place.give(place.path));
        const QMap<QString, QByteArray> before = contents(data);

        const Run owner = place.script(commandOn("start", data, startOptions(data)));
        QVERIFY2(owner.exitCode != 0 && ownMessage(owner.err, {data}), qPrintable(owner.err));
        if (left != "gateway.log") {
            QVERIFY2(!owner.err.contains("root may have run") && owner.err.contains("no data folder"), qPrintable(owner.err));
        } else {
            QVERIFY2(owner.err.contains("root may have run") && owner.err.contains("scripts/backend status --data " + data),
                     qPrintable(owner.err));
            BackendScript::Options asRoot = place.options;
            asRoot.asUser.clear();
            const Run root = BackendScript::run({"status", "--data", data}, asRoot);
            QVERIFY2(root.exitCode != 0 && root.err.contains("no database in " + varLib + " is recorded for " + data)
                         && root.err.contains("mv " + data + u' ' + data + ".aside")
                         && !root.err.contains("Run the command as"),
                     qPrintable(root.err));
        }
        QCOMPARE(contents(data), before);
    }

    // The owner's folder whose backend root ran with the build of 5d9f7f8 under umask 077, its
    // files root's: no command of the owner's takes it for a new folder. Each is refused, naming
    // root's backend.conf and the way back (root's stop, then chown -R), and changes nothing:
    // no empty database is made, backend.conf stays as it was, and no sentence on the way asks
    // to remove gateway.log or finds the secret too short.
    void folderRootRanIsRefused_data()
    {
        QTest::addColumn<QString>("command");
        for (const char* command : {"start", "ensure-running", "stop", "status", "reset", "adopt", "create-user"})
            QTest::newRow(command) << command;
    }
    void folderRootRanIsRefused()
    {
        QFETCH(QString, command);
        Place place("owner");
        QVERIFY(place.ok());
        const RootRan ran = rootRanFolder(place, "root-ran");
        if (!ran.skip.isEmpty())
            QSKIP(qPrintable(ran.skip));
        QVERIFY(!ran.userId.isEmpty());
        const QString &data = ran.data, &base = ran.base;
        QVERIFY2(base.startsWith(varLib + u'/'), qPrintable(base));
        QCOMPARE(QFileInfo(data + "/backend.conf").owner(), QStringLiteral("root"));
        const QMap<QString, QByteArray> before = contents(data);

        const Run run = place.script(commandOn(command, data, startOptions(data)), password.toUtf8() + "\n");
        QVERIFY2(run.exitCode != 0 && run.exitCode != 3, qPrintable(QString::number(run.exitCode) + u' ' + run.out + run.err));
        QVERIFY2(ownMessage(run.err, {data}) && run.err.contains(data + "/backend.conf is root's")
                     && run.err.contains("scripts/backend stop --data " + data)
                     && run.err.contains("chown -R " + place.user + u' ' + data),
                 qPrintable(run.err));
        QVERIFY2(!run.err.contains("too short") && !run.err.contains("Remove"), qPrintable(run.err));
        QCOMPARE(contents(data), before);
        QCOMPARE(clustersRecording(data), QStringList{base});
    }

    // The owner's folder root ran with the build of 5d9f7f8 under umask 077, its database in
    // /var/lib/telmora, whose backend.conf is then lost: while its files are root's, once the
    // folder alone is given back, and once only the lifecycle's own files are left in it. Root,
    // who can read the record there, names that database and the chown -R that gives it back;
    // the owner, who cannot, is told that a database there may be this folder's and to ask
    // root. No command changes a file, and no start makes an empty database.
    void lostRecordIsNamed_data()
    {
        QTest::addColumn<QString>("state");
        for (const char* state : {"root's files", "the folder given back", "only the lifecycle's files"})
            QTest::newRow(state) << state;
    }
    void lostRecordIsNamed()
    {
        QFETCH(QString, state);
        Place place("owner");
        QVERIFY(place.ok());
        const RootRan ran = rootRanFolder(place, "record-lost");
        if (!ran.skip.isEmpty())
            QSKIP(qPrintable(ran.skip));
        QVERIFY(!ran.userId.isEmpty());
        const QString &data = ran.data, &base = ran.base;
        QVERIFY2(base.startsWith(varLib + u'/'), qPrintable(base));
        QVERIFY(QFile::remove(data + "/backend.conf"));
        if (state != "root's files")
            QCOMPARE(QProcess::execute("chown", {"-R", place.user, data}), 0);
        if (state == "only the lifecycle's files")
            for (const QString& e : entries(data))
                if (!e.startsWith("gateway.") && !e.startsWith("backend.lock") && e != "demo-user")
                    QVERIFY(QFileInfo(data + u'/' + e).isDir() ? QDir(data + u'/' + e).removeRecursively()
                                                               : QFile::remove(data + u'/' + e));
        const QMap<QString, QByteArray> before = contents(data);

        BackendScript::Options asRoot = place.options;
        asRoot.asUser.clear();
        for (const QString& command : {QStringLiteral("start"), QStringLiteral("status")}) {
            const Run root = BackendScript::run(commandOn(command, data, startOptions(data)), asRoot);
            QVERIFY2(root.exitCode != 0 && ownMessage(root.err, {data})
                         && root.err.contains("chown -R " + place.user + u' ' + data + u' ' + base),
                     qPrintable(command + ": " + QString::number(root.exitCode) + u' ' + root.out + root.err));
            const Run owner = place.script(commandOn(command, data, startOptions(data)));
            QVERIFY2(owner.exitCode != 0 && owner.exitCode != 3 && ownMessage(owner.err, {data})
                         && owner.err.contains(varLib) && owner.err.contains("cannot read")
                         && owner.err.contains("as root") && owner.err.contains("scripts/backend status --data " + data),
                     qPrintable(command + ": " + QString::number(owner.exitCode) + u' ' + owner.out + owner.err));
        }
        QCOMPARE(contents(data), before);
        QVERIFY(!QFileInfo::exists(data + "/db"));
        QCOMPARE(clustersRecording(data), QStringList{base});
    }

    // A file of the owner's folder that the owner cannot read (backend.conf, or a document in
    // storage/) is refused naming it and how to make it readable, and nothing is rewritten.
    void unreadableFileIsRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("backend.conf") << "backend.conf";
        QTest::newRow("a document") << "storage/kvitto.pdf";
    }
    void unreadableFileIsRefused()
    {
        QFETCH(QString, file);
        TELMORA_PLACE(Place, place, "owner");
        const QString data = place.folder("Bok");
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        if (file.startsWith("storage/")) {
            QVERIFY(BackendScript::writeFile(data + u'/' + file, pdf));
            QVERIFY(place.give(data));
        }
        const QMap<QString, QByteArray> before = contents(data);
        QVERIFY(QFile::setPermissions(data + u'/' + file, QFile::WriteOwner));
        const Run run = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY(QFile::setPermissions(data + u'/' + file, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY2(run.exitCode != 0 && ownMessage(run.err, {data + u'/' + file}) && run.err.contains("cannot be read"),
                 qPrintable(run.err));
        QCOMPARE(contents(data), before);
    }

    // A file of the folder is read by one rule for both programs: one larger than a backend
    // writes there (a sparse backend.conf or jwt-secret of 256 MiB, what it held kept first) is
    // not read into memory, nor a backend.conf that is a link to one elsewhere; the start names
    // it, and nothing of the folder changes.
    void fileReadByTheRuleIsRefused_data()
    {
        rowsForEachUser("file", {"backend.conf too large", "jwt-secret too large", "backend.conf a link"});
    }
    void fileReadByTheRuleIsRefused()
    {
        QFETCH(QString, who);
        QFETCH(QString, file);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok"), name = file.section(u' ', 0, 0), path = data + u'/' + name;
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        const QString elsewhere = place.path + "/annat/" + name;
        const qint64 size = QFileInfo(path).size();
        if (file.endsWith("a link")) {
            QVERIFY(QDir().mkpath(place.path + "/annat") && QFile::rename(path, elsewhere) && QFile::link(elsewhere, path));
            QVERIFY(place.give(place.path + "/annat") && place.give(data));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.resize(qint64(256) << 20));
        }
        auto cleanup = qScopeGuard([&] {
            if (file.endsWith("a link"))
                QFile::remove(path) && QFile::rename(elsewhere, path);
            else
                QFile(path).resize(size); // for the place's reset at the end
        });
        const QMap<QString, QByteArray> before = contents(data);

        const Run run = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(run.exitCode != 0 && ownMessage(run.err, {path})
                     && run.err.contains(file.endsWith("a link") ? "is a link" : "bytes"),
                 qPrintable(run.err));
        QCOMPARE(contents(data), before);
    }

    // ... and once root gave it back as those sentences say (root's stop, then chown -R of the
    // folder and of its database), the owner's start serves its books: also where backend.conf
    // was lost meanwhile, as the database recorded for the folder in /var/lib/telmora is found
    // and no empty one is made.
    void folderRootRanIsGivenBack_data()
    {
        QTest::addColumn<bool>("confLost");
        QTest::newRow("backend.conf kept") << false;
        QTest::newRow("backend.conf lost") << true;
    }
    void folderRootRanIsGivenBack()
    {
        QFETCH(bool, confLost);
        Place place("owner");
        QVERIFY(place.ok());
        const RootRan ran = rootRanFolder(place, "given-back");
        if (!ran.skip.isEmpty())
            QSKIP(qPrintable(ran.skip));
        QVERIFY(!ran.userId.isEmpty());
        const QString &data = ran.data, &base = ran.base, &email = ran.email, &userId = ran.userId;

        BackendScript::Options asRoot = place.options;
        asRoot.asUser.clear();
        const Run stopped = BackendScript::run({"stop", "--data", data}, asRoot);
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        QCOMPARE(QProcess::execute("chown", {"-R", place.user, data, base}), 0);
        if (confLost)
            QVERIFY(QFile::remove(data + "/backend.conf"));

        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(clusterBase(data), base);
        QVERIFY(!QFileInfo::exists(data + "/db"));
        QVERIFY(booksServed(data, email, userId));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(tst_BackendForeignFolders)
#include "tst_BackendForeignFolders.moc"
