// telmora-test: backend
// What the lifecycle deletes or closes, it deletes or closes where it found it: another user who
// may rename in a data folder left open to others, exchanging its db/ for a link to a folder of
// the owner's (or of root's) again and again while a reset runs, has the reset delete nothing
// of that folder; PostgreSQL's own user, exchanging the socket folder in its db/ for a link to
// a folder of root's while root starts, has root change nothing there.
#include "support/LifecycleSupport.h"
#include "support/OthersSwap.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Lifecycle;

namespace {
QByteArray enc(const QString& path) { return QFile::encodeName(path); }

// Every path under dir with its size and mode, as a fingerprint of what is there.
QStringList fingerprint(const QString& dir)
{
    QStringList all;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        struct stat st {};
        ::lstat(enc(p).constData(), &st);
        all << p.mid(dir.size()) + u' ' + QString::number(st.st_size) + u' ' + QString::number(st.st_mode & 07777, 8);
    }
    all.sort();
    return all;
}

// A folder of its own user's that holds names like a cluster's, as a precious one may: what a
// deletion through a link to it would find there.
bool precious(const QString& dir)
{
    for (const char* file : {"pgdata/PG_VERSION", "pgdata/postgresql.conf", "pgdata/base/1/1259", "pgdata/global/pg_control",
                             "cluster-id", "folder", "postgresql.log", "socket-name", "sock/brev.txt", "kvitto.pdf"}) {
        const QString path = dir + u'/' + QString::fromUtf8(file);
        QDir().mkpath(QFileInfo(path).path());
        if (!BackendScript::writeFile(path, "ägarens egen fil\n"))
            return false;
    }
    return true;
}

// A link at the path to target, made by the user (another's link, in a folder open to all).
bool linkOf(const QString& user, const QString& path, const QString& target)
{
    return ::symlink(enc(target).constData(), enc(path).constData()) == 0
        && QProcess::execute("chown", {"-h", user, path}) == 0;
}
} // namespace

class tst_BackendRemovals : public Lifecycle::Test {
    Q_OBJECT

private slots:
    // A stopped data folder, left open to all (mode 0777), and another user's link in it to a
    // folder of the runner's (the owner's home, or root's) holding names like the cluster's. That
    // user exchanges db/ and its link, again and again, while the runner resets the folder, many
    // times over: nothing of that folder is deleted or changed.
    void resetDeletesNothingALinkLeadsTo_data() { BackendScript::whoRows(); }
    void resetDeletesNothingALinkLeadsTo()
    {
        QFETCH(QString, who);
        if (!isRoot())
            QSKIP("another local user is played through runuser, which needs root");
        TELMORA_PLACE(Place, place, who);
        const QString other = BackendScript::otherUser();
        QVERIFY(!other.isEmpty());
        const QString data = place.folder("Bok"), kept = place.path + "/mall", mine = place.path + "/dyrbart";
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        QCOMPARE(clusterBase(data), data + "/db");
        // The folder as the stop left it, for each round; the cluster's data trimmed to its top.
        QCOMPARE(QProcess::execute("cp", {"-a", data, kept}), 0);
        for (const char* big : {"/db/pgdata/base", "/db/pgdata/pg_wal"})
            QVERIFY(QDir(kept + big).removeRecursively() && QDir().mkpath(kept + big) && place.give(kept + big));
        QVERIFY(precious(mine) && place.give(mine));
        QVERIFY(passable(place.path));
        const QStringList before = fingerprint(mine);
        int emptied = 0;
        for (int round = 0; round < 40; ++round) {
            QVERIFY(QDir(data).removeRecursively());
            QCOMPARE(QProcess::execute("cp", {"-a", kept, data}), 0);
            QCOMPARE(::chmod(enc(data).constData(), 0777), 0);
            QVERIFY(linkOf(other, data + "/lenk", mine));
            OthersSwap swap(other, data + "/db", data + "/lenk");
            QVERIFY(swap.ok());
            QCOMPARE(swap.first(), 0);
            const Run reset = place.script({"reset", "--yes", "--data", data});
            swap.end();
            QVERIFY2(reset.exitCode == 0 || ownMessage(reset.err), qPrintable(reset.err));
            emptied += reset.exitCode == 0 ? 1 : 0;
            const QStringList after = fingerprint(mine);
            for (const QString& file : before)
                QVERIFY2(after.contains(file), qPrintable("round " + QString::number(round) + ": " + file + " is gone or changed"));
        }
        QVERIFY(emptied > 0);
        QVERIFY(QDir(data).removeRecursively() && QDir(kept).removeRecursively());
    }

    // A reset that cannot delete a file of the backend's (here one made immutable) says what is
    // left and why, and never that the folder was emptied.
    void aResetThatCannotDeleteSaysSo_data() { BackendScript::whoRows(); }
    void aResetThatCannotDeleteSaysSo()
    {
        QFETCH(QString, who);
        if (!isRoot())
            QSKIP("a file that cannot be deleted is made with chattr +i, which needs root");
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok"), secret = data + "/jwt-secret";
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        QCOMPARE(QProcess::execute("chattr", {"+i", secret}), 0);
        auto unlocked = qScopeGuard([&] { QProcess::execute("chattr", {"-i", secret}); });
        const Run refused = place.script({"reset", "--yes", "--data", data});
        QVERIFY2(refused.exitCode != 0, qPrintable(refused.out + refused.err));
        QVERIFY2(refused.err.contains("could not delete all of " + secret + " (") && !refused.err.contains("emptied"),
                 qPrintable(refused.err));
        QVERIFY(QFileInfo::exists(secret));
        QVERIFY(!QFileInfo::exists(data + "/db"));
        unlocked.dismiss();
        QCOMPARE(QProcess::execute("chattr", {"-i", secret}), 0);
        QVERIFY(QFile::remove(secret));
    }

    // As root, PostgreSQL's user, whose db/ it is, exchanges the socket folder there with its own
    // link to a folder of root's outside the data folder (mode 0755), again and again, while root
    // starts: with the socket folder there, and with it made anew by each start. That folder's
    // mode and owner stay as they were, and so does all in it.
    void rootChangesNothingALinkLeadsTo_data()
    {
        QTest::addColumn<bool>("madeAnew");
        QTest::newRow("the socket folder there") << false;
        QTest::newRow("the socket folder made anew") << true;
    }
    void rootChangesNothingALinkLeadsTo()
    {
        QFETCH(bool, madeAnew);
        if (!isRoot())
            QSKIP("PostgreSQL's own user runs it only where root starts it");
        TELMORA_PLACE(Place, place, "root");
        const QString service = BackendScript::serviceUser();
        QVERIFY(!service.isEmpty());
        const QString data = place.folder("Bok"), roots = place.path + "/rotens";
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        const QString db = data + "/db", sock = db + "/sock", link = db + "/lenk";
        QCOMPARE(clusterBase(data), db);
        QVERIFY(QFileInfo(sock).isDir());
        QVERIFY(precious(roots) && ::chmod(enc(roots).constData(), 0755) == 0);
        const QStringList before = fingerprint(roots);
        struct stat was {};
        QCOMPARE(::stat(enc(roots).constData(), &was), 0);
        int ran = 0;
        for (int round = 0; round < 20; ++round) {
            // As the exchanges left them: the socket folder (or the link) at either name.
            if (madeAnew) {
                for (const QString& name : {sock, link})
                    QVERIFY(QFileInfo(name).isSymLink() ? QFile::remove(name) : QDir(name).removeRecursively());
            } else if (QFileInfo(sock).isSymLink() && QFileInfo(link).isDir() && !QFileInfo(link).isSymLink()) {
                QCOMPARE(::renameat2(AT_FDCWD, enc(sock).constData(), AT_FDCWD, enc(link).constData(), RENAME_EXCHANGE), 0);
            }
            if (!QFileInfo(link).isSymLink())
                QVERIFY(linkOf(service, link, roots));
            OthersSwap swap(service, sock, link);
            QVERIFY(swap.ok());
            const Run start = place.script(QStringList{"start"} + startOptions(data));
            swap.end();
            ran += start.exitCode == 0 ? 1 : 0;
            QVERIFY2(start.exitCode == 0 || ownMessage(start.err), qPrintable(start.err));
            place.script({"stop", "--data", data});
            struct stat now {};
            QCOMPARE(::stat(enc(roots).constData(), &now), 0);
            QCOMPARE(QString::number(now.st_mode & 07777, 8), QString::number(was.st_mode & 07777, 8));
            QCOMPARE(now.st_uid, was.st_uid);
            QCOMPARE(fingerprint(roots), before);
        }
        QVERIFY(ran > 0);
        // The socket folder back in its place for the place's own reset at the end.
        for (const QString& name : {sock, link})
            QVERIFY(QFileInfo(name).isSymLink() ? QFile::remove(name) : QDir(name).removeRecursively());
    }
};

QTEST_GUILESS_MAIN(tst_BackendRemovals)
#include "tst_BackendRemovals.moc"
