// telmora-test: backend
// The gateway in its data folder: it holds the folder's gateway.lock and works in the folder,
// under whatever name its binary has and wherever the folder is moved while it runs.
#include "support/BackendScript.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using BackendScript::readFile;
using BackendScript::startOptions;

class tst_GatewayFolder : public QObject {
    Q_OBJECT

    using Run = BackendScript::Run;

    QString key;

private slots:
    void initTestCase() { key = TestBackend().publishableKey(); }

    // The gateway binds a port by the rule the lifecycle reads one: 1 to 65535 in at most five
    // digits alone, or auto for a free one. Anything else ends it with a sentence before it reads
    // anything: 70000 would bind 4464, 80x port 80, and 0 a new free port at every start, which
    // --port 0 of the lifecycle refuses too.
    void gatewayBindsOnlyAPort_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("past the last port") << "70000";
        QTest::newRow("digits and more") << "80x";
        QTest::newRow("negative") << "-1";
        QTest::newRow("empty") << "";
        QTest::newRow("0") << "0";
        QTest::newRow("zeros") << "00000";
        QTest::newRow("zeros before five digits") << "0023020";
    }
    void gatewayBindsOnlyAPort()
    {
        QFETCH(QString, port);
        QProcess gateway;
        gateway.start(BackendScript::gatewayBinary(), {"--port", port, "--config", "/nonexistent/backend.conf"});
        QVERIFY(gateway.waitForFinished(10000));
        QVERIFY(gateway.exitCode() != 0);
        const QString err = QString::fromUtf8(gateway.readAllStandardError());
        QVERIFY2(err.startsWith("telmora-backend: port " + port + " is no port") && err.contains("1 to 65535"),
                 qPrintable(err));
    }

    // A gateway started under another file name is its folder's gateway all the same: it holds
    // the folder's gateway.lock (shared, a lock of the owner's alone) and works in the folder.
    // Moved while it runs, the folder goes on working: a sign-in, an upload, a REST request and
    // an e-mail, on database connections made after the move. As root and as the owner.
    void gatewayWorksInItsFolderWhereverItIsMoved_data() { BackendScript::whoRows(); }
    void gatewayWorksInItsFolderWhereverItIsMoved()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(BackendScript::Place, place, who);
        const QString data = place.path + "/bok", moved = place.path + "/bok flyttad", gw2 = place.path + "/bin/gw2";
        QVERIFY(BackendScript::writeEarlierGateway(gw2, {}));
        QVERIFY(place.give(place.path + "/bin"));
        QString pid;
        bool isMoved = false;
        auto cleanup = qScopeGuard([&] {
            BackendScript::end(pid.toLongLong());
            if (isMoved)
                QDir().rename(moved, data);
            place.script({"reset", "--yes", "--data", data});
        });
        QStringList options = startOptions(data, key) + QStringList{"--env-file", place.path + "/env.json"};
        options[options.indexOf("--gateway") + 1] = gw2;
        const Run started = place.script(QStringList{"start"} + options);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        pid = readFile(data + "/gateway.pid");
        QCOMPARE(QFileInfo("/proc/" + pid + "/exe").symLinkTarget(), gw2);
        QVERIFY(place.runs(pid.toLongLong()));

        auto holdsLock = [&pid](const QString& folder) {
            struct stat st {};
            if (::stat(QFile::encodeName(folder + "/gateway.lock").constData(), &st) != 0 || (st.st_mode & 0777) != 0600)
                return false;
            const QByteArray inode = QString::asprintf("%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                                                       static_cast<unsigned long>(st.st_ino))
                                         .toUtf8();
            for (const QByteArray& line : BackendScript::readBytes("/proc/locks").split('\n')) {
                const QList<QByteArray> f = line.simplified().split(' ');
                if (f.size() >= 6 && f[1] == "FLOCK" && f[3] == "READ" && f[4] == pid.toUtf8() && f[5] == inode)
                    return true;
            }
            return false;
        };
        QVERIFY(holdsLock(data));
        QCOMPARE(QFileInfo("/proc/" + pid + "/cwd").symLinkTarget(), QFileInfo(data).canonicalFilePath());

        const TestBackend backend(place.path + "/env.json");
        const QString email = TestBackend::uniqueEmail("moved"), password = "flyttad bok";
        const QString user = backend.createUser(email, password);
        // The connections the gateway holds end, so that what follows makes new ones: waited for,
        // as a terminated connection ends only when its server process gets to it.
        const QString others = "from pg_stat_activity where pid <> pg_backend_pid() and backend_type = 'client backend'";
        backend.exec("select pg_terminate_backend(pid) " + others);
        QTRY_COMPARE_WITH_TIMEOUT(backend.exec("select count(*) " + others).value(0).value(0), QStringLiteral("0"), 10000);

        QVERIFY(QDir().rename(data, moved));
        isMoved = true;
        QCOMPARE(QFileInfo("/proc/" + pid + "/cwd").symLinkTarget(), QFileInfo(moved).canonicalFilePath());
        QVERIFY(holdsLock(moved));

        const QString token = backend.accessToken(email, password);
        QVERIFY(!token.isEmpty());
        const auto upload = backend.request("POST", "/storage/v1/object/bookkeeping-documents/" + user + "/kvitto.pdf",
                                            backend.apiHeaders(token) + TestBackend::Headers{{"Content-Type", "application/pdf"}},
                                            "%PDF-1.4 flyttad");
        QVERIFY2(upload.status == 200, upload.body.constData());
        const QStringList stored = QDir(moved + "/storage").entryList(QDir::Files);
        QVERIFY(std::any_of(stored.begin(), stored.end(),
                            [&](const QString& f) { return BackendScript::readBytes(moved + "/storage/" + f) == "%PDF-1.4 flyttad"; }));
        const auto rest = backend.request("GET", "/rest/v1/businesses?select=id", backend.apiHeaders(token));
        QVERIFY2(rest.status == 200, rest.body.constData());
        const auto mail = backend.request("POST", "/auth/v1/recover", backend.apiHeaders(),
                                          QJsonDocument(QJsonObject{{"email", email},
                                                                    {"code_challenge", QString(43, 'c')},
                                                                    {"code_challenge_method", "s256"},
                                                                    {"redirect_to", "telmora-native://app/reset"}})
                                              .toJson(QJsonDocument::Compact));
        QVERIFY2(mail.status == 200, mail.body.constData());
        const QStringList mails = QDir(moved + "/outbox").entryList({"*.eml"}, QDir::Files);
        QVERIFY(std::any_of(mails.begin(), mails.end(), [&](const QString& f) {
            return BackendScript::readBytes(moved + "/outbox/" + f).contains(email.toUtf8());
        }));
    }

    // The gateway opens the folder's files by the rule the start checks them by: given its
    // backend.conf directly, a backend.conf or a jwt-secret that is a link is not read, nor one
    // larger than the folder's files ever are (a sparse one of 256 MiB is not read into memory);
    // each is named, and the gateway ends before it reaches any database. As root and as the owner.
    void gatewayOpensTheFolderFilesByOneRule_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        for (const char* who : {"root", "owner"})
            for (const char* file : {"backend.conf", "jwt-secret"})
                for (const char* kind : {"a link", "too large"})
                    QTest::addRow("%s, %s, %s", who, file, kind) << who << file << kind;
    }
    void gatewayOpensTheFolderFilesByOneRule()
    {
        QFETCH(QString, who);
        QFETCH(QString, file);
        QFETCH(QString, kind);
        TELMORA_PLACE(BackendScript::Place, place, who);
        const QString data = place.path + "/bok", elsewhere = place.path + "/annat";
        const QByteArray d = QFile::encodeName(data);
        const QByteArray at = "host=" + QFile::encodeName(place.path) + "/saknas port=5432 dbname=telmora";
        const QByteArray conf = "# Written by scripts/backend; read by telmora-backend.\nlisten=127.0.0.1\nport=0\nrest_conninfo="
            + at + " user=authenticator\nadmin_conninfo=" + at + " user=postgres\npublishable_key=" + key.toUtf8()
            + "\noutbox=" + d + "/outbox\nstorage=" + d + "/storage\njwt_secret_file=" + d + "/jwt-secret\n";
        QVERIFY(BackendScript::writeFile(data + "/backend.conf", conf));
        QVERIFY(BackendScript::writeFile(data + "/jwt-secret", QByteArray(64, 's') + "\n"));
        QVERIFY(QDir().mkpath(data + "/outbox") && QDir().mkpath(data + "/storage") && QDir().mkpath(elsewhere));
        const QString path = data + u'/' + file;
        if (kind == "a link") {
            QVERIFY(QFile::rename(path, elsewhere + u'/' + file) && QFile::link(elsewhere + u'/' + file, path));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.resize(qint64(256) << 20)); // a hole after what it held
        }
        QVERIFY(place.give(place.path));
        for (const QString& f : {data + "/backend.conf", data + "/jwt-secret", elsewhere + "/backend.conf", elsewhere + "/jwt-secret"})
            QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner);

        QProcess gateway;
        gateway.setChildProcessModifier([&place] { place.become(); });
        gateway.start(BackendScript::gatewayBinary(), {"--config", data + "/backend.conf", "--port-file", data + "/gateway.port"});
        QVERIFY(gateway.waitForStarted());
        if (!gateway.waitForFinished(20000)) {
            gateway.kill();
            gateway.waitForFinished();
            QFAIL("the gateway went on");
        }
        const QString err = QString::fromUtf8(gateway.readAllStandardError());
        QVERIFY2(gateway.exitCode() != 0 && err.startsWith("telmora-backend: ") && err.contains(file)
                     && err.contains(kind == "a link" ? "is a link" : "bytes") && !err.contains("cannot reach the database"),
                 qPrintable(err));
    }

    // The gateway makes the folder's jwt-secret whole or not at all: a start beside it, or the
    // lifecycle's check of it, never finds one half written, however slowly its bytes reach the
    // file (each write to it held back here, by strace). As root and as the owner.
    void gatewayMakesItsSecretWhole_data() { BackendScript::whoRows(); }
    void gatewayMakesItsSecretWhole()
    {
        QFETCH(QString, who);
        if (QStandardPaths::findExecutable("strace").isEmpty())
            QSKIP("strace, which holds the gateway's writes back, is not installed (scripts/setup installs it)");
        TELMORA_PLACE(BackendScript::Place, place, who);
        const QString data = place.path + "/bok";
        const QByteArray d = QFile::encodeName(data);
        const QByteArray at = "host=" + QFile::encodeName(place.path) + "/saknas port=5432 dbname=telmora";
        QVERIFY(BackendScript::writeFile(data + "/backend.conf",
                                         "# Written by scripts/backend; read by telmora-backend.\nlisten=127.0.0.1\nport=0\n"
                                         "rest_conninfo=" + at + " user=authenticator\nadmin_conninfo=" + at + " user=postgres\n"
                                         "publishable_key=" + key.toUtf8() + "\noutbox=" + d + "/outbox\nstorage=" + d
                                             + "/storage\njwt_secret_file=" + d + "/jwt-secret\n"));
        QVERIFY(QFile::setPermissions(data + "/backend.conf", QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(place.give(place.path));
        const QString secret = QFileInfo(data).canonicalFilePath() + "/jwt-secret";

        QProcess gateway;
        gateway.setChildProcessModifier([&place] { place.become(); });
        gateway.start("strace", {"-f", "-qq", "-o", "/dev/null", "-P", secret, "-e", "trace=write", "-e",
                                 "inject=write:delay_enter=1500000", BackendScript::gatewayBinary(), "--config",
                                 data + "/backend.conf", "--port-file", data + "/gateway.port"});
        QVERIFY(gateway.waitForStarted());
        // Looked at while it starts, until it ends (it reaches no database here).
        QByteArray seen;
        bool made = false;
        while (!gateway.waitForFinished(5)) {
            if (!QFileInfo::exists(secret))
                continue;
            made = true;
            const QByteArray bytes = BackendScript::readBytes(secret);
            if (bytes.size() < 32)
                seen = bytes.isEmpty() ? QByteArray("nothing") : bytes;
        }
        const QString err = QString::fromUtf8(gateway.readAllStandardError());
        QVERIFY2(seen.isEmpty(), qPrintable("jwt-secret was read holding " + seen));
        QVERIFY2(made && BackendScript::readBytes(secret).size() >= 32, qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(tst_GatewayFolder)
#include "tst_GatewayFolder.moc"
