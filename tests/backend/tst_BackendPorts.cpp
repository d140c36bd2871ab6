// telmora-test: backend
// scripts/backend and the gateway around the port: a gateway holds its port alone, a start on
// a port another backend or program holds stops before it changes anything and says who holds
// it, scripts/run launches nothing then, a folder named another way is the same instance, and
// a switch of gateways lets the requests in flight finish.
#include "TelmoraCore/Backend/PortListeners.h"

#include "support/BackendScript.h"
#include "support/GatewayClient.h"
#include "support/HeldPort.h"
#include "support/LoopbackSockets.h"
#include "support/TestBackend.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using BackendScript::gatewayBinary;
using BackendScript::readFile;
using BackendScript::startOptions;
using LoopbackSockets::listenWith;
using LoopbackSockets::portOf;

class tst_BackendPorts : public QObject {
    Q_OBJECT

    using Run = BackendScript::Run;
    // scripts/backend (or another script of the checkout) run in the folder, with these
    // variables added to the environment.
    static Run script(const QStringList& args, const QString& workingDir = {},
                      const QString& program = QStringLiteral("backend"), const QMap<QString, QString>& vars = {})
    {
        return BackendScript::run(args, {.program = program, .workingDir = workingDir, .vars = vars});
    }
    // The gateways running with this folder's backend.conf, by whatever name they were given it.
    static QStringList gatewaysOf(const QString& data)
    {
        const QString conf = QFileInfo(data + "/backend.conf").canonicalFilePath();
        QStringList pids;
        if (conf.isEmpty())
            return pids;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            if (pid.toInt() <= 0)
                continue;
            const QList<QByteArray> args = [&] {
                QFile f("/proc/" + pid + "/cmdline");
                return f.open(QIODevice::ReadOnly) ? f.readAll().split('\0') : QList<QByteArray>();
            }();
            const qsizetype at = args.indexOf("--config");
            if (!args.isEmpty() && args.first().endsWith("telmora-backend") && at >= 0 && at + 1 < args.size()
                && QFileInfo(QString::fromUtf8(args[at + 1])).canonicalFilePath() == conf)
                pids << pid;
        }
        return pids;
    }
    static bool alive(const QString& pid) { return BackendScript::alive(pid.toLongLong()); }
    // The gateway's health answer on the port (0: none).
    int health(int port) const
    {
        const auto client = GatewayClient::onPort(port);
        httplib::Client& c = *client;
        c.set_connection_timeout(2);
        c.set_read_timeout(2);
        auto res = c.Get("/auth/v1/health", {{"apikey", key.toStdString()}});
        return res ? res->status : 0;
    }

    QString key;

private slots:
    void initTestCase() { key = TestBackend().publishableKey(); }

    // Another process cannot bind a gateway's port, whichever options it sets: the kernel
    // would otherwise share its connections between both.
    void gatewayHoldsItsPortAlone()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath("data");
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });
        const Run started = script(QStringList{"start"} + startOptions(data, key));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const int port = readFile(data + "/gateway.port").toInt();
        QVERIFY(port > 0);
        for (const QList<int>& options : {QList<int>{}, QList<int>{SO_REUSEADDR}, QList<int>{SO_REUSEPORT},
                                          QList<int>{SO_REUSEADDR, SO_REUSEPORT}}) {
            const int fd = listenWith(port, options);
            if (fd >= 0)
                ::close(fd);
            QVERIFY2(fd < 0, qPrintable(QString("bound beside the gateway with %1 option(s)").arg(options.size())));
        }
    }

    // A start on a port that another folder's backend or another program holds stops before
    // it makes or changes anything, and says which port, who holds it and how to pick another;
    // the holder goes on serving alone. An empty folder given is left empty, as it says.
    void heldPortIsRefusedBeforeAnythingChanges_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("emptyFolder"); // the folder is there, empty (else a new one)
        QTest::newRow("another folder's backend") << "folder" << false;
        QTest::newRow("another program") << "program" << false;
        // As earlier builds' gateways listen, with which the gateway of those builds shared.
        QTest::newRow("another program, sharing ports") << "program sharing ports" << false;
        QTest::newRow("another program, an empty folder") << "program" << true;
    }
    void heldPortIsRefusedBeforeAnythingChanges()
    {
        QFETCH(QString, holder);
        QFETCH(bool, emptyFolder);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString other = dir.filePath("bok"), data = dir.filePath("prov");
        QVERIFY(!emptyFolder || QDir().mkpath(data));
        auto cleanup = qScopeGuard([&] {
            script({"reset", "--yes", "--data", data});
            script({"reset", "--yes", "--data", other});
        });
        QTcpServer program;
        int port = 0, sharing = -1;
        auto closeSharing = qScopeGuard([&] {
            if (sharing >= 0)
                ::close(sharing);
        });
        QString expected;
        if (holder == "folder") {
            const Run started = script(QStringList{"start"} + startOptions(other, key));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            port = readFile(other + "/gateway.port").toInt();
            expected = QString("backend: not started: port %1 is in use by the backend of the data folder %2 (gateway pid %3)")
                           .arg(port)
                           .arg(other, readFile(other + "/gateway.pid"));
        } else {
            if (holder == "program") {
                QVERIFY(program.listen(QHostAddress::LocalHost));
                port = program.serverPort();
            } else {
                sharing = listenWith(0, {SO_REUSEPORT});
                QVERIFY(sharing >= 0);
                port = portOf(sharing);
            }
            expected = QString("backend: not started: port %1 is in use by another program (%2, pid %3)")
                           .arg(port)
                           .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15))
                           .arg(QCoreApplication::applicationPid());
        }

        const Run refused = script(QStringList{"start"} + startOptions(data, key, QString::number(port)));
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.err.contains(expected), qPrintable(refused.err));
        QVERIFY2(refused.err.contains("nothing was changed") && refused.err.contains("--port N"), qPrintable(refused.err));
        QVERIFY2(!refused.err.contains("creating the database cluster"), qPrintable(refused.err));
        QVERIFY(!QFileInfo::exists(data + "/db") && !QFileInfo::exists(data + "/backend.conf"));
        if (emptyFolder)
            QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());
        QVERIFY(gatewaysOf(data).isEmpty());
        if (holder == "folder") {
            QCOMPARE(gatewaysOf(other), QStringList{readFile(other + "/gateway.pid")});
            QCOMPARE(health(port), 200);
        }
    }

    // Whether another user's program holds the port is one rule for the backend and the
    // application: a listener counts where a connection to the gateway's address (127.0.0.1)
    // reaches it, bound there or to a wildcard (a v4-mapped IPv6 address is its IPv4 one). One
    // on another address of the loopback, or on ::1, holds nothing of the backend's: the backend
    // starts and serves there, as the application, which then finds no holder, expects.
    void whoHoldsThePortIsOneRule_data()
    {
        QTest::addColumn<QString>("address"); // where the other user's program listens
        QTest::addColumn<bool>("held");
        QTest::newRow("another loopback address") << "127.0.0.2" << false;
        QTest::newRow("the IPv6 loopback") << "::1" << false;
        QTest::newRow("the gateway's address") << "127.0.0.1" << true;
        QTest::newRow("the IPv4 wildcard") << "0.0.0.0" << true;
        QTest::newRow("the IPv6 wildcard") << "::" << true;
        QTest::newRow("v4-mapped") << "::ffff:127.0.0.1" << true;
    }
    void whoHoldsThePortIsOneRule()
    {
        QFETCH(QString, address);
        QFETCH(bool, held);
        const QString other = BackendScript::otherUser();
        if (other.isEmpty())
            QSKIP("another local user is played through runuser, which needs root");
        HeldPort listener(other, address);
        QVERIFY(listener.ok());
        const QString port = QString::number(listener.port());
        const std::optional<PortListeners::Holder> holder = PortListeners::foreignHolder(QUrl("http://127.0.0.1:" + port));
        QCOMPARE(holder.has_value(), held);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath("bok");
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });
        const Run run = script(QStringList{"start"} + startOptions(data, key, port));
        if (held) {
            QVERIFY(run.exitCode != 0);
            QVERIFY2(run.err.contains("backend: not started: port " + port + " is in use by another program (telmora-test-li"),
                     qPrintable(run.err));
            QVERIFY(!QFileInfo::exists(data + "/db"));
            return;
        }
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(readFile(data + "/gateway.port"), port);
        QCOMPARE(health(port.toInt()), 200);
        QCOMPARE(listener.connections(), 0);
    }

    // Another user's program on the port, listening all along or now and then (it takes the port
    // whenever it is free): a start refused for it names that user, whether it runs as root or
    // as the owner, who may not look into the program.
    void anotherUsersListenerIsNamedByItsUser_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QStringList>("listening"); // the listener's options
        for (const QString& who : {QStringLiteral("root"), QStringLiteral("owner")}) {
            QTest::newRow(qPrintable(who + ", all along")) << who << QStringList();
            QTest::newRow(qPrintable(who + ", now and then")) << who << QStringList{"--toggle", "20000", "2000"};
        }
    }
    void anotherUsersListenerIsNamedByItsUser()
    {
        QFETCH(QString, who);
        QFETCH(QStringList, listening);
        const QString other = BackendScript::otherUser();
        if (other.isEmpty())
            QSKIP("another local user is played through runuser, which needs root");
        TELMORA_PLACE(BackendScript::Place, place, who);
        HeldPort listener(other, "127.0.0.1", 0, listening);
        QVERIFY(listener.ok());
        const QString port = QString::number(listener.port()), data = place.path + "/data";
        auto cleanup = qScopeGuard([&] { place.script({"reset", "--yes", "--data", data}); });
        const Run run = place.script(QStringList{"start"} + startOptions(data, key, port));
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("port " + port + " is in use by another program") && run.err.contains(" of the user " + other),
                 qPrintable(run.err));
        QVERIFY(gatewaysOf(data).isEmpty());
        QCOMPARE(listener.connections(), 0);
    }

    // The application launched by scripts/run while another folder's backend holds the port it
    // talks to (its build's URL) would work on that folder's books: run says why and launches
    // nothing. That port is its backend's own; or its backend is set to, or already serves on,
    // another one. The build is a stand-in; the rest is the real script.
    void runLaunchesNothingOnAHeldPort_data()
    {
        QTest::addColumn<QString>("own"); // the port of the application's own backend
        QTest::newRow("its backend's port") << "the application's";
        QTest::newRow("its backend set to another port") << "auto";
        QTest::newRow("its backend running on another port") << "running";
    }
    void runLaunchesNothingOnAHeldPort()
    {
        QFETCH(QString, own);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString home = dir.filePath("home"), data = home + "/telmora/backend", other = dir.filePath("bok");
        auto cleanup = qScopeGuard([&] {
            script({"reset", "--yes", "--data", data});
            script({"reset", "--yes", "--data", other});
        });
        const Run started = script(QStringList{"start"} + startOptions(other, key));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString port = readFile(other + "/gateway.port"), url = "http://127.0.0.1:" + port;

        QVERIFY(BackendScript::writeStandInBuild(dir.path(), key, "#!/bin/sh\nexit 0\n",
                                                 "#!/bin/sh\ntouch \"$XDG_DATA_HOME/launched\"\n", url));
        QString ownPid;
        if (own == "running") {
            const Run ran = script(QStringList{"start"} + startOptions(data, key));
            QVERIFY2(ran.exitCode == 0, qPrintable(ran.err));
            ownPid = readFile(data + "/gateway.pid");
        } else {
            QVERIFY(BackendScript::writeFile(data + "/backend.conf", "# Written by scripts/backend; read by telmora-backend.\nport="
                                                 + (own == "auto" ? QByteArray("auto") : port.toUtf8()) + "\n"));
        }

        const Run run = script({}, {}, "run", BackendScript::runVariables(dir.path()));
        QVERIFY(run.exitCode != 0);
        const QString held = "port " + port + " is in use by the backend of the data folder " + other;
        QVERIFY2(run.err.contains(own == "the application's" ? "backend: not started: " + held
                                                             : "backend: not started: Telmora talks to its backend at "
                                                                   + url + ", and " + held),
                 qPrintable(run.err));
        // Another port for its backend is no way out: the application talks to this one alone.
        if (own == "the application's")
            QVERIFY2(run.err.contains("Telmora talks to its backend on port " + port + " alone") && !run.err.contains("Start "),
                     qPrintable(run.err));
        QVERIFY2(run.err.contains("run: Telmora was not started"), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(home + "/launched"));
        QCOMPARE(health(port.toInt()), 200);
        if (ownPid.isEmpty()) {
            QVERIFY(!QFileInfo::exists(data + "/db"));
        } else {
            QCOMPARE(readFile(data + "/gateway.pid"), ownPid);
            QCOMPARE(health(readFile(data + "/gateway.port").toInt()), 200);
        }
    }

    // Zeros before a port's digits follow one rule, for --port and backend.conf's port alike: at
    // most five digits, so 08080 is port 8080 (bound, kept in backend.conf as 8080, and the port
    // an application built for 8080 talks to) and 0023020 is no port, refused before anything
    // is made.
    void leadingZerosFollowOneRule_data()
    {
        QTest::addColumn<QString>("where"); // where the port is written with a zero before it
        QTest::addColumn<bool>("five");     // in five digits, else in seven
        QTest::newRow("--port, five digits") << "--port" << true;
        QTest::newRow("backend.conf, five digits") << "backend.conf" << true;
        QTest::newRow("--port, seven digits") << "--port" << false;
    }
    void leadingZerosFollowOneRule()
    {
        QFETCH(QString, where);
        QFETCH(bool, five);
        // A free port of four digits, so that one zero before it makes five.
        int port = 0;
        for (int p = 4000 + int(::getpid() % 4000); !port && p < 9999; ++p)
            if (QTcpServer probe; probe.listen(QHostAddress::LocalHost, quint16(p)))
                port = p;
        QVERIFY(port);
        const QString written = (five ? "0" : "000") + QString::number(port), url = "http://127.0.0.1:" + QString::number(port);
        QTemporaryDir dir;
        const QString data = dir.filePath("bok");
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });
        QStringList args = QStringList{"ensure-running"} + startOptions(data, key, written) + QStringList{"--app-url", url};
        if (where == "backend.conf") {
            const Run first = script(QStringList{"start"} + startOptions(data, key));
            QVERIFY2(first.exitCode == 0, qPrintable(first.err));
            QCOMPARE(script({"stop", "--data", data}).exitCode, 0);
            QByteArray conf = BackendScript::readBytes(data + "/backend.conf");
            conf.replace("\nport=auto\n", "\nport=" + written.toUtf8() + "\n");
            QVERIFY(conf.contains("\nport=" + written.toUtf8() + "\n"));
            QVERIFY(BackendScript::writeFile(data + "/backend.conf", conf));
            args.removeAt(args.indexOf("--port") + 1);
            args.removeAt(args.indexOf("--port"));
        }
        const Run run = script(args);
        if (!five) {
            QVERIFY(run.exitCode != 0);
            QVERIFY2(run.err.contains("--port " + written + " is no port") && run.err.contains("nothing was done"),
                     qPrintable(run.err));
            QVERIFY(!QFileInfo::exists(data));
            return;
        }
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(readFile(data + "/gateway.port"), QString::number(port));
        QCOMPARE(BackendScript::confValue(data, "port"), QByteArray::number(port));
        QCOMPARE(health(port), 200);
    }

    // A running folder named through a symlink, relatively or with a trailing slash is the same
    // instance: a start finds it running, status shows its gateway, stop ends its gateway and
    // its PostgreSQL.
    void folderByAnotherNameIsTheSameInstance_data()
    {
        QTest::addColumn<QString>("name");       // as given to --data
        QTest::addColumn<QString>("workingDir"); // relative to the temporary folder
        QTest::newRow("symlink") << "link" << "";
        QTest::newRow("symlinked parent") << "parent-link/data" << "";
        QTest::newRow("trailing slash") << "parent/data/" << "";
        QTest::newRow("relative") << "data" << "parent";
        QTest::newRow("relative through a symlink, trailing slash") << "./link/" << ".";
    }
    void folderByAnotherNameIsTheSameInstance()
    {
        QFETCH(QString, name);
        QFETCH(QString, workingDir);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath("parent/data");
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QFile::link(data, dir.filePath("link")));
        QVERIFY(QFile::link(dir.filePath("parent"), dir.filePath("parent-link")));
        const QString given = workingDir.isEmpty() ? dir.filePath(name) : name;
        const QString cwd = workingDir.isEmpty() ? QString() : dir.filePath(workingDir);
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });

        Run started = script(QStringList{"start"} + startOptions(data, key));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString pid = readFile(data + "/gateway.pid"), port = readFile(data + "/gateway.port");

        QStringList options = startOptions(given, key);
        options.removeAt(options.indexOf("--port") + 1);
        options.removeAt(options.indexOf("--port"));
        const Run again = script(QStringList{"start"} + options, cwd);
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY2(again.err.contains("the gateway is already running (pid " + pid + ")"), qPrintable(again.err));
        QCOMPARE(gatewaysOf(data), QStringList{pid});
        QCOMPARE(readFile(data + "/gateway.port"), port);

        const Run status = script({"status", "--data", given}, cwd);
        QVERIFY2(status.exitCode == 0, qPrintable(status.out + status.err));
        QVERIFY2(status.out.contains("Data folder: " + QFileInfo(data).canonicalFilePath() + "\n"), qPrintable(status.out));
        QVERIFY2(status.out.contains("Gateway:     running (pid " + pid + ", port " + port + ")"), qPrintable(status.out));

        QCOMPARE(script({"stop", "--data", given}, cwd).exitCode, 0);
        QVERIFY(!alive(pid));
        QVERIFY(gatewaysOf(data).isEmpty());
        const Run stopped = script({"status", "--data", data});
        QCOMPARE(stopped.exitCode, 3);
        QVERIFY2(stopped.out.contains("PostgreSQL:  stopped"), qPrintable(stopped.out));
    }

    // A start that switches an earlier build's gateway to this build's lets a request the old
    // one is answering finish, here one of 7 seconds, and this build's then serves on the port.
    void switchLetsRequestsInFlightFinish()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath("data"), earlier = dir.filePath("earlier/telmora-backend");
        QVERIFY(BackendScript::writeEarlierGateway(earlier));
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });
        // Failed once under a full parallel run and not since: the gateways' own account is shown
        // before the reset removes it.
        auto showLog = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qWarning().noquote() << "gateway.log:\n" + BackendScript::readBytes(data + "/gateway.log");
        });
        QStringList options = startOptions(data, key);
        options[options.indexOf("--gateway") + 1] = earlier;
        const Run started = script(QStringList{"start"} + options);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString port = readFile(data + "/gateway.port"), earlierPid = readFile(data + "/gateway.pid");
        const Run created = script({"psql", "--data", data, "--", "-v", "ON_ERROR_STOP=1", "-c",
                                    "create function public.slow_answer(seconds float) returns int language sql "
                                    "as 'select pg_sleep(seconds); select 1'; "
                                    "grant execute on function public.slow_answer(float) to anon"});
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));

        int status = 0;
        std::string body;
        std::thread slow([&] {
            const auto client = GatewayClient::onPort(port.toInt());
            httplib::Client& c = *client;
            c.set_read_timeout(60);
            auto res = c.Post("/rest/v1/rpc/slow_answer",
                              {{"apikey", key.toStdString()}, {"Authorization", "Bearer " + key.toStdString()}},
                              R"({"seconds": 7})", "application/json");
            if (res) {
                status = res->status;
                body = res->body;
            }
        });
        auto joined = qScopeGuard([&] { slow.join(); });
        // Switched once the database runs the request.
        QTRY_VERIFY_WITH_TIMEOUT(
            script({"psql", "--data", data, "--", "-At", "-c",
                    "select count(*) from pg_stat_activity where query like '%slow_answer%' and pid <> pg_backend_pid()"})
                    .out.trimmed()
                == "1",
            5000);

        const Run switched = script({"start", "--data", data, "--key", key});
        QVERIFY2(switched.exitCode == 0, qPrintable(switched.err));
        QVERIFY2(switched.err.contains("switching to this build's on the same port"), qPrintable(switched.err));
        joined.dismiss();
        slow.join();
        QCOMPARE(status, 200);
        QCOMPARE(QByteArray::fromStdString(body).trimmed(), QByteArray("1"));
        QVERIFY(!alive(earlierPid));
        const QString pid = readFile(data + "/gateway.pid");
        QCOMPARE(QFileInfo("/proc/" + pid + "/exe").symLinkTarget(), gatewayBinary());
        QCOMPARE(readFile(data + "/gateway.port"), port);
        QCOMPARE(health(port.toInt()), 200);
    }

    // A switch whose new gateway stops at start leaves the one serving as it was.
    void failedSwitchLeavesTheGatewayServing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath("data"), broken = dir.filePath("broken/telmora-backend");
        QVERIFY(BackendScript::writeFile(broken, "#!/bin/sh\necho 'telmora-backend: cannot reach the database' >&2\nexit 2\n",
                                         true));
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });
        const Run started = script(QStringList{"start"} + startOptions(data, key));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString pid = readFile(data + "/gateway.pid"), port = readFile(data + "/gateway.port");

        const Run switched = script({"start", "--data", data, "--key", key, "--gateway", broken});
        QVERIFY(switched.exitCode != 0);
        QVERIFY2(switched.err.contains("the earlier one (pid " + pid + ") goes on serving"), qPrintable(switched.err));
        QVERIFY(alive(pid));
        QCOMPARE(health(port.toInt()), 200);
        const Run status = script({"status", "--data", data});
        QVERIFY2(status.out.contains("Gateway:     running (pid " + pid + ", port " + port + ")"), qPrintable(status.out));
    }

    // Gateways of earlier builds listened with SO_REUSEPORT only; their connections still
    // open or closing keep a socket for itself alone out of the port after they have stopped.
    // A start then still gets the port, and a process joining it later with SO_REUSEPORT gets
    // none of its connections.
    void earlierGatewaysConnectionsDoNotKeepThePort()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath("data");
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });
        // As an earlier gateway leaves it: a connection it still answers, its listener closed.
        const LoopbackSockets::LeftConnection left;
        QVERIFY(left.ok());
        const int port = left.port;

        const Run started = script(QStringList{"start"} + startOptions(data, key, QString::number(port)));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(readFile(data + "/gateway.port").toInt(), port);

        const int joiner = listenWith(port, {SO_REUSEPORT});
        auto closeJoiner = qScopeGuard([&] {
            if (joiner >= 0)
                ::close(joiner);
        });
        for (int i = 0; i < 16; ++i)
            QCOMPARE(health(port), 200);
        if (joiner >= 0) {
            pollfd p{joiner, POLLIN, 0};
            QCOMPARE(::poll(&p, 1, 0), 0);
        }
    }
};

QTEST_GUILESS_MAIN(tst_BackendPorts)
#include "tst_BackendPorts.moc"
