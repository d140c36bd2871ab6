/*
 * Runs a TLS client over a socket the caller opened, with OpenSSL reading and writing the
 * descriptor directly. The constructor sets up trust and the expected address, handshakeStep() or
 * handshake() must then succeed, and send() and recv() translate OpenSSL's results into those of
 * the socket calls. Until the handshake is done, a callback copies the raw bytes received, so that
 * a peer answering in plain HTTP can be told from a failed handshake.
 */
#include "GatewaySocket.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {
// Keeps what the peer sent before the handshake finished, to tell a plain answer.
long recordReads(BIO* bio, int op, const char* data, size_t, int, long, int ret, size_t* processed)
{
    // The callback also runs before a read and for other operations; only a finished read has
    // bytes to keep. Its return value becomes the result of the read, so ret is passed on
    // unchanged.
    if (op == (BIO_CB_READ | BIO_CB_RETURN) && ret > 0 && processed && *processed > 0)
        if (auto* seen = static_cast<QByteArray*>(static_cast<void*>(BIO_get_callback_arg(bio))))
            seen->append(data, qsizetype(*processed));
    return ret;
}
} // namespace

GatewaySocket::GatewaySocket(int fd, const QString& certificate) : fd_(fd)
{
    ctx_ = SSL_CTX_new(TLS_client_method());
    // Without a context or connection ssl_ stays null, and the handshake, send() and recv() then
    // answer -1.
    if (!ctx_)
        return;
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(ctx_, QFile::encodeName(certificate).constData(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    if (!ssl_)
        return;
    // The certificate must name this IP address, besides being signed by or equal to a trusted
    // one.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    // The descriptor stays this object's: the BIO does not close it, the destructor does.
    BIO* bio = BIO_new_socket(fd_, BIO_NOCLOSE);
    BIO_set_callback_ex(bio, recordReads);
    BIO_set_callback_arg(bio, static_cast<char*>(static_cast<void*>(&seen_)));
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_connect_state(ssl_);
}

GatewaySocket::~GatewaySocket()
{
    if (ssl_)
        SSL_free(ssl_);
    if (ctx_)
        SSL_CTX_free(ctx_);
    if (fd_ >= 0)
        ::close(fd_);
}

int GatewaySocket::handshakeStep()
{
    if (!ssl_ || plain_)
        return -1;
    // SSL_get_error also looks at the thread's error queue, so leftovers of earlier calls would
    // distort its answer.
    ERR_clear_error();
    const int rc = SSL_do_handshake(ssl_);
    if (rc == 1) {
        // From here on the reads carry encrypted traffic, which need not be collected.
        BIO_set_callback_ex(SSL_get_rbio(ssl_), nullptr);
        seen_.clear();
        return 1;
    }
    const int error = SSL_get_error(ssl_, rc);
    ERR_clear_error();
    wantsWrite_ = error == SSL_ERROR_WANT_WRITE;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return 0;
    plain_ = seen_.startsWith("HTTP/");
    plainAnswer_ = seen_;
    return -1;
}

bool GatewaySocket::handshake(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int step = handshakeStep();
        if (step != 0) {
            if (plain_) { // the rest of the plain answer, until the peer closes
                char buffer[4096];
                // Waits up to 2 s for each further piece, apart from the limit in ms.
                for (pollfd p{fd_, POLLIN, 0}; ::poll(&p, 1, 2000) > 0;) {
                    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                    if (n <= 0)
                        break;
                    plainAnswer_.append(buffer, n);
                }
            }
            return step == 1;
        }
        const long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        pollfd p{fd_, short(wantsWrite_ ? POLLOUT : POLLIN), 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            return false;
    }
}

ssize_t GatewaySocket::send(const char* data, size_t size)
{
    if (!ssl_ || size == 0)
        return ssl_ ? 0 : -1;
    // As a blocking send, also on a socket that does not block: waits until the peer takes it.
    for (;;) {
        ERR_clear_error();
        // A retry has to repeat the same buffer and size, as this loop does.
        const int n = SSL_write(ssl_, data, int(size));
        if (n > 0)
            return n;
        const int error = SSL_get_error(ssl_, n);
        ERR_clear_error();
        pollfd p{fd_, short(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || ::poll(&p, 1, -1) < 0) {
            errno = EPIPE;
            return -1;
        }
    }
}

ssize_t GatewaySocket::recv(char* data, size_t size)
{
    if (!ssl_)
        return -1;
    ERR_clear_error();
    const int n = SSL_read(ssl_, data, int(size));
    if (n > 0)
        return n;
    const int error = SSL_get_error(ssl_, n);
    ERR_clear_error();
    if (error == SSL_ERROR_ZERO_RETURN)
        return 0;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
        return -1;
    }
    // A peer that closed without its close_notify, or reset: closed either way.
    return error == SSL_ERROR_SYSCALL && errno == 0 ? 0 : -1;
}

// Decrypted bytes wait inside OpenSSL, where poll() on the descriptor does not see them.
bool GatewaySocket::pending() const { return ssl_ && SSL_pending(ssl_) > 0; }
