// What a request costs through the application's transport (URLSessionHTTPClient, and downloads
// through Downloads::downloadData) beside a plain TLS client (OpenSSL, the certificate pinned,
// TCP_NODELAY) sending the same request to the same gateway: on a kept-alive connection, and on a
// new connection each (the request asks the gateway to close it after the answer).
//
//   bench_transport [--requests 200] [--rounds 3] [--env FILE]
//
// Without --env it starts a throwaway backend (scripts/backend start --ephemeral) in a temporary
// folder and removes it afterwards. The figures are medians of each round's median; the bench
// says whether they meet: kept alive at most twice the plain client's time + 3 ms, on a new
// connection at most the plain client's time + 15 ms.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Shell/Downloads.h"
#include "bench/backend/ThrowawayBackend.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Env {
    QUrl url;
    std::string key, certificate;
};

Env readEnv(const QString& path)
{
    const QJsonObject o = ThrowawayBackend::settings(path);
    return {QUrl(o.value("url").toString()), o.value("publishableKey").toString().toStdString(),
            o.value("certificate").toString().toStdString()};
}

// The request both clients send: the gateway's cheapest answer, no database behind it.
constexpr const char* path = "/auth/v1/health";

// A TLS client of our own: one socket, the gateway's certificate alone trusted, the request
// written in one piece and the answer read to its Content-Length.
class PlainClient {
public:
    PlainClient(const Env& env) : m_env(env)
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        if (SSL_CTX_load_verify_locations(m_ctx, env.certificate.c_str(), nullptr) != 1)
            throw std::runtime_error("cannot read the certificate " + env.certificate);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    }
    ~PlainClient()
    {
        close();
        SSL_CTX_free(m_ctx);
    }

    // One request and its whole answer; a new connection first when there is none.
    void send(bool closing)
    {
        if (!m_ssl)
            open();
        const std::string host = m_env.url.host().toStdString() + ":" + std::to_string(m_env.url.port());
        const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host + "\r\napikey: " + m_env.key
                                    + (closing ? "\r\nConnection: close" : "") + "\r\n\r\n";
        if (SSL_write(m_ssl, request.data(), int(request.size())) != int(request.size()))
            throw std::runtime_error("plain client: write failed");
        std::string got;
        size_t headersEnd = std::string::npos, length = 0;
        char buffer[16384];
        for (;;) {
            if (headersEnd == std::string::npos && (headersEnd = got.find("\r\n\r\n")) != std::string::npos) {
                if (got.compare(0, 12, "HTTP/1.1 200") != 0)
                    throw std::runtime_error("plain client: " + got.substr(0, got.find('\r')));
                const size_t at = got.find("Content-Length: ");
                if (at == std::string::npos || at > headersEnd)
                    throw std::runtime_error("plain client: an answer without Content-Length");
                length = std::stoul(got.substr(at + 16));
                headersEnd += 4;
            }
            if (headersEnd != std::string::npos && got.size() >= headersEnd + length)
                break;
            const int n = SSL_read(m_ssl, buffer, sizeof buffer);
            if (n <= 0)
                throw std::runtime_error("plain client: the answer ended early");
            got.append(buffer, size_t(n));
        }
        if (closing)
            close();
    }

private:
    void open()
    {
        const std::string host = m_env.url.host().toStdString();
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(m_env.url.port()).c_str(), &hints, &found) != 0 || !found)
            throw std::runtime_error("plain client: cannot resolve " + host);
        m_fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        const int connected = ::connect(m_fd, found->ai_addr, found->ai_addrlen);
        ::freeaddrinfo(found);
        if (connected != 0)
            throw std::runtime_error("plain client: cannot connect");
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        if (SSL_connect(m_ssl) != 1)
            throw std::runtime_error("plain client: the handshake failed");
    }
    void close()
    {
        if (m_ssl) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    const Env& m_env;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
};

HTTPRequest requestOf(const Env& env, bool closing)
{
    HTTPRequest request;
    request.url = env.url.resolved(QUrl(path));
    request.headers.insert("apikey", QString::fromStdString(env.key));
    if (closing)
        request.headers.insert("Connection", "close");
    return request;
}

// The application's transport: one client for the run, as the application keeps one.
void sendThrough(URLSessionHTTPClient& client, const HTTPRequest& request)
{
    const auto once = [](URLSessionHTTPClient* client, HTTPRequest request) -> QCoro::Task<int> {
        try {
            co_return (co_await client->send(std::move(request))).status;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_transport: %s\n", e.what());
            co_return 0;
        }
    };
    if (QCoro::waitFor(once(&client, request)) != 200)
        throw std::runtime_error("the application's transport did not get its answer");
}

// A download of a signed link whose token the gateway refuses (400, no database behind it): the
// answer coming back is what is timed.
void download(const Env& env)
{
    const auto once = [](QUrl url, QUrl backend) -> QCoro::Task<bool> {
        try {
            co_await Downloads::downloadData(std::move(url), std::move(backend));
        } catch (const TelmoraError& e) {
            if (e.kind() == TelmoraError::Kind::server && e.status() == 400)
                co_return true;
            std::fprintf(stderr, "bench_transport: %s\n", e.what());
        }
        co_return false;
    };
    const QUrl url = env.url.resolved(QUrl("/storage/v1/object/sign/bench/bench.pdf?token=refused"));
    if (!QCoro::waitFor(once(url, env.url)))
        throw std::runtime_error("the download did not get its answer");
}

double medianOf(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The median time of one call, in milliseconds, after a few left out to warm up.
double timed(int requests, const std::function<void()>& once)
{
    for (int i = 0; i < 3; ++i)
        once();
    std::vector<double> ms;
    for (int i = 0; i < requests; ++i) {
        const auto t0 = Clock::now();
        once();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return medianOf(ms);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int requests = 200, rounds = 3;
    QString envFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--requests")
            requests = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--env")
            envFile = argv[i + 1];
        else {
            std::fprintf(stderr, "bench_transport: unknown option %s\n", a.c_str());
            return 2;
        }
    }

    const ThrowawayBackend backend;
    const bool own = envFile.isEmpty();
    int status = 0;
    try {
        if (own) {
            envFile = backend.envFile();
            if (!backend.start())
                throw std::runtime_error("could not start a backend (" + ThrowawayBackend::script().toStdString() + ")");
        }
        const Env env = readEnv(envFile);
        // The transport pins the certificate of this backend, as the application pins its own.
        qputenv("TELMORA_BACKEND_CERTIFICATE", QByteArray::fromStdString(env.certificate));

        URLSessionHTTPClient transport(Downloads::maximumBytes, 60);
        PlainClient plain(env);
        const HTTPRequest keptAlive = requestOf(env, false), closing = requestOf(env, true);
        const int fresh = std::max(1, requests / 4);

        std::vector<double> appKept, plainKept, appNew, plainNew, downloads;
        for (int r = 0; r < rounds; ++r) {
            appKept.push_back(timed(requests, [&] { sendThrough(transport, keptAlive); }));
            plainKept.push_back(timed(requests, [&] { plain.send(false); }));
            appNew.push_back(timed(fresh, [&] { sendThrough(transport, closing); }));
            plainNew.push_back(timed(fresh, [&] { plain.send(true); }));
            downloads.push_back(timed(fresh, [&] { download(env); }));
        }
        const double ak = medianOf(appKept), pk = medianOf(plainKept), an = medianOf(appNew), pn = medianOf(plainNew),
                     dl = medianOf(downloads);
        const double keptLimit = 2 * pk + 3, newLimit = pn + 15;
        std::printf("GET %s, median ms of %d requests kept alive and %d on new connections, median of %d round%s\n\n",
                    path, requests, fresh, rounds, rounds == 1 ? "" : "s");
        std::printf("%-34s %12s %12s %8s %10s %s\n", "", "transport", "plain TLS", "ratio", "limit", "");
        const auto row = [](const char* what, double app, double plain, double limit) {
            std::printf("%-34s %12.3f %12.3f %8.2f %10.3f %s\n", what, app, plain, plain > 0 ? app / plain : 0.0, limit,
                        app <= limit ? "meets" : "does not meet");
            return app <= limit;
        };
        bool meets = row("kept alive", ak, pk, keptLimit);
        meets = row("a new connection each", an, pn, newLimit) && meets;
        meets = row("downloads one after another", dl, pk, keptLimit) && meets;
        std::printf("\nlimits: kept alive (and downloads) 2 x plain + 3 ms; a new connection plain + 15 ms: %s\n",
                    meets ? "all met" : "not all met");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_transport: %s\n", e.what());
        status = 1;
    }
    if (own)
        backend.reset();
    return status;
}
