// backend.conf as telmora-instance reads and writes it: byte for byte, the last line of a key
// wins, a set replaces the first line and drops later ones, and a write that fails leaves the
// old file whole and no temporary file behind.
#include "Conf.h"
#include "common/JwtSecret.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Qt Test runs each private slot as a test, and a slot ending in _data first fills the table whose
// rows its namesake then takes one at a time through QFETCH, by column name and type. The tests on
// text hand a row's bytes to the conf and secret functions and compare what comes back. The tests
// on files work in a temporary folder made anew in each run, so no row sees another's files. What
// the tests do share is the process itself: the one that lowers the file size limit has to raise
// it again before later tests write.
class tst_InstanceConf : public QObject {
    Q_OBJECT

private slots:
    // jwt-secret's secret is its first line, of at least 32 bytes; the gateway reads it by the
    // rule a start checks it by.
    void jwtSecrets_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("secret"); // empty: none
        const QByteArray s32(32, 'a');
        QTest::newRow("32 bytes") << s32 << s32;
        QTest::newRow("a line of 32") << s32 + "\n" << s32;
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("short") << QByteArray("kort\n") << QByteArray();
        // One byte under the least length; with the row of 32 this pins the bound from both sides.
        QTest::newRow("31 bytes") << QByteArray(31, 'a') << QByteArray();
        // The whole is 37 bytes, so a check of the file's size alone would let it through; only
        // the 4 bytes before the line break count.
        QTest::newRow("a short first line") << QByteArray("kort\n") + s32 << QByteArray();
    }
    void jwtSecrets()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, secret);
        const auto read = common::jwtSecretOf(bytes.toStdString());
        // No secret is folded into an empty array here, which is how the table writes "none".
        QCOMPARE(read ? QByteArray::fromStdString(*read) : QByteArray(), secret);
    }

    void valuesAreReadAsTheyAre_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        // In the file this is a backslash and an n, two bytes, and they must come back as two
        // bytes: turned into a line break they would name another folder.
        QTest::newRow("backslash n") << QByteArray("outbox=/d/Bok\\nya/outbox\n") << QByteArray("outbox")
                                     << QByteArray("/d/Bok\\nya/outbox");
        QTest::newRow("the last line wins") << QByteArray("port=1\nport=2\n") << QByteArray("port") << QByteArray("2");
        QTest::newRow("no line break at the end") << QByteArray("port=auto") << QByteArray("port") << QByteArray("auto");
        // "port" is the start of "port_file", so a match by prefix would wrongly give a value
        // here.
        QTest::newRow("a longer key is another") << QByteArray("port_file=x\n") << QByteArray("port") << QByteArray();
        // A key with nothing after = reads the same as a key that is not there: both give an empty
        // string.
        QTest::newRow("empty value") << QByteArray("cluster_id=\n") << QByteArray("cluster_id") << QByteArray();
        // Nothing is trimmed, unquoted or expanded; $HOME stays five characters of the path.
        QTest::newRow("blanks and quotes") << QByteArray("outbox=/d/Bok 'a' \"b\" $HOME/outbox\n") << QByteArray("outbox")
                                           << QByteArray("/d/Bok 'a' \"b\" $HOME/outbox");
    }
    void valuesAreReadAsTheyAre()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QCOMPARE(QByteArray::fromStdString(instance::confGet(text.toStdString(), key.toStdString())), value);
    }

    // A backend.conf is ours when a backend of Telmora's wrote it: the whole file under the
    // header of today's writer or of an earlier build's, or without one keys of ours alone with
    // values as the lifecycle writes them. Another program's file of the name is not, even
    // where its keys are named as ours.
    void ourConfIsWhatWeWrote_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ours");
        const QByteArray earlier = "# Written by scripts/backend start; read by telmora-backend.\n";
        // The conninfo values hold = themselves, so a line's key ends at its first =; split at a
        // later one, rest_conninfo would not be known as a key.
        const QByteArray whole = "cluster_base=/d/db\ncluster_id=0f3a9c\nlisten=127.0.0.1\nport=auto\n"
                                 "rest_conninfo=host=/d/db/sock port=5432 dbname=telmora user=authenticator\n"
                                 "admin_conninfo=host=/d/db/sock port=5432 dbname=telmora user=postgres\npublishable_key=sb_k\n"
                                 "redirect_prefixes=telmora-native://app/\noutbox=/d/outbox\nstorage=/d/storage\n"
                                 "jwt_secret_file=/d/jwt-secret\n";
        // Only three fields are set. The row made from this ties formatConf to isOurConf: a change
        // to what the writer puts out must still be recognised.
        instance::FolderConf conf;
        conf.clusterBase = "/d/db";
        conf.port = "54400";
        conf.outbox = "/d/outbox";
        QTest::newRow("today's") << QByteArray::fromStdString(instance::formatConf(conf)) << true;
        QTest::newRow("an earlier build's, whole") << earlier + whole << true;
        QTest::newRow("an earlier build's, a comment added by hand") << earlier + "# mina böcker\n" + whole << true;
        QTest::newRow("an earlier build's cluster, before its whole file") << QByteArray("cluster_base=/d/db\n") << true;
        QTest::newRow("an earlier build's cluster and stamp, before its whole file")
            << QByteArray("cluster_base=/var/lib/telmora/9a1b2c3d4e5f6a7b\ncluster_id=00ff12ab\n") << true;
        QTest::newRow("a port alone") << QByteArray("port=auto\n") << true;
        QTest::newRow("a number of a port alone") << QByteArray("port=54400") << true;
        // The key is one of ours, as in the whole file above, but 8080 is no address, so the value
        // decides.
        QTest::newRow("another program's listen") << QByteArray("listen=8080\n") << false;
        QTest::newRow("another program's, commented") << QByteArray("# my service\nport=8080\nlisten=0.0.0.0\n") << false;
        // No line here is wrong, yet the file is not ours: it takes at least one key of ours, not
        // just the lack of a foreign one.
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("a comment alone") << QByteArray("# settings\n") << false;
        // The header does not vouch for what follows it; one foreign key is enough to refuse the
        // file.
        QTest::newRow("our header, another program's key") << earlier + "max_connections=5\n" << false;
        // The header counts only as the first line; below a key it does not make the file ours.
        QTest::newRow("our header not first") << "port=1\n" + earlier << false;
        QTest::newRow("whole, without a header") << whole << true;
        // The two paths lie under different folders, and that is no ground for refusal: whose
        // folder the record speaks of is not judged here.
        QTest::newRow("a record of another folder's, without a header")
            << QByteArray("cluster_base=/d/annan/db\noutbox=/d/bok/outbox\n") << true;
        QTest::newRow("another program's address, without a header") << QByteArray("listen=0.0.0.0\nport=8080\n") << false;
        QTest::newRow("another program's database, without a header")
            << QByteArray("admin_conninfo=host=db.example port=5432 dbname=app\n") << false;
        QTest::newRow("a port that is none") << QByteArray("port=http\n") << false;
        QTest::newRow("a cluster relative to somewhere") << QByteArray("cluster_base=db\n") << false;
        // One line that cannot be split into key and value spoils the file, whatever the lines
        // before it hold.
        QTest::newRow("a line without =") << QByteArray("port=1\nhello\n") << false;
    }
    void ourConfIsWhatWeWrote()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ours);
        QCOMPARE(instance::isOurConf(text.toStdString()), ours);
    }

    void setReplacesTheFirstLineOnly_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("added") << QByteArray("a=1\n") << QByteArray("a=1\nport=auto\n");
        // The missing line break has to be added before the new line, else the result would be
        // "a=1port=auto".
        QTest::newRow("added to a file without a last line break") << QByteArray("a=1") << QByteArray("a=1\nport=auto\n");
        QTest::newRow("replaced in place") << QByteArray("a=1\nport=5\nb=2\n") << QByteArray("a=1\nport=auto\nb=2\n");
        // The first port line turns to auto where it stands and port=6 goes, while the line
        // between them keeps its backslash and n as they were.
        QTest::newRow("later lines dropped") << QByteArray("port=5\nb=\\n\nport=6\n") << QByteArray("port=auto\nb=\\n\n");
        QTest::newRow("empty file") << QByteArray() << QByteArray("port=auto\n");
    }
    void setReplacesTheFirstLineOnly()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(instance::confSet(text.toStdString(), "port", "auto")), expected);
    }

    void writeReplacesTheFileWhole()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("backend.conf").toStdString();
        QVERIFY(instance::writeAtomically(path, "port=1\n").empty());
        // The second write meets a file already there, so it tests replacing and not just
        // creating.
        QVERIFY(instance::writeAtomically(path, "port=2\n").empty());
        QCOMPARE(QString::fromStdString(instance::readFile(path).value_or("")), QStringLiteral("port=2\n"));
        // The listing must hold this one name, so a temporary file left beside it would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"backend.conf"});
    }

    // As a full disk does: the file cannot grow past a few bytes (the limit on a file's size
    // stands in for the missing space).
    void failedWriteLeavesTheOldFileAndNoTemporary()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("backend.conf").toStdString();
        const std::string old = "cluster_base=/d/db\nport=auto\n";
        QVERIFY(instance::writeAtomically(path, old).empty());
        // By default this signal ends the process when a write passes the limit; ignored, the
        // write fails with an error that writeAtomically can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Only the soft limit is lowered, as raising it again up to the untouched hard limit needs
        // no privilege. The old file, 29 bytes, was written before this.
        small.rlim_cur = 16;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit is put back before anything is checked, since a failing QVERIFY returns from
        // the test at once and would leave later tests unable to write. Of the 4096 bytes the
        // first 16 may still go through, so a short write can come before the error.
        const std::string why = instance::writeAtomically(path, std::string(4096, 'x'));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(!why.empty());
        QCOMPARE(instance::readFile(path).value_or(""), old);
        QVERIFY(!QFile::exists(dir.filePath("backend.conf.tmp")));
    }

    // Every file of a data folder is read by one rule: never through a link, without blocking
    // on what is no plain file, and no further than the bound; what it holds is read only from
    // a plain file within the bound, and anything else is named.
    void folderFilesAreReadByTheRule_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("why"); // the start of what is said, empty when read
        QTest::newRow("a plain file") << "file" << true << "";
        QTest::newRow("an empty file") << "empty" << true << "";
        QTest::newRow("a file as large as the bound") << "bound" << true << "";
        QTest::newRow("a byte past the bound") << "past" << false << "is 65537 bytes, more than the 65536 bytes";
        // The size is set without writing data, so 1 << 30 bytes take next to no disk space; the
        // refusal must come from the size.
        QTest::newRow("a large sparse file") << "sparse" << false << "is 1073741824 bytes, more than";
        // Nobody holds the other end, so a plain blocking open for reading would hang the test
        // here instead of failing it.
        QTest::newRow("a named pipe") << "fifo" << false << "is a named pipe, no plain file";
        QTest::newRow("a link to /dev/zero") << "zero" << false << "is a link";
        QTest::newRow("a link to a plain file") << "link" << false << "is a link";
        QTest::newRow("a folder") << "folder" << false << "is a folder, no plain file";
        QTest::newRow("a socket") << "socket" << false << "is a socket, no plain file";
        // A missing file gives no bytes but no complaint either, which sets it apart from a file
        // that is there and refused.
        QTest::newRow("nothing there") << "none" << false << "";
    }
    void folderFilesAreReadByTheRule()
    {
        QFETCH(QString, kind);
        QFETCH(bool, read);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = dir.filePath("gateway.pid");
        const QByteArray p = QFile::encodeName(path);
        QFile f(path);
        // The path is made into what the row names. For "past" the comparison adds 1 to the bound,
        // giving 65537 bytes; for the two links the path itself is the link.
        if (kind == "file")
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("4711\n") == 5);
        else if (kind == "empty")
            QVERIFY(f.open(QIODevice::WriteOnly));
        else if (kind == "bound" || kind == "past")
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(common::maxFolderFileBytes + (kind == "past"), 'x')) > 0);
        else if (kind == "sparse")
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(qint64(1) << 30));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(p.constData(), 0600), 0);
        else if (kind == "zero")
            QCOMPARE(::symlink("/dev/zero", p.constData()), 0);
        else if (kind == "link")
            QVERIFY(QFile(dir.filePath("real")).open(QIODevice::WriteOnly) && QFile::link(dir.filePath("real"), path));
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(path));
        else if (kind == "socket") {
            // bind creates the socket's entry at the path, and closing the descriptor does not
            // remove it, so it is still there to be read.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un at{};
            at.sun_family = AF_UNIX;
            std::snprintf(at.sun_path, sizeof at.sun_path, "%s", p.constData());
            QVERIFY(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
            ::close(fd);
        }
        // QFile buffers what it writes, so the bytes are sure to be in the file only after this;
        // before it the readers could find "4711" missing.
        f.close();
        // Both readers are held to the same row, so their answers may not drift apart.
        for (const common::OwnFile& file : {common::readFolderFile(path.toStdString()), common::readOwnFile(path.toStdString())}) {
            QCOMPARE(file.bytes.has_value(), read);
            QVERIFY2(QString::fromStdString(file.notRead()).startsWith(why), file.notRead().c_str());
            // startsWith is true for an empty start, so this is what makes sure that nothing is
            // said where the row expects silence.
            QCOMPARE(file.notRead().empty(), why.isEmpty());
        }
    }

    void writeIntoAMissingFolderSaysWhy()
    {
        QTemporaryDir dir;
        // The folder "gone" is never made, so the write has no place even for its temporary file
        // and must return a reason.
        const std::string why = instance::writeAtomically(dir.filePath("gone/backend.conf").toStdString(), "a=1\n");
        QVERIFY(!why.empty());
        QVERIFY(!QFile::exists(dir.filePath("gone/backend.conf.tmp")));
    }
};

// This main needs no display. The moc file is included below because the Q_OBJECT class is
// declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_InstanceConf)
#include "tst_InstanceConf.moc"
