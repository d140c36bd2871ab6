// telmora-test: backend
// Another local user can neither read the owner's books nor strand them. The gateway reads no
// settings file, secret or outbox that is not its user's own or that others may write.
#include "support/BackendScript.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The socket another user's PostgreSQL would listen on: whoever connects there is seen.
class OthersPostgres {
public:
    explicit OthersPostgres(const QString& dir)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(dir + "/.s.PGSQL.5432");
        std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
        m_ok = path.size() < qsizetype(sizeof a.sun_path) && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
            && ::chmod(path.constData(), 0777) == 0 && ::listen(m_fd, 64) == 0;
    }
    ~OthersPostgres() { ::close(m_fd); }
    bool ok() const { return m_ok; }
    // Someone connected since the last look.
    bool reached()
    {
        bool any = false;
        for (int c; (c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(c);
            any = true;
        }
        return any;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// What another user leaves readable to all: the dangerous kind, which the owner's programs could read.
QFile::Permissions readable(bool folder)
{
    const QFile::Permissions r = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    return folder ? r | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther : r;
}

} // namespace

class tst_BackendOtherUsers : public QObject {
    Q_OBJECT

    QString key;

private slots:
    void initTestCase() { key = TestBackend().publishableKey(); }

    // The gateway, started by hand, reads no settings file, secret or outbox that is not its
    // user's own or that others may write: it ends saying which, before it connects anywhere
    // (here a PostgreSQL that sees whoever connects). With the folder as the start leaves it,
    // it connects.
    void gatewayReadsOnlyItsOwnFiles_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("theirs");
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, its own files", who) << who << "" << false;
            for (const char* file : {"backend.conf", "jwt-secret", "outbox", "storage"}) {
                QTest::addRow("%s, %s of another user's", who, file) << who << file << true;
                QTest::addRow("%s, %s others may write", who, file) << who << file << false;
            }
        }
    }
    void gatewayReadsOnlyItsOwnFiles()
    {
        QFETCH(QString, who);
        QFETCH(QString, file);
        QFETCH(bool, theirs);
        BackendScript::Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        const QString other = BackendScript::otherUser();
        if (theirs && other.isEmpty())
            QSKIP("another local user's file is made with chown, which needs root");
        QVERIFY(place.ok());
        const QString data = place.path + "/Bok", listens = place.path + "/pg";
        QVERIFY(QDir().mkpath(listens));
        OthersPostgres postgres(listens);
        QVERIFY(postgres.ok());
        const QByteArray at = "host=" + QFile::encodeName(listens) + " port=5432 dbname=telmora";
        const QByteArray d = QFile::encodeName(data);
        QVERIFY(BackendScript::writeFile(data + "/backend.conf",
                                         "listen=127.0.0.1\nport=0\nrest_conninfo=" + at + " user=authenticator\nadmin_conninfo=" + at
                                             + " user=postgres\npublishable_key=" + key.toUtf8() + "\noutbox=" + d + "/outbox\nstorage="
                                             + d + "/storage\njwt_secret_file=" + d + "/jwt-secret\n"));
        QVERIFY(BackendScript::writeFile(data + "/jwt-secret", QByteArray(64, 's') + "\n"));
        QVERIFY(QDir().mkpath(data + "/outbox") && QDir().mkpath(data + "/storage"));
        QVERIFY(place.give(data));
        for (const char* f : {"/backend.conf", "/jwt-secret"})
            QVERIFY(QFile::setPermissions(data + QLatin1String(f), QFile::ReadOwner | QFile::WriteOwner));
        for (const char* f : {"", "/outbox", "/storage"})
            QVERIFY(QFile::setPermissions(data + QLatin1String(f), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString path = data + u'/' + file;
        if (!file.isEmpty()) {
            if (theirs)
                QVERIFY(BackendScript::giveTo(path, other) && QFile::setPermissions(path, readable(file == "outbox" || file == "storage")));
            else
                QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteGroup | QFile::WriteOther));
        }

        QProcess gateway;
        gateway.setChildProcessModifier([&place] { place.become(); });
        gateway.start(BackendScript::gatewayBinary(), {"--config", data + "/backend.conf", "--port-file", data + "/gateway.port"});
        QVERIFY(gateway.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        bool reached = false;
        while (!(reached = postgres.reached()) && gateway.state() != QProcess::NotRunning && waited.elapsed() < 10000)
            gateway.waitForFinished(50);
        gateway.kill();
        gateway.waitForFinished();
        const QString err = QString::fromUtf8(gateway.readAllStandardError());
        if (file.isEmpty()) {
            QVERIFY2(reached, qPrintable(err));
            return;
        }
        QVERIFY2(!reached, qPrintable("the gateway connected: " + err));
        // Named as the gateway knows it, in its folder.
        QVERIFY2(err.startsWith("telmora-backend: ") && err.contains(file) && err.contains(theirs ? other : "may be written by other users"),
                 qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(tst_BackendOtherUsers)
#include "tst_BackendOtherUsers.moc"
