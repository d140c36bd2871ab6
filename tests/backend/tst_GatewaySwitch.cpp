// telmora-test: backend
// The gateway across a switch to another build of it: the listening socket passes from one to
// the other, so that no connection is refused and no request is cut off.
#include "support/BackendScript.h"
#include "support/GatewayClient.h"
#include "support/GatewaySocket.h"
#include "support/LoopbackSockets.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using BackendScript::readFile;
using BackendScript::startOptions;
using LoopbackSockets::listenWith;
using LoopbackSockets::loopback;
using LoopbackSockets::portOf;

namespace {

// What clients that never send a request again saw.
struct Tally {
    std::atomic<int> answered{0}, refused{0}, cut{0}, late{0};
};

// One HTTP/1.1 client on TLS connections of its own, trusting the folder's certificate: a
// refused connection and a connection closed before the whole answer came are counted, never
// retried.
class Client {
public:
    Client(int port, const QString& certificate, std::string request, bool keepAlive, Tally& tally)
        : port_(port), certificate_(certificate), request_(std::move(request)), keepAlive_(keepAlive), tally_(tally) {}
    ~Client() { drop(); }

    void once()
    {
        if (!tls_) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            tls_ = std::make_unique<GatewaySocket>(fd, certificate_);
            const sockaddr_in addr = loopback(port_);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                ++tally_.refused;
                drop();
                return;
            }
            if (!tls_->handshake(20000)) {
                ++tally_.cut;
                drop();
                return;
            }
        }
        if (tls_->send(request_.data(), request_.size()) != ssize_t(request_.size())) {
            ++tally_.cut;
            drop();
            return;
        }
        switch (readAnswer()) {
        case Answer::Whole:
            ++tally_.answered;
            if (!keepAlive_ || closing_)
                drop();
            break;
        case Answer::Cut:
            ++tally_.cut;
            drop();
            break;
        case Answer::Late:
            ++tally_.late;
            drop();
            break;
        }
    }

private:
    enum class Answer { Whole, Cut, Late };
    Answer readAnswer()
    {
        std::string in;
        size_t headerEnd = std::string::npos, length = 0;
        closing_ = false;
        for (;;) {
            if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + length)
                return Answer::Whole;
            pollfd p{tls_->fd(), POLLIN, 0};
            if (!tls_->pending() && ::poll(&p, 1, 20000) <= 0)
                return Answer::Late;
            char buffer[4096];
            const ssize_t n = tls_->recv(buffer, sizeof buffer);
            if (n <= 0)
                return Answer::Cut;
            in.append(buffer, size_t(n));
            if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
                std::string head = in.substr(0, headerEnd);
                for (auto& c : head)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                const size_t at = head.find("\r\ncontent-length:");
                length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
                closing_ = head.find("\r\nconnection: close") != std::string::npos;
            }
        }
    }
    void drop() { tls_.reset(); }

    int port_;
    QString certificate_;
    std::string request_;
    bool keepAlive_;
    Tally& tally_;
    std::unique_ptr<GatewaySocket> tls_;
    bool closing_ = false;
};

// The whole answer to one request on a TLS connection of its own, trusting the certificate
// (empty: none). An earlier build's gateway answers in plain HTTP at once: that answer.
QByteArray ask(int port, const QByteArray& request, const QString& certificate)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    GatewaySocket tls(fd, certificate);
    const sockaddr_in addr = loopback(port);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return answer;
    if (!tls.handshake())
        return tls.plain() ? tls.plainAnswer() : answer;
    if (tls.send(request.constData(), size_t(request.size())) == request.size()) {
        char buffer[4096];
        for (pollfd p{fd, POLLIN, 0}; tls.pending() || ::poll(&p, 1, 5000) > 0;) {
            const ssize_t n = tls.recv(buffer, sizeof buffer);
            if (n <= 0)
                break;
            answer.append(buffer, n);
        }
    }
    return answer;
}

volatile std::sig_atomic_t earlierStops = 0;

// An earlier build's gateway, as it holds the port: a process of the place's user listening on
// it with these options, answering "earlier" and closing each connection itself (which leaves
// the closing connection on the port for a minute, TIME_WAIT), and that stops listening on
// SIGTERM. The child's pid (0: none); the port through `port`.
pid_t startEarlier(const BackendScript::Place& place, const QList<int>& options, int& port)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return 0;
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(ready[1]);
        port = 0;
        if (pid < 0 || ::read(ready[0], &port, sizeof port) != ssize_t(sizeof port) || port <= 0) {
            if (pid > 0)
                ::waitpid(pid, nullptr, 0);
            ::close(ready[0]);
            return 0;
        }
        ::close(ready[0]);
        return pid;
    }
    ::close(ready[0]);
    // The port's sharers are told apart by the user whose socket it is: the socket is the place user's.
    place.become();
    const int listener = listenWith(0, options);
    const int bound = listener >= 0 ? portOf(listener) : 0;
    if (::write(ready[1], &bound, sizeof bound) != ssize_t(sizeof bound) || listener < 0)
        ::_exit(1);
    ::close(ready[1]);
    struct sigaction stop {};
    stop.sa_handler = [](int) { earlierStops = 1; };
    ::sigaction(SIGTERM, &stop, nullptr);
    static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nearlier";
    while (!earlierStops) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0)
            continue;
        char request[4096];
        pollfd r{c, POLLIN, 0};
        if (::poll(&r, 1, 1000) > 0 && ::recv(c, request, sizeof request, 0) > 0)
            ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ::close(c);
    }
    ::close(listener);
    ::_exit(0);
}

// Whether a process of the place's user could listen on the port with these options: only a
// socket of the same user may share a port.
bool joins(const BackendScript::Place& place, int port, const QList<int>& with)
{
    const pid_t child = ::fork();
    if (child == 0) {
        place.become();
        const int fd = listenWith(port, with);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
bool joinsAny(const BackendScript::Place& place, int port)
{
    return joins(place, port, {SO_REUSEPORT}) || joins(place, port, {SO_REUSEADDR, SO_REUSEPORT})
        || joins(place, port, {SO_REUSEADDR});
}

// A process of the place's user that joins the port's group while the gateway still shares it,
// and listens until it is killed (0: it could not join).
pid_t startJoiner(const BackendScript::Place& place, int port)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        place.become();
        const char joined = listenWith(port, {SO_REUSEPORT}) >= 0 ? 1 : 0;
        if (::write(ready[1], &joined, 1) != 1 || !joined)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char joined = 0;
    const bool ok = pid > 0 && ::read(ready[0], &joined, 1) == 1 && joined;
    ::close(ready[0]);
    if (!ok && pid > 0)
        ::waitpid(pid, nullptr, 0);
    return ok ? pid : 0;
}

// A folder's upgrade over an earlier build's gateway, step by step, so that places upgraded
// side by side wait out the earlier build's closing connections at once. At the end what it
// started is stopped and the folder reset.
struct Upgrade {
    explicit Upgrade(const QString& who) : place(who), data(place.path + "/data") {}
    ~Upgrade()
    {
        for (QProcess* p : {&later, &gateway}) {
            p->terminate();
            p->waitForFinished(15000);
        }
        for (pid_t child : {earlier, joiner})
            if (child > 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
        if (!place.path.isEmpty())
            place.script({"reset", "--yes", "--data", data});
    }
    // The gateway as a switch starts it, run by the place's user.
    void launch(QProcess& p, const QString& binary, const QString& name, qint64 replaces)
    {
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(place.path + u'/' + name + ".log");
        p.setChildProcessModifier([this] { place.become(); });
        p.start(binary, {"--config", data + "/backend.conf", "--port-file", place.path + u'/' + name + "-port", "--replace",
                         QString::number(replaces)});
    }
    QString portFile(const QString& name) const { return readFile(place.path + u'/' + name + "-port"); }
    QByteArray log(const QString& name) const { return BackendScript::readBytes(place.path + u'/' + name + ".log"); }

    BackendScript::Place place;
    const QString data;
    pid_t earlier = 0, joiner = 0;
    int port = 0;
    QProcess gateway, later;
};

} // namespace

class tst_GatewaySwitch : public QObject {
    Q_OBJECT

    using Run = BackendScript::Run;
    QByteArray healthRequest() const
    {
        return "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key.toUtf8() + "\r\nConnection: close\r\n\r\n";
    }

    // The folder's gateway gives way to an earlier build's, and this build's gateway is started
    // over that one as a switch starts it; it ends with this build's gateway serving the port.
    void switchFromEarlier(Upgrade& u, const QList<int>& options)
    {
        const Run started = u.place.script(QStringList{"start"} + startOptions(u.data, key));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        // PostgreSQL goes on.
        BackendScript::end(readFile(u.data + "/gateway.pid").toLongLong());

        u.earlier = startEarlier(u.place, options, u.port);
        QVERIFY(u.earlier > 0);
        for (int i = 0; i < 5; ++i)
            QVERIFY(ask(u.port, healthRequest(), GatewayClient::certificateOf(u.data)).endsWith("earlier"));

        // On the port the earlier one serves.
        QByteArray conf = BackendScript::readBytes(u.data + "/backend.conf");
        conf.replace("\nport=auto\n", "\nport=" + QByteArray::number(u.port) + "\n");
        QVERIFY(BackendScript::writeFile(u.data + "/backend.conf", conf));
        u.launch(u.gateway, BackendScript::gatewayBinary(), "gateway", u.earlier);
        QVERIFY(u.gateway.waitForStarted());
        for (int i = 0; i < 300 && u.portFile("gateway").isEmpty() && u.gateway.state() == QProcess::Running; ++i)
            QTest::qWait(50);
        QVERIFY2(u.portFile("gateway") == QString::number(u.port), u.log("gateway"));
        QVERIFY(u.place.runs(u.gateway.processId()));
        // The earlier one has stopped.
        bool gone = false;
        QTRY_VERIFY_WITH_TIMEOUT(gone = gone || ::waitpid(u.earlier, nullptr, WNOHANG) == u.earlier, 15000);
        u.earlier = 0;
        QVERIFY(ask(u.port, healthRequest(), GatewayClient::certificateOf(u.data)).startsWith("HTTP/1.1 200"));
    }

    // A later switch, to another build of this gateway, keeps the port as it is.
    void laterSwitchKeepsThePort(Upgrade& u)
    {
        for (int i = 0; i < 5; ++i)
            QVERIFY(ask(u.port, healthRequest(), GatewayClient::certificateOf(u.data)).startsWith("HTTP/1.1 200"));
        const QString other = u.place.path + "/other/telmora-backend";
        QVERIFY(BackendScript::writeEarlierGateway(other));
        QVERIFY(u.place.give(u.place.path + "/other"));
        u.launch(u.later, other, "later", u.gateway.processId());
        QVERIFY(u.later.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(u.portFile("later"), QString::number(u.port), 15000);
        QVERIFY(u.place.runs(u.later.processId()));
        // The one it replaced ends by itself once it has served its connections.
        QTRY_COMPARE_WITH_TIMEOUT(u.gateway.state(), QProcess::NotRunning, 15000);
        QCOMPARE(u.gateway.exitCode(), 0);
        QVERIFY(ask(u.port, healthRequest(), GatewayClient::certificateOf(u.data)).startsWith("HTTP/1.1 200"));
        QVERIFY(!joinsAny(u.place, u.port));

        const QByteArray log = u.log("gateway");
        const qsizetype alone = log.indexOf("alone");
        if (alone >= 0)
            qInfo("%s: %s", qPrintable(u.place.user.isEmpty() ? QStringLiteral("root") : u.place.user),
                  log.mid(log.lastIndexOf('\n', alone) + 1, log.indexOf('\n', alone) - log.lastIndexOf('\n', alone) - 1).constData());
    }

    QString key;

private slots:
    void initTestCase() { key = TestBackend().publishableKey(); }

    // Six clients that never send a request again, half on kept-alive connections and half on a
    // connection per request, some of them asking what takes the database a moment, go on
    // through switches back and forth between two builds of the gateway: none of their
    // connections is refused and every request they sent is answered. As root and as the owner.
    void switchesRefuseNothingAndCutNothing_data() { BackendScript::whoRows(); }
    void switchesRefuseNothingAndCutNothing()
    {
        QFETCH(QString, who);
        TELMORA_PLACE(BackendScript::Place, place, who);
        const QString data = place.path + "/data", other = place.path + "/other/telmora-backend";
        QVERIFY(BackendScript::writeEarlierGateway(other));
        QVERIFY(place.give(place.path + "/other"));
        auto cleanup = qScopeGuard([&] { place.script({"reset", "--yes", "--data", data}); });
        const Run started = place.script(QStringList{"start"} + startOptions(data, key));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const int port = readFile(data + "/gateway.port").toInt();
        const Run created = place.script({"psql", "--data", data, "--", "-v", "ON_ERROR_STOP=1", "-c",
                                          "create function public.slow_answer(seconds float) returns int language sql "
                                          "as 'select pg_sleep(seconds); select 1'; "
                                          "grant execute on function public.slow_answer(float) to anon"});
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        const std::string k = key.toStdString();
        const std::string health = "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + k + "\r\n";
        const std::string body = R"({"seconds": 0.2})";
        const std::string slow = "POST /rest/v1/rpc/slow_answer HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + k
                               + "\r\nAuthorization: Bearer " + k + "\r\nContent-Type: application/json\r\nContent-Length: "
                               + std::to_string(body.size()) + "\r\n";
        Tally tally;
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int i = 0; i < 6; ++i) {
            const bool keepAlive = i % 2 == 0, slowOne = i >= 4;
            const std::string request = (slowOne ? slow : health) + (keepAlive ? "" : "Connection: close\r\n") + "\r\n"
                                      + (slowOne ? body : "");
            clients.emplace_back([&, request, keepAlive, i] {
                Client client(port, GatewayClient::certificateOf(data), request, keepAlive, tally);
                std::minstd_rand pauses(unsigned(i + 1));
                while (!stop) {
                    client.once();
                    // Kept-alive connections lie idle now and then, as between an owner's clicks.
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauses() % 40));
                }
            });
        }
        auto joined = qScopeGuard([&] {
            stop = true;
            for (auto& t : clients)
                t.join();
        });

        for (int i = 0; i < 6; ++i) {
            const int before = tally.answered;
            QTRY_VERIFY_WITH_TIMEOUT(tally.answered >= before + 30, 20000);
            const QString binary = i % 2 == 0 ? other : BackendScript::gatewayBinary();
            const QString pid = readFile(data + "/gateway.pid");
            const Run switched = place.script({"start", "--data", data, "--key", key, "--gateway", binary});
            QVERIFY2(switched.exitCode == 0, qPrintable(switched.err));
            QVERIFY(readFile(data + "/gateway.pid") != pid);
            QCOMPARE(QFileInfo("/proc/" + readFile(data + "/gateway.pid") + "/exe").symLinkTarget(), binary);
            QVERIFY(place.runs(readFile(data + "/gateway.pid").toLongLong()));
            QCOMPARE(readFile(data + "/gateway.port").toInt(), port);
        }
        const int before = tally.answered;
        QTRY_VERIFY_WITH_TIMEOUT(tally.answered >= before + 30, 20000);
        joined.dismiss();
        stop = true;
        for (auto& t : clients)
            t.join();
        QCOMPARE(tally.refused.load(), 0);
        QCOMPARE(tally.cut.load(), 0);
        QCOMPARE(tally.late.load(), 0);
    }

    // A switch from an earlier build's gateway, which cannot hand its socket over, ends with
    // this build's alone on the port: an earlier build's gateway started for another folder on
    // it fails to bind it, once the earlier one's connections (closing ones included) are gone.
    // A process that joins the port while the gateway still shares it, and is there when those
    // connections have gone, only puts that off until it leaves. A later switch keeps it so. As root and as the owner; as root the two upgrades over an
    // earlier build sharing its port run side by side, waiting out the closing connections at once.
    void upgradeLeavesThePortToThisGatewayAlone_data()
    {
        QTest::addColumn<QStringList>("who");
        QTest::addColumn<QList<int>>("options");
        QTest::newRow("root, and the owner beside it, earlier build sharing ports")
            << QStringList{"root", "owner"} << QList<int>{SO_REUSEPORT};
        QTest::newRow("owner, earlier build sharing ports") << QStringList{"owner"} << QList<int>{SO_REUSEPORT};
        QTest::newRow("root, earlier build for itself alone") << QStringList{"root"} << QList<int>{SO_REUSEADDR};
        QTest::newRow("owner, earlier build for itself alone") << QStringList{"owner"} << QList<int>{SO_REUSEADDR};
    }
    void upgradeLeavesThePortToThisGatewayAlone()
    {
        QFETCH(QStringList, who);
        QFETCH(QList<int>, options);
        if (::geteuid() == 0 && who == QStringList{"owner"} && options.contains(SO_REUSEPORT))
            QSKIP("run as root: the owner's upgrade runs beside root's in the row before");
        std::vector<std::unique_ptr<Upgrade>> upgrades;
        for (const QString& w : who) {
            upgrades.push_back(std::make_unique<Upgrade>(w));
            if (!upgrades.back()->place.skip().isEmpty())
                QSKIP(qPrintable(upgrades.back()->place.skip()));
            QVERIFY(upgrades.back()->place.ok());
        }
        for (auto& u : upgrades) {
            switchFromEarlier(*u, options);
            if (QTest::currentTestFailed())
                return;
        }
        if (options.contains(SO_REUSEPORT)) {
            for (auto& u : upgrades) {
                u->joiner = startJoiner(u->place, u->port);
                QVERIFY(u->joiner > 0);
            }
            for (auto& u : upgrades)
                QTRY_VERIFY2_WITH_TIMEOUT(u->log("gateway").contains("another process listens on port"), u->log("gateway"),
                                          150000);
            for (auto& u : upgrades) {
                ::kill(u->joiner, SIGKILL);
                ::waitpid(u->joiner, nullptr, 0);
                u->joiner = 0;
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(upgrades.begin(), upgrades.end(),
                                              [](const auto& u) { return joinsAny(u->place, u->port); }),
                                 150000);
        for (auto& u : upgrades) {
            laterSwitchKeepsThePort(*u);
            if (QTest::currentTestFailed())
                return;
        }
    }
};

QTEST_GUILESS_MAIN(tst_GatewaySwitch)
#include "tst_GatewaySwitch.moc"
