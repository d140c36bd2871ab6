// A program of a local user on a port: listens at the address given (port 0: a free one), says
// "port N" once it listens, then writes "connection" for each connection and every byte it is
// sent on it, as "data <hex>" lines, and answers each 200 with "[]". A connection that opens with
// a TLS handshake is served over TLS, with the identity given (--identity CERT KEY) or else one of
// its own made now, and what it could decrypt is what it writes. Standard output is flushed
// after each line, so the test sees what reached it as it happens. Runs until it is ended.
//   --toggle OPEN CLOSED  listens for OPEN microseconds, then not for CLOSED, and again
//   --take                tries to bind the port until it has it (as when another holds it)
//   --name NAME           the name the kernel keeps for it (what a program may call itself)
#include <arpa/inet.h>
#include <sys/prctl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/Tls.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex output;

void say(const std::string& line)
{
    std::lock_guard lock(output);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void sayData(const char* bytes, int n)
{
    std::string line = "data ";
    char hex[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        line += hex;
    }
    say(line);
}

// A certificate of this program's own for 127.0.0.1, ::1 and localhost, made as the backend
// makes its own (any user can), in a folder of its own that goes when it is read.
bool ownIdentity(SSL_CTX* context)
{
    char folder[] = "/tmp/telmora-test-listener.XXXXXX";
    if (!::mkdtemp(folder))
        return false;
    const std::string dir = std::string(folder) + "/tls";
    common::TlsIdentity identity;
    const bool made = common::makeTls(dir, &identity).none();
    for (const char* name : {common::tlsFile::certificate, common::tlsFile::key})
        ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
    ::rmdir(folder);
    if (!made)
        return false;
    BIO* certificate = BIO_new_mem_buf(identity.certificate.data(), int(identity.certificate.size()));
    BIO* key = BIO_new_mem_buf(identity.key.data(), int(identity.key.size()));
    X509* c = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    const bool ok = c && k && SSL_CTX_use_certificate(context, c) == 1 && SSL_CTX_use_PrivateKey(context, k) == 1;
    X509_free(c);
    EVP_PKEY_free(k);
    BIO_free(certificate);
    BIO_free(key);
    return ok;
}

SSL_CTX* tls = nullptr;

void serve(int c)
{
    say("connection");
    // What comes within a moment of the last bytes: the request with its body.
    const timeval pause{0, 300000};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &pause, sizeof pause);
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";
    char buffer[4096];
    unsigned char first = 0;
    if (::recv(c, &first, 1, MSG_PEEK) == 1 && first == 0x16) {
        SSL* ssl = SSL_new(tls);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
            for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;)
                sayData(buffer, n);
            SSL_write(ssl, answer, sizeof answer - 1);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    } else {
        for (ssize_t n; (n = ::read(c, buffer, sizeof buffer)) > 0;)
            sayData(buffer, int(n));
        (void)!::write(c, answer, sizeof answer - 1);
    }
    ::close(c);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT [--identity CERT KEY] [--toggle OPEN CLOSED | --take] [--name NAME]\n", argv[0]);
        return 2;
    }
    const char* certificate = nullptr;
    const char* keyFile = nullptr;
    long open = 0, closed = 0;
    bool take = false;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--identity") && i + 2 < argc) {
            certificate = argv[++i];
            keyFile = argv[++i];
        } else if (!std::strcmp(argv[i], "--toggle") && i + 2 < argc) {
            open = std::atol(argv[++i]);
            closed = std::atol(argv[++i]);
        } else if (!std::strcmp(argv[i], "--take")) {
            take = true;
        } else if (!std::strcmp(argv[i], "--name") && i + 1 < argc) {
            ::prctl(PR_SET_NAME, argv[++i], 0, 0, 0);
        } else {
            std::fprintf(stderr, "not understood: %s\n", argv[i]);
            return 2;
        }
    }
    tls = SSL_CTX_new(TLS_server_method());
    if (!tls || !(certificate ? SSL_CTX_use_certificate_chain_file(tls, certificate) == 1 &&
                                    SSL_CTX_use_PrivateKey_file(tls, keyFile, SSL_FILETYPE_PEM) == 1
                              : ownIdentity(tls))) {
        std::fprintf(stderr, "no TLS identity\n");
        return 1;
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    const int port = std::atoi(argv[2]);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, argv[1], &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, argv[1], &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof *v6;
    } else {
        std::fprintf(stderr, "not an address: %s\n", argv[1]);
        return 2;
    }
    const auto listenOnce = [&]() {
        const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    };
    int fd = listenOnce();
    while (fd < 0 && take) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        fd = listenOnce();
    }
    if (fd < 0) {
        std::perror("listen");
        return 1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    say("port " + std::to_string(ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port)));
    using Clock = std::chrono::steady_clock;
    for (;;) {
        const auto until = Clock::now() + std::chrono::microseconds(open);
        while (fd >= 0 && (!open || Clock::now() < until)) {
            if (open) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
                pollfd ready{fd, POLLIN, 0};
                if (::poll(&ready, 1, int(std::max<long long>(left, 0))) <= 0)
                    continue;
            }
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                std::thread(serve, c).detach();
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::microseconds(closed));
        fd = -1;
        while (fd < 0)
            fd = listenOnce();
    }
}
