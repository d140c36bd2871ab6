// telmora-test: backend
// Every file of a data folder and of its cluster's folder is read by one rule, as root and as an
// ordinary user: a named pipe, a link (to /dev/zero) or a file far larger than any a backend
// writes, put where backend.conf, gateway.pid, db/cluster-id or db/socket-name lie, or a named
// pipe where PostgreSQL's own tools read (postgresql.conf, PG_VERSION, ...), holds up no command
// and is read into memory by none; each command that reads it ends at once, names the file and
// says what to do, and deletes nothing.
#include "support/LifecycleSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <memory>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Lifecycle;

namespace {
// Far past the bound a folder's file is read to, yet nothing on disk (a sparse file).
constexpr qint64 largeBytes = qint64(64) << 20;
// Long enough for any of these commands on a loaded machine, short enough that a hang fails.
constexpr int promptlyMs = 90000;

// What a command that waited on a named pipe there (on an earlier build) left waiting is let go:
// its open ends once the pipe has a reader.
void releaseWriters(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
        QThread::msleep(200);
        ::close(fd);
    }
}

// What a command that waited to read a named pipe there (on an earlier build) left waiting is let
// go: its open ends once the pipe has a writer, and it reads nothing.
void releaseReaders(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
        QThread::msleep(200);
        ::close(fd);
    }
}

// Puts what the kind names at the path, owned as the file it stands for (or the folder it lies in).
bool plant(const QString& path, const QString& kind, const struct stat& as)
{
    const QByteArray p = QFile::encodeName(path);
    bool made = false;
    if (kind == "a named pipe")
        made = ::mkfifo(p.constData(), 0600) == 0;
    else if (kind == "a link to /dev/zero")
        made = ::symlink("/dev/zero", p.constData()) == 0;
    else if (kind == "a large sparse file") {
        QFile f(path);
        made = f.open(QIODevice::WriteOnly) && f.resize(largeBytes);
    } else if (kind == "a character device") // as /dev/null, which takes every write without a word
        made = ::mknod(p.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    return made && ::lchown(p.constData(), as.st_uid, as.st_gid) == 0;
}

} // namespace

class tst_BackendFolderFiles : public Lifecycle::Test {
    Q_OBJECT

    // One stopped data folder per user, with its database, shared by the rows: each row puts its
    // file back as it was. Its name holds a blank, so PostgreSQL's socket lies under /tmp, in a
    // folder its socket-name names.
    std::map<QString, std::unique_ptr<Place>> places;
    QMap<QString, QString> folders;

    Place* placeOf(const QString& who)
    {
        if (auto it = places.find(who); it != places.end())
            return it->second.get();
        auto place = std::make_unique<Place>(who);
        if (!place->skip().isEmpty() || !place->ok())
            return nullptr;
        const QString data = place->folder("Min bok");
        const Run started = place->script(QStringList{"start"} + startOptions(data));
        const Run stopped = place->script({"stop", "--data", data});
        if (started.exitCode != 0 || stopped.exitCode != 0) {
            qWarning("%s%s", qPrintable(started.err), qPrintable(stopped.err));
            return nullptr;
        }
        folders[who] = data;
        return (places[who] = std::move(place)).get();
    }

    QStringList commandOn(const QString& command, const QString& data) const
    {
        if (command == "start" || command == "ensure-running")
            return QStringList{command} + startOptions(data);
        if (command == "reset")
            return {"reset", "--yes", "--data", data};
        return {command, "--data", data};
    }

    // Runs the command, promptly or not at all: a hang fails the row.
    Run promptly(Place& place, const QStringList& args, bool& ended, const QByteArray& input = {})
    {
        auto p = place.launch(args, input, {}, true);
        ended = p->waitForStarted() && p->waitForFinished(promptlyMs);
        if (!ended) {
            ::kill(-pid_t(p->processId()), SIGKILL);
            p->waitForFinished();
        }
        return BackendScript::finish(*p);
    }

private slots:
    void cleanupTestCase() { places.clear(); }

    // For each file, each command that reads it.
    void folderFileIsReadByTheRule_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("commands");
        const QStringList everyCommand{"status", "start", "stop", "ensure-running"};
        const QList<std::pair<const char*, QStringList>> files{{"backend.conf", everyCommand + QStringList{"adopt"}},
                                                               {"gateway.pid", everyCommand},
                                                               {"db/cluster-id", {"start", "reset"}},
                                                               {"db/socket-name", {"start", "reset"}}};
        for (const char* who : {"root", "owner"})
            for (const auto& [file, commands] : files)
                for (const char* kind : {"a named pipe", "a link to /dev/zero", "a large sparse file"})
                    QTest::addRow("%s, %s %s", who, file, kind) << who << file << kind << commands;
    }
    void folderFileIsReadByTheRule()
    {
        QFETCH(QString, who);
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(QStringList, commands);
        if (who == "root" && !isRoot())
            QSKIP("run as an ordinary user: the row runs the backend as root");
        Place* place = placeOf(who);
        QVERIFY(place);
        const QString data = folders[who], path = data + u'/' + file, kept = path + ".kept";
        const QString books = clusterBase(data) + "/pgdata/PG_VERSION"; // read before backend.conf may be a pipe
        struct stat as {};
        const bool there = ::lstat(QFile::encodeName(path).constData(), &as) == 0;
        QVERIFY(there || ::lstat(QFile::encodeName(QFileInfo(path).path()).constData(), &as) == 0);
        QVERIFY(!there || QFile::rename(path, kept));
        auto restore = qScopeGuard([&] {
            QFile::remove(path);
            if (there)
                QFile::rename(kept, path);
            place->script({"stop", "--data", data}); // where a command was not refused
        });
        // Read by no step of the test itself while it stands there.
        QVERIFY(plant(path, kind, as));
        const QString words = kind == "a named pipe" ? "named pipe" : kind == "a link to /dev/zero" ? "is a link" : "bytes";

        for (const QString& command : commands) {
            auto p = place->launch(commandOn(command, data), {}, {}, true);
            QVERIFY(p->waitForStarted());
            if (!p->waitForFinished(promptlyMs)) {
                ::kill(-pid_t(p->processId()), SIGKILL);
                p->waitForFinished();
                QFAIL(qPrintable(command + " did not end with " + file + " " + kind));
            }
            const Run run = BackendScript::finish(*p);
            QVERIFY2(run.exitCode > 0 && run.exitCode < 128, qPrintable(command + ": " + QString::number(run.exitCode) + " " + run.err));
            QVERIFY2(ownMessage(run.err, {path}) && run.err.contains(words) && run.err.contains("mv " + pasted(path)),
                     qPrintable(command + ": " + run.err));
            QVERIFY2(QFileInfo::exists(books) && QFileInfo::exists(data + "/storage"),
                     qPrintable(command + " deleted the books: " + run.err));
        }
    }

    // Every file the lifecycle opens to write, and the log it hands PostgreSQL, is opened by one
    // rule: a named pipe or a character device put where the gateway's log, the cluster's log
    // (root's outside the folder too) or postmaster.pid lies holds up no start, nor the
    // ensure-running every desktop launch runs first, and is written into by none; each ends at
    // once, names the file and says what to do.
    void writtenFileIsOpenedByTheRule_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("file"); // in the data folder, or in the cluster's folder (base/)
        QTest::addColumn<QString>("kind");
        for (const char* who : {"root", "root, closed parent", "owner"})
            for (const char* file : {"gateway.log", "base/postgresql.log", "base/pgdata/postmaster.pid"})
                for (const char* kind : {"a named pipe", "a character device"})
                    if (std::strcmp(who, "root, closed parent") != 0 || std::strcmp(file, "base/postgresql.log") == 0)
                        QTest::addRow("%s, %s %s", who, file, kind) << who << file << kind;
    }
    void writtenFileIsOpenedByTheRule()
    {
        QFETCH(QString, who);
        QFETCH(QString, file);
        QFETCH(QString, kind);
        if (!isRoot())
            QSKIP("a device is made with mknod, which needs root");
        Place* place = placeOf(who);
        QVERIFY(place);
        const QString data = folders[who];
        const QString path = file.startsWith("base/") ? clusterBase(data) + file.mid(4) : data + u'/' + file;
        const QString kept = path + ".kept";
        if (who == "root, closed parent")
            QVERIFY2(path.startsWith(varLib + u'/'), qPrintable(path));
        struct stat as {};
        const bool there = ::lstat(QFile::encodeName(path).constData(), &as) == 0;
        QVERIFY(there || ::lstat(QFile::encodeName(QFileInfo(path).path()).constData(), &as) == 0);
        QVERIFY(!there || QFile::rename(path, kept));
        auto restore = qScopeGuard([&] {
            releaseWriters(path);
            QFile::remove(path);
            if (there)
                QFile::rename(kept, path);
            place->script({"stop", "--data", data}); // where a command was not refused
        });
        QVERIFY(plant(path, kind, as));
        const QString words = kind == "a named pipe" ? "named pipe" : "device";

        for (const QString& command : {QStringLiteral("start"), QStringLiteral("ensure-running")}) {
            bool ended = false;
            const Run run = promptly(*place, commandOn(command, data), ended);
            if (!ended)
                releaseWriters(path);
            QVERIFY2(ended, qPrintable(command + " did not end with " + path + " " + kind));
            QVERIFY2(run.exitCode > 0 && run.exitCode < 128, qPrintable(command + ": " + QString::number(run.exitCode) + " " + run.err));
            QVERIFY2(ownMessage(run.err, {path}) && run.err.contains(words) && run.err.contains("mv " + pasted(path)),
                     qPrintable(command + ": " + run.err));
            // (postmaster.pid is not read while it is a pipe.)
            QVERIFY2((file.endsWith("postmaster.pid") || !postgresRuns(clusterBase(data))) && !gatewayRuns(data),
                     qPrintable(command + " left the backend running"));
        }
    }

    // The files of the cluster that PostgreSQL's own tools open, and open blocking (pg_ctl before
    // anything it is asked, pg_controldata, the server pg_ctl starts): a named pipe put at one
    // while the backend runs (by the owner's mistake, or for root's cluster by PostgreSQL's user,
    // whose files they are), or while it is stopped, holds up no command and is taken for no
    // cluster whose reset was cut short. Each command that asks PostgreSQL ends at once, names
    // the file and says what to do, and stops and deletes nothing; certificate-path, which needs
    // no PostgreSQL, asks it nothing and prints the path.
    void clusterFileHoldsUpNoCommand_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("file"); // in the cluster's data directory
        QTest::addColumn<bool>("running");
        for (const char* who : {"root", "owner"}) {
            for (const char* file : {"postgresql.conf", "PG_VERSION", "postmaster.opts", "global/pg_control"})
                QTest::addRow("%s, %s", who, file) << who << file << true;
            for (const char* file : {"postgresql.conf", "PG_VERSION", "global/pg_control"})
                QTest::addRow("%s, stopped, %s", who, file) << who << file << false;
        }
    }
    void clusterFileHoldsUpNoCommand()
    {
        QFETCH(QString, who);
        QFETCH(QString, file);
        QFETCH(bool, running);
        if (who == "root" && !isRoot())
            QSKIP("run as an ordinary user: the row runs the backend as root");
        Place* place = placeOf(who);
        QVERIFY(place);
        const QString data = folders[who];
        const Run started = place->script(running ? QStringList{"start"} + startOptions(data) : QStringList{"stop", "--data", data});
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString base = clusterBase(data), path = base + "/pgdata/" + file, kept = path + ".kept";
        const qint64 postmaster = postmasterPid(base), gateway = gatewayPid(data);
        QVERIFY((postmaster > 0 && gateway > 0) == running);
        struct stat as {};
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &as) == 0);
        QVERIFY(QFile::rename(path, kept));
        auto restore = qScopeGuard([&] {
            releaseReaders(path);
            QFile::remove(path);
            QFile::rename(kept, path);
            place->script({"stop", "--data", data});
        });
        QVERIFY(plant(path, "a named pipe", as));

        const QString email = "ror@telmora.local";
        const QList<QStringList> commands{commandOn("status", data),
                                          commandOn("stop", data),
                                          {"certificate-path", "--data", data},
                                          commandOn("start", data),
                                          commandOn("ensure-running", data),
                                          {"psql", "--data", data, "--", "-At", "-c", "select 1"},
                                          {"create-user", email, "--data", data},
                                          {"set-password", email, "--data", data},
                                          commandOn("adopt", data),
                                          commandOn("reset", data)};
        for (const QStringList& args : commands) {
            const QString command = args.front();
            bool ended = false;
            const Run run = promptly(*place, args, ended, password.toUtf8() + "\n");
            if (!ended)
                releaseReaders(path);
            QVERIFY2(ended, qPrintable(command + " did not end with " + path + " a named pipe"));
            if (command == "certificate-path") {
                QVERIFY2(run.exitCode == 0 && run.out == data + "/tls/certificate.pem\n", qPrintable(run.out + run.err));
                continue;
            }
            QVERIFY2(run.exitCode > 0 && run.exitCode < 128, qPrintable(command + ": " + QString::number(run.exitCode) + " " + run.err));
            QVERIFY2(ownMessage(run.err, {path}) && run.err.contains("named pipe") && run.err.contains("mv " + pasted(path)),
                     qPrintable(command + ": " + run.err));
            QVERIFY2((running ? alive(postmaster) && alive(gateway) : !postgresRuns(base) && !gatewayRuns(data))
                         && QFileInfo::exists(data + "/storage"),
                     qPrintable(command + " stopped, started or deleted the backend: " + run.err));
        }
    }
};

QTEST_GUILESS_MAIN(tst_BackendFolderFiles)
#include "tst_BackendFolderFiles.moc"
