// telmora-test: backend
// The gateway under hostile input, on an instance of this test's own (it restarts PostgreSQL,
// trips the sign-in limits and sends bodies meant to exhaust it): deep JSON, oversized and
// chunked bodies, slow clients, runaway statements, the limiter and a database restart.
#include "support/TestBackend.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace {

const char* kSchema = R"(
create table lim_parents (id uuid primary key default gen_random_uuid(), owner_id uuid not null, name text);
create table lim_children (id uuid primary key default gen_random_uuid(),
  parent_id uuid not null references lim_parents (id), name text);
alter table lim_parents enable row level security;
alter table lim_children enable row level security;
grant select, insert, update, delete on lim_parents, lim_children to authenticated;
create policy own on lim_parents to authenticated using (owner_id = (select auth.uid()))
  with check (owner_id = (select auth.uid()));
create policy own on lim_children to authenticated using (true);
create function lim_echo(_v json) returns json language sql as $$ select _v $$;
create function lim_sleep(_s float8) returns int language sql as $$ select 1 from pg_sleep(_s) $$;
grant execute on function lim_echo(json), lim_sleep(float8) to authenticated;
-- A rule on stored files, as the application's migrations may add.
create function lim_keep_kept() returns trigger language plpgsql as $$
begin
  if old.name like '%/kept/%' then
    raise exception 'Filen hör till ett bokfört kvitto och kan inte tas bort.' using errcode = 'P0001', hint = 'telmora.refusal';
  end if;
  return case when tg_op = 'DELETE' then old else new end;
end $$;
create trigger lim_keep_kept before update or delete on storage.objects for each row execute function lim_keep_kept();
)";

// One HTTP/1.1 exchange over a plain socket, from a chosen loopback source address.
class Raw {
public:
    ~Raw() { close(); }
    bool open(int port, const char* source = "127.0.0.1")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0
               && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    void close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }
    bool answered() const
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // True when the server closed the connection within the time.
    bool closedWithin(int ms)
    {
        QElapsedTimer t;
        t.start();
        char buf[4096];
        while (t.elapsed() < ms) {
            pollfd p{fd_, POLLIN, 50};
            if (::poll(&p, 1, 50) > 0) {
                ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) return true;
            }
        }
        return false;
    }
    // Status and body of the answer (status 0: none within the time).
    TestBackend::Reply read(int ms = 10000)
    {
        TestBackend::Reply reply;
        QByteArray in;
        QElapsedTimer t;
        t.start();
        qsizetype headerEnd = -1, length = -1;
        while (t.elapsed() < ms) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, n);
            if (headerEnd < 0 && (headerEnd = in.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = in.left(headerEnd).toLower();
                qsizetype at = head.indexOf("content-length:");
                length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            }
            if (headerEnd >= 0 && in.size() >= headerEnd + 4 + length) break;
        }
        if (headerEnd < 0) return reply;
        reply.status = in.mid(9, 3).toInt();
        reply.body = in.mid(headerEnd + 4);
        return reply;
    }

private:
    int fd_ = -1;
};

QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

long rssKiB(const QString& pidFile)
{
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    QFile status("/proc/" + QString::fromLatin1(f.readAll().trimmed()) + "/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

class tst_GatewayLimits : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString data, envFile, key;
    std::unique_ptr<TestBackend> backend;
    QString user, email, token;
    int port = 0;

    struct Run {
        int exitCode = -1;
        QString out, err;
    };
    static Run run(const QString& program, const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TELMORA_BUILD_DIR", TELMORA_BINARY_DIR);
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.closeWriteChannel();
        p.waitForFinished(180000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    static Run script(const QStringList& args) { return run(QString(TELMORA_SOURCE_DIR) + "/scripts/backend", args); }

    // Starts (or starts again) the gateway of this test's instance and points `backend` at it.
    void startInstance()
    {
        const QString gateway = QString(TELMORA_BINARY_DIR) + "/backend/gateway/telmora-backend";
        Run start = script({"start", "--data", data, "--port", "auto", "--ephemeral", "--gateway", gateway, "--key", key,
                            "--env-file", envFile});
        QVERIFY2(start.exitCode == 0, qPrintable(start.err));
        const QByteArray shared = qgetenv("TELMORA_TEST_BACKEND_DIR");
        qputenv("TELMORA_TEST_BACKEND_DIR", dir.path().toLocal8Bit());
        backend = std::make_unique<TestBackend>();
        qputenv("TELMORA_TEST_BACKEND_DIR", shared);
        port = QUrl(backend->url()).port();
    }
    void stopGateway()
    {
        QFile f(data + "/gateway.pid");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString pid = QString::fromLatin1(f.readAll().trimmed());
        QCOMPARE(run("kill", {pid}).exitCode, 0);
        for (int i = 0; i < 100 && QFile::exists("/proc/" + pid); ++i)
            QThread::msleep(100);
    }
    TestBackend::Reply health() { return backend->request("GET", "/auth/v1/health", backend->apiHeaders()); }
    TestBackend::Reply signIn(const QString& address, const QString& password, const char* source = "127.0.0.1")
    {
        Raw raw;
        if (!raw.open(port, source)) return {};
        const QByteArray body = QJsonDocument(QJsonObject{{"email", address}, {"password", password}})
                                    .toJson(QJsonDocument::Compact);
        raw.send("POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\napikey: " + key.toUtf8()
                 + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                 + "\r\n\r\n" + body);
        return raw.read();
    }
    TestBackend::Reply link(const QString& address, const char* source)
    {
        Raw raw;
        if (!raw.open(port, source)) return {};
        const QByteArray body = QJsonDocument(QJsonObject{{"email", address}, {"create_user", false},
                                                          {"code_challenge", QString(43, 'c')},
                                                          {"code_challenge_method", "s256"},
                                                          {"redirect_to", "telmora-native://app/dashboard"}})
                                    .toJson(QJsonDocument::Compact);
        raw.send("POST /auth/v1/otp HTTP/1.1\r\nHost: x\r\napikey: " + key.toUtf8()
                 + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                 + "\r\n\r\n" + body);
        return raw.read();
    }
    QByteArray head(const QByteArray& method, const QByteArray& target, bool signedIn = true) const
    {
        return method + " " + target + " HTTP/1.1\r\nHost: x\r\napikey: " + key.toUtf8() + "\r\nAuthorization: Bearer "
               + (signedIn ? token : key).toUtf8() + "\r\n";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        data = dir.path() + "/data";
        envFile = dir.path() + "/env.json";
        key = TestBackend().publishableKey();
        startInstance();
        backend->exec(kSchema);
        email = TestBackend::uniqueEmail("limits");
        user = backend->createUser(email, "rätt lösen");
        token = backend->accessToken(email, "rätt lösen");
    }
    void cleanupTestCase() { script({"reset", "--yes", "--data", data}); }
    // A gateway that a case brought down is started again, so that each case shows its own fault.
    void init()
    {
        if (health().status != 200)
            startInstance();
    }

    void deepBodiesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray deep = "{\"name\": " + nested(48000) + "}";
        QTest::newRow("insert") << QByteArray("POST") << QByteArray("/rest/v1/lim_parents") << deep << 400;
        QTest::newRow("update") << QByteArray("PATCH") << QByteArray("/rest/v1/lim_parents?name=eq.x") << deep << 400;
        QTest::newRow("function") << QByteArray("POST") << QByteArray("/rest/v1/rpc/lim_echo")
                                  << "{\"_v\": " + nested(48000) + "}" << 400;
        QTest::newRow("sign-in") << QByteArray("POST") << QByteArray("/auth/v1/token?grant_type=password")
                                 << "{\"email\": " + nested(30000) + "}" << 400;
        QTest::newRow("storage removal") << QByteArray("DELETE") << QByteArray("/storage/v1/object/bookkeeping-documents")
                                         << "{\"prefixes\": " + nested(30000) + "}" << 400;
        // At the limit a value still passes.
        QTest::newRow("64 levels") << QByteArray("POST") << QByteArray("/rest/v1/rpc/lim_echo")
                                   << "{\"_v\": " + nested(63) + "}" << 200;
    }
    void deepBodiesAreRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        auto r = backend->request(method, target, backend->apiHeaders(token), body);
        QCOMPARE(r.status, status);
        QCOMPARE(health().status, 200);
    }

    void oversizedBodiesAreRefusedAsTheyArrive_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("declared"); // -1: chunked
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<int>("status");
        QTest::newRow("chunked upload") << head("POST", "/storage/v1/object/bookkeeping-documents/" + user.toUtf8() + "/big.bin")
                                        << qint64(-1) << qint64(80) << 413;
        QTest::newRow("declared upload") << head("POST", "/storage/v1/object/bookkeeping-documents/" + user.toUtf8() + "/big.bin")
                                         << qint64(100) << qint64(0) << 413;
        QTest::newRow("anonymous chunked") << head("POST", "/rest/v1/rpc/lim_echo", false) << qint64(-1) << qint64(48) << 413;
        QTest::newRow("anonymous declared") << head("POST", "/rest/v1/rpc/lim_echo", false) << qint64(48) << qint64(0) << 413;
        QTest::newRow("chunked sign-in") << head("POST", "/auth/v1/token?grant_type=password", false) << qint64(-1)
                                         << qint64(48) << 413;
        QTest::newRow("signed-in chunked") << head("POST", "/rest/v1/lim_parents") << qint64(-1) << qint64(48) << 413;
        QTest::newRow("no key") << QByteArray("POST /rest/v1/rpc/lim_echo HTTP/1.1\r\nHost: x\r\n") << qint64(48)
                                << qint64(0) << 401;
        QTest::newRow("anonymous upload") << head("POST", "/storage/v1/object/bookkeeping-documents/x/y.bin", false)
                                          << qint64(1) << qint64(0) << 401;
    }
    void oversizedBodiesAreRefusedAsTheyArrive()
    {
        QFETCH(QByteArray, head);
        QFETCH(qint64, declared);
        QFETCH(qint64, sent);
        QFETCH(int, status);
        const QString pidFile = data + "/gateway.pid";
        const long before = rssKiB(pidFile);
        Raw raw;
        QVERIFY(raw.open(port));
        const QByteArray mib(1 << 20, '7');
        if (declared < 0) {
            QVERIFY(raw.send(head + "Content-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n"));
            const QByteArray chunk = QByteArray::number(mib.size(), 16) + "\r\n" + mib + "\r\n";
            for (qint64 i = 0; i < sent && !raw.answered(); ++i)
                if (!raw.send(chunk)) break;
        } else {
            QVERIFY(raw.send(head + "Content-Type: application/octet-stream\r\nContent-Length: "
                             + QByteArray::number(declared << 20) + "\r\n\r\n"));
        }
        // Answered without waiting for (or holding) the rest of the body.
        auto r = raw.read(5000);
        QCOMPARE(r.status, status);
        QVERIFY2(rssKiB(pidFile) - before < 64 * 1024, qPrintable(QString::number(rssKiB(pidFile) - before)));
        QCOMPARE(backend->exec("select count(*) from storage.objects where name like '%big.bin'").value(0).value(0),
                 QString("0"));
        QCOMPARE(health().status, 200);
    }

    void manyBodiesAtOnceKeepMemoryBounded()
    {
        const QString pidFile = data + "/gateway.pid";
        const long before = rssKiB(pidFile);
        std::vector<std::thread> senders;
        std::atomic<int> refused{0};
        for (int i = 0; i < 8; ++i)
            senders.emplace_back([&] {
                Raw raw;
                if (!raw.open(port)) return;
                raw.send(head("POST", "/rest/v1/rpc/lim_echo", false) + "Content-Length: " + QByteArray::number(48 << 20)
                         + "\r\n\r\n");
                const QByteArray mib(1 << 20, '[');
                for (int k = 0; k < 48 && !raw.answered(); ++k)
                    if (!raw.send(mib)) break;
                if (raw.read(5000).status == 413) ++refused;
            });
        for (auto& t : senders) t.join();
        QCOMPARE(refused.load(), 8);
        QVERIFY2(rssKiB(pidFile) - before < 64 * 1024, qPrintable(QString::number(rssKiB(pidFile) - before)));
    }

    void slowClientsDoNotStopService()
    {
        std::vector<std::unique_ptr<Raw>> slow;
        for (int i = 0; i < 200; ++i) {
            auto raw = std::make_unique<Raw>();
            QVERIFY(raw->open(port));
            QVERIFY(raw->send("GET /auth/v1/health HTTP/1.1\r\n"));
            slow.push_back(std::move(raw));
        }
        QElapsedTimer since;
        since.start();
        for (int round = 0; round < 4; ++round) {
            for (auto& raw : slow) raw->send("X-Slow: " + QByteArray::number(round) + "\r\n");
            QElapsedTimer t;
            t.start();
            auto r = health();
            QCOMPARE(r.status, 200);
            QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed()) + " ms"));
            QThread::msleep(2000);
        }
        // Headers that never end are cut off at their deadline.
        Raw dripping;
        QVERIFY(dripping.open(port));
        QVERIFY(dripping.send("GET /auth/v1/health HTTP/1.1\r\n"));
        QElapsedTimer t;
        t.start();
        bool closed = false;
        while (!closed && t.elapsed() < 14000) {
            dripping.send("X-Slow: 1\r\n");
            closed = dripping.closedWithin(1000);
        }
        QVERIFY2(closed, "a client that never ends its headers keeps its connection");
    }

    void runawayStatementsEnd()
    {
        const QString parent = backend->exec("insert into lim_parents (owner_id, name) values ($1, 'p') returning id", {user})
                                   .value(0).value(0);
        backend->exec("insert into lim_children (parent_id, name) values ($1, 'c')", {parent});
        auto select = [&](const QString& s) {
            return backend->request("GET", "/rest/v1/lim_parents?select=" + s, backend->apiHeaders(token));
        };
        QCOMPARE(select("*,lim_children(*,lim_parents(*,lim_children(*)))").status, 200);
        auto deep = select("*,lim_children(*,lim_parents(*,lim_children(*,lim_parents(*))))");
        QCOMPARE(deep.status, 400);
        QCOMPARE(deep.json().object().value("code").toString(), QString("PGRST100"));

        // A statement ends at the API roles' timeout, without PostgreSQL's text in the answer.
        QElapsedTimer t;
        t.start();
        auto slow = backend->request("POST", "/rest/v1/rpc/lim_sleep", backend->apiHeaders(token), R"({"_s": 30})");
        QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(slow.status, 500);
        QCOMPARE(slow.json().object().value("code").toString(), QString("57014"));
        QVERIFY(!slow.body.contains("canceling statement"));

        // A client that leaves has its statement cancelled at once.
        Raw raw;
        QVERIFY(raw.open(port));
        const QByteArray body = R"({"_s": 6})";
        QVERIFY(raw.send(head("POST", "/rest/v1/rpc/lim_sleep") + "Content-Type: application/json\r\nContent-Length: "
                         + QByteArray::number(body.size()) + "\r\n\r\n" + body));
        QThread::msleep(500);
        const QString running = "select count(*) from pg_stat_activity where state = 'active' and query like '%lim_sleep%' "
                                "and pid <> pg_backend_pid()";
        QCOMPARE(backend->exec(running).value(0).value(0), QString("1"));
        raw.close();
        QThread::msleep(1500);
        QCOMPARE(backend->exec(running).value(0).value(0), QString("0"));
    }

    void storageRefusalsAreShownAsWritten_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("removal") << "remove";
        QTest::newRow("overwrite") << "upsert";
    }
    void storageRefusalsAreShownAsWritten()
    {
        QFETCH(QString, how);
        const QString name = user + "/kept/" + how + ".pdf";
        auto upload = [&](bool upsert) {
            return backend->request("POST", "/storage/v1/object/bookkeeping-documents/" + name,
                                    backend->apiHeaders(token) + TestBackend::Headers{{"Content-Type", "application/pdf"},
                                                                                      {"x-upsert", upsert ? "true" : "false"}},
                                    "%PDF kvitto");
        };
        QCOMPARE(upload(false).status, 200);
        auto r = how == "remove"
                     ? backend->request("DELETE", "/storage/v1/object/bookkeeping-documents", backend->apiHeaders(token),
                                        QJsonDocument(QJsonObject{{"prefixes", QJsonArray{name}}}).toJson())
                     : upload(true);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json().object().value("message").toString(),
                 QString::fromUtf8("Filen hör till ett bokfört kvitto och kan inte tas bort."));
        QCOMPARE(backend->exec("select count(*) from storage.objects where name = $1", {name}).value(0).value(0), QString("1"));
    }

    void ownerIsNotLockedOutByOthers()
    {
        const QString owner = TestBackend::uniqueEmail("limits-owner");
        backend->createUser(owner, "rätt lösen");
        for (int i = 0; i < 5; ++i)
            QCOMPARE(signIn(owner, "fel", "127.0.0.2").status, 400);
        QCOMPARE(signIn(owner, "fel", "127.0.0.2").status, 429);
        // The owner elsewhere, with the right password, is let through after a short delay.
        QElapsedTimer t;
        t.start();
        QCOMPARE(signIn(owner, "rätt lösen", "127.0.0.3").status, 200);
        QVERIFY(t.elapsed() < 5000);
    }

    void addressesHaveOneForm_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<int>("status");
        QTest::newRow("upper case is the same address") << "KALLE-%1@TEST.TELMORA" << 200;
        QTest::newRow("Kelvin sign is refused") << QString::fromUtf8("\u212Aalle-%1@test.telmora") << 400;
    }
    void addressesHaveOneForm()
    {
        QFETCH(QString, given);
        QFETCH(int, status);
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
        backend->createUser("kalle-" + tag + "@test.telmora", "rätt lösen");
        auto r = signIn(given.arg(tag), "rätt lösen");
        QCOMPARE(r.status, status);
        if (status == 400)
            QCOMPARE(r.json().object().value("error_code").toString(), QString("validation_failed"));
    }

    void oneClientIsLimitedAcrossAddresses()
    {
        for (int i = 0; i < 50; ++i)
            QCOMPARE(signIn(TestBackend::uniqueEmail("limits-walk"), "fel", "127.0.0.4").status, 400);
        const QString other = TestBackend::uniqueEmail("limits-other");
        backend->createUser(other, "rätt lösen");
        QCOMPARE(signIn(other, "rätt lösen", "127.0.0.4").status, 429);
        QCOMPARE(signIn(other, "rätt lösen", "127.0.0.5").status, 200);
    }

    void linksAreLimited()
    {
        const QString address = TestBackend::uniqueEmail("limits-link");
        backend->createUser(address, "rätt lösen");
        for (int i = 0; i < 5; ++i)
            QCOMPARE(link(address, "127.0.0.6").status, 200);
        auto r = link(address, "127.0.0.7");
        QCOMPARE(r.status, 429);
        QCOMPARE(r.json().object().value("error_code").toString(), QString("over_email_send_rate_limit"));
        // New addresses from one client are limited too (no account is made for them either).
        int answered = 0;
        for (int i = 0; i < 70 && link(TestBackend::uniqueEmail("limits-links"), "127.0.0.8").status == 200; ++i)
            ++answered;
        QCOMPARE(answered, 60);
    }

    void unknownAndKnownAddressesTakeTheSameTime()
    {
        QList<qint64> known, unknown;
        for (int i = 0; i < 5; ++i) {
            const QString address = TestBackend::uniqueEmail("limits-time");
            backend->createUser(address, "rätt lösen");
            QElapsedTimer t;
            t.start();
            QCOMPARE(link(address, "127.0.1.1").status, 200);
            known << t.elapsed();
            t.restart();
            QCOMPARE(link(TestBackend::uniqueEmail("limits-nobody"), "127.0.1.1").status, 200);
            unknown << t.elapsed();
        }
        std::sort(known.begin(), known.end());
        std::sort(unknown.begin(), unknown.end());
        const double a = std::max<qint64>(known[2], 1), b = std::max<qint64>(unknown[2], 1);
        QVERIFY2(std::max(a, b) / std::min(a, b) < 1.35, qPrintable(QString("known %1 ms, unknown %2 ms").arg(a).arg(b)));
    }

    void limitsSurviveARestart()
    {
        const QString address = TestBackend::uniqueEmail("limits-restart");
        backend->createUser(address, "rätt lösen");
        for (int i = 0; i < 5; ++i)
            QCOMPARE(signIn(address, "fel", "127.0.0.9").status, 400);
        stopGateway();
        startInstance();
        QCOMPARE(signIn(address, "fel", "127.0.0.9").status, 429);
    }

    void databaseRestartGivesNoServerErrors()
    {
        const QString base = [&] {
            QFile conf(data + "/backend.conf");
            if (!conf.open(QIODevice::ReadOnly)) return QString();
            for (const QByteArray& line : conf.readAll().split('\n'))
                if (line.startsWith("cluster_base=")) return QString::fromUtf8(line.mid(13));
            return QString();
        }();
        QVERIFY(!base.isEmpty());
        const QString pgCtl = run("pg_config", {"--bindir"}).out.trimmed() + "/pg_ctl";
        // Warm both pools.
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(backend->request("GET", "/rest/v1/lim_parents?select=id", backend->apiHeaders(token)).status, 200);
            QCOMPARE(signIn(email, "rätt lösen").status, 200);
        }
        const QStringList restart{"-D", base + "/pgdata", "restart", "-m", "fast", "-w"};
        Run restarted = geteuid() == 0 ? run("runuser", QStringList{"-u", "telmora-db", "--", pgCtl} + restart)
                                       : run(pgCtl, restart);
        QVERIFY2(restarted.exitCode == 0, qPrintable(restarted.err));
        QList<int> statuses;
        for (int i = 0; i < 24; ++i)
            statuses << signIn(email, "rätt lösen").status;
        for (int i = 0; i < 70; ++i)
            statuses << backend->request("GET", "/rest/v1/lim_parents?select=id", backend->apiHeaders(token)).status;
        QCOMPARE(statuses.count(200), statuses.size());
    }
};

QTEST_GUILESS_MAIN(tst_GatewayLimits)
#include "tst_GatewayLimits.moc"
