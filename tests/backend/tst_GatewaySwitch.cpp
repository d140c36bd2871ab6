// telmora-test: backend
// The gateway across a switch to another build of it: the listening socket passes from one to
// the other, so that no connection is refused and no request is cut off.
#include "support/BackendScript.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <random>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using BackendScript::readFile;
using BackendScript::startOptions;

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// What clients that never send a request again saw.
struct Tally {
    std::atomic<int> answered{0}, refused{0}, cut{0}, late{0};
};

// One HTTP/1.1 client on raw sockets: a refused connection and a connection closed before the
// whole answer came are counted, never retried.
class Client {
public:
    Client(int port, std::string request, bool keepAlive, Tally& tally)
        : port_(port), request_(std::move(request)), keepAlive_(keepAlive), tally_(tally) {}
    ~Client() { drop(); }

    void once()
    {
        if (fd_ < 0) {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in addr = loopback(port_);
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                ++tally_.refused;
                drop();
                return;
            }
        }
        if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) != ssize_t(request_.size())) {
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
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return Answer::Late;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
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
    void drop()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int port_;
    std::string request_;
    bool keepAlive_;
    Tally& tally_;
    int fd_ = -1;
    bool closing_ = false;
};

// A socket listening on 127.0.0.1:port with these options (1 each), or -1 when the bind fails.
int listenWith(int port, const QList<int>& options)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    for (int option : options)
        ::setsockopt(fd, SOL_SOCKET, option, &yes, sizeof yes);
    const sockaddr_in addr = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int portOf(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? ntohs(addr.sin_port) : 0;
}

// The whole answer to one request on a connection of its own (empty: none).
QByteArray ask(int port, const QByteArray& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = loopback(port);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0
        && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[4096];
        for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 5000) > 0;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, n);
        }
    }
    ::close(fd);
    return answer;
}

volatile std::sig_atomic_t earlierStops = 0;

// An earlier build's gateway, as it holds the port: a process listening on it with these
// options, answering "earlier" and closing each connection itself (which leaves the closing
// connection on the port for a minute, TIME_WAIT), and that stops listening on SIGTERM. The
// child's pid; the port through `port`.
pid_t startEarlier(const QList<int>& options, int& port)
{
    const int listener = listenWith(0, options);
    port = portOf(listener);
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(listener);
        return pid;
    }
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

} // namespace

class tst_GatewaySwitch : public QObject {
    Q_OBJECT

    using Run = BackendScript::Run;
    static Run script(const QStringList& args) { return BackendScript::run(args); }
    static bool alive(const QString& pid) { return BackendScript::alive(pid.toLongLong()); }
    static void end(const QString& pid)
    {
        if (pid.toInt() > 0 && alive(pid))
            ::kill(pid.toInt(), SIGTERM);
        for (int i = 0; i < 200 && alive(pid); ++i)
            QTest::qWait(50);
    }
    QByteArray healthRequest() const
    {
        return "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key.toUtf8() + "\r\nConnection: close\r\n\r\n";
    }

    QString key;

private slots:
    void initTestCase() { key = TestBackend().publishableKey(); }

    // Six clients that never send a request again, half on kept-alive connections and half on a
    // connection per request, some of them asking what takes the database a moment, go on
    // through switches back and forth between two builds of the gateway: none of their
    // connections is refused and every request they sent is answered.
    void switchesRefuseNothingAndCutNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath("data"), other = dir.filePath("other/telmora-backend");
        QVERIFY(BackendScript::writeEarlierGateway(other));
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });
        const Run started = script(QStringList{"start"} + startOptions(data, key));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const int port = readFile(data + "/gateway.port").toInt();
        const Run created = script({"psql", "--data", data, "--", "-v", "ON_ERROR_STOP=1", "-c",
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
                Client client(port, request, keepAlive, tally);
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
            const Run switched = script({"start", "--data", data, "--key", key, "--gateway", binary});
            QVERIFY2(switched.exitCode == 0, qPrintable(switched.err));
            QVERIFY(readFile(data + "/gateway.pid") != pid);
            QCOMPARE(QFileInfo("/proc/" + readFile(data + "/gateway.pid") + "/exe").symLinkTarget(), binary);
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
    // A later switch keeps it so.
    void upgradeLeavesThePortToThisGatewayAlone_data()
    {
        QTest::addColumn<QList<int>>("options");
        QTest::newRow("earlier build sharing ports") << QList<int>{SO_REUSEPORT};
        QTest::newRow("earlier build for itself alone") << QList<int>{SO_REUSEADDR};
    }
    void upgradeLeavesThePortToThisGatewayAlone()
    {
        QFETCH(QList<int>, options);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath("data");
        auto cleanup = qScopeGuard([&] { script({"reset", "--yes", "--data", data}); });
        const Run started = script(QStringList{"start"} + startOptions(data, key));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        // PostgreSQL goes on; the folder's gateway gives way to the earlier build's.
        end(readFile(data + "/gateway.pid"));

        int port = 0;
        const pid_t earlier = startEarlier(options, port);
        auto reaped = qScopeGuard([&] {
            ::kill(earlier, SIGKILL);
            ::waitpid(earlier, nullptr, 0);
        });
        for (int i = 0; i < 5; ++i)
            QVERIFY(ask(port, healthRequest()).endsWith("earlier"));

        // Started as a switch starts it: on the port the earlier one serves.
        QByteArray conf = BackendScript::readBytes(data + "/backend.conf");
        conf.replace("\nport=auto\n", "\nport=" + QByteArray::number(port) + "\n");
        QVERIFY(BackendScript::writeFile(data + "/backend.conf", conf));
        QProcess gateway;
        gateway.setProcessChannelMode(QProcess::MergedChannels);
        gateway.setStandardOutputFile(dir.filePath("gateway.log"));
        gateway.start(BackendScript::gatewayBinary(), {"--config", data + "/backend.conf", "--port-file", dir.filePath("port"),
                                                       "--replace", QString::number(earlier)});
        auto stopped = qScopeGuard([&] {
            gateway.terminate();
            gateway.waitForFinished(15000);
        });
        QVERIFY(gateway.waitForStarted());
        for (int i = 0; i < 300 && readFile(dir.filePath("port")).isEmpty() && gateway.state() == QProcess::Running; ++i)
            QTest::qWait(50);
        QVERIFY2(readFile(dir.filePath("port")) == QString::number(port), BackendScript::readBytes(dir.filePath("gateway.log")));
        // The earlier one has stopped.
        bool gone = false;
        QTRY_VERIFY_WITH_TIMEOUT(gone = gone || ::waitpid(earlier, nullptr, WNOHANG) == earlier, 15000);
        reaped.dismiss();
        QVERIFY(ask(port, healthRequest()).startsWith("HTTP/1.1 200"));

        auto joins = [port](const QList<int>& with) {
            const int fd = listenWith(port, with);
            if (fd >= 0)
                ::close(fd);
            return fd >= 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!joins({SO_REUSEPORT}) && !joins({SO_REUSEADDR, SO_REUSEPORT}) && !joins({SO_REUSEADDR}),
                                 150000);
        for (int i = 0; i < 5; ++i)
            QVERIFY(ask(port, healthRequest()).startsWith("HTTP/1.1 200"));

        // A later switch, to another build of this gateway, keeps the port as it is.
        const QString other = dir.filePath("other/telmora-backend");
        QVERIFY(BackendScript::writeEarlierGateway(other));
        QProcess later;
        later.setProcessChannelMode(QProcess::MergedChannels);
        later.setStandardOutputFile(dir.filePath("later.log"));
        later.start(other, {"--config", data + "/backend.conf", "--port-file", dir.filePath("later-port"), "--replace",
                            QString::number(gateway.processId())});
        auto laterStopped = qScopeGuard([&] {
            later.terminate();
            later.waitForFinished(15000);
        });
        QVERIFY(later.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(readFile(dir.filePath("later-port")), QString::number(port), 15000);
        // The one it replaced ends by itself once it has served its connections.
        QTRY_COMPARE_WITH_TIMEOUT(gateway.state(), QProcess::NotRunning, 15000);
        QCOMPARE(gateway.exitCode(), 0);
        QVERIFY(ask(port, healthRequest()).startsWith("HTTP/1.1 200"));
        QVERIFY(!joins({SO_REUSEPORT}) && !joins({SO_REUSEADDR, SO_REUSEPORT}) && !joins({SO_REUSEADDR}));

        const QByteArray log = BackendScript::readBytes(dir.filePath("gateway.log"));
        const qsizetype alone = log.indexOf("alone");
        if (alone >= 0)
            qInfo("%s", log.mid(log.lastIndexOf('\n', alone) + 1, log.indexOf('\n', alone) - log.lastIndexOf('\n', alone) - 1).constData());
    }
};

QTEST_GUILESS_MAIN(tst_GatewaySwitch)
#include "tst_GatewaySwitch.moc"
