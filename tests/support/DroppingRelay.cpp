/*
 * Stands between a client and a TLS server on the loopback address, records what is asked, and can
 * throw away an answer after the server has given it, so the client sees a broken connection for
 * work that was done. One thread accepts connections in serve(), and each is handled by relay() on
 * a worker of its own, one exchange per connection. m_mutex guards the recorded requests, the drop
 * rules and their count; m_listenerMutex guards the replacing of the listener while the serving
 * thread uses it.
 */
#include "DroppingRelay.h"

#include "support/GatewayClient.h"
#include "support/TestCertificate.h"

#include <QFile>

#include <QTest>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

bool sendAll(SSL* ssl, const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        // At most 1 MiB goes into one call, which also keeps the length within int: 2.5 MiB take
        // three writes.
        const int n = SSL_write(ssl, bytes.constData() + at, int(std::min<qsizetype>(bytes.size() - at, 1 << 20)));
        if (n <= 0) return false;
        at += n;
    }
    return true;
}

// Both ends speak TLS as the owner's backend does: the relay presents the identity the transport
// pins, and trusts in what it relays to the certificate of that gateway's data folder (a test's
// own backend has a pair of its own), else the same identity (a server of the test's).
SSL_CTX* tlsContext(bool server, quint16 upstreamPort = 0) {
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    QString trusted = server ? QString() : GatewayClient::certificateOnPort(upstreamPort);
    if (trusted.isEmpty() || !QFile::exists(trusted)) trusted = TestCertificate::certificatePath();
    const QByteArray certificate = TestCertificate::certificatePath().toLocal8Bit();
    const QByteArray key = TestCertificate::keyPath().toLocal8Bit();
    const bool ok = context && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                    (server ? SSL_CTX_use_certificate_chain_file(context, certificate.constData()) == 1 &&
                                  SSL_CTX_use_PrivateKey_file(context, key.constData(), SSL_FILETYPE_PEM) == 1
                            : SSL_CTX_load_verify_locations(context, QFile::encodeName(trusted).constData(), nullptr) == 1);
    if (!ok) {
        // SSL_CTX_free accepts null, so a context that could not be created takes the same way
        // out.
        SSL_CTX_free(context);
        throw std::runtime_error("the relay has no TLS identity");
    }
    // An OpenSSL client does not check the server's certificate by default; without this the
    // trusted file loaded above would have no effect.
    if (!server) SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

// One request from the client: its head and as much body as Content-Length says. Empty when the
// client closed first.
QByteArray readRequest(SSL* fd) {
    QByteArray buffer;
    char chunk[65536];
    qsizetype headEnd = -1;
    // A read may bring part of the body along with the head; those bytes stay in the buffer and
    // count towards the length below.
    while ((headEnd = buffer.indexOf("\r\n\r\n")) < 0) {
        const int n = SSL_read(fd, chunk, sizeof chunk);
        if (n <= 0) return {};
        buffer.append(chunk, n);
    }
    // Stays 0 without a Content-Length header, so such a request ends with its head.
    qint64 length = 0;
    for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("content-length:")) length = trimmed.mid(15).trimmed().toLongLong();
    }
    // The 4 is the blank line's \r\n\r\n: with the head ending at 100 and a length of 20, 124
    // bytes are needed.
    while (buffer.size() < headEnd + 4 + length) {
        const int n = SSL_read(fd, chunk, sizeof chunk);
        if (n <= 0) return {};
        buffer.append(chunk, n);
    }
    return buffer.left(headEnd + 4 + length);
}

// The head with its Connection header replaced by "Connection: close": one exchange a connection.
QByteArray closing(const QByteArray& message) {
    // The relay finds the end of an answer by the server closing the connection, so a request sent
    // on with keep-alive would leave it waiting. A message without a complete head passes
    // unchanged.
    const qsizetype headEnd = message.indexOf("\r\n\r\n");
    if (headEnd < 0) return message;
    QList<QByteArray> lines = message.left(headEnd).split('\n');
    QByteArray head;
    for (const QByteArray& line : lines) {
        if (line.trimmed().toLower().startsWith("connection:")) continue;
        // Splitting at \n leaves the \r on every line but the last, whose line end was cut off
        // with the blank line; both cases come out with \r\n.
        head += line.endsWith('\r') ? line + '\n' : line + "\r\n";
    }
    return head + "Connection: close\r\n\r\n" + message.mid(headEnd + 4);
}

// A non-blocking listener on the loopback port (0: any free one); -1 when it cannot listen.
int listenOn(quint16 port) {
    // Non-blocking because serve() accepts while holding m_listenerMutex: a connection that went
    // away after poll reported it would otherwise block there, and setUnreachable() with it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Lets setUnreachable(false) bind the same port again while earlier connections are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Lingering switched on with zero seconds makes close() send a reset instead of an orderly end, so
// the client gets an error.
void reset(int fd) {
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

} // namespace

// The upstream port is 443 when the URL names none. Members are initialised in the order of their
// declaration, so m_upstreamPort has to be declared before m_clientContext, which is made from it.
DroppingRelay::DroppingRelay(const QUrl& upstream, quint16 port)
    : m_host(upstream.host().toLatin1()), m_upstreamPort(quint16(upstream.port(443))),
      m_serverContext(tlsContext(true)), m_clientContext(tlsContext(false, m_upstreamPort)) {
    m_listener = listenOn(port);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (m_listener < 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        SSL_CTX_free(m_serverContext);
        SSL_CTX_free(m_clientContext);
        throw std::runtime_error("the relay could not listen");
    }
    // With port 0 the system chose the port, so it is read back; url() and listening again both
    // depend on it. The thread starts last, once the listener and both contexts are there.
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

// The order matters: once the serving thread has ended, nobody adds to m_workers, so it can be
// walked without a lock. The workers use both contexts, which are freed only after the last has
// been joined; an exchange still under way is waited for.
DroppingRelay::~DroppingRelay() {
    m_stopping = true;
    m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
    for (std::thread& worker : m_workers) worker.join();
    SSL_CTX_free(m_serverContext);
    SSL_CTX_free(m_clientContext);
}

QUrl DroppingRelay::url() const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port));
}

// A known prefix has its remaining count replaced, not added to: 3 and then 1 leaves 1, and 0 ends
// the dropping.
void DroppingRelay::dropAnswers(const QByteArray& prefix, int times) {
    std::lock_guard lock(m_mutex);
    for (auto& [known, left] : m_drops) {
        if (known == prefix) {
            left = times;
            return;
        }
    }
    m_drops.append({prefix, times});
}

void DroppingRelay::setUnreachable(bool unreachable) {
    std::lock_guard lock(m_listenerMutex);
    // Also read by relay(), for connections accepted before the listener closed.
    m_unreachable = unreachable;
    if (unreachable && m_listener >= 0) {
        // Nothing listens: a connection is refused at once, as by a machine whose backend is
        // down. (Connections reset after they were accepted can leave Qt waiting for its time-out.)
        // Shut down first: the serving thread's poll keeps a closed socket listening until it
        // returns, and the address could not be listened on again meanwhile.
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_listener = -1;
    } else if (!unreachable && m_listener < 0) {
        // The same port as before, so the address that url() gave out stays good.
        m_listener = listenOn(m_port);
        if (m_listener < 0)
            throw std::runtime_error("the relay could not listen again");
    }
}

QList<QByteArray> DroppingRelay::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Compares with method and target together, so a prefix starts with the method; "GET /a" also
// counts "GET /ab", and an empty prefix counts everything.
int DroppingRelay::count(const QByteArray& prefix) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const QByteArray& line : m_requests) n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

int DroppingRelay::dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

void DroppingRelay::serve() {
    while (!m_stopping) {
        int client = -1;
        bool closed = false;
        {
            std::unique_lock lock(m_listenerMutex);
            const int listener = m_listener;
            closed = listener < 0;
            if (!closed) {
                // Unlocked during the wait so that setUnreachable() need not wait for poll. The 20
                // ms limit is what lets the loop notice m_stopping and a replaced listener.
                lock.unlock();
                pollfd ready{listener, POLLIN, 0};
                ::poll(&ready, 1, 20);
                lock.lock();
                // Accepted only from the listener still in place: one closed meanwhile refuses.
                if (listener == m_listener)
                    client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            }
        }
        if (client < 0) {
            // Without a listener there was no poll to wait in, so this pause keeps the loop from
            // spinning.
            if (closed)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Each client's connection on a worker: a slow answer holds up no other request.
        timeval wait{2, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Only this thread adds workers. The two-second receive limit just set ends a worker whose
        // client connects and then sends nothing.
        m_workers.emplace_back([this, client] { relay(client); });
    }
}

void DroppingRelay::relay(int client) {
    SSL* tls = SSL_new(m_serverContext);
    SSL_set_fd(tls, client);
    // SSL_shutdown would tell the client that the stream ended properly, so an aborted connection
    // goes without it. SSL_free leaves a descriptor set by SSL_set_fd open, hence the separate
    // close.
    const auto closeClient = [&](bool abort) {
        if (!abort) SSL_shutdown(tls);
        SSL_free(tls);
        if (abort) reset(client); else ::close(client);
    };
    if (SSL_accept(tls) != 1) {
        closeClient(true);
        return;
    }
    const QByteArray request = readRequest(tls);
    // A request cut off here is neither recorded nor sent on.
    if (request.isEmpty() || m_unreachable) {
        closeClient(true);
        return;
    }
    const QByteArray line = request.left(request.indexOf("\r\n"));
    // Cuts the protocol version: "POST /rest/x HTTP/1.1" is kept as "POST /rest/x", the form that
    // dropAnswers() and count() compare with.
    const QByteArray target = line.left(line.lastIndexOf(' '));
    bool drop = false;
    {
        std::lock_guard lock(m_mutex);
        m_requests.append(target);
        // The first matching rule with a count left is charged, and a used-up one is passed over.
        // The request is still sent on; only its answer will be lost.
        for (auto& [prefix, times] : m_drops) {
            if (times > 0 && target.startsWith(prefix)) {
                --times;
                drop = true;
                ++m_dropped;
                break;
            }
        }
    }

    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // inet_pton reads numeric addresses only, so localhost is translated and any other host must
    // be given as an IPv4 address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_upstreamPort);
    ::inet_pton(AF_INET, m_host == "localhost" ? "127.0.0.1" : m_host.constData(), &address.sin_addr);
    SSL* upstream = server < 0 ? nullptr : SSL_new(m_clientContext);
    if (upstream) {
        SSL_set_fd(upstream, server);
        // The server's certificate must be valid for localhost, although the connection is made by
        // address.
        SSL_set1_host(upstream, "localhost");
    }
    // Tried in this order, stopping at the first failure; the client then gets a reset, just as
    // for a dropped answer.
    if (!upstream || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        SSL_connect(upstream) != 1 || !sendAll(upstream, closing(request))) {
        if (upstream) SSL_free(upstream);
        if (server >= 0) ::close(server);
        closeClient(true);
        return;
    }
    QByteArray answer;
    char chunk[65536];
    // Reads until the server closes, which the Connection: close in the request brings about.
    for (;;) {
        const int n = SSL_read(upstream, chunk, sizeof chunk);
        if (n <= 0) break;
        answer.append(chunk, n);
    }
    SSL_free(upstream);
    ::close(server);
    // By now the server has handled the request, so a client that sends it again puts it there a
    // second time.
    if (drop || answer.isEmpty()) {
        closeClient(true);
        return;
    }
    // The answer says close too, so the client does not try to reuse a connection that ends here.
    sendAll(tls, closing(answer));
    closeClient(false);
}

// Fills a data-driven test with one row of 1 lost answer and one of 100, the second named by the
// caller and marked as retried by the owner. The test must fetch the columns as int and bool.
void addLostAnswerRows(const char* ownerRow) {
    QTest::addColumn<int>("lost");
    QTest::addColumn<bool>("ownerRetries");
    QTest::newRow("sent again by the network layer") << 1 << false;
    QTest::newRow(ownerRow) << 100 << true;
}
