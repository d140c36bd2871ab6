// telmora-test: backend
// A data folder handed from one gateway to another, as root and as an ordinary user: a switch
// of gateway, a gateway under another file name, and the earlier builds, which hand their
// folders over whole.
#include "support/GatewayClient.h"
#include "support/LifecycleSupport.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <httplib.h>

#include <pwd.h>
#include <sys/stat.h>

using namespace Lifecycle;

class tst_BackendLifecycleUpgrades : public Lifecycle::Test {
    Q_OBJECT

private slots:
    // After a switch to another gateway (start --gateway), status says which one runs and does
    // not offer to switch back.
    void statusAfterASwitch_data() { BackendScript::whoRows(); }
    void statusAfterASwitch()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok"), other = place.path + "/annan/telmora-backend";
        QVERIFY(BackendScript::writeEarlierGateway(other));
        QVERIFY(place.give(place.path + "/annan"));
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QStringList options = startOptions(data);
        options[options.indexOf("--gateway") + 1] = other;
        const Run switched = place.script(QStringList{"start"} + options);
        QVERIFY2(switched.exitCode == 0, qPrintable(switched.err));
        QCOMPARE(linkTarget("/proc/" + QString::number(gatewayPid(data)) + "/exe"), other);
        const Run status = place.script({"status", "--data", data});
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));
        QVERIFY2(status.out.contains(other) && !status.out.contains("switch"), qPrintable(status.out));
    }

    // A gateway given under another file name (--gateway .../gw2) is the folder's gateway all
    // the same: status says it runs, a start again finds it running (never "in use by another
    // program"), and a stop ends it.
    void gatewayUnderAnotherName_data() { BackendScript::whoRows({"root", "root, closed parent", "owner"}); }
    void gatewayUnderAnotherName()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok"), gw2 = place.path + "/bin/gw2";
        QVERIFY(QDir().mkpath(place.path + "/bin"));
        QVERIFY(QFile::copy(gatewayBinary(), gw2));
        QVERIFY(place.give(place.path + "/bin"));
        QStringList options = startOptions(data, QString::number(freePort()));
        options[options.indexOf("--gateway") + 1] = gw2;

        const Run started = place.script(QStringList{"start"} + options);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const qint64 gateway = gatewayPid(data);
        QCOMPARE(linkTarget("/proc/" + QString::number(gateway) + "/exe"), gw2);
        const Run status = place.script({"status", "--data", data});
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));
        QVERIFY2(status.out.contains(QString::number(gateway)), qPrintable(status.out));

        const Run again = place.script(QStringList{"start"} + options);
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY2(!again.err.contains("in use by another program"), qPrintable(again.err));
        QCOMPARE(gatewayPid(data), gateway);
        QVERIFY(alive(gateway));

        const Run stopped = place.script({"stop", "--data", data});
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
        QVERIFY(!alive(gateway));
        QVERIFY(!postgresRuns(clusterBase(data)));
        QCOMPARE(place.script({"status", "--data", data}).exitCode, 3);
    }

    // Every earlier build spoke plain HTTP and made no certificate. Over its folder as the
    // owner left it, running or stopped, with a document and 250 customers in its books, this
    // build's start (or ensure-running, which a desktop launch runs) keeps every row, makes the
    // folder's certificate and key (the owner's alone, the key 0600), and the gateway then
    // serves the books over TLS with it alone.
    void upgradeMakesTheFoldersCertificate_data()
    {
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("command");
        // Under a Swedish locale 7df6469 sorted its migrations into an order that stops: it ran under C.
        const QList<QPair<const char*, const char*>> builds{
            {"7df6469", "C.UTF-8"}, {"cadcad8", ""}, {"5d9f7f8", ""}, {"1801114", ""}, {"4960068", ""}};
        for (const auto& [commit, locale] : builds)
            for (const char* who : {"root", "owner"})
                for (const bool running : {true, false})
                    for (const char* command : {"start", "ensure-running"})
                        QTest::addRow("%s, %s, %s, %s", commit, who, running ? "running" : "stopped", command)
                            << commit << locale << who << running << command;
    }
    void upgradeMakesTheFoldersCertificate()
    {
        QFETCH(QString, commit);
        QFETCH(QString, locale);
        QFETCH(QString, who);
        QFETCH(bool, running);
        QFETCH(QString, command);
        TELMORA_PLACE(Place, place, who);
        const EarlierBuild earlier = earlierBuild(commit);
        if (earlier.root.isEmpty())
            QSKIP(qPrintable("the " + commit + " build is not in this checkout's history, or cannot be built here"));
        const QString data = place.folder("Bok"), tls = data + "/tls";
        QStringList options = startOptions(data);
        options[options.indexOf("--gateway") + 1] = earlier.gateway;
        place.options.locale = locale;
        const Run started = place.script(QStringList{"start"} + options, {}, earlier.root);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("upgrade-tls");
        const QString userId = fillBooks(place, data, email, earlier.root);
        QVERIFY(!userId.isEmpty());
        QStringList customers;
        for (int i = 1; i <= 250; ++i)
            customers << QStringLiteral("Kund %1").arg(i, 3, 10, QChar(u'0'));
        const int port = portOf(data);
        QVERIFY(!writeCustomers(port, key, signIn(port, key, email, password).access, userId, customers).isEmpty());
        QVERIFY(!QFile::exists(tls));
        if (!running)
            QCOMPARE(place.script({"stop", "--data", data}, {}, earlier.root).exitCode, 0);
        place.options.locale.clear();

        const Run upgraded = place.script(QStringList{command} + startOptions(data));
        QVERIFY2(upgraded.exitCode == 0, qPrintable(upgraded.err));
        QCOMPARE(linkTarget("/proc/" + QString::number(gatewayPid(data)) + "/exe"), gatewayBinary());
        if (running)
            QCOMPARE(portOf(data), port);
        const passwd* account = place.user.isEmpty() ? nullptr : ::getpwnam(place.user.toLocal8Bit().constData());
        const uint owner = account ? account->pw_uid : 0;
        struct stat folder {}, keyFile {};
        QCOMPARE(::lstat(QFile::encodeName(tls).constData(), &folder), 0);
        QCOMPARE(::lstat(QFile::encodeName(tls + "/key.pem").constData(), &keyFile), 0);
        QVERIFY(S_ISDIR(folder.st_mode) && S_ISREG(keyFile.st_mode));
        QCOMPARE(uint(folder.st_uid), owner);
        QCOMPARE(uint(folder.st_mode & 07777), 0700u);
        QCOMPARE(uint(keyFile.st_uid), owner);
        QCOMPARE(uint(keyFile.st_mode & 07777), 0600u);
        QVERIFY(booksServed(data, email, userId));
        const Session session = signIn(portOf(data), key, email, password);
        QCOMPARE(session.status, 200);
        QCOMPARE(customerNames(portOf(data), key, session.access), customers);
        // Only over TLS with that certificate: a client in plain HTTP is answered nothing.
        const auto trusting = GatewayClient::to("https://127.0.0.1:" + QString::number(portOf(data)),
                                                GatewayClient::certificateOf(data));
        const auto health = trusting->Get("/auth/v1/health", {{"apikey", key.toStdString()}});
        QVERIFY(health && health->status == 200);
        httplib::Client plain("127.0.0.1", portOf(data));
        plain.set_connection_timeout(5);
        QVERIFY(!plain.Get("/auth/v1/health", {{"apikey", key.toStdString()}}));
    }

    // The build before this one (today's cadcad8) left a folder running or stopped: this
    // build's start keeps every row and file, and then this build's backend serves it, as
    // its own (it stays manageable when moved while running).
    void upgradeFromTheBuildBefore_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("running");
        for (const char* who : {"root", "root, closed parent", "owner"}) {
            QTest::addRow("%s, running", who) << who << true;
            QTest::addRow("%s, stopped", who) << who << false;
        }
    }
    void upgradeFromTheBuildBefore()
    {
        QFETCH(QString, who);
        QFETCH(bool, running);
        TELMORA_PLACE(Place, place, who);
        if (!checkoutEarlier())
            QSKIP("the cadcad8 build is not in this checkout's history");
        const QString data = place.folder("Bok"), moved = place.folder("Bok flyttad");
        QStringList options = startOptions(data);
        options[options.indexOf("--gateway") + 1] = earlierRoot + "/telmora-backend";
        const Run started = place.script(QStringList{"start"} + options, {}, earlierRoot);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString email = TestBackend::uniqueEmail("upgrade");
        const QString userId = fillBooks(place, data, email, earlierRoot);
        QVERIFY(!userId.isEmpty());
        const int port = portOf(data);
        QMap<QString, QByteArray> files;
        for (const QString& dir : {QStringLiteral("storage"), QStringLiteral("outbox")}) {
            QDirIterator it(data + u'/' + dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                files.insert(file.mid(data.size()), readBytes(file));
            }
        }
        files.insert("/jwt-secret", readBytes(data + "/jwt-secret"));
        QVERIFY(files.size() > 1);
        if (!running)
            QCOMPARE(place.script({"stop", "--data", data}, {}, earlierRoot).exitCode, 0);

        const Run upgraded = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(upgraded.exitCode == 0, qPrintable(upgraded.err));
        QCOMPARE(linkTarget("/proc/" + QString::number(gatewayPid(data)) + "/exe"), gatewayBinary());
        if (running)
            QCOMPARE(portOf(data), port);
        for (auto it = files.begin(); it != files.end(); ++it)
            QVERIFY2(readBytes(data + it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY(booksServed(data, email, userId));
        const Run status = place.script({"status", "--data", data});
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));

        QVERIFY(QDir().rename(data, moved));
        const Run movedStatus = place.script({"status", "--data", moved});
        QVERIFY2(movedStatus.exitCode == 0, qPrintable(movedStatus.out + movedStatus.err));
        QVERIFY(booksServed(moved, email, userId));
        const qint64 gateway = gatewayPid(moved);
        QCOMPARE(place.script({"stop", "--data", moved}).exitCode, 0);
        // backend.conf still records the path it ran at; a cluster in the folder moved with it.
        const QString base = clusterBase(moved);
        QCOMPARE(clusterState(base.startsWith(data + u'/') ? moved + base.mid(data.size()) : base), QStringLiteral("shut down"));
        QVERIFY(!alive(gateway));
        QVERIFY(!postgresRuns(clusterBase(moved)));
    }
};

QTEST_GUILESS_MAIN(tst_BackendLifecycleUpgrades)
#include "tst_BackendLifecycleUpgrades.moc"
