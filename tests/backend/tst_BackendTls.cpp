// telmora-test: backend
// The folder's certificate and key, with which its gateway proves who it is: made on the first
// start, the owner's alone (the key 0600), kept over starts, gone with a reset; one that another
// user may have put there or known is refused, never served. As root and as the owner.
#include "support/GatewayClient.h"
#include "support/LifecycleSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Lifecycle;

namespace {

struct Status {
    bool there = false, dir = false, link = false;
    uint uid = 0, mode = 0;
};
Status statusOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), st.st_uid, uint(st.st_mode & 07777)};
}
uint uidOf(const QString& user)
{
    const passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
    return pw ? pw->pw_uid : uint(-1);
}

} // namespace

class tst_BackendTls : public Lifecycle::Test {
    Q_OBJECT

    // The gateway's answer to a client that trusts the certificate alone (0: none).
    int health(int port, const QString& certificate) const
    {
        const auto client = GatewayClient::to("https://127.0.0.1:" + QString::number(port), certificate);
        client->set_connection_timeout(5);
        auto res = client->Get("/auth/v1/health", {{"apikey", key.toStdString()}});
        return res ? res->status : 0;
    }

private slots:
    // The first start makes tls/ with its pair, the owner's alone, and says where the certificate
    // is; the gateway then answers a client that trusts it alone.
    void firstStartMakesTheFoldersCertificate_data() { BackendScript::whoRows(); }
    void firstStartMakesTheFoldersCertificate()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok"), tls = data + "/tls";
        const QString certificate = tls + "/certificate.pem", privateKey = tls + "/key.pem";
        QVERIFY(!QFile::exists(tls));
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const uint owner = place.user.isEmpty() ? 0 : uidOf(place.user);
        const Status folder = statusOf(tls), keyFile = statusOf(privateKey), certificateFile = statusOf(certificate);
        QVERIFY(folder.dir && !folder.link);
        QCOMPARE(folder.uid, owner);
        QCOMPARE(folder.mode, 0700u);
        QVERIFY(keyFile.there && !keyFile.link);
        QCOMPARE(keyFile.uid, owner);
        QCOMPARE(keyFile.mode, 0600u);
        QVERIFY(certificateFile.there && !certificateFile.link);
        QCOMPARE(certificateFile.uid, owner);
        QCOMPARE(certificateFile.mode & 022, 0u);
        const int port = portOf(data);
        QVERIFY2(started.out.contains("URL:             https://127.0.0.1:" + QString::number(port) + "\n"), qPrintable(started.out));
        QVERIFY2(started.out.contains("Certificate:     " + certificate + "\n"), qPrintable(started.out));
        QVERIFY2(!started.out.contains("PRIVATE KEY") && !started.err.contains("PRIVATE KEY"), qPrintable(started.out));
        QCOMPARE(health(port, certificate), 200);
        const Run path = place.script({"certificate-path", "--data", data});
        QCOMPARE(path.exitCode, 0);
        QCOMPARE(path.out, certificate + "\n");

        // Kept as it is by a stop and a start; a reset deletes it with the books.
        const QByteArray key = readBytes(privateKey), shown = readBytes(certificate);
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        const Run again = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QCOMPARE(readBytes(privateKey), key);
        QCOMPARE(readBytes(certificate), shown);
        QCOMPARE(health(portOf(data), certificate), 200);
        const Run status = place.script({"status", "--data", data});
        QVERIFY2(status.out.contains("Certificate:     " + certificate), qPrintable(status.out));
        QCOMPARE(place.script({"reset", "--yes", "--data", data}).exitCode, 0);
        QVERIFY(!QFile::exists(tls));
    }

    // tls/ is closed to others after every start, also one the owner opened since the first.
    void everyStartClosesTheFoldersTls_data()
    {
        rowsForEachUser("mode", {"0755", "0711", "0750"});
    }
    void everyStartClosesTheFoldersTls()
    {
        QFETCH(QString, who);
        QFETCH(QString, mode);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok"), tls = data + "/tls";
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        QCOMPARE(QProcess::execute("chmod", {mode, tls}), 0);
        const QByteArray key = readBytes(tls + "/key.pem");
        const Run again = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QCOMPARE(statusOf(tls).mode, 0700u);
        QCOMPARE(readBytes(tls + "/key.pem"), key);
        QCOMPARE(health(portOf(data), tls + "/certificate.pem"), 200);
    }

    // A key with another link, which another user may have made while it could be read and kept
    // since, is refused as a known key is: named with the way out, nothing started. Moved aside
    // as the refusal says, the next start makes a new pair and serves with it.
    void aKeyWithAnotherLinkIsRefused_data() { BackendScript::whoRows(); }
    void aKeyWithAnotherLinkIsRefused()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok"), tls = data + "/tls", kept = place.path + "/kept.pem";
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        QCOMPARE(::link(QFile::encodeName(tls + "/key.pem").constData(), QFile::encodeName(kept).constData()), 0);
        const QByteArray key = readBytes(tls + "/key.pem"), certificate = readBytes(tls + "/certificate.pem");

        const Run refused = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(refused.exitCode != 0, qPrintable(refused.err));
        QVERIFY2(refused.err.contains(tls + "/key.pem has 2 links"), qPrintable(refused.err));
        QVERIFY2(ownMessage(refused.err), qPrintable(refused.err));
        QVERIFY(!gatewayRuns(data));
        QCOMPARE(readBytes(tls + "/key.pem"), key);
        QCOMPARE(readBytes(tls + "/certificate.pem"), certificate);
        const QRegularExpressionMatch mv = QRegularExpression("\\(mv (\\S+) (\\S+)\\)").match(refused.err);
        QVERIFY2(mv.hasMatch() && mv.captured(1) == tls, qPrintable(refused.err));
        QProcess moved;
        moved.setChildProcessModifier([&place] { place.become(); });
        moved.start("mv", {mv.captured(1), mv.captured(2)});
        QVERIFY(moved.waitForFinished() && moved.exitCode() == 0);

        const Run again = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY(readBytes(tls + "/key.pem") != key);
        QCOMPARE(health(portOf(data), tls + "/certificate.pem"), 200);
        QProcess::execute("rm", {"-rf", mv.captured(2), kept});
    }

    // Another user's tls/, key or certificate, one others may write, a key others may read, a
    // link, or a certificate of another key: the start is refused, names it, starts no gateway
    // and leaves what is there as it is.
    void aPlantedOrKnownPairIsRefused_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("named"); // in the data folder
        QTest::addColumn<QString>("words");
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, tls/ another user's", who) << who << "tls theirs" << "tls" << "not used";
            QTest::addRow("%s, the key another user's", who) << who << "key theirs" << "tls/key.pem" << "not used";
            QTest::addRow("%s, the certificate another user's", who) << who << "certificate theirs" << "tls/certificate.pem" << "not used";
            QTest::addRow("%s, tls/ others may write", who) << who << "tls open" << "tls" << "may be written by other users";
            QTest::addRow("%s, the key others may write", who) << who << "key open" << "tls/key.pem" << "may be written by other users";
            QTest::addRow("%s, the key others may read", who) << who << "key readable" << "tls/key.pem" << "may be read by other users (mode 0644)";
            QTest::addRow("%s, tls/ a link", who) << who << "tls link" << "tls" << "is a link";
            QTest::addRow("%s, a certificate of another key", who) << who << "another key" << "tls" << "holds no certificate and private key of it";
        }
    }
    void aPlantedOrKnownPairIsRefused()
    {
        QFETCH(QString, who);
        QFETCH(QString, plant);
        QFETCH(QString, named);
        QFETCH(QString, words);
        TELMORA_PLACE(Place, place, who);
        const QString other = BackendScript::otherUser();
        if (plant.endsWith("theirs") && other.isEmpty())
            QSKIP("only root can play another user");
        const QString data = place.folder("Bok"), tls = data + "/tls";
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);

        if (plant == "tls theirs")
            QCOMPARE(QProcess::execute("chown", {"-R", other, tls}), 0);
        else if (plant == "key theirs")
            QCOMPARE(QProcess::execute("chown", {other, tls + "/key.pem"}), 0);
        else if (plant == "certificate theirs")
            QCOMPARE(QProcess::execute("chown", {other, tls + "/certificate.pem"}), 0);
        else if (plant == "tls open")
            QCOMPARE(QProcess::execute("chmod", {"0777", tls}), 0);
        else if (plant == "key open")
            QCOMPARE(QProcess::execute("chmod", {"0666", tls + "/key.pem"}), 0);
        else if (plant == "key readable")
            QCOMPARE(QProcess::execute("chmod", {"0644", tls + "/key.pem"}), 0);
        else if (plant == "tls link") {
            // The owner's own link, to a pair of the owner's.
            QVERIFY(QFile::rename(tls, data + "/elsewhere"));
            QProcess ln;
            ln.setChildProcessModifier([&place] { place.become(); });
            ln.start("ln", {"-s", data + "/elsewhere", tls});
            QVERIFY(ln.waitForFinished() && ln.exitCode() == 0);
        } else if (plant == "another key") {
            QCOMPARE(QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                                   "-days", "2", "-subj", "/CN=Telmora local backend", "-keyout",
                                                   place.path + "/another.key", "-out", tls + "/certificate.pem"}),
                     0);
            QVERIFY(place.give(tls));
        }
        const QByteArray key = readBytes(tls + "/key.pem"), certificate = readBytes(tls + "/certificate.pem");

        const Run refused = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(refused.exitCode != 0, qPrintable(refused.err));
        QVERIFY2(refused.err.contains(data + u'/' + named) && refused.err.contains(words), qPrintable(refused.err));
        QVERIFY2(ownMessage(refused.err), qPrintable(refused.err));
        QVERIFY(!gatewayRuns(data));
        QCOMPARE(readBytes(tls + "/key.pem"), key);
        QCOMPARE(readBytes(tls + "/certificate.pem"), certificate);
        // The place's end resets the folder as its user: what the row put there goes first.
        QProcess::execute("rm", {"-rf", tls, data + "/elsewhere"});
    }
};

QTEST_GUILESS_MAIN(tst_BackendTls)
#include "tst_BackendTls.moc"
