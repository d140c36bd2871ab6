// What the lifecycle deletes, and changes the mode or owner of, it reaches from a folder it opened
// and acts on what it opened there: a link goes as a link, and a folder exchanged for a link
// while it is deleted is emptied where it went, never where the link leads. And what a reset
// deletes in each folder of the backend's: only the names and kinds the backend makes there.
#include "Decide.h"
#include "common/Changes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using instance::Made;
using instance::MadeIn;

namespace {
QByteArray enc(const QString& path) { return QFile::encodeName(path); }

bool write(const QString& path, const QByteArray& bytes = "bok\n")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Every path under dir, with its bytes (a folder: "/"), as a fingerprint of what is there.
QStringList fingerprint(const QString& dir)
{
    QStringList all;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo info(p);
        all << p.mid(dir.size()) + u' '
                + (info.isSymLink() ? "-> " + info.symLinkTarget() : info.isDir() ? QString("/") : QString::number(info.size()));
    }
    all.sort();
    return all;
}

// A folder whose names are those of a cluster's, as a precious folder of the owner's could hold.
bool precious(const QString& dir)
{
    return write(dir + "/pgdata/PG_VERSION", "15\n") && write(dir + "/pgdata/base/1/1259") && write(dir + "/cluster-id")
        && write(dir + "/postgresql.log") && write(dir + "/sock/keep") && write(dir + "/brev.txt");
}

struct Opened {
    int fd;
    explicit Opened(const QString& path) : fd(::open(enc(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~Opened() { ::close(fd); }
};

// Another program exchanging two names of a folder (renameat2's exchange) again and again, as
// another user who may rename there would, until it is ended.
class Exchanger {
public:
    Exchanger(const QString& a, const QString& b)
    {
        const QByteArray from = enc(a), to = enc(b);
        m_pid = ::fork();
        if (m_pid == 0)
            for (;;)
                ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
    }
    ~Exchanger()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};
} // namespace

class tst_InstanceRemovals : public QObject {
    Q_OBJECT

private slots:
    // What is deleted, and what stays: a link goes as a link, whatever it leads to.
    void removedThroughWhatWasOpened_data()
    {
        QTest::addColumn<QString>("kind"); // what lies at work/it
        QTest::newRow("a folder holding folders and files") << "folder";
        QTest::newRow("a link to a folder") << "link to a folder";
        QTest::newRow("a link to a file") << "link to a file";
        QTest::newRow("a folder holding a link to a folder") << "folder holding a link";
        QTest::newRow("a folder holding a named pipe and a socket") << "folder holding a pipe";
        QTest::newRow("nothing") << "nothing";
    }
    void removedThroughWhatWasOpened()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString work = dir.path() + "/work", victim = dir.path() + "/victim", it = work + "/it";
        QVERIFY(QDir().mkpath(work) && precious(victim));
        const QStringList before = fingerprint(victim);
        if (kind == "folder")
            QVERIFY(precious(it));
        else if (kind == "link to a folder")
            QCOMPARE(::symlink(enc(victim).constData(), enc(it).constData()), 0);
        else if (kind == "link to a file")
            QCOMPARE(::symlink(enc(victim + "/brev.txt").constData(), enc(it).constData()), 0);
        else if (kind == "folder holding a link")
            QVERIFY(precious(it) && ::symlink(enc(victim).constData(), enc(it + "/pgdata/base/l").constData()) == 0);
        else if (kind == "folder holding a pipe") {
            QVERIFY(precious(it) && ::mkfifo(enc(it + "/sock/.s.PGSQL.5432.lock").constData(), 0600) == 0);
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const QByteArray p = enc(it + "/sock/.s.PGSQL.5432");
            QVERIFY(size_t(p.size()) < sizeof a.sun_path);
            std::memcpy(a.sun_path, p.constData(), size_t(p.size()));
            QCOMPARE(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ::close(s);
        }
        const Opened w(work);
        QCOMPARE(common::removeAt(w.fd, "it"), 0);
        QVERIFY(!QFileInfo::exists(it) && !QFileInfo(it).isSymLink());
        QCOMPARE(fingerprint(victim), before);
        QCOMPARE(common::removeTree(it.toStdString()), 0); // nothing there: nothing to do
    }

    // Another exchanging the folder being deleted, or a folder in it, for a link to a precious
    // folder, hundreds of times: nothing of the precious folder goes, and what is deleted is the
    // folder's own, wherever the exchanges left it.
    void exchangedForALinkMeanwhile_data()
    {
        QTest::addColumn<QString>("exchanged"); // under work/, with work/swap, a link to the precious folder
        QTest::newRow("the folder given") << "db";
        QTest::newRow("a folder in it") << "db/pgdata";
    }
    void exchangedForALinkMeanwhile()
    {
        QFETCH(QString, exchanged);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString work = dir.path() + "/work", victim = dir.path() + "/victim";
        QVERIFY(QDir().mkpath(work) && precious(victim));
        QVERIFY(precious(victim + "/pgdata")); // names of the cluster's one level down too
        const QStringList before = fingerprint(victim);
        const QString swap = QFileInfo(work + u'/' + exchanged).path() + "/swap";
        const Opened w(work);
        for (int round = 0; round < 300; ++round) {
            QVERIFY(precious(work + "/db"));
            QVERIFY(precious(work + "/db/pgdata"));
            QCOMPARE(::symlink(enc(victim).constData(), enc(swap).constData()), 0);
            {
                Exchanger other(work + u'/' + exchanged, swap);
                common::removeAt(w.fd, "db");
            }
            QCOMPARE(fingerprint(victim), before);
            QVERIFY(QDir(work).removeRecursively() && QDir().mkpath(work));
        }
    }

    // A folder below the one open is opened only where no link lies on the way, nor at its end,
    // and never above it.
    void folderOpenedBeneath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error"); // 0: opened
        QTest::newRow("a folder") << "a" << 0;
        QTest::newRow("a folder below") << "a/b" << 0;
        QTest::newRow("a link at its end") << "a/l" << ENOTDIR; // a link is no folder
        QTest::newRow("a link on the way") << "l/b" << ELOOP;
        QTest::newRow("a file") << "a/f" << ENOTDIR;
        QTest::newRow("not there") << "a/x" << ENOENT;
        QTest::newRow("above it") << "a/../../victim" << EXDEV;
        QTest::newRow("an absolute path") << "/tmp" << EXDEV;
    }
    void folderOpenedBeneath()
    {
        QFETCH(QString, path);
        QFETCH(int, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString work = dir.path() + "/work";
        QVERIFY(QDir().mkpath(work + "/a/b") && QDir().mkpath(dir.path() + "/victim") && write(work + "/a/f"));
        QCOMPARE(::symlink("b", enc(work + "/a/l").constData()), 0);
        QCOMPARE(::symlink("a", enc(work + "/l").constData()), 0);
        const Opened w(work);
        const int fd = common::openFolderAt(w.fd, path.toStdString());
        const int got = fd < 0 ? errno : 0;
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(got, error);
    }

    // A mode or an owner is changed on what was opened: a link at the name is refused, or
    // changed as a link, and what it leads to stays as it was; a named pipe holds up nothing.
    void modeAndOwnerOnWhatWasOpened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a named pipe") << "pipe";
        QTest::newRow("a link to a folder") << "link";
    }
    void modeAndOwnerOnWhatWasOpened()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString work = dir.path() + "/work", victim = dir.path() + "/victim", it = work + "/it";
        QVERIFY(QDir().mkpath(work) && precious(victim) && ::chmod(enc(victim).constData(), 0755) == 0);
        if (kind == "folder")
            QVERIFY(QDir().mkpath(it));
        else if (kind == "pipe")
            QCOMPARE(::mkfifo(enc(it).constData(), 0644), 0);
        else
            QCOMPARE(::symlink(enc(victim).constData(), enc(it).constData()), 0);
        const Opened w(work);
        struct stat st {};
        QCOMPARE(common::changeModeAt(w.fd, "it", 0700), kind == "link" ? ELOOP : 0);
        QCOMPARE(::stat(enc(victim).constData(), &st), 0);
        QCOMPARE(uint(st.st_mode & 07777), 0755u);
        if (kind != "link") {
            QCOMPARE(::lstat(enc(it).constData(), &st), 0);
            QCOMPARE(uint(st.st_mode & 07777), 0700u);
        }
        const passwd* nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody)
            return; // another owner is given only by root
        QCOMPARE(common::changeOwnerAt(w.fd, "it", nobody->pw_uid, gid_t(-1), true), 0);
        QCOMPARE(::lstat(enc(it).constData(), &st), 0);
        QCOMPARE(st.st_uid, nobody->pw_uid);
        QDirIterator all(victim, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QCOMPARE(::stat(enc(victim).constData(), &st), 0);
        QCOMPARE(st.st_uid, ::geteuid());
        while (all.hasNext()) {
            QCOMPARE(::lstat(enc(all.next()).constData(), &st), 0);
            QCOMPARE(st.st_uid, ::geteuid());
        }
    }

    // A folder made is of exactly the mode, whatever the umask; one there already keeps its
    // own, and a link at the name is never followed.
    void folderMadeOfItsMode_data()
    {
        QTest::addColumn<QString>("there"); // what lies at the name first
        QTest::addColumn<int>("error");
        QTest::addColumn<uint>("mode");     // of the folder at the name afterwards
        QTest::newRow("nothing") << "nothing" << 0 << 0711u;
        QTest::newRow("a folder of mode 0755") << "folder" << 0 << 0755u;
        QTest::newRow("a link to a folder") << "link" << ENOTDIR << 0755u;
    }
    void folderMadeOfItsMode()
    {
        QFETCH(QString, there);
        QFETCH(int, error);
        QFETCH(uint, mode);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString work = dir.path() + "/work", victim = dir.path() + "/victim", it = work + "/it";
        QVERIFY(QDir().mkpath(work) && QDir().mkpath(victim) && ::chmod(enc(victim).constData(), 0755) == 0);
        if (there == "folder")
            QVERIFY(QDir().mkpath(it) && ::chmod(enc(it).constData(), 0755) == 0);
        if (there == "link")
            QCOMPARE(::symlink(enc(victim).constData(), enc(it).constData()), 0);
        const Opened w(work);
        const mode_t was = ::umask(0);
        bool made = false;
        const int fd = common::makeFolderAt(w.fd, "it", 0711, &made);
        const int got = fd < 0 ? errno : 0;
        ::umask(was);
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(got, error);
        QCOMPARE(made, there == "nothing");
        struct stat st {};
        QCOMPARE(::stat(enc(it).constData(), &st), 0);
        QCOMPARE(uint(st.st_mode & 07777), mode);
    }

    // What a reset deletes in each of the backend's folders: the names and kinds the backend
    // makes there, nothing else.
    void whatTheBackendMakes_data()
    {
        QTest::addColumn<int>("where");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("made");
        const int ours = int(Made::Backends), not_ = int(Made::NotMadeThere), folderForFile = int(Made::FolderForFile);
        auto row = [](const char* name, MadeIn where, const char* entry, bool folder, int made) {
            QTest::newRow(name) << int(where) << QString::fromUtf8(entry) << folder << made;
        };
        row("db/: pgdata", MadeIn::Cluster, "pgdata", true, ours);
        row("db/: its log", MadeIn::Cluster, "postgresql.log", false, ours);
        row("db/: a folder as its log", MadeIn::Cluster, "postgresql.log", true, folderForFile);
        row("db/: its stamp being written", MadeIn::Cluster, "cluster-id.tmp", false, ours);
        row("db/: the owner's file", MadeIn::Cluster, "data.sqlite", false, not_);
        row("pgdata: PG_VERSION", MadeIn::Pgdata, "PG_VERSION", false, ours);
        row("pgdata: base", MadeIn::Pgdata, "base", true, ours);
        row("pgdata: pg_wal", MadeIn::Pgdata, "pg_wal", true, ours);
        row("pgdata: postmaster.pid", MadeIn::Pgdata, "postmaster.pid", false, ours);
        row("pgdata: a folder as postgresql.conf", MadeIn::Pgdata, "postgresql.conf", true, folderForFile);
        row("pgdata: the owner's file", MadeIn::Pgdata, "keep.txt", false, not_);
        row("pgdata: a name PostgreSQL gives below", MadeIn::Pgdata, "pg_internal.init", false, not_);
        row("sock: a socket", MadeIn::Sock, ".s.PGSQL.5432", false, ours);
        row("sock: its lock", MadeIn::Sock, ".s.PGSQL.5432.lock", false, ours);
        row("sock: the owner's file", MadeIn::Sock, "keep.txt", false, not_);
        row("sock: a folder named as a socket", MadeIn::Sock, ".s.PGSQL.5432", true, folderForFile);
        row("tls: the key", MadeIn::Tls, "key.pem", false, ours);
        row("tls: the certificate being written", MadeIn::Tls, "certificate.pem.tmp", false, ours);
        row("tls: the owner's file", MadeIn::Tls, "old-key.pem", false, not_);
        row("tls: a folder as the certificate", MadeIn::Tls, "certificate.pem", true, folderForFile);
        row("storage: a document", MadeIn::Storage, "0b9f3c1e-4d2a-4f6b-8c7d-9e0a1b2c3d4e", false, ours);
        row("storage: a folder named as a document", MadeIn::Storage, "0b9f3c1e-4d2a-4f6b-8c7d-9e0a1b2c3d4e", true, folderForFile);
        row("storage: one being received", MadeIn::Storage, ".upload-0123456789abcdef01234567", false, ours);
        row("storage: the owner's file", MadeIn::Storage, "kvitto.jpg", false, not_);
        row("outbox: an e-mail", MadeIn::Outbox, "20261224T101500Z-magiclink-0123456789abcdef.eml", false, ours);
        row("outbox: a folder named as an e-mail", MadeIn::Outbox, "20261224T101500Z-magiclink-0123456789abcdef.eml", true,
            folderForFile);
        row("outbox: the owner's file", MadeIn::Outbox, "brev.txt", false, not_);
    }
    void whatTheBackendMakes()
    {
        QFETCH(int, where);
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(int, made);
        QCOMPARE(int(instance::madeThere(MadeIn(where), {name.toStdString(), folder})), made);
    }
};

QTEST_GUILESS_MAIN(tst_InstanceRemovals)
#include "tst_InstanceRemovals.moc"
